// What a MaterialX file means, as MaterialX itself reads it: a checker for
// our exports, written against MaterialX's own Core and Format libraries
// (built only where they are on the machine; the product never links them).
//
// Compare reads two files and walks each material of the first, and the one
// of the same name in the second (or, when names differ, the one at the same
// place), from the material node through every connection: node graphs and
// their outputs, interface inputs, document-level outputs, multi-output
// nodes. At each node it compares the node's category and the definition
// MaterialX picks for it (so its version and its type variant), and for
// every input of that definition, and every input the node has besides,
// the effective value: the node's own value, or what it is connected to, or
// else the definition's default. Values compare as numbers (to single
// precision) where they are numbers and as text otherwise; file names with
// their fileprefix resolved; colour spaces as the active one (inherited
// from node, graph and document, the document's working space where none is
// said) on colour and file inputs; units and unit types as written.
// Each difference is one line naming where it was found.
#ifndef KEL_TESTS_MTLX_COMPARE_KELMTLXCOMPARE_H
#define KEL_TESTS_MTLX_COMPARE_KELMTLXCOMPARE_H

#include <memory>
#include <string>
#include <vector>

namespace kel_mtlx_compare {

class Checker {
 public:
  // Reads the definition libraries: files, or folders read recursively for
  // *.mtlx. Throws std::runtime_error naming a file MaterialX cannot read.
  explicit Checker(const std::vector<std::string>& libraries);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // MaterialX's validation of `file` against the libraries: "" when valid,
  // else MaterialX's message (or why the file could not be read).
  std::string Validate(const std::string& file) const;

  // Every difference in meaning from `original` to `copy`, one line each;
  // empty when they mean the same. A file MaterialX cannot read gives one
  // line saying so. `materials`, when given, receives the number of
  // materials of the original that were compared.
  std::vector<std::string> Compare(const std::string& original, const std::string& copy,
                                   int* materials = nullptr) const;

  // The *.mtlx files of a folder and its subfolders, sorted.
  static std::vector<std::string> FilesUnder(const std::string& folder);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kel_mtlx_compare

#endif

// Shader kinds from MaterialX node definitions.
//
// Every <nodedef> of the files read becomes part of a kind:
// - a definition without outputs has those of the one it inherits from;
// - definitions of one node with the same outputs are versions of one kind
//   when one inherits from the other or when their inputs (names and types)
//   are the same; the current version is the one marked isdefaultversion,
//   else the highest; `inherit` is resolved (inherited inputs first, in the
//   parent's order, an input of the same name replacing the parent's);
// - a definition with several outputs gives one kind per output;
// - the type name is "Mtlx_<node>_<output type>" (several outputs:
//   "Mtlx_<node>_<output name>"); kinds that would share it, or whose name
//   another kind takes by the next rule, are named after their current
//   definition instead ("Mtlx_" + its name without "ND_", plus
//   "_<output name>" for several outputs); characters other than letters,
//   digits and '_' become '_'. A name still taken is refused;
// - version numbers: "a.b.c" is a*1000000 + b*1000 + c (each part 0..999),
//   no version is 1;
// - usage: a surface, volume or displacement shader output is material,
//   whatever the node group; texture2d, texture3d, procedural, procedural2d, procedural3d
//   and geometric are texture; every other group is none;
// - inputs in order become parameters by the type table of KelMtlxTypes.h;
//   inputs of a type without a parameter kind are listed as not represented.
//
// A definition with a fault (bad name, unknown type, missing or looping
// inherit, bad version, a name given twice) is refused with a message
// "file:line: what"; the rest of the file is read. A file that cannot be
// read or parsed is refused whole. Plain data, no platform calls; any thread.
#ifndef KEL_FRAMEWORKS_MTLX_KELMTLXNODEDEFS_H
#define KEL_FRAMEWORKS_MTLX_KELMTLXNODEDEFS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel_mtlx {

struct Input {
  std::string name;
  std::string mtlxType;
  std::string kelType;  // "" when not represented
  std::string value;    // the definition's default in MaterialX syntax ("" none)
  bool hasValue = false;
  std::string label;  // uiname, or ""
  // The editor's hints the definition gives, by attribute name (uimin,
  // uimax, uisoftmin, uisoftmax, enum, enumvalues, uifolder, uiadvanced,
  // doc), in the order of kUiHints.
  std::vector<std::pair<std::string, std::string>> hints;
};

// The input attributes carried as the editor's hints.
inline constexpr const char* kUiHints[] = {"uimin",      "uimax",    "uisoftmin",  "uisoftmax", "enum",
                                           "enumvalues", "uifolder", "uiadvanced", "doc"};

struct Version {
  std::string nodedef;  // name of the definition
  std::string text;     // "1.0.1", or "" when the definition gives none
  int number = 1;
  std::vector<Input> inputs;  // inherit resolved, in order
  std::string where;          // "file:line" of the definition
};

struct Kind {
  std::string type;  // start-up and catalog name
  std::string node;
  std::string output;          // output name
  std::string outputMtlxType;  // the output's MaterialX type
  std::string outputType;      // the kind's output type (a parameter kind, or "Mtlx.<type>")
  std::string instanceType;    // the node's type in a document: the output type, or "multioutput"
  std::string nodegroup;
  std::string label;
  int usage = 256;
  std::vector<Version> versions;  // oldest first
  size_t current = 0;             // index of the current version
  const Version& Current() const { return versions[current]; }
};

// What reading one file gave.
struct FileFigures {
  std::string path;
  int nodedefs = 0;      // definitions accepted
  int kinds = 0;         // kinds whose current definition is in this file
  int inputsMapped = 0;  // inputs of accepted definitions with a parameter kind
  int inputsNotRepresented = 0;
  std::map<std::string, int> notRepresented;  // MaterialX type -> inputs
};

struct Library {
  std::vector<Kind> kinds;            // in reading order
  std::vector<FileFigures> files;     // in reading order
  std::vector<std::string> problems;  // "file:line: what"
  // Index into `kinds` by type name.
  const Kind* Find(const std::string& type) const;
  std::map<std::string, size_t> byType;
};

// Reads the files in order (definitions of a later file may inherit from
// earlier ones and the other way round).
Library ReadNodeDefs(const std::vector<std::string>& paths);

// The version number of a version text; false when it is not "a", "a.b" or
// "a.b.c" with parts 0..999.
bool ParseVersion(const std::string& text, int& number);

}  // namespace kel_mtlx

#endif

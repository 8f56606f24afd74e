// Reading a MaterialX file into an XML tree, with places for messages.
//
// A file is read whole (up to kMaxFileBytes), parsed with pugixml, and must
// have <materialx> as its root element. Messages name the file and the line:
// "path:12: what". Not thread-safe per object; independent objects may be
// used on different threads.
#ifndef KEL_FRAMEWORKS_MTLX_KELMTLXXML_H
#define KEL_FRAMEWORKS_MTLX_KELMTLXXML_H

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace kel_mtlx {

// Files larger than this are refused before they are parsed.
constexpr size_t kMaxFileBytes = 64u << 20;

class XmlFile {
 public:
  // Reads and parses `path`; false with `error` ("path:line: what") when the
  // file cannot be read, is a folder or a special file, is too large, is not well-formed XML or is not a
  // MaterialX document.
  bool Load(const std::string& path, std::string& error);
  // The same from text in memory; `path` only names it in messages.
  bool LoadText(const std::string& path, const std::string& text, std::string& error);

  pugi::xml_node Root() const { return _document.document_element(); }
  const std::string& Path() const { return _path; }
  // The line (from 1) of the node's start in the file.
  int LineOf(const pugi::xml_node& node) const;
  // "path:line" of the node.
  std::string Where(const pugi::xml_node& node) const;

 private:
  int LineAt(ptrdiff_t offset) const;

  std::string _path;
  std::vector<size_t> _lineStarts;  // offsets where lines begin
  pugi::xml_document _document;
};

}  // namespace kel_mtlx

#endif

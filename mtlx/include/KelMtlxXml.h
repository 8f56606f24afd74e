// Reading a MaterialX file into an XML tree, with places for messages.
//
// A file is read whole (up to kMaxFileBytes) into the buffer the tree is
// parsed in (pugixml, in place: names and values point into it), and must
// have <materialx> as its root element. Messages name the file and the line:
// "path:12: what". Not thread-safe per object; independent objects may be
// used on different threads.
#ifndef KEL_FRAMEWORKS_MTLX_KELMTLXXML_H
#define KEL_FRAMEWORKS_MTLX_KELMTLXXML_H

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
  // The same from text in memory (a copy is parsed); `path` only names it in
  // messages.
  bool LoadText(const std::string& path, const std::string& text, std::string& error);

  pugi::xml_node Root() const { return _document.document_element(); }
  const std::string& Path() const { return _path; }
  // The size of the text parsed, in bytes.
  size_t Bytes() const { return _bytes; }
  // The line (from 1) of the node's start in the file.
  int LineOf(const pugi::xml_node& node) const;
  // "path:line" of the node.
  std::string Where(const pugi::xml_node& node) const;

 private:
  // Parses `size` bytes at `buffer` (allocated by pugixml's allocator; the
  // document takes it) and checks the tree.
  bool Parse(const std::string& path, char* buffer, size_t size, std::string& error);
  int LineAt(ptrdiff_t offset) const;

  std::string _path;
  size_t _bytes = 0;
  std::vector<uint32_t> _lineStarts;  // offsets where lines begin (a file is below 4 GiB)
  pugi::xml_document _document;
};

// The names given in one element (its attributes, or its children's names),
// to find one given twice; reused from element to element without a cost
// for what earlier elements held (a table cleared per element would cost
// its largest size each time). Few names are compared in turn, more hashed.
class NameSet {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Forgets the names (a new element).
  void Clear() {
    _count = 0;
    ++_generation;
  }
  // The place given with `name` when it is in already (the set is then
  // unchanged), else kNone with `name` added at `place`. `name` must stay
  // valid while it is in.
  size_t Insert(std::string_view name, size_t place);

 private:
  struct Slot {
    std::string_view name;
    size_t place = 0;
    unsigned generation = 0;
  };
  static constexpr size_t kFew = 8;
  void Grow();
  Slot* Find(std::string_view name);

  Slot _few[kFew];
  std::vector<Slot> _table;  // open addressing; a slot of an older generation is free
  size_t _count = 0;
  unsigned _generation = 1;
};

}  // namespace kel_mtlx

#endif

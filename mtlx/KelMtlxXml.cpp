/*
 * Reads a MaterialX file or text into a pugixml tree and turns positions in it into line numbers
 * for messages. Both loading methods check the size, fill a buffer from pugixml's allocator and
 * hand it to Parse, which records the line starts, parses in place and checks the root and the
 * attributes. The name set finds repeated attribute names: it compares a few names one by one and
 * moves to a hash table when there are more. Failures return false with a message that starts with
 * the path.
 */
#include "KelMtlxXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kel_mtlx {

bool XmlFile::Load(const std::string& path, std::string& error) {
  // A folder or a special file is refused before it is opened: opening a
  // pipe would wait for a writer, a device can be endless.
  std::error_code ec;
  // An error from status is not reported here; the open below then fails or succeeds by itself.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = path + ": not a file of its own (" +
            (std::filesystem::is_directory(status) ? "a folder" : "a device, pipe or socket") + ")";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    error = path + ": cannot be read";
    return false;
  }
  // Checked before the allocation, so an oversized file costs no memory.
  if (static_cast<unsigned long long>(size) > kMaxFileBytes) {
    error = path + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxFileBytes >> 20) +
            " MiB a MaterialX file may have";
    return false;
  }
  in.seekg(0, std::ios::beg);
  // Read straight into the buffer the tree is parsed in: no second copy.
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(static_cast<size_t>(size) + 1));
  if (!buffer) {
    error = path + ": cannot be read (out of memory)";
    return false;
  }
  // An empty file skips the read and goes on to Parse. Until Parse is called the buffer belongs to
  // this method, so a failed read has to free it.
  if (size > 0 && !in.read(buffer, size)) {
    pugi::get_memory_deallocation_function()(buffer);
    error = path + ": cannot be read";
    return false;
  }
  return Parse(path, buffer, static_cast<size_t>(size), error);
}

bool XmlFile::LoadText(const std::string& path, const std::string& text, std::string& error) {
  if (text.size() > kMaxFileBytes) {
    error = path + ": " + std::to_string(text.size()) + " bytes, more than the " + std::to_string(kMaxFileBytes >> 20) +
            " MiB a MaterialX file may have";
    return false;
  }
  // The text is copied because parsing in place overwrites its buffer. pugixml's own allocator is
  // needed as pugixml later frees it.
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(text.size() + 1));
  if (!buffer) {
    error = path + ": cannot be read (out of memory)";
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  return Parse(path, buffer, text.size(), error);
}

// Linear probing: returns the slot that holds the name, or the first one free for it. A slot of
// another generation counts as free. The mask needs a table size that is a power of two, and the
// loop ends only because Insert keeps free slots.
NameSet::Slot* NameSet::Find(std::string_view name) {
  const size_t mask = _table.size() - 1;
  for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask)
    if (_table[at].generation != _generation || _table[at].name == name) return &_table[at];
}

void NameSet::Grow() {
  std::vector<Slot> old;
  old.swap(_table);
  _table.assign(std::max<size_t>(64, old.size() * 2), Slot());
  // Slots of older generations are dropped here, and the others are placed anew as the mask has
  // changed.
  for (const Slot& slot : old)
    if (slot.generation == _generation) *Find(slot.name) = slot;
}

// Returns the place stored with an equal name and leaves that entry unchanged, or kNone when the
// name is new.
size_t NameSet::Insert(std::string_view name, size_t place) {
  if (_count < kFew) {
    for (size_t i = 0; i < _count; ++i)
      if (_few[i].name == name) return _few[i].place;
    _few[_count++] = {name, place, _generation};
    if (_count < kFew) return kNone;
    // The few go into the table, which holds every name from now on.
    if (_table.empty()) _table.assign(64, Slot());
    for (const Slot& slot : _few) *Find(slot.name) = slot;
    return kNone;
  }
  // Keeps the table at most half full: with 64 slots, the 33rd name gives 66 and doubles it to
  // 128.
  if (2 * (_count + 1) > _table.size()) Grow();
  Slot* slot = Find(name);
  if (slot->generation == _generation) return slot->place;
  *slot = {name, place, _generation};
  ++_count;
  return kNone;
}

bool XmlFile::Parse(const std::string& path, char* buffer, size_t size, std::string& error) {
  _path = path;
  _bytes = size;
  // Line starts, before the parse changes the buffer in place.
  _lineStarts.assign(1, 0);
  for (const char* at = buffer; (at = static_cast<const char*>(std::memchr(at, '\n', size - (at - buffer))));)
    _lineStarts.push_back(static_cast<uint32_t>(++at - buffer));
  // From here pugixml owns the buffer, also when the parse fails. With the encoding fixed to UTF-8
  // the text is not converted, so reported offsets count the same bytes as the line starts.
  const pugi::xml_parse_result result = _document.load_buffer_inplace_own(
      buffer, size, pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!result) {
    error = path + ":" + std::to_string(LineAt(result.offset)) + ": not well-formed XML: " + result.description();
    return false;
  }
  const pugi::xml_node root = Root();
  if (!root || std::string(root.name()) != "materialx") {
    error = Where(root) + ": not a MaterialX document (the root element is '" + std::string(root.name()) +
            "', not 'materialx')";
    return false;
  }
  // pugixml keeps an attribute given twice in one tag, which XML does not
  // allow; the elements are visited without recursion (nesting is unbounded).
  std::vector<pugi::xml_node> pending{root};
  // One set serves all elements and is cleared for each, so the same attribute on two elements is
  // no clash.
  NameSet names;
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    names.Clear();
    size_t place = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (names.Insert(a.name(), place++) != NameSet::kNone) {
        error = Where(node) + ": not well-formed XML: attribute " + a.name() + " is given twice";
        return false;
      }
    // The last child is visited first, so with several faulty elements the one reported need not
    // be the first in the file.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      if (child.type() == pugi::node_element) pending.push_back(child);
  }
  return true;
}

int XmlFile::LineAt(ptrdiff_t offset) const {
  if (offset < 0) return 1;
  const auto it = std::upper_bound(_lineStarts.begin(), _lineStarts.end(), static_cast<size_t>(offset));
  return static_cast<int>(it - _lineStarts.begin());
}

int XmlFile::LineOf(const pugi::xml_node& node) const { return node ? LineAt(node.offset_debug()) : 1; }

std::string XmlFile::Where(const pugi::xml_node& node) const { return _path + ":" + std::to_string(LineOf(node)); }

}  // namespace kel_mtlx

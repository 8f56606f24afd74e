#include "KelMtlxXml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace kel_mtlx {

bool XmlFile::Load(const std::string& path, std::string& error) {
  // A folder or a special file is refused before it is opened: opening a
  // pipe would wait for a writer, a device can be endless.
  std::error_code ec;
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
  if (static_cast<unsigned long long>(size) > kMaxFileBytes) {
    error = path + ": " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxFileBytes >> 20) +
            " MiB a MaterialX file may have";
    return false;
  }
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0 && !in.read(&text[0], size)) {
    error = path + ": cannot be read";
    return false;
  }
  return LoadText(path, text, error);
}

bool XmlFile::LoadText(const std::string& path, const std::string& text, std::string& error) {
  _path = path;
  _lineStarts.assign(1, 0);
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') _lineStarts.push_back(i + 1);
  // The document parses its own copy; offsets are those of `text`.
  const pugi::xml_parse_result result = _document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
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
  // Each element has a table of its own: clearing one shared table costs its
  // largest size, once per element.
  std::vector<pugi::xml_node> pending{root};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    std::unordered_set<std::string_view> names;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      if (names.insert(attribute.name()).second) continue;
      error = Where(node) + ": not well-formed XML: attribute " + attribute.name() + " is given twice";
      return false;
    }
    for (const pugi::xml_node& child : node.children())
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

// The editor's window as the page reads it: the mirrored toolkit's view as
// JSON, and a material's swatch.
#ifndef KEL_TOOLS_KELRMAEDITVIEW_H
#define KEL_TOOLS_KELRMAEDITVIEW_H

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/KelDlgMirror.h"
#include "platform/KelFeatureModeler.h"

// The swatch of the material named by a swatch element's value (null when
// there is none).
using KelRmaEditSwatchOf = std::function<nlohmann::json(const std::string& material)>;

// The window element by element: what a reply sends of it, all of it or the
// elements that changed since an earlier reading (found by comparing the
// elements' fields, without writing them), as JSON text. An element is {"id", "kind", "name", "title",
// "value", "sensitive", "attributes", "choices" (when it has some),
// "children"}, and "swatch" for a swatch element.
class KelRmaEditWindowText {
 public:
  KelRmaEditWindowText() = default;
  // Reads `root` (a tree of KelDlgView::Tree, whose root may be empty).
  KelRmaEditWindowText(const KelDlgView::Node& root, const KelRmaEditSwatchOf& swatchOf);

  // The JSON text of element `id` and its children; "null" for none.
  std::string Element(int id) const;
  int Root() const { return _root; }
  // The elements that differ from those of `before`: the highest of each
  // differing subtree, in tree order. An element differs when its own
  // fields or the ids of its children do.
  std::vector<int> ChangedSince(const KelRmaEditWindowText& before) const;
  bool operator==(const KelRmaEditWindowText& other) const {
    return _root == other._root && _entries == other._entries;
  }
  bool operator!=(const KelRmaEditWindowText& other) const { return !(*this == other); }

 private:
  // An element as read: its own fields (a copy of the toolkit's, and the
  // swatch of a swatch element) and the ids of its children.
  struct Entry {
    std::string kind, name, title, value;
    bool sensitive = false;
    std::map<std::string, std::string> attributes;
    std::vector<std::pair<std::string, std::string>> choices;  // value, label
    nlohmann::json swatch;
    std::vector<int> children;
    bool operator==(const Entry& o) const {
      return kind == o.kind && name == o.name && title == o.title && value == o.value && sensitive == o.sensitive &&
             attributes == o.attributes && choices == o.choices && swatch == o.swatch && children == o.children;
    }
  };
  int Read(const KelDlgView::Node& node, const KelRmaEditSwatchOf& swatchOf);
  void Append(int id, std::string& out) const;
  void Changed(int id, const KelRmaEditWindowText& before, std::vector<int>& out) const;

  std::unordered_map<int, Entry> _entries;
  int _root = 0;
};

// The swatch of `material`: {"material", "colors": [[r,g,b,a]...], and,
// when its shader has them, "base": [r,g,b], "roughness", "metalness", and
// "mtlx": {"colorspace" (of the MaterialX document it came from),
// "parameters": {"<parameter>" or "<parameter>.<input of its node>":
// {"colorspace", "unit", "unittype"}}} with what MaterialX said of them};
// with a shader also "kind" (its type), "values" (every parameter's value
// but a matrix: a number, [numbers], true/false or a text) and "textures"
// ({parameter: {"file", "colorspace": "srgb" or "linear"}} for a file name
// of the material's or of the node that drives the parameter; the colour
// space is what MaterialX said of the file, else of its document, else sRGB
// for an image that drives a colour and linear for any other).
nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material);

#endif

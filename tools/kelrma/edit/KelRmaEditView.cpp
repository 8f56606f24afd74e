// The editor's window as JSON.
#include "KelRmaEditView.h"

#include <cstring>

#include "KelRmaHostSupport.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaValues.h"
#include "catalog/KelRmaShaderLists.h"

namespace {

using kelrma_host::DisplayName;
using kelrma_host::NameOf;
using kelrma_host::TypeOf;

// Parameter names that stand for a surface's base colour, roughness and
// metalness, in the sample and the MaterialX kinds.
const char* const kBaseNames[] = {"base_color", "baseColor", "diffuse", "diffuseColor", "tint", "color"};
const char* const kRoughnessNames[] = {"roughness", "specular_roughness", "specularRoughness"};
// These run against roughness: KelRmaEditSwatch turns them into it by subtracting from 1.
const char* const kGlossNames[] = {"gloss", "glossiness"};
const char* const kMetalnessNames[] = {"metalness", "metallic", "reflectivity"};

template <size_t N>
bool Named(const std::string& name, const char* const (&names)[N]) {
  // The match is exact and case-sensitive, which is why the tables list spellings such as
  // "base_color" and "baseColor" separately.
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

// What MaterialX says of the values of a material's look: the document's
// colour space, and per parameter of its shader, or of a node linked to one
// ("<parameter>.<input>"), its colorspace, unit and unittype as written.
nlohmann::json MtlxAttributes(KelIRmaShader* shader) {
  nlohmann::json json = nlohmann::json::object();
  KelRmaMtlxAttributes attributes;
  // The result stays an object even when nothing was read. ImageSpace relies on that, because
  // value() throws on JSON of any other type.
  if (!KelRmaMtlxReadAttributes(shader, attributes)) return json;
  if (!attributes.colorSpace.empty()) json["colorspace"] = attributes.colorSpace;
  nlohmann::json parameters = nlohmann::json::object();
  // With the prefix "tint.", an input "file" and its attribute "colorspace" end up as
  // parameters["tint.file"]["colorspace"]. The shader's own inputs take an empty prefix, so both
  // kinds share one flat object.
  const auto add = [&parameters](const std::string& prefix, const KelRmaMtlxAttributes& of) {
    for (const KelRmaMtlxAttributes::Entry& entry : of.inputs)
      parameters[prefix + entry.input][entry.attribute] = entry.value;
  };
  add("", attributes);
  // Goes one level down, as NodeImage does: nodes that drive these nodes are not read. Of a node,
  // just the inputs are taken; its own colorSpace is left out.
  for (const KelIRmaParameter_var& parameter : kelrma_host::Parameters(shader))
    if (KelIRmaShader_var node = KelRmaNodeOf(parameter)) {
      KelRmaMtlxAttributes of;
      if (KelRmaMtlxReadAttributes(node, of)) add(NameOf(parameter) + ".", of);
    }
  if (!parameters.empty()) json["parameters"] = std::move(parameters);
  return json;
}

// A parameter's value as the preview reads it: a number, [numbers] (colours
// and vectors), true/false or a text; null for a matrix or no value.
nlohmann::json PreviewValue(const KelRmaValueKind& kind, const KelRmaValue& value) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return value.boolean;
    case KelRmaValueForm::Integer: return value.integer;
    case KelRmaValueForm::Text: return value.text.str();
    case KelRmaValueForm::Reals:
      // One real becomes a plain number, two to four an array, and more than four, as in a matrix,
      // null. KelRmaEditSwatch leaves null values out.
      if (kind.count == 1) return value.reals[0];
      if (kind.count <= 4) return std::vector<float>(value.reals, value.reals + kind.count);
      return nullptr;
    case KelRmaValueForm::None: break;
  }
  return nullptr;
}

// The image file of a node that drives a parameter: its first file name,
// and the name of that input in `inputName`.
std::string NodeImage(KelIRmaParameter* parameter, std::string& inputName) {
  const KelIRmaShader_var node = KelRmaNodeOf(parameter);
  if (!node) return "";
  HRESULT listed = S_OK;
  // The first input with a non-empty file wins; inputs that cannot be read or are empty are passed
  // over. When none is found, `inputName` stays as the caller set it.
  for (const KelIRmaParameter_var& input : KelRmaParametersOf(node, &listed)) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(TypeOf(input));
    if (!kind || kind->id != KelRmaValueKindId::Texture) continue;
    KelRmaValue value;
    if (KelSucceeded(input->GetValue(value.Pointer(*kind))) && !value.text.str().empty()) {
      inputName = NameOf(input);
      return value.text.str();
    }
  }
  return "";
}

// The colour space an image is decoded in: what MaterialX said of the file
// (its `key` in `mtlx`), else of its document, else `fallback`.
const char* ImageSpace(const nlohmann::json& mtlx, const std::string& key, const char* fallback) {
  // For example, "srgb_texture" gives "srgb" and "lin_rec709" gives "linear". A name that matches
  // neither test, or no name at all, gives `fallback`.
  std::string space;
  const auto parameters = mtlx.find("parameters");
  if (parameters != mtlx.end() && parameters->contains(key)) space = (*parameters)[key].value("colorspace", "");
  if (space.empty()) space = mtlx.value("colorspace", "");
  if (space.find("srgb") != std::string::npos) return "srgb";
  if (space.find("lin") != std::string::npos || space == "raw") return "linear";
  return fallback;
}

}  // namespace

KelRmaEditWindowText::KelRmaEditWindowText(const KelDlgView::Node& root, const KelRmaEditSwatchOf& swatchOf) {
  // A root without state is an empty window: nothing is read and no entry is stored.
  if (root.state) _root = Read(root, swatchOf);
}

// Flattens the tree into _entries, keyed by id. A parent keeps the ids of its children, not the
// children themselves, so two windows can be compared element by element and any element written
// out alone.
int KelRmaEditWindowText::Read(const KelDlgView::Node& node, const KelRmaEditSwatchOf& swatchOf) {
  const KelDlgMirrorState& state = *node.state;
  Entry entry;
  entry.kind = state.GetKind();
  entry.name = state.GetOwner()->GetName();
  entry.title = state.title;
  entry.value = state.value;
  entry.sensitive = node.sensitive;
  entry.attributes = state.attributes;
  for (const KelDlgChoice& choice : state.choices) entry.choices.emplace_back(choice.value, choice.label);
  // Asked for swatch elements alone, since the callback looks up a material and reads its
  // parameters. The result is kept in the entry, so writing the text later does not touch the
  // document.
  if (entry.kind == "swatch") entry.swatch = swatchOf(state.value);
  for (const KelDlgView::Node& child : node.children) entry.children.push_back(Read(child, swatchOf));
  const int id = state.GetId();
  // Stored after the children, so every id in a `children` list already has its entry; Changed
  // depends on this when it calls at().
  _entries[id] = std::move(entry);
  return id;
}

// Gives the element with everything below it, or "null" for an id this window does not have.
std::string KelRmaEditWindowText::Element(int id) const {
  std::string text;
  Append(id, text);
  return text;
}

// Writes the element's own members through the JSON library and adds the children as text, so no
// nested JSON tree has to be built and copied at each level.
void KelRmaEditWindowText::Append(int id, std::string& out) const {
  const auto found = _entries.find(id);
  if (found == _entries.end()) {
    out += "null";
    return;
  }
  const Entry& entry = found->second;
  nlohmann::json own = {{"id", id},
                        {"kind", entry.kind},
                        {"name", entry.name},
                        {"title", entry.title},
                        {"value", entry.value},
                        {"sensitive", entry.sensitive},
                        {"attributes", entry.attributes}};
  if (!entry.choices.empty()) {
    nlohmann::json choices = nlohmann::json::array();
    for (const auto& choice : entry.choices) choices.push_back({{"value", choice.first}, {"label", choice.second}});
    own["choices"] = std::move(choices);
  }
  if (entry.kind == "swatch") own["swatch"] = entry.swatch;
  // Text that is not UTF-8 (a name a document holds) shows with
  // replacement characters rather than failing the reply.
  out += own.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Takes off the closing brace so that the children can join the same object: {"id":7} becomes
  // {"id":7,"children":[]}. This works because the dump is not indented and the object is never
  // empty, so the comma is valid.
  out.pop_back();
  out += ",\"children\":[";
  for (size_t i = 0; i < entry.children.size(); ++i) {
    if (i) out += ',';
    Append(entry.children[i], out);
  }
  out += "]}";
}

// Lists the topmost changed elements in window order. The walk follows the present window, so an
// element that has gone is not itself in the list.
std::vector<int> KelRmaEditWindowText::ChangedSince(const KelRmaEditWindowText& before) const {
  std::vector<int> changed;
  if (_root) Changed(_root, before, changed);
  return changed;
}

void KelRmaEditWindowText::Changed(int id, const KelRmaEditWindowText& before, std::vector<int>& out) const {
  const Entry& now = _entries.at(id);
  const auto then = before._entries.find(id);
  // A new or changed element stands for its whole subtree, since Element writes that out, so the
  // walk stops here. If 4 lies below 1 and 9 below 4, and both 4 and 9 changed, the list holds
  // just 4.
  if (then == before._entries.end() || !(then->second == now)) {
    out.push_back(id);
    return;
  }
  for (int child : now.children) Changed(child, before, out);
}

// Goes through the parameters once, collecting the values and textures and, beside them, a short
// summary (base, roughness, metalness) found by parameter name. Without a shader or a readable
// parameter list, the reply has just the material's name and an empty colour list.
nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material) {
  nlohmann::json swatch = {{"material", DisplayName(material)}, {"colors", nlohmann::json::array()}};
  const KelIRmaShader_var shader = KelRmaShaderOf(material);
  if (!shader) return swatch;
  HRESULT listed = S_OK;
  const std::vector<KelIRmaParameter_var> parameters = KelRmaParametersOf(shader, &listed);
  // Tells a failed listing from a shader without parameters; the latter goes on and gets its kind
  // with empty values and textures.
  if (KelFailed(listed)) return swatch;
  swatch["kind"] = TypeOf(shader);
  const nlohmann::json mtlx = MtlxAttributes(shader);
  nlohmann::json values = nlohmann::json::object(), textures = nlohmann::json::object();
  for (const KelIRmaParameter_var& parameter : parameters) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(TypeOf(parameter));
    if (!kind) continue;
    const std::string name = NameOf(parameter);
    // An image drives a colour in sRGB, any other value as linear numbers,
    // unless MaterialX said otherwise.
    const char* space = kind->id == KelRmaValueKindId::Color ? "srgb" : "linear";
    std::string input;
    // Looked up before the parameter's own value, because a parameter driven by a node still needs
    // its image when it has no readable value. The colour space key joins both names, such as
    // "tint.file", as MtlxAttributes writes them.
    const std::string image = NodeImage(parameter, input);
    if (!image.empty()) textures[name] = {{"file", image}, {"colorspace", ImageSpace(mtlx, name + "." + input, space)}};
    KelRmaValue value;
    if (kind->form == KelRmaValueForm::None || KelFailed(parameter->GetValue(value.Pointer(*kind)))) continue;
    // A texture parameter's own file replaces the node's image set above under the same name. It
    // never reaches `values`.
    if (kind->id == KelRmaValueKindId::Texture) {
      if (!value.text.str().empty())
        textures[name] = {{"file", value.text.str()}, {"colorspace", ImageSpace(mtlx, name, "srgb")}};
      continue;
    }
    nlohmann::json previewed = PreviewValue(*kind, value);
    if (!previewed.is_null()) values[name] = std::move(previewed);
    // Booleans, integers, texts and matrices stop here; what follows reads numbers for the
    // summary.
    if (kind->form != KelRmaValueForm::Reals || kind->count > 4) continue;
    if (kind->id == KelRmaValueKindId::Color) {
      const nlohmann::json rgba = {value.reals[0], value.reals[1], value.reals[2], value.reals[3]};
      swatch["colors"].push_back(rgba);
      // The first match in parameter order becomes the base; the order of kBaseNames plays no
      // part.
      if (!swatch.contains("base") && Named(name, kBaseNames))
        swatch["base"] = {value.reals[0], value.reals[1], value.reals[2]};
    } else if (kind->count == 1) {
      if (Named(name, kRoughnessNames)) swatch["roughness"] = value.reals[0];
      // A gloss of 0.75 gives a roughness of 0.25. Roughness wins whichever comes first: found
      // earlier, it blocks the gloss, and found later, it overwrites the derived value.
      if (Named(name, kGlossNames) && !swatch.contains("roughness")) swatch["roughness"] = 1.0f - value.reals[0];
      if (Named(name, kMetalnessNames)) swatch["metalness"] = value.reals[0];
    }
  }
  // Left out when empty, whereas values and textures are set even when they hold nothing.
  if (!mtlx.empty()) swatch["mtlx"] = mtlx;
  swatch["values"] = values;
  swatch["textures"] = textures;
  return swatch;
}

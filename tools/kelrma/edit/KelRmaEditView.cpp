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
const char* const kGlossNames[] = {"gloss", "glossiness"};
const char* const kMetalnessNames[] = {"metalness", "metallic", "reflectivity"};

template <size_t N>
bool Named(const std::string& name, const char* const (&names)[N]) {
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
  if (!KelRmaMtlxReadAttributes(shader, attributes)) return json;
  if (!attributes.colorSpace.empty()) json["colorspace"] = attributes.colorSpace;
  nlohmann::json parameters = nlohmann::json::object();
  const auto add = [&parameters](const std::string& prefix, const KelRmaMtlxAttributes& of) {
    for (const KelRmaMtlxAttributes::Entry& entry : of.inputs) parameters[prefix + entry.input][entry.attribute] = entry.value;
  };
  add("", attributes);
  for (const KelIRmaParameter_var& parameter : kelrma_host::Parameters(shader))
    if (KelIRmaShader_var node = KelRmaNodeOf(parameter)) {
      KelRmaMtlxAttributes of;
      if (KelRmaMtlxReadAttributes(node, of)) add(NameOf(parameter) + ".", of);
    }
  if (!parameters.empty()) json["parameters"] = std::move(parameters);
  return json;
}

}  // namespace

nlohmann::json KelRmaEditElement(const KelDlgView::Node& node, const KelRmaEditSwatchOf& swatchOf) {
  const KelDlgMirrorState& state = *node.state;
  nlohmann::json element = {
      {"id", state.GetId()},           {"kind", state.GetKind()}, {"name", state.GetOwner()->GetName()},
      {"title", state.title},          {"value", state.value},    {"sensitive", node.sensitive},
      {"attributes", state.attributes}};
  if (!state.choices.empty()) {
    nlohmann::json choices = nlohmann::json::array();
    for (const KelDlgChoice& choice : state.choices)
      choices.push_back({{"value", choice.value}, {"label", choice.label}});
    element["choices"] = choices;
  }
  if (state.GetKind() == "swatch") element["swatch"] = swatchOf(state.value);
  nlohmann::json children = nlohmann::json::array();
  for (const KelDlgView::Node& child : node.children) children.push_back(KelRmaEditElement(child, swatchOf));
  element["children"] = children;
  return element;
}

nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material) {
  nlohmann::json swatch = {{"material", DisplayName(material)}, {"colors", nlohmann::json::array()}};
  const KelIRmaShader_var shader = KelRmaShaderOf(material);
  if (!shader) return swatch;
  HRESULT listed = S_OK;
  const std::vector<KelIRmaParameter_var> parameters = KelRmaParametersOf(shader, &listed);
  if (KelFailed(listed)) return swatch;
  for (const KelIRmaParameter_var& parameter : parameters) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(TypeOf(parameter));
    if (!kind || kind->form != KelRmaValueForm::Reals || kind->count > 4) continue;
    KelRmaValue value;
    if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) continue;
    const std::string name = NameOf(parameter);
    if (std::strcmp(kind->type, "KelRmaColor") == 0) {
      const nlohmann::json rgba = {value.reals[0], value.reals[1], value.reals[2], value.reals[3]};
      swatch["colors"].push_back(rgba);
      if (!swatch.contains("base") && Named(name, kBaseNames))
        swatch["base"] = {value.reals[0], value.reals[1], value.reals[2]};
    } else if (kind->count == 1) {
      if (Named(name, kRoughnessNames)) swatch["roughness"] = value.reals[0];
      if (Named(name, kGlossNames) && !swatch.contains("roughness")) swatch["roughness"] = 1.0f - value.reals[0];
      if (Named(name, kMetalnessNames)) swatch["metalness"] = value.reals[0];
    }
  }
  if (nlohmann::json mtlx = MtlxAttributes(shader); !mtlx.empty()) swatch["mtlx"] = std::move(mtlx);
  return swatch;
}

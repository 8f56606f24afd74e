// Machine-readable output of the kelrma host.
#include "KelRmaJson.h"

#include <cstdlib>
#include <ostream>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

Json Usage(int flags) { return Json{{"flags", flags}, {"text", KelRmaUsageText(flags)}}; }

// A float as the number whose shortest text reads back to it (0.1, not
// 0.100000001490116).
Json Real(float value) { return std::strtod(KelRmaFormatFloat(value).c_str(), nullptr); }

Json Value(const KelRmaParameterView& parameter) {
  if (!parameter.kind || !parameter.readable) return nullptr;
  const KelRmaValue& value = parameter.value;
  switch (parameter.kind->form) {
    case KelRmaValueForm::Boolean: return value.boolean;
    case KelRmaValueForm::Integer: return value.integer;
    case KelRmaValueForm::Reals: {
      if (parameter.kind->count == 1) return Real(value.reals[0]);
      Json reals = Json::array();
      for (int i = 0; i < parameter.kind->count; ++i) reals.push_back(Real(value.reals[i]));
      return reals;
    }
    case KelRmaValueForm::Text: return value.text.str();
    case KelRmaValueForm::None: break;
  }
  return nullptr;
}

Json Shader(const KelRmaShaderView& shader) {
  Json json;
  if (shader.number) json["node"] = shader.number;
  json["type"] = shader.type;
  json["label"] = shader.label;
  json["version"] = shader.hasVersion ? Json(shader.version) : Json(nullptr);
  json["outputType"] = shader.hasOutputType ? Json(shader.outputType) : Json(nullptr);
  json["usage"] = shader.hasUsage ? Usage(shader.usage) : Json(nullptr);
  if (!shader.colorSpace.empty()) json["colorspace"] = shader.colorSpace;
  Json parameters = Json::array();
  for (const KelRmaParameterView& parameter : shader.parameters) {
    Json entry = {{"name", parameter.name}, {"label", parameter.label}, {"type", parameter.type}};
    entry["value"] = Value(parameter);
    entry["stored"] = parameter.stored;
    entry["node"] = parameter.node ? Json(parameter.node) : Json(nullptr);
    if (!parameter.missingNodeKind.empty()) entry["nodeKindNotInstalled"] = parameter.missingNodeKind;
    for (const auto& attribute : parameter.mtlx) entry[attribute.first] = attribute.second;
    parameters.push_back(std::move(entry));
  }
  json["parameters"] = std::move(parameters);
  Json nodes = Json::array();
  for (const KelRmaShaderView& node : shader.nodes) nodes.push_back(Shader(node));
  json["nodes"] = std::move(nodes);
  return json;
}

}  // namespace

std::string KelRmaKindsJson(const std::vector<KelRmaKindInfo>& kinds) {
  Json list = Json::array();
  for (const KelRmaKindInfo& kind : kinds)
    list.push_back({{"type", kind.type},
                    {"label", kind.label},
                    {"outputType", kind.outputType},
                    {"usage", Usage(kind.usage)},
                    {"version", kind.version},
                    {"framework", kind.framework}});
  return Dump(Json{{"kinds", std::move(list)}});
}

std::string KelRmaDictionaryJson(const std::vector<KelRmaDictionaryEntry>& entries) {
  Json rows = Json::array();
  for (const KelRmaDictionaryEntry& entry : entries)
    rows.push_back({{"class", entry.className},
                    {"lateType", entry.lateType},
                    {"interface", entry.interfaceName},
                    {"creationFunction", entry.creationFunction}});
  return Dump(Json{{"rows", std::move(rows)}});
}

namespace {

// {"materials": [...]} written one material at a time, as Dump writes the
// whole, so that only one material's JSON is in memory: a tree of the whole
// document would take many times the text's memory, and a tree that goes
// while memory runs out allocates in its destructor.
class MaterialsWriter {
 public:
  explicit MaterialsWriter(std::ostream& out) : _out(out) {}

  void Add(const KelRmaMaterialView& material) {
    Json entry = {{"name", material.name}, {"shader", material.hasShader ? Shader(material.shader) : Json(nullptr)}};
    if (!material.missingKind.empty()) entry["shaderKindNotInstalled"] = material.missingKind;
    // An element of the list is indented by two levels; its text breaks
    // lines only between its members (strings are escaped).
    const std::string text = entry.dump(2, ' ', false, Json::error_handler_t::replace);
    _out << (_any ? ",\n    " : "{\n  \"materials\": [\n    ");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (at) _out << "\n    ";
      _out.write(text.data() + at, static_cast<std::streamsize>(end - at));
    }
    _any = true;
  }
  void Finish() { _out << (_any ? "\n  ]\n}\n" : "{\n  \"materials\": []\n}\n"); }

 private:
  std::ostream& _out;
  bool _any = false;
};

}  // namespace

void KelRmaWriteDocumentJson(KelDocument& document, std::ostream& out) {
  MaterialsWriter writer(out);
  KelRmaViewMaterials(document, [&writer](const KelRmaMaterialView& material) { writer.Add(material); });
  writer.Finish();
}

std::string KelRmaUpgradesJson(const std::vector<KelRmaShaderUpgrade>& upgrades, const std::string& document,
                               bool written) {
  Json shaders = Json::array();
  for (const KelRmaShaderUpgrade& upgrade : upgrades)
    shaders.push_back({{"where", upgrade.where},
                       {"type", upgrade.type},
                       {"oldVersion", upgrade.oldVersion},
                       {"newVersion", upgrade.newVersion},
                       {"kept", upgrade.kept},
                       {"fromDefault", upgrade.fromDefault},
                       {"dropped", upgrade.dropped},
                       {"kindNotInstalled", upgrade.kindNotInstalled}});
  return Dump(Json{{"document", document}, {"written", written}, {"shaders", std::move(shaders)}});
}

// Machine-readable output of the kelrma host.
#include "KelRmaJson.h"

#include <cstdlib>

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

// The text is made one material at a time: a tree of the whole document
// would take many times the text's memory, and a tree that goes while memory
// runs out allocates in its destructor.
std::string KelRmaDocumentJson(const std::vector<KelRmaMaterialView>& materials) {
  if (materials.empty()) return Dump(Json{{"materials", Json::array()}});
  std::string text = "{\n  \"materials\": [";
  for (const KelRmaMaterialView& material : materials) {
    Json entry = {{"name", material.name}, {"shader", material.hasShader ? Shader(material.shader) : Json(nullptr)}};
    if (!material.missingKind.empty()) entry["shaderKindNotInstalled"] = material.missingKind;
    text += &material == &materials.front() ? "\n    " : ",\n    ";
    // Two levels in: a JSON text has no newline but those between its lines.
    for (const char c : entry.dump(2, ' ', false, Json::error_handler_t::replace)) {
      text += c;
      if (c == '\n') text += "    ";
    }
  }
  return text + "\n  ]\n}\n";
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

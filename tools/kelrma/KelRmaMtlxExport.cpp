// `kelrma mtlx export`: a rendering-material document as a MaterialX 1.39
// document.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "KelMtlxNodeDefs.h"
#include "KelMtlxTypes.h"
#include "KelRmaDocumentFile.h"
#include "KelRmaHostSupport.h"
#include "KelRmaMtlx.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaText.h"
#include <pugixml.hpp>

using namespace kelrma_host;

namespace {

// Node links deeper than this are refused (the document's links loop).
constexpr int kMaxDepth = 256;

class Exporter {
  struct Input {
    std::string name, type, nodename, output, value;
    bool hasValue = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // colorspace, unit, unittype
  };

 public:
  explicit Exporter(KelRmaMtlxExportReport& report) : _report(report) {
    // Appended before the root element, because an XML declaration has to open the file.
    pugi::xml_node declaration = _xml.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    _root = _xml.append_child("materialx");
    _root.append_attribute("version") = "1.39";
  }

  // The document's colour space: that of the materials' documents when they
  // agree; else the first one given, the materials of another noted.
  void ColorSpace(const std::vector<KelISpecObject_var>& materials) {
    std::string chosen;
    std::vector<std::pair<std::string, std::string>> spaces;  // material, its document's colour space
    for (const KelISpecObject_var& material : materials) {
      KelRmaMtlxAttributes attributes;
      KelRmaMtlxReadAttributes(KelRmaShaderOf(material), attributes);
      spaces.emplace_back(DisplayName(material), attributes.colorSpace);
      if (chosen.empty()) chosen = attributes.colorSpace;
    }
    if (chosen.empty()) return;
    _root.append_attribute("colorspace") = chosen.c_str();
    _colorSpace = chosen;
    for (const auto& space : spaces)
      if (space.second != chosen)
        _report.notes.push_back("material " + space.first + ": its colour space " +
                                (space.second.empty() ? std::string("(none given)") : space.second) +
                                " is not the document's " + chosen + "; the inputs that inherit it take " + chosen);
  }

  void Material(KelISpecObject* material) {
    const std::string name = DisplayName(material);
    KelIRmaShader_var shader = KelRmaShaderOf(material);
    if (!shader) {
      const std::string missing = MissingShaderKind(material);
      _report.notes.push_back("material " + name +
                              (missing.empty() ? " has no shader: not written"
                                               : ": its shader's kind " + missing + " is not installed: not written"));
      return;
    }
    const std::string shaderName = Node(shader, "SR_" + name, 0);
    const KelRmaMtlxKind* kind = KelRmaMtlxKinds::Get().Find(TypeOf(shader));
    // A volume shader makes a volumematerial; every other shader a surfacematerial.
    const bool volume = kind && kind->instanceType == "volumeshader";
    if (kind && !volume && kind->instanceType != "surfaceshader")
      _report.notes.push_back("material " + name + ": its shader's type is " + kind->instanceType +
                              ", not surfaceshader");
    pugi::xml_node element = _root.append_child(volume ? "volumematerial" : "surfacematerial");
    const std::string unique = Unique(name);
    element.append_attribute("name") = unique.c_str();
    element.append_attribute("type") = "material";
    if (unique != name) element.append_attribute("uiname") = Writable(name, "name of material " + name).c_str();
    pugi::xml_node input = element.append_child("input");
    input.append_attribute("name") = volume ? "volumeshader" : "surfaceshader";
    input.append_attribute("type") = volume ? "volumeshader" : "surfaceshader";
    input.append_attribute("nodename") = shaderName.c_str();
    ++_report.materials;
  }

  std::string Text() const {
    std::ostringstream out;
    _xml.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
  }

 private:
  // Writes `shader` (after the nodes it links) once; returns its element name.
  std::string Node(KelIRmaShader* shader, const std::string& base, int depth) {
    const void* identity = Identity(shader);
    auto written = _written.find(identity);
    if (written != _written.end()) return written->second;
    const std::string type = TypeOf(shader);
    if (_inProgress.count(identity) || depth > kMaxDepth)
      throw KelRmaHostError("the node links of a " + type + " shader loop or nest more than " +
                            std::to_string(kMaxDepth) + " deep");
    const KelRmaMtlxKind* kind = KelRmaMtlxKinds::Get().Find(type);
    if (!kind) throw KelRmaHostError("shader kind " + type + " is not installed: cannot write its shader");
    _inProgress.insert(identity);
    const std::string name = Unique(base);

    std::vector<Input> inputs;
    KelRmaMtlxAttributes attributes;
    KelRmaMtlxReadAttributes(shader, attributes);
    const std::vector<KelIRmaParameter_var> parameters = Parameters(shader);
    std::vector<std::string> names;
    for (const KelIRmaParameter_var& parameter : parameters) names.push_back(NameOf(parameter));
    names = KelRmaMtlxInputNames(*kind, names);
    for (size_t i = 0; i < parameters.size(); ++i) {
      KelIRmaParameter* parameter = parameters[i];
      Input input;
      input.name = names[i];
      const std::string kelType = TypeOf(parameter);
      input.type = kind->fromMtlx ? kind->InputType(input.name) : kel_mtlx::MtlxTypeOf(kelType);
      if (input.type.empty()) input.type = kel_mtlx::MtlxTypeOf(kelType);
      KelIRmaShader_var node = KelRmaNodeOf(parameter);
      const KelRmaMtlxKind* nodeKind = node ? KelRmaMtlxKinds::Get().Find(TypeOf(node)) : nullptr;
      // An input of a generated definition has the type of what it is linked
      // to: a shader link that of the node's output, a colour color3 or color4.
      if (!kind->fromMtlx && nodeKind &&
          (kelType == "KelRmaVoid" || kel_mtlx::KelTypeOf(nodeKind->outputType) == kelType))
        input.type = nodeKind->outputType;
      // A linked parameter keeps its stored value too.
      input.hasValue = Value(parameter, kelType, input.type, name + "." + input.name, input.value);
      // What MaterialX says of the value; a colour space the document gives
      // is inherited.
      if (input.hasValue)
        for (const auto& attribute : attributes.Of(input.name))
          if (attribute.first != "colorspace" || attribute.second != _colorSpace) input.attributes.push_back(attribute);
      if (node) {
        input.nodename = Node(node, name + "_" + input.name, depth + 1);
        if (nodeKind && nodeKind->instanceType == "multioutput") input.output = nodeKind->output;
        ++_report.links;
      } else if (const std::string missing = MissingNodeKind(parameter); !missing.empty()) {
        _report.notes.push_back(name + "." + input.name + ": its node's kind " + missing +
                                " is not installed: link not written");
        if (!input.hasValue) continue;
      } else if (!input.hasValue) {
        continue;
      }
      inputs.push_back(std::move(input));
    }
    if (!kind->fromMtlx) Definition(*kind, parameters, names, inputs, name);

    pugi::xml_node element = _root.append_child(kind->node.c_str());
    element.append_attribute("name") = name.c_str();
    element.append_attribute("type") = kind->instanceType.c_str();
    if (kind->fromMtlx) Pin(*kind, shader, inputs, element);
    for (const Input& input : inputs) {
      pugi::xml_node child = element.append_child("input");
      child.append_attribute("name") = input.name.c_str();
      child.append_attribute("type") = input.type.c_str();
      if (input.hasValue) child.append_attribute("value") = input.value.c_str();
      for (const auto& attribute : input.attributes)
        child.append_attribute(attribute.first.c_str()) = attribute.second.c_str();
      if (!input.nodename.empty()) {
        child.append_attribute("nodename") = input.nodename.c_str();
        if (!input.output.empty()) child.append_attribute("output") = input.output.c_str();
      }
    }
    _inProgress.erase(identity);
    _written.emplace(identity, name);
    ++_report.nodes;
    return name;
  }

  // The stored value of `parameter` in MaterialX syntax; false when it has
  // none (the definition's default applies) or no value at all.
  bool Value(KelIRmaParameter* parameter, const std::string& kelType, const std::string& mtlxType,
             const std::string& place, std::string& text) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(kelType);
    if (!kind || kind->form == KelRmaValueForm::None || !KelRmaHasStoredValue(*kind, parameter)) return false;
    KelRmaValue value;
    if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) return false;
    switch (kind->form) {
      case KelRmaValueForm::Boolean: text = value.boolean ? "true" : "false"; break;
      case KelRmaValueForm::Integer: text = std::to_string(value.integer); break;
      case KelRmaValueForm::Reals: {
        const kel_mtlx::TypeRow* row = kel_mtlx::FindType(mtlxType);
        const int count = row && row->components > 0 ? row->components : kind->count;
        if (count < kind->count && value.reals[count] != 1.0f)
          _report.notes.push_back("alpha " + kel_mtlx::FormatFloat(value.reals[count]) + " of " + place +
                                  " dropped (a " + mtlxType + " has none)");
        text = kel_mtlx::FormatFloats(value.reals, count);
        break;
      }
      case KelRmaValueForm::Text: text = Writable(value.text.str(), "value of " + place); break;
      case KelRmaValueForm::None: return false;
    }
    ++_report.values;
    return true;
  }

  // nodedef= (and version=) on the node of a MaterialX kind wherever
  // MaterialX, which picks the first definition of the node and type whose
  // inputs fit the inputs written, might pick another: when another
  // installed definition fits them too (the order of definitions is the
  // library's, which the file cannot rely on), or when the shader is of a
  // version that is not the current one.
  void Pin(const KelRmaMtlxKind& kind, KelIRmaShader* shader, const std::vector<Input>& inputs,
           pugi::xml_node element) {
    int number = 0;
    std::string nodedef = kind.nodedef, version;
    if (KelSucceeded(shader->GetVersion(number)))
      for (const auto& candidate : kind.versions) {
        int candidateNumber = 1;
        if (candidate.second.empty() || kel_mtlx::ParseVersion(candidate.second, candidateNumber))
          if (candidateNumber == number && candidate.first != kind.nodedef)
            nodedef = candidate.first, version = candidate.second;
      }
    bool pin = nodedef != kind.nodedef;
    for (const KelRmaMtlxKind* other : KelRmaMtlxKinds::Get().WithNode(kind.node)) {
      if (pin) break;
      if (!other->fromMtlx || other->nodedef == kind.nodedef || other->instanceType != kind.instanceType) continue;
      pin = std::all_of(inputs.begin(), inputs.end(),
                        [&](const Input& input) { return other->InputType(input.name) == input.type; });
    }
    if (!pin) return;
    element.append_attribute("nodedef") = nodedef.c_str();
    if (!version.empty()) element.append_attribute("version") = version.c_str();
  }

  // A <nodedef> for a kind that did not come from MaterialX, made at its
  // first shader; the types of its inputs follow the links of every shader
  // of the kind (a shader link takes the type of the output linked).
  void Definition(const KelRmaMtlxKind& kind, const std::vector<KelIRmaParameter_var>& parameters,
                  const std::vector<std::string>& names, const std::vector<Input>& inputs, const std::string& node) {
    auto made = _definitions.find(kind.type);
    if (made == _definitions.end()) {
      // Definitions go first, in the order their kinds are met.
      pugi::xml_node element =
          _lastDefinition ? _root.insert_child_after("nodedef", _lastDefinition) : _root.prepend_child("nodedef");
      _lastDefinition = element;
      // Definitions share the names of the document with its nodes and materials.
      element.append_attribute("name") = Unique(kind.nodedef).c_str();
      element.append_attribute("node") = kind.node.c_str();
      if (kind.usage & 1) element.append_attribute("nodegroup") = "pbr";
      else if (kind.usage & 2) element.append_attribute("nodegroup") = "texture2d";
      for (size_t i = 0; i < parameters.size(); ++i) {
        pugi::xml_node input = element.append_child("input");
        input.append_attribute("name") = names[i].c_str();
        input.append_attribute("type") = kel_mtlx::MtlxTypeOf(TypeOf(parameters[i])).c_str();
      }
      pugi::xml_node output = element.append_child("output");
      output.append_attribute("name") = kind.output.c_str();
      output.append_attribute("type") = kind.outputType.c_str();
      made = _definitions.emplace(kind.type, element).first;
    }
    for (const Input& input : inputs) {
      if (input.nodename.empty()) continue;
      pugi::xml_attribute type =
          made->second.find_child_by_attribute("input", "name", input.name.c_str()).attribute("type");
      if (type.value() == input.type) continue;
      if (_linkTyped.insert(kind.type + "\n" + input.name).second) type = input.type.c_str();
      else
        _report.notes.push_back(node + "." + input.name + ": linked to a " + input.type + " where another " +
                                kind.type + " shader links a " + type.value() + " (the definition says " +
                                type.value() + ")");
    }
  }

  // `text` as the file can hold it and import reads it back: control
  // characters and bytes that are not UTF-8 are written as U+FFFD, noted.
  std::string Writable(const std::string& text, const std::string& what) {
    size_t replaced = 0;
    std::string writable = KelRmaReplaceControls(text, replaced);
    if (replaced)
      _report.notes.push_back(what + ": " + std::to_string(replaced) +
                              " control character(s) or byte(s) that are not UTF-8 written as U+FFFD");
    return writable;
  }

  // `base` made a valid name that no element of the document has yet.
  std::string Unique(const std::string& base) {
    const std::string valid = kel_mtlx::ValidName(base);
    std::string name = valid;
    // insert both tests and claims the name. If Red and Red_2 are taken, another Red becomes
    // Red_3. Nodes, materials and definitions draw on the same set.
    for (int n = 2; !_names.insert(name).second; ++n) name = valid + "_" + std::to_string(n);
    return name;
  }

  KelRmaMtlxExportReport& _report;
  std::string _colorSpace;  // the document's, "" none
  pugi::xml_document _xml;
  pugi::xml_node _root;
  std::map<const void*, std::string> _written;
  std::set<const void*> _inProgress;
  std::set<std::string> _names;
  std::map<std::string, pugi::xml_node> _definitions;  // generated, by kind
  std::set<std::string> _linkTyped;                    // "kind\ninput" whose type a link fixed
  pugi::xml_node _lastDefinition;
};

}  // namespace

std::string KelRmaMtlxExportText(KelDocument& document, KelRmaMtlxExportReport* report) {
  KelRmaMtlxExportReport local;
  Exporter exporter(report ? *report : local);
  const std::vector<KelISpecObject_var> materials = KelRmaListMaterials(document);
  exporter.ColorSpace(materials);
  for (const KelISpecObject_var& material : materials) exporter.Material(material);
  return exporter.Text();
}

KelRmaMtlxExportReport KelRmaMtlxExport(KelDocument& document, const std::string& file, std::ostream* standardOutput) {
  KelRmaMtlxExportReport report;
  const std::string text = KelRmaMtlxExportText(document, &report);
  if (report.materials == 0) {
    // No material written: every note says why one was left out.
    std::string why = report.notes.empty() ? "the document has no material" : "";
    constexpr size_t kShown = 3;
    for (size_t i = 0; i < report.notes.size() && i < kShown; ++i) why += (i ? "; " : "") + report.notes[i];
    if (report.notes.size() > kShown) why += "; and " + std::to_string(report.notes.size() - kShown) + " more";
    throw KelRmaHostError("nothing to export, " + (standardOutput && file == "-" ? "nothing" : file + " not") +
                          " written: " + why);
  }
  if (standardOutput && file == "-") *standardOutput << text;
  else KelRmaWriteFile(file, text);
  return report;
}

void KelRmaMtlxPrintExport(const KelRmaMtlxExportReport& report, const std::string& file, std::ostream& out) {
  out << KelRmaSafeText(file) << ": " << report.materials << " materials, " << report.nodes << " shader nodes, "
      << report.values << " values, " << report.links << " links\n";
  for (const std::string& note : report.notes) out << "  note: " << KelRmaSafeLine(note) << '\n';
}

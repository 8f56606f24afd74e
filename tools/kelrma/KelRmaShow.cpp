// `show` and `graph`: a document's materials, shaders, nodes and parameters
// as text and as Graphviz DOT.
#include <map>
#include <ostream>
#include <set>

#include "KelRmaHostSupport.h"

using namespace KelRmaHostSupport;

namespace {

// Numbers the node shaders of the document in the order `show` meets them.
class NodeNumbers {
 public:
  int Of(KelBaseUnknown* node) {
    auto inserted = _numbers.emplace(Identity(node), static_cast<int>(_numbers.size()) + 1);
    return inserted.first->second;
  }

 private:
  std::map<const void*, int> _numbers;
};

std::string ShaderHeading(KelIRmaShader* shader) {
  std::string text = TypeOf(shader) + " \"" + LabelOf(shader) + "\"";
  int version = 0, usage = 0;
  KelString output;
  text += KelSucceeded(shader->GetVersion(version)) ? ", version " + std::to_string(version) : ", no version";
  if (KelSucceeded(shader->GetOutputType(output))) text += ", output " + output.str();
  if (KelSucceeded(shader->GetUsage(usage))) text += ", usage " + KelRmaUsageText(usage);
  return text;
}

// The value column of a parameter, without its link.
std::string ValueText(KelIRmaParameter* parameter, const KelRmaValueKind* kind) {
  if (!kind) return "(unknown type)";
  if (kind->form == KelRmaValueForm::None) return "";
  KelRmaValue value;
  if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) return "(no value)";
  std::string text = KelRmaFormatValue(*kind, value);
  if (!KelRmaHasStoredValue(*kind, parameter)) text += " (default)";
  return text;
}

void ShowShader(KelIRmaShader* shader, const std::string& indent, NodeNumbers& numbers, std::set<const void*>& shown,
                std::ostream& out) {
  shown.insert(Identity(shader));
  std::vector<std::vector<std::string>> rows;
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    const std::string type = TypeOf(parameter);
    std::string value = ValueText(parameter, KelRmaFindValueKind(type));
    if (KelIRmaShader_var node = NodeOf(parameter))
      value += (value.empty() ? "" : "  ") + std::string("-> node ") + std::to_string(numbers.Of(node)) + " (" +
               TypeOf(node) + ")";
    else if (value.empty())
      value = "(not linked)";
    rows.push_back({NameOf(parameter), LabelOf(parameter), type, value});
  }
  if (rows.empty()) out << indent << "(no parameter)\n";
  PrintTable(rows, out, indent);
  for (const KelIRmaShader_var& node : Nodes(shader)) {
    if (shown.count(Identity(node))) continue;
    out << indent << "node " << numbers.Of(node) << ": " << ShaderHeading(node) << '\n';
    ShowShader(node, indent + "  ", numbers, shown, out);
  }
}

std::string DotText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

void KelRmaShowDocument(KelDocument& document, std::ostream& out) {
  const std::vector<KelISpecObject_var> materials = KelRmaListMaterials(document);
  if (materials.empty()) out << "no material\n";
  NodeNumbers numbers;
  std::set<const void*> shown;
  for (const KelISpecObject_var& material : materials) {
    out << "material \"" << material->GetDisplayName().str() << "\"\n";
    KelIRmaShader_var shader = MaterialShaderOrNull(material);
    if (!shader) {
      out << "  (no shader)\n";
      continue;
    }
    out << "  shader " << ShaderHeading(shader) << '\n';
    ShowShader(shader, "    ", numbers, shown, out);
  }
}

void KelRmaWriteGraph(KelDocument& document, std::ostream& out) {
  out << "digraph kelrma {\n  rankdir=LR;\n  node [shape=box, fontname=\"Helvetica\"];\n";
  std::map<const void*, std::string> ids;
  auto id = [&ids](KelBaseUnknown* feature) {
    auto inserted = ids.emplace(Identity(feature), "s" + std::to_string(ids.size() + 1));
    return std::make_pair(inserted.first->second, inserted.second);
  };
  std::vector<KelIRmaShader_var> pending;
  int materialNumber = 0;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    const std::string materialId = "m" + std::to_string(++materialNumber);
    out << "  " << materialId << " [label=\"" << DotText(material->GetDisplayName().str())
        << "\\n(RenderingMaterial)\", style=bold];\n";
    KelIRmaShader_var shader = MaterialShaderOrNull(material);
    if (!shader) continue;
    out << "  " << materialId << " -> " << id(shader).first << " [label=\"shader\"];\n";
    pending.push_back(shader);
  }
  std::set<const void*> written;
  while (!pending.empty()) {
    KelIRmaShader_var shader = pending.back();
    pending.pop_back();
    if (!written.insert(Identity(shader)).second) continue;
    const std::string shaderId = id(shader).first;
    std::string label = DotText(LabelOf(shader) + " (" + TypeOf(shader) + ")") + "\\l";
    std::vector<std::string> edges;
    std::set<const void*> linked;
    for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
      const std::string type = TypeOf(parameter);
      const std::string value = ValueText(parameter, KelRmaFindValueKind(type));
      label += DotText(NameOf(parameter) + (value.empty() ? "" : " = " + value)) + "\\l";
      if (KelIRmaShader_var node = NodeOf(parameter)) {
        edges.push_back(shaderId + " -> " + id(node).first + " [label=\"" + DotText(NameOf(parameter)) + "\"];");
        linked.insert(Identity(node));
        pending.push_back(node);
      }
    }
    for (const KelIRmaShader_var& node : Nodes(shader)) {
      if (linked.count(Identity(node))) continue;
      edges.push_back(shaderId + " -> " + id(node).first + " [label=\"node\", style=dashed];");
      pending.push_back(node);
    }
    out << "  " << shaderId << " [label=\"" << label << "\"];\n";
    for (const std::string& edge : edges) out << "  " << edge << '\n';
  }
  out << "}\n";
}

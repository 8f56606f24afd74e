// `show` and `graph`: a document's materials, shaders, nodes and parameters
// as text and as Graphviz DOT. Every name and text from the document is
// escaped before it is printed (KelRmaText.h).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <unordered_set>

#include "KelRmaHostSupport.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaProgress.h"
#include "KelRmaText.h"
#include "KelRmaValues.h"

using namespace kelrma_host;

namespace {

// Numbers the node shaders of the document in the order `show` meets them,
// and keeps the labels of parameters by their shader's kind and their name:
// a parameter's label is its kind's catalog entry for its name, so it is
// looked up once per kind and name, not once per parameter.
class NodeNumbers {
 public:
  int Of(KelBaseUnknown* node) {
    auto inserted = _numbers.emplace(Identity(node), static_cast<int>(_numbers.size()) + 1);
    return inserted.first->second;
  }
  const std::string& Label(const std::string& kind, const std::string& name, KelIRmaParameter* parameter) {
    _key.assign(kind).append(1, '\n').append(name);
    auto found = _labels.find(_key);
    if (found == _labels.end()) found = _labels.emplace(_key, LabelOf(parameter)).first;
    return found->second;
  }

 private:
  std::map<const void*, int> _numbers;
  std::unordered_map<std::string, std::string> _labels;  // "kind\nname"
  std::string _key;
};

// The readers below fill a view in place: `show` walks the document with
// one material's view, whose strings and lists keep their room from one
// material to the next, instead of making and dropping them per parameter.
void Assign(std::string& to, const KelString& text) { to.assign(text.str()); }

void Fill(KelRmaParameterView& view, KelIRmaParameter* parameter, const std::string& kind, NodeNumbers& numbers) {
  KelString text;
  view.name.clear();
  if (parameter && KelSucceeded(parameter->GetName(text))) Assign(view.name, text);
  view.label = numbers.Label(kind, view.name, parameter);
  view.type.clear();
  if (parameter && KelSucceeded(parameter->GetType(text))) Assign(view.type, text);
  view.kind = KelRmaFindValueKind(view.type);
  view.readable = view.stored = false;
  if (view.kind && view.kind->form != KelRmaValueForm::None) {
    view.readable = KelSucceeded(parameter->GetValue(view.value.Pointer(*view.kind)));
    view.stored = KelRmaHasStoredValue(*view.kind, parameter);
  }
  view.node = 0;
  view.nodeType.clear();
  if (KelIRmaShader_var node = LinkedNode(parameter, &view.missingNodeKind)) {
    view.node = numbers.Of(node);
    view.nodeType = TypeOf(node);
  }
  view.mtlx.clear();
}

// The shader, then the nodes it holds that were not met before, in the
// order `show` prints them.
void Fill(KelRmaShaderView& view, KelIRmaShader* shader, int number, NodeNumbers& numbers,
          std::unordered_set<const void*>& shown) {
  shown.insert(Identity(shader));
  view.number = number;
  view.type = TypeOf(shader);
  view.label = LabelOf(shader);
  view.hasVersion = KelSucceeded(shader->GetVersion(view.version));
  KelString output;
  view.hasOutputType = KelSucceeded(shader->GetOutputType(output));
  Assign(view.outputType, output);
  view.hasUsage = KelSucceeded(shader->GetUsage(view.usage));
  KelRmaMtlxAttributes attributes;
  KelRmaMtlxReadAttributes(shader, attributes);
  view.colorSpace = attributes.colorSpace;
  const std::vector<KelIRmaParameter_var> parameters = Parameters(shader);
  view.parameters.resize(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) {
    Fill(view.parameters[i], parameters[i], view.type, numbers);
    if (!attributes.inputs.empty()) view.parameters[i].mtlx = attributes.Of(view.parameters[i].name);
  }
  size_t nodes = 0;
  for (const KelIRmaShader_var& node : Nodes(shader)) {
    if (shown.count(Identity(node))) continue;
    const int nodeNumber = numbers.Of(node);
    if (view.nodes.size() <= nodes) view.nodes.resize(nodes + 1);
    Fill(view.nodes[nodes++], node, nodeNumber, numbers, shown);
  }
  view.nodes.resize(nodes);
}

}  // namespace

KelRmaParameterView KelRmaViewParameter(KelIRmaParameter* parameter) {
  NodeNumbers numbers;
  KelRmaParameterView view;
  Fill(view, parameter, "", numbers);  // one label: no kind needed to key it
  return view;
}

KelRmaShaderView KelRmaViewShader(KelIRmaShader* shader) {
  NodeNumbers numbers;
  std::unordered_set<const void*> shown;
  KelRmaShaderView view;
  Fill(view, shader, 0, numbers, shown);
  view.nodes.clear();
  return view;
}

namespace {

void AppendHeading(std::string& out, const KelRmaShaderView& shader) {
  KelRmaAppendSafeText(out, shader.type);
  out += ' ';
  KelRmaAppendQuoted(out, shader.label);
  if (shader.hasVersion) out.append(", version ").append(std::to_string(shader.version));
  else out += ", no version";
  if (shader.hasOutputType) KelRmaAppendSafeText(out.append(", output "), shader.outputType);
  if (shader.hasUsage) out.append(", usage ").append(KelRmaUsageText(shader.usage));
  if (!shader.colorSpace.empty()) KelRmaAppendSafeText(out.append(", colorspace "), shader.colorSpace);
}

// The value column of a parameter, its link and what MaterialX says of it.
void AppendValue(std::string& value, const KelRmaParameterView& parameter, KelRmaShortestFloats& floats) {
  if (!parameter.kind) {
    value += "(unknown type)";
  } else if (parameter.kind->form != KelRmaValueForm::None) {
    if (!parameter.readable) {
      value += "(no value)";
    } else {
      KelRmaAppendShortenedValue(value, *parameter.kind, parameter.value, kKelRmaShownValueLimit, &floats);
      if (!parameter.stored) value += " (default)";
    }
  }
  if (parameter.node) {
    value.append(value.empty() ? "" : "  ").append("-> node ").append(std::to_string(parameter.node));
    KelRmaAppendSafeText(value.append(" ("), parameter.nodeType);
    value += ')';
  } else if (!parameter.missingNodeKind.empty()) {
    value.append(value.empty() ? "" : "  ").append("-> a node of ");
    KelRmaAppendSafeText(value, parameter.missingNodeKind);
    value += " (kind not installed)";
  } else if (value.empty()) {
    value = "(not linked)";
  }
  for (const auto& attribute : parameter.mtlx) {
    KelRmaAppendSafeText(value.append("  "), attribute.first);
    KelRmaAppendSafeText(value.append(" "), attribute.second);
  }
}

// `show`'s text of materials, appended to one buffer; the table of a
// shader's parameters keeps its cells' room from one shader to the next.
class MaterialPrinter {
 public:
  std::string text;

  void Print(const KelRmaMaterialView& material) {
    KelRmaAppendQuoted(text.append("material "), material.name);
    text += '\n';
    if (!material.missingKind.empty()) {
      KelRmaAppendSafeText(text.append("  shader "), material.missingKind);
      text += ": kind not installed (kept as it is)\n";
      return;
    }
    if (!material.hasShader) {
      text += "  (no shader)\n";
      return;
    }
    AppendHeading(text.append("  shader "), material.shader);
    text += '\n';
    Print(material.shader, "    ");
  }

 private:
  void Print(const KelRmaShaderView& shader, const std::string& indent) {
    _rows.resize(shader.parameters.size());
    for (size_t i = 0; i < shader.parameters.size(); ++i) {
      const KelRmaParameterView& parameter = shader.parameters[i];
      std::vector<std::string>& row = _rows[i];
      row.resize(4);
      for (std::string& cell : row) cell.clear();
      KelRmaAppendSafeText(row[0], parameter.name);
      KelRmaAppendSafeText(row[1], parameter.label);
      KelRmaAppendSafeText(row[2], parameter.type);
      AppendValue(row[3], parameter, *_floats);
    }
    if (_rows.empty()) text.append(indent).append("(no parameter)\n");
    PrintTable(_rows, text, indent);
    for (const KelRmaShaderView& node : shader.nodes) {
      text.append(indent).append("node ").append(std::to_string(node.number)).append(": ");
      AppendHeading(text, node);
      text += '\n';
      Print(node, indent + "  ");
    }
  }

  std::vector<std::vector<std::string>> _rows;
  const std::unique_ptr<KelRmaShortestFloats> _floats = std::make_unique<KelRmaShortestFloats>();
};

// Safe text (KelRmaSafeText) in a DOT string: a backslash doubled, a quote
// escaped.
std::string DotEscape(const std::string& safe) {
  // This runs on text that is already escaped, so a backslash is doubled twice: a\b in the
  // document is a\\b after KelRmaSafeText and a\\\\b here, and Graphviz draws it as a\\b, the same
  // text `show` prints.
  std::string out;
  for (char c : safe) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A name from the document in a DOT label: escaped, so that the label is
// UTF-8 without control characters, and at most 200 characters long.
std::string DotText(const std::string& text) { return DotEscape(KelRmaSafeText(KelRmaShortened(text, 200))); }

}  // namespace

void KelRmaViewMaterials(KelDocument& document, const std::function<void(const KelRmaMaterialView&)>& each) {
  const std::vector<KelISpecObject_var> materials = KelRmaListMaterials(document);
  KelRmaProgress progress("reading the materials", materials.size());
  NodeNumbers numbers;
  std::unordered_set<const void*> shown;
  size_t done = 0;
  KelRmaMaterialView view;  // one material's, filled anew for each
  for (const KelISpecObject_var& material : materials) {
    progress.Step(done++);
    view.name = material->GetDisplayName().str();
    view.missingKind.clear();
    view.hasShader = false;
    if (KelIRmaShader_var shader = KelRmaShaderOf(material)) {
      view.hasShader = true;
      Fill(view.shader, shader, 0, numbers, shown);
    } else {
      view.shader = KelRmaShaderView();
      view.missingKind = MissingShaderKind(material);
    }
    each(view);
  }
}

std::vector<KelRmaMaterialView> KelRmaViewDocument(KelDocument& document) {
  std::vector<KelRmaMaterialView> views;
  KelRmaViewMaterials(document, [&views](const KelRmaMaterialView& view) { views.push_back(view); });
  return views;
}

void KelRmaShowDocument(KelDocument& document, std::ostream& out) {
  // One material's view at a time: the output is written as the document is
  // walked, so memory holds the document and one material.
  bool any = false;
  MaterialPrinter printer;
  KelRmaViewMaterials(document, [&](const KelRmaMaterialView& material) {
    any = true;
    printer.text.clear();
    printer.Print(material);
    out.write(printer.text.data(), static_cast<std::streamsize>(printer.text.size()));
  });
  if (!any) out << "no material\n";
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
    KelIRmaShader_var shader = KelRmaShaderOf(material);
    if (!shader) {
      const std::string missing = MissingShaderKind(material);
      if (!missing.empty())
        out << "  " << materialId << "s [label=\"" << DotText(missing)
            << "\\n(kind not installed)\", style=dashed];\n  " << materialId << " -> " << materialId
            << "s [label=\"shader\"];\n";
      continue;
    }
    out << "  " << materialId << " -> " << id(shader).first << " [label=\"shader\"];\n";
    pending.push_back(shader);
  }
  std::set<const void*> written;
  KelRmaProgress progress("writing the graph");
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
      std::string value;
      if (const KelRmaValueKind* kind = KelRmaFindValueKind(type)) {
        KelRmaValue held;
        if (kind->form != KelRmaValueForm::None && KelSucceeded(parameter->GetValue(held.Pointer(*kind))))
          value = KelRmaShortenedValue(*kind, held, 60) + (KelRmaHasStoredValue(*kind, parameter) ? "" : " (default)");
      }
      // The value is escaped already; only DOT's own escapes are added to it.
      label += DotText(NameOf(parameter)) + (value.empty() ? "" : " = " + DotEscape(value)) + "\\l";
      if (KelIRmaShader_var node = KelRmaNodeOf(parameter)) {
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

namespace {

// A folder of its own for dot's files, removed with everything in it.
class GraphFolder {
 public:
  GraphFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelrma-graph-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw KelRmaHostError(std::string("cannot draw the graph: ") + std::strerror(errno));
    _path = pattern;
  }
  ~GraphFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  GraphFolder(const GraphFolder&) = delete;
  GraphFolder& operator=(const GraphFolder&) = delete;
  std::string operator/(const char* name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string KelRmaGraphSvg(KelDocument& document) {
  const GraphFolder folder;
  const std::string dot = folder / "graph.dot", svg = folder / "graph.svg", errors = folder / "dot.err";
  {
    std::ofstream out(dot, std::ios::binary);
    KelRmaWriteGraph(document, out);
    if (!out.flush()) throw KelRmaHostError("cannot draw the graph: cannot write " + dot);
  }
  // dot reads the graph from one file and writes the picture to another; its
  // messages go to a third, for the error line.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string format = "-Tsvg", output = "-o" + svg, input = dot, program = "dot";
  char* argv[] = {&program[0], &format[0], &output[0], &input[0], nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "dot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == ENOENT)
    throw KelRmaHostError(
        "cannot draw the graph: Graphviz's dot is not on PATH (install graphviz: tools/install-deps)");
  if (spawned != 0) throw KelRmaHostError(std::string("cannot run Graphviz's dot: ") + std::strerror(spawned));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string said = ReadWhole(errors);
    said = said.substr(0, said.find('\n'));
    throw KelRmaHostError("Graphviz's dot failed" +
                          (said.empty() ? std::string() : ": " + KelRmaShortened(KelRmaSafeText(said), 200)));
  }
  return ReadWhole(svg);
}

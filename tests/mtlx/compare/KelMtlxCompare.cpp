/*
 * Compares two documents by walking pairs of nodes in step, from each material down through its
 * inputs. Checker reads both files, gives them the same library document and hands each pair of
 * materials to one Walk. Walk resolves an input on both sides to an Effective, which is nothing, a
 * value or a link, compares the two and goes on where both are links. Differences collect in one
 * vector in the order found. The library has to be attached before the walk, since node
 * definitions are looked up through it.
 */
#include "KelMtlxCompare.h"

#include <MaterialXCore/Document.h>
#include <MaterialXFormat/XmlIo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

namespace mx = MaterialX;

namespace kel_mtlx_compare {

namespace {

// MaterialX's working colour space when a document names none.
const char* const kDefaultWorkingSpace = "lin_rec709";
// Deeper chains than this are reported rather than followed.
const int kMaxDepth = 256;

// Where an input's meaning comes from.
struct Effective {
  // kNone with an empty problem means the input says nothing and the definition's default may step
  // in; with a problem it is a broken connection and stays one.
  enum Kind { kNone, kValue, kLink } kind = kNone;
  std::string type;
  std::string value;       // kValue: resolved value text
  std::string colorSpace;  // kValue: active colour space ("" when the type has none)
  std::string unit, unitType;
  mx::NodePtr node;     // kLink: upstream node
  std::string output;   // kLink: its output ("" its only one)
  std::string problem;  // a connection that leads nowhere
};

// For other types the colour space stays empty on both sides, so a float that inherits a different
// space gives no difference.
bool HasColorSpace(const std::string& type) { return type == "color3" || type == "color4" || type == "filename"; }

std::string WorkingSpace(const mx::ConstDocumentPtr& document) {
  return document->hasColorSpace() ? document->getColorSpace() : std::string(kDefaultWorkingSpace);
}

std::string ActiveColorSpace(const mx::ConstElementPtr& element) {
  const std::string& space = element->getActiveColorSpace();
  return space.empty() ? WorkingSpace(element->getDocument()) : space;
}

// The graph (or the document) whose children a port's connections name: a
// node graph's own (interface) input names what is beside the graph.
mx::GraphElementPtr ScopeOf(const mx::ConstElementPtr& port) {
  // An input of a node climbs from the node to the graph that holds it, and an output of a node
  // graph stays in that graph. An input of the graph itself must start one level higher, or its
  // nodename would be looked up among the graph's own nodes.
  mx::ConstElementPtr start = port->getParent();
  if (start && port->isA<mx::Input>() && start->isA<mx::GraphElement>()) start = start->getParent();
  for (mx::ConstElementPtr element = start; element; element = element->getParent())
    if (element->isA<mx::GraphElement>())
      return std::const_pointer_cast<mx::GraphElement>(element->asA<mx::GraphElement>());
  return nullptr;
}

// "0.2, 0.3 ,1" gives three numbers: strtod skips blanks before a number and the inner loop those
// after it. One token that is no number fails the whole text, while an empty text is an empty list
// with ok true.
std::vector<double> Numbers(const std::string& text, bool& ok) {
  std::vector<double> numbers;
  std::stringstream stream(text);
  std::string token;
  ok = true;
  while (std::getline(stream, token, ',')) {
    const char* begin = token.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end == begin || (end && *end != '\0')) {
      ok = false;
      return {};
    }
    numbers.push_back(number);
  }
  return numbers;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Strings and file names must match exactly; the rest, booleans apart, is tried as numbers first,
// so 1 and 1.0 are the same. If either side is not numeric, both are compared as trimmed text.
bool SameValue(const std::string& type, const std::string& a, const std::string& b) {
  if (type == "string" || type == "filename") return a == b;
  if (type == "boolean") return Trim(a) == Trim(b);
  bool okA = false, okB = false;
  const std::vector<double> x = Numbers(a, okA), y = Numbers(b, okB);
  if (!okA || !okB) return Trim(a) == Trim(b);
  if (x.size() != y.size()) return false;
  // The tolerance is absolute up to 1 and relative to the first side above it: 100 and 100.00005
  // differ by 5e-5, within the allowed 1e-4, while 0.5 and 0.500002 differ by 2e-6, more than
  // 1e-6.
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i] - y[i]) > 1e-6 * std::max(1.0, std::fabs(x[i]))) return false;
  return true;
}

mx::DocumentPtr Read(const std::string& file) {
  mx::DocumentPtr document = mx::createDocument();
  mx::readFromXmlFile(document, file);
  return document;
}

class Walk {
 public:
  explicit Walk(std::vector<std::string>& out) : out_(out) {}

  void Node(const mx::NodePtr& a, const std::string& outA, const mx::NodePtr& b, const std::string& outB,
            const std::string& path, int depth) {
    // Marking the pair first ends loops and reports a node shared by several inputs or materials
    // once, under the first path to it. The key is a pair because one node may face different
    // nodes of the other file.
    if (!visited_.insert({a.get(), b.get()}).second) return;
    if (depth > kMaxDepth) return Say(path, "connections deeper than " + std::to_string(kMaxDepth));
    // Inputs of different categories are not worth matching, so the walk stops here; a differing
    // definition, type or output is reported and the inputs are still compared.
    if (a->getCategory() != b->getCategory()) return Say(path, "node " + a->getCategory() + " -> " + b->getCategory());
    const mx::NodeDefPtr defA = a->getNodeDef(), defB = b->getNodeDef();
    const std::string nameA = defA ? defA->getName() : "(no definition)";
    const std::string nameB = defB ? defB->getName() : "(no definition)";
    if (nameA != nameB) Say(path, "definition " + nameA + " -> " + nameB);
    if (a->getType() != b->getType()) Say(path, "type " + a->getType() + " -> " + b->getType());
    const std::string portA = OutputName(defA, outA), portB = OutputName(defB, outB);
    if (portA != portB) Say(path, "output " + portA + " -> " + portB);

    // The union of input names in order of first appearance, the first side's definition leading,
    // so that an input only one side has is compared too.
    std::vector<std::string> names;
    auto add = [&](const std::vector<mx::InputPtr>& inputs) {
      for (const mx::InputPtr& input : inputs)
        if (std::find(names.begin(), names.end(), input->getName()) == names.end()) names.push_back(input->getName());
    };
    if (defA) add(defA->getActiveInputs());
    add(a->getInputs());
    if (defB) add(defB->getActiveInputs());
    add(b->getInputs());
    for (const std::string& name : names) {
      // Paths grow by a dot for an input and by > for a followed link, as in
      // Coat.surfaceshader>standard_surface.base_color.
      const Effective x = Of(a, defA, name), y = Of(b, defB, name);
      Input(x, y, path + "." + name, depth);
    }
  }

 private:
  // A link without an output name stands for the definition's first output: if that is called out,
  // naming it and leaving it unnamed compare equal.
  static std::string OutputName(const mx::NodeDefPtr& def, const std::string& output) {
    if (!output.empty() || !def) return output;
    const std::vector<mx::OutputPtr> outputs = def->getActiveOutputs();
    return outputs.empty() ? output : outputs.front()->getName();
  }

  void Say(const std::string& path, const std::string& what) { out_.push_back(path + ": " + what); }

  static std::string Describe(const Effective& e) {
    switch (e.kind) {
      case Effective::kNone: return e.problem.empty() ? "(nothing)" : e.problem;
      case Effective::kValue: return "'" + e.value + "'";
      case Effective::kLink: return "-> " + e.node->getCategory() + (e.output.empty() ? "" : "." + e.output);
    }
    return "";
  }

  void Input(const Effective& x, const Effective& y, const std::string& path, int depth) {
    if (x.kind != y.kind) return Say(path, Describe(x) + " -> " + Describe(y));
    if (!x.type.empty() && !y.type.empty() && x.type != y.type) Say(path, "type " + x.type + " -> " + y.type);
    if (x.kind == Effective::kNone) {
      if (x.problem != y.problem) Say(path, Describe(x) + " -> " + Describe(y));
      return;
    }
    if (x.kind == Effective::kValue) {
      if (!SameValue(x.type, x.value, y.value)) Say(path, Describe(x) + " -> " + Describe(y));
      if (x.colorSpace != y.colorSpace) Say(path, "colorspace " + x.colorSpace + " -> " + y.colorSpace);
    }
    if (x.unit != y.unit) Say(path, "unit '" + x.unit + "' -> '" + y.unit + "'");
    if (x.unitType != y.unitType) Say(path, "unittype '" + x.unitType + "' -> '" + y.unitType + "'");
    if (x.kind == Effective::kLink)
      Node(x.node, x.output, y.node, y.output, path + ">" + x.node->getCategory(), depth + 1);
  }

  // The meaning of input `name` of `node`: its own, else the definition's.
  static Effective Of(const mx::NodePtr& node, const mx::NodeDefPtr& def, const std::string& name) {
    Effective effective;
    if (const mx::InputPtr input = node->getInput(name)) effective = Resolve(input, 0);
    // A problem counts as an answer, so a broken connection is reported instead of hidden behind
    // the definition's default.
    if (effective.kind != Effective::kNone || !effective.problem.empty()) return effective;
    const mx::InputPtr fallback = def ? def->getActiveInput(name) : nullptr;
    if (!fallback) return effective;
    effective.type = fallback->getType();
    effective.unit = fallback->getUnit();
    effective.unitType = fallback->getUnitType();
    // A default geometric property becomes text of the value kind, so replacing it with a written
    // 0,0,1 shows as a difference of values.
    if (fallback->hasDefaultGeomPropString()) {
      effective.kind = Effective::kValue;
      effective.value = "geomprop " + fallback->getDefaultGeomPropString();
    } else if (fallback->hasValueString()) {
      effective.kind = Effective::kValue;
      effective.value = fallback->getResolvedValueString();
      // A default without a colour space of its own is taken to be in the working space of the
      // file using the node, not of the library.
      if (HasColorSpace(effective.type))
        effective.colorSpace =
            fallback->hasColorSpace() ? fallback->getColorSpace() : WorkingSpace(node->getDocument());
    }
    return effective;
  }

  // A port's own meaning: through an interface name to the graph's input,
  // through a node graph's or the scope's output, to a node, or a value.
  static Effective Resolve(const mx::ConstElementPtr& port, int depth) {
    Effective effective;
    // This depth counts the hops of one input, apart from the walk's depth. No visited set exists
    // here, so the limit is what ends connections that loop.
    if (depth > kMaxDepth) {
      effective.problem = "(connections loop)";
      return effective;
    }
    const mx::ConstPortElementPtr element = port->asA<mx::PortElement>();
    const mx::ConstValueElementPtr valued = port->asA<mx::ValueElement>();
    effective.type = valued ? valued->getType() : "";
    if (valued) {
      effective.unit = valued->getUnit();
      effective.unitType = valued->getUnitType();
    }
    if (valued && valued->hasInterfaceName()) {
      const mx::GraphElementPtr scope = ScopeOf(port);
      const mx::InputPtr outer =
          scope && scope->isA<mx::NodeGraph>() ? scope->getInput(valued->getInterfaceName()) : nullptr;
      if (!outer) {
        effective.problem = "(interface input '" + valued->getInterfaceName() + "' missing)";
        return effective;
      }
      Effective through = Resolve(outer, depth + 1);
      // An interface input with neither value nor connection leaves the
      // inner node's own default in force.
      if (through.kind != Effective::kNone || !through.problem.empty()) return through;
      return Effective{};
    }
    if (element && (element->hasNodeName() || element->hasNodeGraphString() || element->hasOutputString())) {
      mx::GraphElementPtr scope = ScopeOf(port);
      // The order matters: the output attribute names an output of the graph if a graph is named,
      // else of the node if one is named, and an output beside the port only when neither is.
      if (element->hasNodeGraphString()) {
        mx::NodeGraphPtr graph = scope ? scope->getChildOfType<mx::NodeGraph>(element->getNodeGraphString()) : nullptr;
        if (!graph) graph = port->getDocument()->getNodeGraph(element->getNodeGraphString());
        if (!graph) {
          effective.problem = "(node graph '" + element->getNodeGraphString() + "' missing)";
          return effective;
        }
        const std::vector<mx::OutputPtr> outputs = graph->getOutputs();
        // With no output named, only a graph with exactly one output leaves no doubt; none or
        // several is a problem.
        const mx::OutputPtr output = element->hasOutputString() ? graph->getOutput(element->getOutputString())
                                     : outputs.size() == 1      ? outputs.front()
                                                                : nullptr;
        if (!output) {
          effective.problem = "(output '" + element->getOutputString() + "' of '" + graph->getName() + "' missing)";
          return effective;
        }
        // Going on through the output makes the graph itself invisible: a node inside a graph and
        // the same node placed directly in the document compare alike.
        return Resolve(output, depth + 1);
      }
      if (element->hasNodeName()) {
        mx::NodePtr node = scope ? scope->getNode(element->getNodeName()) : nullptr;
        if (!node) {
          effective.problem = "(node '" + element->getNodeName() + "' missing)";
          return effective;
        }
        effective.kind = Effective::kLink;
        effective.node = node;
        effective.output = element->getOutputString();
        return effective;
      }
      const mx::OutputPtr output = scope ? scope->getOutput(element->getOutputString()) : nullptr;
      if (!output) {
        effective.problem = "(output '" + element->getOutputString() + "' missing)";
        return effective;
      }
      return Resolve(output, depth + 1);
    }
    if (valued && valued->hasValueString()) {
      effective.kind = Effective::kValue;
      effective.value = valued->getResolvedValueString();
      if (HasColorSpace(effective.type)) effective.colorSpace = ActiveColorSpace(port);
    }
    return effective;
  }

  std::vector<std::string>& out_;
  std::set<std::pair<const void*, const void*>> visited_;
};

}  // namespace

// Keeps MaterialX's types out of the header, so code using Checker builds without MaterialX's
// headers.
struct Checker::Impl {
  mx::DocumentPtr libraries;
};

Checker::Checker(const std::vector<std::string>& libraries) : impl_(new Impl) {
  impl_->libraries = mx::createDocument();
  for (const std::string& library : libraries) {
    const std::vector<std::string> files =
        std::filesystem::is_directory(library) ? FilesUnder(library) : std::vector<std::string>{library};
    for (const std::string& file : files) {
      try {
        mx::readFromXmlFile(impl_->libraries, file);
      } catch (const std::exception& e) {
        throw std::runtime_error(file + ": " + e.what());
      }
    }
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Checker::~Checker() = default;

std::vector<std::string> Checker::FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".mtlx" && it->is_regular_file(ec)) files.push_back(it->path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Checker::Validate(const std::string& file) const {
  try {
    mx::DocumentPtr document = Read(file);
    document->setDataLibrary(impl_->libraries);
    std::string message;
    if (document->validate(&message)) return "";
    // An empty string means valid to the caller, so a failure without a message needs a word of
    // its own.
    return message.empty() ? "invalid" : message;
  } catch (const std::exception& e) {
    return std::string("unreadable: ") + e.what();
  }
}

std::vector<std::string> Checker::Compare(const std::string& original, const std::string& copy, int* materials) const {
  std::vector<std::string> differences;
  if (materials) *materials = 0;
  mx::DocumentPtr a, b;
  try {
    a = Read(original);
  } catch (const std::exception& e) {
    return {original + ": unreadable: " + e.what()};
  }
  try {
    b = Read(copy);
  } catch (const std::exception& e) {
    return {copy + ": unreadable: " + e.what()};
  }
  a->setDataLibrary(impl_->libraries);
  b->setDataLibrary(impl_->libraries);
  if (WorkingSpace(a) != WorkingSpace(b))
    differences.push_back("document: colorspace " + WorkingSpace(a) + " -> " + WorkingSpace(b));

  const std::vector<mx::NodePtr> ours = a->getMaterialNodes(), theirs = b->getMaterialNodes();
  std::set<std::string> matched;
  Walk walk(differences);
  for (size_t i = 0; i < ours.size(); ++i) {
    mx::NodePtr other = b->getNode(ours[i]->getName());
    if (other && other->getType() != ours[i]->getType()) other = nullptr;
    // Pairing by place serves renamed materials, and only when the counts agree and the other name
    // is unknown in the first file. A, B against A, C compares B with C; A, B against B, A finds
    // both by name above.
    if (!other && ours.size() == theirs.size() && !a->getNode(theirs[i]->getName())) other = theirs[i];
    if (!other) {
      differences.push_back(ours[i]->getName() + ": material missing");
      continue;
    }
    // Holds names from the copy: with A against A and D, D is never entered and the last loop
    // lists it as added.
    matched.insert(other->getName());
    if (materials) ++*materials;
    walk.Node(ours[i], "", other, "", ours[i]->getName(), 0);
  }
  for (const mx::NodePtr& material : theirs)
    if (!matched.count(material->getName())) differences.push_back(material->getName() + ": material added");
  return differences;
}

}  // namespace kel_mtlx_compare

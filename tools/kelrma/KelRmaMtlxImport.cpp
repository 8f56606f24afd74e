// `kelrma mtlx import`: the materials of a MaterialX document into a
// rendering-material document.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_map>

#include "KelMtlxNodeDefs.h"
#include "KelMtlxTypes.h"
#include "KelMtlxUpgrade.h"
#include "KelMtlxXml.h"
#include "KelRmaHostSupport.h"
#include "KelRmaMtlx.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaText.h"
#include "KelRmaValues.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelString.h"
#include "platform/KelSystem.h"

using namespace kelrma_host;

namespace {

// Nodes feeding nodes deeper than this are refused (a chain that long is no
// material, and following it must not exhaust the stack).
constexpr int kMaxDepth = 256;
// Files including files deeper than this are refused.
constexpr int kMaxIncludeDepth = 16;

// The file pointer is borrowed from Importer::_files, which keeps each loaded file alive as long
// as the importer. A default Element tests false and has a null file, so Where() may only be
// called on one that names a node.
struct Element {
  pugi::xml_node node;
  const kel_mtlx::XmlFile* file = nullptr;
  explicit operator bool() const { return static_cast<bool>(node); }
  std::string Where() const { return file->Where(node); }
};

// The elements of one naming scope: the document (with what it includes) or
// a node graph.
struct Scope {
  std::string what;  // "the document", "node graph 'NG'"
  Element graph;     // the node graph, null for the document
  // Names point into the files' trees, which live as long as the import.
  std::unordered_map<std::string_view, Element> byName;
};

// A node an input connects to: the element, the output it names (for a node
// of several outputs) and the scope the node's own connections are in.
struct Target {
  Element node;
  std::string output;
  const Scope* scope = nullptr;
  explicit operator bool() const { return static_cast<bool>(node); }
};

// Ends the whole import, not just the current material: the exception travels up to
// KelRmaMtlxImport, which removes what was made so far. Things that can be left out go into the
// report instead.
[[noreturn]] void Fail(const Element& at, const std::string& what) { throw KelRmaHostError(at.Where() + ": " + what); }

// A name or value of the file as a message quotes it: cut to a readable
// length, with its full length.
std::string Cut(const std::string& text) { return KelRmaShortened(text, kKelRmaNamedLimit); }

// The nearest fileprefix of the element or of the elements around it.
std::string FilePrefix(pugi::xml_node node) {
  // The first element that has the attribute decides, even when its value is empty; prefixes of
  // outer elements are not joined to it. The walk stays within one file, so an including file's
  // prefix does not reach the files it includes.
  for (; node; node = node.parent())
    if (pugi::xml_attribute prefix = node.attribute("fileprefix")) return prefix.value();
  return "";
}

// A file name with the <token>s of the elements around `node` put in for
// their "[name]" (the nearest token of a name wins), as MaterialX resolves
// file names. Empty when that would be longer than any file name may be
// (PATH_MAX), so that tokens cannot multiply the file's size.
constexpr size_t kMaxFileName = 4096;
std::string WithTokens(pugi::xml_node node, const std::string& text) {
  if (text.find('[') == std::string::npos) return text;
  std::map<std::string, std::string> tokens;
  for (pugi::xml_node at = node.parent(); at; at = at.parent())
    for (pugi::xml_node token : at.children("token"))
      tokens.emplace("[" + std::string(token.attribute("name").value()) + "]", token.attribute("value").value());
  std::string out = text;
  for (const auto& token : tokens)
    for (size_t at = out.find(token.first); at != std::string::npos;
         at = out.find(token.first, at + token.second.size())) {
      if (out.size() - token.first.size() + token.second.size() > kMaxFileName) return "";
      out.replace(at, token.first.size(), token.second);
    }
  return out;
}

// Reads exactly `count` numbers separated by commas (blanks around each)
// where KelRmaReadFloats reads them the same; false for anything else,
// which that function then reads (and says what is wrong with).
bool ReadPlainFloats(const char* text, float* out, int count) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  const char* at = text;
  for (int i = 0; i < count; ++i) {
    const char* comma = std::strchr(at, ',');
    const char* first = at;
    const char* last = comma ? comma : at + std::strlen(at);
    while (first < last && blank(*first)) ++first;
    while (last > first && blank(last[-1])) --last;
    if (first == last) return false;
    if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
    float value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec != std::errc() || read.ptr != last || !std::isfinite(value)) return false;
    out[i] = value;
    if ((i + 1 < count) != (comma != nullptr)) return false;  // fewer or more numbers
    if (comma) at = comma + 1;
  }
  return true;
}

// "-" names standard input: read whole, with the bound a file has.
bool LoadStandardInput(kel_mtlx::XmlFile& file, std::string& error) {
  const std::string name = "standard input";
  std::string text;
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, n);
    if (text.size() > kel_mtlx::kMaxFileBytes) {
      error =
          name + ": more than the " + std::to_string(kel_mtlx::kMaxFileBytes >> 20) + " MiB a MaterialX file may have";
      return false;
    }
  }
  if (std::ferror(stdin)) {
    error = name + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  return file.LoadText(name, text, error);
}

class Importer {
 public:
  Importer(KelDocument& document, const std::string& path, bool allowIncludeOutside)
      : _document(document), _path(path), _allowIncludeOutside(allowIncludeOutside) {
    LoadFile(path, 0, std::set<std::string>());
  }

  std::vector<KelRmaMtlxMaterialReport> Run(long long maxShaders) {
    // Every material gets its own copy of the nodes it uses, so a network
    // shared by many materials multiplies: counted before anything is made.
    const bool byDefault = maxShaders == 0;
    if (byDefault) {
      long long bytes = 0;
      for (const auto& file : _files) bytes += static_cast<long long>(file->Bytes());
      maxShaders = KelRmaMtlxDefaultMaxShaders(bytes);
    }
    const long long would = ShadersToMake(2 * maxShaders);
    if (would > maxShaders)
      throw KelRmaHostError(
          (_path == "-" ? std::string("standard input") : KelRmaSafeText(_path)) + ": would make " +
          (would > 2 * maxShaders ? "more than " + std::to_string(2 * maxShaders) : std::to_string(would)) +
          " shaders for its " + std::to_string(_materials.size()) +
          " materials (each material gets its own copy of the nodes it uses), more than the " +
          std::to_string(maxShaders) + " one import may make (--max-shaders" +
          (byDefault ? " N sets another limit; by default " + std::to_string(kKelRmaMtlxShadersAnyFile) +
                           " and one more per " + std::to_string(kKelRmaMtlxBytesPerShader) + " bytes of the file)"
                     : ")"));
    for (const Element& element : _materials) {
      _elementNames.insert(element.node.attribute("name").value());
      if (pugi::xml_attribute label = element.node.attribute("uiname")) ++_uinames[label.value()];
    }
    std::vector<KelRmaMtlxMaterialReport> reports;
    for (const Element& element : _materials) reports.push_back(ImportMaterial(element));
    return reports;
  }

 private:
  // Reads `path`, checks its names and values, and indexes its elements;
  // then the files it includes, relative to its folder.
  void LoadFile(const std::string& path, int depth, std::set<std::string> including) {
    const bool standardInput = depth == 0 && path == "-";
    std::error_code ec;
    const std::string canonical = standardInput ? path : std::filesystem::weakly_canonical(path, ec).string();
    if (!including.insert(canonical).second) throw KelRmaHostError(path + ": includes itself");
    if (!_loaded.insert(canonical).second) return;  // included twice: its elements are in already
    if (depth > kMaxIncludeDepth)
      throw KelRmaHostError(path + ": included more than " + std::to_string(kMaxIncludeDepth) + " files deep");
    auto file = std::make_unique<kel_mtlx::XmlFile>();
    std::string error;
    if (!(standardInput ? LoadStandardInput(*file, error) : file->Load(path, error))) throw KelRmaHostError(error);
    const kel_mtlx::XmlFile* loaded = file.get();
    _files.push_back(std::move(file));
    const std::string refusal = kel_mtlx::UpgradeDocument(*loaded);
    if (!refusal.empty()) throw KelRmaHostError(refusal);
    CheckText(*loaded);

    std::vector<std::string> includes;
    for (pugi::xml_node child : loaded->Root().children()) {
      const Element element{child, loaded};
      const std::string_view tag = child.name();
      if (tag == "xi:include") {
        const std::string href = child.attribute("href").value();
        if (href.empty()) Fail(element, "xi:include without href");
        const std::filesystem::path target = std::filesystem::path(path).parent_path() / href;
        if (!_allowIncludeOutside && !IncludeAllowed(target, standardInput ? "." : path))
          Fail(element, "xi:include '" + Cut(href) +
                            "' leads outside the folder of the file that includes it and the installed MaterialX "
                            "libraries; not read (give --allow-include-outside to read it)");
        includes.push_back(target.string());
        continue;
      }
      if (!child.attribute("name")) continue;
      Enter(_documentScope, element);
      // Every node of type material is one (an output of that type is not).
      if (std::strcmp(child.attribute("type").value(), "material") == 0 && tag != "output" && tag != "nodedef" &&
          tag != "nodegraph")
        _materials.push_back(element);
      if (tag == "nodegraph") {
        Scope& graph = _graphs[child.attribute("name").value()];
        graph.what = "node graph '" + std::string(child.attribute("name").value()) + "'";
        graph.graph = element;
        for (pugi::xml_node inner : child.children())
          if (inner.attribute("name") && std::strcmp(inner.name(), "input") != 0 &&
              std::strcmp(inner.name(), "output") != 0)
            Enter(graph, Element{inner, loaded});
      }
    }
    for (const std::string& include : includes) LoadFile(include, depth + 1, including);
  }

  // Whether the file `target` is inside the folder of `including` (or one
  // below it), links resolved, or inside the installed MaterialX libraries
  // (whose files an installation may link from elsewhere): a file may not
  // reach into other folders of the machine.
  static bool IncludeAllowed(const std::filesystem::path& target, const std::string& including) {
    namespace fs = std::filesystem;
    auto inside = [](const fs::path& file, const fs::path& folder) {
      const fs::path relative = file.lexically_relative(folder);
      return !relative.empty() && *relative.begin() != "..";
    };
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(target, ec);
    const fs::path folder = fs::path(including).parent_path();
    const fs::path root = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
    if (!ec && inside(resolved, root)) return true;
    const fs::path named = fs::absolute(target, ec).lexically_normal();
    for (const std::string& installed : KelInstallRoots())
      if (!ec && inside(named, (fs::absolute(installed) / "share/kelrma/mtlx").lexically_normal())) return true;
    return false;
  }

  // What is wrong with an attribute's value: a control character (said
  // first wherever it is), else bytes that are not UTF-8; null when nothing.
  static const char* ValueFault(const char* value) {
    const auto* at = reinterpret_cast<const unsigned char*>(value);
    const auto* end = at + std::strlen(value);
    bool utf8 = true;
    for (; at < end; ++at) {
      const unsigned char c = *at;
      if (c < 0x80) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return "holds a control character";
        continue;
      }
      if (!utf8) continue;
      const int length = KelUtf8SequenceLength(at, end);
      if (length == 0) utf8 = false;
      else at += length - 1;
    }
    return utf8 ? nullptr : "is not UTF-8 text";
  }

  static bool IsNameAttribute(const char* name) {
    switch (name[0]) {
      case 'n':
        return !std::strcmp(name, "name") || !std::strcmp(name, "nodename") || !std::strcmp(name, "nodegraph") ||
               !std::strcmp(name, "nodedef");
      case 'o': return !std::strcmp(name, "output");
      case 'i': return !std::strcmp(name, "interfacename");
      default: return false;
    }
  }

  // Every name is a MaterialX name, the children of an element (other than
  // the document's, which Enter checks over the files) have names of their
  // own, and no text holds a control character.
  static void CheckText(const kel_mtlx::XmlFile& file) {
    std::vector<pugi::xml_node> pending{file.Root()};
    // The names of the children of the element being checked, and those
    // children.
    kel_mtlx::NameSet names;
    std::vector<pugi::xml_node> named;
    while (!pending.empty()) {
      const pugi::xml_node node = pending.back();
      pending.pop_back();
      for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const char* value = attribute.value();
        if (const char* fault = ValueFault(value))
          Fail(Element{node, &file}, "attribute " + std::string(attribute.name()) + " " + fault);
        const char* name = attribute.name();
        if (IsNameAttribute(name) && !kel_mtlx::IsName(value))
          Fail(Element{node, &file}, std::string(name) + " '" + Cut(value) + "' is not a MaterialX name");
      }
      names.Clear();
      named.clear();
      const bool root = node == file.Root();
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        pending.push_back(child);
        const pugi::xml_attribute name = root ? pugi::xml_attribute() : child.attribute("name");
        if (!name) continue;
        const size_t first = names.Insert(name.value(), named.size());
        named.push_back(child);
        if (first == kel_mtlx::NameSet::kNone) continue;
        Fail(Element{child, &file}, "name '" + std::string(name.value()) + "' is given twice in " + node.name() + " '" +
                                        node.attribute("name").value() + "' (first at " + file.Where(named[first]) +
                                        ")");
      }
    }
  }

  // The shaders the import makes at most: for each material, its shader and
  // every node its connections reach, once per material (as MakeNode makes
  // them); kinds are not matched, so a node of no kind counts too. Counting
  // stops past `stop`. A connection the import would refuse is skipped here:
  // the import says so where it meets it.
  long long ShadersToMake(long long stop) {
    long long total = 0;
    std::set<std::string> seen;  // of the material being counted
    std::vector<Target> pending;
    for (const Element& material : _materials) {
      seen.clear();
      for (pugi::xml_node child : material.node.children("input"))
        if (IsConnected(child)) Reach(Element{child, material.file}, _documentScope, seen, pending);
      while (!pending.empty() && total + static_cast<long long>(seen.size()) <= stop) {
        const Target target = pending.back();
        pending.pop_back();
        for (pugi::xml_node child : target.node.node.children("input")) {
          Element input{child, target.node.file};
          const Scope* from = target.scope;
          const InputAttributes given(child);
          if (given.interfacename) {
            const Scope& graph = *target.scope;
            pugi::xml_node bound =
                graph.graph ? graph.graph.node.find_child_by_attribute("input", "name", given.interfacename.value())
                            : pugi::xml_node();
            if (!bound) continue;
            input = Element{bound, graph.graph.file};
            from = &_documentScope;
            if (IsConnected(input.node)) Reach(input, *from, seen, pending);
          } else if (given.Connected()) {
            Reach(input, *from, seen, pending);
          }
        }
      }
      pending.clear();
      total += static_cast<long long>(seen.size());
      if (total > stop) break;
    }
    return total;
  }

  // Adds what `input` connects to, when it is new to `seen`, to `pending`.
  void Reach(const Element& input, const Scope& scope, std::set<std::string>& seen, std::vector<Target>& pending) {
    Target target;
    try {
      std::string why;
      target = Resolve(input, scope, why);
    } catch (const KelRmaHostError&) {
      return;
    }
    if (!target) return;
    const bool multi = target.node.node.attribute("type").value() == std::string("multioutput");
    if (seen.insert(Key(target.node, multi ? target.output : "")).second) pending.push_back(target);
  }

  static void Enter(Scope& scope, const Element& element) {
    const std::string_view name = element.node.attribute("name").value();
    auto inserted = scope.byName.emplace(name, element);
    if (!inserted.second)
      Fail(element, "name '" + Cut(std::string(name)) + "' is given twice in " + scope.what + " (first at " +
                        inserted.first->second.Where() + ")");
  }

  KelRmaMtlxMaterialReport ImportMaterial(const Element& material) {
    KelRmaMtlxMaterialReport report;
    // A material whose name MaterialX could not hold keeps it as uiname,
    // unless another material of the file has that name or uiname.
    const std::string name = material.node.attribute("name").value();
    const pugi::xml_attribute label = material.node.attribute("uiname");
    const bool own = label && _uinames[label.value()] == 1 && !_elementNames.count(label.value());
    report.material = own ? label.value() : name;
    if (label && report.material != label.value())
      report.notRepresented.push_back(name + ": uiname '" + label.value() + "' is another material's name too");
    _made.clear();
    _madeInOrder.clear();
    _inProgress.clear();
    // A rendering material holds one shader: the surface shader of a
    // surfacematerial, the volume shader of a volumematerial. A material
    // that connects any other shader is not made, so that nothing it says
    // is lost without a word.
    const std::string tag = material.node.name();
    const char* shaderInput = tag == "surfacematerial"  ? "surfaceshader"
                              : tag == "volumematerial" ? "volumeshader"
                                                        : "";
    if (!*shaderInput) {
      report.notRepresented.push_back(report.material + " (" + tag + "): a material node of kind " + tag +
                                      " is not carried, material not made");
      return report;
    }
    Target shaderTarget;
    std::vector<std::string> dropped;
    for (pugi::xml_node child : material.node.children("input")) {
      const Element input{child, material.file};
      const std::string name = child.attribute("name").value();
      const std::string type = child.attribute("type").value();
      if (!IsConnected(child)) {
        if (child.attribute("value")) dropped.push_back(report.material + "." + name + " (" + type + ")");
        continue;
      }
      if (name != shaderInput) {
        dropped.push_back(report.material + "." + name + " (" + type + ")");
        continue;
      }
      std::string why;
      shaderTarget = Resolve(input, _documentScope, why);
      if (!shaderTarget) dropped.push_back(report.material + "." + name + " (" + type + "): " + why);
    }
    if (!dropped.empty() || !shaderTarget) {
      if (dropped.empty())
        dropped.push_back(report.material + "." + shaderInput + " (" + shaderInput + "): no shader node");
      dropped.back() += ", material not made";
      report.notRepresented = std::move(dropped);
      return report;
    }
    const Element shaderElement = shaderTarget.node;
    const KelRmaMtlxKind* kind = Match(shaderElement, shaderTarget.output, report);
    if (!kind) {
      report.notRepresented.push_back(report.material + ": its shader has no kind, material not made");
      return report;
    }
    report.kind = kind->type;
    KelISpecObject_var made;
    // The document's names are listed once, not once per material.
    if (!_namesRead) {
      for (const KelISpecObject_var& existing : KelRmaListMaterials(_document))
        _materialNames.insert(existing->GetDisplayName().str());
      _namesRead = true;
    }
    if (!_materialNames.insert(report.material).second)
      Fail(material, "a material named " + KelRmaNamed(report.material) +
                         " exists already in the document: rename it in the file (its uiname, or its name) or import "
                         "into another document");
    const int features = _document.FeatureCount();
    try {
      made = KelRmaAddNewMaterial(_document, report.material, kind->type);
    } catch (const KelRmaHostError& e) {
      Fail(material, e.what());
    }
    _losses = 0;
    KelIRmaShader_var shader = KelRmaMaterialShader(made);
    StampVersion(shaderElement, *kind, shader);
    report.shaders = 1;
    _inProgress.insert(Key(shaderElement, ""));
    FillInputs(shaderElement, *kind, shader, *shaderTarget.scope, report, 1);
    // The colour space of the document: what the material's inputs that
    // give none, and its definitions' defaults, are in.
    if (const std::string space = material.file->Root().attribute("colorspace").value(); !space.empty()) {
      KelRmaMtlxAttributes attributes;
      KelRmaMtlxReadAttributes(shader, attributes);
      attributes.colorSpace = space;
      if (!KelRmaMtlxWriteAttributes(shader, attributes))
        Lose(report, report.material + " (colorspace " + space + " of the document)");
    }
    if (_losses) {
      // A material is made only with everything it says: this one goes
      // again, with its shaders.
      // Nodes first (latest first), each with the feature of its kind it was
      // made from when nothing else uses that one; then the shader and the
      // material.
      for (auto node = _madeInOrder.rbegin(); node != _madeInOrder.rend(); ++node) DeleteShaderFeature(*node);
      _madeInOrder.clear();
      _made.clear();
      DeleteShaderFeature(shader);
      shader = KelIRmaShader_var();
      if (LifeCycleObject_var life{made.get()}) life->Remove(0);
      made = KelISpecObject_var();
      if (_document.FeatureCount() != features)
        Fail(material, "material " + KelRmaNamed(report.material) +
                           " would lose what is listed, and what was made of "
                           "it could not be taken out again");
      _materialNames.erase(report.material);
      report.kind.clear();
      report.shaders = 0;
      report.notRepresented.push_back(report.material + ": material not made, as it would lose what is listed");
    }
    return report;
  }

  // Lists what a material would lose, which keeps it from being made.
  void Lose(KelRmaMtlxMaterialReport& report, const std::string& what) {
    ++_losses;
    report.notRepresented.push_back(what);
  }

  // The address of the parsed node tells elements apart even when two graphs use the same node
  // name; it holds as long as _files does. The number contains no newline, so number and output
  // cannot run together.
  static std::string Key(const Element& element, const std::string& output) {
    return std::to_string(reinterpret_cast<uintptr_t>(element.node.internal_object())) + "\n" + output;
  }

  // The version of its kind that node `element` names: its nodedef= pin's,
  // else its version=; "" when it names none.
  static std::string NamedVersion(const Element& element, const KelRmaMtlxKind& kind) {
    const std::string nodedef = element.node.attribute("nodedef").value();
    const std::string* pinned = kind.fromMtlx && !nodedef.empty() ? kind.VersionOf(nodedef) : nullptr;
    return pinned ? *pinned : element.node.attribute("version").value();
  }

  // The number of installed version `text` of `kind`; 0 when it is not one.
  static int InstalledVersion(const KelRmaMtlxKind& kind, const std::string& text) {
    int number = 0;
    for (const auto& version : kind.versions)
      if (version.second == text && kel_mtlx::ParseVersion(text, number)) return number;
    return 0;
  }

  // A shader made for node `element` is of the version the node names when
  // that version is installed: it reads that version's defaults, and export
  // writes it again.
  static void StampVersion(const Element& element, const KelRmaMtlxKind& kind, KelIRmaShader* shader) {
    const std::string version = NamedVersion(element, kind);
    if (version.empty() || version == kind.version) return;
    if (const int number = InstalledVersion(kind, version)) {
      const HRESULT status = shader->SetVersion(number);
      if (KelFailed(status))
        Fail(element, "cannot make version " + version + " of " + kind.type + " (status " + Hex(status) + ")");
    }
  }

  // The kind of node `element` (the output `output` of a node of several),
  // or null with the node reported unknown.
  const KelRmaMtlxKind* Match(const Element& element, const std::string& output, KelRmaMtlxMaterialReport& report) {
    const std::string node = element.node.name();
    const std::string type = element.node.attribute("type").value();
    const std::string nodedef = element.node.attribute("nodedef").value();
    std::vector<const KelRmaMtlxKind*> candidates;  // of the node's definition, type and output
    for (const KelRmaMtlxKind* kind : KelRmaMtlxKinds::Get().WithNode(node)) {
      // A pin names any version's definition.
      const std::string* pinned = kind->fromMtlx && !nodedef.empty() ? kind->VersionOf(nodedef) : nullptr;
      if (!nodedef.empty() && kind->fromMtlx && !pinned) continue;
      if (kind->instanceType != type) continue;
      if (type == "multioutput" && kind->output != output) continue;
      candidates.push_back(kind);
      bool fits = true;
      if (kind->fromMtlx)
        for (pugi::xml_node input : element.node.children("input"))
          if (kind->InputType(input.attribute("name").value()) != input.attribute("type").value()) {
            fits = false;
            break;
          }
      if (!fits) continue;
      const std::string version = NamedVersion(element, *kind);
      if (!version.empty() && kind->fromMtlx && version != kind->version && !InstalledVersion(*kind, version))
        report.notRepresented.push_back(std::string(element.node.attribute("name").value()) + ": version " + version +
                                        " of " + node + " is not installed (made as the installed " +
                                        (kind->version.empty() ? std::string("definition") : kind->version) + ")");
      return kind;
    }
    if (KelRmaMtlxKinds::Get().WithNode(node).empty()) report.undefinedNodes.push_back(node);
    ++_losses;
    report.unknownNodes.push_back(std::string(element.node.attribute("name").value()) + " (" + node + ", " + type +
                                  (output.empty() ? "" : ", output " + output) + Misfit(element, nodedef, candidates) +
                                  ")");
    return nullptr;
  }

  // Why a node of installed kinds fits none of them, for its report line:
  // "" when no kind has its node name.
  static std::string Misfit(const Element& element, const std::string& nodedef,
                            const std::vector<const KelRmaMtlxKind*>& candidates) {
    const std::string node = element.node.name();
    if (KelRmaMtlxKinds::Get().WithNode(node).empty()) return "";
    if (candidates.empty())
      return !nodedef.empty() ? ": definition " + nodedef + " is not installed"
                              : ": no installed definition of " + node + " has this type or output";
    std::vector<std::string> misfits;
    for (pugi::xml_node input : element.node.children("input")) {
      const std::string name = input.attribute("name").value();
      const std::string inputType = input.attribute("type").value();
      const bool taken = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const KelRmaMtlxKind* kind) { return kind->InputType(name) == inputType; });
      if (!taken) misfits.push_back("'" + name + "' (" + inputType + ")");
    }
    if (misfits.empty()) return ": its inputs fit no single installed definition";
    return ": no installed definition of " + node + " has input " + KelRmaListed(misfits);
  }

  // The attributes of an <input> that the import reads, found in one pass
  // over its attributes (the first of a name, as pugixml's lookup has it).
  struct InputAttributes {
    explicit InputAttributes(const pugi::xml_node& node) {
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char* n = a.name();
        pugi::xml_attribute* slot = nullptr;
        switch (n[0]) {
          case 'n':
            slot = !std::strcmp(n, "name")        ? &name
                   : !std::strcmp(n, "nodename")  ? &nodename
                   : !std::strcmp(n, "nodegraph") ? &nodegraph
                                                  : nullptr;
            break;
          case 't': slot = !std::strcmp(n, "type") ? &type : nullptr; break;
          case 'v': slot = !std::strcmp(n, "value") ? &value : nullptr; break;
          case 'o': slot = !std::strcmp(n, "output") ? &output : nullptr; break;
          case 'i': slot = !std::strcmp(n, "interfacename") ? &interfacename : nullptr; break;
          case 'u': slot = !std::strcmp(n, "unit") ? &unit : !std::strcmp(n, "unittype") ? &unittype : nullptr; break;
          default: break;
        }
        if (slot && !*slot) *slot = a;
      }
    }
    // An <input> names what feeds it (IsConnected).
    bool Connected() const { return nodename || nodegraph || output; }
    pugi::xml_attribute name, type, value, nodename, nodegraph, output, interfacename, unit, unittype;
  };

  // A shader's parameters by the input names export writes them under (the
  // first of a name), with their kinds.
  struct ParameterTable {
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<bool> typed;  // false: read from the parameter when needed
    std::unordered_map<std::string_view, size_t> at;
    void Index() {
      at.reserve(names.size());
      for (size_t i = 0; i < names.size(); ++i) at.emplace(names[i], i);
    }
  };

  // The parameters of a shader just made of a MaterialX kind (`list`) as
  // the kind's factory makes them: one per input of a parameter kind of its
  // current definition, in order, named after the input; read once per kind
  // instead of asking each parameter its name and kind. Null for another
  // kind, or when `list` is not that (its count, first or last name).
  ParameterTable* Expected(const KelRmaMtlxKind& kind, const std::vector<KelIRmaParameter_var>& list) {
    if (!kind.fromMtlx) return nullptr;
    auto found = _expected.find(&kind);
    if (found == _expected.end()) {
      ParameterTable table;
      for (const auto& input : kind.inputs) {
        std::string kelType = kel_mtlx::KelTypeOf(input.second);
        if (kelType.empty()) continue;
        table.names.push_back(input.first);
        table.types.push_back(std::move(kelType));
      }
      table.typed.assign(table.names.size(), true);
      found = _expected.emplace(&kind, std::move(table)).first;
      found->second.Index();
    }
    ParameterTable& table = found->second;
    if (list.size() != table.names.size()) return nullptr;
    if (!list.empty() && (NameOf(list.front()) != table.names.front() || NameOf(list.back()) != table.names.back()))
      return nullptr;
    return &table;
  }

  // Gives `shader` the values and links of the inputs of `element`.
  void FillInputs(const Element& element, const KelRmaMtlxKind& kind, KelIRmaShader* shader, const Scope& scope,
                  KelRmaMtlxMaterialReport& report, int depth) {
    const std::vector<KelIRmaParameter_var> list = Parameters(shader);
    ParameterTable own;
    ParameterTable* table = Expected(kind, list);
    if (!table) {
      // Read from the shader: the names, and each type when first needed.
      table = &own;
      own.names.reserve(list.size());
      for (const KelIRmaParameter_var& parameter : list) own.names.push_back(NameOf(parameter));
      if (!kind.fromMtlx) own.names = KelRmaMtlxInputNames(kind, own.names);
      own.types.resize(list.size());
      own.typed.assign(list.size(), false);
      own.Index();
    }
    const std::string nodeName = element.node.attribute("name").value();
    KelRmaMtlxAttributes attributes;
    size_t inputs = 0;
    for (pugi::xml_node child = element.node.child("input"); child; child = child.next_sibling("input")) ++inputs;
    report.set.reserve(report.set.size() + inputs);  // most inputs give a value
    std::string place;
    for (pugi::xml_node child : element.node.children("input")) {
      Element input{child, element.file};
      const InputAttributes given(child);
      const std::string_view name = given.name.value();
      const std::string type = given.type.value();
      place.reserve(nodeName.size() + 1 + name.size());
      place.assign(nodeName).append(1, '.').append(name);
      auto parameter = table->at.find(name);
      const size_t at = parameter == table->at.end() ? list.size() : parameter->second;
      if (at < list.size() && !table->typed[at]) {
        table->types[at] = TypeOf(list[at]);
        table->typed[at] = true;
      }
      // A shader link of a kind that did not come from MaterialX has the
      // type of the output it is linked to.
      static const std::string kNoType;
      const std::string& kelType = at < list.size() ? table->types[at] : kNoType;
      if (at == list.size() ||
          (!kind.fromMtlx && kel_mtlx::KelTypeOf(type) != kelType && !(kelType == "KelRmaVoid" && given.Connected()))) {
        if (given.Connected() || given.value) Lose(report, place + " (" + type + ")");
        continue;
      }
      // An input bound to a graph's interface input takes that input's
      // value and connection, the connection being in the graph's scope's
      // parent: the document.
      const Scope* from = &scope;
      const InputAttributes* source = &given;
      std::unique_ptr<InputAttributes> bound;
      if (given.interfacename) {
        const std::string interface = given.interfacename.value();
        // Only a node graph has interface inputs (MaterialX reads one named
        // outside a graph as naming nothing).
        if (!scope.graph)
          Fail(input, "input '" + Cut(std::string(name)) + "' names interface input '" + Cut(interface) +
                          "', but only a node graph has interface inputs");
        const Element found{scope.graph.node.find_child_by_attribute("input", "name", interface.c_str()),
                            scope.graph.file};
        if (!found)
          Fail(input, "input '" + Cut(std::string(name)) + "' names interface input '" + Cut(interface) + "', which " +
                          scope.what + " does not have");
        input = found;
        from = &_documentScope;
        bound = std::make_unique<InputAttributes>(found.node);
        source = bound.get();
        if (!source->Connected() && !source->value) continue;  // the definition's default
      }
      // A linked input may keep a value of its own, as a parameter does.
      if (source->value) {
        SetValue(input, type, source->value.value(), kelType, list[at], place, report);
        Carry(input, *source, type, name, attributes);
      }
      if (!source->Connected()) continue;
      std::string why;
      const Target target = Resolve(input, *from, why);
      if (!target) {
        Lose(report, place + " (" + type + "): " + why);
        continue;
      }
      KelIRmaShader_var node = MakeNode(input, target.node, target.output, *target.scope, shader, report, depth + 1);
      if (!node) continue;
      const HRESULT status = list[at]->SetNode(node);
      if (KelFailed(status)) Fail(input, "cannot link " + place + " (status " + Hex(status) + ")");
      report.linked.push_back(place);
    }
    if (!attributes.inputs.empty() && !KelRmaMtlxWriteAttributes(shader, attributes))
      for (const KelRmaMtlxAttributes::Entry& entry : attributes.inputs)
        Lose(report, nodeName + "." + entry.input + " (" + entry.attribute + " " + entry.value + ")");
  }

  // What MaterialX says of the value of `input` (an input, or a graph's
  // interface input; `given` its attributes) beyond it, under the
  // parameter's name: its colour space (a colour's or a file's: its own,
  // else its node's, else its graph's; the document's is the material's),
  // its unit and unit type.
  static void Carry(const Element& input, const InputAttributes& given, const std::string& type, std::string_view name,
                    KelRmaMtlxAttributes& attributes) {
    const auto add = [&](const char* attribute, const char* value) {
      attributes.inputs.push_back({std::string(name), attribute, value});
    };
    const bool spaced = type[0] == 'c' ? type == "color3" || type == "color4" : type == "filename";
    if (spaced)
      for (pugi::xml_node at = input.node; at && at != input.file->Root(); at = at.parent())
        if (pugi::xml_attribute space = at.attribute("colorspace")) {
          if (*space.value()) add("colorspace", space.value());
          break;
        }
    if (const char* value = given.unit.value(); *value) add("unit", value);
    if (const char* value = given.unittype.value(); *value) add("unittype", value);
  }

  // True when `input` (an input or an output) names what feeds it.
  static bool IsConnected(const pugi::xml_node& input) {
    return input.attribute("nodename") || input.attribute("nodegraph") ||
           (input.attribute("output") && std::string(input.name()) != "output");
  }

  // The node an input or output element connects to, and the scope that
  // node is in: `nodename=` (its output by `output=`), a graph's output by
  // `nodegraph=`/`output=`, or an output of the document by `output=`
  // alone. An invalid target (a missing node, graph or output) is a fault of
  // the file; a graph output that is not a node's is null with `why`.
  Target Resolve(const Element& input, const Scope& scope, std::string& why) {
    const pugi::xml_node at = input.node;
    const std::string name = at.attribute("name").value();
    const std::string output = at.attribute("output").value();
    if (at.attribute("nodename")) {
      const std::string node = at.attribute("nodename").value();
      auto found = scope.byName.find(node);
      if (found == scope.byName.end())
        Fail(input, std::string(at.name()) + " '" + Cut(name) + "' names node '" + Cut(node) + "', which is not in " +
                        scope.what);
      return Target{found->second, output, &scope};
    }
    if (at.attribute("nodegraph")) {
      const std::string graphName = at.attribute("nodegraph").value();
      auto graph = _graphs.find(graphName);
      if (graph == _graphs.end())
        Fail(input,
             "input '" + Cut(name) + "' names node graph '" + Cut(graphName) + "', which is not in the document");
      pugi::xml_node chosen;
      int outputs = 0;
      for (pugi::xml_node candidate : graph->second.graph.node.children("output")) {
        ++outputs;
        if (output.empty() || output == candidate.attribute("name").value()) chosen = candidate;
      }
      if (!chosen || (output.empty() && outputs > 1))
        Fail(input, "input '" + Cut(name) + "' names output '" + Cut(output) + "', which " + graph->second.what +
                        " does not have");
      return ResolveOutput(Element{chosen, graph->second.graph.file}, graph->second, why);
    }
    // An output of the document, named by output= alone.
    auto found = _documentScope.byName.find(output);
    if (found == _documentScope.byName.end() || std::string(found->second.node.name()) != "output")
      Fail(input, "input '" + Cut(name) + "' names output '" + Cut(output) + "', which the document does not have");
    return ResolveOutput(found->second, _documentScope, why);
  }

  // What the output element `output` of `scope` (a graph or the document)
  // connects to.
  Target ResolveOutput(const Element& output, const Scope& scope, std::string& why) {
    if (output.node.attribute("nodename") || output.node.attribute("nodegraph")) return Resolve(output, scope, why);
    why = "output '" + std::string(output.node.attribute("name").value()) + "' of " + scope.what + " is not a node's";
    return Target();
  }

  // Reads `text`, the value of `input`, as `type` and sets it on
  // `parameter` (of kind `kelType`).
  void SetValue(const Element& input, const std::string& type, const char* given, const std::string& kelType,
                KelIRmaParameter* parameter, const std::string& place, KelRmaMtlxMaterialReport& report) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(kelType);
    const kel_mtlx::TypeRow* row = kel_mtlx::FindType(type);
    if (!kind || !row) Fail(input, "input of unknown type '" + type + "'");
    KelRmaValue value;
    bool read = true;
    std::string why;  // what is wrong with a number, as `set` says it
    switch (kind->form) {
      case KelRmaValueForm::Boolean: read = kel_mtlx::ParseBoolean(given, value.boolean); break;
      case KelRmaValueForm::Integer: {
        int32_t n = 0;
        read = kel_mtlx::ParseInteger(given, n);
        value.integer = n;
        break;
      }
      case KelRmaValueForm::Reals:
        value.reals[3] = 1.0f;  // a color3 is opaque
        // The common case read in place; anything else (and what is wrong
        // with it) as `set` reads it.
        if (!ReadPlainFloats(given, value.reals, row->components)) {
          why = KelRmaReadFloats({given}, value.reals, row->components);
          read = why.empty();
        }
        break;
      case KelRmaValueForm::Text: {
        const std::string text = given;
        // A type held as text (vector2, arrays, ...) keeps its value text.
        if (row->text != kel_mtlx::TypeRow::kNone) {
          why = kel_mtlx::CheckText(type, text);
          read = why.empty();
        }
        if (type == "filename" && !text.empty()) {  // "" names no file
          const std::string named = WithTokens(input.node, text);
          if (named.empty())
            Fail(input, "file name '" + KelRmaShortened(text, 100) + "' of input '" + place + "' is longer than " +
                            std::to_string(kMaxFileName) + " bytes with its tokens put in");
          value.text = KelString(FilePrefix(input.node) + named);
        } else {
          value.text = KelString(text);
        }
        break;
      }
      case KelRmaValueForm::None: return;
    }
    if (!read)
      Fail(input, "value '" + Cut(given) + "' of input '" + place + "' does not read as " + type +
                      (why.empty() ? "" : ": " + why));
    const HRESULT status = parameter->SetValue(value.Pointer(*kind));
    if (KelFailed(status)) Fail(input, "cannot set " + place + " (status " + Hex(status) + ")");
    report.set.push_back(place);
  }

  // The node shader of `target` (its output `output`), made and added to
  // `parent` on first use; null for an unknown node.
  KelIRmaShader_var MakeNode(const Element& from, const Element& target, const std::string& output, const Scope& scope,
                             KelIRmaShader* parent, KelRmaMtlxMaterialReport& report, int depth) {
    const std::string key =
        Key(target, target.node.attribute("type").value() == std::string("multioutput") ? output : "");
    // A node being filled is in `_made` already: a link back to it is a cycle.
    if (_inProgress.count(key))
      Fail(from, "node '" + std::string(target.node.attribute("name").value()) + "' feeds itself (a cycle)");
    auto made = _made.find(key);
    if (made != _made.end()) return made->second;
    if (depth > kMaxDepth) Fail(from, "nodes feed nodes more than " + std::to_string(kMaxDepth) + " deep");
    const KelRmaMtlxKind* kind = Match(target, output, report);
    if (!kind) return KelIRmaShader_var();
    KelIContainer_var container = KelRmaDocumentContainer(_document);
    KelString type(kind->type);
    KelIRmaShader_var node;
    const HRESULT created = Manager()->CreateShader(container, type, node.Put());
    if (KelFailed(created) || !node)
      Fail(target, "cannot create a shader of kind " + kind->type + " (status " + Hex(created) + ")");
    StampVersion(target, *kind, node);
    const HRESULT added = parent->AddNode(node);
    if (KelFailed(added)) Fail(target, "cannot add the node shader (status " + Hex(added) + ")");
    _made.emplace(key, node);
    _madeInOrder.push_back(node);
    ++report.shaders;
    _inProgress.insert(key);
    FillInputs(target, *kind, node, scope, report, depth);
    _inProgress.erase(key);
    return node;
  }

  KelDocument& _document;
  const std::string _path;
  const bool _allowIncludeOutside;
  std::vector<std::unique_ptr<kel_mtlx::XmlFile>> _files;
  std::set<std::string> _loaded;  // canonical paths of the files read
  Scope _documentScope{"the document", Element(), {}};
  std::map<std::string, Scope> _graphs;
  std::vector<Element> _materials;
  // Node shaders of the material being imported, by element and output.
  std::map<std::string, KelIRmaShader_var> _made;
  // The parameters the MaterialX kinds' factory makes, by kind.
  std::unordered_map<const KelRmaMtlxKind*, ParameterTable> _expected;
  std::set<std::string> _inProgress;
  int _losses = 0;                              // what the material being imported would lose
  std::vector<KelIRmaShader_var> _madeInOrder;  // its node shaders, in the order made
  // Names of the document's materials, read at the first material made.
  std::set<std::string> _materialNames;
  // The names of the file's materials, and how many give each uiname.
  std::set<std::string> _elementNames;
  std::map<std::string, int> _uinames;
  bool _namesRead = false;
};

// True when KelRmaSafeText gives `text` as it is: printable ASCII, no
// backslash.
bool Plain(const std::string& text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

void PrintList(const char* title, const std::vector<std::string>& items, std::ostream& out) {
  if (items.empty()) return;
  // As JoinNames joins them (a name after nothing but empty ones has no
  // separator).
  std::string line = std::string("  ") + title + " (" + std::to_string(items.size()) + "): ";
  const size_t start = line.size();
  for (const std::string& item : items) {
    if (line.size() > start) line += ", ";
    if (Plain(item)) line += item;
    else line += KelRmaSafeText(item);
  }
  line += '\n';
  out << line;
}

}  // namespace

std::vector<KelRmaMtlxMaterialReport> KelRmaMtlxImport(KelDocument& document, const std::string& file,
                                                       long long maxShaders, bool allowIncludeOutside) {
  // The features there were, as a sorted list of identities: a pointer
  // each, read in place (a large document's features cost no handle each).
  std::vector<const KelISpecObject*> before;
  before.reserve(static_cast<size_t>(document.FeatureCount()));
  KelRmaWalkDocument(document, [&](KelISpecObject* member) {
    before.push_back(member);
    return true;
  });
  std::sort(before.begin(), before.end());
  try {
    return Importer(document, file, allowIncludeOutside).Run(maxShaders);
  } catch (...) {
    // What the import made goes again, latest first.
    std::vector<KelISpecObject_var> made;
    KelRmaWalkDocument(document, [&](KelISpecObject* member) {
      if (!std::binary_search(before.begin(), before.end(), member)) made.emplace_back(KelShare, member);
      return true;
    });
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (LifeCycleObject_var life{it->get()}) life->Remove(0);
    throw;
  }
}

void KelRmaMtlxPrintImport(const std::vector<KelRmaMtlxMaterialReport>& reports, std::ostream& out) {
  int made = 0;
  for (const KelRmaMtlxMaterialReport& report : reports) {
    if (!report.kind.empty()) ++made;
    out << "material " << KelRmaQuoted(report.material)
        << (report.kind.empty() ? std::string(" not made")
                                : ", shader " + report.kind + ", " + std::to_string(report.shaders) + " shaders")
        << '\n';
    PrintList("set", report.set, out);
    PrintList("linked", report.linked, out);
    PrintList("not represented", report.notRepresented, out);
    PrintList("unknown nodes", report.unknownNodes, out);
  }
  // What to do about nodes no installed library defines, said once.
  std::set<std::string> undefined;
  for (const KelRmaMtlxMaterialReport& report : reports)
    undefined.insert(report.undefinedNodes.begin(), report.undefinedNodes.end());
  if (!undefined.empty()) {
    const std::string root = KelPlatformRoot();
    out << "no node definition of " << JoinNames(std::vector<std::string>(undefined.begin(), undefined.end()))
        << " is installed: add the .mtlx library that defines " << (undefined.size() > 1 ? "them" : "it") << " to "
        << KelRmaSafeText(root.empty() ? std::string("<root>") : root)
        << "/share/kelrma/mtlx/ (or to a root of KEL_ROOTS)\n";
  }
  out << made << " of " << reports.size() << " materials imported\n";
}

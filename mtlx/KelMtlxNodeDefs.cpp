#include "KelMtlxNodeDefs.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>
#include <string_view>
#include <unordered_map>

#include "KelMtlxTypes.h"
#include "KelMtlxXml.h"

namespace kel_mtlx {

namespace {

struct Output {
  std::string name, type;
};

// A definition as its file gives it.
struct Def {
  std::string name, node, nodegroup, versionText, inherit, label, where;
  bool isDefault = false;
  int number = 1;
  size_t file = 0;
  std::vector<Input> own;  // its own inputs
  std::vector<Output> outputs;
  std::vector<Input> inputs;  // inherit resolved
  bool refused = false;
};

// Longer inherit chains are refused (and following them must not exhaust
// the stack).
constexpr int kMaxInherit = 64;

// A node of a surface, volume or displacement shader is a material's shader
// whatever its group (surface_unlit is in group "shader").
bool IsShaderOutput(const std::string& type) {
  return type == "surfaceshader" || type == "volumeshader" || type == "displacementshader";
}

int UsageOf(const std::string& group, const std::string& outputType) {
  static const std::set<std::string> textures = {"texture2d",    "texture3d",    "procedural",
                                                 "procedural2d", "procedural3d", "geometric"};
  if (IsShaderOutput(outputType)) return 1;
  if (textures.count(group)) return 2;
  return 256;
}

// Reads the definitions of one file; problems of single definitions are
// reported and the definition left out.
void ReadFile(const std::string& path, size_t fileIndex, std::vector<Def>& defs, std::set<std::string>& typedefs,
              std::vector<std::string>& problems) {
  XmlFile file;
  std::string error;
  if (!file.Load(path, error)) {
    problems.push_back(error + " (file not used)");
    return;
  }
  for (const pugi::xml_node& element : file.Root().children("typedef")) {
    const std::string name = element.attribute("name").value();
    if (IsName(name)) typedefs.insert(name);
  }
  for (const pugi::xml_node& element : file.Root().children("nodedef")) {
    Def def;
    def.where = file.Where(element);
    def.file = fileIndex;
    def.name = element.attribute("name").value();
    def.node = element.attribute("node").value();
    def.nodegroup = element.attribute("nodegroup").value();
    def.versionText = element.attribute("version").value();
    def.inherit = element.attribute("inherit").value();
    def.label = element.attribute("uiname").value();
    def.isDefault = std::string(element.attribute("isdefaultversion").value()) == "true";
    auto refuse = [&](const std::string& where, const std::string& what) {
      problems.push_back(where + ": " + what + " (nodedef '" + def.name + "' not used)");
      def.refused = true;
    };
    if (!IsName(def.name)) {
      problems.push_back(def.where + ": nodedef name '" + def.name + "' is not a MaterialX name (nodedef not used)");
      continue;
    }
    if (!IsName(def.node)) refuse(def.where, "node '" + def.node + "' is not a MaterialX name");
    if (!def.versionText.empty() && !ParseVersion(def.versionText, def.number))
      refuse(def.where, "version '" + def.versionText + "' is not a, a.b or a.b.c with parts 0..999");
    if (!def.inherit.empty() && !IsName(def.inherit)) refuse(def.where, "inherit '" + def.inherit + "' is not a name");
    std::set<std::string> names;
    for (const pugi::xml_node& child : element.children()) {
      const std::string_view tagName = child.name();
      if (tagName != "input" && tagName != "output") continue;
      const std::string tag(tagName);
      // The place is named only in a refusal.
      const auto where = [&] { return file.Where(child); };
      const std::string name = child.attribute("name").value();
      const std::string type = child.attribute("type").value();
      if (!IsName(name)) {
        refuse(where(), tag + " name '" + name + "' is not a MaterialX name");
        continue;
      }
      if (!FindType(type) && !typedefs.count(type)) {
        refuse(where(), "unknown type '" + type + "' of " + tag + " '" + name + "'");
        continue;
      }
      if (!names.insert(tag + "\n" + name).second) {
        refuse(where(), tag + " '" + name + "' given twice");
        continue;
      }
      if (tag == "output") {
        def.outputs.push_back({name, type});
        continue;
      }
      Input input;
      input.name = name;
      input.mtlxType = type;
      input.kelType = KelTypeOf(type);
      input.label = child.attribute("uiname").value();
      for (const char* hint : kUiHints)
        if (const pugi::xml_attribute given = child.attribute(hint)) input.hints.emplace_back(hint, given.value());
      const pugi::xml_attribute value = child.attribute("value");
      input.hasValue = value && input.kelType != "KelRmaVoid";
      input.value = input.hasValue ? value.value() : "";
      def.own.push_back(std::move(input));
    }
    if (def.outputs.empty()) {
      // An output in the old form; without one, the outputs are inherited.
      const std::string type = element.attribute("type").value();
      if (!type.empty() && !FindType(type) && !typedefs.count(type)) refuse(def.where, "unknown type '" + type + "'");
      else if (!type.empty()) def.outputs.push_back({"out", type});
    }
    if (!def.refused) defs.push_back(std::move(def));
  }
}

// Resolves `inherit` of every definition; refuses those whose chain is broken.
void ResolveInherit(std::vector<Def>& defs, const std::unordered_map<std::string, size_t>& byName,
                    std::vector<std::string>& problems) {
  std::vector<int> state(defs.size(), 0);  // 0 new, 1 in progress, 2 done
  std::function<bool(size_t, int)> resolve = [&](size_t i, int depth) -> bool {
    Def& def = defs[i];
    if (state[i] == 2) return !def.refused;
    if (state[i] == 1) {
      problems.push_back(def.where + ": inherit of nodedef '" + def.name + "' loops back to it (nodedef not used)");
      def.refused = true;
      return false;
    }
    if (depth > kMaxInherit) {
      problems.push_back(def.where + ": nodedef '" + def.name + "' inherits through more than " +
                         std::to_string(kMaxInherit) + " definitions (nodedef not used)");
      def.refused = true;
      state[i] = 2;
      return false;
    }
    state[i] = 1;
    std::vector<Input> inputs;
    const std::vector<Input>* inherited = nullptr;
    if (!def.inherit.empty()) {
      auto parent = byName.find(def.inherit);
      if (parent == byName.end()) {
        problems.push_back(def.where + ": nodedef '" + def.name + "' inherits from '" + def.inherit +
                           "', which is not defined (nodedef not used)");
        def.refused = true;
      } else if (!resolve(parent->second, depth + 1)) {
        if (!def.refused)
          problems.push_back(def.where + ": nodedef '" + def.name + "' inherits from '" + def.inherit +
                             "', which is not used (nodedef not used)");
        def.refused = true;
      } else {
        inherited = &defs[parent->second].inputs;
        inputs = *inherited;
        if (def.outputs.empty()) def.outputs = defs[parent->second].outputs;
      }
    }
    if (!def.refused && def.outputs.empty()) {
      problems.push_back(def.where + ": nodedef '" + def.name + "' has no output (nodedef not used)");
      def.refused = true;
    }
    // An input of the definition's own replaces the inherited one of its
    // name, in its place; the others follow in order. Looked up by name, as a
    // definition may have any number of inputs; the names are those of the
    // parent's inputs and of the definition's own, which stay as they are.
    std::unordered_map<std::string_view, size_t> at;
    at.reserve(inputs.size() + def.own.size());
    if (inherited)
      for (size_t k = 0; k < inherited->size(); ++k) at.emplace((*inherited)[k].name, k);
    for (const Input& input : def.own) {
      auto same = at.emplace(input.name, inputs.size());
      if (same.second) inputs.push_back(input);
      else inputs[same.first->second] = input;
    }
    def.inputs = std::move(inputs);
    state[i] = 2;
    return !def.refused;
  };
  for (size_t i = 0; i < defs.size(); ++i) resolve(i, 0);
}

std::string OutputsKey(const Def& def) {
  std::string key = def.node;
  for (const Output& o : def.outputs) key += "\n" + o.name + ":" + o.type;
  return key;
}

std::string InputsKey(const Def& def) {
  std::string key;
  for (const Input& i : def.inputs) key += i.name + ":" + i.mtlxType + "\n";
  return key;
}

size_t FindSet(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Names are unique over every file read: a second definition of a name is
// refused. Returns the index of the definitions kept, by name.
std::unordered_map<std::string, size_t> RefuseNamesGivenTwice(std::vector<Def>& defs,
                                                              std::vector<std::string>& problems) {
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < defs.size(); ++i) {
    auto inserted = byName.emplace(defs[i].name, i);
    if (!inserted.second) {
      problems.push_back(defs[i].where + ": nodedef '" + defs[i].name + "' defined twice (first at " +
                         defs[inserted.first->second].where + "; this one not used)");
      defs[i].refused = true;
    }
  }
  byName.clear();
  for (size_t i = 0; i < defs.size(); ++i)
    if (!defs[i].refused) byName.emplace(defs[i].name, i);
  return byName;
}

// The definitions that are versions of one kind, each set in reading order
// of its first definition: one node, the same outputs, and an inherit link
// or the same inputs.
std::vector<std::vector<size_t>> VersionSets(const std::vector<Def>& defs,
                                             const std::unordered_map<std::string, size_t>& byName) {
  std::vector<size_t> parent(defs.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::unordered_map<std::string, size_t> firstWithInputs;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].refused) continue;
    const std::string outputs = OutputsKey(defs[i]);
    auto same = firstWithInputs.emplace(outputs + "\n\n" + InputsKey(defs[i]), i);
    if (!same.second) parent[FindSet(parent, i)] = FindSet(parent, same.first->second);
    if (!defs[i].inherit.empty()) {
      const size_t p = byName.at(defs[i].inherit);
      if (OutputsKey(defs[p]) == outputs) parent[FindSet(parent, i)] = FindSet(parent, p);
    }
  }
  std::map<size_t, std::vector<size_t>> sets;  // by the set's first definition
  for (size_t i = 0; i < defs.size(); ++i)
    if (!defs[i].refused) sets[FindSet(parent, i)].push_back(i);
  std::vector<std::vector<size_t>> ordered;
  for (auto& entry : sets) ordered.push_back(entry.second);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return ordered;
}

// The members of a set by version number, oldest first; a second definition
// of a version number is refused.
std::vector<size_t> DistinctVersions(const std::vector<Def>& defs, std::vector<size_t> members,
                                     std::vector<std::string>& problems) {
  std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) { return defs[a].number < defs[b].number; });
  std::vector<size_t> versions;
  for (size_t i : members) {
    if (!versions.empty() && defs[versions.back()].number == defs[i].number) {
      problems.push_back(defs[i].where + ": version '" + defs[i].versionText + "' of node '" + defs[i].node +
                         "' is defined twice (first at " + defs[versions.back()].where + "; nodedef '" + defs[i].name +
                         "' not used)");
      continue;
    }
    versions.push_back(i);
  }
  return versions;
}

// The index in `versions` of the current version: the one marked default
// (the highest of several, which is reported), else the highest.
size_t CurrentVersion(const std::vector<Def>& defs, const std::vector<size_t>& versions,
                      std::vector<std::string>& problems) {
  size_t current = versions.size() - 1;
  int defaults = 0;
  for (size_t v = 0; v < versions.size(); ++v)
    if (defs[versions[v]].isDefault) current = v, ++defaults;
  if (defaults > 1)
    problems.push_back(defs[versions[current]].where + ": node '" + defs[versions[current]].node + "' has " +
                       std::to_string(defaults) + " default versions; the highest of them is current");
  return current;
}

// The figures of the files: definitions accepted, and the current version's
// inputs by whether they have a parameter kind.
void Count(const std::vector<Def>& defs, const std::vector<size_t>& versions, size_t current,
           std::vector<FileFigures>& files) {
  for (size_t v : versions) ++files[defs[v].file].nodedefs;
  const Def& def = defs[versions[current]];
  FileFigures& figures = files[def.file];
  for (const Input& input : def.inputs) {
    if (input.kelType.empty()) {
      ++figures.inputsNotRepresented;
      ++figures.notRepresented[input.mtlxType];
    } else {
      ++figures.inputsMapped;
    }
  }
}

// A kind before its type name is chosen.
struct KindToName {
  Kind kind;
  std::string shortName, definitionName;
  size_t file;
};

// One kind per output of the current definition, with every version.
void AddKindsOfOutputs(const std::vector<Def>& defs, const std::vector<size_t>& versions, size_t current,
                       std::vector<KindToName>& kinds) {
  const Def& def = defs[versions[current]];
  const bool several = def.outputs.size() > 1;
  for (const Output& output : def.outputs) {
    KindToName p;
    p.file = def.file;
    Kind& kind = p.kind;
    kind.node = def.node;
    kind.output = output.name;
    kind.outputMtlxType = output.type;
    kind.outputType = KelOutputTypeOf(output.type);
    kind.instanceType = several ? "multioutput" : output.type;
    kind.nodegroup = def.nodegroup;
    kind.usage = UsageOf(def.nodegroup, output.type);
    kind.label = def.label.empty() ? def.node : def.label;
    if (several) kind.label += " " + output.name;
    for (size_t v : versions) {
      Version version;
      version.nodedef = defs[v].name;
      version.text = defs[v].versionText;
      version.number = defs[v].number;
      version.inputs = defs[v].inputs;
      version.where = defs[v].where;
      kind.versions.push_back(std::move(version));
    }
    kind.current = current;
    p.shortName = ValidName("Mtlx_" + def.node + "_" + (several ? output.name : output.type));
    std::string nd = def.name.compare(0, 3, "ND_") == 0 ? def.name.substr(3) : def.name;
    p.definitionName = ValidName("Mtlx_" + nd + (several ? "_" + output.name : std::string()));
    kinds.push_back(std::move(p));
  }
}

// Type names: the short name when no other kind wants it, neither as its
// short name nor as the name of a definition; a name still taken refuses
// the kind. Labels shared by several kinds then say which kind they are.
void NameKinds(std::vector<KindToName>& kinds, Library& library) {
  std::map<std::string, int> wanted;
  for (const KindToName& p : kinds) ++wanted[p.shortName];
  std::set<std::string> definitionNames;
  for (const KindToName& p : kinds)
    if (wanted[p.shortName] > 1) definitionNames.insert(p.definitionName);
  std::map<std::string, int> labels;
  for (KindToName& p : kinds) {
    Kind& kind = p.kind;
    const bool shared =
        wanted[p.shortName] > 1 || (definitionNames.count(p.shortName) && p.shortName != p.definitionName);
    kind.type = shared ? p.definitionName : p.shortName;
    if (library.byType.count(kind.type)) {
      library.problems.push_back(kind.Current().where + ": the kind name '" + kind.type + "' of nodedef '" +
                                 kind.Current().nodedef + "' is taken by nodedef '" +
                                 library.Find(kind.type)->Current().nodedef + "' (kind not used)");
      continue;
    }
    ++library.files[p.file].kinds;
    ++labels[kind.label];
    library.byType[kind.type] = library.kinds.size();
    library.kinds.push_back(std::move(kind));
  }
  for (Kind& kind : library.kinds)
    if (labels[kind.label] > 1) kind.label += " (" + kind.type.substr(5) + ")";
}

}  // namespace

bool ParseVersion(const std::string& text, int& number) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  size_t pos = 0;
  while (count < 3) {
    size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == pos || end - pos > 3) return false;
    parts[count++] = std::stoi(text.substr(pos, end - pos));
    if (end == text.size()) break;
    if (text[end] != '.') return false;
    pos = end + 1;
    if (count == 3) return false;
  }
  number = parts[0] * 1000000 + parts[1] * 1000 + parts[2];
  return true;
}

const Kind* Library::Find(const std::string& type) const {
  auto it = byType.find(type);
  return it == byType.end() ? nullptr : &kinds[it->second];
}

Library ReadNodeDefs(const std::vector<std::string>& paths) {
  Library library;
  std::vector<Def> defs;
  std::set<std::string> typedefs;
  for (size_t f = 0; f < paths.size(); ++f) {
    library.files.emplace_back();
    library.files.back().path = paths[f];
    ReadFile(paths[f], f, defs, typedefs, library.problems);
  }
  const std::unordered_map<std::string, size_t> byName = RefuseNamesGivenTwice(defs, library.problems);
  ResolveInherit(defs, byName, library.problems);
  std::vector<KindToName> kinds;
  for (const std::vector<size_t>& members : VersionSets(defs, byName)) {
    const std::vector<size_t> versions = DistinctVersions(defs, members, library.problems);
    const size_t current = CurrentVersion(defs, versions, library.problems);
    Count(defs, versions, current, library.files);
    AddKindsOfOutputs(defs, versions, current, kinds);
  }
  NameKinds(kinds, library);
  return library;
}

}  // namespace kel_mtlx

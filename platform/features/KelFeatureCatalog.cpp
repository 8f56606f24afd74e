// Feature catalogs: reading .feat files into start-ups.
//
// A catalog "X.feat" is the file share/kelrma/feat/X.feat of the first root
// that has it, plus every share/kelrma/feat/X.feat.d/*.feat over all roots (a
// file name met in two roots is taken from the first). Every file is parsed
// and every start-up resolved before anything is committed. A catalog whose
// own file has a fault is not used at all; the failure is remembered (and
// reported as a data diagnostic) until the catalogs are forgotten. A part
// with a fault is left out (a diagnostic names its file, line and start-ups)
// and the rest of the catalog is used.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

#include "testing/KelFaults.h"
#include "platform/KelSystem.h"
#include "features/KelFeaturesInternal.h"
#include "objects/KelSystemImpl.h"

namespace {

struct ParsedAttribute {
  std::string name;
  KelAttrType type;
  bool aggregating;
  std::string where;  // "file:line"
};

struct ParsedStartUp {
  std::string name;
  std::string parent;
  std::string where;
  std::vector<ParsedAttribute> attributes;
};

struct Catalog {
  bool ok = false;
  bool found = false;  // some root has a file of it
  std::string error;
  std::vector<KelISpecObject_var> startUps;  // definition order
  std::unordered_map<std::string, KelFeature*> byName;
};

struct Registry {
  std::map<std::string, Catalog> catalogs;
  // Start-ups of every catalog read successfully, by name, with their catalog.
  std::unordered_map<std::string, std::pair<KelFeature*, std::string>> startUps;
  // The catalog asked for last, valid while the catalog generation stays:
  // start-ups are looked up again and again in one catalog.
  const Catalog* last = nullptr;
  std::string lastFile;
  unsigned long lastGeneration = 0;
};

// Never destroyed: start-ups may be reached during static destruction.
Registry& Catalogs() {
  static Registry* registry = new Registry();
  return *registry;
}

bool IsName(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
  return true;
}

std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

struct Failure {
  std::string text;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw Failure{where + ": " + what}; }

// Parses the lines of `in`; `path` names them in messages.
void ParseLines(std::istream& in, const std::string& path, std::vector<ParsedStartUp>& out) {
  ParsedStartUp* current = nullptr;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // A UTF-8 byte-order mark before the first line is no part of it.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const std::string where = path + ":" + std::to_string(lineNumber);
    const std::vector<std::string> t = Tokens(line);
    if (t.empty()) continue;
    if (t[0] == "startup") {
      if (current) Fail(where, "start-up '" + current->name + "' has no 'end' before this start-up");
      if (!(t.size() == 2 || (t.size() == 4 && t[2] == ":")))
        Fail(where, "expected 'startup <name>' or 'startup <name> : <parent>'");
      if (!IsName(t[1])) Fail(where, "'" + t[1] + "' is not a start-up name");
      if (t.size() == 4 && !IsName(t[3])) Fail(where, "'" + t[3] + "' is not a start-up name");
      out.push_back(ParsedStartUp{t[1], t.size() == 4 ? t[3] : std::string(), where, {}});
      current = &out.back();
    } else if (t[0] == "attribute") {
      if (!current) Fail(where, "attribute outside a start-up");
      if (t.size() < 3 || t.size() > 4) Fail(where, "expected 'attribute <name> <type> [aggregating]'");
      if (!IsName(t[1])) Fail(where, "'" + t[1] + "' is not an attribute name");
      KelAttrType type;
      if (!kel_feature_keys::TypeFromName(t[2], &type))
        Fail(where,
             "unknown type '" + t[2] + "' (integer, boolean, real, real-list, string, octets, link or link-list)");
      const bool aggregating = t.size() == 4;
      if (aggregating && t[3] != "aggregating")
        Fail(where, "unexpected '" + t[3] + "' (only 'aggregating' may follow the type)");
      if (aggregating && !kel_feature_keys::IsLinkType(type))
        Fail(where, "only link and link-list attributes can aggregate");
      for (const ParsedAttribute& a : current->attributes)
        if (a.name == t[1]) Fail(where, "attribute '" + t[1] + "' declared twice in start-up '" + current->name + "'");
      current->attributes.push_back(ParsedAttribute{t[1], type, aggregating, where});
    } else if (t[0] == "end") {
      if (!current) Fail(where, "'end' outside a start-up");
      if (t.size() != 1) Fail(where, "unexpected text after 'end'");
      current = nullptr;
    } else {
      Fail(where, "unknown keyword '" + t[0] + "' (startup, attribute or end)");
    }
  }
  if (current) Fail(path + ":" + std::to_string(lineNumber), "start-up '" + current->name + "' has no 'end'");
}

void ParseFile(const std::string& path, std::vector<ParsedStartUp>& out) {
  std::ifstream in;
  if (!KelFaultDataFileOpen(path)) in.open(path, std::ios::binary);  // test seam
  if (!in.is_open()) Fail(path, "cannot be read");
  ParseLines(in, path, out);
}

// The attribute names and types (own and inherited) of a start-up defined
// before: one parsed in this read or one committed.
struct Shape {
  std::vector<std::pair<std::string, KelAttrType>> attributes;
};

// Resolution of the start-ups of one read against themselves and the
// start-ups committed before (of this catalog too): names new and unique,
// parents known and without cycle, no attribute declared again. Gives the
// order in which to commit them, parents first. Changes nothing; a fault
// throws Failure.
class Resolver {
 public:
  explicit Resolver(const std::vector<ParsedStartUp>& parsed)
      : _parsed(parsed), _registry(Catalogs()), _state(parsed.size(), State::New) {}

  std::vector<size_t> Order() {
    IndexNames();
    for (size_t i = 0; i < _parsed.size(); ++i) Resolve(i, 0);
    return std::move(_order);
  }

 private:
  enum class State { New, Resolving, Done };

  void IndexNames() {
    for (size_t i = 0; i < _parsed.size(); ++i) {
      const ParsedStartUp& p = _parsed[i];
      auto known = _registry.startUps.find(p.name);
      if (known != _registry.startUps.end())
        Fail(p.where, "start-up '" + p.name + "' is already defined by catalog '" + known->second.second + "'");
      if (!_index.emplace(p.name, i).second)
        Fail(p.where, "start-up '" + p.name + "' defined twice (first at " + _parsed[_index[p.name]].where + ")");
    }
  }

  // Resolves start-up `i` after its parent; `depth` counts the children
  // waiting on it.
  void Resolve(size_t i, size_t depth) {
    if (_state[i] == State::Done) return;
    const ParsedStartUp& p = _parsed[i];
    if (_state[i] == State::Resolving) Fail(p.where, "start-up '" + p.name + "' derives from itself");
    if (depth > 256) Fail(p.where, "start-up '" + p.name + "' derives through more than 256 parents");
    _state[i] = State::Resolving;
    Shape shape = ParentShape(p, depth);
    for (const ParsedAttribute& a : p.attributes) {
      for (const auto& inherited : shape.attributes)
        if (inherited.first == a.name)
          Fail(a.where, "attribute '" + a.name + "' is already inherited from '" + p.parent + "'");
      shape.attributes.emplace_back(a.name, a.type);
    }
    if (shape.attributes.size() > 32000) Fail(p.where, "too many attributes");
    _shapes[p.name] = std::move(shape);
    _state[i] = State::Done;
    _order.push_back(i);
  }

  // The shape `p` inherits: its parent's, resolved first when it is of this
  // read, else a committed start-up's; none without parent.
  Shape ParentShape(const ParsedStartUp& p, size_t depth) {
    if (p.parent.empty()) return Shape();
    auto local = _index.find(p.parent);
    if (local != _index.end()) {
      Resolve(local->second, depth + 1);
      return _shapes[p.parent];
    }
    auto known = _registry.startUps.find(p.parent);
    if (known == _registry.startUps.end()) Fail(p.where, "unknown parent start-up '" + p.parent + "'");
    Shape shape;
    for (const KelFeatureAttribute& a : known->second.first->Def()->attributes)
      shape.attributes.emplace_back(a.key->GetName(), a.key->GetType());
    return shape;
  }

  const std::vector<ParsedStartUp>& _parsed;
  const Registry& _registry;
  std::map<std::string, size_t> _index;  // start-ups of this read
  std::vector<State> _state;
  std::map<std::string, Shape> _shapes;
  std::vector<size_t> _order;
};

// The definition of start-up `p` of catalog `file`, deriving from `parent`
// (null for none): the parent's attributes, then its own.
KelStartUpDef* NewDefinition(const std::string& file, const ParsedStartUp& p, KelFeature* parent) {
  auto* def = new KelStartUpDef();
  def->name = p.name;
  def->catalogFile = file;
  if (parent) {
    def->parent = KelISpecObject_var(parent->AsObject());
    def->parentDef = parent->Def();
    def->attributes = def->parentDef->attributes;
  }
  for (const ParsedAttribute& a : p.attributes)
    def->attributes.push_back(KelFeatureAttribute{kel_feature_keys::Intern(a.name, a.type), a.aggregating});
  int maxId = -1;
  for (const KelFeatureAttribute& a : def->attributes) maxId = std::max(maxId, a.key->GetKeyId());
  def->slotOfKey.assign(static_cast<size_t>(maxId + 1), -1);
  for (size_t s = 0; s < def->attributes.size(); ++s)
    def->slotOfKey[static_cast<size_t>(def->attributes[s].key->GetKeyId())] = static_cast<int16_t>(s);
  def->lateType = KelLateType::Intern(p.name.c_str());
  def->lateType->SetParent(def->parentDef ? def->parentDef->lateType : nullptr);
  return def;
}

// Makes the start-ups of `parsed`, resolved in `order`, and adds them to
// `catalog` and to the registry. Cannot fail.
void Commit(const std::string& file, const std::vector<ParsedStartUp>& parsed, const std::vector<size_t>& order,
            Catalog& catalog) {
  Registry& registry = Catalogs();
  for (size_t i : order) {
    const ParsedStartUp& p = parsed[i];
    KelFeature* parent = nullptr;
    if (!p.parent.empty()) {
      auto local = catalog.byName.find(p.parent);
      parent = local != catalog.byName.end() ? local->second : registry.startUps[p.parent].first;
    }
    KelFeature* startUp = KelFeature::NewStartUp(NewDefinition(file, p, parent));
    catalog.startUps.emplace_back(KelAdopt, startUp->AsObject());
    catalog.byName[p.name] = startUp;
  }
  for (const auto& entry : catalog.byName) registry.startUps[entry.first] = {entry.second, file};
}

// Adds the start-ups of `parsed` to `catalog`, or none of them when one
// does not resolve.
void ResolveAndCommit(const std::string& file, const std::vector<ParsedStartUp>& parsed, Catalog& catalog) {
  const std::vector<size_t> order = Resolver(parsed).Order();
  Commit(file, parsed, order, catalog);
}

// The start-up names a part declares, read leniently: for the message about
// a part left out, whose own reading stopped at its fault.
std::vector<std::string> DeclaredNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line) && names.size() < 20;) {
    const std::vector<std::string> t = Tokens(line);
    if (t.size() >= 2 && t[0] == "startup") names.push_back(t[1]);
  }
  return names;
}

void ReportPartLeftOut(const Failure& failure, const std::string& path) {
  std::string names;
  for (const std::string& name : DeclaredNames(path)) names += (names.empty() ? "" : ", ") + name;
  KelAddDataDiagnostic(failure.text + " (part left out" +
                       (names.empty() ? std::string() : ": start-ups " + names + " unavailable") + ")");
}

// A fault of the catalog's own file and the catalog is not used at all. A
// fault of a part (.feat.d/*.feat) leaves that part out, with a diagnostic,
// and the rest of the catalog is used: the kinds of other parts stay there.
void ReadCatalog(const std::string& file, Catalog& catalog) {
  const std::vector<std::string> own = KelFindDataFiles("feat", file);
  const std::vector<std::string> partFiles = KelFindDataFolderFiles("feat", file + ".d", ".feat");
  if (own.empty() && partFiles.empty())
    Fail(file, "catalog not found in any root (share/kelrma/feat/" + file + " or " + file + ".d/*.feat)");
  catalog.found = true;
  std::vector<ParsedStartUp> parsed;
  if (!own.empty()) ParseFile(own.front(), parsed);
  struct Part {
    std::string path;
    std::vector<ParsedStartUp> parsed;
  };
  std::vector<Part> parts;
  for (const std::string& path : partFiles) {
    Part part{path, {}};
    try {
      ParseFile(path, part.parsed);
      parts.push_back(std::move(part));
    } catch (const Failure& failure) {
      ReportPartLeftOut(failure, path);
    }
  }
  // All at once, as parts may name each other's start-ups as parents in any order.
  std::vector<ParsedStartUp> all = parsed;
  for (const Part& part : parts) all.insert(all.end(), part.parsed.begin(), part.parsed.end());
  try {
    ResolveAndCommit(file, all, catalog);
    catalog.ok = true;
    return;
  } catch (const Failure&) {
    if (parts.empty()) throw;
  }
  // One part does not resolve (a name given again, an unknown parent): the
  // catalog's own start-ups, then each part that resolves against what is in,
  // until none more does; the rest are left out.
  ResolveAndCommit(file, parsed, catalog);
  for (bool progress = true; progress && !parts.empty();) {
    progress = false;
    for (auto part = parts.begin(); part != parts.end();) {
      try {
        ResolveAndCommit(file, part->parsed, catalog);
        part = parts.erase(part);
        progress = true;
      } catch (const Failure&) {
        ++part;
      }
    }
  }
  for (const Part& part : parts) {
    try {
      ResolveAndCommit(file, part.parsed, catalog);
    } catch (const Failure& failure) {
      ReportPartLeftOut(failure, part.path);
    }
  }
  catalog.ok = true;
}

Catalog& Load(const std::string& file) {
  Registry& registry = Catalogs();
  auto found = registry.catalogs.find(file);
  if (found != registry.catalogs.end()) return found->second;
  Catalog& catalog = registry.catalogs[file];
  if (!KelIsSafeName(file)) {
    catalog.error = "'" + file + "' is not a catalog name";
    return catalog;
  }
  try {
    ReadCatalog(file, catalog);
  } catch (const Failure& failure) {
    const bool found = catalog.found;
    catalog = Catalog();
    catalog.found = found;
    catalog.error = failure.text;
    KelAddDataDiagnostic(failure.text + " (catalog " + file + " not used)");
  }
  if (catalog.ok) kel_feature_catalog_parts::CatalogRead(file);
  return catalog;
}

}  // namespace

HRESULT kel_feature_catalogs::AddStartUps(const std::string& catalogFile, const std::string& partName,
                                          const std::string& text, std::string* error) {
  Catalog& catalog = Load(catalogFile);
  try {
    if (!catalog.ok) Fail(partName, "catalog " + catalogFile + " is not usable: " + catalog.error);
    std::istringstream in(text);
    std::vector<ParsedStartUp> parsed;
    ParseLines(in, partName, parsed);
    ResolveAndCommit(catalogFile, parsed, catalog);
    return S_OK;
  } catch (const Failure& failure) {
    if (error) *error = failure.text + " (part not used)";
    return E_FAIL;
  }
}

bool kel_feature_catalogs::IsRead(const std::string& catalogFile) {
  const Registry& registry = Catalogs();
  auto found = registry.catalogs.find(catalogFile);
  return found != registry.catalogs.end() && found->second.ok;
}

bool kel_feature_catalogs::IsBroken(const std::string& catalogFile, std::string* error) {
  const Catalog& catalog = Load(catalogFile);
  if (catalog.ok || !catalog.found) return false;
  if (error) *error = catalog.error;
  return true;
}

HRESULT KelLoadFeatureCatalog(const char* catalogFile, std::string* error) {
  if (!catalogFile) {
    if (error) *error = "no catalog name";
    return E_FAIL;
  }
  const Catalog& catalog = Load(catalogFile);
  if (catalog.ok) return S_OK;
  if (error) *error = catalog.error;
  return E_FAIL;
}

void KelForgetFeatureCatalogs() {
  Registry& registry = Catalogs();
  registry.startUps.clear();
  registry.last = nullptr;
  registry.catalogs.clear();
  KelNextCatalogGeneration();
}

namespace kel_feature_catalogs {

KelFeature* FindStartUp(const std::string& catalogFile, const std::string& name) {
  Registry& registry = Catalogs();
  if (!registry.last || registry.lastGeneration != KelCatalogGeneration() || registry.lastFile != catalogFile) {
    registry.last = &Load(catalogFile);  // entries of the map stay where they are
    registry.lastFile = catalogFile;
    registry.lastGeneration = KelCatalogGeneration();
  }
  const Catalog& catalog = *registry.last;
  auto it = catalog.byName.find(name);
  return it == catalog.byName.end() ? nullptr : it->second;
}

KelFeature* FindLoadedStartUp(const std::string& name) {
  const Registry& registry = Catalogs();
  auto it = registry.startUps.find(name);
  return it == registry.startUps.end() ? nullptr : it->second.first;
}

}  // namespace kel_feature_catalogs

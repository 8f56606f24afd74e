// The kelrma host: loading, shader kinds, the dictionary, and the document
// commands.
#include "KelRmaHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "manager/KelRmaShaderManager.h"
#include "platform/KelDictionary.h"
#include "platform/KelSystem.h"

namespace {

// --- small helpers over the interfaces ---

std::string Hex(HRESULT status) {
  // The longest text is "0x", eight digits and the ending zero, 11 bytes, so 16 are enough. The
  // cast to unsigned keeps a negative status at eight hex digits: -1 gives 0xffffffff.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(status));
  return buffer;
}

// Turns a missing manager into an error for the user, so callers can use the result without a null
// test.
KelRmaShaderManager* Manager() {
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  if (!manager) throw KelRmaHostError("the shader manager is not available");
  return manager;
}

// The TypeOf, NameOf and LabelOf helpers give an empty string for a null object or a refused call.
// Messages and tables can then be built without tests, but an empty result does not tell the two
// cases apart.
std::string TypeOf(KelIRmaShader* shader) {
  KelString type;
  return shader && KelSucceeded(shader->GetType(type)) ? type.str() : std::string();
}

std::string NameOf(KelIRmaParameter* parameter) {
  KelString name;
  return parameter && KelSucceeded(parameter->GetName(name)) ? name.str() : std::string();
}

std::string TypeOf(KelIRmaParameter* parameter) {
  KelString type;
  return parameter && KelSucceeded(parameter->GetType(type)) ? type.str() : std::string();
}

std::string LabelOf(KelBaseUnknown* object) {
  KelIAlias_var alias(object);
  return alias ? alias->GetAlias().str() : std::string();
}

std::string DisplayName(KelBaseUnknown* feature) {
  KelISpecObject_var spec(feature);
  return spec ? spec->GetDisplayName().str() : std::string();
}

// The identity of a feature, whatever interface reaches it.
const void* Identity(KelBaseUnknown* object) {
  // Two interface pointers to one feature can differ in address, so both sides of a comparison go
  // through KelISpecObject first. The returned pointer carries no reference: use it to compare or
  // as a map key while something else keeps the feature alive, not to call through.
  KelISpecObject_var spec(object);
  return spec.get();
}

// Takes over the references of a list that ListParameters or ListNodes
// handed over, and deletes the list.
template <class I>
std::vector<KelVar<I>> AdoptList(KelListPtrKelBaseUnknown* list) {
  // The static_cast is unchecked, so `I` must be the interface that the listing call put into the
  // list. Each item arrives with a reference that the KelVar adopts without adding one; leaving an
  // item out of the result would leak it. A null list gives an empty vector.
  std::vector<KelVar<I>> items;
  if (!list) return items;
  for (KelBaseUnknown* item : *list)
    if (item) items.emplace_back(KelAdopt, static_cast<I*>(item));
  delete list;
  return items;
}

// The status of the listing is not looked at: a call that leaves `list` null counts as a shader
// without parameters. The order of the listing is kept, and Upgrade relies on it to recognise
// renamed parameters by their position.
std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader) {
  KelListPtrKelBaseUnknown* list = nullptr;
  if (shader) shader->ListParameters(list);
  return AdoptList<KelIRmaParameter>(list);
}

std::vector<KelIRmaShader_var> Nodes(KelIRmaShader* shader) {
  KelListPtrKelBaseUnknown* list = nullptr;
  if (shader) shader->ListNodes(list);
  return AdoptList<KelIRmaShader>(list);
}

// A null result means "not linked" for the callers. The reference handed out by GetNode is
// adopted, so the node stays alive as long as the returned variable, even after the parameter lets
// it go; KelRmaUnlinkParameter depends on that.
KelIRmaShader_var NodeOf(KelIRmaParameter* parameter) {
  KelIRmaShader* node = nullptr;
  if (!parameter || KelFailed(parameter->GetNode(&node))) node = nullptr;
  return KelIRmaShader_var(KelAdopt, node);
}

// For callers that treat a material without a shader as normal, such as show, graph and upgrade;
// KelRmaMaterialShader is the variant that throws. It asks again on each call, which lets
// KelRmaAddMaterial use it to check a link just made.
KelIRmaShader_var KelRmaMaterialShaderOrNull(KelBaseUnknown* material) {
  KelIRmaShaderSupport_var support(material);
  KelIRmaShader* raw = nullptr;
  if (!support || KelFailed(support->GetShader(&raw))) raw = nullptr;
  return KelIRmaShader_var(KelAdopt, raw);
}

// Asks for the kinds of all three usages named by KelRmaParseUsageMask (1 material, 2 texture, 256
// none), with an empty output type.
std::vector<std::string> RegisteredKinds() {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString any;
  Manager()->ListAvailableShaders(1 | 2 | 256, any, types, labels);
  std::vector<std::string> names;
  for (const KelString& type : types) names.push_back(type.str());
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Called before a document is changed, so a misspelt kind costs nothing and the message can list
// the names that would have worked. The comparison is exact, including upper and lower case.
void RequireKind(const std::string& kind) {
  const std::vector<std::string> kinds = RegisteredKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
    throw KelRmaHostError("unknown shader kind \"" + kind + "\" (installed kinds: " +
                          (kinds.empty() ? std::string("none") : JoinNames(kinds)) + ")");
}

// The new shader belongs to `container` but is linked to nothing yet. A caller that cannot link it
// has to remove it with DeleteShaderFeature, because dropping the returned variable gives up a
// reference and does not take the feature out of the document.
KelIRmaShader_var CreateShaderOf(KelIContainer* container, const std::string& kind) {
  RequireKind(kind);
  KelIContainer_var target(container);
  KelString type(kind);
  KelIRmaShader* raw = nullptr;
  const HRESULT status = Manager()->CreateShader(target, type, &raw);
  // The pointer is adopted before the status is tested, so a reference handed out together with a
  // failure is still released when the throw leaves the function.
  KelIRmaShader_var shader(KelAdopt, raw);
  if (KelFailed(status) || !shader)
    throw KelRmaHostError("cannot create a shader of kind " + kind + " (status " + Hex(status) + ")");
  return shader;
}

// Deletes a shader feature made by CreateShader, and the intermediate
// feature of its kind it was made from when nothing else uses that one.
void DeleteShaderFeature(KelIRmaShader* shader) {
  KelISpecObject_var spec(shader);
  if (!spec) return;
  // Fetched before the shader is removed, and held by its own reference, because the way from the
  // shader to this feature is gone afterwards.
  KelISpecObject_var reference(KelAdopt, spec->GetReference());
  // A reference counts as the intermediate feature when it exists, is not a start-up and has the
  // shader's own type name. A start-up is the shared model of its kind and must stay.
  const bool intermediate = reference && !reference->IsStartUp() && reference->GetTypeName() == spec->GetTypeName();
  // The shader goes first. It points to the intermediate feature itself, so looking for users
  // before this removal would find the shader and keep the intermediate one for good.
  LifeCycleObject_var(spec.get())->Remove(0);
  if (!intermediate) return;
  KelIContainer_var container(KelAdopt, reference->GetContainer());
  std::unique_ptr<KelListOfPointingAttributes> pointing(
      reference->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
  // A null list counts as "nobody points here". A feature without a container is left alone.
  if (container && (!pointing || pointing->IsEmpty())) LifeCycleObject_var(reference.get())->Remove(0);
}

// A parameter with the shader whose "Parameters" hold it.
struct ParameterPlace {
  // The owner is kept beside the parameter because linking and unlinking must call AddNode and
  // RemoveNode on the shader that holds the parameter, which for a dotted path is a node and not
  // the material's shader.
  KelIRmaParameter_var parameter;
  KelIRmaShader_var owner;
};

ParameterPlace FindPlace(KelIRmaShader* shader, const std::string& path) {
  // The whole path is tried as a name before it is split, so a parameter whose own name contains a
  // dot is found. Otherwise the part before the first dot must name a linked parameter and the
  // rest is looked up in its node: "Bump.Amount" finds "Bump", follows its node and searches there
  // for "Amount". Each step shortens the path, so the recursion ends even if nodes link in a
  // circle.
  const std::vector<KelIRmaParameter_var> parameters = Parameters(shader);
  for (const KelIRmaParameter_var& parameter : parameters)
    if (NameOf(parameter) == path) return {parameter, KelIRmaShader_var(shader)};
  const size_t dot = path.find('.');
  if (dot != std::string::npos) {
    const std::string head = path.substr(0, dot);
    for (const KelIRmaParameter_var& parameter : parameters) {
      if (NameOf(parameter) != head) continue;
      KelIRmaShader_var node = NodeOf(parameter);
      // The head exists here, so this says what is wrong with it; falling through would claim that
      // there is no such parameter.
      if (!node) throw KelRmaHostError("parameter " + head + " is not linked to a node shader");
      return FindPlace(node, path.substr(dot + 1));
    }
  }
  // The names are those of the shader the search had reached, so for a dotted path the user sees
  // what the node offers, not the parameters of the material's shader.
  std::vector<std::string> names;
  for (const KelIRmaParameter_var& parameter : parameters) names.push_back(NameOf(parameter));
  throw KelRmaHostError("no parameter \"" + path + "\" in shader " + TypeOf(shader) + " (parameters: " +
                        (names.empty() ? std::string("none") : JoinNames(names)) + ")");
}

ParameterPlace FindPlace(KelDocument& document, const std::string& material, const std::string& path) {
  KelISpecObject_var feature = KelRmaFindMaterial(document, material);
  KelIRmaShader_var shader = KelRmaMaterialShader(feature);
  return FindPlace(shader, path);
}

// --- tables ---

size_t Width(const std::string& text) {
  // Counts characters, not bytes, so a label with accented letters, which take several bytes in
  // UTF-8, still lines up with its neighbours.
  return static_cast<size_t>(KelUnicodeString(text).GetLengthInChar());
}

// Rows of cells; the last column is not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out, const std::string& indent = "") {
  // The widths need a first pass over all rows, since the first line printed already depends on
  // the longest cell. Rows may differ in length. A cell is filled up to its column's width plus
  // two spaces: "TYPE" in a column 10 wide is followed by 10 - 4 + 2 = 8 spaces.
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], Width(row[i]));
    }
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - Width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

// --- kinds ---

struct FactoryKind {
  std::string outputType;
  std::string framework;
};

// What the factories on the manager's class say of their kinds: output type
// and framework, first factory first (the registry's order).
std::map<std::string, FactoryKind> FactoryKinds(KelRmaShaderManager* manager) {
  // Walks the interfaces declared on the manager's class and keeps those that are shader
  // factories. Each has to name a framework, answer QueryInterface and derive from
  // KelIRmaShaderFactory; one that fails a test is skipped, so its kinds are missing from the map
  // and KelRmaListKinds leaves their output and framework as they were.
  std::map<std::string, FactoryKind> kinds;
  const KelMetaClass* meta = manager->GetImpl(0)->GetMetaObject();
  for (const KelSupportedInterface* record = meta ? meta->ListOfSupportedInterface() : nullptr; record;
       record = record->GetNext()) {
    const std::string name = record->GetInterfaceName();
    if (name == KelIRmaShaderFactory::ClassName()) continue;
    const char* framework = KelQueryFramework(KelRmaShaderManager::ClassName(), name.c_str(), 0);
    if (!framework) continue;
    KelBaseUnknown_var answer(KelAdopt, manager->QueryInterface(name.c_str()));
    if (!answer || !answer->IsAKindOf(KelIRmaShaderFactory::ClassName())) continue;
    KelIRmaShaderFactory_var factory(answer.get());
    KelListValKelString types, outputs;
    // Types and outputs are two lists read in step, so lists of different lengths cannot be paired
    // and the factory is passed over.
    if (!factory || KelFailed(factory->ListShaders(types, outputs)) || types.Size() != outputs.Size()) continue;
    // These lists count from 1. emplace does not overwrite, which is what lets the first factory
    // win when two of them name the same kind.
    for (int i = 1; i <= types.Size(); ++i)
      kinds.emplace(types[i].str(), FactoryKind{outputs[i].str(), framework});
  }
  return kinds;
}

std::set<std::string> Listed(KelRmaShaderManager* manager, unsigned mask) {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString any;
  manager->ListAvailableShaders(mask, any, types, labels);
  std::set<std::string> names;
  for (const KelString& type : types) names.insert(type.str());
  return names;
}

}  // namespace

// --- the process ---

std::vector<std::string> KelRmaLoadHost() {
  static bool loaded = false;
  static std::vector<std::string> errors;
  if (!loaded) {
    // Set before the loading, so the work is done once per process whether it succeeds or not.
    // Later calls return the errors of that first run.
    loaded = true;
    std::string error;
    if (KelFailed(KelLoadFramework("KelRmaManager", &error))) errors.push_back(error);
    KelLoadAllFrameworks(&errors);
  }
  return errors;
}

std::string KelRmaPlatformRoot() {
  // The root is derived from where the library holding KelInstallRoots was loaded, with no setting
  // involved. Symbolic links are resolved first, so a link to the library elsewhere does not
  // mislead it.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&KelInstallRoots), &info) || !info.dli_fname) return ".";
  char* resolved = realpath(info.dli_fname, nullptr);
  std::string path = resolved ? resolved : info.dli_fname;
  // realpath allocates its result; freeing null, when it failed, does nothing.
  std::free(resolved);
  // Strips the file name and then its folder: /opt/kel/lib/libkel.so becomes /opt/kel/lib and then
  // /opt/kel. A path without a slash becomes "." and stays so. /lib/libkel.so ends up empty, which
  // the return turns into "/".
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  }
  return path.empty() ? "/" : path;
}

std::string KelRmaDefaultDemoRoot() { return KelRmaPlatformRoot() + "/share/kelrma-demo"; }

// --- shader kinds ---

unsigned KelRmaParseUsageMask(const std::string& text) {
  std::string word;
  // tolower is defined for unsigned char values and EOF, so a char that may be negative has to be
  // converted first.
  for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "material") return 1;
  if (word == "texture") return 2;
  if (word == "none") return 256;
  // At most ten digits are read, enough for the largest 32-bit mask, 4294967295. Ten digits can
  // also spell 9999999999, hence the range test that follows. Signs and blanks fail the digit test
  // and end in the error.
  if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 10) {
    const unsigned long value = std::strtoul(word.c_str(), nullptr, 10);
    if (value <= 0xffffffffUL) return static_cast<unsigned>(value);
  }
  throw KelRmaHostError("bad usage \"" + text + "\": give material, texture, none or a number");
}

std::string KelRmaUsageText(int flags) {
  // Builds a comma list in the order none, material, texture, then the remaining bits as one
  // number: 3 gives "material,texture" and 5 gives "material,4". Zero restricts nothing and reads
  // "any".
  if (flags == 0) return "any";
  std::string text;
  if (flags & 256) text = "none";
  if (flags & 1) text += std::string(text.empty() ? "" : ",") + "material";
  if (flags & 2) text += std::string(text.empty() ? "" : ",") + "texture";
  const int other = flags & ~(1 | 2 | 256);
  if (other) text += (text.empty() ? "" : ",") + std::to_string(other);
  return text;
}

std::vector<KelRmaKindInfo> KelRmaListKinds(unsigned usageMask, const std::string& outputType) {
  KelRmaShaderManager* manager = Manager();
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString output(outputType);
  manager->ListAvailableShaders(usageMask, output, types, labels);

  // The registry's flags, read back through the listing itself: a kind with
  // flags 0 passes a mask of 0; any other passes the masks it shares a bit with.
  const std::set<std::string> unrestricted = Listed(manager, 0), material = Listed(manager, 1),
                              texture = Listed(manager, 2), none = Listed(manager, 256);
  const std::map<std::string, FactoryKind> factories = FactoryKinds(manager);

  std::vector<KelRmaKindInfo> kinds;
  // The kinds come from the listing filtered by the caller's mask and output type, while the sets
  // above are unfiltered lookups, so the usage shown does not depend on what was asked for. A kind
  // found under masks 1 and 256 gets 257.
  for (int i = 1; i <= types.Size(); ++i) {
    KelRmaKindInfo info;
    info.type = types[i].str();
    info.label = labels[i].str();
    info.usage = unrestricted.count(info.type)
                     ? 0
                     : (material.count(info.type) ? 1 : 0) | (texture.count(info.type) ? 2 : 0) |
                           (none.count(info.type) ? 256 : 0);
    // A "Version" resource that does not start with a number counts as version 1, and "2.1" is
    // read as 2. Without the resource, info.version keeps the value it was created with.
    KelString version;
    if (KelRscCatalog::BuildResource(info.type.c_str(), "Version", version, nullptr, 0, "") &&
        std::sscanf(version.CastToCharPtr(), "%d", &info.version) != 1)
      info.version = 1;
    auto factory = factories.find(info.type);
    if (factory != factories.end()) {
      info.outputType = factory->second.outputType;
      info.framework = factory->second.framework;
    }
    kinds.push_back(info);
  }
  return kinds;
}

void KelRmaPrintKinds(const std::vector<KelRmaKindInfo>& kinds, std::ostream& out) {
  if (kinds.empty()) {
    out << "no shader kind matches\n";
    return;
  }
  std::vector<std::vector<std::string>> rows = {{"TYPE", "LABEL", "OUTPUT", "USAGE", "VERSION", "FRAMEWORK"}};
  for (const KelRmaKindInfo& kind : kinds)
    rows.push_back({kind.type, kind.label, kind.outputType, KelRmaUsageText(kind.usage),
                    std::to_string(kind.version), kind.framework});
  PrintTable(rows, out);
}

void KelRmaPrintDictionary(std::ostream& out) {
  std::vector<std::vector<std::string>> rows = {{"CLASS", "LATE TYPE", "INTERFACE", "CREATION FUNCTION"}};
  for (const KelDictionaryRow& row : KelListDictionaryRows()) {
    const char* lateType = row.implementation ? row.implementation->GetLateType() : nullptr;
    rows.push_back({row.implementation ? row.implementation->ClassName() : "?", lateType ? lateType : "",
                    row.interface ? row.interface->ClassName() : "?",
                    row.createName.empty() ? "-" : row.createName});
  }
  PrintTable(rows, out);
}

// --- documents in memory ---

KelIContainer_var KelRmaDocumentContainer(KelDocument& document) {
  return KelIContainer_var(KelAdopt, document.GetContainer());
}

std::vector<KelISpecObject_var> KelRmaListMaterials(KelDocument& document) {
  // Materials come in the order of the containers and, within one, of its members; show, graph and
  // upgrade follow this order. A material is whatever answers KelIRenderingMaterial, not a feature
  // with a certain type name.
  std::vector<KelISpecObject_var> materials;
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
  if (!containers) return materials;
  for (const KelBaseUnknown_var& item : *containers) {
    KelIContainer_var container(item.get());
    if (!container) continue;
    std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
    if (!members) continue;
    for (const KelBaseUnknown_var& member : *members)
      if (KelIRenderingMaterial_var(member.get())) materials.emplace_back(member.get());
  }
  return materials;
}

KelISpecObject_var KelRmaFindMaterial(KelDocument& document, const std::string& name) {
  std::vector<std::string> names;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    const std::string own = material->GetDisplayName().str();
    // The match is exact and the first one wins. The names passed over are collected so that the
    // error can offer them.
    if (own == name) return material;
    names.push_back(own);
  }
  throw KelRmaHostError("no material named \"" + name + "\" (" +
                        (names.empty() ? std::string("the document has no material") : "materials: " + JoinNames(names)) +
                        ")");
}

KelISpecObject_var KelRmaAddMaterial(KelDocument& document, const std::string& name, const std::string& kind) {
  // The name, the kind and the catalog are checked before anything is created, so these errors
  // leave the document as it was. A name in use is refused because KelRmaFindMaterial returns the
  // first match, and a second material of that name could not be reached by the commands.
  if (name.empty()) throw KelRmaHostError("a material needs a name");
  for (const KelISpecObject_var& material : KelRmaListMaterials(document))
    if (material->GetDisplayName().str() == name) throw KelRmaHostError("a material named \"" + name + "\" exists already");
  RequireKind(kind);

  std::string error;
  if (KelFailed(KelLoadFeatureCatalog("RenderingMaterial.feat", &error)))
    throw KelRmaHostError("cannot read the material catalog RenderingMaterial.feat: " +
                          (error.empty() ? std::string("is the SampleMaterial framework installed?") : error));
  KelIContainer_var container = KelRmaDocumentContainer(document);
  KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                          KelUnicodeString("RenderingMaterial.feat"));
  KelISpecObject_var material;
  if (KelFailed(handler.Instanciate(material, container, KelUnicodeString(name))) || !material)
    throw KelRmaHostError("cannot create a RenderingMaterial from RenderingMaterial.feat");
  // From here the document contains the new material, so whatever goes wrong in this block must
  // remove it again. The handler below removes the material alone; the branches that fail after
  // the shader was made have to delete the shader before they throw.
  try {
    KelIRmaShader_var shader = CreateShaderOf(container, kind);
    KelIRmaShaderSupport_var support(material.get());
    if (!support) {
      DeleteShaderFeature(shader);
      throw KelRmaHostError("the material does not answer KelIRmaShaderSupport: is the library loaded?");
    }
    HRESULT status = support->SetShader(shader);
    // The material reports success once it asked for the link: check it holds.
    if (KelSucceeded(status) && Identity(KelRmaMaterialShaderOrNull(material)) != Identity(shader)) status = E_FAIL;
    if (KelFailed(status)) {
      DeleteShaderFeature(shader);
      throw KelRmaHostError("cannot give the shader to the material (status " + Hex(status) + ")");
    }
  } catch (...) {
    LifeCycleObject_var(material.get())->Remove(0);
    throw;
  }
  return material;
}

KelIRmaShader_var KelRmaMaterialShader(KelISpecObject* material) {
  KelIRmaShader_var shader = KelRmaMaterialShaderOrNull(material);
  if (!shader) throw KelRmaHostError("material \"" + DisplayName(material) + "\" has no shader");
  return shader;
}

KelIRmaParameter_var KelRmaFindParameter(KelIRmaShader* shader, const std::string& path) {
  // Accepts the dotted paths of FindPlace but drops the owner, so it suits reading and setting,
  // not linking.
  return FindPlace(shader, path).parameter;
}

std::string KelRmaSetParameter(KelDocument& document, const std::string& material, const std::string& parameter,
                               const std::vector<std::string>& words) {
  ParameterPlace place = FindPlace(document, material, parameter);
  const std::string type = TypeOf(place.parameter);
  const KelRmaValueKind* kind = KelRmaFindValueKind(type);
  if (!kind) throw KelRmaHostError("parameter " + parameter + " has the unknown type \"" + type + "\"");
  // The words are parsed before the parameter is touched, so a malformed value throws with the old
  // one still in place.
  KelRmaValue value = KelRmaParseValue(*kind, words, parameter);
  const HRESULT status = place.parameter->SetValue(value.Pointer(*kind));
  if (KelFailed(status)) throw KelRmaHostError("cannot set " + parameter + " (status " + Hex(status) + ")");
  // The parameter reports success once it asked for the write; reading the
  // value back is what tells that the document holds it.
  KelRmaValue stored;
  if (KelFailed(place.parameter->GetValue(stored.Pointer(*kind))))
    throw KelRmaHostError("cannot read " + parameter + " back after setting it");
  // Nothing is undone when this throws; the document in memory may then differ from its file.
  // KelRmaEditDocument does not save after a throw, which keeps the file out of it.
  if (!KelRmaSameValue(*kind, value, stored))
    throw KelRmaHostError(parameter + " was not stored: it still gives " + KelRmaFormatValue(*kind, stored));
  // The text is made from the value read back, so the user sees what the document holds and not
  // the words as typed.
  return KelRmaFormatValue(*kind, stored);
}

void KelRmaUnlinkParameter(KelDocument& document, const std::string& material, const std::string& parameter) {
  ParameterPlace place = FindPlace(document, material, parameter);
  // This reference keeps the node usable after the parameter has let it go, for the search for
  // other users and for the deletion below.
  KelIRmaShader_var node = NodeOf(place.parameter);
  if (!node) throw KelRmaHostError("parameter " + parameter + " is not linked to a node shader");
  place.parameter->SetNode(nullptr);  // its status says whether the node left its shader, not a failure
  // Asking the parameter again is the test of success. It must precede the clean-up, or a node
  // still linked would be deleted.
  if (NodeOf(place.parameter)) throw KelRmaHostError("cannot unlink " + parameter);
  KelISpecObject_var spec(node.get());
  std::unique_ptr<KelListOfPointingAttributes> users(
      spec->ListPointingAttributes(KelIRmaParameter::ClassName(), KelUnicodeString(), KelUnicodeString()));
  if (users && !users->IsEmpty()) return;  // another parameter still drives from it
  // Nodes returns a separate vector, so removing from the shader does not disturb the loop. A node
  // already taken out of its shader is not found here and goes straight to the deletion.
  for (const KelIRmaShader_var& kept : Nodes(place.owner))
    if (Identity(kept) == Identity(node)) place.owner->RemoveNode(node);
  DeleteShaderFeature(node);
}

KelIRmaShader_var KelRmaLinkParameter(KelDocument& document, const std::string& material,
                                      const std::string& parameter, const std::string& nodeKind) {
  ParameterPlace place = FindPlace(document, material, parameter);
  // Checked before the old link is cut, although CreateShaderOf checks it again: with an unknown
  // kind the parameter keeps the node it has.
  RequireKind(nodeKind);
  if (NodeOf(place.parameter)) KelRmaUnlinkParameter(document, material, parameter);
  // The node is created in the container of the shader that will own it, which for a path into a
  // node is that node's container; the document's own container is the fallback.
  KelIContainer_var container(KelAdopt, KelISpecObject_var(place.owner.get())->GetContainer());
  if (!container) container = KelRmaDocumentContainer(document);
  KelIRmaShader_var node = CreateShaderOf(container, nodeKind);
  // The node first joins the shader's list and is then linked to the parameter, and a failure
  // undoes these steps in reverse: leave the list, then delete the feature. As in
  // KelRmaAddMaterial, the link is read back, since a reported success does not prove it.
  HRESULT status = place.owner->AddNode(node);
  if (KelSucceeded(status)) {
    status = place.parameter->SetNode(node);
    if (KelSucceeded(status) && Identity(NodeOf(place.parameter)) != Identity(node)) status = E_FAIL;
    if (KelFailed(status)) place.owner->RemoveNode(node);
  }
  if (KelFailed(status)) {
    DeleteShaderFeature(node);
    throw KelRmaHostError("cannot link " + parameter + " to a " + nodeKind + " node (status " + Hex(status) + ")");
  }
  return node;
}

// --- upgrade ---

namespace {

struct ParameterState {
  // What Upgrade remembers of one parameter. `kind` is null for an unknown type. `stored` tells
  // whether the document holds a value of its own, `readable` whether `value` was filled; a
  // parameter at its default can be readable without being stored. `node` holds a reference, so
  // the node outlives the link that the upgrade drops.
  std::string name;
  std::string type;
  const KelRmaValueKind* kind = nullptr;
  bool stored = false;
  bool readable = false;
  KelRmaValue value;
  KelIRmaShader_var node;
};

std::vector<ParameterState> Snapshot(KelIRmaShader* shader) {
  std::vector<ParameterState> states;
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    ParameterState state;
    state.name = NameOf(parameter);
    state.type = TypeOf(parameter);
    state.kind = KelRmaFindValueKind(state.type);
    // A kind of form None has no value to read, so `stored` and `readable` stay false and the link
    // is all there is to compare.
    if (state.kind && state.kind->form != KelRmaValueForm::None) {
      state.stored = KelRmaHasStoredValue(*state.kind, parameter);
      state.readable = KelSucceeded(parameter->GetValue(state.value.Pointer(*state.kind)));
    }
    state.node = NodeOf(parameter);
    states.push_back(std::move(state));
  }
  return states;
}

// "0.3", "its default", "a link to a KelSampleBump node".
std::string Was(const ParameterState& state) {
  // A parameter with both a stored value and a node gives both, as in "0.3 and a link to a
  // KelSampleBump node". For a kind without a value the link replaces the text instead of being
  // added to it.
  std::string text = state.kind && state.stored ? KelRmaFormatValue(*state.kind, state.value) : "its default";
  if (state.kind && state.kind->form == KelRmaValueForm::None) text = "no link";
  if (state.node) {
    const std::string link = "a link to a " + TypeOf(state.node) + " node";
    text = state.kind && state.kind->form == KelRmaValueForm::None ? link : text + " and " + link;
  }
  return text;
}

const ParameterState* FirstNamed(const std::vector<ParameterState>& states, const std::string& name) {
  // Returns a pointer into `states`, valid as long as that vector is neither changed nor
  // destroyed; null when the name is absent.
  for (const ParameterState& state : states)
    if (state.name == name) return &state;
  return nullptr;
}

void Upgrade(KelIRmaShader* shader, KelRmaShaderUpgrade& report) {
  report.type = TypeOf(shader);
  if (KelFailed(shader->GetVersion(report.oldVersion))) report.oldVersion = 0;
  // Has to be taken before UpgradeShader: old values, defaults and links can no longer be read
  // from the shader afterwards, and the report is made by comparing the two snapshots.
  const std::vector<ParameterState> before = Snapshot(shader);

  const HRESULT status = Manager()->UpgradeShader(shader);
  if (KelFailed(status)) {
    // The registry is consulted after the failure, to tell a kind that is not installed, which the
    // user can remedy, from any other refusal.
    const std::vector<std::string> kinds = RegisteredKinds();
    if (std::find(kinds.begin(), kinds.end(), report.type) == kinds.end())
      throw KelRmaHostError("cannot upgrade " + report.where + ": shader kind \"" + report.type + "\" is not installed");
    throw KelRmaHostError("cannot upgrade " + report.where + " (" + report.type + ", status " + Hex(status) + ")");
  }
  if (KelFailed(shader->GetVersion(report.newVersion))) report.newVersion = 0;
  // The three lists of the report stay empty here, and KelRmaPrintUpgrades recognises the case by
  // the same comparison of versions.
  if (report.newVersion == report.oldVersion) return;

  // The upgrade carries values, not node links: give the links back to the
  // parameters that kept their name and type.
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    const ParameterState* old = FirstNamed(before, NameOf(parameter));
    if (old && old->node && old->type == TypeOf(parameter) && !NodeOf(parameter)) parameter->SetNode(old->node);
  }

  // Taken after the links were given back, so a restored link counts as kept. A link that could
  // not be restored shows up as a difference below.
  const std::vector<ParameterState> after = Snapshot(shader);
  // One flag for each old parameter: true once its fate is reported elsewhere. Those whose name
  // survives start as true; the others turn true when recognised as renamed, and what is still
  // false at the end was dropped.
  std::vector<bool> accounted(before.size(), false);
  for (size_t i = 0; i < before.size(); ++i) accounted[i] = FirstNamed(after, before[i].name) != nullptr;

  for (size_t j = 0; j < after.size(); ++j) {
    const ParameterState& now = after[j];
    const ParameterState* old = FirstNamed(before, now.name);
    if (!old) {
      // Same place and type as an old parameter whose name is gone: renamed.
      if (j < before.size() && !accounted[j] && before[j].type == now.type) {
        // With old parameters Color, Shine and new ones Color, Gloss, position 1 has an old name
        // that is gone. If the types agree, the line reads "Gloss (renamed from Shine, which was
        // 0.3)". Marking it keeps Shine from being listed as dropped too.
        accounted[j] = true;
        report.fromDefault.push_back(now.name + " (renamed from " + before[j].name + ", which was " + Was(before[j]) + ")");
      } else {
        report.fromDefault.push_back(now.name + " (new)");
      }
      continue;
    }
    if (old->type != now.type) {
      report.fromDefault.push_back(now.name + " (retyped from " + old->type + " to " + now.type + ", was " + Was(*old) + ")");
      continue;
    }
    // Two absent nodes compare equal, so a parameter that never had a link passes this test.
    const bool linkKept = Identity(old->node) == Identity(now.node);
    const bool valueless = !now.kind || now.kind->form == KelRmaValueForm::None;
    // A parameter left at its default may come out of the upgrade with that
    // default stored: what counts is the value it gives.
    const bool valueKept = valueless || (old->readable && now.readable && KelRmaSameValue(*now.kind, old->value, now.value)) ||
                           (!old->readable && !now.readable);
    if (valueKept && linkKept) {
      std::string text = now.name;
      // A value stored before and after gives "Shine = 0.3"; a default that the upgrade wrote out
      // gives "Shine = 0.3 (the old default, now stored)"; one stored neither time gives "Shine
      // (default)".
      if (!valueless && (old->stored || now.stored)) text += " = " + KelRmaFormatValue(*now.kind, now.value);
      if (!valueless && !old->stored) text += now.stored ? " (the old default, now stored)" : " (default)";
      if (now.node) text += " (linked to its " + TypeOf(now.node) + " node)";
      report.kept.push_back(text);
    } else {
      // Also reached when the value survived but the link did not, or the other way round; both
      // must hold for a parameter to count as kept.
      report.fromDefault.push_back(now.name + " (not carried, was " + Was(*old) + ")");
    }
  }
  for (size_t i = 0; i < before.size(); ++i)
    if (!accounted[i]) {
      std::string text = before[i].name + " (was " + Was(before[i]) + ")";
      if (before[i].node) text += "; the node stays in the shader, unlinked";
      report.dropped.push_back(text);
    }
}

struct ShaderPlace {
  std::string where;
  KelIRmaShader_var shader;
};

// The shader and its nodes, depth first, each once: linked nodes under the
// name of their parameter, then the nodes no parameter links.
void CollectShaders(KelIRmaShader* shader, const std::string& where, std::vector<ShaderPlace>& places,
                    std::set<const void*>& seen) {
  // The set both avoids reporting a shared node twice and stops the walk when nodes refer to each
  // other in a circle. A material without a shader arrives as null and ends here.
  if (!shader || !seen.insert(Identity(shader)).second) return;
  places.push_back({where, KelIRmaShader_var(shader)});
  for (const KelIRmaParameter_var& parameter : Parameters(shader))
    if (KelIRmaShader_var node = NodeOf(parameter)) CollectShaders(node, where + ", node of " + NameOf(parameter), places, seen);
  // Has to come after the loop over the parameters: this list contains the linked nodes as well,
  // and they are skipped here because they were already seen. In the other order they would be
  // called unlinked.
  for (const KelIRmaShader_var& node : Nodes(shader)) CollectShaders(node, where + ", unlinked node", places, seen);
}

std::vector<ShaderPlace> DocumentShaders(KelDocument& document) {
  std::vector<ShaderPlace> places;
  // Shared by all materials, so a shader reached from two of them is upgraded once and reported
  // under the first.
  std::set<const void*> seen;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    KelIRmaShader_var shader = KelRmaMaterialShaderOrNull(material);
    CollectShaders(shader, "material \"" + material->GetDisplayName().str() + "\"", places, seen);
  }
  return places;
}

}  // namespace

std::vector<KelRmaShaderUpgrade> KelRmaUpgradeDocument(KelDocument& document) {
  std::vector<KelRmaShaderUpgrade> reports;
  // The places are collected in full before the first upgrade, since an upgrade changes the
  // parameters and links that the walk follows. An exception ends the loop with the earlier
  // shaders already upgraded in memory, so the document should not be saved then.
  for (const ShaderPlace& place : DocumentShaders(document)) {
    KelRmaShaderUpgrade report;
    // Set before the call, because Upgrade puts it into its error messages.
    report.where = place.where;
    Upgrade(place.shader, report);
    reports.push_back(std::move(report));
  }
  return reports;
}

void KelRmaPrintUpgrades(const std::vector<KelRmaShaderUpgrade>& upgrades, std::ostream& out) {
  if (upgrades.empty()) out << "no shader to upgrade\n";
  for (const KelRmaShaderUpgrade& upgrade : upgrades) {
    out << upgrade.where << ": " << upgrade.type << ", version " << upgrade.oldVersion;
    if (upgrade.oldVersion == upgrade.newVersion) {
      out << ", up to date\n";
      continue;
    }
    out << " -> " << upgrade.newVersion << '\n';
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : upgrade.kept) rows.push_back({"kept", line});
    for (const std::string& line : upgrade.fromDefault) rows.push_back({"default", line});
    for (const std::string& line : upgrade.dropped) rows.push_back({"dropped", line});
    PrintTable(rows, out, "  ");
  }
}

// --- show and graph ---

namespace {

// Numbers the node shaders of the document in the order `show` meets them.
class NodeNumbers {
 public:
  int Of(KelBaseUnknown* node) {
    // emplace leaves an existing entry alone, so a node keeps its first number. The new number is
    // worked out before the insertion: the first node finds an empty map and gets 1, the next one
    // 2.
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
  // A shader that cannot tell its version says so, while a missing output type or usage is simply
  // left out.
  text += KelSucceeded(shader->GetVersion(version)) ? ", version " + std::to_string(version) : ", no version";
  if (KelSucceeded(shader->GetOutputType(output))) text += ", output " + output.str();
  if (KelSucceeded(shader->GetUsage(usage))) text += ", usage " + KelRmaUsageText(usage);
  return text;
}

// The value column of a parameter, without its link.
std::string ValueText(KelIRmaParameter* parameter, const KelRmaValueKind* kind) {
  // Tested first, since the next line reads through the pointer. The empty text for a kind without
  // a value is a signal to the callers: ShowShader puts the link or "(not linked)" there, and
  // KelRmaWriteGraph leaves out the " = ".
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
  // Marked before its nodes are visited, so a node that leads back to this shader does not start
  // the listing again.
  shown.insert(Identity(shader));
  std::vector<std::vector<std::string>> rows;
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    const std::string type = TypeOf(parameter);
    std::string value = ValueText(parameter, KelRmaFindValueKind(type));
    // The number is given out here, before the node has its own heading, so the arrow in the table
    // and the later "node 1:" agree whichever is printed first.
    if (KelIRmaShader_var node = NodeOf(parameter))
      value += (value.empty() ? "" : "  ") + std::string("-> node ") + std::to_string(numbers.Of(node)) + " (" +
               TypeOf(node) + ")";
    else if (value.empty())
      value = "(not linked)";
    rows.push_back({NameOf(parameter), LabelOf(parameter), type, value});
  }
  if (rows.empty()) out << indent << "(no parameter)\n";
  PrintTable(rows, out, indent);
  // Nodes are printed below the complete table, each with its own table two spaces further in. A
  // node already shown is not repeated; its number in the arrow leads the reader to the earlier
  // place.
  for (const KelIRmaShader_var& node : Nodes(shader)) {
    if (shown.count(Identity(node))) continue;
    out << indent << "node " << numbers.Of(node) << ": " << ShaderHeading(node) << '\n';
    ShowShader(node, indent + "  ", numbers, shown, out);
  }
}

std::string DotText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Quotes and backslashes would end or alter the quoted label, so they get a backslash; a line
    // break becomes the two characters \n. Callers add their own "\\l" and "\\n" after this call,
    // because passing them through it would double the backslash.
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
  // Numbers and visited shaders run through the whole document. A shader used by two materials has
  // its parameters listed under both, but its nodes are printed in full once.
  NodeNumbers numbers;
  std::set<const void*> shown;
  for (const KelISpecObject_var& material : materials) {
    out << "material \"" << material->GetDisplayName().str() << "\"\n";
    KelIRmaShader_var shader = KelRmaMaterialShaderOrNull(material);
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
    // An id is given at the first mention, so an edge can name a shader whose own line comes
    // later; DOT allows that. The prefix "s" keeps these ids apart from the "m" ids of the
    // materials.
    auto inserted = ids.emplace(Identity(feature), "s" + std::to_string(ids.size() + 1));
    return std::make_pair(inserted.first->second, inserted.second);
  };
  std::vector<KelIRmaShader_var> pending;
  int materialNumber = 0;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    const std::string materialId = "m" + std::to_string(++materialNumber);
    out << "  " << materialId << " [label=\"" << DotText(material->GetDisplayName().str())
        << "\\n(RenderingMaterial)\", style=bold];\n";
    KelIRmaShader_var shader = KelRmaMaterialShaderOrNull(material);
    if (!shader) continue;
    out << "  " << materialId << " -> " << id(shader).first << " [label=\"shader\"];\n";
    pending.push_back(shader);
  }
  std::set<const void*> written;
  // A work list replaces recursion. A shader can be pushed several times, once for each link that
  // leads to it, and the test against `written` lets it be written once and ends circles.
  while (!pending.empty()) {
    KelIRmaShader_var shader = pending.back();
    pending.pop_back();
    if (!written.insert(Identity(shader)).second) continue;
    const std::string shaderId = id(shader).first;
    // In Graphviz "\\l" ends a line of the label and aligns it to the left, so every line needs
    // one, the last included.
    std::string label = DotText(LabelOf(shader) + " (" + TypeOf(shader) + ")") + "\\l";
    // Edges are held back because the loop over the parameters produces them while the label is
    // still growing; the node's line is written first and its edges after it.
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
      // The shader's list contains linked nodes too. Those already have an edge named after their
      // parameter, so the dashed one is drawn for nodes that no parameter of this shader uses.
      if (linked.count(Identity(node))) continue;
      edges.push_back(shaderId + " -> " + id(node).first + " [label=\"node\", style=dashed];");
      pending.push_back(node);
    }
    out << "  " << shaderId << " [label=\"" << label << "\"];\n";
    for (const std::string& edge : edges) out << "  " << edge << '\n';
  }
  out << "}\n";
}

// --- document files ---

std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path) {
  // The test before loading gives a missing document its own message, with the command that makes
  // one, instead of a reading error.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw KelRmaHostError("no document at " + path + " (make one with `kelrma new " + path + "`)");
  std::string error;
  std::unique_ptr<KelDocument> document(KelLoadDocument(path, &error));
  if (!document) throw KelRmaHostError("cannot read " + path + ": " + (error.empty() ? "not a document" : error));
  return document;
}

void KelRmaSaveDocument(KelDocument& document, const std::string& path) {
  std::string error;
  // The library's own text is preferred; the fallback keeps the message from ending after the
  // colon when it gives none.
  if (KelFailed(KelSaveDocument(document, path, &error)))
    throw KelRmaHostError("cannot save " + path + ": " + (error.empty() ? "unknown error" : error));
}

void KelRmaNewDocument(const std::string& path, bool replace) {
  struct stat info {};
  // With `replace` the file is not looked at; without it, whatever is at the path stops the
  // command before a document is made.
  if (!replace && stat(path.c_str(), &info) == 0)
    throw KelRmaHostError(path + " exists already (give --force to replace it)");
  KelDocument document;
  // The returned container is dropped at once, so the call matters for what asking for it does to
  // the fresh document before it is saved.
  KelRmaDocumentContainer(document);
  KelRmaSaveDocument(document, path);
}

void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit) {
  std::unique_ptr<KelDocument> document = KelRmaOpenDocument(path);
  // The edit works on the document in memory. An exception from it passes through here, frees the
  // document and skips the save.
  edit(*document);
  KelRmaSaveDocument(*document, path);
}

// KelSampleShaderFactory: the shader-factory logic shared by the sample and
// test shader frameworks, which differ only in their data.
//
// A factory is a data extension of the class "KelRmaShaderManager" that serves
// an interface derived from KelIRmaShaderFactory. Its kinds are listed by the
// key "Shaders" (comma-separated type names) of its resource catalog; for
// each kind T, the resource catalog T gives
//   OutputType = <type name>            (KelRmaVoid when missing)
//   Usage      = material, texture, none (words, comma-separated)
//   Version    = <current version>       (1 when missing)
//   Parameters.<version> = name:KelRmaType, name:KelRmaType, ...
// and "<parameter>.Default" texts that the parameter-defaults framework reads.
// What a kind's resources say is read and parsed once and kept by the factory
// until the catalogs are forgotten (KelCatalogGeneration).
//
// KEL_SAMPLE_SHADER_FACTORY(Class, Interface, Framework, Catalog) defines the
// extension class, its meta-class and its dictionary row; put it in one .cpp
// of the framework. Header-only: each framework compiles its own copy.
//
// Threading: the host's application thread only.
#ifndef KEL_SAMPLES_KELSAMPLESHADERFACTORY_H
#define KEL_SAMPLES_KELSAMPLESHADERFACTORY_H

#include <utility>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaKindResources.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelSystem.h"

namespace kel_sample {

// The pieces of a comma-separated list, blanks around each piece removed and
// empty pieces dropped.
inline std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = KelTrim(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

// The resource `key` of catalog `catalog`; `fallback` when it is missing.
inline std::string Resource(const std::string& catalog, const std::string& key, const char* fallback = "") {
  KelString text;
  if (!KelRscCatalog::BuildResource(catalog.c_str(), key.c_str(), text, nullptr, 0, fallback)) return fallback;
  return text.str();
}

// One "name:KelRmaType" entry of a kind's parameter list; `ok` is false for
// an entry without the colon.
struct ParameterEntry {
  KelString name, type;
  bool ok;
  std::string text;       // as the list gives it, for diagnostics
  bool reported = false;  // a diagnostic about it was given
};

// What the resources of one kind say, parsed.
struct KindData {
  std::string name;           // the kind
  std::string parametersKey;  // "Parameters.<current version>"
  KelString outputType;
  int usage = 0;
  std::vector<ParameterEntry> parameters;    // of the current version
  std::map<std::string, std::string> other;  // further keys read so far (Kind::Resource)
};

inline KindData ReadKind(const std::string& kind) {
  KindData data;
  data.name = kind;
  data.parametersKey = "Parameters." + std::to_string(KelRmaKindVersion(kind.c_str()));
  data.outputType = KelString(Resource(kind, "OutputType", "KelRmaVoid"));
  data.usage = KelRmaKindUsage(kind.c_str());
  for (const std::string& entry : SplitList(Resource(kind, data.parametersKey))) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) data.parameters.push_back({KelString(), KelString(), false, entry});
    else
      data.parameters.push_back({KelString(entry.substr(0, colon)), KelString(entry.substr(colon + 1)), true, entry});
  }
  return data;
}

}  // namespace kel_sample

class KelSampleShaderFactory : public KelDataExtension {
 public:
  // Appends the kinds of the factory's catalog and their output types.
  virtual HRESULT ListShaders(KelListValKelString& shaderTypes, KelListValKelString& outputTypes) {
    for (const std::string& type : Kinds()) {
      shaderTypes.Append(KelString(type));
      outputTypes.Append(KelString(kel_sample::Resource(type, "OutputType", "KelRmaVoid")));
    }
    return S_OK;
  }

  // Gives `shader` the output type, usage and parameters of the current
  // version of its kind. Returns the first failure, S_OK when none.
  virtual HRESULT InitShader(KelIRmaShader* shader) {
    if (!shader) return E_FAIL;
    KelString type;
    HRESULT status = shader->GetType(type);
    if (KelFailed(status)) return status;
    kel_sample::KindData& kind = Kind(type.str());

    HRESULT first = shader->SetOutputType(kind.outputType);
    Keep(first, shader->SetUsage(kind.usage));
    for (kel_sample::ParameterEntry& entry : kind.parameters) {
      if (!entry.ok) {
        Keep(first, E_FAIL);
        Report(kind, entry, "\"" + entry.text + "\" is not name:type");
        continue;
      }
      KelIRmaParameter_var parameter;
      const HRESULT created = shader->CreateParameter(entry.name, entry.type, parameter.Put());
      Keep(first, created);
      if (KelFailed(created))
        Report(kind, entry,
               "cannot make parameter \"" + entry.text + "\" (is " + entry.type.str() + " a parameter type?)");
    }
    return first;
  }

 protected:
  explicit KelSampleShaderFactory(const char* catalog) : _catalog(catalog) {}

  // The type names the factory provides.
  virtual std::vector<std::string> Kinds() const {
    return kel_sample::SplitList(kel_sample::Resource(_catalog, "Shaders"));
  }
  const std::string& Catalog() const { return _catalog; }

  // What kind `kind`'s resources say, read on first need.
  const kel_sample::KindData& KindOf(const std::string& kind) { return Kind(kind); }
  // The resource `key` of kind `kind`'s catalog ("" when missing), read once.
  const std::string& KindResource(const std::string& kind, const std::string& key) {
    std::map<std::string, std::string>& other = Kind(kind).other;
    auto found = other.find(key);
    if (found == other.end()) found = other.emplace(key, kel_sample::Resource(kind, key)).first;
    return found->second;
  }

 private:
  static void Keep(HRESULT& first, HRESULT status) {
    if (KelSucceeded(first) && KelFailed(status)) first = status;
  }
  kel_sample::KindData& Kind(const std::string& kind) {
    if (_generation != KelCatalogGeneration()) {
      _kinds.clear();
      _generation = KelCatalogGeneration();
    }
    auto found = _kinds.find(kind);
    if (found == _kinds.end()) found = _kinds.emplace(kind, kel_sample::ReadKind(kind)).first;
    return found->second;
  }
  // A data-file diagnostic about a parameter entry of `kind`, at the file and
  // line that give it; once per entry while the kind's data is kept.
  static void Report(const kel_sample::KindData& kind, kel_sample::ParameterEntry& entry, const std::string& what) {
    if (entry.reported) return;
    entry.reported = true;
    const std::string origin = KelRscCatalog::Origin(kind.name.c_str(), kind.parametersKey.c_str());
    KelAddDataDiagnostic((origin.empty() ? kind.name + ".rsc" : origin) + ": " + kind.parametersKey + ": " + what);
  }
  std::string _catalog;
  unsigned long _generation = 0;
  std::unordered_map<std::string, kel_sample::KindData> _kinds;
};

// Defines extension class `Class`, deriving from `Base` (KelSampleShaderFactory
// or a subclass of it constructible from the catalog name), as an extension
// of the class "KelRmaShaderManager" in framework `Framework`, with its kinds
// listed in resource catalog `Catalog`.
#define KEL_SAMPLE_SHADER_FACTORY_CLASS(Class, Base, Framework, Catalog) \
  class Class : public Base {                                            \
    KEL_DECLARE_EXTENSION_CLASS(Class, "KelRmaShaderManager", Framework) \
   public:                                                               \
    Class() : Base(Catalog) {}                                           \
  }

// Enters the row that makes the manager's class answer `Interface` (the
// factory interface or one derived from it) through `Class`.
#define KEL_SAMPLE_SHADER_FACTORY_ROW(Class, Interface)                                                 \
  static KelBaseUnknown* CreateTIE##Interface##Class(KelBaseUnknown* implementation, KelBaseUnknown*) { \
    return KelCreateBinding<TIEKelIRmaShaderFactory<Class, Interface>, Interface>(implementation);      \
  }                                                                                                     \
  static KelFillDictionary kel_row_##Interface##Class(Class::MetaObject(), Interface::MetaObject(),     \
                                                      &CreateTIE##Interface##Class, nullptr, 1)

// The usual case: a KelSampleShaderFactory serving one factory interface.
#define KEL_SAMPLE_SHADER_FACTORY(Class, Interface, Framework, Catalog)               \
  KEL_SAMPLE_SHADER_FACTORY_CLASS(Class, KelSampleShaderFactory, Framework, Catalog); \
  KEL_SAMPLE_SHADER_FACTORY_ROW(Class, Interface)

#endif

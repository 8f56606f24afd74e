// Fuzzer of the feature catalog reader (.feat files).
//
// The input's first byte chooses how the file is installed (as a catalog of
// its own, or as a part of KelRmaCatalog.feat.d beside the platform's
// catalog); the rest is the file. After the catalogs are forgotten and read
// again:
//   - a catalog that fails names a file in its error, and nothing of it is
//     used (its start-ups cannot be retrieved);
//   - every start-up a line declares, once the catalog reads, is retrieved,
//     instantiated in a document, has each attribute its lines declare, takes
//     and gives back a value of the declared type, is copied and removed;
//   - a start-up that derives from a rendering-material start-up is served by
//     the library, which answers every operation without crashing;
//   - once the document is closed and the catalogs forgotten, no component
//     is left alive but the keys, which live for the process.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KelFuzzSupport.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaValueKinds.h"
#include "platform/KelIAlias.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

struct Declared {
  std::string parent;
  std::vector<std::pair<std::string, std::string>> attributes;  // name, type
};

// What the lines declare, read loosely (the reader decides what is valid).
std::map<std::string, Declared> Declarations(const std::string& text) {
  std::map<std::string, Declared> out;
  std::istringstream lines(text);
  std::string line;
  Declared* current = nullptr;
  while (std::getline(lines, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> t;
    for (std::string w; words >> w;) t.push_back(w);
    if (t.empty()) continue;
    if (t[0] == "startup" && t.size() >= 2) {
      current = &out[t[1]];
      if (t.size() == 4) current->parent = t[3];
    } else if (t[0] == "attribute" && t.size() >= 3 && current) {
      current->attributes.emplace_back(t[1], t[2]);
    } else if (t[0] == "end") {
      current = nullptr;
    }
  }
  return out;
}

// The late type the library serves a start-up as: the first name along its
// parents that the library registers (the dictionary looks late types up by
// name, climbing parents), "" for none. A name that merely starts like one
// ("KelRmaSh : KelRmaString") is served as its parent.
std::string RmaKind(const std::map<std::string, Declared>& declared, std::string name) {
  static const char* const kServed[] = {"KelRmaShader", "KelRmaParameter"};
  for (int depth = 0; depth < 64 && !name.empty(); ++depth) {
    if (KelRmaFindValueKind(name)) return name;
    for (const char* served : kServed)
      if (name == served) return name;
    auto it = declared.find(name);
    if (it == declared.end()) return "";
    name = it->second.parent;
  }
  return "";
}

// Writes and reads back one value of the declared type.
void RoundTrip(KelISpecAttrAccess* access, KelISpecAttrKey* key, const std::string& type, KelISpecObject* self) {
  if (type == "integer") {
    access->SetInteger(key, -123456, 0);
    KEL_FUZZ_CHECK(access->GetInteger(key, 0) == -123456, "an integer attribute lost its value");
  } else if (type == "boolean") {
    access->SetBoolean(key, 1, 0);
    KEL_FUZZ_CHECK(access->GetBoolean(key, 0), "a boolean attribute lost its value");
  } else if (type == "real") {
    access->SetReal(key, 1e300, 0);
    KEL_FUZZ_CHECK(access->GetReal(key, 0) == 1e300, "a real attribute lost its value");
  } else if (type == "real-list") {
    access->SetReal(key, 0.5, 0);
    access->SetReal(key, -0.5, 0);
    KEL_FUZZ_CHECK(access->GetListSize(key) == 2 && access->GetReal(key, 2) == -0.5, "a real list lost a value");
  } else if (type == "string") {
    access->SetString(key, KelUnicodeString("\xff text"), 0);
    KEL_FUZZ_CHECK(access->GetString(key, 0).str() == "\xff text", "a string attribute lost its value");
  } else if (type == "octets") {
    access->SetOctets(key, _SEQUENCE_octet{0, 1, 255}, 0);
    KEL_FUZZ_CHECK(access->GetOctets(key, 0) == (_SEQUENCE_octet{0, 1, 255}), "an octet attribute lost its value");
  } else if (type == "link" || type == "link-list") {
    // A feature linking itself: refused or kept, never a crash.
    access->SetSpecObject(key, self, 0, false, 0);
    KelISpecObject_var linked(KelAdopt, access->GetSpecObject(key, type == "link" ? 0 : 1));
    std::unique_ptr<KelListValKelBaseUnknown_var> list(access->ListSpecObjects(key, 0));
    access->RemoveSpecObject(key, self);
  }
}

// Every operation of the library's interfaces on `feature`.
void Exercise(KelISpecObject* feature, const std::string& kind) {
  if (KelIRmaShader_var shader = KelIRmaShader_var(feature)) {
    KelString text;
    int number = 0;
    shader->GetType(text);
    shader->SetOutputType("KelRmaColor");
    shader->GetOutputType(text);
    shader->SetUsage(1);
    shader->GetUsage(number);
    shader->SetVersion(2);
    shader->GetVersion(number);
    KelIRmaParameter_var created;
    shader->CreateParameter("p", "KelRmaScalar", created.Put());
    shader->AddNode(feature);
    KelFuzzListShader(shader);
    shader->RemoveNode(feature);
  }
  if (KelIRmaParameter_var parameter = KelIRmaParameter_var(feature)) {
    KelString text;
    parameter->SetName("name");
    parameter->GetName(text);
    parameter->GetType(text);
    // The value in the form the kind exchanges; the base kind (which always
    // fails) and the shader link get a buffer of the largest form.
    KelRmaValue value;
    for (int i = 0; i < 16; ++i) value.reals[i] = float(i + 1);
    value.text = KelString("value.png");
    value.boolean = true;
    const KelRmaValueKind* valueKind = KelRmaFindValueKind(kind);
    void* buffer = valueKind && valueKind->form != KelRmaValueForm::None ? value.Pointer(*valueKind) : value.reals;
    if (!kind.empty()) {
      parameter->SetValue(buffer);
      parameter->GetValue(buffer);
    }
    KelIRmaShader_var node;
    parameter->GetNode(node.Put());
    parameter->SetNode(nullptr);
  }
  if (KelIAlias_var alias = KelIAlias_var(feature)) alias->GetAlias();
}

}  // namespace

// Whether the reading left a catalog part out (reported among the data
// diagnostics).
bool PartLeftOut() {
  for (const std::string& text : KelDataDiagnostics())
    if (text.find("(part left out") != std::string::npos) return true;
  return false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelAddRoot(KelFuzzScratchRoot());
  KelFuzzLoadFrameworks();
  return 0;
}

namespace {

// One reading of the input as a catalog, and the checks on what it gives.
void ReadAndUse(const uint8_t* data, size_t size) {
  const bool asPart = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string feat = KelFuzzScratchRoot() + "/share/kelrma/feat/";
  std::filesystem::create_directories(feat + "KelRmaCatalog.feat.d");
  const std::string part = feat + "KelRmaCatalog.feat.d/Fuzz.feat", own = feat + "FuzzCatalog.feat";
  std::filesystem::remove(asPart ? own : part);
  const std::string path = asPart ? part : own;
  const char* catalog = asPart ? "KelRmaCatalog.feat" : "FuzzCatalog.feat";
  KelFuzzWriteFile(path, text.data(), text.size());
  KelForgetFeatureCatalogs();
  KelReloadCatalogs();
  KelClearDataDiagnostics();

  std::string error;
  HRESULT hr = S_OK;
  if (!asPart && (data[0] & 2)) hr = KelLoadFeatureCatalog("KelRmaCatalog.feat", &error);  // parents to derive from
  KEL_FUZZ_CHECK(hr == S_OK, "the platform's catalog does not read: %s", error.c_str());
  hr = KelLoadFeatureCatalog(catalog, &error);
  const std::map<std::string, Declared> declared = Declarations(text);
  if (KelFailed(hr)) {
    KEL_FUZZ_CHECK(!error.empty() && error.find(".feat") != std::string::npos,
                   "a failed catalog's error names no file: \"%s\"", error.c_str());
    for (const auto& d : declared) {
      KelISpecObject_var startUp;
      KelOsmSUHandler(KelUnicodeString(d.first), KelUnicodeString(""), KelUnicodeString(catalog)).RetrieveSU(startUp);
      KEL_FUZZ_CHECK(!startUp, "start-up '%s' of a catalog that failed is used", d.first.c_str());
    }
  } else if (asPart && PartLeftOut()) {
    // A part that does not read is left out and the rest of the catalog is
    // used: the start-ups it declares are then the catalog's own (or
    // missing), not the text's, so there is nothing to check against it.
  } else {
    {
      KelDocument document;
      KelIContainer_var container(KelAdopt, document.GetContainer());
      const std::string client = std::string(catalog).substr(0, std::string(catalog).size() - 5);
      for (const auto& d : declared) {
        KelISpecObject_var feature;
        KelOsmSUHandler handler(KelUnicodeString(d.first), KelUnicodeString(""), KelUnicodeString(catalog));
        if (KelFailed(handler.Instanciate(feature, container, KelUnicodeString(d.first)))) {
          // Only a start-up another catalog already had may be missing here.
          KEL_FUZZ_CHECK(asPart, "start-up '%s' of a catalog that reads cannot be instantiated", d.first.c_str());
          continue;
        }
        KelISpecAttrAccess_var access(feature.get());
        for (const auto& attribute : d.second.attributes) {
          KelSpecAttrKeyServices record{client.c_str(), d.first.c_str(), attribute.first.c_str(), nullptr};
          KelISpecAttrKey* key = KelSpecAttrKeyServices::Get(record, access);
          KEL_FUZZ_CHECK(key && access->HasAttribute(key), "start-up '%s' lacks its attribute '%s'", d.first.c_str(),
                         attribute.first.c_str());
          RoundTrip(access, key, attribute.second, feature);
        }
        Exercise(feature, RmaKind(declared, d.first));
        KelBaseUnknown_var copy(KelAdopt, InstanciateForCopy(feature, KelUnicodeString(""), KelIContainer_var(),
                                                             "KelISpecObject", nullptr));
        if (copy) Exercise(KelISpecObject_var(copy.get()), RmaKind(declared, d.first));
        LifeCycleObject_var(feature.get())->Remove(0);
      }
    }
  }
  KelForgetFeatureCatalogs();
  KelClearDataDiagnostics();
}

}  // namespace

// The input is read twice: the first reading interns the keys and makes what
// lives for the process; the second must then leave nothing more alive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ReadAndUse(data, size);
  const long live = KelBaseUnknown::LiveComponents();
  ReadAndUse(data, size);
  const long now = KelBaseUnknown::LiveComponents();
  KEL_FUZZ_CHECK(now == live, "%ld components left alive after the document closed and the catalogs were forgotten",
                 now - live);
  return 0;
}

// MtlxShaders: shader kinds from the MaterialX node definitions installed in
// <root>/share/kelrma/mtlx/ and its subfolders (*.mtlx), so that MaterialX's
// libraries folder copied as it ships is read as it is.
//
// The files are read once per process, at the first of: the manager's
// discovery (ListShaders), or the first read of "KelRmaCatalog.feat" (so that
// a document naming these kinds loads before anyone asks the manager). A file
// found at the same place below mtlx/ in several roots is taken from the
// first root; files are read in path order. Reading contributes, through the
// platform's catalog parts, each kind's start-up (deriving from MtlxShader, a
// KelRmaShader with the attributes of kel_mtlx::key::kColorSpace and
// kInputAttributes), its messages (Label, "<input>.Label" from uiname,
// "<input>.Doc" from doc) and its resources (Usage, Version, OutputType,
// "<input>.Default", the editor's hints "<input>.uimin", .uimax, .uisoftmin,
// .uisoftmax, .enum, .enumvalues, .uifolder, .uiadvanced as the definition
// gives them and .channels = 3 for a color3, and the Mtlx.* keys of
// KelMtlxTypes.h). Problems of the files are data diagnostics
// ("file:line: what").
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KelIMtlxShaderFactory.h"
#include "KelMtlxNodeDefs.h"
#include "KelMtlxTypes.h"
#include "platform/KelCatalogParts.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelSystem.h"

namespace {

constexpr const char* kCatalog = "KelRmaCatalog.feat";

// The node-definition files of the roots' mtlx/ trees, a root's file hiding
// one at the same place below mtlx/ of a root searched later.
std::vector<std::string> LibraryFiles(const std::vector<KelDataTreeFile>& tree) {
  std::vector<std::string> files;
  for (const KelDataTreeFile& file : tree)
    if (!file.hidden) files.push_back(file.path);
  return files;
}

// A warning for each root whose mtlx/ folder gave no definition at all (it
// is empty, or holds no <nodedef>, as a copy of a MaterialX source tree's
// implementation folders alone would), unless that root's files are hidden
// by those of another root. Files that hold no definition beside others that
// do (implementations, node graphs, targets) are passed over quietly.
void WarnOfEmptyRoots(const std::vector<KelDataTreeFile>& tree, const kel_mtlx::Library& library) {
  std::map<std::string, int> nodedefs;  // path -> definitions read
  for (const kel_mtlx::FileFigures& file : library.files) nodedefs[file.path] += file.nodedefs;
  for (const std::string& root : KelInstallRoots()) {
    const std::string folder = root + "/share/kelrma/mtlx";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    int files = 0, definitions = 0;
    bool hidden = false;
    for (const KelDataTreeFile& file : tree) {
      if (file.root != root) continue;
      hidden = hidden || file.hidden;
      ++files;
      definitions += nodedefs[file.path];
    }
    if (definitions == 0 && !hidden)
      KelAddDataDiagnostic(folder + ": no MaterialX node definition in it (" + std::to_string(files) +
                           " .mtlx files read, subfolders included): it gives no shader kind");
  }
}

// The editor's default of an input in the form the parameter defaults are
// read in ("0.8 0.8 0.8 1" for a color3); false when the definition's value
// does not read as its type.
bool DefaultText(const kel_mtlx::Input& input, std::string& text) {
  const kel_mtlx::TypeRow* row = kel_mtlx::FindType(input.mtlxType);
  if (!row || !row->kel) return false;
  if (row->text != kel_mtlx::TypeRow::kNone) {
    // Held as the MaterialX value text, as the definition writes it.
    if (!kel_mtlx::CheckText(input.mtlxType, input.value).empty()) return false;
    text = input.value;
    return true;
  }
  if (row->components > 0) {
    float v[16];
    if (!kel_mtlx::ParseFloats(input.value, v, row->components)) return false;
    text = kel_mtlx::FormatFloats(v, row->components);
    if (input.mtlxType == "color3") text += ", 1";
    return true;
  }
  if (input.kelType == "KelRmaInteger") {
    int32_t n;
    if (!kel_mtlx::ParseInteger(input.value, n)) return false;
    text = std::to_string(n);
    return true;
  }
  if (input.kelType == "KelRmaBoolean") {
    bool b;
    if (!kel_mtlx::ParseBoolean(input.value, b)) return false;
    text = b ? "true" : "false";
    return true;
  }
  text = input.value;
  return true;
}

// The editor's default of `input` of `version` into `text`; false when it has
// none (no value, or one that does not read as its type, which is reported).
bool EditorDefault(const kel_mtlx::Version& version, const kel_mtlx::Input& input, std::string& text) {
  if (!input.hasValue) return false;
  if (DefaultText(input, text)) return true;
  if (!input.kelType.empty())
    KelAddDataDiagnostic(version.where + ": default '" + input.value + "' of input '" + input.name +
                         "' does not read as " + input.mtlxType + " (no default)");
  return false;
}

// A shader keeps the version of its kind it was made with, and reads that
// version's defaults: "<input>.Default.<version number>" for every input of
// an older (or other) version whose default is not the current version's
// ("" where that version gives none: the neutral value).
void AddVersionDefaults(const kel_mtlx::Kind& kind, KelCatalogEntries& resources) {
  const kel_mtlx::Version& current = kind.Current();
  std::map<std::string, std::string> currentDefaults;
  for (const kel_mtlx::Input& input : current.inputs) {
    if (input.kelType.empty()) continue;
    std::string text;
    currentDefaults[input.name] = input.hasValue && DefaultText(input, text) ? text : "";
  }
  for (const kel_mtlx::Version& version : kind.versions) {
    if (version.number == current.number) continue;
    for (const kel_mtlx::Input& input : version.inputs) {
      const auto now = currentDefaults.find(input.name);
      if (now == currentDefaults.end() || input.kelType.empty()) continue;
      std::string text;
      if (!EditorDefault(version, input, text)) text.clear();
      if (text != now->second) resources.emplace_back(input.name + ".Default." + std::to_string(version.number), text);
    }
  }
}

// Hands the platform the start-ups, messages and resources of every kind.
void Contribute(const kel_mtlx::Library& library) {
  // Every kind carries what MaterialX says of its inputs beyond their values
  // (colour spaces, units) and the colour space of the document it came from.
  std::string startUps = std::string("startup ") + kel_mtlx::key::kShaderStartUp + " : KelRmaShader\n  attribute " +
                         kel_mtlx::key::kColorSpace + " string\n  attribute " + kel_mtlx::key::kInputAttributes +
                         " string\nend\n";
  for (const kel_mtlx::Kind& kind : library.kinds) {
    startUps += "startup " + kind.type + " : " + kel_mtlx::key::kShaderStartUp + "\nend\n";
    const kel_mtlx::Version& current = kind.Current();
    KelCatalogEntries messages = {{"Label", kind.label}};
    KelCatalogEntries resources = {
        {"Usage", kind.usage == 1   ? "material"
                  : kind.usage == 2 ? "texture"
                                    : "none"},
        {"Version", std::to_string(current.number)},
        {"OutputType", kind.outputType},
        {kel_mtlx::key::kNode, kind.node},
        {kel_mtlx::key::kNodeDef, current.nodedef},
        {kel_mtlx::key::kVersion, current.text},
        {kel_mtlx::key::kOutput, kind.output},
        {kel_mtlx::key::kOutputType, kind.outputMtlxType},
        {kel_mtlx::key::kInstanceType, kind.instanceType},
    };
    std::string inputs;
    for (const kel_mtlx::Input& input : current.inputs) {
      inputs += (inputs.empty() ? "" : ", ") + input.name + ":" + input.mtlxType;
      if (!input.label.empty()) messages.emplace_back(input.name + ".Label", input.label);
      // The editor's hints: "<input>.Doc" a message, "<input>.uimin" ... resources,
      // and the channels of a colour (a color3 has no alpha).
      for (const auto& hint : input.hints) {
        if (hint.first == "doc") messages.emplace_back(input.name + ".Doc", hint.second);
        else resources.emplace_back(input.name + "." + hint.first, hint.second);
      }
      if (input.mtlxType == "color3") resources.emplace_back(input.name + ".channels", "3");
      std::string text;
      if (EditorDefault(current, input, text)) resources.emplace_back(input.name + ".Default", text);
    }
    AddVersionDefaults(kind, resources);
    resources.emplace_back(kel_mtlx::key::kInputs, inputs);
    std::string versions;
    for (const kel_mtlx::Version& version : kind.versions)
      versions += (versions.empty() ? "" : ", ") + version.nodedef + ":" + version.text;
    resources.emplace_back(kel_mtlx::key::kNodeDefs, versions);
    KelAddMessageEntries(kind.type.c_str(), messages);
    KelAddResourceEntries(kind.type.c_str(), resources);
  }
  // A refused part is reported by the platform; the kinds then cannot be
  // created, and the manager still lists them.
  if (!library.kinds.empty()) KelAddFeatureCatalogPart(kCatalog, "MaterialX node definitions", startUps);
}

// The kinds, read and contributed on first use.
const kel_mtlx::Library& Kinds() {
  static const kel_mtlx::Library* library = [] {
    const std::vector<KelDataTreeFile> tree = KelFindDataTreeFiles("mtlx", ".mtlx");
    auto* read = new kel_mtlx::Library(kel_mtlx::ReadNodeDefs(LibraryFiles(tree)));
    for (const std::string& problem : read->problems) KelAddDataDiagnostic(problem);
    WarnOfEmptyRoots(tree, *read);
    Contribute(*read);
    return read;
  }();
  return *library;
}

void ContributeKinds() { Kinds(); }

KelFeatureCatalogSource g_source(kCatalog, &ContributeKinds);

class KelMtlxShaderFactory : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS(KelMtlxShaderFactory, "KelRmaShaderManager", "MtlxShaders")
 public:
  HRESULT ListShaders(KelListValKelString& shaderTypes, KelListValKelString& outputTypes) {
    for (const kel_mtlx::Kind& kind : Kinds().kinds) {
      shaderTypes.Append(KelString(kind.type));
      outputTypes.Append(KelString(kind.outputType));
    }
    return S_OK;
  }

  // Output type, usage, and one parameter per represented input of the
  // current version, in order. Returns the first failure, S_OK when none.
  HRESULT InitShader(KelIRmaShader* shader) {
    if (!shader) return E_FAIL;
    KelString type;
    HRESULT status = shader->GetType(type);
    if (KelFailed(status)) return status;
    const kel_mtlx::Kind* kind = Kinds().Find(type.str());
    if (!kind) return E_FAIL;
    HRESULT first = shader->SetOutputType(KelString(kind->outputType));
    Keep(first, shader->SetUsage(kind->usage));
    for (const kel_mtlx::Input& input : kind->Current().inputs) {
      if (input.kelType.empty()) continue;
      KelIRmaParameter_var parameter;
      Keep(first, shader->CreateParameter(KelString(input.name), KelString(input.kelType), parameter.Put()));
    }
    return first;
  }

  static KelBaseUnknown* CreateBinding(KelBaseUnknown* implementation, KelBaseUnknown*) {
    return KelCreateBinding<TIEKelIRmaShaderFactory<KelMtlxShaderFactory, KelIMtlxShaderFactory>,
                            KelIMtlxShaderFactory>(implementation);
  }

 private:
  static void Keep(HRESULT& first, HRESULT status) {
    if (KelSucceeded(first) && KelFailed(status)) first = status;
  }
};

KelFillDictionary g_row(KelMtlxShaderFactory::MetaObject(), KelIMtlxShaderFactory::MetaObject(),
                        &KelMtlxShaderFactory::CreateBinding, nullptr, 1);

}  // namespace

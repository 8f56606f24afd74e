// Fuzzer of the two MaterialX readers.
//
// The input is written as a .mtlx file (alone in its folder, so that what it
// includes does not depend on earlier inputs) and read twice:
//   1. as a node-definition library, after the fuzzer's own library (so that
//      its definitions may inherit from those, add versions to them and take
//      their names): every kind has a valid, unique type name, versions in
//      increasing order and a current one among them, inputs of unique names
//      mapped by the type table; every problem names one of the two files
//      and a line of it;
//   2. as a material document imported into a document that holds a material
//      already, over the kinds of the fuzzer's library (installed in a
//      scratch root) and the sample kinds:
//      - a failing import names a file and leaves the document as it was:
//        saving it writes the bytes it wrote before the import;
//      - a successful import makes the materials its report says it made;
//        it is exported, and the export imported into a new document gives
//        the same materials, values (floats bit for bit), texts (byte for
//        byte) and links (shared nodes shared), and exports to the same text
//        again;
//   - once the documents are closed, no component is left alive.
// KEL_FUZZ_TRACE=1 prints what the import did.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "KelFuzzSupport.h"
#include "KelMtlxNodeDefs.h"
#include "KelMtlxTypes.h"
#include "KelRmaHost.h"
#include "KelRmaMtlx.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

// The kinds the material documents are imported over: every represented
// type and some that are not, two versions (the current one inheriting the
// other), a closure node, one node with two signatures, a node of two
// outputs.
constexpr const char* kLibrary = R"(<?xml version="1.0"?>
<materialx version="1.39">
  <nodedef name="ND_fz_surface" node="fz_surface" nodegroup="pbr" version="2.0" isdefaultversion="true"
           inherit="ND_fz_surface_1">
    <input name="f" type="float" value="0.5" />
    <input name="c4" type="color4" value="0, 0, 0, 1" />
  </nodedef>
  <nodedef name="ND_fz_surface_1" node="fz_surface" nodegroup="pbr" version="1.0">
    <input name="f" type="float" value="0.25" />
    <input name="i" type="integer" value="3" />
    <input name="b" type="boolean" value="false" />
    <input name="s" type="string" value="x" />
    <input name="file" type="filename" value="" />
    <input name="c3" type="color3" value="1, 1, 1" />
    <input name="v3" type="vector3" value="0, 0, 1" />
    <input name="m44" type="matrix44" value="1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1" />
    <input name="layer" type="surfaceshader" />
    <input name="bsdf" type="BSDF" />
    <input name="uv" type="vector2" value="0, 0" />
    <output name="out" type="surfaceshader" />
  </nodedef>
  <nodedef name="ND_fz_bsdf" node="fz_bsdf" nodegroup="pbr">
    <input name="weight" type="float" value="1" />
    <input name="color" type="color3" value="0.8, 0.8, 0.8" />
    <output name="out" type="BSDF" />
  </nodedef>
  <nodedef name="ND_fz_image_color3" node="fz_image" nodegroup="texture2d">
    <input name="file" type="filename" value="" />
    <input name="default" type="color3" value="0, 0, 0" />
    <output name="out" type="color3" />
  </nodedef>
  <nodedef name="ND_fz_image_float" node="fz_image" nodegroup="texture2d">
    <input name="file" type="filename" value="" />
    <input name="default" type="float" value="0" />
    <output name="out" type="float" />
  </nodedef>
  <nodedef name="ND_fz_mix_color3" node="fz_mix" nodegroup="compositing">
    <input name="fg" type="color3" value="0, 0, 0" />
    <input name="bg" type="color3" value="0, 0, 0" />
    <input name="mix" type="float" value="0.5" />
    <output name="out" type="color3" />
  </nodedef>
  <nodedef name="ND_fz_split_color3" node="fz_split" nodegroup="channel">
    <input name="in" type="color3" value="0, 0, 0" />
    <output name="r" type="float" />
    <output name="g" type="float" />
  </nodedef>
</materialx>
)";
constexpr const char* kBaseKind = "Mtlx_fz_surface_surfaceshader";

struct Paths {
  std::string library, input, before, after, exported, reexported;
};

const Paths& Files() {
  static const Paths paths = [] {
    const std::string root = KelFuzzScratchRoot();
    const std::string own = root + "/mtlx-" + std::to_string(getpid());
    std::filesystem::create_directories(own + "/in");
    std::filesystem::create_directories(root + "/share/kelrma/mtlx");
    Paths p;
    p.library = root + "/share/kelrma/mtlx/fz_library.mtlx";
    p.input = own + "/in/input.mtlx";
    p.before = own + "/before.kdoc";
    p.after = own + "/after.kdoc";
    p.exported = own + "/exported.mtlx";
    p.reexported = own + "/reexported.mtlx";
    return p;
  }();
  return paths;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Tracing() {
  static const bool tracing = std::getenv("KEL_FUZZ_TRACE") != nullptr;
  return tracing;
}

int LineCount(const std::string& text) {
  int lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// --- 1. the node-definition reader ---

// A problem is "path:line: what" with `path` one of the files read and the
// line within it.
void CheckProblem(const std::string& problem, const std::vector<std::pair<std::string, int>>& files) {
  for (const auto& file : files) {
    if (problem.compare(0, file.first.size() + 1, file.first + ":") != 0) continue;
    const char* p = problem.c_str() + file.first.size() + 1;
    char* end = nullptr;
    const long line = std::strtol(p, &end, 10);
    KEL_FUZZ_CHECK(end != p && *end == ':' && line >= 1 && line <= file.second,
                   "a node-definition problem names no line of its file: \"%s\"", problem.c_str());
    return;
  }
  KelFuzzFail("a node-definition problem names no file read: \"%s\"", problem.c_str());
}

void CheckNodeDefs(const std::string& inputText) {
  const Paths& paths = Files();
  const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs({paths.library, paths.input});
  const std::vector<std::pair<std::string, int>> files = {{paths.library, LineCount(kLibrary)},
                                                          {paths.input, LineCount(inputText)}};
  for (const std::string& problem : library.problems) CheckProblem(problem, files);

  KEL_FUZZ_CHECK(library.byType.size() == library.kinds.size(), "%zu kinds, %zu in the index by type",
                 library.kinds.size(), library.byType.size());
  int kindsOfFiles = 0;
  for (const kel_mtlx::FileFigures& file : library.files) kindsOfFiles += file.kinds;
  KEL_FUZZ_CHECK(kindsOfFiles == static_cast<int>(library.kinds.size()), "the files count %d kinds of %zu",
                 kindsOfFiles, library.kinds.size());
  for (const kel_mtlx::Kind& kind : library.kinds) {
    const char* type = kind.type.c_str();
    KEL_FUZZ_CHECK(kind.type.compare(0, 5, "Mtlx_") == 0 && kel_mtlx::ValidName(kind.type) == kind.type,
                   "kind name '%s' is not Mtlx_ and letters, digits, '_'", type);
    KEL_FUZZ_CHECK(library.Find(kind.type) == &kind, "kind '%s' is not found by its name", type);
    KEL_FUZZ_CHECK(!kind.versions.empty() && kind.current < kind.versions.size(),
                   "kind '%s': current version %zu of %zu", type, kind.current, kind.versions.size());
    KEL_FUZZ_CHECK(kind.usage == 1 || kind.usage == 2 || kind.usage == 256, "kind '%s': usage %d", type, kind.usage);
    KEL_FUZZ_CHECK(kind.outputType == kel_mtlx::KelOutputTypeOf(kind.outputMtlxType),
                   "kind '%s': output type %s for a %s", type, kind.outputType.c_str(), kind.outputMtlxType.c_str());
    for (size_t v = 0; v < kind.versions.size(); ++v) {
      const kel_mtlx::Version& version = kind.versions[v];
      KEL_FUZZ_CHECK(v == 0 || kind.versions[v - 1].number < version.number,
                     "kind '%s': versions not in increasing order", type);
      int number = 1;
      KEL_FUZZ_CHECK(version.text.empty() ? version.number == 1
                                          : kel_mtlx::ParseVersion(version.text, number) && number == version.number,
                     "kind '%s': version '%s' numbered %d", type, version.text.c_str(), version.number);
      std::set<std::string> names;
      for (const kel_mtlx::Input& input : version.inputs) {
        KEL_FUZZ_CHECK(kel_mtlx::IsName(input.name) && names.insert(input.name).second,
                       "kind '%s' version '%s': input '%s' invalid or given twice", type, version.text.c_str(),
                       input.name.c_str());
        KEL_FUZZ_CHECK(input.kelType == kel_mtlx::KelTypeOf(input.mtlxType),
                       "kind '%s': input '%s' of type %s mapped to '%s'", type, input.name.c_str(),
                       input.mtlxType.c_str(), input.kelType.c_str());
        KEL_FUZZ_CHECK(!input.hasValue ? input.value.empty() : input.kelType != "KelRmaVoid",
                       "kind '%s': input '%s' has a value it cannot hold", type, input.name.c_str());
      }
    }
  }
}

// --- 2. the material reader: import, export, import ---

// Every material with its shader, each parameter's type and stored value
// (floats by their bits, texts by their bytes) and links; a node met again
// within a material is named by its number.
void Canonical(KelIRmaShader* shader, std::map<const void*, int>& seen, std::ostream& out, int depth) {
  KelString type;
  shader->GetType(type);
  out << type.str() << " {\n";
  KEL_FUZZ_CHECK(depth <= 300, "node links nest more than 300 deep");
  for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) {
    KelString name, kindName;
    parameter->GetName(name);
    parameter->GetType(kindName);
    out << name.str() << ' ' << kindName.str();
    const KelRmaValueKind* kind = KelRmaFindValueKind(kindName.str());
    if (kind && KelRmaHasStoredValue(*kind, parameter)) {
      KelRmaValue value;
      KEL_FUZZ_CHECK(parameter->GetValue(value.Pointer(*kind)) == S_OK, "a stored value does not read");
      switch (kind->form) {
        case KelRmaValueForm::Boolean: out << " = " << value.boolean; break;
        case KelRmaValueForm::Integer: out << " = " << value.integer; break;
        case KelRmaValueForm::Reals:
          out << " =";
          for (int i = 0; i < kind->count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &value.reals[i], sizeof bits);
            out << ' ' << std::hex << bits << std::dec;
          }
          break;
        case KelRmaValueForm::Text: {
          const std::string text = value.text.str();
          out << " = " << text.size() << ':' << text;
          break;
        }
        case KelRmaValueForm::None: break;
      }
    }
    if (const KelIRmaShader_var node = KelRmaNodeOf(parameter)) {
      KelISpecObject_var identity(node.get());
      auto known = seen.find(identity.get());
      if (known != seen.end()) {
        out << " -> #" << known->second << '\n';
      } else {
        const int number = static_cast<int>(seen.size()) + 1;
        seen.emplace(identity.get(), number);
        out << " -> #" << number << ' ';
        Canonical(node, seen, out, depth + 1);
      }
    } else {
      out << '\n';
    }
  }
  out << "}\n";
}

std::string Canonical(KelDocument& document) {
  std::ostringstream out;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    out << "material " << material->GetDisplayName().str().size() << ':' << material->GetDisplayName().str() << ' ';
    std::map<const void*, int> seen;
    Canonical(KelRmaMaterialShader(material), seen, out, 0);
  }
  return out.str();
}

void Save(KelDocument& document, const std::string& path) {
  std::string error;
  KEL_FUZZ_CHECK(KelSaveDocument(document, path, &error) == S_OK, "a document does not save: %s", error.c_str());
}

// A document with one material of its own, with a value and a link, that
// an import must leave alone.
std::unique_ptr<KelDocument> BaseDocument() {
  auto document = std::make_unique<KelDocument>();
  KelRmaAddMaterial(*document, "Base", kBaseKind);
  KelRmaSetParameter(*document, "Base", "f", {"0.125"});
  KelRmaLinkParameter(*document, "Base", "c3", "Mtlx_fz_image_color3");
  return document;
}

void CheckImport(const std::string& inputText) {
  const Paths& paths = Files();
  std::unique_ptr<KelDocument> document = BaseDocument();
  Save(*document, paths.before);
  size_t made = 0;
  try {
    for (const KelRmaMtlxMaterialReport& report : KelRmaMtlxImport(*document, paths.input))
      made += !report.kind.empty();
  } catch (const KelRmaHostError& e) {
    const std::string error = e.what();
    if (Tracing()) std::fprintf(stderr, "import refused: %s\n", error.c_str());
    KEL_FUZZ_CHECK(
        error.compare(0, paths.input.size(), paths.input) == 0 || inputText.find("include") != std::string::npos,
        "a failing import names no file: \"%s\"", error.c_str());
    Save(*document, paths.after);
    KEL_FUZZ_CHECK(ReadFile(paths.before) == ReadFile(paths.after), "a failing import changed the document (%s)",
                   error.c_str());
    return;
  }
  KEL_FUZZ_CHECK(KelRmaListMaterials(*document).size() == made + 1,
                 "%zu materials reported made, the document has %zu more", made,
                 KelRmaListMaterials(*document).size() - 1);
  const std::string imported = Canonical(*document);
  if (Tracing()) std::fprintf(stderr, "imported:\n%s", imported.c_str());
  std::string exported;
  try {
    KelRmaMtlxExport(*document, paths.exported);
    exported = ReadFile(paths.exported);
  } catch (const KelRmaHostError& e) {
    KelFuzzFail("an imported document does not export: %s", e.what());
  }
  KelDocument again;
  try {
    KelRmaMtlxImport(again, paths.exported);
  } catch (const KelRmaHostError& e) {
    KelFuzzFail("an export does not import: %s", e.what());
  }
  const std::string reimported = Canonical(again);
  KEL_FUZZ_CHECK(reimported == imported, "export and import changed the materials:\n--- imported\n%s--- again\n%s",
                 imported.c_str(), reimported.c_str());
  try {
    KelRmaMtlxExport(again, paths.reexported);
  } catch (const KelRmaHostError& e) {
    KelFuzzFail("a re-imported document does not export: %s", e.what());
  }
  KEL_FUZZ_CHECK(ReadFile(paths.reexported) == exported, "exporting a re-imported document writes another text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const Paths& paths = Files();  // the scratch root, made before the fuzzer starts its threads
  KelFuzzWriteFile(paths.library, kLibrary, std::strlen(kLibrary));
  const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs({paths.library});
  if (!library.problems.empty()) KelFuzzFail("the fuzzer's library: %s", library.problems.front().c_str());
  KelAddRoot(KelFuzzScratchRoot());
  const std::vector<std::string> errors = KelRmaLoadHost();
  if (!errors.empty()) KelFuzzFail("framework failed to load: %s", errors.front().c_str());
  // What stays for the process (kinds, catalogs, the manager) is read once
  // before the first input counts the live components.
  try {
    std::unique_ptr<KelDocument> document = BaseDocument();
    KelRmaMtlxExportText(*document);
  } catch (const KelRmaHostError& e) {
    KelFuzzFail("the base document cannot be made: %s", e.what());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& paths = Files();
  KelFuzzWriteFile(paths.input, data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckNodeDefs(text);
  const long live = KelBaseUnknown::LiveComponents();
  CheckImport(text);
  const long now = KelBaseUnknown::LiveComponents();
  KEL_FUZZ_CHECK(now == live, "%ld components left alive after the documents closed", now - live);
  return 0;
}

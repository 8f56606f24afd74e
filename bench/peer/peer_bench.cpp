// kelrma-bench-peer: the same operations on both sides in one process, ours
// through the library's interfaces and MaterialX's through its typed API,
// each pair named BM_Ours_<Row> and BM_Mtlx_<Row>; bench/peer/compare.py runs
// the binary and prints MaterialX/ours per row. Every operation is a
// noinline function named Op*, so that callgrind counts its instructions
// alone (`kelrma-bench-peer --count ROW N` runs one side's row N times
// without the benchmark library, for `valgrind --tool=callgrind
// --toggle-collect='*OpOurs*' --toggle-collect='*OpMtlx*'`).
//
// The documents of the two sides are equivalent: shaders of 20 parameters
// whose types cycle through float, integer, boolean, colour, vector and
// string (ours: the fixture kind KelFixtureWide20; MaterialX: a node of 20
// inputs of the matching types), every value set.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <MaterialXCore/Document.h>
#include <MaterialXFormat/Util.h>
#include <MaterialXFormat/XmlIo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"

namespace mx = MaterialX;

namespace {

// --- our side ---

class CountingObserver : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown*, const KelModelNotification&) override { ++count; }
  long count = 0;
};

KelRmaShaderManager* Manager() {
  static KelRmaShaderManager* manager = [] {
    KelAddRoot(KEL_FIXTURE_ROOT);
    setenv("KelFixtureManyCount", "10", 1);
    std::string error;
    for (const char* framework : {"KelFixtureManyShaders", "SampleParameterDialogs", "SampleMaterial"})
      if (KelFailed(KelLoadFramework(framework, &error))) throw std::runtime_error(error);
    if (KelFailed(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error))) throw std::runtime_error(error);
    return KelRmaShaderManager::GetManager();
  }();
  return manager;
}

// One parameter of each value kind on a shader of a material that one
// observer watches, as a host has it. Never destroyed (the process ends).
struct OurScene {
  OurScene() {
    Manager();
    document = new KelDocument();
    container.Attach(document->GetContainer());
    KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                            KelUnicodeString("RenderingMaterial.feat"));
    handler.Instanciate(material, container, KelUnicodeString("RenderingMaterial"));
    KelString kind("KelFixtureWide20");
    Manager()->CreateShader(container, kind, shader.Put());
    KelIRenderingMaterial_var(material.get())->SetShader(shader);
    KelAddModelObserver(&observer);
  }
  KelIRmaParameter_var Parameter(const char* name, const char* type) {
    KelIRmaParameter_var parameter;
    shader->CreateParameter(name, type, parameter.Put());
    return parameter;
  }
  KelDocument* document;
  KelIContainer_var container;
  KelISpecObject_var material;
  KelIRmaShader_var shader;
  CountingObserver observer;
};
OurScene& Ours() {
  static OurScene* scene = new OurScene();
  return *scene;
}

// --- MaterialX's side ---

struct MtlxScene {
  MtlxScene() : document(mx::createDocument()) { node = document->addNode("standard_surface", "s", "surfaceshader"); }
  mx::DocumentPtr document;
  mx::NodePtr node;
};
MtlxScene& Mtlx() {
  static MtlxScene* scene = new MtlxScene();
  return *scene;
}

// --- the value kinds, both sides ---

struct FloatRow {
  static constexpr const char* kOurs = "KelRmaScalar";
  static constexpr const char* kMtlx = "float";
  typedef float Ours;
  typedef float Theirs;
  static Ours OurValue(int i) { return i ? 0.5f : 0.25f; }
  static Theirs MtlxValue(int i) { return i ? 0.5f : 0.25f; }
};
struct Color4Row {
  static constexpr const char* kOurs = "KelRmaColor";
  static constexpr const char* kMtlx = "color4";
  typedef std::array<float, 4> Ours;
  typedef mx::Color4 Theirs;
  static Ours OurValue(int i) { return i ? Ours{0.5f, 0.4f, 0.3f, 1} : Ours{0.1f, 0.2f, 0.3f, 1}; }
  static Theirs MtlxValue(int i) { return i ? Theirs(0.5f, 0.4f, 0.3f, 1) : Theirs(0.1f, 0.2f, 0.3f, 1); }
};
struct Matrix44Row {
  static constexpr const char* kOurs = "KelRmaMatrix";
  static constexpr const char* kMtlx = "matrix44";
  typedef std::array<float, 16> Ours;
  typedef mx::Matrix44 Theirs;
  static Ours OurValue(int i) {
    Ours m{};
    for (int k = 0; k < 16; ++k) m[static_cast<size_t>(k)] = 0.125f * static_cast<float>(k + i);
    return m;
  }
  static Theirs MtlxValue(int i) {
    Theirs m;
    for (int k = 0; k < 16; ++k)
      m[static_cast<size_t>(k / 4)][static_cast<size_t>(k % 4)] = 0.125f * static_cast<float>(k + i);
    return m;
  }
};
struct FileRow {
  static constexpr const char* kOurs = "KelRmaTexture";
  static constexpr const char* kMtlx = "filename";
  typedef KelString Ours;
  typedef std::string Theirs;
  static Ours OurValue(int i) { return i ? "maps/oak.png" : "maps/elm.png"; }
  static Theirs MtlxValue(int i) { return i ? "maps/oak.png" : "maps/elm.png"; }
};

template <class Row>
struct Values {
  Values() {
    parameter = Ours().Parameter((std::string("p_") + Row::kOurs).c_str(), Row::kOurs);
    input = Mtlx().node->addInput(std::string("p_") + Row::kMtlx, Row::kMtlx);
    for (int i = 0; i < 2; ++i) {
      ours[i] = Row::OurValue(i);
      theirs[i] = Row::MtlxValue(i);
    }
    parameter->SetValue(&ours[0]);
    input->setValue(theirs[0], Row::kMtlx);
  }
  KelIRmaParameter_var parameter;
  mx::InputPtr input;
  typename Row::Ours ours[2];
  typename Row::Theirs theirs[2];
};
template <class Row>
Values<Row>& ValuesOf() {
  static Values<Row>* values = new Values<Row>();
  return *values;
}

template <class Row>
__attribute__((noinline)) void OpOursSet(Values<Row>& v, int i) {
  v.parameter->SetValue(&v.ours[i]);
}
template <class Row>
__attribute__((noinline)) void OpMtlxSet(Values<Row>& v, int i) {
  v.input->setValue(v.theirs[i], Row::kMtlx);
}
template <class Row>
__attribute__((noinline)) typename Row::Ours OpOursGet(Values<Row>& v) {
  typename Row::Ours out{};
  v.parameter->GetValue(&out);
  return out;
}
template <class Row>
__attribute__((noinline)) typename Row::Theirs OpMtlxGet(Values<Row>& v) {
  return v.input->getValue()->template asA<typename Row::Theirs>();
}

template <class Row>
void BM_Ours_SetNew(benchmark::State& state) {
  auto& v = ValuesOf<Row>();
  int i = 0;
  for (auto _ : state) OpOursSet(v, i ^= 1);
}
template <class Row>
void BM_Mtlx_SetNew(benchmark::State& state) {
  auto& v = ValuesOf<Row>();
  int i = 0;
  for (auto _ : state) OpMtlxSet(v, i ^= 1);
}
template <class Row>
void BM_Ours_Get(benchmark::State& state) {
  auto& v = ValuesOf<Row>();
  for (auto _ : state) benchmark::DoNotOptimize(OpOursGet(v));
}
template <class Row>
void BM_Mtlx_Get(benchmark::State& state) {
  auto& v = ValuesOf<Row>();
  for (auto _ : state) benchmark::DoNotOptimize(OpMtlxGet(v));
}
#define KEL_PEER_VALUES(Row)               \
  BENCHMARK_TEMPLATE(BM_Ours_SetNew, Row); \
  BENCHMARK_TEMPLATE(BM_Mtlx_SetNew, Row); \
  BENCHMARK_TEMPLATE(BM_Ours_Get, Row);    \
  BENCHMARK_TEMPLATE(BM_Mtlx_Get, Row);
KEL_PEER_VALUES(FloatRow)
KEL_PEER_VALUES(Color4Row)
KEL_PEER_VALUES(Matrix44Row)
KEL_PEER_VALUES(FileRow)

// --- shaders of 20 parameters ---

// The types of the wide kind's parameters, in order, on both sides, and a
// value of each.
const char* const kOurTypes[] = {"KelRmaScalar", "KelRmaInteger", "KelRmaBoolean",
                                 "KelRmaColor",  "KelRmaVector",  "KelRmaString"};
const char* const kMtlxTypes[] = {"float", "integer", "boolean", "color4", "vector3", "string"};

void SetOurValues(KelIRmaShader* shader, int seed) {
  const float reals[4] = {0.001f * static_cast<float>(seed), 0.5f, 0.25f, 1.0f};
  const int integer = seed;
  const bool boolean = seed % 2 == 0;
  const KelString text("brushed");
  for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) {
    KelString type;
    if (KelFailed(parameter->GetType(type))) continue;
    const void* value = reals;
    if (type == KelString("KelRmaInteger")) value = &integer;
    else if (type == KelString("KelRmaBoolean")) value = &boolean;
    else if (type == KelString("KelRmaString")) value = &text;
    else if (type == KelString("KelRmaVoid")) continue;
    parameter->SetValue(value);
  }
}

void SetMtlxValue(const mx::InputPtr& input, int type, int seed) {
  switch (type) {
    case 0: input->setValue(0.001f * static_cast<float>(seed)); break;
    case 1: input->setValue(seed); break;
    case 2: input->setValue(seed % 2 == 0); break;
    case 3: input->setValue(mx::Color4(0.5f, 0.25f, 1.0f, 1.0f)); break;
    case 4: input->setValue(mx::Vector3(0.5f, 0.25f, 1.0f)); break;
    default: input->setValue(std::string("brushed")); break;
  }
}

__attribute__((noinline)) KelIRmaShader_var OpOursCreate(KelIContainer_var& container) {
  KelIRmaShader_var shader;
  static KelString kind("KelFixtureWide20");
  Manager()->CreateShader(container, kind, shader.Put());
  return shader;
}
__attribute__((noinline)) mx::NodePtr OpMtlxCreate(const mx::DocumentPtr& document, const std::string& name) {
  mx::NodePtr node = document->addNode("wide20", name, "surfaceshader");
  for (int i = 0; i < 20; ++i) node->addInput("p" + std::to_string(i), kMtlxTypes[i % 6]);
  return node;
}

void BM_Ours_Create20(benchmark::State& state) {
  Manager();
  auto document = std::make_unique<KelDocument>();
  KelIContainer_var container(KelAdopt, document->GetContainer());
  long made = 0;
  for (auto _ : state) {
    KelIRmaShader_var shader = OpOursCreate(container);
    state.PauseTiming();
    LifeCycleObject_var(shader.get())->Remove(0);
    shader = nullptr;
    if (++made % 1000 == 0) {  // the kind's start-up features of each creation stay: start again
      container = nullptr;
      document = std::make_unique<KelDocument>();
      container.Attach(document->GetContainer());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Ours_Create20)->Unit(benchmark::kMicrosecond);

void BM_Mtlx_Create20(benchmark::State& state) {
  mx::DocumentPtr document = mx::createDocument();
  for (auto _ : state) {
    mx::NodePtr node = OpMtlxCreate(document, "s");
    state.PauseTiming();
    document->removeNode("s");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Mtlx_Create20)->Unit(benchmark::kMicrosecond);

// A document of `count` shaders of 20 parameters, every value set.
struct OurDocument {
  explicit OurDocument(int count) : document(new KelDocument()) {
    KelIContainer_var container(KelAdopt, document->GetContainer());
    shaders.resize(static_cast<size_t>(count));
    KelString kind("KelFixtureWide20");
    for (int i = 0; i < count; ++i) {
      Manager()->CreateShader(container, kind, shaders[static_cast<size_t>(i)].Put());
      SetOurValues(shaders[static_cast<size_t>(i)], i);
    }
  }
  ~OurDocument() {
    shaders.clear();
    document.reset();
  }
  std::unique_ptr<KelDocument> document;
  std::vector<KelIRmaShader_var> shaders;
};

mx::DocumentPtr MtlxDocument(int count) {
  mx::DocumentPtr document = mx::createDocument();
  for (int i = 0; i < count; ++i) {
    mx::NodePtr node = OpMtlxCreate(document, "s" + std::to_string(i));
    int k = 0;
    for (const mx::InputPtr& input : node->getInputs()) SetMtlxValue(input, k++ % 6, i);
  }
  return document;
}

__attribute__((noinline)) void OpOursUpgrade(KelIRmaShader* shader) {
  shader->SetVersion(0);  // stored by another version: a full rebuild
  Manager()->UpgradeShader(shader);
}
// A new node of the new definition keeping every input that matches, in the
// old one's place.
__attribute__((noinline)) void OpMtlxUpgrade(const mx::DocumentPtr& document, const mx::NodePtr& old) {
  const std::string name = old->getName();
  mx::NodePtr node = document->addNode(old->getCategory(), name + "__next", old->getType());
  node->setVersionString("2");
  for (const mx::InputPtr& input : old->getInputs())
    node->addInput(input->getName(), input->getType())->setValueString(input->getValueString());
  document->removeNode(name);
  node->setName(name);
}

void BM_Ours_Upgrade20InDocument(benchmark::State& state) {
  OurDocument document(static_cast<int>(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    OpOursUpgrade(document.shaders[next]);
    next = (next + 1) % document.shaders.size();
  }
}
BENCHMARK(BM_Ours_Upgrade20InDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Mtlx_Upgrade20InDocument(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  mx::DocumentPtr document = MtlxDocument(count);
  int next = 0;
  for (auto _ : state) {
    OpMtlxUpgrade(document, document->getNode("s" + std::to_string(next)));
    next = (next + 1) % count;
  }
}
BENCHMARK(BM_Mtlx_Upgrade20InDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// --- files ---

std::string BenchPath(const char* side, int count, const char* extension) {
  return "/tmp/kelrma-bench-peer-" + std::to_string(::getpid()) + "-" + side + "-" + std::to_string(count) + extension;
}

// Shaders per iteration, so that compare.py gives the time per shader.
void PerShader(benchmark::State& state, int count) { state.counters["shaders"] = count; }

__attribute__((noinline)) std::unique_ptr<KelDocument> OpOursLoad(const std::string& path) {
  return std::unique_ptr<KelDocument>(KelLoadDocument(path));
}
__attribute__((noinline)) mx::DocumentPtr OpMtlxLoad(const std::string& path) {
  mx::DocumentPtr loaded = mx::createDocument();
  mx::readFromXmlFile(loaded, mx::FilePath(path));
  return loaded;
}
__attribute__((noinline)) bool OpOursSave(KelDocument& document, const std::string& path) {
  return KelSucceeded(KelSaveDocument(document, path));
}
__attribute__((noinline)) void OpMtlxSave(const mx::DocumentPtr& document, const std::string& path) {
  mx::writeToXmlFile(document, mx::FilePath(path));
}

void BM_Ours_Load(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("ours", count, ".kel");
  {
    OurDocument document(count);
    KelSaveDocument(*document.document, path);
  }
  for (auto _ : state) {
    std::unique_ptr<KelDocument> loaded = OpOursLoad(path);
    if (!loaded) state.SkipWithError("load failed");
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  PerShader(state, count);
}
BENCHMARK(BM_Ours_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Mtlx_Load(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("mtlx", count, ".mtlx");
  mx::writeToXmlFile(MtlxDocument(count), mx::FilePath(path));
  for (auto _ : state) {
    mx::DocumentPtr loaded = OpMtlxLoad(path);
    state.PauseTiming();
    loaded = nullptr;
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  PerShader(state, count);
}
BENCHMARK(BM_Mtlx_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Ours_Save(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("ours", count, ".kel");
  OurDocument document(count);
  for (auto _ : state)
    if (!OpOursSave(*document.document, path)) state.SkipWithError("save failed");
  std::remove(path.c_str());
  PerShader(state, count);
}
BENCHMARK(BM_Ours_Save)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Mtlx_Save(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = BenchPath("mtlx", count, ".mtlx");
  mx::DocumentPtr document = MtlxDocument(count);
  for (auto _ : state) OpMtlxSave(document, path);
  std::remove(path.c_str());
  PerShader(state, count);
}
BENCHMARK(BM_Mtlx_Save)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- memory ---

// Heap bytes in use (every malloc, operator new included).
long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// Heap per parameter of a document of 10,000 shaders whose values are set.
void BM_Ours_HeapPerParameter(benchmark::State& state) {
  for (auto _ : state) {
    const long long before = HeapInUse();
    auto document = std::make_unique<OurDocument>(10000);
    state.counters["bytes/param"] = static_cast<double>(HeapInUse() - before) / (10000.0 * 20);
    document.reset();
  }
}
BENCHMARK(BM_Ours_HeapPerParameter)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Mtlx_HeapPerParameter(benchmark::State& state) {
  for (auto _ : state) {
    const long long before = HeapInUse();
    mx::DocumentPtr document = MtlxDocument(10000);
    state.counters["bytes/param"] = static_cast<double>(HeapInUse() - before) / (10000.0 * 20);
    document = nullptr;
  }
}
BENCHMARK(BM_Mtlx_HeapPerParameter)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- MaterialX import ---
//
// `kelrma mtlx import` of a file of `count` standard_surface materials, each
// node giving every input of its definition a value (about 2.6 KB a
// material; the 10,000 materials are 26 MB), as the command runs it:
// a process that reads the installed libraries, the file, makes the
// materials and saves the document. MaterialX's side is a process of this
// binary (--mtlx-import FILE LIBRARIES) that reads the same libraries and the
// file and reads every input's typed value. Both are timed from spawn to
// exit; compare.py counts each process's instructions with callgrind.

// A root whose share/kelrma/mtlx/ holds the libraries, for kelrma.
void MakeImportRoot(const std::string& root) {
  const std::filesystem::path folder = std::filesystem::path(root) / "share/kelrma/mtlx";
  std::filesystem::create_directories(folder);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(KEL_MTLX_LIBRARIES, ec))
    if (entry.path().extension() == ".mtlx")
      std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
}

// The root and the files of the benchmark's imports, removed at exit.
struct ImportScratch {
  ImportScratch() : folder("/tmp/kelrma-bench-peer-" + std::to_string(::getpid()) + "-import") {}
  ~ImportScratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  const std::string& Root() {
    if (root.empty()) MakeImportRoot(root = folder + "/root");
    return root;
  }
  std::string folder, root;
};
ImportScratch g_import;
mx::DocumentPtr MtlxLibraries(const std::string& folder) {
  mx::DocumentPtr libraries = mx::createDocument();
  mx::loadLibraries({mx::FilePath(folder)}, mx::FileSearchPath(), libraries);
  return libraries;
}

// Written by MaterialX from the library's definition, so that the file is
// the one MaterialX writes.
void WriteImportFile(int count, const std::string& path) {
  mx::DocumentPtr libraries = MtlxLibraries(KEL_MTLX_LIBRARIES);
  mx::NodeDefPtr nodedef = libraries->getNodeDef("ND_standard_surface_surfaceshader");
  mx::DocumentPtr document = mx::createDocument();
  for (int i = 0; i < count; ++i) {
    mx::NodePtr node = document->addNode("standard_surface", "SR_" + std::to_string(i), "surfaceshader");
    for (const mx::InputPtr& input : nodedef->getActiveInputs())
      if (input->hasValueString())
        node->addInput(input->getName(), input->getType())->setValueString(input->getValueString());
    document->addMaterialNode("M_" + std::to_string(i), node);
  }
  mx::writeToXmlFile(document, mx::FilePath(path));
}

const std::string& ImportFile(int count) {
  static std::map<int, std::string> files;
  std::string& path = files[count];
  if (path.empty()) {
    g_import.Root();
    path = g_import.folder + "/import" + std::to_string(count) + ".mtlx";
    WriteImportFile(count, path);
  }
  return path;
}

// MaterialX's side of an import, in its own process.
int MtlxImport(const std::string& file, const std::string& folder) {
  mx::DocumentPtr document = mx::createDocument();
  mx::readFromXmlFile(document, mx::FilePath(file));
  document->setDataLibrary(MtlxLibraries(folder));
  size_t values = 0;
  for (const mx::NodePtr& node : document->getNodes())
    for (const mx::InputPtr& input : node->getInputs())
      if (mx::ValuePtr value = input->getValue()) ++values;
  return values > 0 ? 0 : 1;
}

// Runs `argv` with KEL_ROOTS naming the import root, its output discarded;
// its exit status.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string roots = "KEL_ROOTS=" + g_import.Root();
  std::vector<char*> env{const_cast<char*>(roots.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string g_self;  // this binary, for MaterialX's process

std::vector<std::string> OurImportCommand(const std::string& document, const std::string& file) {
  return {KELRMA_EXE, "-q", "mtlx", "import", document, file};
}
std::vector<std::string> MtlxImportCommand(const std::string& file) {
  return {g_self, "--mtlx-import", file, KEL_MTLX_LIBRARIES};
}

void BM_Ours_MtlxImport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string document = g_import.folder + "/import.kel";
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(document.c_str());
    const bool made = Spawn({KELRMA_EXE, "-q", "new", document}) == 0;
    state.ResumeTiming();
    if (!made || Spawn(OurImportCommand(document, ImportFile(count))) != 0)
      state.SkipWithError("kelrma mtlx import failed");
  }
}
BENCHMARK(BM_Ours_MtlxImport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mtlx_MtlxImport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state)
    if (Spawn(MtlxImportCommand(ImportFile(count))) != 0) state.SkipWithError("MaterialX's import failed");
}
BENCHMARK(BM_Mtlx_MtlxImport)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- one row N times, for callgrind ---

// The set and get rows of one value type, on both sides: a set writes one
// of two values in turn, so that every call changes the value.
template <class Row>
void AddValueRows(std::map<std::string, std::function<void()>>& rows, const std::string& type) {
  rows["ours-set-" + type] = [] {
    static int i;
    OpOursSet(ValuesOf<Row>(), i ^= 1);
  };
  rows["mtlx-set-" + type] = [] {
    static int i;
    OpMtlxSet(ValuesOf<Row>(), i ^= 1);
  };
  rows["ours-get-" + type] = [] { benchmark::DoNotOptimize(OpOursGet(ValuesOf<Row>())); };
  rows["mtlx-get-" + type] = [] { benchmark::DoNotOptimize(OpMtlxGet(ValuesOf<Row>())); };
}

int CountRow(const std::string& row, long n) {
  std::map<std::string, std::function<void()>> rows = {
      {"ours-create20",
       [] {
         static auto* document = new KelDocument();
         static KelIContainer_var container(KelAdopt, document->GetContainer());
         KelIRmaShader_var shader = OpOursCreate(container);
         LifeCycleObject_var(shader.get())->Remove(0);
       }},
      {"mtlx-create20",
       [] {
         static mx::DocumentPtr document = mx::createDocument();
         OpMtlxCreate(document, "s");
         document->removeNode("s");
       }},
      {"ours-upgrade20",
       [] {
         static auto* document = new OurDocument(1000);
         static size_t next = 0;
         OpOursUpgrade(document->shaders[next]);
         next = (next + 1) % document->shaders.size();
       }},
      {"mtlx-upgrade20",
       [] {
         static mx::DocumentPtr document = MtlxDocument(1000);
         static int next = 0;
         OpMtlxUpgrade(document, document->getNode("s" + std::to_string(next)));
         next = (next + 1) % 1000;
       }},
      // Documents of 1,000 shaders, the files written once beside the process.
      {"ours-load",
       [] {
         static const std::string path = [] {
           const std::string at = BenchPath("ours", 1000, ".kel");
           OurDocument document(1000);
           KelSaveDocument(*document.document, at);
           return at;
         }();
         std::unique_ptr<KelDocument> loaded = OpOursLoad(path);
         if (!loaded) std::abort();
       }},
      {"mtlx-load",
       [] {
         static const std::string path = [] {
           const std::string at = BenchPath("mtlx", 1000, ".mtlx");
           mx::writeToXmlFile(MtlxDocument(1000), mx::FilePath(at));
           return at;
         }();
         OpMtlxLoad(path);
       }},
      {"ours-save",
       [] {
         static auto* document = new OurDocument(1000);
         if (!OpOursSave(*document->document, BenchPath("ours", 1000, ".kel"))) std::abort();
       }},
      {"mtlx-save",
       [] {
         static mx::DocumentPtr document = MtlxDocument(1000);
         OpMtlxSave(document, BenchPath("mtlx", 1000, ".mtlx"));
       }},
  };
  AddValueRows<FloatRow>(rows, "float");
  AddValueRows<Color4Row>(rows, "color4");
  AddValueRows<Matrix44Row>(rows, "matrix44");
  AddValueRows<FileRow>(rows, "file");
  const auto found = rows.find(row);
  if (found == rows.end()) {
    std::fprintf(stderr, "kelrma-bench-peer: no row \"%s\"; rows:", row.c_str());
    for (const auto& entry : rows) std::fprintf(stderr, " %s", entry.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  found->second();  // the first call makes the scene; the count is of calls after it
  for (long i = 0; i < n; ++i) found->second();
  for (const char* side : {"ours", "mtlx"})
    std::remove(BenchPath(side, 1000, std::strcmp(side, "ours") == 0 ? ".kel" : ".mtlx").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return CountRow(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--mtlx-import") == 0) return MtlxImport(argv[2], argv[3]);
  // For compare.py: in the folder FOLDER, the file of an import of N
  // materials, the libraries' root and an empty document; then the root and
  // the two commands, one line each (arguments separated by tabs).
  if (argc == 4 && std::strcmp(argv[1], "--import-commands") == 0) {
    const std::string folder = argv[3], file = folder + "/import.mtlx", document = folder + "/import.kel";
    MakeImportRoot(folder + "/root");
    WriteImportFile(std::atoi(argv[2]), file);
    g_import.root = folder + "/root";
    if (Spawn({KELRMA_EXE, "-q", "new", document}) != 0) return 1;
    std::printf("%s\n", g_import.root.c_str());
    for (const auto& command : {OurImportCommand(document, file), MtlxImportCommand(file)}) {
      for (const std::string& arg : command) std::printf("%s\t", arg.c_str());
      std::printf("\n");
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

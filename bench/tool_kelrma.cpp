// The kelrma host's document operations next to the library calls they are
// made of, so that the ratio shows what the host adds: finding the material
// and parameter by name and reading the value from words (set), and the
// before/after snapshots and the report around UpgradeShader (upgrade).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KelBenchHeap.h"
#include "KelRmaHost.h"
#include "KelRmaJson.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"

namespace {

// Documents of many "KelSamplePlastic" materials (12 parameters each, a
// third with a diffuse colour of their own, half with a roughness) saved in
// a folder of the process's own, removed at exit. They are made with the
// kind's first version, before the demo root brings the second
// (AddDemoRoot), so that they have something to upgrade.
class LargeDocuments {
 public:
  static constexpr int kParameters = 12;  // of a KelSamplePlastic version 1
  enum Size { k1k, k100k, k1m };
  static const std::string& Path(Size size) { return Get()._paths[size]; }
  static int Materials(Size size) { return kMaterials[size]; }
  static long long Parameters(Size size) { return static_cast<long long>(kMaterials[size]) * kParameters; }
  // A copy of the document to change (`set`, `upgrade`), made anew by Fresh.
  static std::string Scratch(Size size) { return Get()._folder + "/scratch-" + std::to_string(size) + ".kel"; }
  static void Fresh(Size size) {
    std::filesystem::copy_file(Path(size), Scratch(size), std::filesystem::copy_options::overwrite_existing);
  }

 private:
  static constexpr int kMaterials[3] = {1000, 8334, 83334};  // 12k, 10^5 and 10^6 parameters
  static LargeDocuments& Get() {
    static LargeDocuments documents;
    return documents;
  }
  LargeDocuments() {
    KelRmaLoadHost();
    _folder = (std::filesystem::temp_directory_path() / ("kelrma-bench-large-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(_folder);
    for (int size = 0; size < 3; ++size) {
      _paths[size] = _folder + "/doc-" + std::to_string(kMaterials[size]) + ".kel";
      KelDocument document;
      const float colour[4] = {0.1f, 0.2f, 0.3f, 1.0f}, roughness = 0.3f;
      for (int i = 0; i < kMaterials[size]; ++i) {
        KelIRmaShader_var shader =
            KelRmaMaterialShader(KelRmaAddNewMaterial(document, "M" + std::to_string(i), "KelSamplePlastic"));
        if (i % 3 == 0) KelRmaFindParameter(shader, "diffuse")->SetValue(colour);
        if (i % 2 == 0) KelRmaFindParameter(shader, "roughness")->SetValue(&roughness);
      }
      KelSaveDocument(document, _paths[size], nullptr);
    }
  }
  ~LargeDocuments() {
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
  }
  std::string _folder, _paths[3];
};

// Adds the demo root (the second version of KelSamplePlastic) once.
void AddDemoRoot() {
  static bool added = false;
  if (added) return;
  added = true;
  LargeDocuments::Path(LargeDocuments::k1k);  // made with the first version
  KelAddRoot(KEL_DEMO_ROOT);
  KelReloadCatalogs();
  KelRunExitCallbacks();
}

// A document with one "Red" material of the sample plastic kind; the kind's
// version 2 is current when `newer` (the demo root is added once).
struct Scene {
  explicit Scene(bool newer) {
    KelRmaLoadHost();
    if (newer) AddDemoRoot();
    KelRmaAddMaterial(document, "Red", "KelSamplePlastic");
    KelRmaLinkParameter(document, "Red", "bump", "KelSampleBump");
    shader = KelRmaMaterialShader(KelRmaFindMaterial(document, "Red"));
  }
  KelDocument document;
  KelIRmaShader_var shader;
};

void BM_KelrmaHostSet(benchmark::State& state) {
  Scene scene(false);
  const std::vector<std::string> words[2] = {{"0.1,0.2,0.3,1"}, {"0.4,0.5,0.6,1"}};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(KelRmaSetParameter(scene.document, "Red", "diffuse", words[i ^= 1]));
}
BENCHMARK(BM_KelrmaHostSet);

// The host call behind the Python module's `shader["ior"] = x`
// (bench/python_set.py measures that from Python).
void BM_KelrmaHostSetScalar(benchmark::State& state) {
  Scene scene(false);
  const std::vector<std::string> words[2] = {{"1.25"}, {"1.5"}};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(KelRmaSetParameter(scene.document, "Red", "ior", words[i ^= 1]));
}
BENCHMARK(BM_KelrmaHostSetScalar);

void BM_KelrmaRawSetValue(benchmark::State& state) {
  Scene scene(false);
  KelIRmaParameter_var diffuse = KelRmaFindParameter(scene.shader, "diffuse");
  const float values[2][4] = {{0.1f, 0.2f, 0.3f, 1.0f}, {0.4f, 0.5f, 0.6f, 1.0f}};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(diffuse->SetValue(values[i ^= 1]));
}
BENCHMARK(BM_KelrmaRawSetValue);

// A document in memory of `materials` "KelSamplePlastic" materials named
// M0, M1, ..., made once per size and kept for the process.
KelDocument& MaterialsDocument(int materials) {
  static auto* documents = new std::map<int, std::unique_ptr<KelDocument>>();  // never destroyed
  std::unique_ptr<KelDocument>& document = (*documents)[materials];
  if (!document) {
    KelRmaLoadHost();
    document = std::make_unique<KelDocument>();
    for (int i = 0; i < materials; ++i) KelRmaAddNewMaterial(*document, "M" + std::to_string(i), "KelSamplePlastic");
  }
  return *document;
}

// One edit by material name, as a script or the editor makes it (they keep
// the document's material index), on documents of 1,000 and 100,000
// materials: the time per edit does not grow with the document. The
// materials edited are spread over the document. index/material is what the
// index holds per material, in heap bytes.
void BM_KelrmaIndexedSet(benchmark::State& state) {
  const int materials = static_cast<int>(state.range(0));
  KelDocument& document = MaterialsDocument(materials);
  KelRmaMaterialIndex index(document);
  kel_bench_heap::Start();
  index.Find("M0");  // the first look reads the document once
  kel_bench_heap::Stop();
  state.counters["index/material"] = static_cast<double>(kel_bench_heap::Bytes()) / materials;
  const std::vector<std::string> words[2] = {{"0.25"}, {"0.5"}};
  long i = 0;
  for (auto _ : state) {
    const std::string material = "M" + std::to_string((i * 7919) % materials);
    benchmark::DoNotOptimize(KelRmaSetParameter(document, material, "roughness", words[++i & 1]));
  }
}
BENCHMARK(BM_KelrmaIndexedSet)->Arg(1000)->Arg(100000)->Iterations(20000);

// The same edit by a one-shot command (no index): the walk to the material,
// which grows with the document (up to the material found: half of it on
// average).
void BM_KelrmaWalkedSet(benchmark::State& state) {
  const int materials = static_cast<int>(state.range(0));
  KelDocument& document = MaterialsDocument(materials);
  const std::vector<std::string> words[2] = {{"0.25"}, {"0.5"}};
  long i = 0;
  for (auto _ : state) {
    const std::string material = "M" + std::to_string((i * 7919) % materials);
    benchmark::DoNotOptimize(KelRmaSetParameter(document, material, "roughness", words[++i & 1]));
  }
}
BENCHMARK(BM_KelrmaWalkedSet)->Arg(1000)->Arg(100000)->Iterations(20)->Unit(benchmark::kMicrosecond);

// One add of a material by name (the name checked against the document's),
// as a script's `add_material` makes it, on the same documents.
void BM_KelrmaIndexedAdd(benchmark::State& state) {
  const int materials = static_cast<int>(state.range(0));
  KelDocument& document = MaterialsDocument(materials);
  KelRmaMaterialIndex index(document);
  index.Find("M0");
  static long added = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KelRmaAddMaterial(document, "Added" + std::to_string(added++), "KelSamplePlastic"));
}
BENCHMARK(BM_KelrmaIndexedAdd)->Arg(1000)->Arg(100000)->Iterations(2000);

void BM_KelrmaHostUpgrade(benchmark::State& state) {
  Scene scene(true);
  KelRmaSetParameter(scene.document, "Red", "diffuse", {"0.1,0.2,0.3,1"});
  for (auto _ : state) {
    scene.shader->SetVersion(1);
    benchmark::DoNotOptimize(KelRmaUpgradeDocument(scene.document));
  }
}
BENCHMARK(BM_KelrmaHostUpgrade);

void BM_KelrmaRawUpgradeShader(benchmark::State& state) {
  Scene scene(true);
  KelRmaSetParameter(scene.document, "Red", "diffuse", {"0.1,0.2,0.3,1"});
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  for (auto _ : state) {
    scene.shader->SetVersion(1);
    benchmark::DoNotOptimize(manager->UpgradeShader(scene.shader));
  }
}
BENCHMARK(BM_KelrmaRawUpgradeShader);

void BM_KelrmaHostShow(benchmark::State& state) {
  Scene scene(false);
  for (auto _ : state) {
    std::ostringstream out;
    KelRmaShowDocument(scene.document, out);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_KelrmaHostShow);

// A stream that drops what it is given: the cost of writing `show`'s text,
// not of keeping it.
struct Discard : std::streambuf {
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// `show`, `show --json` and the walk both are written from (each material's
// view read through the library's interfaces, handed to a callback that
// drops it) over a document of 10^5 parameters loaded already: items are
// parameters, so the time per item is the time per parameter, and what the
// show rows take above the walk is the writing of their text; peak_heap is
// what each takes above the loaded document.
void ShowLarge(benchmark::State& state, void (*write)(KelDocument&, std::ostream&)) {
  const LargeDocuments::Size size = LargeDocuments::k100k;
  const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(LargeDocuments::Path(size));
  Discard discard;
  std::ostream out(&discard);
  long long peak = 0;
  for (auto _ : state) {
    kel_bench_heap::Start();
    write(*document, out);
    kel_bench_heap::Stop();
    peak = kel_bench_heap::PeakBytes();
  }
  state.SetItemsProcessed(state.iterations() * LargeDocuments::Parameters(size));
  state.counters["peak_heap"] = static_cast<double>(peak);
}
void BM_KelrmaHostShowLarge(benchmark::State& state) { ShowLarge(state, &KelRmaShowDocument); }
void BM_KelrmaHostShowJsonLarge(benchmark::State& state) { ShowLarge(state, &KelRmaWriteDocumentJson); }
void BM_KelrmaHostViewLarge(benchmark::State& state) {
  ShowLarge(state, [](KelDocument& document, std::ostream&) {
    int materials = 0;
    KelRmaViewMaterials(document, [&materials](const KelRmaMaterialView&) { ++materials; });
    benchmark::DoNotOptimize(materials);
  });
}
BENCHMARK(BM_KelrmaHostShowLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KelrmaHostShowJsonLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KelrmaHostViewLarge)->Unit(benchmark::kMillisecond);

// `upgrade` of a document of 10^5 parameters, every shader of version 1
// (loaded anew, untimed, for each iteration), next to the library's own
// UpgradeShader of the same shaders: items are parameters.
void UpgradeLarge(benchmark::State& state, bool host) {
  KelRmaLoadHost();
  AddDemoRoot();
  const LargeDocuments::Size size = LargeDocuments::k100k;
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<KelDocument> document = KelRmaOpenDocument(LargeDocuments::Path(size));
    std::vector<KelIRmaShader_var> shaders;
    if (!host)
      for (const KelISpecObject_var& material : KelRmaListMaterials(*document))
        shaders.push_back(KelRmaMaterialShader(material));
    state.ResumeTiming();
    if (host) benchmark::DoNotOptimize(KelRmaUpgradeDocument(*document));
    else
      for (const KelIRmaShader_var& shader : shaders) benchmark::DoNotOptimize(manager->UpgradeShader(shader));
    state.PauseTiming();
    shaders.clear();
    document.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * LargeDocuments::Parameters(size));
}
void BM_KelrmaHostUpgradeLarge(benchmark::State& state) { UpgradeLarge(state, true); }
void BM_KelrmaRawUpgradeLarge(benchmark::State& state) { UpgradeLarge(state, false); }
BENCHMARK(BM_KelrmaHostUpgradeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KelrmaRawUpgradeLarge)->Unit(benchmark::kMillisecond);

// The MaterialX libraries of ../shared/materialx linked into a root of this
// process's own: a command run with it reads their definitions as kinds, as
// an installation with MaterialX does. "" when they are not at hand.
const std::string& MtlxRoot() {
  static std::string root = [] {
    const std::filesystem::path libraries = std::filesystem::path(KEL_SOURCE_DIR) / ".." / "shared/materialx/libraries";
    std::error_code ec;
    if (!std::filesystem::is_directory(libraries, ec)) return std::string();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelrma-bench-mtlx-root-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "share/kelrma/mtlx");
    for (const auto& entry : std::filesystem::directory_iterator(libraries, ec))
      if (entry.path().extension() == ".mtlx")
        std::filesystem::create_symlink(entry.path(), folder / "share/kelrma/mtlx" / entry.path().filename(), ec);
    return folder.string();
  }();
  struct Remove {
    ~Remove() {
      std::error_code ignored;
      if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
  };
  static Remove remove;
  return root;
}

// Runs commands from a process forked before the benchmarks start, which
// stays small: a spawned command's peak resident memory counts from the peak
// of the process that spawns it, and this one builds large documents.
class Spawner {
 public:
  static Spawner& Get() { return _instance; }

  // Runs `argv` (its program first) with the environment `env` to its end,
  // its output dropped. False when it could not run or did not exit 0;
  // *peakKiB is its peak resident memory in KiB.
  bool Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, long* peakKiB) {
    std::string message = std::to_string(argv.size()) + '\0';
    for (const std::string& s : argv) message += s + '\0';
    for (const std::string& s : env) message += s + '\0';
    const uint64_t size = message.size();
    Reply reply{};
    if (!WriteAll(_requests, &size, sizeof size) || !WriteAll(_requests, message.data(), message.size()) ||
        !ReadAll(_replies, &reply, sizeof reply))
      return false;
    *peakKiB = reply.peakKiB;
    return reply.ok;
  }

 private:
  struct Reply {
    bool ok;
    long peakKiB;
  };
  Spawner() {
    int requests[2], replies[2];
    if (pipe(requests) != 0 || pipe(replies) != 0) return;
    _server = fork();
    if (_server == 0) {
      close(requests[1]);
      close(replies[0]);
      Serve(requests[0], replies[1]);
      _exit(0);
    }
    close(requests[0]);
    close(replies[1]);
    _requests = requests[1];
    _replies = replies[0];
  }
  ~Spawner() {
    if (_server <= 0) return;
    close(_requests);
    close(_replies);
    waitpid(_server, nullptr, 0);
  }

  static bool WriteAll(int fd, const void* data, size_t size) {
    for (const char* p = static_cast<const char*>(data); size > 0;) {
      const ssize_t n = write(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static bool ReadAll(int fd, void* data, size_t size) {
    for (char* p = static_cast<char*>(data); size > 0;) {
      const ssize_t n = read(fd, p, size);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Until the benchmark process closes its end: one command per request.
  static void Serve(int requests, int replies) {
    for (uint64_t size = 0; ReadAll(requests, &size, sizeof size);) {
      std::string message(size, '\0');
      if (!ReadAll(requests, &message[0], size)) return;
      std::vector<char*> strings;
      for (size_t at = 0; at < message.size(); at = message.find('\0', at) + 1) strings.push_back(&message[at]);
      const size_t argc = std::strtoul(strings[0], nullptr, 10);
      std::vector<char*> argv(strings.begin() + 1, strings.begin() + 1 + static_cast<long>(argc));
      std::vector<char*> env(strings.begin() + 1 + static_cast<long>(argc), strings.end());
      argv.push_back(nullptr);
      env.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      pid_t child = -1;
      const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), env.data());
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      struct rusage usage {};
      Reply reply{false, 0};
      if (spawned == 0 && wait4(child, &status, 0, &usage) == child) {
        reply.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        reply.peakKiB = usage.ru_maxrss;
      }
      if (!WriteAll(replies, &reply, sizeof reply)) return;
    }
  }

  static Spawner _instance;
  pid_t _server = -1;
  int _requests = -1, _replies = -1;
};
Spawner Spawner::_instance;

// Runs the kelrma command `args` to its end, its output dropped, with
// KEL_ROOTS set to `roots` when it is not empty. False when it failed. With
// `peakKiB`, the command's peak resident memory in KiB.
bool RunKelrma(const std::vector<std::string>& args, const std::string& roots, long* peakKiB = nullptr) {
  std::vector<std::string> argv{KELRMA_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** v = environ; *v; ++v)
    if (std::strncmp(*v, "KEL_ROOTS=", 10) != 0 || roots.empty()) env.emplace_back(*v);
  if (!roots.empty()) env.push_back("KEL_ROOTS=" + roots);
  long peak = 0;
  const bool ok = Spawner::Get().Run(argv, env, &peak);
  if (peakKiB) *peakKiB = peak;
  return ok;
}

// A whole `kelrma` command on a document of LargeDocuments::Size: `set`
// (a value other than the stored one each time, so that the document is
// saved), `show` and `show --json`; with `mtlx`, with the MaterialX
// libraries installed. peak/file is the command's peak resident memory above
// that of a bare command (`kinds`), over the document file's size.
// Next to it the document's load and save in this process (KelrmaLoadSave):
// what set adds to them is the command's own cost, which at 1k materials is
// mostly fixed (process, host, catalogs).
void KelrmaCommand(benchmark::State& state, LargeDocuments::Size size, const char* command, bool mtlx) {
  if (mtlx && MtlxRoot().empty()) {
    state.SkipWithError("no MaterialX libraries at ../shared/materialx/libraries");
    return;
  }
  LargeDocuments::Fresh(size);
  const std::string path = LargeDocuments::Scratch(size);
  const std::string roots = mtlx ? MtlxRoot() : std::string();
  long bare = 0, peak = 0;
  if (!RunKelrma({"-q", "kinds"}, roots, &bare)) {
    state.SkipWithError("kinds failed");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    std::vector<std::string> args{"-q", command, path};
    if (std::strcmp(command, "set") == 0) args.insert(args.end(), {"M5", "layers", std::to_string(2 + (i++ & 1))});
    if (std::strcmp(command, "show-json") == 0) args = {"-q", "show", path, "--json"};
    long commandPeak = 0;
    if (!RunKelrma(args, roots, &commandPeak)) {
      state.SkipWithError("the command failed");
      return;
    }
    peak = std::max(peak, commandPeak);
  }
  state.counters["peak/file"] =
      1024.0 * static_cast<double>(peak - bare) / static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK_CAPTURE(KelrmaCommand, set_1k, LargeDocuments::k1k, "set", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KelrmaCommand, show_1k, LargeDocuments::k1k, "show", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KelrmaCommand, set_1k_mtlx, LargeDocuments::k1k, "set", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KelrmaCommand, set_1m, LargeDocuments::k1m, "set", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(KelrmaCommand, show_1m, LargeDocuments::k1m, "show", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(KelrmaCommand, show_json_1m, LargeDocuments::k1m, "show-json", false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Loading and saving the document as set does (under its lock, the save
// replacing the file), in this process: the floor of a `set`.
void KelrmaLoadSave(benchmark::State& state, LargeDocuments::Size size) {
  LargeDocuments::Fresh(size);
  const std::string path = LargeDocuments::Scratch(size);
  for (auto _ : state) {
    KelRmaDocumentFile file(path);
    std::unique_ptr<KelDocument> document = file.Load();
    file.Save(*document);
  }
}
BENCHMARK_CAPTURE(KelrmaLoadSave, 1k, LargeDocuments::k1k)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(KelrmaLoadSave, 1m, LargeDocuments::k1m)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

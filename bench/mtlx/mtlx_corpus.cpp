// MaterialX over the corpus of ../shared/materialx (KEL_MTLX_CORPUS names
// another place): reading the node-definition libraries into kinds, importing
// the example materials and exporting them, per node, next to the raw
// CreateShader that importing is mostly made of.
//
//   build/bin/kelrma-bench-mtlx
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>

#include "KelBenchHeap.h"
#include "support/KelMtlxWideFile.h"
#include "KelMtlxNodeDefs.h"
#include "KelRmaJson.h"
#include "KelRmaHost.h"
#include "KelRmaMtlx.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"

namespace {

std::filesystem::path Corpus() {
  const char* named = std::getenv("KEL_MTLX_CORPUS");
  return named ? std::filesystem::path(named) : std::filesystem::path(KEL_SOURCE_DIR) / ".." / "shared" / "materialx";
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Corpus() / folder, ec))
    if (entry.path().extension() == ".mtlx") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The libraries installed in a root of their own, added before anything
// asks the manager; removed at exit.
struct Installed {
  Installed() {
    char pattern[] = "/tmp/kelrma-bench-mtlx-XXXXXX";
    if (!mkdtemp(pattern)) return;
    root = pattern;
    const std::filesystem::path folder = std::filesystem::path(root) / "share/kelrma/mtlx";
    std::filesystem::create_directories(folder);
    for (const std::string& file : Files("libraries"))
      std::filesystem::create_symlink(file, folder / std::filesystem::path(file).filename());
    KelAddRoot(root);
  }
  ~Installed() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  std::string root;
};
const Installed g_installed;

bool Ready(benchmark::State& state) {
  if (Files("libraries").empty()) {
    state.SkipWithError("no MaterialX corpus (set KEL_MTLX_CORPUS)");
    return false;
  }
  KelRmaLoadHost();
  return true;
}

void BM_MtlxReadLibraries(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<std::string> files = Files("libraries");
  int nodedefs = 0;
  for (auto _ : state) {
    kel_mtlx::Library library = kel_mtlx::ReadNodeDefs(files);
    nodedefs = 0;
    for (const kel_mtlx::FileFigures& file : library.files) nodedefs += file.nodedefs;
    benchmark::DoNotOptimize(library);
  }
  state.SetItemsProcessed(state.iterations() * nodedefs);
  state.counters["nodedefs"] = nodedefs;
}
BENCHMARK(BM_MtlxReadLibraries)->Unit(benchmark::kMillisecond);

void BM_MtlxImportMaterials(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<std::string> files = Files("materials");
  int shaders = 0;
  for (auto _ : state) {
    shaders = 0;
    for (const std::string& file : files) {
      KelDocument document;  // the examples reuse material names
      for (const KelRmaMtlxMaterialReport& report : KelRmaMtlxImport(document, file)) shaders += report.shaders;
    }
  }
  state.SetItemsProcessed(state.iterations() * shaders);
  state.counters["shaders"] = shaders;
}
BENCHMARK(BM_MtlxImportMaterials)->Unit(benchmark::kMillisecond);

// A file of `materials` standard_surface materials, each with its own node
// and a value, or (`chain` > 0) all of them using one chain of `chain`
// nodes, which the import copies into each material.
std::string MaterialsFile(int materials, int chain = 0) {
  std::string text = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  if (chain) {
    text +=
        "<constant name=\"n0\" type=\"color3\"><input name=\"value\" type=\"color3\" "
        "value=\"0.5,0.5,0.5\"/></constant>\n";
    for (int i = 1; i < chain; ++i)
      text += "<multiply name=\"n" + std::to_string(i) +
              "\" type=\"color3\"><input name=\"in1\" type=\"color3\" nodename=\"n" + std::to_string(i - 1) +
              "\"/><input name=\"in2\" type=\"color3\" value=\"1,1,1\"/></multiply>\n";
  }
  for (int i = 0; i < materials; ++i) {
    const std::string n = std::to_string(i);
    text += "<standard_surface name=\"SR" + n + "\" type=\"surfaceshader\"><input name=\"" +
            (chain ? "base_color\" type=\"color3\" nodename=\"n" + std::to_string(chain - 1) + "\""
                   : std::string("base\" type=\"float\" value=\"0.5\"")) +
            "/></standard_surface>\n<surfacematerial name=\"M" + n +
            "\" type=\"material\"><input "
            "name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"SR" +
            n + "\"/></surfacematerial>\n";
  }
  return text + "</materialx>\n";
}

// One file of state.range(0) materials into one document, per material: the
// cost of a material must not grow with the materials the document has.
void BM_MtlxImportManyMaterials(benchmark::State& state) {
  if (!Ready(state)) return;
  const int materials = static_cast<int>(state.range(0));
  const std::string file = g_installed.root + "/many.mtlx";
  std::ofstream(file) << MaterialsFile(materials);
  for (auto _ : state) {
    KelDocument document;
    benchmark::DoNotOptimize(KelRmaMtlxImport(document, file));
  }
  state.SetItemsProcessed(state.iterations() * materials);
}
BENCHMARK(BM_MtlxImportManyMaterials)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_MtlxExportMaterials(benchmark::State& state) {
  if (!Ready(state)) return;
  std::vector<std::unique_ptr<KelDocument>> documents;
  int shaders = 0;
  for (const std::string& file : Files("materials")) {
    documents.push_back(std::make_unique<KelDocument>());
    for (const KelRmaMtlxMaterialReport& report : KelRmaMtlxImport(*documents.back(), file)) shaders += report.shaders;
  }
  for (auto _ : state)
    for (const auto& document : documents) benchmark::DoNotOptimize(KelRmaMtlxExportText(*document));
  state.SetItemsProcessed(state.iterations() * shaders);
  state.counters["shaders"] = shaders;
}
BENCHMARK(BM_MtlxExportMaterials)->Unit(benchmark::kMillisecond);

// One element that is wide rather than many small ones, 10^5 of a kind:
// inputs of a node (the import reads and checks the file; the node is of no
// kind installed, so nothing is built), attributes of a node with as many
// children, and inputs of a node definition read into a kind. Reading must be
// linear: a table cleared once per element cost its largest size each time
// (10^5 inputs took 3.0 s, 10^5 attributes 1.45 s, the definition 7.4 s).
using kel_test::Wide;
using kel_test::WideFile;

void BM_MtlxReadWide(benchmark::State& state, Wide wide) {
  KelRmaLoadHost();
  const int n = static_cast<int>(state.range(0));
  const std::string file = g_installed.root + "/wide.mtlx";
  std::ofstream(file) << WideFile(wide, n);
  for (auto _ : state) {
    if (wide == Wide::kNodeDefInputs) {
      benchmark::DoNotOptimize(kel_mtlx::ReadNodeDefs({file}));
      continue;
    }
    KelDocument document;
    try {
      benchmark::DoNotOptimize(KelRmaMtlxImport(document, file));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_MtlxReadWide, inputs, Wide::kInputs)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MtlxReadWide, attributes, Wide::kAttributes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MtlxReadWide, nodedef_inputs, Wide::kNodeDefInputs)->Arg(100000)->Unit(benchmark::kMillisecond);

// Peak heap of an import over the file's size (KelBenchHeap.h): state.range(0)
// standard_surface materials each with its own node, or (range(1) > 0) all
// of them using one chain of range(1) nodes, which the import would copy
// into each material; past the default limit of shaders (which grows with
// the file) it is refused before anything is made. 76 materials over a
// chain of 250 make 19,076 shaders, the most such a small file may: its
// peak is the fixed base an import may take beyond 50 times its file.
void BM_MtlxImportPeak(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string text = MaterialsFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string file = g_installed.root + "/peak.mtlx";
  std::ofstream(file) << text;
  long long peak = 0;
  bool refused = false;
  for (auto _ : state) {
    KelDocument document;
    kel_bench_heap::Start();
    try {
      benchmark::DoNotOptimize(KelRmaMtlxImport(document, file));
    } catch (const KelRmaHostError&) {
      refused = true;
    }
    kel_bench_heap::Stop();
    peak = kel_bench_heap::PeakBytes();
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["peak_mib"] = static_cast<double>(peak) / (1 << 20);
  state.counters["refused"] = refused;
}
BENCHMARK(BM_MtlxImportPeak)
    ->Args({2000, 0})
    ->Args({76, 250})
    ->Args({400, 250})
    ->Args({4000, 250})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The 10^6-parameter document (24,400 standard_surface materials of 41
// parameters, about 46 MB): peak heap over the file's size of `show`,
// `show --json` (into a stream that keeps nothing) and `set` (the load, the
// change and the save), besides what the process holds before.
enum class Large { kShow, kJson, kSet };
void BM_MtlxLargeDocument(benchmark::State& state, Large what) {
  if (!Ready(state)) return;
  static std::string path;
  if (path.empty()) {
    const std::string file = g_installed.root + "/large.mtlx";
    std::ofstream(file) << MaterialsFile(24400);
    KelDocument document;
    KelRmaMtlxImport(document, file);
    path = g_installed.root + "/large.kel";
    std::string error;
    if (KelSaveDocument(document, path, &error) != S_OK) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
  struct Discard : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  } discard;
  std::ostream out(&discard);
  long long peak = 0;
  for (auto _ : state) {
    kel_bench_heap::Start();
    {
      const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(path);
      if (what == Large::kShow) KelRmaShowDocument(*document, out);
      else if (what == Large::kJson) KelRmaWriteDocumentJson(*document, out);
    }
    if (what == Large::kSet)
      KelRmaEditDocument(
          path, [](KelDocument& document) { KelRmaSetParameter(document, "M5", "base", {"0.25"}); },
          KelRmaFileOptions());
    kel_bench_heap::Stop();
    peak = kel_bench_heap::PeakBytes();
  }
  state.counters["file_bytes"] = fileBytes;
  state.counters["peak_per_file_byte"] = static_cast<double>(peak) / fileBytes;
}
BENCHMARK_CAPTURE(BM_MtlxLargeDocument, show, Large::kShow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_MtlxLargeDocument, show_json, Large::kJson)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_MtlxLargeDocument, set, Large::kSet)->Unit(benchmark::kMillisecond)->Iterations(1);

// What one node of an import is mostly made of: a shader of a wide kind
// created through the manager (the factory's InitShader included).
void BM_MtlxRawCreateShader(benchmark::State& state) {
  if (!Ready(state)) return;
  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  KelString type("Mtlx_standard_surface_surfaceshader");
  for (auto _ : state) {
    KelIRmaShader* shader = nullptr;
    KelRmaShaderManager::GetManager()->CreateShader(container, type, &shader);
    KelIRmaShader_var held(KelAdopt, shader);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MtlxRawCreateShader);

}  // namespace

// The feature modeler's operations: attribute tests and values, links, the
// reverse index, events, deep copies, and the memory a parameter feature
// takes.
//
// Memory is read from the C library's heap statistics (mallinfo2: bytes of
// heap blocks in use, headers included), so "bytes/feature" is an upper
// bound of what operator new was asked for.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

namespace {

// Measures the feature modeler in two parts: single operations on features in memory, then whole
// documents built, saved and loaded. MakeFeature instantiates a start-up of the catalog in a
// container, KeyOf finds the key of one of its attributes, and values and links are then set
// through the feature's access with that key. OneFeature bundles these for the small benchmarks,
// while BuildParameters makes the large documents for the disk benchmarks. A key taken from one
// feature is reused on others of its kind, which keeps key lookups out of the loops over many
// parameters.
KelISpecObject_var MakeFeature(const char* startUp, KelIContainer* container, const char* name = "") {
  KelOsmSUHandler handler(KelUnicodeString(startUp), KelUnicodeString(), KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var made;
  handler.Instanciate(made, container, KelUnicodeString(name));
  return made;
}

// `startUp` is the start-up the attribute is looked up under, which need not be the feature's own:
// "Node" of a "KelRmaScalar" feature is asked for under "KelRmaParameter". The key comes back as a
// plain pointer that the callers here don't release.
KelISpecAttrKey* KeyOf(KelISpecObject* feature, const char* startUp, const char* attribute) {
  KelSpecAttrKeyServices record = {"KelRmaCatalog", startUp, attribute, nullptr};
  return KelSpecAttrKeyServices::Get(record, KelISpecAttrAccess_var(feature));
}

// One document with one feature of `startUp`, its access and a key.
struct OneFeature {
  // Members are initialized in the order they are declared, and each needs the one before it:
  // container from document, feature from container, access and key from feature. Reordering the
  // declarations would break this. Without `keyStartUp` the key is looked up under `startUp`
  // itself.
  explicit OneFeature(const char* startUp, const char* keyStartUp = nullptr, const char* attribute = "Value")
      : container(KelAdopt, document.GetContainer()),
        feature(MakeFeature(startUp, container)),
        access(feature),
        key(KeyOf(feature, keyStartUp ? keyStartUp : startUp, attribute)) {}
  // Declared first so that it is destroyed last, after the handles to its contents.
  KelDocument document;
  KelIContainer_var container;
  KelISpecObject_var feature;
  KelISpecAttrAccess_var access;
  KelISpecAttrKey* key;
};

void BM_Feature_HasAttributeIsValuated(benchmark::State& state) {
  OneFeature f("KelRmaScalar");
  // Gives the attribute a value first, so that IsValuated is timed on an attribute that has one.
  f.access->SetReal(f.key, 1.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.access->HasAttribute(f.key));
    benchmark::DoNotOptimize(f.access->IsValuated(f.key));
  }
}
BENCHMARK(BM_Feature_HasAttributeIsValuated);

void BM_Feature_RealSingle(benchmark::State& state) {
  OneFeature f("KelRmaScalar");
  double v = 0.0;
  for (auto _ : state) {
    f.access->SetReal(f.key, v, 0);
    // Each value read feeds the next write, so neither call can be dropped: v is 1 after the first
    // iteration, 2 after the second.
    v = f.access->GetReal(f.key, 0) + 1.0;
  }
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_Feature_RealSingle);

// Every element of a list of N reals read and rewritten by position.
void BM_Feature_RealList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Any count other than 4 selects the matrix, so a new Arg needs a start-up to match. The key is
  // looked up under "KelRmaColor" for both.
  OneFeature f(n == 4 ? "KelRmaColor" : "KelRmaMatrix", "KelRmaColor");
  // Position 0 adds an element to the list, while the timed loop addresses existing ones from 1:
  // with n = 4, the values 0 to 3 are read back at positions 1 to 4.
  for (int i = 0; i < n; ++i) f.access->SetReal(f.key, i, 0);
  for (auto _ : state) {
    for (int p = 1; p <= n; ++p) f.access->SetReal(f.key, f.access->GetReal(f.key, p) + 1.0, p);
  }
  // One item is one element read and rewritten, which makes the rates for 4 and 16 elements
  // comparable.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Feature_RealList)->Arg(4)->Arg(16);

void BM_Feature_String(benchmark::State& state) {
  OneFeature f("KelRmaString");
  const KelUnicodeString shortText("Kd"), longText("a texture file name, longer than inline");
  // Both strings are built before the loop and only referred to here, so the timing covers the
  // modeler's handling and not their construction.
  const KelUnicodeString& text = state.range(0) ? longText : shortText;
  for (auto _ : state) {
    f.access->SetString(f.key, text);
    benchmark::DoNotOptimize(f.access->GetString(f.key));
  }
  state.SetLabel(state.range(0) ? "long (heap)" : "short (inline)");
}
BENCHMARK(BM_Feature_String)->Arg(0)->Arg(1);

void BM_Feature_LinkSetGet(benchmark::State& state) {
  OneFeature f("KelRmaScalar", "KelRmaParameter", "Node");
  KelISpecObject_var a = MakeFeature("KelRmaShader", f.container), b = MakeFeature("KelRmaShader", f.container);
  bool flip = false;
  for (auto _ : state) {
    // Alternating between two targets makes every call change the link, b first and then a,
    // instead of setting the one already there.
    f.access->SetSpecObject(f.key, flip ? a : b);
    // Adopts the reference GetSpecObject returns, so it is released at the end of the iteration.
    KelISpecObject_var linked(KelAdopt, f.access->GetSpecObject(f.key));
    benchmark::DoNotOptimize(linked.get());
    flip = !flip;
  }
}
BENCHMARK(BM_Feature_LinkSetGet);

// A node linked by two parameters in a document of N scalar parameters:
// the listing costs what it returns, not the size of the document.
void BM_Feature_ListPointingAttributes(benchmark::State& state) {
  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  KelISpecObject_var node = MakeFeature("KelRmaShader", container);
  std::vector<KelISpecObject_var> parameters;
  KelISpecAttrKey* nodeKey = nullptr;
  for (int64_t i = 0; i < state.range(0); ++i) {
    KelISpecObject_var p = MakeFeature("KelRmaScalar", container);
    // One key, taken from the first parameter, serves the others, since they share a start-up.
    if (!nodeKey) nodeKey = KeyOf(p, "KelRmaParameter", "Node");
    // Only the first two parameters link to the node, so the result stays at two entries whether N
    // is 1000 or 100000.
    if (i < 2) KelISpecAttrAccess_var(p)->SetSpecObject(nodeKey, node);
  }
  for (auto _ : state) {
    // The caller owns the returned list; the unique_ptr deletes it in each iteration, and that
    // deletion is part of the time.
    std::unique_ptr<KelListOfPointingAttributes> list(
        node->ListPointingAttributes("KelISpecObject", KelUnicodeString(), KelUnicodeString()));
    benchmark::DoNotOptimize(list.get());
  }
  state.counters["features"] = static_cast<double>(document.FeatureCount());
}
BENCHMARK(BM_Feature_ListPointingAttributes)->Arg(1000)->Arg(100000);

class NullObserver : public KelModelObserver {
 public:
  // Counting is the least an observer can do, so the time is nearly all dispatch. The total is
  // read after the loop.
  void OnModelEvent(KelBaseUnknown*, const KelModelNotification&) override { ++count; }
  long count = 0;
};

void BM_Feature_DispatchToOneObserver(benchmark::State& state) {
  OneFeature f("KelRmaShader", "KelRmaShader", "Usage");
  NullObserver observer;
  // The observer lives on the stack and is registered by address, so it must be removed before
  // this function returns.
  KelAddModelObserver(&observer);
  KelIModelEvents_var events(f.feature);
  // Built once, outside the loop, so that only Dispatch is timed.
  KelModifyAttribut event(f.feature, KelBaseUnknown_var(f.feature.get()), IID_KelIGraphicMaterial(), KelAttributKindAll,
                          KelPathElement());
  for (auto _ : state) events->Dispatch(event);
  KelRemoveModelObserver(&observer);
  benchmark::DoNotOptimize(observer.count);
}
BENCHMARK(BM_Feature_DispatchToOneObserver);

// A shader with 14 parameters and a sub-shader with 4: 20 features, the
// parameters' links pointing at the sub-shader (re-pointed in the copy).
void BM_Feature_InstanciateForCopy20(benchmark::State& state) {
  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  KelISpecObject_var shader = MakeFeature("KelRmaShader", container, "Shader");
  KelISpecObject_var sub = MakeFeature("KelRmaShader", container, "Sub");
  KelISpecAttrKey* parameters = KeyOf(shader, "KelRmaShader", "Parameters");
  KelISpecAttrKey* nodes = KeyOf(shader, "KelRmaShader", "Nodes");
  // This link ties the sub-shader to the shader, so that copying the shader takes it along.
  KelISpecAttrAccess_var(shader)->SetSpecObject(nodes, sub);
  for (int i = 0; i < 18; ++i) {
    KelISpecObject_var p = MakeFeature("KelRmaScalar", container, "Param");
    KelISpecAttrAccess_var a(p);
    a->SetReal(KeyOf(p, "KelRmaScalar", "Value"), i);
    a->SetString(KeyOf(p, "KelRmaParameter", "Name"), KelUnicodeString("Param"));
    // Holds for i = 0, 3, 6, 9, 12 and 15, so six parameters link to the sub-shader; the last of
    // them is one of the sub-shader's own.
    if (i % 3 == 0) a->SetSpecObject(KeyOf(p, "KelRmaParameter", "Node"), sub);
    // Parameters 0 to 13 go to the shader and 14 to 17 to the sub-shader: 14 + 4 parameters and 2
    // shaders make the 20 features.
    KelISpecAttrAccess_var(i < 14 ? shader : sub)->SetSpecObject(parameters, p);
  }
  for (auto _ : state) {
    KelISpecObject_var copy(KelAdopt, static_cast<KelISpecObject*>(InstanciateForCopy(
                                          shader, KelUnicodeString(), KelIContainer_var(), "KelISpecObject", nullptr)));
    // Removes the copy again so the document doesn't grow from one iteration to the next; the
    // removal is timed too, as the label says.
    LifeCycleObject_var(copy)->Remove();
  }
  state.SetLabel("copy + remove of 20 features");
}
BENCHMARK(BM_Feature_InstanciateForCopy20);

// The figure covers the whole process, so only the difference between two readings means anything.
size_t HeapInUse() { return mallinfo2().uordblks; }

// 100k "KelRmaScalar" parameters with a short name and a value, standalone
// and as the parameters of shaders (one link each in a shader's list).
void BM_Feature_BytesPerScalarParameter(benchmark::State& state) {
  const bool inShaders = state.range(0) != 0;
  const int count = 100000;
  double bytesPerFeature = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto document = std::make_unique<KelDocument>();
    KelIContainer_var container(KelAdopt, document->GetContainer());
    KelISpecObject_var probe = MakeFeature("KelRmaScalar", container);
    KelISpecAttrKey* name = KeyOf(probe, "KelRmaParameter", "Name");
    KelISpecAttrKey* value = KeyOf(probe, "KelRmaScalar", "Value");
    KelISpecAttrKey* parameters = KeyOf(MakeFeature("KelRmaShader", container), "KelRmaShader", "Parameters");
    std::vector<KelISpecObject_var> shaders;
    // Makes 5000 shaders for the 20-per-shader case and none for the standalone one. They exist
    // before the first heap reading, so their creation isn't charged to the parameters; the growth
    // of their lists is.
    for (int s = 0; s < count / 20 && inShaders; ++s) shaders.push_back(MakeFeature("KelRmaShader", container));
    state.ResumeTiming();
    const size_t before = HeapInUse();
    for (int i = 0; i < count; ++i) {
      KelOsmSUHandler handler(KelUnicodeString("KelRmaScalar"), KelUnicodeString(),
                              KelUnicodeString("KelRmaCatalog.feat"));
      KelISpecObject_var p;
      handler.Instanciate(p, container, KelUnicodeString("Kd"));
      KelISpecAttrAccess_var a(p);
      a->SetString(name, KelUnicodeString("Kd"));
      a->SetReal(value, 0.5);
      // i / 20 sends parameters 0 to 19 to shader 0 and the last, 99999, to shader 4999, the end
      // of the vector.
      if (inShaders) KelISpecAttrAccess_var(shaders[static_cast<size_t>(i / 20)])->SetSpecObject(parameters, p);
    }
    // Read while the document still holds all its parameters, and before anything is torn down.
    // Each iteration overwrites the value, so the counter reports the last one.
    bytesPerFeature = static_cast<double>(HeapInUse() - before) / count;
    // Tearing down is kept out of the time, which covers building alone.
    state.PauseTiming();
    shaders.clear();
    container = nullptr;
    document.reset();
    state.ResumeTiming();
  }
  state.counters["bytes/feature"] = bytesPerFeature;
  state.SetItemsProcessed(state.iterations() * count);
  state.SetLabel(inShaders ? "20 per shader" : "standalone");
}
BENCHMARK(BM_Feature_BytesPerScalarParameter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// --- documents on disk ---
//
// Saving and loading N scalar parameters, beside building them through the
// modeler's operations. Saving flushes the file to the disk: "user_us/param"
// leaves out the kernel's part. Loading reports the heap the loaded document
// holds and the most the heap held above its start while loading, both
// counted by the allocation functions of this binary (KelBenchHeap.h).

#include "KelBenchHeap.h"

namespace {

// On Linux ru_maxrss is in kilobytes and is the process's high-water mark. It never falls, so a
// benchmark that stays below an earlier peak shows a growth of 0.
long MaxRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Joins the two fields into seconds: 2 s and 500000 µs give 2.5. Time spent in the kernel is in
// ru_stime and isn't counted.
double UserSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
}

// N scalar parameters with a name and a value, 20 to a shader, built through
// the modeler's own operations.
std::unique_ptr<KelDocument> BuildParameters(int count) {
  auto document = std::make_unique<KelDocument>();
  KelIContainer_var container(KelAdopt, document->GetContainer());
  KelISpecObject_var shader, probe = MakeFeature("KelRmaScalar", container);
  KelISpecAttrKey* name = KeyOf(probe, "KelRmaParameter", "Name");
  KelISpecAttrKey* value = KeyOf(probe, "KelRmaScalar", "Value");
  // The probe served only to look up the keys, which stay in use after it. Removing it leaves just
  // the parameters and their shaders: 1000 parameters come with 50 shaders.
  LifeCycleObject_var(probe)->Remove();
  KelISpecAttrKey* parameters = nullptr;
  KelOsmSUHandler handler(KelUnicodeString("KelRmaScalar"), KelUnicodeString(), KelUnicodeString("KelRmaCatalog.feat"));
  for (int i = 0; i < count; ++i) {
    // True at i = 0, so `shader` and `parameters` are set before the first parameter is linked,
    // and again at 20, 40 and so on. A count of 0 makes no shader at all.
    if (i % 20 == 0) {
      shader = MakeFeature("KelRmaShader", container, "Shader");
      if (!parameters) parameters = KeyOf(shader, "KelRmaShader", "Parameters");
    }
    KelISpecObject_var p;
    handler.Instanciate(p, container, KelUnicodeString("Kd"));
    KelISpecAttrAccess_var a(p);
    a->SetString(name, KelUnicodeString("Kd"));
    a->SetReal(value, 0.001 * i);
    KelISpecAttrAccess_var(shader)->SetSpecObject(parameters, p);
  }
  return document;
}

// The count is part of the name, so each size has its own file, and saving and loading agree on
// it.
std::string BenchPath(int count) { return "/tmp/kelrma-bench-doc-" + std::to_string(count) + ".kelrma"; }

// Gives 0 if the file can't be examined, which shows as a zero byte rate.
int64_t FileBytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void BM_Doc_BuildThroughOperations(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto document = BuildParameters(count);
    benchmark::DoNotOptimize(document.get());
    // Destroying the document is left out of the time. The timer must run again before the
    // iteration ends, since the next build is timed.
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Doc_BuildThroughOperations)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Doc_Save(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto document = BuildParameters(count);
  // Both readings come after the document is built, so the counters cover what saving adds.
  const long rss = MaxRssKb();
  const double user = UserSeconds();
  for (auto _ : state) {
    if (KelFailed(KelSaveDocument(*document, BenchPath(count)))) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * count);
  // bytes_per_second: the file's bytes over the CPU time (the disk's flush
  // comes on top in real time).
  state.SetBytesProcessed(state.iterations() * FileBytes(BenchPath(count)));
  // Microseconds of user time per parameter saved: 0.1 s over 50 saves of 1000 parameters is 2.
  state.counters["user_us/param"] = (UserSeconds() - user) * 1e6 / static_cast<double>(state.iterations() * count);
  state.counters["maxrss_growth_kB"] = static_cast<double>(MaxRssKb() - rss);
}
BENCHMARK(BM_Doc_Save)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Doc_Load(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  {
    // The file is written here, so loading doesn't depend on the save benchmark having run. The
    // block destroys the source document before the loads begin.
    auto document = BuildParameters(count);
    KelSaveDocument(*document, BenchPath(count));
  }
  const int64_t bytes = FileBytes(BenchPath(count));
  // The high-water mark already includes building and saving the document, so the growth shows
  // only what loading needs beyond that.
  const long rss = MaxRssKb();
  long long held = 0, peak = 0;
  for (auto _ : state) {
    kel_bench_heap::Start();
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(BenchPath(count)));
    state.PauseTiming();
    // Read while `loaded` is alive, so this is what the finished document holds. After the reset
    // below, its memory would be gone from the figure.
    held = kel_bench_heap::Bytes();
    peak = kel_bench_heap::PeakBytes();
    kel_bench_heap::Stop();
    if (!loaded) state.SkipWithError("load failed");
    loaded.reset();
    state.ResumeTiming();
  }
  // The size was taken before the loop, so the file is no longer needed.
  std::remove(BenchPath(count).c_str());
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["maxrss_growth_kB"] = static_cast<double>(MaxRssKb() - rss);
  state.counters["doc_bytes/param"] = static_cast<double>(held) / count;
  state.counters["peak_bytes/param"] = static_cast<double>(peak) / count;
  // Compares the peak with what remains: a peak of 3 MB for a document of 2 MB gives 1.5. The test
  // avoids dividing by zero when nothing is held. Both figures come from the last iteration.
  state.counters["peak/doc"] = held > 0 ? static_cast<double>(peak) / static_cast<double>(held) : 0.0;
}
BENCHMARK(BM_Doc_Load)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

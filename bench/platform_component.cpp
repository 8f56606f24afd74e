// The object modeler's hot paths: interface queries (bound, first, own),
// reference counting and handle copies. The "allocs" counter is the number of
// operator new calls per iteration; a query for an interface already bound
// must make none.
#include <benchmark/benchmark.h>

#include "KelBenchHeap.h"

#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelMetaClass.h"
#include "platform/KelVar.h"

namespace {

// Times what it costs to reach KelIBenchPing on an object by two routes. KelBenchHost gets it from
// outside: its late type is the name KelBenchPingExt extends, and s_pingRow ties that extension to
// the interface through CreateBenchPing, which builds the tie that forwards calls. KelBenchOwnPing
// derives from the interface and needs no row. The query and copy benchmarks read the allocation
// count after their setup and hand it to ReportAllocations after the loop.
class KelIBenchPing : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIBenchPing)
 public:
  virtual int Ping() = 0;
};
KEL_DEFINE_INTERFACE(KelIBenchPing, KelBaseUnknown, {0x7e57b001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}})

class KelBenchPingExt : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS(KelBenchPingExt, "KelBenchHost", "KelBench")
 public:
  int Ping() { return 1; }
};

class TIEKelIBenchPing : public KelTieBase<KelIBenchPing> {
 public:
  using KelTieBase<KelIBenchPing>::KelTieBase;
  // The downcast is unchecked: it holds because s_pingRow pairs this tie's creation function with
  // KelBenchPingExt alone.
  int Ping() override { return static_cast<KelBenchPingExt*>(_implementation)->Ping(); }
};

KelBaseUnknown* CreateBenchPing(KelBaseUnknown* implementation, KelBaseUnknown*) {
  return KelCreateBinding<TIEKelIBenchPing, KelIBenchPing>(implementation);
}
KelFillDictionary s_pingRow(KelBenchPingExt::MetaObject(), KelIBenchPing::MetaObject(), &CreateBenchPing, nullptr, 1);

// An object of late type "KelBenchHost", as a feature would be.
class KelBenchHost : public KelBaseUnknown {
 public:
  const KelLateType* GetLateType() const override { return _type; }

 private:
  // Must be spelled exactly as in KEL_DECLARE_EXTENSION_CLASS above, or the extension no longer
  // applies to this object. The name is interned at construction, outside the timed loops.
  const KelLateType* _type = KelLateType::Intern("KelBenchHost");
};

// A component implementing the interface itself.
class KelBenchOwnPing : public KelIBenchPing {
 public:
  int Ping() override { return 2; }
};

// kAvgIterations divides the difference by the iteration count: 3000 allocations over 1000
// iterations show as 3.
void ReportAllocations(benchmark::State& state, long before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(kel_bench_heap::Allocations() - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_QueryInterfaceBound(benchmark::State& state) {
  KelBaseUnknown_var host(KelAdopt, new KelBenchHost());
  KelVar<KelIBenchPing> held = host.get();  // keeps extension and binding linked
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    void* out = nullptr;
    host->QueryInterface(KelIBenchPing::ClassId(), &out);
    benchmark::DoNotOptimize(out);
    // Gives back the reference the query returned, so the count ends each iteration where it
    // began.
    static_cast<KelBaseUnknown*>(out)->Release();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_QueryInterfaceBound);

void BM_QueryInterfaceFirst(benchmark::State& state) {
  KelBaseUnknown_var host(KelAdopt, new KelBenchHost());
  // No handle to the interface is held here, unlike in the bound case, so each iteration has to
  // create the binding again.
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    void* out = nullptr;
    host->QueryInterface(KelIBenchPing::ClassId(), &out);
    benchmark::DoNotOptimize(out);
    static_cast<KelBaseUnknown*>(out)->Release();  // binding, then extension, go
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_QueryInterfaceFirst);

void BM_QueryInterfaceOwn(benchmark::State& state) {
  // The object implements the interface itself, so neither the dictionary row nor an extension
  // takes part.
  KelBaseUnknown_var own(KelAdopt, new KelBenchOwnPing());
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    void* out = nullptr;
    own->QueryInterface(KelIBenchPing::ClassId(), &out);
    benchmark::DoNotOptimize(out);
    static_cast<KelBaseUnknown*>(out)->Release();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_QueryInterfaceOwn);

void BM_QueryInterfaceByName(benchmark::State& state) {
  KelBaseUnknown_var host(KelAdopt, new KelBenchHost());
  // Held for the same reason as in BM_QueryInterfaceBound: the loop then measures the lookup by
  // name, not the creation of a binding.
  KelVar<KelIBenchPing> held = host.get();
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    KelBaseUnknown* out = host->QueryInterface("KelIBenchPing");
    benchmark::DoNotOptimize(out);
    out->Release();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_QueryInterfaceByName);

void BM_AddRefRelease(benchmark::State& state) {
  KelBaseUnknown_var object(KelAdopt, new KelBenchHost());
  KelBaseUnknown* p = object.get();
  for (auto _ : state) {
    // AddRef must come first: the handle's own reference keeps the count above zero, so Release
    // never destroys the object.
    p->AddRef();
    benchmark::DoNotOptimize(p->Release());
  }
}
BENCHMARK(BM_AddRefRelease);

void BM_VarCopy(benchmark::State& state) {
  KelBaseUnknown_var host(KelAdopt, new KelBenchHost());
  KelVar<KelIBenchPing> held = host.get();
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    // The copy dies at the end of each iteration, so one copy and one destruction are timed
    // together; `held` keeps the binding alive throughout.
    KelVar<KelIBenchPing> copy = held;
    benchmark::DoNotOptimize(copy.get());
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_VarCopy);

}  // namespace

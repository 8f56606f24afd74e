// The shader manager: discovery of the factories, listing, creation and
// upgrade, on the fixture factory of many kinds (KelFixtureManyShaders).
// The upgrade reports its cost per parameter ("per_parameter"), which should
// stay flat from 20 to 2,000 parameters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KelBenchHeap.h"
#include "catalog/KelRmaInterfaces.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

// Loads the many-kinds factory and the parameter defaults once.
void LoadManyKinds() {
  static const bool loaded = [] {
    KelAddRoot(KEL_FIXTURE_ROOT);
    std::string error;
    for (const char* framework : {"KelFixtureManyShaders", "SampleParameterDialogs"})
      if (KelFailed(KelLoadFramework(framework, &error))) throw std::runtime_error(error);
    if (KelFailed(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error))) throw std::runtime_error(error);
    return true;
  }();
  (void)loaded;
}

// A manager whose registry holds `kinds` generated kinds (beside the three
// wide ones), made again when the count changes.
KelRmaShaderManager* ManagerWith(int kinds) {
  LoadManyKinds();
  static int current = -1;
  if (current != kinds || !KelRmaShaderManager::_manager) {
    KelRunExitCallbacks();
    setenv("KelFixtureManyCount", std::to_string(kinds).c_str(), 1);
    current = kinds;
  }
  return KelRmaShaderManager::GetManager();
}

void BM_GetManagerDiscovery(benchmark::State& state) {
  const int kinds = static_cast<int>(state.range(0));
  ManagerWith(kinds);
  for (auto _ : state) {
    state.PauseTiming();
    KelRunExitCallbacks();
    KelReloadCatalogs();  // catalogs read from the files, as at start-up
    state.ResumeTiming();
    benchmark::DoNotOptimize(KelRmaShaderManager::GetManager());
  }
  state.counters["kinds"] = kinds;
}
BENCHMARK(BM_GetManagerDiscovery)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ListAvailableShaders(benchmark::State& state) {
  KelRmaShaderManager* manager = ManagerWith(1000);
  KelString color("KelRmaColor");
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  for (auto _ : state) {
    types.RemoveAll();
    labels.RemoveAll();
    manager->ListAvailableShaders(2, color, types, labels);  // the 1,000 texture kinds
    benchmark::DoNotOptimize(types.Size());
  }
  state.counters["listed"] = types.Size();
}
BENCHMARK(BM_ListAvailableShaders)->Unit(benchmark::kMicrosecond);

void BM_CreateShader20(benchmark::State& state) {
  KelRmaShaderManager* manager = ManagerWith(10);
  KelString type("KelFixtureWide20");
  KelDocument* document = new KelDocument();
  KelIContainer_var container(KelAdopt, document->GetContainer());
  long made = 0;
  for (auto _ : state) {
    KelIRmaShader_var shader;
    if (KelFailed(manager->CreateShader(container, type, shader.Put()))) {
      state.SkipWithError("CreateShader failed");
      break;
    }
    state.PauseTiming();
    LifeCycleObject_var(shader.get())->Remove(0);
    shader = nullptr;
    if (++made % 1000 == 0) {  // the start-up features of each creation stay: start again
      container = nullptr;
      delete document;
      document = new KelDocument();
      container.Attach(document->GetContainer());
    }
    state.ResumeTiming();
  }
  container = nullptr;
  delete document;
}
BENCHMARK(BM_CreateShader20)->Unit(benchmark::kMicrosecond);

// The floor of BM_CreateShader20: the same features built through the
// modeler's own operations, with the kind's parameter list already parsed
// (the kind's 20 parameters and the fixture's own "KelRmaVoid" one).
struct WideKind {
  WideKind() {
    const char* types[] = {"KelRmaScalar", "KelRmaInteger", "KelRmaBoolean",
                           "KelRmaColor",  "KelRmaVector",  "KelRmaString"};
    for (int i = 0; i < 20; ++i) parameters.emplace_back("p" + std::to_string(i), types[i % 6]);
    parameters.emplace_back("KelFixtureMany", "KelRmaVoid");
  }
  std::vector<std::pair<std::string, std::string>> parameters;
};

KelISpecAttrKey* ShaderKey(KelISpecObject* feature, const char* startUp, const char* attribute) {
  KelSpecAttrKeyServices record = {"KelRmaCatalog", startUp, attribute, nullptr};
  return KelSpecAttrKeyServices::Get(record, KelISpecAttrAccess_var(feature));
}

struct ShaderKeys {
  KelISpecAttrKey *usage = nullptr, *version = nullptr, *output = nullptr, *list = nullptr, *name = nullptr;
};

// What BM_RawCreateShader20 times, out of line so that its instructions can
// be counted apart (callgrind --toggle-collect).
__attribute__((noinline)) KelISpecObject_var BuildWideShader(const WideKind& kind, KelIContainer* container,
                                                             ShaderKeys& keys) {
  KelOsmSUHandler handler(KelUnicodeString("KelFixtureWide20"), KelUnicodeString(""),
                          KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var startUp;
  handler.Instanciate(startUp, container, KelUnicodeString());
  KelISpecObject_var shader(KelAdopt, startUp->Instanciate(KelUnicodeString("Shader"), container, nullptr));
  if (!keys.usage) {
    keys.usage = ShaderKey(shader, "KelRmaShader", "Usage");
    keys.version = ShaderKey(shader, "KelRmaShader", "Version");
    keys.output = ShaderKey(shader, "KelRmaShader", "OutputType");
    keys.list = ShaderKey(shader, "KelRmaShader", "Parameters");
  }
  KelISpecAttrAccess_var access(shader);
  access->SetString(keys.output, KelUnicodeString("KelRmaColor"));
  access->SetInteger(keys.usage, 1);
  for (const auto& parameter : kind.parameters) {
    KelOsmSUHandler parameterHandler(KelUnicodeString(parameter.second), KelUnicodeString(""),
                                     KelUnicodeString("KelRmaCatalog.feat"));
    KelISpecObject_var p;
    parameterHandler.Instanciate(p, container, KelUnicodeString(""));
    access->SetSpecObject(keys.list, p);
    if (!keys.name) keys.name = ShaderKey(p, "KelRmaParameter", "Name");
    KelISpecAttrAccess_var(p)->SetString(keys.name, KelUnicodeString(parameter.first));
  }
  access->SetInteger(keys.version, 1);
  return shader;
}

void BM_RawCreateShader20(benchmark::State& state) {
  ManagerWith(10);
  static const WideKind kind;
  KelDocument* document = new KelDocument();
  KelIContainer_var container(KelAdopt, document->GetContainer());
  ShaderKeys keys;
  long made = 0;
  for (auto _ : state) {
    KelISpecObject_var shader = BuildWideShader(kind, container, keys);
    state.PauseTiming();
    LifeCycleObject_var(shader.get())->Remove(0);
    shader = nullptr;
    if (++made % 1000 == 0) {  // as BM_CreateShader20 does
      container = nullptr;
      delete document;
      document = new KelDocument();
      container.Attach(document->GetContainer());
    }
    state.ResumeTiming();
  }
  container = nullptr;
  delete document;
}
BENCHMARK(BM_RawCreateShader20)->Unit(benchmark::kMicrosecond);

void BM_UpgradeShader(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  KelRmaShaderManager* manager = ManagerWith(10);
  KelString type(("KelFixtureWide" + std::to_string(width)).c_str());
  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  KelIRmaShader_var shader;
  if (KelFailed(manager->CreateShader(container, type, shader.Put()))) {
    state.SkipWithError("CreateShader failed");
    return;
  }
  for (auto _ : state) {
    shader->SetVersion(0);  // stored by another version: a full rebuild
    if (KelFailed(manager->UpgradeShader(shader))) {
      state.SkipWithError("UpgradeShader failed");
      break;
    }
  }
  state.counters["parameters"] = width;
  state.counters["per_parameter"] = benchmark::Counter(
      static_cast<double>(width), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  shader = nullptr;
  container = nullptr;
}
BENCHMARK(BM_UpgradeShader)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// UpgradeShader of one 20-parameter shader among N in one document, each
// iteration taking the next one: the cost should not grow with the document.
void BM_UpgradeShader20InDocument(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  KelRmaShaderManager* manager = ManagerWith(10);
  KelString type("KelFixtureWide20");
  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  std::vector<KelIRmaShader_var> shaders(static_cast<size_t>(count));
  for (KelIRmaShader_var& shader : shaders)
    if (KelFailed(manager->CreateShader(container, type, shader.Put()))) {
      state.SkipWithError("CreateShader failed");
      return;
    }
  size_t next = 0;
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    KelIRmaShader* shader = shaders[next];
    next = (next + 1) % shaders.size();
    shader->SetVersion(0);  // stored by another version: a full rebuild
    if (KelFailed(manager->UpgradeShader(shader))) {
      state.SkipWithError("UpgradeShader failed");
      break;
    }
  }
  state.counters["shaders"] = count;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(kel_bench_heap::Allocations() - before),
                                                benchmark::Counter::kAvgIterations);
  shaders.clear();
  container = nullptr;
}
BENCHMARK(BM_UpgradeShader20InDocument)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

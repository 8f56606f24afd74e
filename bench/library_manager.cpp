// The shader manager: discovery of the factories, listing, creation and
// upgrade, on the fixture factory of many kinds (KelFixtureManyShaders).
// The upgrade reports its cost per parameter ("per_parameter"), which should
// stay flat from 20 to 2,000 parameters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "catalog/KelRmaInterfaces.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSpec.h"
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
  state.counters["per_parameter"] =
      benchmark::Counter(static_cast<double>(width), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  shader = nullptr;
  container = nullptr;
}
BENCHMARK(BM_UpgradeShader)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The kelrma host's document operations next to the library calls they are
// made of, so that the ratio shows what the host adds: finding the material
// and parameter by name and reading the value from words (set), and the
// before/after snapshots and the report around UpgradeShader (upgrade).
#include <benchmark/benchmark.h>

#include <sstream>

#include "KelRmaHost.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"

namespace {

// A document with one "Red" material of the sample plastic kind; the kind's
// version 2 is current when `newer` (the demo root is added once).
struct Scene {
  explicit Scene(bool newer) {
    KelRmaLoadHost();
    static bool added = false;
    if (newer && !added) {
      added = true;
      KelAddRoot(KEL_DEMO_ROOT);
      KelReloadCatalogs();
      KelRunExitCallbacks();
    }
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

}  // namespace

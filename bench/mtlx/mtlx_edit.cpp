// The editor's server on a MaterialX standard_surface page (the kinds of the
// libraries that mtlx_corpus.cpp installs): a change of specular_roughness
// as the page sends it, with the whole window (about 160 KB) or what changed
// as the reply.
#include <benchmark/benchmark.h>

#include "KelBenchEdit.h"

namespace {

void BM_EditStandardSurfaceSetValue(benchmark::State& state, bool changes) {
  kel_bench::EditScene scene("Mtlx_standard_surface_surfaceshader", "specular_roughness");
  kel_bench::EditChanges(state, scene, changes);
}
BENCHMARK_CAPTURE(BM_EditStandardSurfaceSetValue, window, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EditStandardSurfaceSetValue, changes, true)->Unit(benchmark::kMicrosecond);

}  // namespace

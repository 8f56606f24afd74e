// The editor's server side of a SetValue round trip: the page's POST
// api/act handled in process (the toolkit's handler, the host's set, the
// library's SetValue and its KelModifyAttribut, the redraw event queued, the
// window's tree as the reply), next to the host's set alone. The browser's
// share is measured by tests/browser/bench_roundtrip.mjs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "KelRmaDocumentFile.h"
#include "KelRmaEditServer.h"
#include "KelRmaEditSession.h"
#include "KelRmaHost.h"

namespace {

const nlohmann::json* FindNamed(const nlohmann::json& element, const std::string& name, const std::string& kind) {
  if (element.value("name", "") == name && element.value("kind", "") == kind) return &element;
  for (const nlohmann::json& child : element["children"])
    if (const nlohmann::json* found = FindNamed(child, name, kind)) return found;
  return nullptr;
}

struct EditScene {
  EditScene() {
    KelRmaLoadHost();
    folder = std::filesystem::temp_directory_path() / ("kelrma-bench-edit-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    doc = (folder / "bench.kel").string();
    KelRmaNewDocument(doc, KelRmaFileOptions{0, true});
    KelRmaEditDocument(doc, [](KelDocument& d) { KelRmaAddMaterial(d, "Red", "KelSamplePlastic"); });
    session.reset(new KelRmaEditSession(doc));
    server.reset(new KelRmaEditServer(*session, KEL_EDIT_ASSETS));
    Act((*FindNamed(Tree(), "edit", "button"))["id"], "");
    const nlohmann::json tree = Tree();
    ior = (*FindNamed(*FindNamed(tree, "ior", "parameter"), "value", "real"))["id"];
  }
  ~EditScene() {
    server.reset();
    session.reset();
    std::filesystem::remove_all(folder);
  }
  KelRmaEditRequest Request(const std::string& method, const std::string& route, const std::string& body) const {
    KelRmaEditRequest request{method, "/" + server->Token() + "/" + route, {}, body};
    request.headers["host"] = "127.0.0.1:0";
    request.headers["content-type"] = "application/json";
    return request;
  }
  nlohmann::json Tree() const {
    return nlohmann::json::parse(server->Handle(Request("GET", "api/tree", "")).body)["tree"]["window"];
  }
  KelRmaEditResponse Act(int id, const std::string& value) const {
    return server->Handle(Request("POST", "api/act", nlohmann::json{{"id", id}, {"value", value}}.dump()));
  }

  std::filesystem::path folder;
  std::string doc;
  std::unique_ptr<KelRmaEditSession> session;
  std::unique_ptr<KelRmaEditServer> server;
  int ior = 0;
};

void BM_EditServerSetValue(benchmark::State& state) {
  EditScene scene;
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  for (auto _ : state) {
    const unsigned long before = scene.session->Events().LastEvent();
    benchmark::DoNotOptimize(scene.Act(scene.ior, values[i ^= 1]));
    if (scene.session->Events().LastEvent() != before + 1) state.SkipWithError("no redraw event");
  }
}
BENCHMARK(BM_EditServerSetValue);

void BM_EditHostSetValue(benchmark::State& state) {
  EditScene scene;
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scene.session->SetValue("Red", "ior", values[i ^= 1]));
}
BENCHMARK(BM_EditHostSetValue);

}  // namespace

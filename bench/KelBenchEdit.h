// The editor's server in process for the benchmarks: a document with one
// material of a kind, the editor on its page, and the element of one of its
// real parameters; a change of that value as the page sends it, with the
// whole window or only what changed as the reply.
#ifndef KEL_BENCH_KELBENCHEDIT_H
#define KEL_BENCH_KELBENCHEDIT_H

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KelRmaDocumentFile.h"
#include "KelRmaEditServer.h"
#include "KelRmaEditSession.h"
#include "KelRmaHost.h"

namespace kel_bench {

inline const nlohmann::json* FindNamed(const nlohmann::json& element, const std::string& name,
                                       const std::string& kind) {
  if (element.value("name", "") == name && element.value("kind", "") == kind) return &element;
  for (const nlohmann::json& child : element["children"])
    if (const nlohmann::json* found = FindNamed(child, name, kind)) return found;
  return nullptr;
}

struct EditScene {
  // A material "Red" of `kind` on the editor's page; `value` is the element
  // of its real parameter `parameter` (0 when the kind is not installed).
  EditScene(const std::string& kind, const std::string& parameter) {
    KelRmaLoadHost();
    folder = std::filesystem::temp_directory_path() / ("kelrma-bench-edit-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    doc = (folder / "bench.kel").string();
    KelRmaNewDocument(doc, KelRmaFileOptions{0, true});
    try {
      KelRmaEditDocument(doc, [&kind](KelDocument& d) { KelRmaAddMaterial(d, "Red", kind); });
    } catch (const std::exception&) {
      return;
    }
    session.reset(new KelRmaEditSession(doc));
    server.reset(new KelRmaEditServer(*session, KEL_EDIT_ASSETS));
    Act((*FindNamed(Tree(), "edit", "button"))["id"], "");
    const nlohmann::json tree = Tree();
    if (const nlohmann::json* row = FindNamed(tree, parameter, "parameter"))
      if (const nlohmann::json* real = FindNamed(*row, "value", "real")) value = (*real)["id"];
  }
  ~EditScene() {
    server.reset();
    session.reset();
    std::filesystem::remove_all(folder);
  }
  EditScene(const EditScene&) = delete;
  EditScene& operator=(const EditScene&) = delete;

  KelRmaEditRequest Request(const std::string& method, const std::string& route, const std::string& body) const {
    KelRmaEditRequest request;
    request.method = method;
    request.path = "/" + server->Token() + "/" + route;
    request.body = body;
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
  // The same, for a page that holds the window at `since`.
  KelRmaEditResponse ActSince(int id, const std::string& value, unsigned long since) const {
    return server->Handle(
        Request("POST", "api/act", nlohmann::json{{"id", id}, {"value", value}, {"since", since}}.dump()));
  }

  std::filesystem::path folder;
  std::string doc;
  std::unique_ptr<KelRmaEditSession> session;
  std::unique_ptr<KelRmaEditServer> server;
  int value = 0;
};

// Changes the scene's value to one of two values in turn, as a page that
// holds the window at its last revision (`changes`) or holds none; the
// reply's size as a counter.
inline void EditChanges(benchmark::State& state, EditScene& scene, bool changes) {
  if (!scene.value) {
    state.SkipWithError("the kind or its parameter is not installed");
    return;
  }
  const char* values[2] = {"0.3", "0.4"};
  int i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const unsigned long before = scene.session->Events().LastEvent();
    const unsigned long since = scene.session->View()->GetRevision();
    bytes = (changes ? scene.ActSince(scene.value, values[i ^= 1], since) : scene.Act(scene.value, values[i ^= 1]))
                .body.size();
    if (scene.session->Events().LastEvent() != before + 1) state.SkipWithError("no redraw event");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

}  // namespace kel_bench

#endif

// The editor's server side of a SetValue round trip: the page's POST
// api/act handled in process (the toolkit's handler, the host's set, the
// library's SetValue and its KelModifyAttribut, the redraw event queued, the
// window's tree or what changed as the reply), over HTTP with idle
// connections held, next to the host's set alone. The browser's
// share is measured by tests/browser/bench_roundtrip.mjs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <httplib.h>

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
  int ior = 0;
};

void BM_EditServerSetValue(benchmark::State& state) {
  EditScene scene;
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const unsigned long before = scene.session->Events().LastEvent();
    bytes = scene.Act(scene.ior, values[i ^= 1]).body.size();
    if (scene.session->Events().LastEvent() != before + 1) state.SkipWithError("no redraw event");
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EditServerSetValue);

// As above for a page that sends the revision it holds: the reply names the
// element that changed instead of carrying the window.
void BM_EditServerSetValueChanges(benchmark::State& state) {
  EditScene scene;
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  unsigned long since = scene.session->View()->GetRevision();
  size_t bytes = 0;
  for (auto _ : state) {
    const KelRmaEditResponse reply = scene.ActSince(scene.ior, values[i ^= 1], since);
    bytes = reply.body.size();
    since = scene.session->View()->GetRevision();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EditServerSetValueChanges);

// A change over HTTP, from a client on one kept connection, while the
// argument's count of connections are held: two in three send part of a
// request and stop, the others are event streams that read nothing (150:
// 100 and 50).
void BM_EditHttpSetValueUnderIdleConnections(benchmark::State& state) {
  EditScene scene;
  const int port = scene.server->Bind(0);
  std::thread serving([&scene] { scene.server->Serve(); });
  const std::string root = "/" + scene.server->Token() + "/";
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<int> held;
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("no connection");
    const std::string text = i % 3 != 2 ? "GET " + root + "api/tree HTTP/1.1\r\nHo"
                                     : "GET " + root + "api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (send(socket, text.data(), text.size(), MSG_NOSIGNAL) < 0) state.SkipWithError("cannot send");
    held.push_back(socket);
  }
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  const httplib::Headers headers = {{"Host", host}};
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  for (auto _ : state) {
    const std::string body = nlohmann::json{{"id", scene.ior}, {"value", values[i ^= 1]}}.dump();
    auto reply = client.Post((root + "api/act").c_str(), headers, body, "application/json");
    if (!reply || reply->status != 200) state.SkipWithError("the change was not answered");
  }
  for (int socket : held) close(socket);
  scene.server->Stop();
  serving.join();
}
BENCHMARK(BM_EditHttpSetValueUnderIdleConnections)->Arg(0)->Arg(150)->Unit(benchmark::kMicrosecond);

void BM_EditHostSetValue(benchmark::State& state) {
  EditScene scene;
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scene.session->SetValue("Red", "ior", values[i ^= 1]));
}
BENCHMARK(BM_EditHostSetValue);

}  // namespace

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

#include "KelBenchEdit.h"

namespace {

using kel_bench::EditScene;

void BM_EditServerSetValue(benchmark::State& state) {
  EditScene scene("KelSamplePlastic", "ior");
  kel_bench::EditChanges(state, scene, false);
}
BENCHMARK(BM_EditServerSetValue);

// As above for a page that sends the revision it holds: the reply names the
// element that changed instead of carrying the window.
void BM_EditServerSetValueChanges(benchmark::State& state) {
  EditScene scene("KelSamplePlastic", "ior");
  kel_bench::EditChanges(state, scene, true);
}
BENCHMARK(BM_EditServerSetValueChanges);

// A change over HTTP, from a client on one kept connection, while the
// argument's count of connections are held: two in three send part of a
// request and stop, the others are event streams that read nothing (150:
// 100 and 50).
void BM_EditHttpSetValueUnderIdleConnections(benchmark::State& state) {
  EditScene scene("KelSamplePlastic", "ior");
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
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      state.SkipWithError("no connection");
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
    const std::string body = nlohmann::json{{"id", scene.value}, {"value", values[i ^= 1]}}.dump();
    auto reply = client.Post((root + "api/act").c_str(), headers, body, "application/json");
    if (!reply || reply->status != 200) state.SkipWithError("the change was not answered");
  }
  for (int socket : held) close(socket);
  scene.server->Stop();
  serving.join();
}
BENCHMARK(BM_EditHttpSetValueUnderIdleConnections)->Arg(0)->Arg(150)->Unit(benchmark::kMicrosecond);

void BM_EditHostSetValue(benchmark::State& state) {
  EditScene scene("KelSamplePlastic", "ior");
  const char* values[2] = {"1.3", "1.4"};
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(scene.session->SetValue("Red", "ior", values[i ^= 1]));
}
BENCHMARK(BM_EditHostSetValue);

}  // namespace

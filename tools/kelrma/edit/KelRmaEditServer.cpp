// The web server of `kelrma edit`.
#include "KelRmaEditServer.h"

#include <sys/random.h>

#include <fstream>
#include <sstream>

#include <httplib.h>

#include "KelRmaHost.h"
#include "KelRmaValues.h"
#include "platform/KelSystem.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

std::string RandomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw KelRmaHostError("cannot draw a random session token");
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

// Equality that takes as long whatever the place of the first difference.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string Header(const KelRmaEditRequest& request, const char* name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

KelRmaEditResponse Reply(int status, const nlohmann::json& body) {
  KelRmaEditResponse response;
  response.status = status;
  // Text that is not UTF-8 (a name a document holds) shows with replacement
  // characters rather than failing the reply.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

KelRmaEditResponse Error(int status, const std::string& message) {
  return Reply(status, {{"ok", false}, {"error", message}});
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KelRmaHostError("the editor's asset " + path + " is missing");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string KelRmaEditAssetsDir() { return KelPlatformRoot() + "/share/kelrma/web"; }

struct KelRmaEditServer::Http {
  httplib::Server server;
};

KelRmaEditServer::KelRmaEditServer(KelRmaEditSession& session, const std::string& assetsDir)
    : _session(session), _token(RandomToken()), _http(new Http) {
  // Small writes (an event, a reply) go out at once instead of waiting for
  // the peer's delayed acknowledgement.
  _http->server.set_tcp_nodelay(true);
  // An idle connection is closed after a second, so that stopping (which
  // waits for the connections' threads) takes no longer than that.
  _http->server.set_keep_alive_timeout(1);
  _assets[""] = {"text/html; charset=utf-8", ReadFile(assetsDir + "/index.html")};
  _assets["app.js"] = {"text/javascript; charset=utf-8", ReadFile(assetsDir + "/app.js")};
  _assets["style.css"] = {"text/css; charset=utf-8", ReadFile(assetsDir + "/style.css")};
}

KelRmaEditServer::~KelRmaEditServer() { Stop(); }

int KelRmaEditServer::Bind(int port) {
  httplib::Server& server = _http->server;
  if (port < 0 || port > 65535) throw KelRmaHostError("bad port " + std::to_string(port) + ": give 0 to 65535");
  const int bound = port == 0 ? server.bind_to_any_port(kLoopback) : (server.bind_to_port(kLoopback, port) ? port : -1);
  if (bound <= 0) throw KelRmaHostError("cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)");
  _port = bound;
  return bound;
}

std::string KelRmaEditServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(_port) + "/" + _token + "/";
}

std::string KelRmaEditServer::Refusal(const KelRmaEditRequest& request, int& status) const {
  const std::string port = std::to_string(_port);
  const std::string host = Header(request, "host");
  status = 403;
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return "this editor answers only on its own address";
  const std::string origin = Header(request, "origin");
  if (!origin.empty() && origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)
    return "requests from other sites are refused";
  const std::string site = Header(request, "sec-fetch-site");
  if (!site.empty() && site != "same-origin" && site != "none") return "requests from other sites are refused";
  // The token: the first segment of the path.
  const std::string& path = request.path;
  const size_t end = path.find('/', 1);
  if (path.size() < 2 || path[0] != '/' || !SameSecret(path.substr(1, end == std::string::npos ? std::string::npos : end - 1), _token)) {
    status = 404;
    return "not found";
  }
  if (request.body.size() > kMaxBody) {
    status = 413;
    return "request too large";
  }
  if (request.method == "POST" && Header(request, "content-type").rfind("application/json", 0) != 0) {
    status = 415;
    return "send JSON";
  }
  return "";
}

KelRmaEditResponse KelRmaEditServer::Handle(const KelRmaEditRequest& request) {
  int status = 200;
  const std::string refusal = Refusal(request, status);
  if (!refusal.empty()) return Error(status, refusal);
  const size_t slash = request.path.find('/', 1);
  if (slash == std::string::npos) {
    // "/TOKEN" alone: the page lives at "/TOKEN/", so that its relative URLs
    // keep the token.
    KelRmaEditResponse moved = Error(308, "moved");
    moved.location = request.path + "/";
    return moved;
  }
  const std::string route = request.path.substr(slash + 1);
  if (route.rfind("api/", 0) == 0) return Api(route.substr(4), request);
  auto asset = _assets.find(route);
  if (asset == _assets.end()) return Error(404, "not found");
  if (request.method != "GET" && request.method != "HEAD") return Error(405, "method not allowed");
  KelRmaEditResponse response;
  response.contentType = asset->second.first;
  response.body = asset->second.second;
  return response;
}

KelRmaEditResponse KelRmaEditServer::Api(const std::string& route, const KelRmaEditRequest& request) {
  const bool get = request.method == "GET", post = request.method == "POST";
  if (route == "events") {
    if (!get) return Error(405, "method not allowed");
    KelRmaEditResponse response;
    response.eventStream = true;
    response.contentType = "text/event-stream";
    return response;
  }
  if (route != "tree" && route != "act" && route != "save") return Error(404, "not found");
  if (route == "tree" ? !get : !post) return Error(405, "method not allowed");

  std::lock_guard<std::mutex> hold(_application);
  std::string error;
  if (route == "act") {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("id") || !body["id"].is_number_integer() ||
        (body.contains("value") && !body["value"].is_string()))
      return Error(400, "give {\"id\": element number, \"value\": text}");
    const int id = body["id"].get<int>();
    if (!_session.View()->Find(id)) return Error(404, "no element " + std::to_string(id));
    error = _session.Act(id, body.value("value", std::string()));
  } else if (route == "save") {
    error = _session.Save();
  }
  // The last event the request caused, so that a page can tell its redraw.
  nlohmann::json reply = {{"ok", error.empty()}, {"tree", _session.Tree()}, {"lastEvent", _session.Events().LastEvent()}};
  if (!error.empty()) reply["error"] = error;
  return Reply(error.empty() ? 200 : 422, reply);
}

void KelRmaEditServer::Serve() {
  httplib::Server& server = _http->server;
  server.set_payload_max_length(kMaxBody);
  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    KelRmaEditRequest request;
    request.method = in.method;
    request.path = in.path;
    for (const auto& header : in.headers) {
      std::string name = header.first;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace(name, header.second);
    }
    request.body = in.body;
    KelRmaEditResponse response;
    try {
      response = Handle(request);
    } catch (const std::exception& e) {
      response = Error(500, std::string("the editor failed: ") + e.what());
    }
    out.status = response.status;
    out.set_header("Cache-Control", "no-store");
    out.set_header("Referrer-Policy", "no-referrer");
    out.set_header("X-Content-Type-Options", "nosniff");
    out.set_header("X-Frame-Options", "DENY");
    out.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    if (!response.location.empty()) out.set_header("Location", response.location);
    if (!response.eventStream) {
      out.set_content(response.body, response.contentType);
      return;
    }
    // The redraw events from now on, and the window's revision whenever an
    // action changed it (a page shown in another tab then reads the window
    // again); a comment every few seconds tells a closed connection.
    unsigned long last = _session.Events().LastEvent(), revision = _session.Events().ShownRevision();
    out.set_chunked_content_provider("text/event-stream", [this, last, revision](size_t, httplib::DataSink& sink) mutable {
      if (_stopping) return false;
      const KelRmaEditEvents::News news = _session.Events().WaitNews(last, revision, std::chrono::milliseconds(2000));
      if (_stopping) return false;
      std::string text;
      for (const KelRmaEditEvent& event : news.events) {
        text += "id: " + std::to_string(event.sequence) + "\nevent: redraw\ndata: " + event.data + "\n\n";
        last = event.sequence;
      }
      if (news.revision) {
        revision = news.revision;
        text += "event: dialogs\ndata: {\"revision\":" + std::to_string(revision) + "}\n\n";
      }
      if (text.empty()) text = ": idle\n\n";
      return sink.write(text.data(), text.size());
    });
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
  if (!_stopping) server.listen_after_bind();
}

void KelRmaEditServer::Stop() {
  _stopping = true;
  _session.Events().Wake();
  _http->server.stop();
}

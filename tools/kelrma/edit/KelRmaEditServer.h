// The web server of `kelrma edit`: the editor's page, its assets and its API
// on the loopback interface, for one session.
//
// Every URL starts with the session's secret: http://127.0.0.1:PORT/TOKEN/.
// A request is served only when
//   - its path carries the token (compared in constant time; never logged,
//     never echoed in a reply);
//   - its Host is the editor's own (127.0.0.1:PORT or localhost:PORT), which
//     defeats DNS rebinding;
//   - its Origin, when given, is the editor's own and its Sec-Fetch-Site,
//     when given, is same-origin or none (no cross-site request from another
//     local page);
//   - a POST carries JSON and at most kMaxBody bytes.
//   - it has at most kMaxHeaders headers, and none of those that decide a
//     check (Host, Origin, Sec-Fetch-Site, Content-Type, Content-Length)
//     twice.
// Routes under /TOKEN/: GET "" (the page), its scripts and styles (*.js,
// *.css and vendor/*.js of the assets folder, read once at start), GET
// "api/tree", POST "api/act" {"id", "value"}, POST "api/save", POST
// "api/swatches" {"materials": [names]} (the thumbnails' swatches), GET
// "api/texture/FILE" (an image the document names, for the preview: only a
// regular file of an image type, below the document's folder or named by a
// texture parameter of the document), GET "api/events" (the redraw events and
// the window's revision after each action, server-sent).
// docs/editor.md gives the replies (the whole window, or what changed since
// a revision the page holds) and the events.
//
// Handle answers every route but the event stream in the caller's thread and
// is what the tests call in process. Serve runs the HTTP server until Stop:
// one thread, event-driven (KelRmaEditHttp.cpp), so that no idle or slow
// connection and no event stream holds it.
// Threading: Handle takes the session one request at a time (the
// application lock); Stop may be called from any thread.
#ifndef KEL_TOOLS_KELRMAEDITSERVER_H
#define KEL_TOOLS_KELRMAEDITSERVER_H

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>

#include "KelRmaEditSession.h"

struct KelRmaEditRequest {
  std::string method;                          // "GET", "POST", ...
  std::string path;                            // as sent, without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::map<std::string, std::string> query;  // the query's arguments
  std::set<std::string> repeated;            // header names given more than once
  size_t headerCount = 0;                    // headers sent, repeated ones included
};

struct KelRmaEditResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string location;      // where a redirection points
  bool eventStream = false;  // GET api/events was allowed: stream the events
  bool resumes = false;      // the stream goes on after event `eventsAfter` (else: from now on)
  unsigned long eventsAfter = 0;
};

class KelRmaEditServer {
 public:
  static constexpr size_t kMaxBody = size_t{64} * 1024;
  // Swatches of one api/swatches request; bytes of an image api/texture serves.
  static constexpr size_t kMaxSwatches = 100;
  static constexpr size_t kMaxImage = size_t{64} << 20;
  static constexpr size_t kMaxHeaders = 64;
  // Open connections at most; and the time a request's headers may take.
  static constexpr unsigned kMaxConnections = 256;
  static constexpr int kHeaderSeconds = 10;
  // The windows sent that a page may name as `since`.
  static constexpr size_t kKeptWindows = 4;

  // Serves `session` with the assets of `assetsDir` (index.html, app.js,
  // style.css) under a new random token. Throws KelRmaHostError when an
  // asset is missing.
  KelRmaEditServer(KelRmaEditSession& session, const std::string& assetsDir);
  ~KelRmaEditServer();
  KelRmaEditServer(const KelRmaEditServer&) = delete;
  KelRmaEditServer& operator=(const KelRmaEditServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port) and starts answering;
  // throws when it cannot. Returns the port bound.
  int Bind(int port);
  // The page's URL, token included.
  std::string Url() const;
  const std::string& Token() const { return _token; }
  int Port() const { return _port; }

  KelRmaEditResponse Handle(const KelRmaEditRequest& request);

  // How long a request's headers may take (kHeaderSeconds; tests shorten it).
  void SetHeaderDeadline(std::chrono::milliseconds deadline);
  // Answers requests until Stop; the event streams end then, each with a
  // "stopped" event. Throws KelRmaHostError when the server cannot start.
  void Serve();
  void Stop();

 private:
  struct Http;
  std::string Refusal(const KelRmaEditRequest& request, int& status) const;
  KelRmaEditResponse Api(const std::string& route, const KelRmaEditRequest& request);
  KelRmaEditResponse Texture(const std::string& file);
  KelRmaEditResponse Swatches(const KelRmaEditRequest& request);
  // The window for a page that holds revision `since` (0: none): what
  // changed, or all of it, as the reply's member "changes" or "tree".
  std::string Window(unsigned long since);

  KelRmaEditSession& _session;
  std::map<std::string, std::pair<std::string, std::string>> _assets;  // route -> (type, content)
  std::string _token;
  int _port = 0;
  std::mutex _application;
  using Sent = std::pair<unsigned long, KelRmaEditWindowText>;  // a revision and its window
  std::deque<Sent> _sent;                                       // the last windows sent, newest last
  std::atomic<bool> _stopping{false};
  std::unique_ptr<Http> _http;
};

// A refusal as the editor sends it: {"ok": false, "error": message}.
KelRmaEditResponse KelRmaEditError(int status, const std::string& message);

// The default folder of the editor's assets: <root>/share/kelrma/web.
std::string KelRmaEditAssetsDir();

#endif

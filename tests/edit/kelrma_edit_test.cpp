// The editor's server in process: every route, the refusals of the security
// checks, navigation through the manager, redraw events, the document lock
// and saving; one case over a real socket for the event stream and a clean
// stop. Every case ends with the live-component count where it started.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "KelRmaDocumentFile.h"
#include "KelRmaEditServer.h"
#include "KelRmaEditSession.h"
#include "KelRmaHost.h"
#include "manager/KelRmaShaderManager.h"
#include "support/KelTestSupport.h"
#include "testing/KelFaults.h"

namespace {

using nlohmann::json;

// The first element named `name` (of `kind`, when given) in the tree, depth first.
const json* Find(const json& element, const std::string& name, const std::string& kind = "") {
  // The null or string checks run in this order because value() throws on anything that is not an
  // object. An empty `kind` matches every kind. The pointer returned points into the tree passed
  // in, so that tree has to outlive it; callers keep the tree in a local for this reason.
  if (element.is_object() && element.value("name", "") == name && (kind.empty() || element.value("kind", "") == kind))
    return &element;
  // The key is tested first because operator[] on a const json must not be given a key that is
  // absent. An element is compared before its children, so an outer element wins over an inner one
  // of the same name.
  if (element.is_object() && element.contains("children"))
    for (const json& child : element["children"])
      if (const json* found = Find(child, name, kind)) return found;
  return nullptr;
}

// The machine's IPv4 addresses other than the loopback ones.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and the case that tries these addresses then has nothing to try.
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface may have no address at all, and the cast below only holds for the IPv4 family,
    // so both are tested before the address is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (std::string(text).rfind("127.", 0) != 0) addresses.push_back(text);
  }
  // The texts were copied into strings, so the addresses returned do not depend on the system's
  // list.
  freeifaddrs(list);
  return addresses;
}

// `window` with `by` in place of its element of the same id; false when it
// has none.
bool Replace(json& element, const json& by) {
  // Both elements need an "id", and the ones searched need "children" too: operator[] on a json
  // that is not const adds an absent key as null, which would make the window differ from the
  // server's in a later comparison.
  if (element["id"] == by["id"]) {
    // The whole subtree is exchanged, children included, and the search ends with the first match.
    element = by;
    return true;
  }
  // The children are taken by reference so that the exchange happens in the caller's window and
  // not in a copy.
  for (json& child : element["children"])
    if (Replace(child, by)) return true;
  return false;
}

// A raw connection to the editor, for what a browser would not send.
class Wire {
 public:
  // Connects at once over the loopback. A constructor cannot use the ASSERT macros, which return
  // from the function, so a failed connection is recorded as a failure and the object exists all
  // the same.
  explicit Wire(int port) : _socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "no connection";
  }
  ~Wire() { close(_socket); }
  // The object owns its descriptor; a copy would close the same number a second time, by then
  // perhaps another connection's.
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Sends all of `text`, as send() may take only a part of it at a time. An empty text sends
  // nothing and leaves a connection that is open but silent.
  void Send(const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
      // would end the test process when the editor refuses a request before it has read all of it.
      const ssize_t n = send(_socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the editor closed the connection
      sent += static_cast<size_t>(n);
    }
  }
  // Reads until `until` has arrived, the connection ends or `wait` passes.
  std::string Read(const std::string& until, std::chrono::milliseconds wait) {
    // The end is fixed once, so data that trickles in does not prolong the wait. The search covers
    // everything received since the connection opened, so a text that came with an earlier call is
    // found without waiting.
    const auto end = std::chrono::steady_clock::now() + wait;
    while (_received.find(until) == std::string::npos && !_closed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd readable{_socket, POLLIN, 0};
      // Running out of time leaves `_closed` false, which is how a caller tells a silent
      // connection from one that ended.
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = recv(_socket, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as the
      // end of the connection.
      if (n <= 0) _closed = true;
      else _received.append(buffer, static_cast<size_t>(n));
    }
    return _received;
  }
  // The status of the reply ("" when none came within `wait`).
  std::string Status(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const std::string reply = Read("\r\n", wait);
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 431 ..." gives "431". A reply that starts
    // in another way gives the empty text.
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? reply.substr(9, 3) : "";
  }
  // Only Read notices the end of a connection, so this says nothing new until Read has been called
  // again.
  bool Closed() const { return _closed; }

 private:
  int _socket;
  std::string _received;
  bool _closed = false;
};

// What one side waits for and the other says has happened.
struct HandOff {
  // Runs `change` under the mutex. Data the two sides share belongs inside `change` and inside the
  // condition given to WaitFor, as only there does one side see the other's writes in order.
  void Say(const std::function<void()>& change) {
    std::lock_guard<std::mutex> hold(mutex);
    change();
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> hold(mutex);
    // The condition is tested before the first wait, so a change said earlier is not lost. The
    // result is false when ten seconds pass without it holding.
    return changed.wait_for(hold, std::chrono::seconds(10), done);
  }
  std::mutex mutex;
  std::condition_variable changed;
};

// Gives each case a new document with the one material "Red", a session on it and a server over
// that session. Requests go straight into Handle, without a socket; cases that need one call Bind
// and run Serve on a thread of their own. The helpers look elements up by name in a newly fetched
// tree and act on them by number.
class Editor : public KelLiveComponentTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KelRmaLoadHost().empty());
    ASSERT_NE(KelRmaShaderManager::GetManager(), nullptr);
    _doc = _scratch.path() + "/materials.kel";
    KelRmaNewDocument(_doc);
    KelRmaEditDocument(_doc, [](KelDocument& doc) { KelRmaAddMaterial(doc, "Red", "KelSamplePlastic"); });
    {
      // Catalogs, keys and start-ups are read on first use and kept.
      KelRmaEditSession warmUp(_doc);
      // The block ends before the real session is made, and it has to: a session holds the lock of
      // its document, and a second one on the same file is refused meanwhile.
      KelRmaEditServer server(warmUp, KEL_EDIT_ASSETS);
    }
    // The base fixture starts after the warm-up, so that whatever the first use keeps is already
    // there and does not look like something the case left behind.
    KelLiveComponentTest::SetUp();
    _session.reset(new KelRmaEditSession(_doc));
    _server.reset(new KelRmaEditServer(*_session, KEL_EDIT_ASSETS));
  }
  void TearDown() override {
    // The server was built over the session, so it goes first. Both go before the base fixture's
    // TearDown, because components they still held would otherwise be alive at that point.
    _server.reset();
    _session.reset();
    KelLiveComponentTest::TearDown();
  }

  // A request as the page sends it; the port is 0 until bound.
  KelRmaEditRequest Request(const std::string& method, const std::string& route, const std::string& body = "") {
    // Builds a request that passes the checks, so a case can spoil one part of it and know what
    // was refused. An empty route gives the page's own folder, "/<token>/". The header names are
    // in lower case, and changes to them in the cases must use the same spelling.
    KelRmaEditRequest request;
    request.method = method;
    request.path = "/" + _server->Token() + "/" + route;
    request.headers["host"] = "127.0.0.1:" + std::to_string(_server->Port());
    // Only a POST carries an origin and a content type here; a GET is answered without them.
    if (method == "POST") {
      request.headers["origin"] = "http://127.0.0.1:" + std::to_string(_server->Port());
      request.headers["content-type"] = "application/json";
    }
    request.body = body;
    return request;
  }

  // Returns a copy holding "window" and "revision". Each call asks the server again, so the result
  // shows the window after the last action.
  json Tree() { return json::parse(_server->Handle(Request("GET", "api/tree")).body)["tree"]; }
  json Post(const std::string& route, const json& body) {
    return json::parse(_server->Handle(Request("POST", route, body.dump())).body);
  }
  std::string Http() const { return "127.0.0.1:" + std::to_string(_server->Port()); }
  int IdOf(const std::string& name, const std::string& kind = "") {
    const json tree = Tree();
    const json* found = Find(tree["window"], name, kind);
    // Element numbers start at 1, so 0 stands for an element that was not found.
    return found ? (*found)["id"].get<int>() : 0;
  }
  // Acts on the element named `name` (inside the element `scope`, when given).
  json Act(const std::string& name, const std::string& value = "", const std::string& scope = "") {
    // The tree is fetched on every call because an action can replace the page and, with it, the
    // elements and their numbers.
    const json tree = Tree();
    // The scope is needed for names that occur more than once: every parameter row has its own
    // "value", so Act("value", "5", "layers") looks for the row first and for "value" only inside
    // it.
    const json* place = scope.empty() ? &tree["window"] : Find(tree["window"], scope);
    const json* element = place ? Find(*place, name) : nullptr;
    // The request is still sent, with number 0, which is below the first valid one. The case fails
    // by this message whatever the server replies.
    if (!element) ADD_FAILURE() << "no element " << name << " in " << scope;
    const json body = {{"id", element ? (*element)["id"].get<int>() : 0}, {"value", value}};
    return json::parse(_server->Handle(Request("POST", "api/act", body.dump())).body);
  }
  std::string PageTitle() {
    // Only the window's direct children are looked at, as the page shown is one of them.
    const json tree = Tree();
    for (const json& child : tree["window"]["children"])
      if (child["kind"] == "page") return child["title"];
    return "(no page)";
  }
  std::pair<bool, bool> Buttons() {
    // Gives back's state first and forward's second. Both buttons must be in the window, as the
    // results of Find are used without a test.
    const json tree = Tree();
    return {(*Find(tree["window"], "back"))["sensitive"], (*Find(tree["window"], "forward"))["sensitive"]};
  }
  // The ASSERT macros return from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well. "material.1" is the row of "Red", the document's only material at the start.
  void OpenRed() {
    ASSERT_TRUE(Act("edit", "", "material.1")["ok"].get<bool>());
    ASSERT_EQ(PageTitle(), "Red");
  }

  // The folder is declared first so that it is destroyed last, after the session and server that
  // work on a file in it.
  KelScratchDir _scratch{"kelrma-edit"};
  std::string _doc;
  std::unique_ptr<KelRmaEditSession> _session;
  std::unique_ptr<KelRmaEditServer> _server;
};

// The table separates two refusals: a route that does not exist is 404 whatever it is called,
// while a known route asked with the wrong method is 405. So "index.html" gives 404 although the
// page itself is served, and a POST to "app.js" gives 405.
TEST_F(Editor, RoutesAnswerWithTheirContent) {
  struct Case {
    const char* method;
    const char* route;
    int status;
    const char* contentType;
  } cases[] = {
      {"GET", "", 200, "text/html; charset=utf-8"},         {"GET", "app.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "style.css", 200, "text/css; charset=utf-8"}, {"GET", "api/tree", 200, "application/json"},
      {"GET", "api/events", 200, "text/event-stream"},      {"POST", "api/save", 200, "application/json"},
      {"GET", "index.html", 404, "application/json"},       {"GET", "api/nothing", 404, "application/json"},
      {"POST", "app.js", 405, "application/json"},          {"POST", "api/tree", 405, "application/json"},
      {"GET", "api/act", 405, "application/json"},          {"DELETE", "api/save", 405, "application/json"},
  };
  // The method is compared as a std::string, since == on two char pointers would compare
  // addresses. A POST gets "{}" because its body has to be a JSON object even when it says
  // nothing.
  for (const Case& c : cases) {
    const KelRmaEditResponse response =
        _server->Handle(Request(c.method, c.route, c.method == std::string("POST") ? "{}" : ""));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.route;
    EXPECT_EQ(response.contentType, c.contentType) << c.method << " " << c.route;
  }
  EXPECT_NE(_server->Handle(Request("GET", "")).body.find("app.js"), std::string::npos);
  // Handle does not stream by itself: it returns at once and marks the reply, which is why the
  // case can ask for the route without hanging.
  EXPECT_TRUE(_server->Handle(Request("GET", "api/events")).eventStream);
  // The token alone is sent on to the page's own folder.
  KelRmaEditRequest bare = Request("GET", "");
  // Turns "/<token>/" into "/<token>". Relative names in a page resolve against the last slash, so
  // without the redirect "app.js" would be looked for beside the token and not below it.
  bare.path.pop_back();
  const KelRmaEditResponse moved = _server->Handle(bare);
  EXPECT_EQ(moved.status, 308);
  EXPECT_EQ(moved.location, bare.path + "/");
}

// The cases set the name a file is asked by against what it turns out to be: links and ".." count
// by where they lead, and the type counts by content, so "notes.png" is refused in spite of its
// ending.
TEST_F(Editor, TexturesAreOnlyImageFilesOfTheDocumentsFolderOrNamedByIt) {
  namespace fs = std::filesystem;
  // The signature alone makes this an image to the server. The words after it are a marker that
  // the refused cases look for in the reply.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of an image";
  KelScratchDir other{"kelrma-edit-other"};
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  fs::create_directories(_scratch.path() + "/wood");
  write(_scratch.path() + "/wood/oak.png", png);
  write(_scratch.path() + "/notes.png", "not an image");
  write(other.path() + "/named.png", png);
  write(other.path() + "/secret.png", png);
  // Opening a pipe for reading waits until someone writes to it, and nobody does here, so a server
  // that opened it before looking at its type would hang this case. The assertion matters because
  // a pipe that was not created would give 404 and not 403.
  ASSERT_EQ(mkfifo((_scratch.path() + "/pipe.png").c_str(), 0600), 0);
  fs::create_symlink(other.path() + "/secret.png", _scratch.path() + "/link.png");
  // A file outside the folder is served once the document names it.
  ASSERT_EQ(_session->SetValue("Red", "grain", other.path() + "/named.png"), other.path() + "/named.png");
  struct Case {
    std::string file;
    int status;
  } cases[] = {
      {"wood/oak.png", 200},
      {"./wood/../wood/oak.png", 200},
      {other.path() + "/named.png", 200},
      {"../" + fs::path(other.path()).filename().string() + "/secret.png", 403},  // outside, not named
      {other.path() + "/secret.png", 403},
      {"link.png", 403},   // a link out of the folder
      {"pipe.png", 403},   // not a file: never waited on
      {"notes.png", 415},  // not an image
      {"wood", 403},       // a folder
      {"missing.png", 404},
  };
  // A refusal must also not leak content: the marker text is in the files outside the folder, and
  // no reply other than a 200 may contain it.
  for (const Case& c : cases) {
    const KelRmaEditResponse response = _server->Handle(Request("GET", "api/texture/" + c.file));
    EXPECT_EQ(response.status, c.status) << c.file << ": " << response.body;
    if (c.status == 200) {
      EXPECT_EQ(response.contentType, "image/png");
      EXPECT_EQ(response.body, png);
    } else {
      EXPECT_EQ(response.body.find("rest of an image"), std::string::npos) << c.file;
    }
  }
}

TEST_F(Editor, SwatchesComeInBatchesWithTheValuesThePreviewReads) {
  // The value is changed from its default first, so that 0.25 in the reply can only come from the
  // document.
  ASSERT_EQ(_session->SetValue("Red", "roughness", "0.25"), "0.25");
  const KelRmaEditResponse response =
      _server->Handle(Request("POST", "api/swatches", R"({"materials": ["Red", "Nobody", 7]})"));
  ASSERT_EQ(response.status, 200) << response.body;
  const json swatches = json::parse(response.body)["swatches"];
  // The answer goes by position, one entry for each one asked for. A material that does not exist
  // and an entry that is not a name both give null and do not spoil the rest of the batch.
  ASSERT_EQ(swatches.size(), 3u);
  EXPECT_EQ(swatches[0]["kind"], "KelSamplePlastic");
  EXPECT_FLOAT_EQ(swatches[0]["values"]["roughness"].get<float>(), 0.25f);
  EXPECT_EQ(swatches[0]["values"]["diffuse"].size(), 4u);
  EXPECT_EQ(swatches[0]["values"]["twoSided"], false);
  EXPECT_FALSE(swatches[0]["values"].contains("placement"));  // a matrix is not previewed
  EXPECT_TRUE(swatches[1].is_null());
  EXPECT_TRUE(swatches[2].is_null());
  // The text starts with one name and the loop adds kMaxSwatches more, so the batch is exactly one
  // over the bound. It is refused as a whole and not cut to the bound.
  std::string many = "{\"materials\": [\"Red\"";
  for (size_t i = 0; i < KelRmaEditServer::kMaxSwatches; ++i) many += ", \"Red\"";
  EXPECT_EQ(_server->Handle(Request("POST", "api/swatches", many + "]}")).status, 400);
  EXPECT_EQ(_server->Handle(Request("POST", "api/swatches", "[]")).status, 400);
}

// Every case starts from a request that would pass and changes one thing, so the status shows
// which check refused it. A wrong token gives the same 404 as an unknown path and so tells nothing
// about how near it came.
TEST_F(Editor, RequestsFailingASecurityCheckAreRefusedWithoutTheToken) {
  const std::string token = _server->Token();
  // The cases below change the digit at index 31 and cut the token to 31 characters, which relies
  // on this length.
  ASSERT_EQ(token.size(), 32u);
  std::string wrong = token;
  // Picks a digit that differs from the last one whatever that is: '0' becomes '1' and anything
  // else becomes '0'. The length and the first 31 digits stay right, so only a comparison of the
  // whole token refuses it.
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::function<void(KelRmaEditRequest&)> change;
    int status;
  } cases[] = {
      {"no token", [](KelRmaEditRequest& r) { r.path = "/"; }, 404},
      {"token with one digit changed", [&](KelRmaEditRequest& r) { r.path = "/" + wrong + "/"; }, 404},
      {"token cut short", [&](KelRmaEditRequest& r) { r.path = "/" + token.substr(0, 31) + "/"; }, 404},
      {"token in the query only", [&](KelRmaEditRequest& r) { r.path = "/?token=" + token; }, 404},
      {"a path out of the assets", [&](KelRmaEditRequest& r) { r.path = "/" + token + "/../../etc/passwd"; }, 404},
      {"an asset's file name", [&](KelRmaEditRequest& r) { r.path = "/" + token + "/../web/app.js"; }, 404},
      {"a rebound host name",
       [](KelRmaEditRequest& r) { r.headers["host"] = "attacker.example:" + r.headers["host"].substr(10); }, 403},
      {"the right host on another port", [](KelRmaEditRequest& r) { r.headers["host"] = "127.0.0.1:1"; }, 403},
      {"no host", [](KelRmaEditRequest& r) { r.headers.erase("host"); }, 403},
      {"another site's origin", [](KelRmaEditRequest& r) { r.headers["origin"] = "http://attacker.example"; }, 403},
      {"a local page on another port", [](KelRmaEditRequest& r) { r.headers["origin"] = "http://127.0.0.1:1"; }, 403},
      {"a cross-site fetch", [](KelRmaEditRequest& r) { r.headers["sec-fetch-site"] = "cross-site"; }, 403},
      {"a same-site fetch", [](KelRmaEditRequest& r) { r.headers["sec-fetch-site"] = "same-site"; }, 403},
      {"a form post", [](KelRmaEditRequest& r) { r.headers["content-type"] = "application/x-www-form-urlencoded"; },
       415},
      {"a body too large", [](KelRmaEditRequest& r) { r.body = std::string(KelRmaEditServer::kMaxBody + 1, ' '); },
       413},
      {"two Host headers", [](KelRmaEditRequest& r) { r.repeated.insert("host"); }, 400},
      {"two Origin headers", [](KelRmaEditRequest& r) { r.repeated.insert("origin"); }, 400},
      {"too many headers", [](KelRmaEditRequest& r) { r.headerCount = 20000; }, 431},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that the changes do not add up.
    KelRmaEditRequest request = Request("POST", "api/act", R"({"id": 1, "value": ""})");
    c.change(request);
    const KelRmaEditResponse response = _server->Handle(request);
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.body.find(token), std::string::npos) << c.what;
  }
  // What passes: localhost, the editor's own origin, a same-origin fetch.
  KelRmaEditRequest allowed = Request("GET", "api/tree");
  // Host and origin are changed together, as the origin has to be the editor's own under the name
  // the request used.
  allowed.headers["host"] = "localhost:" + std::to_string(_server->Port());
  allowed.headers["origin"] = "http://localhost:" + std::to_string(_server->Port());
  allowed.headers["sec-fetch-site"] = "same-origin";
  EXPECT_EQ(_server->Handle(allowed).status, 200);
  // The refused requests were all actions, so this shows that none of them got as far as the
  // document.
  EXPECT_EQ(_session->UnsavedChanges(), 0) << "a refused request changed the document";
}

// The session finds materials by name through its index: a page's edit or
// swatch reads none of the document's members, however many there are.
TEST_F(Editor, AnEditOrASwatchByNameDoesNotWalkTheDocument) {
  // A document of its own, so its session does not compete with the fixture's for a lock. The
  // materials are "M0" to "M199", which makes "M200" the first name that does not exist.
  const std::string large = _scratch.path() + "/large.kel";
  KelRmaNewDocument(large);
  KelRmaEditDocument(large, [](KelDocument& doc) {
    for (int i = 0; i < 200; ++i) KelRmaAddNewMaterial(doc, "M" + std::to_string(i), "KelSamplePlastic");
  });
  KelRmaEditSession session(large);
  // The first lookup comes before the counter is read, so whatever it has to read to get started
  // is not counted.
  session.SwatchOf("M0");
  // The counter is a running total, so only the difference between two readings means anything.
  const long long before = KelMembersVisited();
  EXPECT_EQ(session.SetValue("M150", "layers", "2"), "2");
  EXPECT_FALSE(session.SwatchOf("M7").is_null());
  // A name that is not there must not fall back to a walk either, so it lies inside the counted
  // part.
  EXPECT_TRUE(session.SwatchOf("M200").is_null());
  EXPECT_EQ(KelMembersVisited() - before, 0);
}

// The statuses divide the errors: 400 for a body that cannot be understood, 404 for a number in
// range that no element has, and 422 for an element that exists but cannot be acted on. Element 1
// exists, so it gives 422 where 99999 gives 404.
TEST_F(Editor, BadActionsSayWhatIsWrong) {
  struct Case {
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"not json", 400, "give {"},
      {R"({"value": "1"})", 400, "give {"},
      {R"({"id": "3"})", 400, "give {"},
      {R"({"id": 3, "value": 1})", 400, "give {"},
      {R"({"id": 99999})", 404, "no element 99999"},
      // Not cut to 32 bits (4294967302 would be element 6).
      {R"({"id": 4294967302})", 400, "element numbers go from 1 to 2147483647, not 4294967302"},
      {R"({"id": -1})", 400, "element numbers go from 1"},
      {R"({"id": 1, "tab": "<b>"})", 400, "give \"tab\""},
      {R"({"id": 1, "since": -3})", 400, "give \"since\""},
      {R"({"id": 1})", 422, "takes no action"},
  };
  for (const Case& c : cases) {
    const KelRmaEditResponse response = _server->Handle(Request("POST", "api/act", c.body));
    EXPECT_EQ(response.status, c.status) << c.body;
    // Only a part of the message is compared, so its wording around that part may change.
    EXPECT_NE(json::parse(response.body)["error"].get<std::string>().find(c.error), std::string::npos) << c.body;
  }
  // Back at the first page is insensitive, so the toolkit refuses it.
  const json back = Act("back");
  EXPECT_FALSE(back["ok"].get<bool>());
  EXPECT_NE(back["error"].get<std::string>().find("insensitive"), std::string::npos);
  // A refusal of the document's rules comes back as the page's error.
  const json unnamed = Act("create", "", "new");
  EXPECT_EQ(unnamed["error"], "give the new material a name");
}

// Follows the history as a list and a position in it. Opening "Red" and then the bump node makes
// it Materials, Red, Bump with the position at 2, and the buttons follow from that: back while the
// position is above 0, forward while it is below the last.
TEST_F(Editor, NavigationIsTheManagersAndSetsTheButtonsByPosition) {
  EXPECT_EQ(PageTitle(), "Materials");
  EXPECT_EQ(Buttons(), std::make_pair(false, false));
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  EXPECT_EQ(Buttons(), std::make_pair(true, false));
  ASSERT_TRUE(Act("link", "", "bump")["ok"].get<bool>());
  ASSERT_TRUE(Act("open", "", "bump")["ok"].get<bool>());
  EXPECT_EQ(PageTitle(), "Bump (KelSampleBump)");
  EXPECT_EQ(Buttons(), std::make_pair(true, false));
  // Counted with the bump page shown. The steps below end on the same page, which is what makes
  // the two counts comparable.
  const size_t elements = _session->View()->Size();

  struct Step {
    const char* button;
    const char* title;
    std::pair<bool, bool> buttons;
  } steps[] = {
      {"back", "Red", {true, true}},
      {"back", "Materials", {false, true}},
      {"forward", "Red", {true, true}},
      {"forward", "Bump (KelSampleBump)", {true, false}},
  };
  // The position goes from 2 to 1, 0, 1 and 2 again, so both ends and the middle are seen from
  // both directions.
  for (const Step& step : steps) {
    ASSERT_TRUE(Act(step.button)["ok"].get<bool>()) << step.button;
    EXPECT_EQ(PageTitle(), step.title) << "after " << step.button;
    EXPECT_EQ(Buttons(), step.buttons) << "after " << step.button;
  }
  // Pages replaced were destroyed: the window holds as many elements as before.
  EXPECT_EQ(_session->View()->Size(), elements);
  // Forward at the end is refused by the toolkit, not sent to the manager.
  EXPECT_FALSE(Act("forward")["ok"].get<bool>());
  EXPECT_EQ(PageTitle(), "Bump (KelSampleBump)");

  // The replies' history walks as the buttons do; a page opened after Back
  // drops the pages after it, as the manager does.
  struct Walk {
    const char* button;
    int position, length;
  } walks[] = {{"back", 1, 3}, {"back", 0, 3}, {"forward", 1, 3}, {"materials", 2, 3}, {"edit", 3, 4}, {"back", 2, 4}};
  // Starts at position 2 of 3. After back, back and forward the position is 1; "materials" then
  // drops the bump page and adds its own, so the length stays 3 with the position at 2. "edit" has
  // nothing after it to drop and makes the length 4.
  for (const Walk& walk : walks) {
    const json reply = Act(walk.button, "", walk.button == std::string("edit") ? "material.1" : "");
    ASSERT_TRUE(reply["ok"].get<bool>()) << walk.button;
    EXPECT_EQ(reply["history"], json({{"position", walk.position}, {"length", walk.length}}))
        << "after " << walk.button;
    // Derives the buttons from the expected history: position 1 of 3 gives both, 0 of 3 only
    // forward, 3 of 4 only back.
    EXPECT_EQ(Buttons(), std::make_pair(walk.position > 0, walk.position < walk.length - 1)) << "after " << walk.button;
  }
}

TEST_F(Editor, AnActionTellsTheWaitingPagesTheWindowsNewRevision) {
  // The revision is read before the action because WaitNews reports a window only when it differs
  // from the one the caller names. A wait of zero asks without blocking, and revision 0 in the
  // answer means there is no new window.
  const unsigned long shown = _session->Events().ShownRevision();
  EXPECT_EQ(_session->Events().WaitNews(0, shown, std::chrono::milliseconds(0)).revision, 0u) << "nothing new yet";
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const KelRmaEditEvents::News news =
      _session->Events().WaitNews(_session->Events().LastEvent(), shown, std::chrono::milliseconds(0));
  EXPECT_EQ(news.revision, Tree()["revision"].get<unsigned long>());
  // Opening a page changes the window but no material, so there is a new revision and no redraw
  // event.
  EXPECT_TRUE(news.events.empty());
}

TEST_F(Editor, AnActionNamesItsTabToTheOtherTabs) {
  // The shown revision is read again before each of the three actions; with an older one the news
  // of the action before could pass for that of the next.
  const unsigned long shown = _session->Events().ShownRevision();
  // Posted directly because the Act helper sends no "tab".
  ASSERT_TRUE(Post("api/act", {{"id", IdOf("materials")}, {"tab", "left-1"}})["ok"].get<bool>());
  EXPECT_EQ(_session->Events().WaitNews(_session->Events().LastEvent(), shown, std::chrono::milliseconds(0)).tab,
            "left-1");
  const unsigned long saved = _session->Events().ShownRevision();
  ASSERT_TRUE(Post("api/save", {{"tab", "right"}})["ok"].get<bool>());
  EXPECT_EQ(_session->Events().WaitNews(_session->Events().LastEvent(), saved, std::chrono::milliseconds(0)).tab,
            "right");
  // The toolbar's Save publishes from inside the action; the action names its tab still.
  const unsigned long before = _session->Events().ShownRevision();
  ASSERT_TRUE(Post("api/act", {{"id", IdOf("save")}, {"tab", "middle"}})["ok"].get<bool>());
  EXPECT_EQ(_session->Events().WaitNews(_session->Events().LastEvent(), before, std::chrono::milliseconds(0)).tab,
            "middle");
}

TEST_F(Editor, AReplyNamesWhatChangedSinceTheWindowThePageHolds) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  // Not const, as the reply's changes are put into this copy further down, the way a page does
  // with the window it holds.
  json held = Tree();
  const unsigned long since = held["revision"];
  // The row is found first and "value" inside it, since the other rows on the page have a "value"
  // too.
  const int ior = (*Find(*Find(held["window"], "ior", "parameter"), "value"))["id"];
  const KelRmaEditResponse response =
      _server->Handle(Request("POST", "api/act", json({{"id", ior}, {"value", "1.7"}, {"since", since}}).dump()));
  const json reply = json::parse(response.body);
  ASSERT_TRUE(reply.contains("changes")) << response.body.substr(0, 300);
  EXPECT_FALSE(reply.contains("tree"));
  const json& changes = reply["changes"];
  EXPECT_EQ(changes["since"], since);
  // What changed, put in place in the window the page held, is the window.
  for (const json& element : changes["elements"]) EXPECT_TRUE(Replace(held["window"], element)) << element.dump();
  const json now = Tree();
  // The strongest check of the case: had the reply left out one changed element, the patched copy
  // would differ from the window fetched afresh.
  EXPECT_EQ(held["window"], now["window"]);
  EXPECT_EQ(changes["revision"], now["revision"]);
  EXPECT_EQ(changes["unsaved"], 1);
  // Wrapped as a reply with the full window would be, so that the sizes compare like with like.
  // With a full reply of 8000 bytes, the one with the changes has to stay under 2000.
  const std::string whole = json({{"tree", now}}).dump();
  EXPECT_LT(response.body.size() * 4, whole.size()) << "a change of one value sent most of the window";

  struct Case {
    const char* what;
    std::string since;
    const char* carries;
  } cases[] = {
      {"the window held is the one shown", std::to_string(now["revision"].get<unsigned long>()), "changes"},
      {"a revision the server does not know", "999999", "tree"},
      {"no revision", "", "tree"},
  };
  // The server falls back to the full tree whenever it cannot tell what the page holds. When the
  // page is up to date it still answers with "changes", and the list of elements is empty.
  for (const Case& c : cases) {
    KelRmaEditRequest request = Request("GET", "api/tree");
    if (!c.since.empty()) request.query["since"] = c.since;
    const json answer = json::parse(_server->Handle(request).body);
    EXPECT_TRUE(answer.contains(c.carries)) << c.what;
    if (answer.contains("changes")) {
      EXPECT_EQ(answer["changes"]["elements"], json::array()) << c.what;
    }
  }
  KelRmaEditRequest bad = Request("GET", "api/tree");
  // The text has to be a number to its end; it is refused and not read as 12.
  bad.query["since"] = "12x";
  EXPECT_EQ(_server->Handle(bad).status, 400);
}

TEST_F(Editor, AWindowThatChangedWithoutTheToolkitSeeingItGetsANewRevision) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  // Taken after the page is open, so the only difference from here on is the one made through the
  // session.
  const unsigned long held = Tree()["revision"];
  // The document changes under the page's swatch, not through a control.
  _session->SetValue("Red", "diffuse", "0.1 0.2 0.3 1");
  KelRmaEditRequest request = Request("GET", "api/tree");
  request.query["since"] = std::to_string(held);
  const json changes = json::parse(_server->Handle(request).body)["changes"];
  // The change did not pass through a control, so the new revision has to come from reading the
  // window. A page holding the old number would otherwise be told that it is up to date.
  EXPECT_NE(changes["revision"], held) << "two windows went by one revision";
  // Fatal, because the next check reads the first entry.
  ASSERT_EQ(changes["elements"].size(), 1u) << changes.dump();
  EXPECT_EQ(changes["elements"][0]["kind"], "swatch");
  EXPECT_GT(_session->Events().ShownRevision(), held) << "the other pages were not told";
}

TEST_F(Editor, ARealChangeSendsOneRedrawAndAnEqualValueNone) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  // Event numbers are compared with this start and not with fixed values, so it does not matter
  // how many events came before.
  const unsigned long before = _session->Events().LastEvent();
  json reply = Act("value", "1.25", "ior");
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1);
  // Asks for the events after `before` while naming the window now shown, so what comes back is
  // the redraw alone.
  const std::vector<KelRmaEditEvent> events =
      _session->Events().WaitNews(before, _session->Events().ShownRevision(), std::chrono::milliseconds(0)).events;
  ASSERT_EQ(events.size(), 1u);
  const json redraw = json::parse(events[0].data);
  EXPECT_EQ(redraw["swatch"]["material"], "Red");
  // The numbers are written as floats because json keeps them as doubles: 0.8f widens to about
  // 0.80000001, which is not equal to the double 0.8.
  EXPECT_EQ(redraw["swatch"]["base"], json({0.8f, 0.8f, 0.8f}));

  reply = Act("value", "1.25", "ior");
  EXPECT_TRUE(reply["ok"].get<bool>());
  // The same number as after the first change, so the repeated value added no event.
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1) << "an equal value sent a redraw";
  EXPECT_EQ(_session->UnsavedChanges(), 1) << "an equal value counted as a change";
  // The stored value is shown, no longer as a default.
  const json tree = Tree();
  // The attributes are texts, hence the comparison with "false" and not with a bool.
  const json* value = Find(*Find(tree["window"], "ior", "parameter"), "value");
  EXPECT_EQ((*value)["value"], "1.25");
  EXPECT_EQ((*value)["attributes"]["default"], "false");
  // A value the kind refuses changes nothing and says why.
  reply = Act("value", "three", "layers");
  EXPECT_FALSE(reply["ok"].get<bool>());
  // A refused value sends no event either, so the number still stands where the one real change
  // left it.
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1);
}

// The row shows "link" as a button while nothing is linked and as a label naming the node once
// something is. Both have the same name, so the kind has to be given to tell them apart.
TEST_F(Editor, LinkingAndUnlinkingANodeRedrawsTheRow) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  ASSERT_TRUE(Act("link", "", "bump")["ok"].get<bool>());
  json tree = Tree();
  const json* row = Find(tree["window"], "bump", "parameter");
  EXPECT_NE(Find(*row, "unlink"), nullptr);
  EXPECT_EQ(Find(*row, "link", "button"), nullptr);
  EXPECT_NE(Find(*row, "link", "label")->value("title", "").find("KelSampleBump"), std::string::npos);
  ASSERT_TRUE(Act("unlink", "", "bump")["ok"].get<bool>());
  // Assigning the new tree destroys the old one that `row` points into, so the row has to be
  // looked up again before it is used.
  tree = Tree();
  row = Find(tree["window"], "bump", "parameter");
  EXPECT_NE(Find(*row, "link", "button"), nullptr);
  // Linking and unlinking count as one change each, although the row ends as it began.
  EXPECT_EQ(_session->UnsavedChanges(), 2);
}

// Unlinking while "Red" is shown leaves the bump page ahead in the history, so Forward still has
// somewhere to go. The action has to succeed, and the page must not show "height", a parameter of
// the node that is gone.
TEST_F(Editor, GoingForwardToTheNodeThatWasUnlinkedShowsAPageWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  ASSERT_TRUE(Act("link", "", "bump")["ok"].get<bool>());
  ASSERT_TRUE(Act("open", "", "bump")["ok"].get<bool>());
  ASSERT_TRUE(Act("back")["ok"].get<bool>());
  ASSERT_TRUE(Act("unlink", "", "bump")["ok"].get<bool>());
  // The history still holds the node's page builder; the node is gone from
  // the document, so its page has no parameters left to show.
  const json forward = Act("forward");
  ASSERT_TRUE(forward["ok"].get<bool>()) << forward.dump();
  const json tree = Tree();
  EXPECT_EQ(Find(tree["window"], "height", "parameter"), nullptr);
}

TEST_F(Editor, ANameThatIsNotUtf8StillShows) {
  // The byte 0xff occurs nowhere in valid UTF-8, and the json library throws by default when it
  // writes such a text. The material is added through the session, so the name does not have to
  // pass through a JSON request first.
  _session->AddMaterial("Bad \xff name", "KelSamplePlastic");
  // Opens the list again so that it is built with the new material in it.
  ASSERT_TRUE(Act("materials")["ok"].get<bool>());
  const KelRmaEditResponse response = _server->Handle(Request("GET", "api/tree"));
  EXPECT_EQ(response.status, 200);
  // The three bytes are U+FFFD, the replacement character, in UTF-8: the bad byte is replaced and
  // the rest of the name is kept.
  EXPECT_NE(response.body.find("Bad \xef\xbf\xbd name"), std::string::npos);
}

TEST_F(Editor, LabelsComeFromTheCatalogsOfTheLanguageAndFallBack) {
  // An object sets the language so that its destructor puts it back to "C" on every way out, also
  // when an ASSERT returns early. The variable belongs to the process and would otherwise carry
  // over into later cases.
  struct Language {
    Language() { setenv("KEL_LANG", "fr", 1); }
    ~Language() { setenv("KEL_LANG", "C", 1); }
  } french;
  // The page is opened after the language is set, so that it is built with the French labels.
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const json tree = Tree();
  EXPECT_EQ((*Find(tree["window"], "diffuse", "parameter"))["title"], "Couleur diffuse");
  EXPECT_EQ((*Find(tree["window"], "layers", "parameter"))["title"], "Layers") << "no French label: the default one";
}

TEST_F(Editor, TheKindsHintsAreTheRowsAttributesAndItsHardLimitsAreRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const json tree = Tree();
  // Refers into `tree`, which stays unchanged in this case; the actions below fetch trees of their
  // own.
  const json& ior = (*Find(tree["window"], "ior", "parameter"))["attributes"];
  EXPECT_EQ(ior["uimin"], "1");
  EXPECT_EQ(ior["uisoftmax"], "3");
  EXPECT_EQ(ior["uifolder"], "Surface");
  EXPECT_NE(ior["doc"].get<std::string>().find("light bends"), std::string::npos);
  EXPECT_EQ((*Find(tree["window"], "legacy", "parameter"))["attributes"]["uiadvanced"], "true");
  // A row without a hint lacks the attribute altogether and does not carry an empty one.
  EXPECT_FALSE((*Find(tree["window"], "finish", "parameter"))["attributes"].contains("uimin"));
  struct Case {
    const char* row;
    const char* value;
    const char* refusal;  // "" when taken
  } cases[] = {
      {"ior", "0.5", "Index of refraction: 0.5 is below the minimum 1"},
      {"ior", "4", ""},  // above the slider's range, which is soft
      {"roughness", "1.25", "Roughness: 1.25 is above the maximum 1"},
      {"roughness", "1", ""},
      {"layers", "0", "Layers: 0 is below the minimum 1"},
      {"ior", "many", ""},  // no number: the host's reader says why
  };
  // The limits are inclusive, as roughness 1 is taken and 1.25 is not. The slider's upper end does
  // not limit: 4 is taken for "ior" although "uisoftmax" is 3.
  for (const Case& c : cases) {
    const json reply = Act("value", c.value, c.row);
    if (*c.refusal) {
      EXPECT_EQ(reply["error"], c.refusal) << c.row << " " << c.value;
    } else if (std::string(c.value) == "many") {
      EXPECT_NE(reply["error"].get<std::string>().find("many"), std::string::npos) << reply.dump();
    } else {
      EXPECT_TRUE(reply["ok"].get<bool>()) << c.row << " " << c.value << ": " << reply.dump();
    }
  }
  // Of the three values given to "ior" only 4 was taken, and the refused "many" after it left it
  // in place. The pointer goes into a temporary tree and holds only to the end of this statement.
  EXPECT_EQ((*Find(Tree()["window"], "ior", "parameter"))["children"][0]["value"], "4");
}

TEST_F(Editor, SavesOnlyWhenAskedAndHoldsTheLockMeanwhile) {
  // The bytes as SetUp left them, against which the file is compared until the save.
  const std::string saved = KelReadFile(_doc);
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  ASSERT_TRUE(Act("value", "5", "layers")["ok"].get<bool>());
  EXPECT_EQ(KelReadFile(_doc), saved);
  EXPECT_EQ(_session->UnsavedChanges(), 1);
  // Another editor of the same file is refused while this one has it.
  try {
    // The lock also holds between two sessions in the same process, so no second process is needed
    // here. The constructor has to throw; getting past it is the failure.
    KelRmaEditSession second(_doc);
    ADD_FAILURE() << "a second session opened the locked document";
  } catch (const KelRmaHostError& e) {
    EXPECT_NE(std::string(e.what()).find("is being changed by another command"), std::string::npos) << e.what();
  }
  // So is a command that changes it, such as `kelrma set`, instead of
  // writing over the editor's document.
  const std::string refusal = [&] {
    // Turns the exception into its message. Without an exception the text is "not refused", which
    // fails the check below and shows up in its output.
    try {
      KelRmaEditDocument(
          _doc, [](KelDocument&) {}, KelRmaFileOptions{0, false});
    } catch (const KelRmaHostError& e) {
      return std::string(e.what());
    }
    return std::string("not refused");
  }();
  EXPECT_NE(refusal.find("is being changed by another command"), std::string::npos) << refusal;
  EXPECT_EQ(KelReadFile(_doc), saved);
  ASSERT_TRUE(Act("save")["ok"].get<bool>());
  EXPECT_EQ(_session->UnsavedChanges(), 0);
  // The document is read from the file while the session still holds the lock: the lock keeps out
  // changes, not reading. The value therefore comes from the disk and not from the session's
  // memory.
  std::unique_ptr<KelDocument> reread = KelRmaOpenDocument(_doc);
  KelIRmaParameter_var layers = KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*reread, "Red")), "layers");
  int value = 0;
  ASSERT_TRUE(KelSucceeded(layers->GetValue(&value)));
  EXPECT_EQ(value, 5);
  // A file another program put at the name meanwhile is not saved over.
  std::ofstream(_doc + ".theirs") << "their file";
  // The rename puts a different file at the name, where writing to the name directly would have
  // changed the file that is already there. The save has to notice that the name no longer leads
  // to its own file.
  std::filesystem::rename(_doc + ".theirs", _doc);
  // Gives the session something to save again, as the save above left nothing unsaved.
  ASSERT_TRUE(Act("value", "6", "layers")["ok"].get<bool>());
  const json refused = Act("save");
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_NE(refused.dump().find("was replaced by another program while this command ran; nothing saved"),
            std::string::npos)
      << refused.dump();
  EXPECT_EQ(KelReadFile(_doc), "their file");
}

TEST_F(Editor, EventStreamDeliversRedrawsOverHttpAndEndsOnStop) {
  // Port 0 lets the system choose a free one. Bind comes before the thread starts, so the port is
  // known and connections can be made from here on.
  const int port = _server->Bind(0);
  std::thread serving([this] { _server->Serve(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  httplib::Headers headers = {{"Host", host}};

  // Loopback only: the port is closed on the machine's other addresses.
  for (const std::string& address : OtherAddresses()) {
    httplib::Client outside(address, port);
    outside.set_connection_timeout(1, 0);
    EXPECT_FALSE(outside.Get("/")) << "the editor answers on " << address;
  }
  // Wrong token over the wire: refused, and the answer does not carry it.
  auto refused = client.Get("/0123456789abcdef0123456789abcdef/api/tree", headers);
  // A connection that failed gives an empty result, so this is tested before the status is read.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  auto page = client.Get(("/" + _server->Token() + "/").c_str(), headers);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Encoding"), "") << "compressed on the loopback";

  ASSERT_NO_FATAL_FAILURE(OpenRed());
  // The stream says its first words once it is open; the change comes after.
  HandOff handOff;
  std::string received;
  // `received` is written on this thread and read on the other; until the join both sides touch it
  // only under the mutex of `handOff`.
  std::thread listening([&] {
    httplib::Client events("127.0.0.1", port);
    events.set_read_timeout(10, 0);
    // The stream has no end of its own, so the receiver ends it: returning false makes the client
    // drop the request, and the thread can finish.
    events.Get(("/" + _server->Token() + "/api/events").c_str(), headers, [&](const char* data, size_t size) {
      bool redrawn = false;
      handOff.Say([&] {
        received.append(data, size);
        // The search goes over everything received so far, since an event may be split between two
        // pieces. Both events are needed, and they may come in either order.
        redrawn =
            received.find("event: redraw") != std::string::npos && received.find("event: dialogs") != std::string::npos;
      });
      return !redrawn;
    });
  });
  ASSERT_TRUE(handOff.WaitFor([&] { return !received.empty(); })) << "the event stream did not open";
  ASSERT_TRUE(Act("value", "1.25", "ior")["ok"].get<bool>());
  // After the join no one writes to `received` any more, so it is read without the mutex below.
  listening.join();
  EXPECT_NE(received.find("\"material\":\"Red\""), std::string::npos) << received;
  EXPECT_NE(received.find("event: dialogs"), std::string::npos) << received;

  // A browser that reconnects gets what it missed after the last event it
  // names, and the window's revision.
  const unsigned long last = _session->Events().LastEvent();
  Wire again(port);
  // Names the event before the last one, so exactly the last is owed: with `last` at 5 the browser
  // claims 4 and has to be sent 5.
  again.Send("GET /" + _server->Token() + "/api/events HTTP/1.1\r\nHost: " + host +
             "\r\nLast-Event-ID: " + std::to_string(last - 1) + "\r\n\r\n");
  const std::string resumed = again.Read("\"revision\"", std::chrono::seconds(10));
  EXPECT_NE(resumed.find("id: " + std::to_string(last) + "\nevent: redraw"), std::string::npos) << resumed;
  EXPECT_NE(resumed.find("event: dialogs\ndata: {\"revision\":" + std::to_string(_session->Events().ShownRevision())),
            std::string::npos)
      << resumed;

  // A stream left open hears that the editor stops, and ends.
  Wire idle(port);
  idle.Send("GET /" + _server->Token() + "/api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  // Waits until the stream is open; otherwise Stop could come before the request was taken up, and
  // there would be no stream to say goodbye on.
  ASSERT_NE(idle.Read("retry:", std::chrono::seconds(10)).find("retry:"), std::string::npos);
  _server->Stop();
  // Serve returns once Stop has been called, so the join has to come after it.
  serving.join();
  EXPECT_NE(idle.Read("event: stopped", std::chrono::seconds(5)).find("event: stopped\ndata: {}"), std::string::npos);
}

TEST_F(Editor, NoIdleOrSlowConnectionNorEventStreamStallsThePage) {
  const int port = _server->Bind(0);
  std::thread serving([this] { _server->Serve(); });
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string root = "/" + _server->Token() + "/";
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  // Looked up once and used by all the tabs: it is the first "value" of kind "real" on the page of
  // "Red".
  const int ior = IdOf("value", "real");

  // 100 connections that send part of a request and stop, 50 event streams
  // that read nothing.
  std::vector<std::unique_ptr<Wire>> held;
  for (int i = 0; i < 100; ++i) {
    held.emplace_back(new Wire(port));
    // Even connections send nothing at all and odd ones stop in the middle of a header name, fifty
    // of each.
    held.back()->Send(i % 2 ? "GET " + root + "api/tree HTTP/1.1\r\nHo" : "");
  }
  for (int i = 0; i < 50; ++i) {
    held.emplace_back(new Wire(port));
    held.back()->Send("GET " + root + "api/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  }
  // The streams are at 100 to 149, after the stalled connections. Each must be open before the
  // tabs act, or it could miss the redraws it is checked for at the end.
  for (size_t i = 100; i < held.size(); ++i)
    ASSERT_NE(held[i]->Read("retry:", std::chrono::seconds(10)).find("retry:"), std::string::npos) << "stream " << i;

  // Ten tabs load the window and act meanwhile, all at once.
  std::vector<std::thread> tabs;
  // Each thread writes only to its own element, so no lock is needed. A request that gets no
  // answer leaves the 0 in place and fails the comparison with 200.
  std::vector<int> loaded(10), acted(10);
  std::vector<double> seconds(10);
  // `t` is captured by value because the loop changes it while the threads run; the rest is shared
  // by reference and lives until the joins.
  for (int t = 0; t < 10; ++t)
    tabs.emplace_back([&, t] {
      httplib::Client tab("127.0.0.1", port);
      tab.set_read_timeout(10, 0);
      const httplib::Headers headers = {{"Host", host}, {"Origin", "http://" + host}};
      const auto start = std::chrono::steady_clock::now();
      if (auto tree = tab.Get((root + "api/tree").c_str(), headers)) loaded[t] = tree->status;
      // Each tab sends a value of its own, 1.10 for the first to 1.19 for the last, because an
      // equal value would count as no change and send no redraw.
      const json act = {{"id", ior}, {"value", std::to_string(1.1 + t * 0.01)}, {"tab", "tab" + std::to_string(t)}};
      if (auto reply = tab.Post((root + "api/act").c_str(), headers, act.dump(), "application/json"))
        acted[t] = reply->status;
      // Covers both requests of the tab, the loading of the window and the action.
      seconds[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  for (std::thread& tab : tabs) tab.join();
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(loaded[t], 200) << "tab " << t;
    EXPECT_EQ(acted[t], 200) << "tab " << t;
    // Generous: the figure itself is the benchmark's (bench/tool_edit.cpp).
    EXPECT_LT(seconds[t], 5.0) << "tab " << t;
  }
  // Every stream heard the changes.
  for (size_t i = 100; i < held.size(); ++i)
    EXPECT_NE(held[i]->Read("event: redraw", std::chrono::seconds(10)).find("event: redraw"), std::string::npos);
  held.clear();
  _server->Stop();
  serving.join();
}

TEST_F(Editor, TheHttpLayerRefusesWhatTheChecksCannotSeeAndHoldsNothingForIt) {
  const int port = _server->Bind(0);
  std::thread serving([this] { _server->Serve(); });
  // A correct Host line, so that a refusal comes from what the case is about.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string act = "/" + _server->Token() + "/api/act";
  std::string manyHeaders;
  // Every header gets a name of its own, so the request is refused for their number and not for a
  // repeated name.
  for (int i = 0; i < 20000; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  std::string chunks;
  // Nine chunks of hexadecimal 2000, which is 8192 bytes, make 73728 bytes. No length is
  // announced, so the bound can only be noticed while the body is being read.
  for (int i = 0; i < 9; ++i) chunks += "2000\r\n" + std::string(0x2000, ' ') + "\r\n";
  chunks += "0\r\n\r\n";

  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"two Host headers", "GET " + act + " HTTP/1.1\r\n" + host + "Host: attacker.example\r\n\r\n", "400"},
      {"20,000 headers", "GET " + act + " HTTP/1.1\r\n" + host + manyHeaders + "\r\n", "431"},
      {"a PUT without a body", "PUT " + act + " HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"a PATCH without a body", "PATCH " + act + " HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"a POST without a body", "POST " + act + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n\r\n",
       "400"},
      {"a body announced too large, not sent",
       "POST " + act + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n",
       "413"},
      {"a body sent in chunks past the bound",
       "POST " + act + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunks,
       "413"},
  };
  // Each case has its own connection, as the editor may close one after a refusal. Send then stops
  // early without failing the case, and the reply is still read.
  for (const Case& c : cases) {
    Wire wire(port);
    wire.Send(c.request);
    EXPECT_EQ(wire.Status(), c.status) << c.what;
  }
  // Headers that take longer than the deadline end the connection.
  _server->SetHeaderDeadline(std::chrono::milliseconds(300));
  Wire slow(port);
  slow.Send("GET " + act + " HTTP/1.1\r\nHo");
  // The text is one that does not come, so Read returns when the connection ends or after five
  // seconds, and Closed tells which of the two it was.
  slow.Read("never", std::chrono::seconds(5));
  EXPECT_TRUE(slow.Closed()) << "a request whose headers never end kept its connection";
  // And the editor answers as before.
  Wire after(port);
  // The short deadline still applies, and a request whose headers arrive in one piece is answered
  // under it.
  after.Send("GET /" + _server->Token() + "/api/tree HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(after.Status(), "200");
  EXPECT_EQ(_session->UnsavedChanges(), 0);
  _server->Stop();
  serving.join();
}

}  // namespace

// The editor's server in process: every route, the refusals of the security
// checks, navigation through the manager, redraw events, the document lock
// and saving; one case over a real socket for the event stream and a clean
// stop. Every case ends with the live-component count where it started.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <gtest/gtest.h>

#include <atomic>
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

namespace {

using nlohmann::json;

// The first element named `name` (of `kind`, when given) in the tree, depth first.
const json* Find(const json& element, const std::string& name, const std::string& kind = "") {
  if (element.is_object() && element.value("name", "") == name && (kind.empty() || element.value("kind", "") == kind))
    return &element;
  if (element.is_object() && element.contains("children"))
    for (const json& child : element["children"])
      if (const json* found = Find(child, name, kind)) return found;
  return nullptr;
}

// The machine's IPv4 addresses other than the loopback ones.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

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
      KelRmaEditServer server(warmUp, KEL_EDIT_ASSETS);
    }
    KelLiveComponentTest::SetUp();
    _session.reset(new KelRmaEditSession(_doc));
    _server.reset(new KelRmaEditServer(*_session, KEL_EDIT_ASSETS));
  }
  void TearDown() override {
    _server.reset();
    _session.reset();
    KelLiveComponentTest::TearDown();
  }

  // A request as the page sends it; the port is 0 until bound.
  KelRmaEditRequest Request(const std::string& method, const std::string& route, const std::string& body = "") {
    KelRmaEditRequest request;
    request.method = method;
    request.path = "/" + _server->Token() + "/" + route;
    request.headers["host"] = "127.0.0.1:" + std::to_string(_server->Port());
    if (method == "POST") {
      request.headers["origin"] = "http://127.0.0.1:" + std::to_string(_server->Port());
      request.headers["content-type"] = "application/json";
    }
    request.body = body;
    return request;
  }

  json Tree() { return json::parse(_server->Handle(Request("GET", "api/tree")).body)["tree"]; }
  int IdOf(const std::string& name, const std::string& kind = "") {
    const json tree = Tree();
    const json* found = Find(tree["window"], name, kind);
    return found ? (*found)["id"].get<int>() : 0;
  }
  // Acts on the element named `name` (inside the element `scope`, when given).
  json Act(const std::string& name, const std::string& value = "", const std::string& scope = "") {
    const json tree = Tree();
    const json* place = scope.empty() ? &tree["window"] : Find(tree["window"], scope);
    const json* element = place ? Find(*place, name) : nullptr;
    if (!element) ADD_FAILURE() << "no element " << name << " in " << scope;
    const json body = {{"id", element ? (*element)["id"].get<int>() : 0}, {"value", value}};
    return json::parse(_server->Handle(Request("POST", "api/act", body.dump())).body);
  }
  std::string PageTitle() {
    const json tree = Tree();
    for (const json& child : tree["window"]["children"])
      if (child["kind"] == "page") return child["title"];
    return "(no page)";
  }
  std::pair<bool, bool> Buttons() {
    const json tree = Tree();
    return {(*Find(tree["window"], "back"))["sensitive"], (*Find(tree["window"], "forward"))["sensitive"]};
  }
  void OpenRed() {
    ASSERT_TRUE(Act("edit", "", "material.1")["ok"].get<bool>());
    ASSERT_EQ(PageTitle(), "Red");
  }

  KelScratchDir _scratch{"kelrma-edit"};
  std::string _doc;
  std::unique_ptr<KelRmaEditSession> _session;
  std::unique_ptr<KelRmaEditServer> _server;
};

TEST_F(Editor, RoutesAnswerWithTheirContent) {
  struct Case {
    const char* method;
    const char* route;
    int status;
    const char* contentType;
  } cases[] = {
      {"GET", "", 200, "text/html; charset=utf-8"},
      {"GET", "app.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "style.css", 200, "text/css; charset=utf-8"},
      {"GET", "api/tree", 200, "application/json"},
      {"GET", "api/events", 200, "text/event-stream"},
      {"POST", "api/save", 200, "application/json"},
      {"GET", "index.html", 404, "application/json"},
      {"GET", "api/nothing", 404, "application/json"},
      {"POST", "app.js", 405, "application/json"},
      {"POST", "api/tree", 405, "application/json"},
      {"GET", "api/act", 405, "application/json"},
      {"DELETE", "api/save", 405, "application/json"},
  };
  for (const Case& c : cases) {
    const KelRmaEditResponse response = _server->Handle(Request(c.method, c.route, c.method == std::string("POST") ? "{}" : ""));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.route;
    EXPECT_EQ(response.contentType, c.contentType) << c.method << " " << c.route;
  }
  EXPECT_NE(_server->Handle(Request("GET", "")).body.find("app.js"), std::string::npos);
  EXPECT_TRUE(_server->Handle(Request("GET", "api/events")).eventStream);
  // The token alone is sent on to the page's own folder.
  KelRmaEditRequest bare = Request("GET", "");
  bare.path.pop_back();
  const KelRmaEditResponse moved = _server->Handle(bare);
  EXPECT_EQ(moved.status, 308);
  EXPECT_EQ(moved.location, bare.path + "/");
}

TEST_F(Editor, RequestsFailingASecurityCheckAreRefusedWithoutTheToken) {
  const std::string token = _server->Token();
  ASSERT_EQ(token.size(), 32u);
  std::string wrong = token;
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
      {"a rebound host name", [](KelRmaEditRequest& r) { r.headers["host"] = "attacker.example:" + r.headers["host"].substr(10); }, 403},
      {"the right host on another port", [](KelRmaEditRequest& r) { r.headers["host"] = "127.0.0.1:1"; }, 403},
      {"no host", [](KelRmaEditRequest& r) { r.headers.erase("host"); }, 403},
      {"another site's origin", [](KelRmaEditRequest& r) { r.headers["origin"] = "http://attacker.example"; }, 403},
      {"a local page on another port", [](KelRmaEditRequest& r) { r.headers["origin"] = "http://127.0.0.1:1"; }, 403},
      {"a cross-site fetch", [](KelRmaEditRequest& r) { r.headers["sec-fetch-site"] = "cross-site"; }, 403},
      {"a same-site fetch", [](KelRmaEditRequest& r) { r.headers["sec-fetch-site"] = "same-site"; }, 403},
      {"a form post", [](KelRmaEditRequest& r) { r.headers["content-type"] = "application/x-www-form-urlencoded"; }, 415},
      {"a body too large", [](KelRmaEditRequest& r) { r.body = std::string(KelRmaEditServer::kMaxBody + 1, ' '); }, 413},
  };
  for (const Case& c : cases) {
    KelRmaEditRequest request = Request("POST", "api/act", R"({"id": 1, "value": ""})");
    c.change(request);
    const KelRmaEditResponse response = _server->Handle(request);
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.body.find(token), std::string::npos) << c.what;
  }
  // What passes: localhost, the editor's own origin, a same-origin fetch.
  KelRmaEditRequest allowed = Request("GET", "api/tree");
  allowed.headers["host"] = "localhost:" + std::to_string(_server->Port());
  allowed.headers["origin"] = "http://localhost:" + std::to_string(_server->Port());
  allowed.headers["sec-fetch-site"] = "same-origin";
  EXPECT_EQ(_server->Handle(allowed).status, 200);
  EXPECT_EQ(_session->UnsavedChanges(), 0) << "a refused request changed the document";
}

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
      {R"({"id": 1})", 422, "takes no action"},
  };
  for (const Case& c : cases) {
    const KelRmaEditResponse response = _server->Handle(Request("POST", "api/act", c.body));
    EXPECT_EQ(response.status, c.status) << c.body;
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

TEST_F(Editor, NavigationIsTheManagersAndSetsTheButtonsByPosition) {
  EXPECT_EQ(PageTitle(), "Materials");
  EXPECT_EQ(Buttons(), std::make_pair(false, false));
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  EXPECT_EQ(Buttons(), std::make_pair(true, false));
  ASSERT_TRUE(Act("link", "", "bump")["ok"].get<bool>());
  ASSERT_TRUE(Act("open", "", "bump")["ok"].get<bool>());
  EXPECT_EQ(PageTitle(), "Bump (KelSampleBump)");
  EXPECT_EQ(Buttons(), std::make_pair(true, false));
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
}

TEST_F(Editor, AnActionTellsTheWaitingPagesTheWindowsNewRevision) {
  const unsigned long shown = _session->Events().ShownRevision();
  EXPECT_EQ(_session->Events().WaitNews(0, shown, std::chrono::milliseconds(0)).revision, 0u) << "nothing new yet";
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const KelRmaEditEvents::News news = _session->Events().WaitNews(_session->Events().LastEvent(), shown, std::chrono::milliseconds(0));
  EXPECT_EQ(news.revision, Tree()["revision"].get<unsigned long>());
  EXPECT_TRUE(news.events.empty());
}

TEST_F(Editor, ARealChangeSendsOneRedrawAndAnEqualValueNone) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const unsigned long before = _session->Events().LastEvent();
  json reply = Act("value", "0.25", "ior");
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1);
  const std::vector<KelRmaEditEvent> events =
      _session->Events().WaitNews(before, _session->Events().ShownRevision(), std::chrono::milliseconds(0)).events;
  ASSERT_EQ(events.size(), 1u);
  const json redraw = json::parse(events[0].data);
  EXPECT_EQ(redraw["swatch"]["material"], "Red");
  EXPECT_EQ(redraw["swatch"]["base"], json({0.8f, 0.8f, 0.8f}));

  reply = Act("value", "0.25", "ior");
  EXPECT_TRUE(reply["ok"].get<bool>());
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1) << "an equal value sent a redraw";
  EXPECT_EQ(_session->UnsavedChanges(), 1) << "an equal value counted as a change";
  // The stored value is shown, no longer as a default.
  const json tree = Tree();
  const json* value = Find(*Find(tree["window"], "ior", "parameter"), "value");
  EXPECT_EQ((*value)["value"], "0.25");
  EXPECT_EQ((*value)["attributes"]["default"], "false");
  // A value the kind refuses changes nothing and says why.
  reply = Act("value", "three", "layers");
  EXPECT_FALSE(reply["ok"].get<bool>());
  EXPECT_EQ(reply["lastEvent"].get<unsigned long>(), before + 1);
}

TEST_F(Editor, LinkingAndUnlinkingANodeRedrawsTheRow) {
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  ASSERT_TRUE(Act("link", "", "bump")["ok"].get<bool>());
  json tree = Tree();
  const json* row = Find(tree["window"], "bump", "parameter");
  EXPECT_NE(Find(*row, "unlink"), nullptr);
  EXPECT_EQ(Find(*row, "link", "button"), nullptr);
  EXPECT_NE(Find(*row, "link", "label")->value("title", "").find("KelSampleBump"), std::string::npos);
  ASSERT_TRUE(Act("unlink", "", "bump")["ok"].get<bool>());
  tree = Tree();
  row = Find(tree["window"], "bump", "parameter");
  EXPECT_NE(Find(*row, "link", "button"), nullptr);
  EXPECT_EQ(_session->UnsavedChanges(), 2);
}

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
  _session->AddMaterial("Bad \xff name", "KelSamplePlastic");
  ASSERT_TRUE(Act("materials")["ok"].get<bool>());
  const KelRmaEditResponse response = _server->Handle(Request("GET", "api/tree"));
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("Bad \xef\xbf\xbd name"), std::string::npos);
}

TEST_F(Editor, LabelsComeFromTheCatalogsOfTheLanguageAndFallBack) {
  struct Language {
    Language() { setenv("KEL_LANG", "fr", 1); }
    ~Language() { setenv("KEL_LANG", "C", 1); }
  } french;
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  const json tree = Tree();
  EXPECT_EQ((*Find(tree["window"], "diffuse", "parameter"))["title"], "Couleur diffuse");
  EXPECT_EQ((*Find(tree["window"], "layers", "parameter"))["title"], "Layers") << "no French label: the default one";
}

TEST_F(Editor, SavesOnlyWhenAskedAndHoldsTheLockMeanwhile) {
  const std::string saved = KelReadFile(_doc);
  ASSERT_NO_FATAL_FAILURE(OpenRed());
  ASSERT_TRUE(Act("value", "5", "layers")["ok"].get<bool>());
  EXPECT_EQ(KelReadFile(_doc), saved);
  EXPECT_EQ(_session->UnsavedChanges(), 1);
  // Another editor of the same file is refused while this one has it.
  try {
    KelRmaEditSession second(_doc);
    ADD_FAILURE() << "a second session opened the locked document";
  } catch (const KelRmaHostError& e) {
    EXPECT_NE(std::string(e.what()).find("is being changed by another command"), std::string::npos) << e.what();
  }
  // So is a command that changes it, such as `kelrma set`, instead of
  // writing over the editor's document.
  const std::string refusal = [&] {
    try {
      KelRmaEditDocument(_doc, [](KelDocument&) {}, KelRmaFileOptions{0, false});
    } catch (const KelRmaHostError& e) {
      return std::string(e.what());
    }
    return std::string("not refused");
  }();
  EXPECT_NE(refusal.find("is being changed by another command"), std::string::npos) << refusal;
  EXPECT_EQ(KelReadFile(_doc), saved);
  ASSERT_TRUE(Act("save")["ok"].get<bool>());
  EXPECT_EQ(_session->UnsavedChanges(), 0);
  std::unique_ptr<KelDocument> reread = KelRmaOpenDocument(_doc);
  KelIRmaParameter_var layers =
      KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*reread, "Red")), "layers");
  int value = 0;
  ASSERT_TRUE(KelSucceeded(layers->GetValue(&value)));
  EXPECT_EQ(value, 5);
}

TEST_F(Editor, EventStreamDeliversRedrawsOverHttpAndEndsOnStop) {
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
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  auto page = client.Get(("/" + _server->Token() + "/").c_str(), headers);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(OpenRed());
  std::string received;
  std::atomic<bool> redrawn{false};
  std::thread listening([&] {
    httplib::Client events("127.0.0.1", port);
    events.set_read_timeout(10, 0);
    events.Get(("/" + _server->Token() + "/api/events").c_str(), headers, [&](const char* data, size_t size) {
      received.append(data, size);
      redrawn = received.find("event: redraw") != std::string::npos;
      return !redrawn;
    });
    redrawn = true;
  });
  // Changes until the stream has shown one (it may connect after the first).
  for (int i = 0; i < 200 && !redrawn; ++i) {
    ASSERT_TRUE(Act("value", std::to_string(1.0 + i * 0.01), "ior")["ok"].get<bool>());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  listening.join();
  EXPECT_NE(received.find("\"material\":\"Red\""), std::string::npos) << received;

  // A stream left open ends when the server stops.
  std::thread idle([&] {
    httplib::Client events("127.0.0.1", port);
    events.Get(("/" + _server->Token() + "/api/events").c_str(), headers, [](const char*, size_t) { return true; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  _server->Stop();
  serving.join();
  idle.join();
}

}  // namespace

// The web server of `kelrma edit`.
#include "KelRmaEditServer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "KelRmaEditHttp.h"
#include "KelRmaHost.h"
#include "KelRmaValues.h"
#include "platform/KelSystem.h"

namespace {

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

// Element numbers as the toolkit gives them.
constexpr uint64_t kMaxId = std::numeric_limits<int>::max();

const char* const kTabRule = "give \"tab\" as 1 to 64 letters, digits, - or _";

// A tab's name: 1 to 64 of [A-Za-z0-9_-].
bool TabName(const std::string& tab) {
  if (tab.empty() || tab.size() > 64) return false;
  for (char c : tab)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

bool ReadNumber(const std::string& text, unsigned long& revision) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  revision = std::stoul(text);
  return true;
}

// The content type of a page file by its name's ending; null for a file the
// page does not load.
const char* AssetType(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
  };
  for (const auto& type : kTypes) {
    const size_t length = std::strlen(type.first);
    if (name.size() > length && name.compare(name.size() - length, length, type.first) == 0) return type.second;
  }
  return nullptr;
}

// The image type of `head` (a file's first bytes) by its signature; null
// for anything else.
const char* ImageType(const std::string& head) {
  static const std::pair<std::string, const char*> kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
  };
  for (const auto& signature : kSignatures)
    if (head.compare(0, signature.first.size(), signature.first) == 0) return signature.second;
  if (head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WEBP") == 0) return "image/webp";
  return nullptr;
}

// Whether `path` is `folder` or below it (both canonical).
bool Below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

}  // namespace

std::string KelRmaEditAssetsDir() { return KelPlatformRoot() + "/share/kelrma/web"; }

KelRmaEditResponse KelRmaEditError(int status, const std::string& message) { return Error(status, message); }

KelRmaEditServer::KelRmaEditServer(KelRmaEditSession& session, const std::string& assetsDir)
    : _session(session), _token(RandomToken()), _http(new Http) {
  // The page (index.html, served as "") and the scripts and styles of the
  // folder and of its vendor/ folder (the 3D preview's library, when it was
  // installed), read once: no request reaches the disk.
  _assets[""] = {"text/html; charset=utf-8", ReadFile(assetsDir + "/index.html")};
  for (const char* folder : {"", "vendor/"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(assetsDir + "/" + folder, error)) {
      const std::string name = entry.path().filename().string();
      const char* type = AssetType(name);
      if (type && entry.is_regular_file(error)) _assets[folder + name] = {type, ReadFile(entry.path().string())};
    }
  }
  if (!_assets.count("app.js")) throw KelRmaHostError("the editor's asset " + assetsDir + "/app.js is missing");
}

std::string KelRmaEditServer::Url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/" + _token + "/"; }

std::string KelRmaEditServer::Refusal(const KelRmaEditRequest& request, int& status) const {
  const std::string port = std::to_string(_port);
  const std::string host = Header(request, "host");
  status = 400;
  if (std::max(request.headerCount, request.headers.size()) > kMaxHeaders) {
    status = 431;
    return "too many headers";
  }
  for (const char* decisive : {"host", "origin", "sec-fetch-site", "content-type", "content-length"})
    if (request.repeated.count(decisive)) return std::string("the header ") + decisive + " is given twice";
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
  if (path.size() < 2 || path[0] != '/' ||
      !SameSecret(path.substr(1, end == std::string::npos ? std::string::npos : end - 1), _token)) {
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
    // A browser that reconnects names the last event it had: the stream
    // goes on from there, as far as the events are kept.
    unsigned long last = 0;
    const std::string given = Header(request, "last-event-id");
    if (!given.empty() && ReadNumber(given, last) && last <= _session.Events().LastEvent()) {
      response.resumes = true;
      response.eventsAfter = last;
    }
    return response;
  }
  if (route.rfind("texture/", 0) == 0) {
    if (!get && request.method != "HEAD") return Error(405, "method not allowed");
    return Texture(route.substr(8));
  }
  if (route == "swatches") return post ? Swatches(request) : Error(405, "method not allowed");
  if (route != "tree" && route != "act" && route != "save") return Error(404, "not found");
  if (route == "tree" ? !get : !post) return Error(405, "method not allowed");

  // What the page holds and who it is: in the body of a POST, in the query
  // of a GET.
  const nlohmann::json body = post ? nlohmann::json::parse(request.body, nullptr, false) : nlohmann::json::object();
  unsigned long since = 0;
  std::string tab;
  if (body.is_object()) {
    if (body.contains("since") && !body["since"].is_number_unsigned())
      return Error(400, "give \"since\" as the revision of the window the page holds");
    since = body.value("since", 0ul);
    if (body.contains("tab") && !body["tab"].is_string()) return Error(400, kTabRule);
    tab = body.value("tab", std::string());
  }
  if (get) {
    const auto given = request.query.find("since");
    if (given != request.query.end() && !ReadNumber(given->second, since))
      return Error(400, "give since= as the revision of the window the page holds");
  }
  if (!tab.empty() && !TabName(tab)) return Error(400, kTabRule);

  std::lock_guard<std::mutex> hold(_application);
  std::string error;
  if (route == "act") {
    if (!body.is_object() || !body.contains("id") || !body["id"].is_number_integer() ||
        (body.contains("value") && !body["value"].is_string()))
      return Error(400, "give {\"id\": element number, \"value\": text}");
    // Numbers out of the elements' range are refused, not cut to fit.
    const nlohmann::json& given = body["id"];
    if (given.is_number_unsigned() ? given.get<uint64_t>() > kMaxId : given.get<int64_t>() < 1)
      return Error(400, "element numbers go from 1 to " + std::to_string(kMaxId) + ", not " + given.dump());
    const int id = given.get<int>();
    if (!_session.View()->Find(id)) return Error(404, "no element " + std::to_string(id));
    error = _session.Act(id, body.value("value", std::string()), tab);
  } else if (route == "save") {
    error = _session.Save(tab);
  }
  // The last event the request caused, so that a page can tell its redraw.
  const KelRmaEditSession::History history = _session.PageHistory();
  nlohmann::json reply = {{"ok", error.empty()},
                          {"lastEvent", _session.Events().LastEvent()},
                          {"history", {{"position", history.position}, {"length", history.length}}}};
  if (!error.empty()) reply["error"] = error;
  KelRmaEditResponse response = Reply(error.empty() ? 200 : 422, reply);
  response.body.pop_back();
  response.body += "," + Window(since) + "}";
  return response;
}

KelRmaEditResponse KelRmaEditServer::Texture(const std::string& file) {
  namespace fs = std::filesystem;
  if (file.empty() || file.size() > 4096 || file.find('\0') != std::string::npos)
    return Error(400, "give an image file name");
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(fs::absolute(_session.Path(), error).parent_path(), error);
  const fs::path real = fs::canonical(fs::path(file).is_absolute() ? fs::path(file) : folder / file, error);
  if (error) return Error(404, "no image file " + file);
  bool named = false;
  if (!Below(real, folder)) {
    std::lock_guard<std::mutex> hold(_application);
    named = _session.NamesFile(file);
  }
  if (!Below(real, folder) && !named)
    return Error(403, "the editor shows only images below the document's folder or named by the document");
  // Not blocking on a pipe or a device: only a regular file is read.
  const int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error(404, "cannot open the image " + file);
  struct stat info {};
  std::string bytes;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool small = regular && static_cast<unsigned long long>(info.st_size) <= kMaxImage;
  if (small) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  if (!regular) return Error(403, "the image " + file + " is not a file");
  if (!small)
    return Error(
        413, "the image " + file + " is larger than the preview takes (" + std::to_string(kMaxImage >> 20) + " MiB)");
  const char* type = ImageType(bytes.substr(0, 16));
  if (!type) return Error(415, file + " is not an image the preview reads (PNG, JPEG, WebP, GIF)");
  KelRmaEditResponse response;
  response.contentType = type;
  response.body = std::move(bytes);
  return response;
}

KelRmaEditResponse KelRmaEditServer::Swatches(const KelRmaEditRequest& request) {
  // The thumbnails' swatches, asked for a few dozen at a time.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  const nlohmann::json* names = body.is_object() && body.contains("materials") ? &body["materials"] : nullptr;
  if (!names || !names->is_array() || names->size() > kMaxSwatches)
    return Error(400, "give {\"materials\": [names]}, at most " + std::to_string(kMaxSwatches));
  std::lock_guard<std::mutex> hold(_application);
  nlohmann::json swatches = nlohmann::json::array();
  for (const nlohmann::json& name : *names)
    swatches.push_back(name.is_string() ? _session.SwatchOf(name.get<std::string>()) : nlohmann::json());
  return Reply(200, {{"ok", true}, {"swatches", swatches}});
}

std::string KelRmaEditServer::Window(unsigned long since) {
  unsigned long revision = _session.View()->GetRevision();
  KelRmaEditWindowText window = _session.WindowText();
  auto sent = [this](unsigned long wanted) {
    return std::find_if(_sent.begin(), _sent.end(), [wanted](const Sent& kept) { return kept.first == wanted; });
  };
  // One revision, one window: a window that reads otherwise at the same
  // revision (a swatch that changed alone) gets a revision of its own.
  auto same = sent(revision);
  if (same != _sent.end() && same->second != window) {
    _session.Touch();
    revision = _session.View()->GetRevision();
    same = _sent.end();
  }
  if (same == _sent.end()) {
    _sent.emplace_back(revision, std::move(window));
    if (_sent.size() > kKeptWindows) _sent.pop_front();
    same = std::prev(_sent.end());
  }
  const KelRmaEditWindowText& now = same->second;
  const nlohmann::json head = {
      {"revision", revision}, {"document", _session.Path()}, {"unsaved", _session.UnsavedChanges()}};
  std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.pop_back();
  const auto base = since ? sent(since) : _sent.end();
  if (base == _sent.end()) return "\"tree\":" + text + ",\"window\":" + now.Element(now.Root()) + "}";
  text = "\"changes\":" + text + ",\"since\":" + std::to_string(since) + ",\"elements\":[";
  const std::vector<int> changed = now.ChangedSince(base->second);
  for (size_t i = 0; i < changed.size(); ++i) {
    if (i) text += ',';
    text += now.Element(changed[i]);
  }
  return text + "]}";
}

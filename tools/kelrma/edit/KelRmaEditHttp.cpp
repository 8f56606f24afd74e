// The HTTP side of the editor's server.
//
// One thread of the HTTP library reads and answers every connection as its
// bytes arrive (epoll), so that a connection that sends its request slowly,
// or sends nothing, costs a socket and no thread. An event stream that has
// nothing to send is suspended and resumed by the event queue's listener
// when there is news, by the watch every few seconds for an idle comment
// (which also tells a closed connection), and by the stop.
#include "KelRmaEditHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "KelRmaHostError.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks, and how often an idle stream says so.
constexpr std::chrono::milliseconds kWatchTick(500);
constexpr int kTicksPerIdleComment = 4;
// Between two requests of one connection.
constexpr unsigned kIdleSeconds = 30;
// A connection's memory, its request headers included.
constexpr size_t kConnectionMemory = size_t{32} * 1024;

// A request as it arrives: its headers first, then its body in parts.
struct Exchange {
  KelRmaEditRequest request;
  bool answered = false;
  bool tooLarge = false;
};

MHD_Result Collect(void* cls, MHD_ValueKind kind, const char* key, const char* value) {
  KelRmaEditRequest& request = *static_cast<KelRmaEditRequest*>(cls);
  const std::string text = value ? value : "";
  if (kind == MHD_GET_ARGUMENT_KIND) {
    request.query.emplace(key, text);
    return MHD_YES;
  }
  ++request.headerCount;
  std::string name = key;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!request.headers.emplace(name, text).second) request.repeated.insert(name);
  return MHD_YES;
}

void AddHeaders(MHD_Response* reply, const KelRmaEditResponse& response) {
  static const char* const kPolicy[][2] = {
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  };
  for (const auto& header : kPolicy) MHD_add_response_header(reply, header[0], header[1]);
  MHD_add_response_header(reply, "Content-Type", response.contentType.c_str());
  if (!response.location.empty()) MHD_add_response_header(reply, "Location", response.location.c_str());
}

MHD_Result Queue(MHD_Connection* connection, const KelRmaEditResponse& response) {
  MHD_Response* reply = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                        MHD_RESPMEM_MUST_COPY);
  if (!reply) return MHD_NO;
  AddHeaders(reply, response);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  return queued;
}

}  // namespace

KelRmaEditServer::Http::Connection* KelRmaEditServer::Http::ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// --- requests ---

MHD_Result KelRmaEditServer::Http::Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                          const char*, const char* upload, size_t* uploadSize, void** context) {
  KelRmaEditServer& server = *static_cast<KelRmaEditServer*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {
    // The headers are in: the header deadline no longer applies.
    exchange = new Exchange;
    *context = exchange;
    {
      std::lock_guard<std::mutex> hold(server._http->mutex);
      if (Connection* open = ConnectionOf(connection)) open->waiting = false;
    }
    KelRmaEditRequest& request = exchange->request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values(connection, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND), &Collect,
                              &request);
    // A body announced too large is refused before it is read.
    const auto length = request.headers.find("content-length");
    if (length != request.headers.end() &&
        (length->second.size() > 9 || std::strtoul(length->second.c_str(), nullptr, 10) > kMaxBody)) {
      exchange->answered = true;
      return Queue(connection, KelRmaEditError(413, "request too large"));
    }
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // A body that grows past the bound (sent in chunks) is read to its end
    // and dropped, then refused: the library answers only a whole request.
    const size_t size = *uploadSize;
    *uploadSize = 0;
    if (exchange->request.body.size() + size > kMaxBody) exchange->tooLarge = true;
    if (!exchange->answered && !exchange->tooLarge) exchange->request.body.append(upload, size);
    return MHD_YES;
  }
  if (!exchange->answered && exchange->tooLarge) {
    exchange->answered = true;
    return Queue(connection, KelRmaEditError(413, "request too large"));
  }
  if (exchange->answered) return MHD_YES;
  exchange->answered = true;
  KelRmaEditResponse response;
  try {
    response = server.Handle(exchange->request);
  } catch (const std::exception& e) {
    response = KelRmaEditError(500, std::string("the editor failed: ") + e.what());
  }
  return response.eventStream ? OpenStream(server, connection, response) : Queue(connection, response);
}

void KelRmaEditServer::Http::Completed(void* cls, MHD_Connection* connection, void** context,
                                       MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*context);
  *context = nullptr;
  // The next request's headers are due from now.
  KelRmaEditServer& server = *static_cast<KelRmaEditServer*>(cls);
  std::lock_guard<std::mutex> hold(server._http->mutex);
  if (Connection* open = ConnectionOf(connection)) {
    open->waiting = true;
    open->since = Clock::now();
  }
}

void KelRmaEditServer::Http::Notify(void* cls, MHD_Connection* connection, void** socketContext,
                                    MHD_ConnectionNotificationCode what) {
  Http& http = *static_cast<KelRmaEditServer*>(cls)->_http;
  std::lock_guard<std::mutex> hold(http.mutex);
  if (what == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* open = new Connection{info ? info->connect_fd : -1, true, Clock::now()};
    http.connections.insert(open);
    *socketContext = open;
  } else if (auto* open = static_cast<Connection*>(*socketContext)) {
    http.connections.erase(open);
    delete open;
    *socketContext = nullptr;
  }
}

void KelRmaEditServer::Http::CloseLate(Clock::time_point now) {
  // The library then reads the end of the connection and closes it.
  for (Connection* open : connections)
    if (open->waiting && open->socket >= 0 && now - open->since > headerDeadline) {
      shutdown(open->socket, SHUT_RDWR);
      open->waiting = false;
    }
}

// --- event streams ---

MHD_Result KelRmaEditServer::Http::OpenStream(KelRmaEditServer& server, MHD_Connection* connection,
                                              const KelRmaEditResponse& response) {
  KelRmaEditEvents& events = server._session.Events();
  // A browser that lost the stream tries again after 2 s; the window's
  // revision comes first, so that a page that reconnects can tell whether
  // it missed a change.
  auto* stream = new Stream{&server, connection, response.resumes ? response.eventsAfter : events.LastEvent(), 0,
                            "retry: 2000\n\n"};
  {
    std::lock_guard<std::mutex> hold(server._http->mutex);
    server._http->streams.insert(stream);
  }
  // Free ends the stream whatever becomes of the reply.
  MHD_Response* reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Read, stream, &Free);
  if (!reply) {
    Free(stream);
    return MHD_NO;
  }
  AddHeaders(reply, response);
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, reply);
  MHD_destroy_response(reply);
  return queued;
}

bool KelRmaEditServer::Http::Fill(Stream& stream) {
  const KelRmaEditEvents::News news =
      stream.server->_session.Events().WaitNews(stream.last, stream.revision, std::chrono::milliseconds(0));
  for (const KelRmaEditEvent& event : news.events) {
    stream.out += "id: " + std::to_string(event.sequence) + "\nevent: redraw\ndata: " + event.data + "\n\n";
    stream.last = event.sequence;
  }
  if (news.revision) {
    stream.revision = news.revision;
    const nlohmann::json dialogs = {{"revision", news.revision}, {"tab", news.tab}};
    stream.out += "event: dialogs\ndata: " + dialogs.dump() + "\n\n";
  }
  if (stream.out.empty() && stream.idle) stream.out = ": idle\n\n";
  stream.idle = false;
  return !stream.out.empty();
}

ssize_t KelRmaEditServer::Http::Read(void* cls, uint64_t, char* buffer, size_t size) {
  Stream& stream = *static_cast<Stream*>(cls);
  Http& http = *stream.server->_http;
  std::lock_guard<std::mutex> hold(http.mutex);
  if (stream.sent == stream.out.size()) {
    stream.out.clear();
    stream.sent = 0;
    if (stream.ended) return MHD_CONTENT_READER_END_OF_STREAM;
    if (http.stopRequested) {
      stream.out = "event: stopped\ndata: {}\n\n";
      stream.ended = true;
    } else if (!Fill(stream)) {
      // Nothing to send: parked until WakeStreams.
      stream.parked = true;
      MHD_suspend_connection(stream.connection);
      return 0;
    }
  }
  const size_t n = std::min(size, stream.out.size() - stream.sent);
  stream.out.copy(buffer, n, stream.sent);
  stream.sent += n;
  return static_cast<ssize_t>(n);
}

void KelRmaEditServer::Http::Free(void* cls) {
  auto* stream = static_cast<Stream*>(cls);
  Http& http = *stream->server->_http;
  std::lock_guard<std::mutex> hold(http.mutex);
  http.streams.erase(stream);
  delete stream;
  http.changed.notify_all();
}

std::vector<MHD_Connection*> KelRmaEditServer::Http::Unpark() {
  std::vector<MHD_Connection*> parked;
  for (Stream* stream : streams)
    if (stream->parked) {
      stream->parked = false;
      parked.push_back(stream->connection);
    }
  return parked;
}

void KelRmaEditServer::Http::Resume(const std::vector<MHD_Connection*>& connections) {
  // A parked stream stays suspended, and so open, until resumed here.
  for (MHD_Connection* connection : connections) MHD_resume_connection(connection);
}

void KelRmaEditServer::Http::WakeStreams() {
  std::vector<MHD_Connection*> parked;
  {
    std::lock_guard<std::mutex> hold(mutex);
    parked = Unpark();
  }
  Resume(parked);
}

// --- the server ---

int KelRmaEditServer::Bind(int port) {
  if (port < 0 || port > 65535) throw KelRmaHostError("bad port " + std::to_string(port) + ": give 0 to 65535");
  if (_http->daemon) throw KelRmaHostError("the editor is already listening");
  const std::string refusal = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)";
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) throw KelRmaHostError(refusal);
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, SOMAXCONN) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(socket);
    throw KelRmaHostError(refusal);
  }
  _http->listening = socket;
  _http->daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Http::Answer, this,
      MHD_OPTION_LISTEN_SOCKET, socket, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &Http::Notify,
      this, MHD_OPTION_NOTIFY_COMPLETED, &Http::Completed, this, MHD_OPTION_END);
  if (!_http->daemon)
    throw KelRmaHostError("cannot start the editor's web server on 127.0.0.1:" + std::to_string(port));
  _session.Events().Listen([this] { _http->WakeStreams(); });
  _port = ntohs(address.sin_port);
  return _port;
}

void KelRmaEditServer::SetHeaderDeadline(std::chrono::milliseconds deadline) {
  std::lock_guard<std::mutex> hold(_http->mutex);
  _http->headerDeadline = deadline;
}

void KelRmaEditServer::Serve() {
  Http& http = *_http;
  if (!http.daemon) return;
  // The watch: idle comments, late headers.
  std::unique_lock<std::mutex> hold(http.mutex);
  for (int tick = 1; !http.stopRequested; ++tick) {
    http.changed.wait_for(hold, std::min<std::chrono::milliseconds>(kWatchTick, http.headerDeadline / 2),
                          [&] { return http.stopRequested; });
    http.CloseLate(Clock::now());
    if (tick % kTicksPerIdleComment == 0) {
      for (Http::Stream* stream : http.streams) stream->idle = true;
      const std::vector<MHD_Connection*> parked = http.Unpark();
      hold.unlock();
      Http::Resume(parked);
      hold.lock();
    }
  }
  hold.unlock();
  // No new connection; every stream says "stopped" and ends, as far as its
  // peer reads it within a second.
  if (MHD_quiesce_daemon(http.daemon) == MHD_INVALID_SOCKET) http.listening = -1;
  http.WakeStreams();
  hold.lock();
  http.changed.wait_for(hold, std::chrono::seconds(1), [&] { return http.streams.empty(); });
  hold.unlock();
  // The library may stop only with no connection suspended.
  http.WakeStreams();
  _session.Events().Listen({});
  MHD_stop_daemon(http.daemon);
  http.daemon = nullptr;
}

void KelRmaEditServer::Stop() {
  _stopping = true;
  std::lock_guard<std::mutex> hold(_http->mutex);
  _http->stopRequested = true;
  _http->changed.notify_all();
}

KelRmaEditServer::~KelRmaEditServer() {
  Stop();
  if (_http->daemon) {
    // Bound and never served.
    _session.Events().Listen({});
    _http->WakeStreams();
    MHD_stop_daemon(_http->daemon);
    _http->listening = -1;
  }
  if (_http->listening >= 0) close(_http->listening);
}

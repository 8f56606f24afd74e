// The HTTP side of the editor's server: one event-driven thread (the HTTP
// library's) for every connection, the event streams parked while they have
// nothing to send, and a watch thread that sends their idle comments and
// closes connections whose request headers take too long.
#ifndef KEL_TOOLS_KELRMAEDITHTTP_H
#define KEL_TOOLS_KELRMAEDITHTTP_H

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <microhttpd.h>

#include "KelRmaEditServer.h"

struct KelRmaEditServer::Http {
  using Clock = std::chrono::steady_clock;

  // An open connection: waiting for a request's headers since `since`, or
  // not (a request being answered, an event stream).
  struct Connection {
    int socket;
    bool waiting;
    Clock::time_point since;
  };
  // An event stream: the events and the revision it has sent, the text it is
  // sending.
  struct Stream {
    KelRmaEditServer* server;
    MHD_Connection* connection;
    unsigned long last, revision;
    std::string out;
    size_t sent = 0;
    bool parked = false;  // suspended until there is news
    bool idle = false;    // an idle comment is due
    bool ended = false;   // "stopped" was sent
  };

  // The HTTP library's callbacks; `cls` is the server.
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* upload, size_t* uploadSize, void** context);
  static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode why);
  static void Notify(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode what);
  static ssize_t Read(void* cls, uint64_t position, char* buffer, size_t size);
  static void Free(void* cls);

  // The Connection of `connection`, or null.
  static Connection* ConnectionOf(MHD_Connection* connection);
  // Answers `connection` with an event stream.
  static MHD_Result OpenStream(KelRmaEditServer& server, MHD_Connection* connection,
                               const KelRmaEditResponse& response);
  // Fills `stream.out` with what it has not sent; false when there is nothing.
  static bool Fill(Stream& stream);
  // Takes the parked streams out of the park (news, a tick, a stop), with
  // `mutex` held; their connections are then resumed with Resume, without
  // it (the library takes its own lock to resume, and holds it when it
  // calls back).
  std::vector<MHD_Connection*> Unpark();
  static void Resume(const std::vector<MHD_Connection*>& connections);
  // Unpark and Resume.
  void WakeStreams();
  // Closes the connections whose request headers are late; `mutex` held.
  void CloseLate(Clock::time_point now);

  int listening = -1;
  MHD_Daemon* daemon = nullptr;
  std::mutex mutex;  // what follows
  std::condition_variable changed;
  std::set<Connection*> connections;
  std::set<Stream*> streams;
  bool stopRequested = false;
  std::chrono::milliseconds headerDeadline{std::chrono::seconds(KelRmaEditServer::kHeaderSeconds)};
};

#endif

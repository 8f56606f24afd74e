// `kelrma edit`.
#include "KelRmaEdit.h"

#include <pthread.h>
#include <signal.h>

#include <ostream>
#include <thread>

#include "KelRmaEditServer.h"
#include "KelRmaEditSession.h"

int KelRmaRunEdit(const std::string& document, int port, const std::string& assetsDir, std::ostream& out,
                  std::ostream& diagnostics) {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGHUP);
  // Blocked before the server's threads start, so that they inherit the mask
  // and the signals reach the sigwait below.
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  signal(SIGPIPE, SIG_IGN);

  KelRmaEditSession session(document);
  KelRmaEditServer server(session, assetsDir);
  server.Bind(port);
  out << server.Url() << std::endl;

  std::thread serving([&server] { server.Serve(); });
  int signal = 0;
  sigwait(&stopping, &signal);
  server.Stop();
  serving.join();
  if (session.UnsavedChanges() > 0)
    diagnostics << "kelrma: edit: " << document << " not saved: " << session.UnsavedChanges()
                << " change(s) discarded\n";
  return 0;
}

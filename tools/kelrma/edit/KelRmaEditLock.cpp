// The document lock of the editor.
#include "KelRmaEditLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KelRmaValues.h"

KelRmaDocumentLock::KelRmaDocumentLock(const std::string& path) {
  const std::string lockPath = path + ".lock";
  _fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (_fd < 0)
    throw KelRmaHostError("cannot lock " + path + ": " + lockPath + ": " + std::strerror(errno));
  if (flock(_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(_fd);
    _fd = -1;
    if (error == EWOULDBLOCK) throw KelRmaHostError(path + " is open in another kelrma (its lock is held)");
    throw KelRmaHostError("cannot lock " + path + ": " + std::strerror(error));
  }
}

KelRmaDocumentLock::~KelRmaDocumentLock() {
  if (_fd >= 0) close(_fd);  // closing releases the lock
}

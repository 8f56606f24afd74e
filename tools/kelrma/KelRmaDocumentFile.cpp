// Document files of the kelrma host: the lock, the atomic save and its
// clean-up, and the checks on what a path names (see KelRmaDocumentFile.h).
#include "KelRmaDocumentFile.h"


#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "KelRmaProgress.h"

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// The reader's or writer's message for one line after "cannot read PATH: ":
// without the path it may begin with, and with what a parser library says
// in its own words ("[json.exception...] parse error at line 1, column 1:
// syntax error while parsing value - unexpected end of input; expected ...")
// cut down to what went wrong ("unexpected end of input").
std::string Reason(std::string error, const std::string& path, const char* otherwise) {
  if (error.empty()) return otherwise;
  if (error.compare(0, path.size() + 2, path + ": ") == 0) error.erase(0, path.size() + 2);
  const size_t library = error.find("[json.exception.");
  if (library != std::string::npos) {
    const size_t end = error.find("] ", library);
    std::string what = end == std::string::npos ? std::string() : error.substr(end + 2);
    const size_t dash = what.rfind(" - ");
    if (dash != std::string::npos) what.erase(0, dash + 3);
    what = what.substr(0, what.find(';'));
    while (!what.empty() && (what.back() == ')' || what.back() == ' ')) what.pop_back();
    size_t open = library;
    if (open > 0 && error[open - 1] == '(') --open;
    while (open > 0 && error[open - 1] == ' ') --open;
    error = error.substr(0, open) + (what.empty() ? "" : " (" + what + ")");
  }
  return error;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a FIFO", ... for the messages about what is not a regular file.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

[[noreturn]] void NotRegular(const std::string& path, mode_t mode, const char* doing) {
  throw KelRmaHostError(std::string("cannot ") + doing + " " + path + ": it is " + KindOf(mode) +
                        ", and documents are regular files");
}

// The final target of `path`, following symbolic links (relative ones from
// the link's folder); `dangling` tells a link whose target is missing.
std::string ResolveLinks(const std::string& path, bool& dangling) {
  std::string current = path;
  dangling = false;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      dangling = hops > 0 && errno == ENOENT;
      return current;
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) throw KelRmaHostError("cannot follow the link " + current + ": " + SystemError(errno));
    target.resize(static_cast<size_t>(n));
    current = target.empty() || target[0] == '/' || current.find('/') == std::string::npos
                  ? target
                  : FolderOf(current) + "/" + target;
  }
  throw KelRmaHostError("cannot follow " + path + ": too many levels of symbolic links");
}

// Reads the regular file `path` without ever blocking on it; `shown` names
// it in the messages.
std::unique_ptr<KelDocument> ReadRegular(const std::string& path, const std::string& shown) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) throw KelRmaHostError("no document at " + shown + " (make one with `kelrma new " + shown + "`)");
    throw KelRmaHostError("cannot read " + shown + ": " + SystemError(errno));
  }
  if (!S_ISREG(info.st_mode)) NotRegular(shown, info.st_mode, "read");
  if (info.st_size == 0)
    throw KelRmaHostError("cannot read " + shown + ": the file is empty (make a document with `kelrma new --force " +
                          shown + "`)");
  // Non-blocking, so that a FIFO put in its place since is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw KelRmaHostError("cannot read " + shown + ": " + SystemError(errno));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    NotRegular(shown, info.st_mode, "read");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string error;
  std::unique_ptr<KelDocument> document;
  {
    KelRmaProgress progress("reading " + shown);
    document.reset(KelReadDocument(fd, shown, &error));
  }
  ::close(fd);
  if (!document) throw KelRmaHostError("cannot read " + shown + ": " + Reason(error, shown, "not a document"));
  return document;
}

// --- the temporary file's clean-up on signals ---

// The one temporary file of this process and its document's lock file, for
// the signal handler: names in static storage and a flag, set and cleared
// with the signals blocked.
char g_temp[PATH_MAX + 64];
char g_lockFile[PATH_MAX + 64];
volatile sig_atomic_t g_tempArmed = 0;
const int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void KelRmaRemoveTempAndDie(int signal) {
  if (g_tempArmed) {
    ::unlink(g_temp);
    ::unlink(g_lockFile);  // the process still holds its lock: removing it is what Release does
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// For the time of one save: the catchable signals remove the temporary file
// and end the process (signals the process ignores stay ignored), and a
// write beyond the file-size limit fails with EFBIG instead of killing the
// process. The handlers the process had are put back afterwards.
class SaveSignals {
 public:
  SaveSignals() {
    struct sigaction clean {};
    clean.sa_handler = KelRmaRemoveTempAndDie;
    sigemptyset(&clean.sa_mask);
    for (int signal : kCleanUpSignals) sigaddset(&clean.sa_mask, signal);
    for (size_t i = 0; i < kCount; ++i) {
      ::sigaction(kCleanUpSignals[i], nullptr, &_old[i]);
      if (_old[i].sa_handler != SIG_IGN) ::sigaction(kCleanUpSignals[i], &clean, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &_oldSizeLimit);
  }
  ~SaveSignals() {
    Disarm();
    for (size_t i = 0; i < kCount; ++i) ::sigaction(kCleanUpSignals[i], &_old[i], nullptr);
    ::sigaction(SIGXFSZ, &_oldSizeLimit, nullptr);
  }
  SaveSignals(const SaveSignals&) = delete;
  SaveSignals& operator=(const SaveSignals&) = delete;

  // Runs `step` with the signals blocked: making or renaming the temporary
  // file and telling the handler about it happen together or not at all.
  template <class F>
  auto Blocked(F step) {
    sigset_t set, old;
    sigemptyset(&set);
    for (int signal : kCleanUpSignals) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
    struct Unblock {
      sigset_t* old;
      ~Unblock() { ::pthread_sigmask(SIG_SETMASK, old, nullptr); }
    } unblock{&old};
    return step();
  }
  // The handler removes `name` from now on (call with the signals blocked).
  static void Arm(const std::string& name, const std::string& lockFile) {
    std::memcpy(g_temp, name.c_str(), name.size() + 1);
    std::memcpy(g_lockFile, lockFile.c_str(), lockFile.size() + 1);
    g_tempArmed = 1;
  }
  static void Disarm() { g_tempArmed = 0; }

 private:
  static constexpr size_t kCount = sizeof kCleanUpSignals / sizeof kCleanUpSignals[0];
  struct sigaction _old[kCount] {};
  struct sigaction _oldSizeLimit {};
};

// One save at a time per process: the handler knows one temporary file.
std::mutex g_saving;

// Removes "<base>.tmp-<pid>-XXXXXX" files in `folder` whose process is gone.
void RemoveStaleTemps(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = base + ".tmp-";
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + prefix.size(), &end, 10);
    if (errno || end == name + prefix.size() || *end != '-' || std::strlen(end + 1) != 6 || pid <= 0 ||
        pid == ::getpid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(dir), name, 0);
  }
  ::closedir(dir);
}

// Whether a write of `fd` stopped at the process's file-size limit.
bool AtSizeLimit(int fd, int error, rlim_t& limit) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return error == EFBIG;
  limit = rl.rlim_cur;
  struct stat info {};
  return error == EFBIG || (::fstat(fd, &info) == 0 && static_cast<rlim_t>(info.st_size) >= rl.rlim_cur);
}

// The holder's process id as written in the lock file, "" when unknown.
std::string HolderOf(int lock) {
  char buffer[32] = {};
  const ssize_t n = ::pread(lock, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return "";
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.find_first_not_of("0123456789") == std::string::npos ? text : "";
}

}  // namespace

KelRmaDocumentFile::KelRmaDocumentFile(const std::string& path, const KelRmaFileOptions& options)
    : _path(path), _options(options) {
  _target = ResolveLinks(path, _dangling);
  if (_dangling && !options.force)
    throw KelRmaHostError(path + " is a symbolic link to " + _target +
                          ", which does not exist (give --force to make it)");
  _lockPath = FolderOf(_target) + "/." + BaseOf(_target) + ".lock";

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double wait = std::min(std::max(options.waitSeconds, 0.0), 1e7);
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  auto pause = std::chrono::microseconds(500);
  bool announced = false;
  for (;;) {
    _lock = ::open(_lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    int openError = errno;
    if (_lock < 0 && openError == EACCES) {
      // A lock file we may only read locks as well; when there is none to
      // read, the reason to give is that we may not make it.
      _lock = ::open(_lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (_lock < 0 && errno != ENOENT) openError = errno;
    }
    if (_lock < 0)
      throw KelRmaHostError("cannot lock " + path + ": cannot open " + _lockPath + ": " + SystemError(openError));
    int error = 0;
    while (::flock(_lock, LOCK_EX | LOCK_NB) != 0) {
      error = errno;
      if (error == EINTR) continue;
      if (error != EWOULDBLOCK) break;
      const std::string holder = HolderOf(_lock);
      const std::string by = holder.empty() ? "another command" : "another command (process " + holder + ")";
      const auto now = Clock::now();
      if (now >= deadline) {
        char waited[32];
        std::snprintf(waited, sizeof waited, "%g", wait);
        ::close(_lock);
        _lock = -1;
        throw KelRmaHostError(path + " is being changed by " + by + "; gave up after " + waited +
                              " s (give --wait SECONDS to wait longer)");
      }
      if (!announced && now - start >= std::chrono::milliseconds(500)) {
        announced = true;
        std::cerr << "kelrma: waiting for " << by << " to finish with " << path << "\n";
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));  // a last try at the deadline
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
      error = 0;
    }
    if (error) {
      ::close(_lock);
      _lock = -1;
      throw KelRmaHostError("cannot lock " + path + ": " + SystemError(error));
    }
    // The holder that came before may have removed the file we locked: the
    // lock counts only on the file that is at the name now.
    struct stat locked {}, named {};
    if (::fstat(_lock, &locked) == 0 && ::stat(_lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      break;
    ::close(_lock);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(_lock, 0) == 0 && ::pwrite(_lock, pid.data(), pid.size(), 0) < 0) {
    // The holder's id is only for messages; a lock file we may not write works as well.
  }
}

KelRmaDocumentFile::~KelRmaDocumentFile() { Release(); }

void KelRmaDocumentFile::Release() {
  if (_lock < 0) return;
  // Removed while still locked: a command waiting on it finds it gone and
  // locks the name afresh.
  ::unlink(_lockPath.c_str());
  ::close(_lock);  // closing the only descriptor of the open file drops the lock
  _lock = -1;
}

bool KelRmaDocumentFile::Exists() const {
  struct stat info {};
  return ::lstat(_target.c_str(), &info) == 0;
}

std::unique_ptr<KelDocument> KelRmaDocumentFile::Load() const {
  if (_lock < 0) throw KelRmaHostError("cannot read " + _path + ": its lock was released");
  return ReadRegular(_target, _path);
}

void KelRmaDocumentFile::Save(KelDocument& document) {
  if (_lock < 0) throw KelRmaHostError("cannot save " + _path + ": its lock was released");
  const std::string failed = "cannot save " + _path + ": ";

  struct stat old {};
  const bool exists = ::lstat(_target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) NotRegular(_path, old.st_mode, "save");
  if (exists && !_options.force &&
      ((old.st_mode & 0222) == 0 || (::access(_target.c_str(), W_OK) != 0 && errno == EACCES)))
    throw KelRmaHostError(failed + "it is write-protected (give --force to replace it)");
  if (exists && old.st_nlink > 1)
    std::cerr << "kelrma: warning: " << _path << " has " << old.st_nlink
              << " hard links; only this name gets the new content, the others keep the previous one\n";

  std::lock_guard<std::mutex> one(g_saving);
  const std::string folder = FolderOf(_target);
  RemoveStaleTemps(folder, BaseOf(_target));

  SaveSignals signals;
  std::string temp = _target + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  if (temp.size() >= sizeof g_temp || _lockPath.size() >= sizeof g_lockFile)
    throw KelRmaHostError(failed + "the path is too long");
  const int fd = signals.Blocked([&] {
    const int made = ::mkostemp(temp.data(), O_CLOEXEC);
    if (made >= 0) SaveSignals::Arm(temp, _lockPath);
    return made;
  });
  if (fd < 0) throw KelRmaHostError(failed + "cannot create " + temp + ": " + SystemError(errno));
  auto discard = [&] {
    signals.Blocked([&] {
      ::unlink(temp.c_str());
      SaveSignals::Disarm();
      return 0;
    });
  };
  auto fail = [&](const std::string& what) {
    ::close(fd);
    discard();
    throw KelRmaHostError(failed + what);
  };

  // The new file gets the old one's permissions and, where the user may
  // give them, its owner and group; else the usual permissions.
  if (exists) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Kept as the user's own: only the permissions carry over then.
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  std::string error;
  HRESULT written;
  int cause;
  {
    KelRmaProgress progress("writing " + _path);
    written = KelWriteDocument(document, fd, temp, &error);
    cause = errno;
  }
  if (KelFailed(written)) {
    rlim_t limit = 0;
    if (AtSizeLimit(fd, cause, limit))
      fail("the document is larger than the file-size limit" +
           (limit ? " (ulimit -f: " + std::to_string(limit) + " bytes)" : std::string()));
    fail(error.empty() ? "cannot write " + temp : Reason(error, _target, ""));
  }
  if (::fsync(fd) != 0) fail("flushing " + temp + ": " + SystemError(errno));
  if (::close(fd) != 0) {
    const int closing = errno;
    discard();
    throw KelRmaHostError(failed + "closing " + temp + ": " + SystemError(closing));
  }
  const int renamed = signals.Blocked([&] {
    const int status = ::rename(temp.c_str(), _target.c_str());
    const int renaming = errno;
    if (status != 0) ::unlink(temp.c_str());
    SaveSignals::Disarm();
    return status == 0 ? 0 : renaming;
  });
  if (renamed != 0) throw KelRmaHostError(failed + "renaming " + temp + " over it: " + SystemError(renamed));
  // The rename reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path) { return ReadRegular(path, path); }

void KelRmaSaveDocument(KelDocument& document, const std::string& path, const KelRmaFileOptions& options) {
  KelRmaDocumentFile file(path, options);
  file.Save(document);
}

void KelRmaNewDocument(const std::string& path, const KelRmaFileOptions& options) {
  KelRmaDocumentFile file(path, options);
  struct stat info {};
  if (::lstat(file.Target().c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) NotRegular(path, info.st_mode, "replace");
    if (!options.force) throw KelRmaHostError(path + " exists already (give --force to replace it)");
  }
  KelDocument document;
  KelIContainer_var(KelAdopt, document.GetContainer());  // a document holds its container from the start
  file.Save(document);
}

void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit,
                        const KelRmaFileOptions& options) {
  KelRmaDocumentFile file(path, options);
  std::unique_ptr<KelDocument> document = file.Load();
  edit(*document);
  file.Save(*document);
}

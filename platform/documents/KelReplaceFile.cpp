// The one routine that replaces a file (see platform/KelReplaceFile.h): the
// temporary file, its permissions, the flushes, the rename, and the clean-up
// on failure and on signals.
#include "platform/KelReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Failed(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// --- the temporary file's clean-up on signals ---

// The one temporary file of this process and the other file to remove with
// it, for the signal handler: names in static storage and a flag, set and
// cleared with the signals blocked.
char g_temp[PATH_MAX + 64];
char g_also[PATH_MAX + 64];
volatile sig_atomic_t g_armed = 0;
const int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kCleanUpSignals / sizeof kCleanUpSignals[0];

extern "C" void KelRemoveTempAndDie(int signal) {
  if (g_armed) {
    ::unlink(g_temp);
    if (g_also[0]) ::unlink(g_also);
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

// Runs `step` with the clean-up signals blocked: making or renaming the
// temporary file and telling the handler about it happen together or not
// at all.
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

// For the time of one replacement: the catchable signals remove the
// temporary file and end the process (signals the process ignores stay
// ignored), and a write beyond the file-size limit fails with EFBIG instead
// of killing the process. The handlers the process had are put back after.
class SaveSignals {
 public:
  SaveSignals() {
    struct sigaction clean {};
    clean.sa_handler = KelRemoveTempAndDie;
    sigemptyset(&clean.sa_mask);
    for (int signal : kCleanUpSignals) sigaddset(&clean.sa_mask, signal);
    for (size_t i = 0; i < kSignalCount; ++i) {
      ::sigaction(kCleanUpSignals[i], nullptr, &_old[i]);
      if (_old[i].sa_handler != SIG_IGN) ::sigaction(kCleanUpSignals[i], &clean, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &_oldSizeLimit);
  }
  ~SaveSignals() {
    g_armed = 0;
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kCleanUpSignals[i], &_old[i], nullptr);
    ::sigaction(SIGXFSZ, &_oldSizeLimit, nullptr);
  }
  SaveSignals(const SaveSignals&) = delete;
  SaveSignals& operator=(const SaveSignals&) = delete;

 private:
  struct sigaction _old[kSignalCount] {};
  struct sigaction _oldSizeLimit {};
};

// The temporary file from its making to its rename or removal: whatever way
// the replacement ends (a failure, a throwing writer), a file not renamed
// is removed.
class Temporary {
 public:
  Temporary(std::string name, const std::string& also) : _name(std::move(name)) {
    _fd = Blocked([&] {
      const int made = ::mkostemp(_name.data(), O_CLOEXEC);
      if (made >= 0) {
        _made = true;
        std::memcpy(g_temp, _name.c_str(), _name.size() + 1);
        std::memcpy(g_also, also.c_str(), also.size() + 1);
        g_armed = 1;
      }
      return made;
    });
    _error = errno;
  }
  ~Temporary() {
    if (_fd >= 0) ::close(_fd);
    if (_made && !_renamed)
      Blocked([&] {
        ::unlink(_name.c_str());
        g_armed = 0;
        return 0;
      });
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return _fd; }
  int error() const { return _error; }  // why it was not made
  const std::string& name() const { return _name; }
  bool Made() const { return _made; }

  // Closes the file; the errno of a failed close, else 0.
  int Close() {
    const int status = ::close(_fd);
    _fd = -1;
    return status == 0 ? 0 : errno;
  }
  // Asks `check`, then renames the file over `path`, with the signals
  // blocked: "" when renamed, else the reason.
  std::string RenameOver(const std::string& path, const std::function<std::string()>& check) {
    return Blocked([&] {
      std::string refused = check ? check() : std::string();
      if (!refused.empty()) return refused;
      if (::rename(_name.c_str(), path.c_str()) != 0) return Failed("renaming " + _name + " over it", errno);
      _renamed = true;
      g_armed = 0;
      return std::string();
    });
  }

 private:
  std::string _name;
  int _fd = -1;
  int _error = 0;
  bool _made = false, _renamed = false;
};

// One replacement at a time per process: the handler knows one temporary file.
std::mutex g_replacing;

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

// The reason a write of `fd` that failed with `error` gives, when it stopped
// at the process's file-size limit; "" otherwise.
std::string SizeLimitReason(int fd, int error, const std::string& what) {
  struct rlimit rl {};
  const bool limited = ::getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY;
  struct stat info {};
  const bool reached =
      error == EFBIG || (limited && ::fstat(fd, &info) == 0 && static_cast<rlim_t>(info.st_size) >= rl.rlim_cur);
  if (!reached) return "";
  return what + " is larger than the file-size limit" +
         (limited ? " (ulimit -f: " + std::to_string(rl.rlim_cur) + " bytes)" : std::string());
}

// The new file gets the old one's permissions and, where the process may
// give them, its owner and group; else the usual permissions.
void TakePermissions(int fd, const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Kept as the process's own: only the permissions carry over then.
    }
    ::fchmod(fd, old.st_mode & 07777);
    return;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

}  // namespace

std::string KelReplaceFile(const std::string& path, const KelFileWriter& write, const KelReplaceFileOptions& options) {
  std::lock_guard<std::mutex> one(g_replacing);
  const std::string folder = FolderOf(path);
  if (options.removeStale) RemoveStaleTemps(folder, BaseOf(path));
  const std::string pattern = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  if (pattern.size() >= sizeof g_temp || options.removeOnSignal.size() >= sizeof g_also) return "the path is too long";

  SaveSignals signals;
  Temporary temp(pattern, options.removeOnSignal);
  if (!temp.Made()) return Failed("cannot create " + temp.name(), temp.error());
  TakePermissions(temp.fd(), path);

  std::string error;
  errno = 0;
  if (!write(temp.fd(), temp.name(), error)) {
    const int cause = errno;
    const std::string limit = SizeLimitReason(temp.fd(), cause, options.what);
    if (!limit.empty()) return limit;
    if (!error.empty()) return error;
    return cause ? Failed("writing " + temp.name(), cause) : "cannot write " + temp.name();
  }
  if (::fsync(temp.fd()) != 0) return Failed("flushing " + temp.name(), errno);
  if (const int closing = temp.Close()) return Failed("closing " + temp.name(), closing);
  const std::string renamed = temp.RenameOver(path, options.beforeRename);
  if (!renamed.empty()) return renamed;
  // The rename reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return "";
}

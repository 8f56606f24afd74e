// Document files of the kelrma host: the lock, the save through the
// platform's one replace-a-file routine, and the checks on what a path names
// (see KelRmaDocumentFile.h).
#include "KelRmaDocumentFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "KelRmaProgress.h"
#include "platform/KelReplaceFile.h"

namespace {

std::string SystemError(int error) { return std::strerror(error); }

// The reader's or writer's message for one line after "cannot read PATH: ",
// without the path it may begin with.
std::string Reason(std::string error, const std::string& path, const char* otherwise) {
  if (error.empty()) return otherwise;
  if (error.compare(0, path.size() + 2, path + ": ") == 0) error.erase(0, path.size() + 2);
  return error;
}

// The folder of `path` ("." for a bare name) and its last piece.
std::string FolderOf(const std::string& path) {
  const std::filesystem::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : ".";
}
std::string BaseOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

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

// "alice (uid 1000)", or "uid 1000" for an owner with no account.
std::string OwnerName(uid_t uid) {
  struct passwd entry {
  }, *found = nullptr;
  char buffer[4096];
  const std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    return std::string(found->pw_name) + " (" + id + ")";
  return id;
}

// A symbolic link is followed for writing only when the user running the
// command or the owner of the folder it sits in owns it: in a folder that
// others may write to (a sticky /tmp), a link someone else planted must not
// lead a save onto a file of the user's.
void CheckLinkOwner(const std::string& link, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return;
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) == 0 && folder.st_uid == info.st_uid) return;
  throw KelRmaHostError("cannot write through " + link + ": it is a symbolic link owned by " + OwnerName(info.st_uid) +
                        ", who is neither you nor the owner of its folder");
}

// Reads the regular file `path` without ever blocking on it; `shown` names
// it in the messages. `read` gets what the file was when it was read.
std::unique_ptr<KelDocument> ReadRegular(const std::string& path, const std::string& shown,
                                         struct stat* read = nullptr) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT)
      throw KelRmaHostError("no document at " + shown + " (make one with `kelrma new " + shown + "`)");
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
  if (read) ::fstat(fd, read);
  ::close(fd);
  if (!document) throw KelRmaDocumentError("cannot read " + shown + ": " + Reason(error, shown, "not a document"));
  return document;
}

// Whether `now` is the file `then` was: same file, same size, same time of
// its last change.
bool SameFile(const struct stat& then, const struct stat& now) {
  return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
         then.st_mtim.tv_sec == now.st_mtim.tv_sec && then.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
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

// Opens the lock file at `lockPath`, making it when there is none. Only a
// regular file with one name is a lock file: a hard link to another file, a
// device, a FIFO, a socket or a folder at that name is refused before
// anything is written to it (opened without blocking or taking a terminal,
// and checked on the opened file). -1 when it is not there any more.
int OpenLockFile(const std::string& path, const std::string& lockPath) {
  const std::string refused = "cannot lock " + path + ": ";
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | flags, 0666);
  int openError = errno;
  if (lock < 0 && openError == EACCES) {
    // A lock file we may only read locks as well; when there is none to
    // read, the reason to give is that we may not make it.
    lock = ::open(lockPath.c_str(), O_RDONLY | flags);
    if (lock < 0 && errno != ENOENT) openError = errno;
  }
  struct stat info {};
  if (lock < 0) {
    if (::lstat(lockPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      throw KelRmaHostError(refused + lockPath + " is " + KindOf(info.st_mode) +
                            ", not a lock file (remove it when no command works on the document)");
    throw KelRmaHostError(refused + "cannot open " + lockPath + ": " + SystemError(openError));
  }
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    const int error = errno;
    ::close(lock);
    if (S_ISREG(info.st_mode) && info.st_nlink > 1)
      throw KelRmaHostError(refused + lockPath + " is a hard link to a file with " + std::to_string(info.st_nlink) +
                            " names, not a lock file (remove it when no command works on the document)");
    if (info.st_nlink == 0) return -1;  // removed by its holder since
    if (info.st_mode == 0) throw KelRmaHostError(refused + "cannot open " + lockPath + ": " + SystemError(error));
    throw KelRmaHostError(refused + lockPath + " is " + KindOf(info.st_mode) +
                          ", not a lock file (remove it when no command works on the document)");
  }
  ::fcntl(lock, F_SETFL, ::fcntl(lock, F_GETFL) & ~O_NONBLOCK);
  return lock;
}

// Whether `lock` is the file at `lockPath`: the holder that came before may
// have removed the file we locked, and the lock counts only on the file that
// is at the name now.
bool IsAtName(int lock, const std::string& lockPath) {
  struct stat locked {
  }, named{};
  return ::fstat(lock, &locked) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
         locked.st_ino == named.st_ino;
}

}  // namespace

// The final target of `path`, following symbolic links (relative ones from
// the link's folder) that their owner allows following for writing;
// `dangling` tells a link whose target is missing.
std::string KelRmaWriteTarget(const std::string& path, bool& dangling) {
  std::string current = path;
  dangling = false;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      dangling = hops > 0 && errno == ENOENT;
      return current;
    }
    if (!S_ISLNK(info.st_mode)) return current;
    CheckLinkOwner(current, info);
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

void KelRmaWriteFile(const std::string& path, const std::string& text) {
  bool dangling = false;
  const std::string target = KelRmaWriteTarget(path, dangling);
  if (dangling)
    throw KelRmaHostError("cannot write " + path + ": it is a symbolic link to " + target + ", which does not exist");
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw KelRmaHostError("cannot write " + path + ": it is " + KindOf(info.st_mode) +
                          ", not a regular file (only a regular file is replaced)");
  const std::string failed = KelReplaceFile(target, [&](int fd, const std::string&, std::string&) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  });
  if (!failed.empty()) throw KelRmaHostError("cannot write " + path + ": " + failed);
}

KelRmaDocumentFile::KelRmaDocumentFile(const std::string& path, const KelRmaFileOptions& options)
    : _path(path), _options(options) {
  _target = KelRmaWriteTarget(path, _dangling);
  if (_dangling && !options.force)
    throw KelRmaHostError(path + " is a symbolic link to " + _target +
                          ", which does not exist (give --force to make it)");
  _lockPath = FolderOf(_target) + "/." + BaseOf(_target) + ".lock";
  Lock();
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(_lock, 0) == 0 && ::pwrite(_lock, pid.data(), pid.size(), 0) < 0) {
    // The holder's id is only for messages; a lock file we may not write works as well.
  }
}

void KelRmaDocumentFile::Lock() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double wait = std::min(std::max(_options.waitSeconds, 0.0), 1e7);
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  auto pause = std::chrono::microseconds(500);
  bool announced = false;
  for (;;) {
    _lock = OpenLockFile(_path, _lockPath);
    if (_lock < 0) continue;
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
        throw KelRmaLockTimeout(_path + " is being changed by " + by + "; gave up after " + waited +
                                    " s (give --wait SECONDS to wait longer)",
                                std::atol(holder.c_str()));
      }
      if (!announced && now - start >= std::chrono::milliseconds(500)) {
        announced = true;
        std::cerr << "kelrma: waiting for " << by << " to finish with " << _path << "\n";
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));  // a last try at the deadline
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
      error = 0;
    }
    if (error) {
      ::close(_lock);
      _lock = -1;
      throw KelRmaHostError("cannot lock " + _path + ": " + SystemError(error));
    }
    if (IsAtName(_lock, _lockPath)) return;
    ::close(_lock);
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

std::unique_ptr<KelDocument> KelRmaDocumentFile::Load() {
  if (_lock < 0) throw KelRmaHostError("cannot read " + _path + ": its lock was released");
  std::unique_ptr<KelDocument> document = ReadRegular(_target, _path, &_loaded);
  _hasLoaded = true;
  return document;
}

void KelRmaDocumentFile::CheckReplaceable() const {
  if (_lock < 0) throw KelRmaHostError("cannot save " + _path + ": its lock was released");
  struct stat old {};
  if (::lstat(_target.c_str(), &old) != 0) return;
  if (!S_ISREG(old.st_mode)) NotRegular(_path, old.st_mode, "save");
  if (!_options.force && ((old.st_mode & 0222) == 0 || (::access(_target.c_str(), W_OK) != 0 && errno == EACCES)))
    throw KelRmaHostError("cannot save " + _path + ": it is write-protected (give --force to replace it)");
  if (old.st_nlink > 1)
    std::cerr << "kelrma: warning: " << _path << " has " << old.st_nlink
              << " hard links; only this name gets the new content, the others keep the previous one\n";
}

std::string KelRmaDocumentFile::Unchanged() const {
  if (!_hasLoaded) return "";
  struct stat now {};
  if (::lstat(_target.c_str(), &now) != 0)
    return _path + " was removed by another program while this command ran; nothing saved";
  if (!SameFile(_loaded, now)) return _path + " was replaced by another program while this command ran; nothing saved";
  return "";
}

void KelRmaDocumentFile::Save(KelDocument& document) {
  CheckReplaceable();
  KelReplaceFileOptions replace;
  replace.what = "the document";
  replace.removeOnSignal = _lockPath;  // the process holds it: removing it is what Release does
  std::string refusal;
  replace.beforeRename = [&] { return refusal = Unchanged(); };
  struct stat written {};
  bool known = false;
  const std::string failed = KelReplaceFile(
      _target,
      [&](int fd, const std::string& temp, std::string& error) {
        KelRmaProgress progress("writing " + _path);
        if (KelFailed(KelWriteDocument(document, fd, temp, &error))) return false;
        known = ::fstat(fd, &written) == 0;
        return true;
      },
      replace);
  if (!refusal.empty()) throw KelRmaHostError(refusal);
  if (!failed.empty()) throw KelRmaHostError("cannot save " + _path + ": " + failed);
  // What this save left at the name is the document a later save may replace.
  _loaded = written;
  _hasLoaded = known;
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
  const KelIContainer_var container(KelAdopt,
                                    document.GetContainer());  // a document holds its container from the start
  file.Save(document);
}

void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit,
                        const KelRmaFileOptions& options) {
  KelRmaDocumentFile file(path, options);
  std::unique_ptr<KelDocument> document = file.Load();
  edit(*document);
  file.Save(*document);
}

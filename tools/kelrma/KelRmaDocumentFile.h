// Document files of the kelrma host: a command that changes a document holds
// the document's lock from loading it to its completed save, so commands on
// one document run one after the other and every edit lands; a command that
// fails leaves the file byte for byte as it was.
//
//   KelRmaDocumentFile file(path, options);      // waits for the lock
//   std::unique_ptr<KelDocument> doc = file.Load();
//   ... change *doc ...
//   file.Save(*doc);                             // may be called again later
//   file.Release();                              // or let it go out of scope
//
// The lock. An exclusive flock(2) on a lock file beside the document,
// ".<name>.lock" in the document's folder, there while a command works on the
// document. Not on the document itself: a save renames a new file over the
// document, so a lock on the document's inode would stay on the replaced
// file, and a command that opened the name after the rename would lock the
// new inode while the first still works. The holder removes the lock file
// before it lets the lock go; a waiter that then gets the lock of the removed
// file sees that the name no longer leads to it and locks the name afresh,
// so whoever holds a lock holds the one at the name. The kernel drops a lock
// when its process ends, however it ends (a file left by a killed process is
// locked and removed by the next command). The holder's process id is written
// into the file for the message of a waiting command.
//
// Readers (show, graph) take no lock: a save never writes into the file a
// reader opened, it renames a complete new one over the name, so an opened
// document is one whole version however long the reading takes.
//
// Saving. The text goes to "<name>.tmp-<pid>-<random>" beside the target,
// is flushed with fsync and renamed over the target, then the folder is
// flushed. The new file gets the old one's permissions (and, where allowed,
// its owner and group). While a temporary file exists, SIGINT, SIGTERM and
// SIGHUP remove it before the process ends by the signal, and a file-size
// limit is a clear error rather than a SIGXFSZ; temporary files whose owner
// process is gone are removed by the next save of the same document.
//
// Which file. A path that is a symbolic link is followed to its final
// target: the lock and the temporary file are beside the target and the
// rename replaces the target, so the link stays a link. A link to nowhere is
// not saved through unless `force` (the target may be on a disk that is not
// there). A document with several hard links is saved as one of them: the
// other names keep the previous content (a warning says so), as with editors
// that save by renaming. Only regular files are read or replaced: FIFOs,
// devices, sockets and folders are refused (checked before and after a
// non-blocking open, so opening never blocks). A document the user may not
// write (no write permission bit, or no write access) is not saved over
// unless `force`.
//
// Failures throw KelRmaHostError (KelRmaValues.h) with one line for the
// user. Threading: one KelRmaDocumentFile per document per process; a
// process saves one document at a time (the signal clean-up names one
// temporary file).
#ifndef KEL_TOOLS_KELRMADOCUMENTFILE_H
#define KEL_TOOLS_KELRMADOCUMENTFILE_H

#include <functional>
#include <memory>
#include <string>

#include "KelRmaValues.h"
#include "platform/KelFeatureModeler.h"

// What a command that changes a document allows.
struct KelRmaFileOptions {
  // How long to wait for another command's lock; 0 tries once. A waiting
  // command says so on stderr after half a second.
  double waitSeconds = 10;
  // Save over a write-protected document, through a symbolic link to
  // nowhere, and (for `new`) over an existing document.
  bool force = false;
};

class KelRmaDocumentFile {
 public:
  // Takes the lock of the document at `path`, waiting up to
  // options.waitSeconds; throws when it is not had in time or the lock file
  // cannot be made. The document need not exist.
  explicit KelRmaDocumentFile(const std::string& path, const KelRmaFileOptions& options = {});
  ~KelRmaDocumentFile();  // releases the lock
  KelRmaDocumentFile(const KelRmaDocumentFile&) = delete;
  KelRmaDocumentFile& operator=(const KelRmaDocumentFile&) = delete;

  // The path as given, and the file that is read and replaced (symbolic
  // links followed).
  const std::string& Path() const { return _path; }
  const std::string& Target() const { return _target; }
  // Whether a file is at the target.
  bool Exists() const;

  // The document as saved now; throws naming the file and the problem ("no
  // document at ..." when there is none).
  std::unique_ptr<KelDocument> Load() const;
  // Replaces the file atomically by `document`; throws when it fails and
  // the file stays as it was. Needs the lock (throws after Release()).
  void Save(KelDocument& document);
  // Lets the lock go; Load and Save are refused afterwards.
  void Release();

 private:
  std::string _path, _target, _lockPath;
  bool _dangling = false;  // `path` is a symbolic link whose target is missing
  KelRmaFileOptions _options;
  int _lock = -1;
};

// A consistent snapshot of the document at `path`, read without a lock (for
// show, graph, dry runs); throws naming the file and the problem.
std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path);
// Locks, saves and releases; throws when it fails (the old file is kept then).
void KelRmaSaveDocument(KelDocument& document, const std::string& path, const KelRmaFileOptions& options = {});
// `new`: an empty document at `path`; refuses to replace a file unless
// options.force, and never replaces anything but a regular file.
void KelRmaNewDocument(const std::string& path, const KelRmaFileOptions& options = {});
// Locks `path`, loads it, runs `edit` on the document and saves it when
// `edit` returns; a throw leaves the file untouched. The lock is held from
// loading to the completed save.
void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit,
                        const KelRmaFileOptions& options = {});

#endif

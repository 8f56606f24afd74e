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
// The lock file is a regular file with one name, made by the command or
// left by a holder that is gone: anything else at its name (a hard link to
// another file, a device, a FIFO, a socket, a folder) is refused, naming
// it, and nothing is written to it.
//
// Saving goes through the platform's KelReplaceFile (platform/
// KelReplaceFile.h): a temporary file beside the target, flushed and renamed
// over it, its clean-up on failures and signals (which remove the lock file
// too), and a file-size limit as a clear error. Just before the rename, the
// file at the name must still be the one loaded (device, inode, size and
// modification time): a document another program put there or removed
// meanwhile is not saved over ("... was replaced by another program while
// this command ran; nothing saved"). After a save, the file saved is the
// one a later save checks.
//
// Which file. A path that is a symbolic link is followed to its final
// target: the lock and the temporary file are beside the target and the
// rename replaces the target, so the link stays a link. A link is followed
// only when it is the user's own or its folder's owner's (in a folder that
// others may write to, a planted link must not lead a save onto a file of
// the user's); another's is refused naming it and its owner. A link to
// nowhere is not saved through unless `force` (the target may be on a disk
// that is not there). A document with several hard links is saved as one of them: the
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

#include <sys/stat.h>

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
  // document at ..." when there is none). A later Save replaces only this
  // very file.
  std::unique_ptr<KelDocument> Load();
  // Replaces the file atomically by `document`; throws when it fails and
  // the file stays as it was, or when the file loaded was replaced or
  // removed meanwhile. Needs the lock (throws after Release()).
  void Save(KelDocument& document);
  // Lets the lock go; Load and Save are refused afterwards.
  void Release();

 private:
  void Lock();                    // waits for the lock of _lockPath
  void CheckReplaceable() const;  // throws when the target may not be saved over
  std::string Unchanged() const;  // "" when the file at the target is the one loaded, else why not

  std::string _path, _target, _lockPath;
  bool _dangling = false;  // `path` is a symbolic link whose target is missing
  KelRmaFileOptions _options;
  int _lock = -1;
  bool _hasLoaded = false;  // _loaded is the file at the target that a save may replace
  struct stat _loaded {};
};

// The file that writing `path` replaces: symbolic links followed to their
// final target, each only when the user or its folder's owner owns it;
// `dangling` tells a link whose target is missing. Throws naming a link it
// will not follow.
std::string KelRmaWriteTarget(const std::string& path, bool& dangling);
// Replaces the file at `path` (links followed as KelRmaWriteTarget does, a
// link to nowhere refused) by `text` through KelReplaceFile; only a regular
// file (or none) is replaced. Throws "cannot write PATH: ..." when it fails,
// and the file stays as it was.
void KelRmaWriteFile(const std::string& path, const std::string& text);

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

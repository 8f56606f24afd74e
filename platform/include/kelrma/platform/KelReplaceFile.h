// Replacing a file by a new version without ever leaving a half-written one:
// the one routine every writer of the platform and its hosts goes through
// (document saves, exported files, the editor's save).
//
// The new content goes to "<name>.tmp-<pid>-<random>" beside the file, is
// flushed with fsync and renamed over the file, then the folder is flushed.
// The new file gets the old one's permissions (and, where the caller may give
// them, its owner and group), or 0666 less the umask when there was none.
// While the temporary file exists, SIGINT, SIGTERM and SIGHUP remove it
// before the process ends by that signal, and a write beyond the file-size
// limit fails with a clear reason instead of a SIGXFSZ. Temporary files of
// the same name whose process is gone are removed first, unless the caller
// says not to (the scan reads the whole folder). A failure at any
// step removes the temporary file and leaves the file as it was.
//
// Threading: any thread; one replacement at a time per process (the signal
// clean-up names one temporary file), others wait.
#ifndef KEL_PLATFORM_KELREPLACEFILE_H
#define KEL_PLATFORM_KELREPLACEFILE_H

#include <functional>
#include <string>

#include "platform/KelTypes.h"

// Writes the new content to `fd`, the temporary file named `temp`; false with
// `error` set (or left empty for the reason in errno) when it fails.
using KelFileWriter = std::function<bool(int fd, const std::string& temp, std::string& error)>;

struct KelReplaceFileOptions {
  // What the file holds, for the size-limit reason ("the document").
  std::string what = "the file";
  // Asked with the signals held back, just before the rename: a non-empty
  // reason stops the replacement and the file stays as it is.
  std::function<std::string()> beforeRename;
  // Another file of the process the signal clean-up removes as well (a lock
  // file the process holds); may be empty.
  std::string removeOnSignal;
  // Whether to remove the temporary files of this file whose process is
  // gone first: a scan of the folder, 0.25 ms for 900 names.
  bool removeStale = true;
};

// Replaces the file at `path` (or makes it) by what `write` writes. "" when
// done, else the reason it was not, without the path ("flushing
// doc.kel.tmp-12-Ab3dE9: No space left on device").
KEL_EXPORT std::string KelReplaceFile(const std::string& path, const KelFileWriter& write,
                                      const KelReplaceFileOptions& options = {});

#endif

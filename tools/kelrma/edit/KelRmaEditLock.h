// The lock that keeps one writer on a document file while `kelrma edit` has
// it open: an exclusive lock on a file beside the document
// ("<document>.lock"), held by the process for the object's life and
// released by the kernel if the process dies.
//
// Threading: any thread; one object per holder.
#ifndef KEL_TOOLS_KELRMAEDITLOCK_H
#define KEL_TOOLS_KELRMAEDITLOCK_H

#include <string>

class KelRmaDocumentLock {
 public:
  // Takes the lock of `path`; throws KelRmaHostError naming the document
  // when another process holds it or the lock file cannot be made.
  explicit KelRmaDocumentLock(const std::string& path);
  ~KelRmaDocumentLock();
  KelRmaDocumentLock(const KelRmaDocumentLock&) = delete;
  KelRmaDocumentLock& operator=(const KelRmaDocumentLock&) = delete;

 private:
  int _fd = -1;
};

#endif

// The error every host command throws when it refuses: its message is one
// line for the user, naming what is wrong. The command line prints it and
// exits with a failure; the editor's server sends it back to the page.
#ifndef KEL_TOOLS_KELRMAHOSTERROR_H
#define KEL_TOOLS_KELRMAHOSTERROR_H

#include <stdexcept>
#include <string>

class KelRmaHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The refusals a caller may tell apart from the others (the Python module
// raises an exception class of its own for each); the message is the same
// one line.

// The document's lock was not had in time; Holder() is the process id of
// the command that holds it, 0 when it is not known.
class KelRmaLockTimeout : public KelRmaHostError {
 public:
  KelRmaLockTimeout(const std::string& message, long holder) : KelRmaHostError(message), _holder(holder) {}
  long Holder() const { return _holder; }

 private:
  long _holder;
};
// A document file that cannot be read as a document; the message names the
// file and the place.
class KelRmaDocumentError : public KelRmaHostError {
 public:
  using KelRmaHostError::KelRmaHostError;
};
// A value that does not read as the parameter's kind (KelRmaParseValue).
class KelRmaBadValue : public KelRmaHostError {
 public:
  using KelRmaHostError::KelRmaHostError;
};
// A shader kind that is not installed: asked for by name, or the kind of a
// shader the document keeps as it read it.
class KelRmaKindNotInstalled : public KelRmaHostError {
 public:
  using KelRmaHostError::KelRmaHostError;
};

#endif

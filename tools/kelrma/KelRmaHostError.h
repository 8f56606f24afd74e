// The error every host command throws when it refuses: its message is one
// line for the user, naming what is wrong. The command line prints it and
// exits with a failure; the editor's server sends it back to the page.
#ifndef KEL_TOOLS_KELRMAHOSTERROR_H
#define KEL_TOOLS_KELRMAHOSTERROR_H

#include <stdexcept>

class KelRmaHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#endif

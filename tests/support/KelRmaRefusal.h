// The message a host function refuses with, for tests of the host's
// commands in process.
#ifndef KEL_TESTS_SUPPORT_KELRMAREFUSAL_H
#define KEL_TESTS_SUPPORT_KELRMAREFUSAL_H

#include <string>

#include "KelRmaHostError.h"

// The message of the KelRmaHostError that `fn` throws, "" when it does not
// throw.
template <class F>
std::string KelRmaRefusal(F fn) {
  try {
    fn();
  } catch (const KelRmaHostError& e) {
    return e.what();
  }
  return "";
}

#endif

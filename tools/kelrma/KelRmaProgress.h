// Progress of the kelrma host's long operations (reading, writing and
// upgrading big documents, showing huge ones), on one line of stderr that is
// rewritten in place and cleared at the end.
//
// Shown only when the process enabled it (the tool does when stderr is a
// terminal and --quiet was not given); off by default, so tests and other
// callers of the host functions see nothing. Redrawn at most about ten times
// a second, and only once an operation has run for a fifth of a second.
// Threading: the application thread only.
#ifndef KEL_TOOLS_KELRMAPROGRESS_H
#define KEL_TOOLS_KELRMAPROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

class KelRmaProgress {
 public:
  // `what`: "reading scene.kel"; `total`: the number of steps, 0 when unknown.
  explicit KelRmaProgress(const std::string& what, size_t total = 0);
  ~KelRmaProgress();
  KelRmaProgress(const KelRmaProgress&) = delete;
  KelRmaProgress& operator=(const KelRmaProgress&) = delete;

  // `done` of the total steps are done.
  void Step(size_t done);

  // Whether progress is shown at all (for the whole process).
  static void Enable(bool enabled);
  static bool Enabled();

 private:
  void Draw(size_t done);

  std::string _what;
  size_t _total;
  std::chrono::steady_clock::time_point _start, _last;
  bool _drawn = false;
};

#endif

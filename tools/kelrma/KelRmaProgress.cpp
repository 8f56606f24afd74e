// Progress of the kelrma host's long operations on stderr.
#include "KelRmaProgress.h"

#include <cstdio>

#include "KelRmaText.h"

namespace {

bool& EnabledFlag() {
  // Inside a function, so it is initialised on first use, whatever the order of static objects.
  static bool enabled = false;
  return enabled;
}

}  // namespace

void KelRmaProgress::Enable(bool enabled) { EnabledFlag() = enabled; }

bool KelRmaProgress::Enabled() { return EnabledFlag(); }

KelRmaProgress::KelRmaProgress(const std::string& what, size_t total)
    : _what(KelRmaSafeText(KelRmaShortened(what, 60))),
      _total(total),
      _start(std::chrono::steady_clock::now()),
      _last(_start) {
  if (Enabled() && total == 0) Draw(0);  // nothing will tell how far it got: say what runs now
}

KelRmaProgress::~KelRmaProgress() {
  // Without a drawn line there is nothing to erase, and stderr stays untouched.
  if (_drawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void KelRmaProgress::Step(size_t done) {
  if (!Enabled()) return;
  const auto now = std::chrono::steady_clock::now();
  // With steps at 150, 210, 290 and 320 ms, those at 210 and 320 are drawn.
  if (now - _start < std::chrono::milliseconds(200) || now - _last < std::chrono::milliseconds(100)) return;
  _last = now;
  Draw(done);
}

void KelRmaProgress::Draw(size_t done) {
  // A zero total has no percentage and must not reach the division; 50 of 200 shows 25%.
  if (_total)
    std::fprintf(stderr, "\r\033[Kkelrma: %s: %zu of %zu (%zu%%)", _what.c_str(), done, _total, done * 100 / _total);
  else std::fprintf(stderr, "\r\033[Kkelrma: %s...", _what.c_str());
  std::fflush(stderr);
  _drawn = true;
}

// The queue of what the editor's pages have not seen yet: the redraw events
// of the document's materials, numbered, and the window's revision after the
// last action.
//
// Threading: every member may be used from any thread.
#ifndef KEL_TOOLS_KELRMAEDITEVENTS_H
#define KEL_TOOLS_KELRMAEDITEVENTS_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A redraw the display was asked for, as the page receives it.
struct KelRmaEditEvent {
  unsigned long sequence;
  std::string data;  // JSON text
};

class KelRmaEditEvents {
 public:
  // The events kept for a page that falls behind; one further behind reads
  // the window again anyway.
  static constexpr size_t kKept = 256;

  // Queues `data` with the next sequence number (as its "sequence").
  void Push(const nlohmann::json& data);
  // The window's revision as an action left it, and the tab that acted
  // ("" for none).
  void Publish(unsigned long revision, const std::string& tab = "");
  // Calls `listener` (once the queue's lock is released) after every Push,
  // Publish and Wake, until Listen is called again; {} for none.
  void Listen(std::function<void()> listener);

  // What a page has not seen yet: the events after `after`, and the
  // window's revision when it differs from `revision` (0 otherwise). Waits
  // up to `wait` for either; empty on time-out or Wake.
  struct News {
    std::vector<KelRmaEditEvent> events;
    unsigned long revision = 0;
    std::string tab;  // the tab whose action made `revision`
  };
  News WaitNews(unsigned long after, unsigned long revision, std::chrono::milliseconds wait);
  unsigned long ShownRevision() const;
  // The sequence of the last event (0 before the first).
  unsigned long LastEvent() const;
  // Wakes every waiter (the server is stopping).
  void Wake();

 private:
  void Tell();

  std::mutex _listening;
  std::function<void()> _listener;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<KelRmaEditEvent> _events;
  unsigned long _lastEvent = 0;
  unsigned long _wakes = 0;
  unsigned long _shownRevision = 0;
  std::string _shownTab;
};

#endif

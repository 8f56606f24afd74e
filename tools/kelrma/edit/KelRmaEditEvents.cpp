// The queue of the editor's redraw events.
#include "KelRmaEditEvents.h"

// Numbers and queues JSON events, and keeps the revision and tab last shown. Push, Publish and
// Wake change this state under one mutex, wake the waiting readers, and call the listener after
// releasing it. WaitNews copies events without removing them, so each reader keeps its own
// position.
void KelRmaEditEvents::Push(const nlohmann::json& data) {
  {
    std::lock_guard<std::mutex> hold(_mutex);
    nlohmann::json numbered = data;
    numbered["sequence"] = ++_lastEvent;
    // Invalid UTF-8 is replaced, where the default handler would throw.
    _events.push_back({_lastEvent, numbered.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    while (_events.size() > kKept) _events.pop_front();
    _changed.notify_all();
  }
  Tell();
}

void KelRmaEditEvents::Publish(unsigned long revision, const std::string& tab) {
  {
    std::lock_guard<std::mutex> hold(_mutex);
    // The last to publish a revision made it (an action's handler may have
    // published it before the action ends).
    _shownTab = tab;
    _shownRevision = revision;
    _changed.notify_all();
  }
  Tell();
}

void KelRmaEditEvents::Listen(std::function<void()> listener) {
  // Waits for a listener call in progress, so the old listener is no longer running on return.
  std::lock_guard<std::mutex> hold(_listening);
  _listener = std::move(listener);
}

void KelRmaEditEvents::Tell() {
  std::lock_guard<std::mutex> hold(_listening);
  // The listener may query this queue, but calling Listen, Push, Publish or Wake from it would
  // deadlock.
  if (_listener) _listener();
}

KelRmaEditEvents::News KelRmaEditEvents::WaitNews(unsigned long after, unsigned long revision,
                                                  std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(_mutex);
  const unsigned long wakes = _wakes;
  // Only a Wake made during this wait counts; it can end the wait with no news, as a timeout does.
  _changed.wait_for(hold, wait, [&] { return _lastEvent > after || _shownRevision != revision || _wakes != wakes; });
  News news;
  for (const KelRmaEditEvent& event : _events)
    if (event.sequence > after) news.events.push_back(event);
  if (_shownRevision != revision) {
    news.revision = _shownRevision;
    news.tab = _shownTab;
  }
  return news;
}

unsigned long KelRmaEditEvents::ShownRevision() const {
  std::lock_guard<std::mutex> hold(_mutex);
  return _shownRevision;
}

unsigned long KelRmaEditEvents::LastEvent() const {
  std::lock_guard<std::mutex> hold(_mutex);
  return _lastEvent;
}

void KelRmaEditEvents::Wake() {
  {
    std::lock_guard<std::mutex> hold(_mutex);
    ++_wakes;
    _changed.notify_all();
  }
  Tell();
}

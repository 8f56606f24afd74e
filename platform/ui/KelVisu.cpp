// Visualization events: the observer list.
#include "platform/KelVisu.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<KelModelObserver*>& Observers() {
  static auto* observers = new std::vector<KelModelObserver*>();
  return *observers;
}

// One delivery; an observer that throws is skipped.
void Tell(KelModelObserver* observer, KelBaseUnknown* source, const KelModelNotification& event) {
  try {
    observer->OnModelEvent(source, event);
  } catch (...) {
    std::fprintf(stderr, "KelDispatchToObservers: an observer threw on %s; ignored\n", event.GetEventName());
  }
}

}  // namespace

const IID& IID_KelIGraphicMaterial() {
  static const IID id = {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x30}};
  return id;
}

void KelAddModelObserver(KelModelObserver* observer) {
  auto& observers = Observers();
  if (observer && std::find(observers.begin(), observers.end(), observer) == observers.end())
    observers.push_back(observer);
}

void KelRemoveModelObserver(KelModelObserver* observer) {
  auto& observers = Observers();
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void KelDispatchToObservers(KelBaseUnknown* source, const KelModelNotification& event) {
  // The observers registered now, so that an observer may add or remove
  // observers while it is told; one removed meanwhile is not told any more.
  // The usual few are copied in place: a delivery allocates nothing.
  const auto& observers = Observers();
  const size_t count = observers.size();
  if (count == 0) return;
  if (count == 1) {  // no other observer to add or remove meanwhile
    Tell(observers.front(), source, event);
    return;
  }
  constexpr size_t kInPlace = 8;
  KelModelObserver* inPlace[kInPlace];
  std::vector<KelModelObserver*> onHeap;
  KelModelObserver** snapshot = inPlace;
  if (count > kInPlace) {
    onHeap.assign(observers.begin(), observers.end());
    snapshot = onHeap.data();
  } else {
    std::copy(observers.begin(), observers.end(), inPlace);
  }
  for (size_t i = 0; i < count; ++i) {
    KelModelObserver* observer = snapshot[i];
    // Only an observer told before this one can have removed it.
    if (i > 0) {
      const auto& current = Observers();
      if (std::find(current.begin(), current.end(), observer) == current.end()) continue;
    }
    Tell(observer, source, event);
  }
}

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
  // A copy, so that an observer may add or remove observers while it is told;
  // one removed meanwhile is not told any more.
  const std::vector<KelModelObserver*> snapshot = Observers();
  for (KelModelObserver* observer : snapshot) {
    const auto& current = Observers();
    if (std::find(current.begin(), current.end(), observer) == current.end()) continue;
    try {
      observer->OnModelEvent(source, event);
    } catch (...) {
      std::fprintf(stderr, "KelDispatchToObservers: an observer threw on %s; ignored\n", event.GetEventName());
    }
  }
}

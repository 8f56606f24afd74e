// Visualization events: the observer list.
#include "platform/KelVisu.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Made by the first registration and never destroyed; null (constant
// initialisation, before any code runs) until then, so that a delivery reads
// it without a guard.
std::vector<KelModelObserver*>* g_observers = nullptr;

std::vector<KelModelObserver*>& Observers() {
  if (!g_observers) g_observers = new std::vector<KelModelObserver*>();
  return *g_observers;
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

namespace {

// A delivery to several observers: the observers registered now, so that an
// observer may add or remove observers while it is told; one removed
// meanwhile is not told any more. The usual few are copied in place: a
// delivery allocates nothing.
[[gnu::noinline]] void TellMany(const std::vector<KelModelObserver*>& observers, KelBaseUnknown* source,
                                const KelModelNotification& event) {
  const size_t count = observers.size();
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
    if (i > 0 && std::find(observers.begin(), observers.end(), observer) == observers.end()) continue;
    Tell(observer, source, event);
  }
}

}  // namespace

void KelDispatchToObservers(KelBaseUnknown* source, const KelModelNotification& event) {
  const std::vector<KelModelObserver*>* observers = g_observers;
  if (!observers || observers->empty()) return;
  // One observer: none other to add or remove meanwhile.
  if (observers->size() == 1) return Tell(observers->front(), source, event);
  TellMany(*observers, source, event);
}

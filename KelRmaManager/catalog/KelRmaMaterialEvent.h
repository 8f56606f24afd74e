// The change event the library sends when a rendering material must be
// redrawn: "the graphic attributes of this material changed".
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_CATALOG_KELRMAMATERIALEVENT_H
#define KEL_CATALOG_KELRMAMATERIALEVENT_H

#include "platform/KelBaseUnknown.h"
#include "platform/KelVar.h"
#include "platform/KelVisu.h"

// Dispatches, through the KelIModelEvents of `material` (any interface of
// the material), a KelModifyAttribut made of `material`, a handle on it, the
// id of KelIGraphicMaterial, attribute kind 0 and a path on no object.
// Nothing is sent when the material is null or has no KelIModelEvents; the
// dispatch's result is not read.
void KelRmaNotifyMaterialChange(KelBaseUnknown* material);

// The same for a material told again and again: its identity and its
// KelIModelEvents are asked once, and kept (with a reference on `material`)
// while the notifier lives.
class KelRmaMaterialNotifier {
 public:
  KelRmaMaterialNotifier() = default;
  explicit KelRmaMaterialNotifier(KelBaseUnknown* material);
  // Dispatches the event; nothing for a notifier of no material.
  void Notify() const;
  explicit operator bool() const { return _events.get() != nullptr; }

 private:
  KelBaseUnknown_var _material;  // as given: the event's object
  KelBaseUnknown_var _identity;  // the event's handle
  KelIModelEvents_var _events;
};

#endif

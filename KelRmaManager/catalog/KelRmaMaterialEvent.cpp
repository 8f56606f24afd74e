#include "catalog/KelRmaMaterialEvent.h"

#include "platform/KelVar.h"
#include "platform/KelVisu.h"

void KelRmaNotifyMaterialChange(KelBaseUnknown* material) { KelRmaMaterialNotifier(material).Notify(); }

KelRmaMaterialNotifier::KelRmaMaterialNotifier(KelBaseUnknown* material)
    : _material(KelShare, material), _identity(material) {
  // The handle is the material's identity; its events are asked of that
  // identity directly rather than again through `material`, which may be a
  // binding that would only pass the query on.
  _events = KelIModelEvents_var(_identity.get());
}

void KelRmaMaterialNotifier::Notify() const {
  if (!_events) return;
  KelModifyAttribut event(_material.get(), _identity, IID_KelIGraphicMaterial(), KelAttributKindAll,
                          KelPathElement(nullptr));
  _events->Dispatch(event);
}

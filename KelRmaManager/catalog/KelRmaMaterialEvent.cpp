#include "catalog/KelRmaMaterialEvent.h"

#include "platform/KelVar.h"
#include "platform/KelVisu.h"

void KelRmaNotifyMaterialChange(KelBaseUnknown* material) {
  // The handle is the material's identity; its events are asked of that
  // identity directly rather than again through `material`, which may be a
  // binding that would only pass the query on.
  const KelBaseUnknown_var identity(material);
  KelIModelEvents_var events(identity.get());
  if (!events) return;
  KelModifyAttribut event(material, identity, IID_KelIGraphicMaterial(), KelAttributKindAll,
                          KelPathElement(nullptr));
  events->Dispatch(event);
}

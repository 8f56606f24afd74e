// The change event the library sends when a rendering material must be
// redrawn: "the graphic attributes of this material changed".
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_CATALOG_KELRMAMATERIALEVENT_H
#define KEL_CATALOG_KELRMAMATERIALEVENT_H

#include "platform/KelBaseUnknown.h"

// Dispatches, through the KelIModelEvents of `material` (any interface of
// the material), a KelModifyAttribut made of `material`, a handle on it, the
// id of KelIGraphicMaterial, attribute kind 0 and a path on no object.
// Nothing is sent when the material is null or has no KelIModelEvents; the
// dispatch's result is not read.
void KelRmaNotifyMaterialChange(KelBaseUnknown* material);

#endif

// The start-ups of the rendering-material catalog "KelRmaCatalog.feat", by
// type name, for the library's creations.
//
// A start-up found once is served again without a lookup by name until the
// catalogs are forgotten (KelCatalogGeneration); a type not found is looked
// for again on the next call.
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_CATALOG_KELRMASTARTUPS_H
#define KEL_CATALOG_KELRMASTARTUPS_H

#include "platform/KelFeatureModeler.h"
#include "platform/KelString.h"

// The start-up of `type`, or null; no reference is added (the catalog holds
// the start-up while the generation stays).
KelISpecObject* KelRmaFindStartUp(const KelString& type);

// A new feature of `type` named `name` in `container` (one reference in the
// handle), or a null handle and E_FAIL when the start-up or the container
// is missing.
HRESULT KelRmaInstanciate(const KelString& type, KelIContainer* container, const KelUnicodeString& name,
                          KelISpecObject_var& made);

#endif

// KelKeySetKelRmaCatalog: the attribute keys of the rendering-material
// catalog "KelRmaCatalog.feat".
//
// Each getter takes the attribute access of any feature of the right start-up
// and returns the key of one attribute, resolved on the first call and served
// from a cache for the rest of the process. The key carries no reference for
// the caller: code that keeps it across other calls takes its own reference.
// A key that cannot be resolved (null access on the first call, unknown
// start-up or attribute) is null, and the next call tries again.
//
// The colour "Value" key also addresses the "Value" list of the vector and
// matrix parameters; "KelRmaVoid" has no value key.
//
// Threading: the host's application thread; no lock is taken.
#ifndef KEL_CATALOG_KELKEYSETKELRMACATALOG_H
#define KEL_CATALOG_KELKEYSETKELRMACATALOG_H

#include "platform/KelFeatureModeler.h"
#include "platform/KelTypes.h"

class KEL_EXPORT KelKeySetKelRmaCatalog {
 public:
  // The key set has no data: assignment does nothing.
  KelKeySetKelRmaCatalog& operator=(const KelKeySetKelRmaCatalog& other);
  KelKeySetKelRmaCatalog& operator=(KelKeySetKelRmaCatalog&& other) noexcept;

  // "KelRmaShader"
  static KelISpecAttrKey* GetKeyKelRmaShaderUsage(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaShaderVersion(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaShaderParameters(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaShaderNodes(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaShaderOutputType(KelISpecAttrAccess* access);
  // "KelRmaParameter", served on every typed parameter start-up
  static KelISpecAttrKey* GetKeyKelRmaParameterName(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaParameterGroup(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaParameterNode(KelISpecAttrAccess* access);
  // "Value" of the typed parameters
  static KelISpecAttrKey* GetKeyKelRmaScalarValue(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaIntegerValue(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaBooleanValue(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaColorValue(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaTextureValue(KelISpecAttrAccess* access);
  static KelISpecAttrKey* GetKeyKelRmaStringValue(KelISpecAttrAccess* access);
};

// The signature shared by the getters, so that code can be written over a key.
typedef KelISpecAttrKey* (*KelRmaKeyGetter)(KelISpecAttrAccess* access);

#endif

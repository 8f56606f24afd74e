// The fourteen key records of "KelRmaCatalog" and their getters.
#include "catalog/KelKeySetKelRmaCatalog.h"

namespace {

// Records are constant except for the cached key, which the feature modeler
// fills on the first successful resolution and which lives for the process.
KelSpecAttrKeyServices g_shaderUsage = {"KelRmaCatalog", "KelRmaShader", "Usage", nullptr};
// Fields in order are catalog, start-up, attribute and cached key; the null key is what sends a
// getter's first call to the lookup.
KelSpecAttrKeyServices g_shaderVersion = {"KelRmaCatalog", "KelRmaShader", "Version", nullptr};
KelSpecAttrKeyServices g_shaderParameters = {"KelRmaCatalog", "KelRmaShader", "Parameters", nullptr};
KelSpecAttrKeyServices g_shaderNodes = {"KelRmaCatalog", "KelRmaShader", "Nodes", nullptr};
KelSpecAttrKeyServices g_shaderOutputType = {"KelRmaCatalog", "KelRmaShader", "OutputType", nullptr};
KelSpecAttrKeyServices g_parameterName = {"KelRmaCatalog", "KelRmaParameter", "Name", nullptr};
KelSpecAttrKeyServices g_parameterGroup = {"KelRmaCatalog", "KelRmaParameter", "Group", nullptr};
KelSpecAttrKeyServices g_parameterNode = {"KelRmaCatalog", "KelRmaParameter", "Node", nullptr};
// Six records share the attribute name "Value" and differ only in the start-up, so each caches a
// key of its own.
KelSpecAttrKeyServices g_scalarValue = {"KelRmaCatalog", "KelRmaScalar", "Value", nullptr};
KelSpecAttrKeyServices g_integerValue = {"KelRmaCatalog", "KelRmaInteger", "Value", nullptr};
KelSpecAttrKeyServices g_booleanValue = {"KelRmaCatalog", "KelRmaBoolean", "Value", nullptr};
KelSpecAttrKeyServices g_colorValue = {"KelRmaCatalog", "KelRmaColor", "Value", nullptr};
KelSpecAttrKeyServices g_textureValue = {"KelRmaCatalog", "KelRmaTexture", "Value", nullptr};
KelSpecAttrKeyServices g_stringValue = {"KelRmaCatalog", "KelRmaString", "Value", nullptr};

// Takes the record by non-const reference so that a key stored in it by the lookup serves later
// calls. Once a key is cached `access` is not looked at, so even a null one gets the key; until
// then `access` goes to Get unchecked.
inline KelISpecAttrKey* Resolve(KelSpecAttrKeyServices& record, KelISpecAttrAccess* access) {
  return record._key ? record._key : KelSpecAttrKeyServices::Get(record, access);
}

}  // namespace

// The cached keys sit in the file-level records, not in the object, so there is nothing to copy or
// reset.
KelKeySetKelRmaCatalog& KelKeySetKelRmaCatalog::operator=(const KelKeySetKelRmaCatalog&) { return *this; }

KelKeySetKelRmaCatalog& KelKeySetKelRmaCatalog::operator=(KelKeySetKelRmaCatalog&& other) noexcept {
  // The cast selects the copying overload, so a move is the same no-op and leaves `other`
  // unchanged.
  return operator=(static_cast<const KelKeySetKelRmaCatalog&>(other));
}

// Every record has the same type, so a getter paired with the wrong record still compiles and
// returns another attribute's key; check both names when adding a line.
#define KEL_RMA_KEY_GETTER(Getter, record) \
  KelISpecAttrKey* KelKeySetKelRmaCatalog::Getter(KelISpecAttrAccess* access) { return Resolve(record, access); }

KEL_RMA_KEY_GETTER(GetKeyKelRmaShaderUsage, g_shaderUsage)
KEL_RMA_KEY_GETTER(GetKeyKelRmaShaderVersion, g_shaderVersion)
KEL_RMA_KEY_GETTER(GetKeyKelRmaShaderParameters, g_shaderParameters)
KEL_RMA_KEY_GETTER(GetKeyKelRmaShaderNodes, g_shaderNodes)
KEL_RMA_KEY_GETTER(GetKeyKelRmaShaderOutputType, g_shaderOutputType)
KEL_RMA_KEY_GETTER(GetKeyKelRmaParameterName, g_parameterName)
KEL_RMA_KEY_GETTER(GetKeyKelRmaParameterGroup, g_parameterGroup)
KEL_RMA_KEY_GETTER(GetKeyKelRmaParameterNode, g_parameterNode)
KEL_RMA_KEY_GETTER(GetKeyKelRmaScalarValue, g_scalarValue)
KEL_RMA_KEY_GETTER(GetKeyKelRmaIntegerValue, g_integerValue)
KEL_RMA_KEY_GETTER(GetKeyKelRmaBooleanValue, g_booleanValue)
KEL_RMA_KEY_GETTER(GetKeyKelRmaColorValue, g_colorValue)
KEL_RMA_KEY_GETTER(GetKeyKelRmaTextureValue, g_textureValue)
KEL_RMA_KEY_GETTER(GetKeyKelRmaStringValue, g_stringValue)

#undef KEL_RMA_KEY_GETTER

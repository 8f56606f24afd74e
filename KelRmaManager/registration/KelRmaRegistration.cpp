// Registration of the library's classes: their meta-class records, the
// binding creation functions and the dictionary rows, and the marker export.
//
// This is the only place that knows which class serves which late type. The
// rows are entered by static objects of this one translation unit, so they
// are entered in the order they are written here. They are never withdrawn:
// frameworks are never unloaded.
#include "catalog/KelRmaInterfaces.h"
#include "parameters/KelRmaParameterBase.h"
#include "parameters/KelRmaParameters.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelIAlias.h"
#include "platform/KelMetaClass.h"
#include "shader/KelRmaShaderFeature.h"
#include "support/KelRmaShaderSupport.h"

// --- meta-class records, created on first need and cached in each class ---

#define KEL_RMA_DEFINE_CLASS(C, lateType)                                                          \
  const KelMetaClass* C::meta_object = nullptr;                                                    \
  const KelMetaClass* C::MetaObject() {                                                            \
    if (!meta_object) meta_object = KelExtensionClassRecord<C>(#C, lateType, "RenderingMaterial"); \
    return meta_object;                                                                            \
  }

KEL_RMA_DEFINE_CLASS(KelRmaParameterBase, "KelRmaParameter")
KEL_RMA_DEFINE_CLASS(KelRmaParameterBoolean, "KelRmaBoolean")
KEL_RMA_DEFINE_CLASS(KelRmaParameterColor, "KelRmaColor")
KEL_RMA_DEFINE_CLASS(KelRmaParameterInteger, "KelRmaInteger")
KEL_RMA_DEFINE_CLASS(KelRmaParameterMatrix, "KelRmaMatrix")
KEL_RMA_DEFINE_CLASS(KelRmaParameterScalar, "KelRmaScalar")
KEL_RMA_DEFINE_CLASS(KelRmaParameterShader, "KelRmaVoid")
KEL_RMA_DEFINE_CLASS(KelRmaParameterString, "KelRmaString")
KEL_RMA_DEFINE_CLASS(KelRmaParameterTexture, "KelRmaTexture")
KEL_RMA_DEFINE_CLASS(KelRmaParameterVector, "KelRmaVector")
KEL_RMA_DEFINE_CLASS(KelRmaShaderFeature, "KelRmaShader")
KEL_RMA_DEFINE_CLASS(KelRmaShaderSupport, "RenderingMaterial")

#undef KEL_RMA_DEFINE_CLASS

// --- binding creation functions and rows, in row order ---
// Each function hands back the binding already linked to the implementation
// object for its interface, or a new one, with one reference.

#define KEL_RMA_ROW(I, C)                                                                                           \
  extern "C" KEL_EXPORT KelBaseUnknown* CreateTIE##I##C(KelBaseUnknown* implementation, KelBaseUnknown*) noexcept { \
    return KelCreateBinding<TIE##I<C>, I>(implementation);                                                          \
  }                                                                                                                 \
  static KelFillDictionary row##I##C(C::MetaObject(), I::MetaObject(), &CreateTIE##I##C, nullptr, 1);

KEL_RMA_ROW(KelIAlias, KelRmaParameterBase)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterBoolean)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterColor)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterInteger)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterMatrix)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterScalar)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterShader)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterString)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterTexture)
KEL_RMA_ROW(KelIRmaParameter, KelRmaParameterVector)
KEL_RMA_ROW(KelIRmaShader, KelRmaShaderFeature)
KEL_RMA_ROW(KelIAlias, KelRmaShaderFeature)
KEL_RMA_ROW(KelIRmaShaderSupport, KelRmaShaderSupport)

#undef KEL_RMA_ROW

// The marker: a host that finds it (and its value, 1) knows the library it
// linked is this one. Loading the library is what enters the rows above.
extern "C" KEL_EXPORT int ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager() { return 1; }

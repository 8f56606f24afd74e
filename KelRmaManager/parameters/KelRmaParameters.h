// The typed shader parameters: one class per parameter start-up.
//
// The eight valued kinds share one algorithm, KelRmaTypedParameter, written
// over a value kind (attribute key, the value as the interface sees it, how
// it is read, compared and written). SetValue compares with the stored value
// first and writes and notifies only on a real change; GetValue falls back to
// the parameter editor's default when nothing is stored.
//
// Pointee types at KelIRmaParameter: bool (one byte), int, float, KelString,
// float[4] (colour), float[3] (vector), float[16] (matrix), KelString file
// name (texture). The shader-link kind on "KelRmaVoid" has no value: its
// SetValue and GetValue fail.
//
// Internal to the library; not installed.
#ifndef KEL_PARAMETERS_KELRMAPARAMETERS_H
#define KEL_PARAMETERS_KELRMAPARAMETERS_H

#include "catalog/KelRmaValueKinds.h"
#include "parameters/KelRmaParameterBase.h"

template <class Kind>
class KelRmaTypedParameter : public KelRmaParameterBase {
 public:
  // S_OK once stored or when already equal; E_FAIL for a null pointer or a
  // feature without the value attribute.
  HRESULT SetValue(const void* value) override;
  // S_OK with the stored value; the editor's default (its result) when none
  // is stored; E_FAIL for a null pointer, a missing attribute, an unreadable
  // stored value, or no editor.
  HRESULT GetValue(void* value) override;
};

struct KelRmaBooleanKind;
struct KelRmaIntegerKind;
struct KelRmaScalarKind;
struct KelRmaStringKind;
struct KelRmaTextureKind;
// Whether GetValue takes a stored list of any length or of exactly N.
enum class KelRmaStoredLength { Any, Exact };
template <int N, KelRmaStoredLength Length>
struct KelRmaTupleKind;
typedef KelRmaTupleKind<4, KelRmaStoredLength::Any> KelRmaColorKind;
typedef KelRmaTupleKind<3, KelRmaStoredLength::Any> KelRmaVectorKind;
typedef KelRmaTupleKind<16, KelRmaStoredLength::Exact> KelRmaMatrixKind;

extern template class KelRmaTypedParameter<KelRmaBooleanKind>;
extern template class KelRmaTypedParameter<KelRmaIntegerKind>;
extern template class KelRmaTypedParameter<KelRmaScalarKind>;
extern template class KelRmaTypedParameter<KelRmaStringKind>;
extern template class KelRmaTypedParameter<KelRmaTextureKind>;
extern template class KelRmaTypedParameter<KelRmaColorKind>;
extern template class KelRmaTypedParameter<KelRmaVectorKind>;
extern template class KelRmaTypedParameter<KelRmaMatrixKind>;

#define KEL_RMA_TYPED_PARAMETER(C, Kind)              \
  class C final : public KelRmaTypedParameter<Kind> { \
    KEL_RMA_DECLARE_CLASS(C)                          \
  };

KEL_RMA_TYPED_PARAMETER(KelRmaParameterBoolean, KelRmaBooleanKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterColor, KelRmaColorKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterInteger, KelRmaIntegerKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterMatrix, KelRmaMatrixKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterScalar, KelRmaScalarKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterString, KelRmaStringKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterTexture, KelRmaTextureKind)
KEL_RMA_TYPED_PARAMETER(KelRmaParameterVector, KelRmaVectorKind)

#undef KEL_RMA_TYPED_PARAMETER

// What GetValue of a parameter of `kind` on `feature` (its attribute access)
// reads from the stored value, without the parameter's extension: Value,
// with the value written to `value` in GetValue's form; None, nothing
// written, when the attribute holds no value (GetValue gives the editor's
// default then); Unreadable where GetValue fails (a null argument, a kind
// without value, a feature without the attribute, a stored value of the
// wrong form).
enum class KelRmaStored { Value, None, Unreadable };
KelRmaStored KelRmaReadStoredValue(KelISpecAttrAccess* feature, const KelRmaValueKind& kind, void* value);

// The shader-link parameter: only the node link of the base.
class KelRmaParameterShader final : public KelRmaParameterBase {
  KEL_RMA_DECLARE_CLASS(KelRmaParameterShader)
};

#endif

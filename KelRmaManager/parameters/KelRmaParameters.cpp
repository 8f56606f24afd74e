#include "parameters/KelRmaParameters.h"

#include <array>
#include <cfloat>
#include <cstring>
#include <limits>

#include "catalog/KelRmaAttrFrame.h"
#include "platform/KelDocLink.h"

namespace {

// A stored double narrowed to single precision: a value beyond the largest
// float is an infinity of the same sign (a conversion out of range would be
// undefined); within the range it is rounded to the nearest float.
float Narrow(double d) {
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

// --- value kinds ---
// Value: the value as the interface sees it; In: how SetValue holds the
// caller's value (a copy, or a reference to the caller's text). Take reads
// the caller's value, Same is the unchanged test. GetValue either reads
// straight into the caller's object (InPlace) or reads a whole value first
// and Gives it out. Each kind adds its Key, Fits (whether GetValue takes the
// stored value, checked before anything is written), Read (the stored value)
// and Write (stores a new value; `valuated`: whether the attribute held one).
// Holds, the test of SetValue on a valuated attribute, is Read and Same; a
// kind may answer it with less reading.

// A value of fixed size, copied byte for byte across the interface; equal
// when == holds, so a NaN never counts as unchanged.
template <class T>
struct KelRmaCopiedValue {
  typedef T Value;
  typedef Value In;
  static constexpr bool InPlace = false;
  static In Take(const void* p) {
    Value v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Give(const Value& v, void* p) { std::memcpy(p, &v, sizeof v); }
  static bool Same(const Value& stored, const Value& given) { return stored == given; }
  static bool Fits(const KelRmaAccessFrame&) { return true; }
};

// Whether the valuated attribute of `f` holds `given`: read and compared.
template <class Kind>
bool KelRmaHolds(const KelRmaAccessFrame& f, typename Kind::In given) {
  typename Kind::Value stored;
  return KelSucceeded(Kind::Read(f, stored)) && Kind::Same(stored, given);
}

// The caller's KelString, used in place both ways; compared byte for byte.
struct KelRmaTextValue {
  typedef KelString Value;
  typedef const KelString& In;
  static constexpr bool InPlace = true;
  static In Take(const void* p) { return *static_cast<const KelString*>(p); }
  static bool Same(const Value& stored, const Value& given) { return stored == given; }
  static bool Fits(const KelRmaAccessFrame&) { return true; }
};

// The caller's byte as it is: the unchanged test compares bytes, and a
// stored value reads as the byte 0 or 1.
struct KelRmaBooleanKind : KelRmaCopiedValue<unsigned char> {
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaBooleanValue;
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    v = f->GetBoolean(f.Key(), 0) ? 1 : 0;
    return S_OK;
  }
  static bool Holds(const KelRmaAccessFrame& f, In v) { return KelRmaHolds<KelRmaBooleanKind>(f, v); }
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool) { f->SetBoolean(f.Key(), v, 0); }
};

struct KelRmaIntegerKind : KelRmaCopiedValue<int32_t> {
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaIntegerValue;
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    v = f->GetInteger(f.Key(), 0);
    return S_OK;
  }
  static bool Holds(const KelRmaAccessFrame& f, In v) { return KelRmaHolds<KelRmaIntegerKind>(f, v); }
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool) { f->SetInteger(f.Key(), v, 0); }
};

// Stored as a double, seen in single precision.
struct KelRmaScalarKind : KelRmaCopiedValue<float> {
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaScalarValue;
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    v = Narrow(f->GetReal(f.Key(), 0));
    return S_OK;
  }
  static bool Holds(const KelRmaAccessFrame& f, In v) { return KelRmaHolds<KelRmaScalarKind>(f, v); }
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool) {
    f->SetReal(f.Key(), static_cast<double>(v), 0);
  }
};

// 8-bit text at the interface, Unicode text in the feature (byte for byte).
struct KelRmaStringKind : KelRmaTextValue {
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaStringValue;
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    v = KelString(f->GetString(f.Key(), 0).str());
    return S_OK;
  }
  static bool Holds(const KelRmaAccessFrame& f, In v) { return KelRmaHolds<KelRmaStringKind>(f, v); }
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool) { f->SetString(f.Key(), KelUnicodeString(v), 0); }
};

// A file name at the interface, its document linkable name in the feature;
// an empty file name leaves the attribute without value. Names are compared
// as file names, whatever the form of the stored octets.
struct KelRmaTextureKind : KelRmaTextValue {
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaTextureValue;
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    KelGetLinkedFileName(f.operator->(), f.Key(), v);
    return S_OK;
  }
  static bool Holds(const KelRmaAccessFrame& f, In v) {
    return KelSameLinkedFileName(f.operator->(), f.Key(), v.CastToCharPtr(), v.str().size());
  }
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool) {
    if (v.GetLengthInChar() < 1) {
      f->UnsetValue(f.Key());
    } else {
      KelSetLinkedFileName(f.operator->(), f.Key(), v.CastToCharPtr(), v.str().size(), "KelUnloadable");
    }
  }
};

// N floats at the interface, a list of N doubles (positions 1..N) in the
// feature, all kinds through the colour "Value" key; compared component by
// component. With KelRmaStoredLength::Exact, GetValue refuses a stored list
// that does not hold exactly N values.
template <int N, KelRmaStoredLength Length>
struct KelRmaTupleKind : KelRmaCopiedValue<std::array<float, N>> {
  typedef std::array<float, N> Value;
  static_assert(sizeof(Value) == sizeof(float) * N, "the caller's value is N floats");
  static constexpr KelRmaKeyGetter Key = &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue;
  static bool Fits(const KelRmaAccessFrame& f) {
    return Length == KelRmaStoredLength::Any || f->GetListSize(f.Key()) == N;
  }
  static HRESULT Read(const KelRmaAccessFrame& f, Value& v) {
    for (int i = 0; i < N; ++i) v[i] = Narrow(f->GetReal(f.Key(), i + 1));
    return S_OK;
  }
  // Component by component, up to the first that differs.
  static bool Holds(const KelRmaAccessFrame& f, const Value& v) {
    for (int i = 0; i < N; ++i)
      if (!(Narrow(f->GetReal(f.Key(), i + 1)) == v[i])) return false;
    return true;
  }
  // An empty list is filled by appending; a valued one is rewritten at every
  // position, also where the component did not change.
  static void Write(const KelRmaAccessFrame& f, const Value& v, bool valuated) {
    for (int i = 0; i < N; ++i) f->SetReal(f.Key(), static_cast<double>(v[i]), valuated ? i + 1 : 0);
  }
};

// --- the algorithm, once for every kind ---

// The key of `Getter`, kept here once resolved: the key set serves the same
// key for the rest of the process once it has one, and asking it again is a
// call through the library's exported interface on every access.
template <KelRmaKeyGetter Getter>
KelISpecAttrKey* KelRmaKeptKey(KelISpecAttrAccess* access) {
  static KelISpecAttrKey* key = nullptr;  // retried while unresolved
  if (!key) key = Getter(access);
  return key;
}

template <class Kind>
HRESULT KelRmaTypedParameter<Kind>::SetValue(const void* value) {
  if (!value) return E_FAIL;
  KelRmaAccessFrame frame(Access(), &KelRmaKeptKey<Kind::Key>);
  typename Kind::In given = Kind::Take(value);
  const bool valuated = frame.IsValuated();
  if (valuated) {
    if (Kind::Holds(frame, given)) return S_OK;
  } else if (!frame.IsOpen()) {
    return E_FAIL;
  }
  Kind::Write(frame, given, valuated);
  NotifyChange();
  return S_OK;
}

namespace {

// The stored value of a valuated frame, as GetValue gives it.
template <class Kind>
HRESULT ReadStored(const KelRmaAccessFrame& frame, void* value) {
  if (!Kind::Fits(frame)) return E_FAIL;
  if constexpr (Kind::InPlace) {
    return Kind::Read(frame, *static_cast<typename Kind::Value*>(value));
  } else {
    typename Kind::Value stored;
    const HRESULT hr = Kind::Read(frame, stored);
    if (KelFailed(hr)) return hr;
    Kind::Give(stored, value);
    return S_OK;
  }
}

template <class Kind>
KelRmaStored ReadStoredOf(KelISpecAttrAccess* feature, void* value) {
  KelRmaAccessFrame frame(feature, &KelRmaKeptKey<Kind::Key>);
  if (!frame.IsValuated()) return frame.IsOpen() ? KelRmaStored::None : KelRmaStored::Unreadable;
  return KelSucceeded(ReadStored<Kind>(frame, value)) ? KelRmaStored::Value : KelRmaStored::Unreadable;
}

}  // namespace

template <class Kind>
HRESULT KelRmaTypedParameter<Kind>::GetValue(void* value) {
  if (!value) return E_FAIL;
  KelRmaAccessFrame frame(Access(), &KelRmaKeptKey<Kind::Key>);
  if (!frame.IsValuated()) return frame.IsOpen() ? AskDefaultValue(value) : E_FAIL;
  return ReadStored<Kind>(frame, value);
}

KelRmaStored KelRmaReadStoredValue(KelISpecAttrAccess* feature, const KelRmaValueKind& kind, void* value) {
  if (!feature || !value) return KelRmaStored::Unreadable;
  switch (kind.id) {
    case KelRmaValueKindId::Boolean: return ReadStoredOf<KelRmaBooleanKind>(feature, value);
    case KelRmaValueKindId::Integer: return ReadStoredOf<KelRmaIntegerKind>(feature, value);
    case KelRmaValueKindId::Scalar: return ReadStoredOf<KelRmaScalarKind>(feature, value);
    case KelRmaValueKindId::Color: return ReadStoredOf<KelRmaColorKind>(feature, value);
    case KelRmaValueKindId::Vector: return ReadStoredOf<KelRmaVectorKind>(feature, value);
    case KelRmaValueKindId::Matrix: return ReadStoredOf<KelRmaMatrixKind>(feature, value);
    case KelRmaValueKindId::String: return ReadStoredOf<KelRmaStringKind>(feature, value);
    case KelRmaValueKindId::Texture: return ReadStoredOf<KelRmaTextureKind>(feature, value);
    case KelRmaValueKindId::Void: break;
  }
  return KelRmaStored::Unreadable;
}

template class KelRmaTypedParameter<KelRmaBooleanKind>;
template class KelRmaTypedParameter<KelRmaIntegerKind>;
template class KelRmaTypedParameter<KelRmaScalarKind>;
template class KelRmaTypedParameter<KelRmaStringKind>;
template class KelRmaTypedParameter<KelRmaTextureKind>;
template class KelRmaTypedParameter<KelRmaColorKind>;
template class KelRmaTypedParameter<KelRmaVectorKind>;
template class KelRmaTypedParameter<KelRmaMatrixKind>;

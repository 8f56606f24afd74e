// Parameter values as the operation fuzzer's model sees them: the value
// kinds, a value as the interface exchanges it, the library's comparison
// rules, the editor's defaults of an unset parameter, and the calls that move
// a value across the interface.
//
// Threading: libFuzzer's one thread only.
#ifndef KEL_FUZZ_OPERATIONS_KELOPSVALUES_H
#define KEL_FUZZ_OPERATIONS_KELOPSVALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaValueKinds.h"
#include "platform/KelFeatureModeler.h"

namespace kel_fuzz {

// The library's table of the value kinds; `count` is the number of floats of
// a float tuple.
using Kind = KelRmaValueKindId;
using KindInfo = KelRmaValueKind;
inline constexpr auto& kKinds = kKelRmaValueKinds;
inline constexpr size_t kKindCount = sizeof kKelRmaValueKinds / sizeof *kKelRmaValueKinds;

// The kind of a parameter start-up name; null for any other name.
inline const KindInfo* InfoOfType(const std::string& type) { return KelRmaFindValueKind(type); }

inline bool IsTuple(Kind k) { return k == Kind::Scalar || k == Kind::Color || k == Kind::Vector || k == Kind::Matrix; }
inline bool IsText(Kind k) { return k == Kind::String || k == Kind::Texture; }

// A value as the interface exchanges it: the member of the kind is used.
struct Value {
  bool b = false;
  int32_t i = 0;
  std::vector<float> f;
  std::string s;
};

// A stored double as a parameter reads it: beyond the single-precision range
// an infinity of the same sign, else the nearest float.
float StoredAsFloat(double d);

// Same value for a read-back check: NaN matches NaN.
bool SameValue(Kind k, const Value& a, const Value& b);
// The library's "unchanged" rule of SetValue: floats by ==, so a NaN always
// changes.
bool Unchanged(Kind k, const Value& stored, const Value& next);
std::string Describe(Kind k, const Value& v);

// SetValue and GetValue through a holder of the kind's pointee type.
HRESULT SetThrough(KelIRmaParameter* p, Kind k, const Value& v);
HRESULT GetThrough(KelIRmaParameter* p, const KindInfo& info, Value& v);

// The "Value" attribute key of the kind (no reference for the caller); null
// for KelRmaVoid.
KelISpecAttrKey* ValueKey(Kind k, KelISpecAttrAccess* access);

// What the editor gives for an unset parameter named `name` whose father is
// `father` (may be null): the resource "<name>.Default" of the catalog named
// after the father's type, read as the kind's value, else the kind's neutral
// value.
Value DefaultValue(const KindInfo& info, KelISpecObject* father, const std::string& name);

// The value SetValue compares with, read from the attribute as it is stored
// (a float list shorter than the kind reads 0 beyond its end).
Value StoredValue(const KindInfo& info, KelISpecAttrAccess* access);

}  // namespace kel_fuzz

#endif

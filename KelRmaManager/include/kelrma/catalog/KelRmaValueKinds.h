// The value kinds of parameters, in one table.
//
// Each parameter kind (a start-up such as "KelRmaColor") exchanges its value
// through KelIRmaParameter::SetValue and GetValue in one form: a bool, an int,
// N floats, a KelString, or nothing (the shader link "KelRmaVoid"). Code that
// handles values of every kind (carrying them over, reading them from a
// command line, giving defaults) is written over this table and KelRmaValue,
// a holder of every form.
//
// Header-only, no state, any thread. KelRmaValueKey needs libKelRmaManager
// (it names the key set's getters); the rest does not.
#ifndef KEL_CATALOG_KELRMAVALUEKINDS_H
#define KEL_CATALOG_KELRMAVALUEKINDS_H

#include <cstring>
#include <string>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "platform/KelString.h"

// What crosses SetValue and GetValue.
enum class KelRmaValueForm {
  None,     // no value
  Boolean,  // bool
  Integer,  // int
  Reals,    // `count` floats
  Text,     // KelString (a text, or a file name)
};

// The kinds, in table order.
enum class KelRmaValueKindId { Boolean, Integer, Scalar, Color, Vector, Matrix, String, Texture, Void };

struct KelRmaValueKind {
  KelRmaValueKindId id;
  const char* type;  // start-up name, e.g. "KelRmaColor"
  KelRmaValueForm form;
  int count;  // floats of a Reals value; 1 for the other forms with a value; 0 for None
};

inline constexpr KelRmaValueKind kKelRmaValueKinds[] = {
    {KelRmaValueKindId::Boolean, "KelRmaBoolean", KelRmaValueForm::Boolean, 1},
    {KelRmaValueKindId::Integer, "KelRmaInteger", KelRmaValueForm::Integer, 1},
    {KelRmaValueKindId::Scalar, "KelRmaScalar", KelRmaValueForm::Reals, 1},
    {KelRmaValueKindId::Color, "KelRmaColor", KelRmaValueForm::Reals, 4},
    {KelRmaValueKindId::Vector, "KelRmaVector", KelRmaValueForm::Reals, 3},
    {KelRmaValueKindId::Matrix, "KelRmaMatrix", KelRmaValueForm::Reals, 16},
    {KelRmaValueKindId::String, "KelRmaString", KelRmaValueForm::Text, 1},
    {KelRmaValueKindId::Texture, "KelRmaTexture", KelRmaValueForm::Text, 1},
    {KelRmaValueKindId::Void, "KelRmaVoid", KelRmaValueForm::None, 0},
};

// The entry of kind `id` (the table is in id order).
constexpr const KelRmaValueKind& KelRmaValueKindOf(KelRmaValueKindId id) {
  return kKelRmaValueKinds[static_cast<int>(id)];
}
namespace kel_detail {
constexpr bool ValueKindsInIdOrder() {
  int index = 0;
  for (const KelRmaValueKind& kind : kKelRmaValueKinds)
    if (static_cast<int>(kind.id) != index++) return false;
  return true;
}
}  // namespace kel_detail
static_assert(kel_detail::ValueKindsInIdOrder(), "KelRmaValueKindOf indexes the table by id");

namespace kel_detail {
// Every kind's type is "KelRma" followed by a word.
constexpr bool ValueKindTypesShareThePrefix() {
  for (const KelRmaValueKind& kind : kKelRmaValueKinds)
    for (int k = 0; k < 6; ++k)
      if (kind.type[k] != "KelRma"[k] || kind.type[6] == '\0') return false;
  return true;
}
}  // namespace kel_detail
static_assert(kel_detail::ValueKindTypesShareThePrefix(), "KelRmaFindValueKind skips the shared prefix");

// The kind named `type`, or null when it is no parameter kind (or null).
// The word after the shared prefix is compared only where its first letter
// matches.
inline const KelRmaValueKind* KelRmaFindValueKind(const char* type) {
  if (!type || std::strncmp(type, "KelRma", 6) != 0 || type[6] == '\0') return nullptr;
  for (const KelRmaValueKind& kind : kKelRmaValueKinds)
    if (kind.type[6] == type[6] && std::strcmp(kind.type + 7, type + 7) == 0) return &kind;
  return nullptr;
}
inline const KelRmaValueKind* KelRmaFindValueKind(const std::string& type) { return KelRmaFindValueKind(type.c_str()); }

// A holder of every form; Pointer() is what SetValue and GetValue take for
// `kind`, null for a kind without a value.
struct KelRmaValue {
  bool boolean = false;
  int integer = 0;
  float reals[16] = {};
  KelString text;

  void* Pointer(const KelRmaValueKind& kind) {
    switch (kind.form) {
      case KelRmaValueForm::Boolean: return &boolean;
      case KelRmaValueForm::Integer: return &integer;
      case KelRmaValueForm::Reals: return reals;
      case KelRmaValueForm::Text: return &text;
      case KelRmaValueForm::None: break;
    }
    return nullptr;
  }
};

// The key of the stored "Value" of `kind` (the float tuples share the
// colour's), null for the kind without a value.
inline KelRmaKeyGetter KelRmaValueKey(const KelRmaValueKind& kind) {
  typedef KelKeySetKelRmaCatalog Keys;
  switch (kind.id) {
    case KelRmaValueKindId::Boolean: return &Keys::GetKeyKelRmaBooleanValue;
    case KelRmaValueKindId::Integer: return &Keys::GetKeyKelRmaIntegerValue;
    case KelRmaValueKindId::Scalar: return &Keys::GetKeyKelRmaScalarValue;
    case KelRmaValueKindId::Color:
    case KelRmaValueKindId::Vector:
    case KelRmaValueKindId::Matrix: return &Keys::GetKeyKelRmaColorValue;
    case KelRmaValueKindId::String: return &Keys::GetKeyKelRmaStringValue;
    case KelRmaValueKindId::Texture: return &Keys::GetKeyKelRmaTextureValue;
    case KelRmaValueKindId::Void: break;
  }
  return nullptr;
}

#endif

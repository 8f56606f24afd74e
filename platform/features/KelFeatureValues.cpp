// Feature attribute values that are not links: presence, unset, the scalar,
// text, real-list and octet accessors.
#include "testing/KelFaults.h"
#include "features/KelFeaturesInternal.h"

namespace {

// Single-valued attributes are read and written at position 0 only: the slot
// of `key` when it holds a `type` and `position` is 0, else null.
const KelSlot* SingleSlot(KelFeature& f, KelISpecAttrKey* key, KelAttrType type, int position, int* index = nullptr) {
  // `index`, when given, is passed on to Find so that a writer can name the slot by number
  // afterwards. The slot itself stays const here: it may be one the feature does not hold yet.
  const KelSlot* slot = f.Find(key, index);
  return slot && slot->Type() == type && position == 0 ? slot : nullptr;
}
// A write of that slot: write(slot)'s answer, E_FAIL where there is none or
// the write-fault seam takes it.
template <class Write>
HRESULT WriteSingle(KelFeature& f, KelISpecAttrKey* key, KelAttrType type, int position, const Write& write) {
  // Asked before the key is looked up, so a pending fault is used up even by a write that would
  // have failed anyway.
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* slot = SingleSlot(f, key, type, position, &index);
  if (!slot) return E_FAIL;
  return f.WriteSlot(slot, index, write);
}

// The three scalar kinds differ only in the stored type.
template <KelAttrType Type, class Stored, class Value>
Value GetScalar(KelFeature& f, KelISpecAttrKey* key, int position) {
  // A missing key, another type, a non-zero position and an unvalued slot all give Value(), that
  // is 0 or false; IsValuated tells a stored 0 from no value.
  const KelSlot* slot = SingleSlot(f, key, Type, position);
  return slot && slot->IsValued() ? static_cast<Value>(slot->Load<Stored>()) : Value();
}

template <KelAttrType Type, class Stored, class Value>
HRESULT SetScalar(KelFeature& f, KelISpecAttrKey* key, Value value, int position) {
  // Store's answer can be dropped: SingleSlot has already matched the slot's type to `Type`, the
  // one `Stored` maps to.
  return WriteSingle(f, key, Type, position, [value](KelSlot& slot) {
    slot.Store(static_cast<Stored>(value));
    return S_OK;
  });
}

}  // namespace

// --- attribute access ---

int KelFeature::HasAttribute(KelISpecAttrKey* key) {
  // As Find, also on a start-up (its own definition).
  return !_removed && SlotOfKey(Def(), key) >= 0 ? 1 : 0;
}

int KelFeature::IsValuated(KelISpecAttrKey* key) {
  const KelSlot* slot = Find(key);
  return slot && slot->IsValued() ? 1 : 0;
}

// Unsetting a declared attribute that has no value succeeds; only a key Find does not resolve, or
// a pending fault, gives E_FAIL.
HRESULT KelFeature::UnsetValue(KelISpecAttrKey* key) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* slot = Find(key, &index);
  if (!slot) return E_FAIL;
  // KelSlot::Free does not unlink, and linked features keep reverse entries, so link types take
  // ClearSlot; plain values only need their memory released.
  if (kel_feature_keys::IsLinkType(slot->Type())) ClearSlot(index);
  else if (KelSlot* own = OwnSlot(index)) own->Free();  // a slot not held has no value
  return S_OK;
}

int KelFeature::GetInteger(KelISpecAttrKey* key, int position) {
  return GetScalar<tk_integer, int32_t, int>(*this, key, position);
}
HRESULT KelFeature::SetInteger(KelISpecAttrKey* key, int value, int position) {
  return SetScalar<tk_integer, int32_t, int>(*this, key, value, position);
}
bool KelFeature::GetBoolean(KelISpecAttrKey* key, int position) {
  return GetScalar<tk_boolean, bool, bool>(*this, key, position);
}
// Any non-zero value is stored as true, so 2 reads back as true.
HRESULT KelFeature::SetBoolean(KelISpecAttrKey* key, int value, int position) {
  return SetScalar<tk_boolean, bool, bool>(*this, key, value != 0, position);
}

KelUnicodeString KelFeature::GetString(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = SingleSlot(*this, key, tk_string, position);
  if (!slot) return KelUnicodeString();
  const auto text = slot->TextSpan();
  return KelUnicodeString(text.first, text.second);
}

HRESULT KelFeature::SetString(KelISpecAttrKey* key, const KelUnicodeString& value, int position) {
  return WriteSingle(*this, key, tk_string, position, [&value](KelSlot& slot) {
    slot.SetText(value.str().data(), value.str().size());
    return S_OK;
  });
}

// A single real is read at position 0, a list at 1 to its size. With 3 values, position 3 reads
// the last, while 0 and 4 give 0.0. For other types RealsSpan is empty, so every position gives
// 0.0.
double KelFeature::GetReal(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = Find(key);
  if (!slot) return 0.0;
  if (slot->Type() == tk_double) return position == 0 && slot->IsValued() ? slot->Load<double>() : 0.0;
  const auto reals = slot->RealsSpan();
  if (position < 1 || static_cast<size_t>(position) > reals.second) return 0.0;
  return reals.first[position - 1];
}

// Does not go through WriteSingle, since lists take other positions and the seam would be asked
// twice for one write.
HRESULT KelFeature::SetReal(KelISpecAttrKey* key, double value, int position) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* slot = Find(key, &index);
  if (!slot) return E_FAIL;
  if (slot->Type() == tk_double) {
    if (position != 0) return E_FAIL;
    return WriteSlot(slot, index, [value](KelSlot& s) {
      s.Store(value);
      return S_OK;
    });
  }
  if (slot->Type() != tk_list_double) return E_FAIL;
  const size_t size = slot->RealCount();
  // For a list of 3, positions 1 to 3 overwrite, 0 and 4 append, and 5 is refused, so a write
  // never leaves a gap. The sign is tested first because the cast would turn a negative position
  // into a huge one.
  if (position < 0 || static_cast<size_t>(position) > size + 1) return E_FAIL;
  return WriteSlot(slot, index, [value, position, size](KelSlot& s) {
    if (position >= 1 && static_cast<size_t>(position) <= size) s.MutableReals()[position - 1] = value;
    else s.AppendReal(value);
    return S_OK;
  });
}

// A valued attribute that is not a list of reals or links counts as 1, octets included, however
// many bytes they hold.
int KelFeature::GetListSize(KelISpecAttrKey* key) {
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued()) return 0;
  if (slot->Type() == tk_list_double) return static_cast<int>(slot->RealCount());
  if (slot->Type() == tk_list_specobject) return static_cast<int>(slot->Links()->size());
  return 1;
}

_SEQUENCE_octet KelFeature::GetOctets(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = SingleSlot(*this, key, tk_octet, position);
  return slot && slot->IsValued() ? *slot->Octets() : _SEQUENCE_octet();
}

HRESULT KelFeature::SetOctets(KelISpecAttrKey* key, const _SEQUENCE_octet& value, int position) {
  return WriteSingle(*this, key, tk_octet, position, [&value](KelSlot& slot) {
    // Octets already held are overwritten in their own vector; otherwise a new one is handed to
    // the slot, which then owns and frees it.
    if (std::vector<unsigned char>* octets = slot.Octets()) {
      *octets = value;
    } else {
      slot.Store(new std::vector<unsigned char>(value));
    }
    return S_OK;
  });
}

// Points into the slot's own vector, without the copy GetOctets makes, so the span must not be
// used once the value changes.
std::pair<const unsigned char*, size_t> KelFeature::OctetsSpan(KelISpecAttrKey* key) {
  const KelSlot* slot = Find(key);
  const std::vector<unsigned char>* octets = slot ? slot->Octets() : nullptr;  // null for another type
  if (!octets) return {nullptr, 0};
  return {octets->data(), octets->size()};
}

HRESULT KelFeature::ResizeOctets(KelISpecAttrKey* key, size_t size, unsigned char** data) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* found = Find(key, &index);
  if (!found || found->Type() != tk_octet) return E_FAIL;
  // Taken only after the type check, so a refused call leaves the feature as it was.
  KelSlot* slot = WritableSlot(index);
  std::vector<unsigned char>* octets = slot->Octets();
  if (!octets) {
    octets = new std::vector<unsigned char>();
    slot->Store(octets);
  }
  // Bytes up to the smaller of the old and new sizes are kept and added ones are 0. The address is
  // read after the resize, which may move the bytes; a later resize can invalidate it too.
  octets->resize(size);
  *data = octets->data();
  return S_OK;
}

// Interned attribute keys, value slots and reverse link entries.
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "features/KelFeaturesInternal.h"

namespace {

struct KeyRegistry {
  std::map<std::pair<std::string, int>, KelFeatureKey*> byNameType;
  std::vector<KelFeatureKey*> byId;
};

KelFeatureKey* Add(KeyRegistry& keys, const std::string& name, KelAttrType type) {
  // The registry keeps the key's first reference for ever.
  KelFeatureKey* key = new KelFeatureKey(name, type, static_cast<int>(keys.byId.size()));
  keys.byId.push_back(key);
  keys.byNameType.emplace(std::make_pair(name, static_cast<int>(type)), key);
  return key;
}

// Never destroyed: keys are cached by libraries for the life of the process.
// It starts with the key of stand-in start-ups, so that reading a document
// never adds one.
KeyRegistry& Keys() {
  static KeyRegistry* registry = [] {
    auto* keys = new KeyRegistry();
    Add(*keys, "KelStandInChildren", tk_list_specobject);
    return keys;
  }();
  return *registry;
}

struct TypeNameRow {
  KelAttrType type;
  const char* name;
};
const TypeNameRow kTypeNames[] = {
    {tk_integer, "integer"}, {tk_boolean, "boolean"},    {tk_double, "real"},
    {tk_list_double, "real-list"}, {tk_string, "string"}, {tk_octet, "octets"},
    {tk_specobject, "link"}, {tk_list_specobject, "link-list"},
};

}  // namespace

namespace kel_feature_keys {

KelFeatureKey* Intern(const std::string& name, KelAttrType type) {
  KeyRegistry& keys = Keys();
  auto it = keys.byNameType.find({name, static_cast<int>(type)});
  if (it != keys.byNameType.end()) return it->second;
  return Add(keys, name, type);
}

KelFeatureKey* StandInChildren() { return Keys().byId[0]; }

KelFeatureKey* FromId(int id) {
  const KeyRegistry& keys = Keys();
  return id >= 0 && id < static_cast<int>(keys.byId.size()) ? keys.byId[static_cast<size_t>(id)] : nullptr;
}

const char* TypeName(KelAttrType type) {
  for (const TypeNameRow& row : kTypeNames)
    if (row.type == type) return row.name;
  return "?";
}

bool TypeFromName(const std::string& name, KelAttrType* type) {
  for (const TypeNameRow& row : kTypeNames)
    if (name == row.name) {
      *type = row.type;
      return true;
    }
  return false;
}

}  // namespace kel_feature_keys

// --- KelSlot ---

// A heap text: its pointer, then its 32-bit size, in the payload.
std::pair<const char*, size_t> KelSlot::TextSpan() const {
  if (_state == 0 || Type() != tk_string) return {"", 0};
  if (_state >= 2) return {reinterpret_cast<const char*>(_raw), _state - 2u};
  const char* heap;
  uint32_t size;
  std::memcpy(&heap, _raw, sizeof heap);
  std::memcpy(&size, _raw + sizeof heap, sizeof size);
  return {heap, size};
}

bool KelSlot::SetText(const char* data, size_t size) {
  if (Type() != tk_string) return false;
  if (size > UINT32_MAX) throw std::length_error("text too long");
  char* heap = size > static_cast<size_t>(kInlineText) ? new char[size] : nullptr;
  Free();
  if (!heap) {
    if (size) std::memcpy(_raw, data, size);
    _state = static_cast<uint8_t>(2 + size);
    return true;
  }
  std::memcpy(heap, data, size);
  std::memcpy(_raw, &heap, sizeof heap);
  const uint32_t size32 = static_cast<uint32_t>(size);
  std::memcpy(_raw + sizeof heap, &size32, sizeof size32);
  _state = 1;
  return true;
}

bool KelSlot::TakeValue(KelSlot& from) {
  if (&from == this) return true;
  if (from.Type() != Type()) return false;
  Free();
  std::memcpy(_raw, from._raw, sizeof _raw);
  _state = from._state;
  std::memset(from._raw, 0, sizeof from._raw);
  from._state = 0;
  return true;
}

void KelSlot::Free() {
  if (_state == 0) return;
  switch (Type()) {
    case tk_string:
      if (_state == 1) delete[] TextSpan().first;
      break;
    case tk_list_double: delete Load<std::vector<double>*>(); break;
    case tk_octet: delete Load<std::vector<unsigned char>*>(); break;
    case tk_list_specobject: delete Load<std::vector<KelFeature*>*>(); break;
    default: break;
  }
  std::memset(_raw, 0, sizeof _raw);
  _state = 0;
}

// --- KelBackRefs ---

void KelBackRefs::Add(KelFeature* from, uint32_t keyId) {
  if (_size == 0) {
    _oneFrom = from;
    _oneKey = keyId;
    _size = 1;
    return;
  }
  if (_size == 1) {
    KelBackRef* many = new KelBackRef[4];
    many[0] = KelBackRef{_oneFrom, _oneKey};
    _many = many;
    _oneKey = 0;
  } else if (_size >= 4 && (_size & (_size - 1)) == 0) {
    // The array may be full: its capacity is only known to be at least the
    // size rounded up to a power of two.
    KelBackRef* many = new KelBackRef[static_cast<size_t>(_size) * 2];
    std::memcpy(static_cast<void*>(many), _many, sizeof(KelBackRef) * _size);
    delete[] _many;
    _many = many;
  }
  _many[_size++] = KelBackRef{from, keyId};
}

bool KelBackRefs::RemoveOne(KelFeature* from, uint32_t keyId) {
  if (_size == 0) return false;
  if (_size == 1) {
    if (_oneFrom != from || _oneKey != keyId) return false;
    Clear();
    return true;
  }
  for (uint32_t i = 0; i < _size; ++i) {
    if (_many[i].from != from || _many[i].keyId != keyId) continue;
    _many[i] = _many[_size - 1];
    --_size;
    if (_size == 1) {
      const KelBackRef last = _many[0];
      delete[] _many;
      _oneFrom = last.from;
      _oneKey = last.keyId;
    }
    return true;
  }
  return false;
}

void KelBackRefs::Clear() {
  if (!IsInline()) delete[] _many;
  _oneFrom = nullptr;
  _oneKey = 0;
  _size = 0;
}

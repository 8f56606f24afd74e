// Value slots and reverse link entries of features.
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "features/KelFeatureSlots.h"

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

void KelSlot::CopyPlainValue(const KelSlot& from) {
  Free();
  if (!from.IsValued()) return;
  switch (from.Type()) {
    case tk_string: {
      const auto text = from.TextSpan();
      SetText(text.first, text.second);
      break;
    }
    case tk_list_double: Store(new std::vector<double>(*from.Reals())); break;
    case tk_octet: Store(new std::vector<unsigned char>(*from.Octets())); break;
    case tk_integer: Store(from.Load<int32_t>()); break;
    case tk_boolean: Store(from.Load<bool>()); break;
    case tk_double: Store(from.Load<double>()); break;
    default: break;
  }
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

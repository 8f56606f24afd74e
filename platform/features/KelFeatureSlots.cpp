// Value slots and reverse link entries of features.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "features/KelFeatureSlots.h"

// --- KelSlot ---

// A heap text: its pointer, then its 32-bit size, in the payload.
std::pair<const char*, size_t> KelSlot::TextSpan() const {
  // For text, state 0 is no value, 1 is text on the heap, and 2 + n is n bytes kept in place.
  // "abc" has state 5 and an empty text state 2, which keeps it apart from no value although both
  // spans have size 0.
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
  // Allocated before Free, so that running out of memory leaves the old text intact. `data` has to
  // lie outside this slot, as it is read only after Free.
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

// Takes over `values` and overwrites the payload without freeing it; the caller must already have
// released or moved the old array.
void KelSlot::HoldReals(double* values, size_t count) {
  const uint32_t count32 = static_cast<uint32_t>(count);
  std::memcpy(_raw, &values, sizeof values);
  std::memcpy(_raw + sizeof values, &count32, sizeof count32);
  _state = 1;
}

// Elements kept retain their values and new ones are 0.0: going from 2 to 5 keeps two and zeroes
// three. A count of 0 leaves the slot without a value and returns null, as does a slot of another
// type.
double* KelSlot::ResizeReals(size_t count) {
  if (Type() != tk_list_double) return nullptr;
  if (count == 0) {
    Free();
    return nullptr;
  }
  if (count > UINT32_MAX) throw std::length_error("list too long");
  const size_t size = RealCount();
  double* values = _state ? RealsPointer() : nullptr;
  // The room of an array is not stored but worked out again from its count. Every array held here
  // must therefore be allocated with RealRoom of its count, as SetReals does, or this test would
  // take the array for larger than it is.
  if (!values || RealRoom(count) != RealRoom(size)) {
    auto* moved = static_cast<double*>(::operator new(sizeof(double) * RealRoom(count)));
    if (values) std::memcpy(moved, values, sizeof(double) * std::min(size, count));
    ::operator delete(values);
    values = moved;
  }
  for (size_t i = size; i < count; ++i) values[i] = 0.0;
  HoldReals(values, count);
  return values;
}

bool KelSlot::AppendReal(double v) {
  const size_t size = RealCount();
  double* values = ResizeReals(size + 1);
  // The size asked for is at least 1, so null can only mean that the slot is not a list of reals.
  if (!values) return false;
  values[size] = v;
  return true;
}

bool KelSlot::SetReals(const double* values, size_t count) {
  if (Type() != tk_list_double) return false;
  // An empty list is not kept as a value: setting one leaves the slot unvalued.
  if (count == 0) {
    Free();
    return true;
  }
  if (count > UINT32_MAX) throw std::length_error("list too long");
  // Copied before the old values go: `values` may be them.
  auto* copy = static_cast<double*>(::operator new(sizeof(double) * RealRoom(count)));
  std::memcpy(copy, values, sizeof(double) * count);
  Free();
  HoldReals(copy, count);
  return true;
}

// `from` must be another slot, since this one is freed before `from` is read. Links and link lists
// fall to the default case and stay unset, because they also need reverse entries, which a slot
// cannot make.
void KelSlot::CopyPlainValue(const KelSlot& from) {
  Free();
  if (!from.IsValued()) return;
  switch (from.Type()) {
    case tk_string: {
      const auto text = from.TextSpan();
      SetText(text.first, text.second);
      break;
    }
    case tk_list_double: {
      const auto reals = from.RealsSpan();
      SetReals(reals.first, reals.second);
      break;
    }
    case tk_octet: Store(new std::vector<unsigned char>(*from.Octets())); break;
    case tk_integer: Store(from.Load<int32_t>()); break;
    case tk_boolean: Store(from.Load<bool>()); break;
    case tk_double: Store(from.Load<double>()); break;
    default: break;
  }
}

// Moves the payload, heap pointers included, without allocating. `from` is zeroed instead of
// freed, since this slot now owns what it pointed to. Slots of different types are both left
// untouched. The reverse index is not adjusted for links.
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

// Deletes what the slot owns and makes it unvalued. Linked features are not owned: a link list
// loses its vector only, and reverse entries and fathers are for the caller to mend, as
// UnlinkTarget and ClearSlot do.
void KelSlot::Free() {
  if (_state == 0) return;
  switch (Type()) {
    case tk_string:
      if (_state == 1) delete[] TextSpan().first;
      break;
    case tk_list_double: ::operator delete(RealsPointer()); break;
    case tk_octet: delete Load<std::vector<unsigned char>*>(); break;
    case tk_list_specobject: delete Load<std::vector<KelFeature*>*>(); break;
    default: break;
  }
  std::memset(_raw, 0, sizeof _raw);
  _state = 0;
}

// --- KelUnvaluedSlots ---

KelUnvaluedSlots::~KelUnvaluedSlots() { Clear(); }

void KelUnvaluedSlots::Clear() {
  // The slots were constructed in raw memory by Make, so each is destroyed by hand before the
  // memory is released.
  for (size_t i = 0; i < _count; ++i) _slots[i].~KelSlot();
  ::operator delete(_slots);
  _slots = nullptr;
  _count = 0;
}

void KelUnvaluedSlots::Make(const std::vector<KelFeatureAttribute>& attributes) {
  // Allocated before Clear, so a failed allocation keeps the old slots. Slots follow the order of
  // `attributes`, so an attribute's index is also its slot's.
  auto* made = static_cast<KelSlot*>(::operator new(sizeof(KelSlot) * attributes.size()));
  for (size_t i = 0; i < attributes.size(); ++i) new (&made[i]) KelSlot(attributes[i].key->GetType());
  Clear();
  _slots = made;
  _count = attributes.size();
}

// --- KelBackRefs ---

KelBackRefs::Block* KelBackRefs::NewBlock(uint32_t capacity) {
  // The header and its entries share one allocation, which is why growing means a new block and a
  // copy.
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + sizeof(KelBackRef) * capacity));
  block->size = 0;
  block->capacity = capacity;
  return block;
}

// `_bits` is 0 for no entries, one entry packed in place, or a block address with kHeapBit set.
// The second entry, or a first that Pack cannot fit, brings a block of 4; the fifth doubles it to
// 8.
void KelBackRefs::Add(KelFeature* from, uint32_t keyId) {
  if (!_bits) {
    if (const uint64_t packed = Pack(from, keyId)) {
      _bits = packed;
      return;
    }
  }
  Block* block = nullptr;
  if (!_bits || IsPacked()) {
    block = NewBlock(4);
    if (_bits) Entries(block)[block->size++] = Unpack(_bits);
  } else {
    block = Heap();
    if (block->size == block->capacity) {
      if (block->capacity > UINT32_MAX / 2) throw std::length_error("too many links to one feature");
      Block* grown = NewBlock(block->capacity * 2);
      std::memcpy(static_cast<void*>(Entries(grown)), Entries(block), sizeof(KelBackRef) * block->size);
      grown->size = block->size;
      ::operator delete(block);
      block = grown;
    }
  }
  Entries(block)[block->size++] = KelBackRef{from, keyId};
  _bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) | kHeapBit;
}

bool KelBackRefs::RemoveOne(KelFeature* from, uint32_t keyId) {
  if (!_bits) return false;
  if (IsPacked()) {
    if (!(Unpack(_bits) == KelBackRef{from, keyId})) return false;
    _bits = 0;
    return true;
  }
  Block* block = Heap();
  KelBackRef* entries = Entries(block);
  for (uint32_t i = 0; i < block->size; ++i) {
    if (!(entries[i] == KelBackRef{from, keyId})) continue;
    // The last entry fills the gap, so removal does not keep the order: taking A from A, B, C
    // leaves C, B.
    entries[i] = entries[block->size - 1];
    --block->size;
    // One entry left goes back in place when it packs; none frees the block.
    const uint64_t packed = block->size == 1 ? Pack(entries[0].from, entries[0].keyId) : 0;
    if (block->size == 0 || packed) {
      ::operator delete(block);
      _bits = packed;
    }
    return true;
  }
  return false;
}

// Forgets the entries only; the links they stand for stay in the features that hold them.
void KelBackRefs::Clear() {
  if (_bits && !IsPacked()) ::operator delete(Heap());
  _bits = 0;
}

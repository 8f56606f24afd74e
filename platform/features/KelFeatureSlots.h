// Private to the platform: what a feature's values are made of. A start-up
// definition (KelStartUpDef) gives a start-up's slot layout; a feature holds
// one 16-byte slot (KelSlot) per declared attribute, or its first ones (see
// KelFeature.h); each linked feature keeps the reverse entries (KelBackRefs:
// linking feature, key id).
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATURESLOTS_H
#define KEL_PLATFORM_FEATURES_KELFEATURESLOTS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "features/KelFeatureKeys.h"
#include "platform/KelDictionary.h"
#include "platform/KelFeatureModeler.h"

class KelFeature;

struct KelFeatureAttribute {
  KelFeatureKey* key;
  bool aggregating;
};

// --- slots ---

// The C++ type a slot of each value type stores; heap values are held by
// pointer and owned by the slot.
template <class T>
struct KelSlotTypeOf;
template <KelAttrType Type, bool Owned>
struct KelSlotTypeTraits {
  static constexpr KelAttrType value = Type;
  static constexpr bool owned = Owned;
};
template <>
struct KelSlotTypeOf<int32_t> : KelSlotTypeTraits<tk_integer, false> {};
template <>
struct KelSlotTypeOf<bool> : KelSlotTypeTraits<tk_boolean, false> {};
template <>
struct KelSlotTypeOf<double> : KelSlotTypeTraits<tk_double, false> {};
template <>
struct KelSlotTypeOf<KelFeature*> : KelSlotTypeTraits<tk_specobject, false> {};
template <>
struct KelSlotTypeOf<std::vector<unsigned char>*> : KelSlotTypeTraits<tk_octet, true> {};
template <>
struct KelSlotTypeOf<std::vector<KelFeature*>*> : KelSlotTypeTraits<tk_list_specobject, true> {};

// One attribute value in 16 bytes: 14 bytes of payload, the value type and a
// state (0: no value; 1: a value, held on the heap for texts and lists;
// 2 + n: a text of n <= 14 bytes held inline). A list of reals is its values
// on the heap and their count in the payload, room for max(3, the count
// rounded up to a power of two) values, so that a colour or a vector takes
// one small block and appending one by one costs amortised constant time. Lists are never empty while
// valued: an emptied list goes back to "no value". A slot owns what its value
// holds on the heap: it is made with its type, frees its value when it goes,
// and is never copied (TakeValue moves a value between slots). Every access
// checks the type: a read of another type finds no value, a write of another
// type is refused.
class KelSlot {
 public:
  static constexpr int kInlineText = 14;

  explicit KelSlot(KelAttrType type) : _type(static_cast<uint8_t>(type)) {}
  ~KelSlot() { Free(); }
  KelSlot(const KelSlot&) = delete;
  KelSlot& operator=(const KelSlot&) = delete;

  KelAttrType Type() const { return static_cast<KelAttrType>(_type); }
  bool IsValued() const { return _state != 0; }

  // The value stored as T (a default T when the slot holds no value or
  // another type). Store keeps `v`, taking over a heap value and freeing the
  // one held before, or refuses another type (false, `v` untouched).
  template <class T>
  T Load() const {
    if (!_state || Type() != KelSlotTypeOf<T>::value) return T();
    T v;
    std::memcpy(&v, _raw, sizeof v);
    return v;
  }
  template <class T>
  bool Store(T v) {
    static_assert(sizeof(T) <= sizeof _raw, "payload");
    if (Type() != KelSlotTypeOf<T>::value) return false;
    if (KelSlotTypeOf<T>::owned) Free();
    std::memcpy(_raw, &v, sizeof v);
    _state = 1;
    return true;
  }

  // Texts: the bytes in place (valid until the slot changes), or a copy.
  std::pair<const char*, size_t> TextSpan() const;
  std::string Text() const {
    const auto span = TextSpan();
    return std::string(span.first, span.second);
  }
  // False (nothing changed) on a slot of another type.
  bool SetText(const char* data, size_t size);

  // Reals: the values in place (valid until the slot changes), or {null, 0}
  // when unvalued or of another type.
  std::pair<const double*, size_t> RealsSpan() const {
    if (!_state || Type() != tk_list_double) return {nullptr, 0};
    return {RealsPointer(), RealCount()};
  }
  size_t RealCount() const {
    if (!_state || Type() != tk_list_double) return 0;
    uint32_t count;
    std::memcpy(&count, _raw + sizeof(double*), sizeof count);
    return count;
  }
  // The values to change in place (null as RealsSpan).
  double* MutableReals() { return const_cast<double*>(RealsSpan().first); }
  // The list of `count` values: those held kept up to the old count, new ones
  // 0; none for 0 (no value). Null (nothing changed) on a slot of another
  // type.
  double* ResizeReals(size_t count);
  // ResizeReals to one more, `v` last; false on a slot of another type.
  bool AppendReal(double v);
  // The list of `count` values copied from `values` (none for 0).
  bool SetReals(const double* values, size_t count);
  // Heap lists (null when unvalued or of another type).
  std::vector<unsigned char>* Octets() const { return Load<std::vector<unsigned char>*>(); }
  std::vector<KelFeature*>* Links() const { return Load<std::vector<KelFeature*>*>(); }
  KelFeature* Link() const { return Load<KelFeature*>(); }
  // Calls fn(target) for each link of a link slot, in order, once per
  // occurrence; nothing for an unvalued slot or one of another type. `fn`
  // must not change this slot (take Targets() for that).
  template <class Fn>
  void ForEachLink(Fn fn) const {
    if (!IsValued()) return;
    if (Type() == tk_specobject) fn(Link());
    else if (Type() == tk_list_specobject)
      for (KelFeature* f : *Links()) fn(f);
  }
  // The links of a link slot, in order: a copy, so that links may change
  // while it is walked.
  std::vector<KelFeature*> Targets() const {
    std::vector<KelFeature*> targets;
    if (const std::vector<KelFeature*>* links = Links()) targets.reserve(links->size());
    ForEachLink([&targets](KelFeature* f) { targets.push_back(f); });
    return targets;
  }

  // Copies the value of `from`, a slot of the same type that holds no link,
  // into this one, whose old value is freed.
  void CopyPlainValue(const KelSlot& from);

  // Moves the value of `from` (a slot of the same type) into this one, whose
  // old value is freed; `from` has no value afterwards. False for another type.
  bool TakeValue(KelSlot& from);

  // Frees what the value holds on the heap; the slot has no value afterwards.
  // Links are not unlinked here (see KelFeature).
  void Free();

 private:
  double* RealsPointer() const {
    double* p;
    std::memcpy(&p, _raw, sizeof p);
    return p;
  }
  // Takes `values` (room for RealRoom(count)) as the list, count <= 2^32 - 1.
  void HoldReals(double* values, size_t count);
  static size_t RealRoom(size_t count) {
    size_t room = 4;
    if (count <= 3) return 3;
    while (room < count) room *= 2;
    return room;
  }

  unsigned char _raw[14] = {};
  uint8_t _type;
  uint8_t _state = 0;
};
static_assert(sizeof(KelSlot) == 16, "a slot is 16 bytes");
static_assert(alignof(KelSlot) == 1, "slots follow a feature without padding");

// Never-valued slots of a layout's types, in slot order, owned.
class KelUnvaluedSlots {
 public:
  KelUnvaluedSlots() = default;
  ~KelUnvaluedSlots();
  KelUnvaluedSlots(const KelUnvaluedSlots&) = delete;
  KelUnvaluedSlots& operator=(const KelUnvaluedSlots&) = delete;

  // Once the layout's attributes are known (again: made anew).
  void Make(const std::vector<KelFeatureAttribute>& attributes);
  const KelSlot& operator[](int slot) const { return _slots[slot]; }

 private:
  void Clear();

  KelSlot* _slots = nullptr;
  size_t _count = 0;
};

struct KelStartUpDef {
  std::string name;
  std::string catalogFile;    // such as "KelRmaCatalog.feat"
  KelISpecObject_var parent;  // the parent start-up, kept alive; null at the root
  const KelStartUpDef* parentDef = nullptr;
  std::vector<KelFeatureAttribute> attributes;  // slot order: inherited first, then own
  std::vector<int16_t> slotOfKey;               // by key id; -1 when not declared
  KelLateType* lateType = nullptr;
  // A never-valued slot of each attribute's type, in slot order, made with
  // the start-up: what a feature reads for a slot it does not hold.
  KelUnvaluedSlots unvalued;

  int SlotOf(int keyId) const {
    // One unsigned comparison: a negative id is past every size.
    return static_cast<size_t>(static_cast<unsigned>(keyId)) < slotOfKey.size()
               ? slotOfKey[static_cast<unsigned>(keyId)]
               : -1;
  }
  int SlotCount() const { return static_cast<int>(attributes.size()); }
};

// Reverse link entries of one feature: who links it, through which key. In
// 8 bytes: nothing (0); one entry packed in place (the feature's address in
// the low 48 bits, bit 0 clear, the key id in the high 16 bits); or, with bit
// 0 set, the address of a heap block (size, capacity, then the entries).
// Entries that do not pack (a key id past 16 bits, an address past 48 bits)
// go to the heap block even alone.
struct KelBackRef {
  KelFeature* from;
  uint32_t keyId;
  bool operator==(const KelBackRef& o) const { return from == o.from && keyId == o.keyId; }
};

class KelBackRefs {
 public:
  KelBackRefs() = default;
  ~KelBackRefs() { Clear(); }
  KelBackRefs(const KelBackRefs&) = delete;
  KelBackRefs& operator=(const KelBackRefs&) = delete;

  uint32_t Size() const {
    if (!_bits) return 0;
    return IsPacked() ? 1 : Heap()->size;
  }
  // Entry `i` (< Size()); an empty entry beyond.
  KelBackRef At(uint32_t i) const {
    if (i >= Size()) return KelBackRef{nullptr, 0};
    if (IsPacked()) return Unpack(_bits);
    return Entries(Heap())[i];
  }
  void Add(KelFeature* from, uint32_t keyId);
  // Removes one entry equal to (from, keyId); false when there is none.
  bool RemoveOne(KelFeature* from, uint32_t keyId);
  void Clear();

 private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
  };
  static constexpr uint64_t kHeapBit = 1;
  static constexpr int kKeyShift = 48;

  bool IsPacked() const { return (_bits & kHeapBit) == 0; }
  Block* Heap() const { return reinterpret_cast<Block*>(static_cast<uintptr_t>(_bits & ~kHeapBit)); }
  static KelBackRef* Entries(Block* block) { return reinterpret_cast<KelBackRef*>(block + 1); }
  // The packed form of an entry, or 0 when it does not pack.
  static uint64_t Pack(KelFeature* from, uint32_t keyId) {
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(from));
    if (!address || (address >> kKeyShift) != 0 || (address & kHeapBit) != 0 || keyId >> 16 != 0) return 0;
    return address | static_cast<uint64_t>(keyId) << kKeyShift;
  }
  static KelBackRef Unpack(uint64_t bits) {
    return KelBackRef{reinterpret_cast<KelFeature*>(static_cast<uintptr_t>(bits & ((uint64_t(1) << kKeyShift) - 1))),
                      static_cast<uint32_t>(bits >> kKeyShift)};
  }
  static Block* NewBlock(uint32_t capacity);

  uint64_t _bits = 0;
};
static_assert(sizeof(KelBackRefs) == 8, "reverse links are 8 bytes");
static_assert(alignof(KelBackRef) <= 8, "entries follow the block header");

#endif

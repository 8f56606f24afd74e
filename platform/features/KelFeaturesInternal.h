// Private to the platform: the feature modeler's inner types.
//
// Keys are interned per (attribute name, value type) and live for the
// process. A start-up definition (KelStartUpDef) gives a start-up's slot
// layout; the start-up itself is a KelFeature flagged as start-up, which owns
// its definition. A feature holds one 16-byte slot per declared attribute.
// Links are plain pointers: each linked feature keeps the reverse entries
// (linking feature, key id), and the document holds the one owning reference
// of every feature, so link graphs never form reference cycles.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATURESINTERNAL_H
#define KEL_PLATFORM_FEATURES_KELFEATURESINTERNAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/KelDictionary.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

class KelFeature;
class KelFeatureContainer;

// --- keys ---

class KelFeatureKey final : public KelISpecAttrKey {
 public:
  KelFeatureKey(std::string name, KelAttrType type, int id)
      : _name(std::move(name)), _type(type), _id(id) {}
  const char* GetName() const override { return _name.c_str(); }
  KelAttrType GetType() const override { return _type; }
  int GetKeyId() const override { return _id; }

 private:
  ~KelFeatureKey() override = default;
  std::string _name;
  KelAttrType _type;
  int _id;
};

namespace kel_feature_keys {
// The key of (name, type), interned on first use; never freed.
KelFeatureKey* Intern(const std::string& name, KelAttrType type);
// The one attribute of stand-in start-ups (made by documents for start-ups
// that no catalog declares): the features they aggregate.
KelFeatureKey* StandInChildren();
// The key of an id, or null.
KelFeatureKey* FromId(int id);
// The id of a key the modeler made, else -1 (also for null).
inline int IdOf(KelISpecAttrKey* key) { return key ? key->GetKeyId() : -1; }
// Name of a value type in catalogs and documents ("integer", "real-list" ...),
// and back; false when unknown.
const char* TypeName(KelAttrType type);
bool TypeFromName(const std::string& name, KelAttrType* type);
inline bool IsLinkType(KelAttrType t) { return t == tk_specobject || t == tk_list_specobject; }
}  // namespace kel_feature_keys

// --- start-up definitions ---

struct KelFeatureAttribute {
  KelFeatureKey* key;
  bool aggregating;
};

struct KelStartUpDef {
  std::string name;
  std::string catalogFile;            // such as "KelRmaCatalog.feat"
  KelISpecObject_var parent;          // the parent start-up, kept alive; null at the root
  const KelStartUpDef* parentDef = nullptr;
  std::vector<KelFeatureAttribute> attributes;  // slot order: inherited first, then own
  std::vector<int16_t> slotOfKey;     // by key id; -1 when not declared
  KelLateType* lateType = nullptr;

  int SlotOf(int keyId) const {
    return keyId >= 0 && keyId < static_cast<int>(slotOfKey.size()) ? slotOfKey[static_cast<size_t>(keyId)] : -1;
  }
  int SlotCount() const { return static_cast<int>(attributes.size()); }
};

// --- slots ---

// The C++ type a slot of each value type stores; heap values are held by
// pointer and owned by the slot.
template <class T> struct KelSlotTypeOf;
template <KelAttrType Type, bool Owned>
struct KelSlotTypeTraits {
  static constexpr KelAttrType value = Type;
  static constexpr bool owned = Owned;
};
template <> struct KelSlotTypeOf<int32_t> : KelSlotTypeTraits<tk_integer, false> {};
template <> struct KelSlotTypeOf<bool> : KelSlotTypeTraits<tk_boolean, false> {};
template <> struct KelSlotTypeOf<double> : KelSlotTypeTraits<tk_double, false> {};
template <> struct KelSlotTypeOf<KelFeature*> : KelSlotTypeTraits<tk_specobject, false> {};
template <> struct KelSlotTypeOf<std::vector<double>*> : KelSlotTypeTraits<tk_list_double, true> {};
template <> struct KelSlotTypeOf<std::vector<unsigned char>*> : KelSlotTypeTraits<tk_octet, true> {};
template <> struct KelSlotTypeOf<std::vector<KelFeature*>*> : KelSlotTypeTraits<tk_list_specobject, true> {};

// One attribute value in 16 bytes: 14 bytes of payload, the value type and a
// state (0: no value; 1: a value, held on the heap for texts and lists;
// 2 + n: a text of n <= 14 bytes held inline). Lists are never empty while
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
  template <class T> T Load() const {
    if (!_state || Type() != KelSlotTypeOf<T>::value) return T();
    T v;
    std::memcpy(&v, _raw, sizeof v);
    return v;
  }
  template <class T> bool Store(T v) {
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

  // Heap lists (null when unvalued or of another type).
  std::vector<double>* Reals() const { return Load<std::vector<double>*>(); }
  std::vector<unsigned char>* Octets() const { return Load<std::vector<unsigned char>*>(); }
  std::vector<KelFeature*>* Links() const { return Load<std::vector<KelFeature*>*>(); }
  KelFeature* Link() const { return Load<KelFeature*>(); }
  // Calls fn(target) for each link of a link slot, in order, once per
  // occurrence; nothing for an unvalued slot or one of another type. `fn`
  // must not change this slot (take Targets() for that).
  template <class Fn> void ForEachLink(Fn fn) const {
    if (!IsValued()) return;
    if (Type() == tk_specobject) fn(Link());
    else if (Type() == tk_list_specobject) for (KelFeature* f : *Links()) fn(f);
  }
  // The links of a link slot, in order: a copy, so that links may change
  // while it is walked.
  std::vector<KelFeature*> Targets() const {
    std::vector<KelFeature*> targets;
    if (const std::vector<KelFeature*>* links = Links()) targets.reserve(links->size());
    ForEachLink([&targets](KelFeature* f) { targets.push_back(f); });
    return targets;
  }

  // Moves the value of `from` (a slot of the same type) into this one, whose
  // old value is freed; `from` has no value afterwards. False for another type.
  bool TakeValue(KelSlot& from);

  // Frees what the value holds on the heap; the slot has no value afterwards.
  // Links are not unlinked here (see KelFeature).
  void Free();

 private:
  unsigned char _raw[14] = {};
  uint8_t _type;
  uint8_t _state = 0;
};
static_assert(sizeof(KelSlot) == 16, "a slot is 16 bytes");
static_assert(alignof(KelSlot) == 1, "slots follow a feature without padding");

// Reverse link entries of one feature: who links it, through which key. One
// entry is kept inline; more go to a heap array, whose capacity follows from
// the size (at least 4, at least the size rounded up to a power of two).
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

  uint32_t Size() const { return _size; }
  // Entry `i` (< Size()); an empty entry beyond.
  KelBackRef At(uint32_t i) const {
    if (i >= _size) return KelBackRef{nullptr, 0};
    return IsInline() ? KelBackRef{_oneFrom, _oneKey} : _many[i];
  }
  void Add(KelFeature* from, uint32_t keyId);
  // Removes one entry equal to (from, keyId); false when there is none.
  bool RemoveOne(KelFeature* from, uint32_t keyId);
  void Clear();

 private:
  // The size tells which member of the union holds the entries.
  bool IsInline() const { return _size <= 1; }
  union {
    KelFeature* _oneFrom = nullptr;  // size 1: the entry's feature
    KelBackRef* _many;               // size > 1: the heap array
  };
  uint32_t _oneKey = 0;  // size 1: the entry's key id
  uint32_t _size = 0;
};

// --- features ---

class KelFeature final : public KelISpecObject,
                         public KelISpecAttrAccess,
                         public LifeCycleObject,
                         public KelIModelEvents {
 public:
  // A new start-up owning `def` (one reference).
  static KelFeature* NewStartUp(KelStartUpDef* def);
  // A new feature of `startUp` (one reference, not yet in a container).
  static KelFeature* NewFeature(KelFeature* startUp, const KelUnicodeString& name);

  // The feature behind a component pointer or a modeler object, or null when
  // it is none of ours.
  static KelFeature* From(KelBaseUnknown* object);
  static KelFeature* Behind(KelISpecObject* object);

  // Identity: the canonical KelBaseUnknown sub-object.
  KelBaseUnknown* Identity() { return static_cast<KelISpecObject*>(this); }
  KelISpecObject* AsObject() { return this; }
  static const KelMetaClass* FeatureMeta();

  // --- KelBaseUnknown ---
  using KelISpecObject::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** ppv) override;
  ULONG AddRef() override { return ++_refs; }
  ULONG Release() override;
  KelBaseUnknown* GetImpl(int = 0) override { return Identity(); }
  const KelMetaClass* GetMetaObject() const override { return FeatureMeta(); }
  // Its class and bases, and the four interfaces it implements itself.
  int IsAKindOf(const char* name) const override;
  const KelLateType* GetLateType() const override { return Def()->lateType; }
  KelExtensionTable** ExtensionSlot() override { return &_extensions; }

  // --- KelISpecAttrAccess ---
  int HasAttribute(KelISpecAttrKey* key) override;
  int IsValuated(KelISpecAttrKey* key) override;
  HRESULT UnsetValue(KelISpecAttrKey* key) override;
  int GetInteger(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetInteger(KelISpecAttrKey* key, int value, int position = 0) override;
  bool GetBoolean(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetBoolean(KelISpecAttrKey* key, int value, int position = 0) override;
  KelUnicodeString GetString(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetString(KelISpecAttrKey* key, const KelUnicodeString& value, int position = 0) override;
  double GetReal(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetReal(KelISpecAttrKey* key, double value, int position = 0) override;
  int GetListSize(KelISpecAttrKey* key) override;
  _SEQUENCE_octet GetOctets(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetOctets(KelISpecAttrKey* key, const _SEQUENCE_octet& value, int position = 0) override;
  KelISpecObject* GetSpecObject(KelISpecAttrKey* key, int position = 0) override;
  HRESULT SetSpecObject(KelISpecAttrKey* key, KelISpecObject* feature, int position = 0,
                        bool reserved1 = false, int reserved2 = 0) override;
  HRESULT RemoveSpecObject(KelISpecAttrKey* key, KelISpecObject* feature) override;
  KelListValKelBaseUnknown_var* ListSpecObjects(KelISpecAttrKey* key, int reserved = 0) override;

  // --- KelISpecObject ---
  KelUnicodeString GetTypeName() override;
  KelUnicodeString GetDisplayName() override;
  KelISpecObject* GetFather() override;
  KelIContainer* GetContainer() override;
  KelISpecObject* GetStartUp() override;
  KelISpecObject* GetReference() override;
  int IsStartUp() override { return _startUpFlag; }
  KelListOfPointingAttributes* ListPointingAttributes(const char* interfaceName,
                                                      const KelUnicodeString& reserved1,
                                                      const KelUnicodeString& reserved2) override;
  KelISpecObject* Instanciate(const KelUnicodeString& name, KelIContainer* container,
                              void* reserved) override;

  // --- LifeCycleObject ---
  HRESULT Remove(int reserved = 0) override;

  // --- KelIModelEvents ---
  HRESULT Dispatch(KelModelNotification& event) override;

  // --- modeler internals ---
  // A feature's start-up is always one of ours (set by the modeler only).
  const KelStartUpDef* Def() const { return StartUpFeature()->OwnDef(); }
  KelFeature* StartUpFeature() const {
    return _startUpFlag ? const_cast<KelFeature*>(this) : static_cast<KelFeature*>(_startUp.get());
  }
  bool IsLive() const { return !_startUpFlag && !_removed; }
  bool IsRemoved() const { return _removed; }
  KelFeature* Father() const { return _father; }
  KelFeatureContainer* Container() const { return _container; }
  std::string Name() const { return _name.Text(); }
  std::pair<const char*, size_t> NameSpan() const { return _name.TextSpan(); }  // valid until the name changes
  KelFeature* ReferenceFeature() const { return Behind(_reference.get()); }
  void SetReferenceFeature(KelFeature* reference) { _reference = reference ? reference->AsObject() : nullptr; }
  // Slot `index` of a feature (null on a start-up or out of range).
  KelSlot* SlotAt(int index) {
    KelSlot* slots = Slots();
    return slots && index >= 0 && index < Def()->SlotCount() ? &slots[index] : nullptr;
  }
  const KelBackRefs& BackRefs() const { return _backs; }

  // The slot of `key` (an interned key) on this live feature, and its index
  // in *slotIndex; null when the key is unknown or the feature's start-up has
  // no such attribute, and on a start-up or a removed feature.
  KelSlot* Find(KelISpecAttrKey* key, int* slotIndex = nullptr);
  bool IsAggregatingSlot(int slotIndex) const { return Def()->attributes[static_cast<size_t>(slotIndex)].aggregating; }
  uint32_t KeyIdOfSlot(int slotIndex) const { return static_cast<uint32_t>(Def()->attributes[static_cast<size_t>(slotIndex)].key->GetKeyId()); }

  // Links `target` in slot `slotIndex` (list: before 1-based `position`, 0
  // appends; single: replaces). Keeps the reverse index and fathers.
  HRESULT AddLink(int slotIndex, KelFeature* target, int position);
  // Unlinks every target of the slot; the slot has no value afterwards.
  void ClearSlot(int slotIndex);
  // Removes `target` from slot `slotIndex`: the first occurrence, or every one.
  bool UnlinkTarget(int slotIndex, KelFeature* target, bool all);

  // Container bookkeeping.
  void AttachToContainer(KelFeatureContainer* container, uint32_t index) { _container = container; _containerIndex = index; }
  uint32_t ContainerIndex() const { return _containerIndex; }
  void SetContainerIndex(uint32_t index) { _containerIndex = index; }

  // Marks the feature removed and frees its values without maintaining the
  // features it links (every feature of the document goes at once).
  void DropForClose();

  // Gives the feature the layout of `startUp` (kept values by key).
  HRESULT ChangeStartUp(KelFeature* startUp);

  // Copies the values and links of `from` (same start-up); links to features
  // found in `mapping` are re-pointed; aggregating links are copied only when
  // their target is mapped.
  class Mapping {
   public:
    void Reserve(size_t count) { _pairs.reserve(count); }
    void Add(KelFeature* from, KelFeature* to) { _pairs.emplace_back(from, to); }
    // Once every pair is added, before the first Find.
    void Sort() { std::sort(_pairs.begin(), _pairs.end()); }
    // The copy of `from`, or null.
    KelFeature* Find(KelFeature* from) const {
      auto it = std::lower_bound(_pairs.begin(), _pairs.end(), std::make_pair(from, static_cast<KelFeature*>(nullptr)));
      return it != _pairs.end() && it->first == from ? it->second : nullptr;
    }

   private:
    std::vector<std::pair<KelFeature*, KelFeature*>> _pairs;  // sorted by the original
  };
  void CopyValuesFrom(KelFeature* from, const Mapping& mapping);

  // A mark for walks over features that must meet each one once (set and
  // cleared by the walk; unset otherwise).
  bool IsMarked() const { return _marked; }
  void SetMarked(bool marked) { _marked = marked; }

  // The octets of attribute `key` in place (valid until the value changes),
  // or {null, 0} when it holds none, as GetOctets would give them.
  std::pair<const unsigned char*, size_t> OctetsSpan(KelISpecAttrKey* key);
  // SetOctets of the concatenated `parts` (data, size), reusing the storage
  // of the value held before.
  HRESULT SetOctetsParts(KelISpecAttrKey* key, const std::pair<const void*, size_t>* parts, int count);
  // The feature behind an attribute access, or null when it is none of ours.
  static KelFeature* FromAccess(KelISpecAttrAccess* access) {
    return access && access->GetMetaObject() == FeatureMeta() ? static_cast<KelFeature*>(access) : nullptr;
  }

  // Loader use: the name as stored.
  void SetName(const std::string& name) { _name.SetText(name.data(), name.size()); }

 private:
  KelFeature() = default;
  ~KelFeature() override;
  KelFeature(const KelFeature&) = delete;
  KelFeature& operator=(const KelFeature&) = delete;

  // The union below, by the start-up flag: a feature's slots (null for a
  // start-up), a start-up's definition (null for a feature).
  KelSlot* Slots() const { return _startUpFlag ? nullptr : _slots; }
  KelStartUpDef* OwnDef() const { return _startUpFlag ? _ownDef : nullptr; }
  // Slot arrays of a definition's layout, each slot made with its type.
  static void MakeSlots(KelSlot* at, const KelStartUpDef* def);
  static void DestroySlots(KelSlot* slots, int count);

  bool IsAncestorOrSelf(const KelFeature* other) const;
  void SetFatherFrom(KelFeature* father) { _father = father; }
  void DetachFromFather();
  void CutAllLinks();

  uint32_t _refs = 1;
  uint32_t _containerIndex = 0;
  KelExtensionTable* _extensions = nullptr;
  KelISpecObject_var _startUp;      // null for a start-up
  KelISpecObject_var _reference;    // what the feature was made from
  KelFeature* _father = nullptr;    // weak: the aggregating feature
  KelFeatureContainer* _container = nullptr;  // weak: the document owns both
  union {                           // by _startUpFlag (Slots, OwnDef)
    KelSlot* _slots = nullptr;      // a feature's values
    KelStartUpDef* _ownDef;         // a start-up's definition
  };
  KelSlot _name{tk_string};         // the feature's own name, as a text slot
  KelBackRefs _backs;
  bool _startUpFlag = false;
  bool _removed = false;
  bool _heapSlots = false;          // slots on their own array, not after the object
  bool _marked = false;             // see IsMarked

  // A feature and its first slots are one allocation: the slots follow the
  // object (KelSlot has byte alignment).
  static void* operator new(size_t size, size_t slotCount) { return ::operator new(size + slotCount * sizeof(KelSlot)); }
  static void operator delete(void* p, size_t) { ::operator delete(p); }
  static void operator delete(void* p) { ::operator delete(p); }
  KelSlot* TrailingSlots() { return reinterpret_cast<KelSlot*>(reinterpret_cast<unsigned char*>(this) + sizeof(KelFeature)); }

  friend class KelFeatureContainer;
};

// --- containers and documents ---

class KelFeatureContainer final : public KelIContainer {
 public:
  KelFeatureContainer(KelDocument* document, std::string name)
      : _document(document), _name(std::move(name)) {}

  const char* GetContainerName() override { return _name.c_str(); }
  KelDocument* GetDocument() override { return _document; }
  KelListValKelBaseUnknown_var* ListMembers() override;
  const KelMetaClass* GetMetaObject() const override { return ContainerMeta(); }
  static const KelMetaClass* ContainerMeta();

  static KelFeatureContainer* From(KelIContainer* container);

  // Adds `feature`; the container holds the owning reference from now on.
  void Adopt(KelFeature* feature);
  // Drops the container's reference on `feature` (which may die).
  void Drop(KelFeature* feature);
  // Every live member, in creation order.
  template <class Fn> void ForEachMember(Fn fn) const {
    for (size_t i = 0; i < _members.size(); ++i)
      if (_members[i]) fn(Member(i));
  }
  bool IsOpen() const { return _document != nullptr; }
  // The document closes: every feature is dropped at once.
  void Close();

 private:
  ~KelFeatureContainer() override;
  void Compact();
  KelFeature* Member(size_t i) const { return static_cast<KelFeature*>(_members[i].get()); }

  KelDocument* _document;
  std::string _name;
  std::vector<KelISpecObject_var> _members;  // creation order; null: removed since
  uint32_t _holes = 0;
};

struct KelDocumentKept;  // platform/documents

class KelDocument::Impl {
 public:
  std::vector<KelIContainer_var> containers;
  int featureCount = 0;
  // What the document's file held that the modeler does not: members of
  // the file it does not know and features of start-ups no catalog
  // declares, kept for the next save; null when there were none.
  std::shared_ptr<KelDocumentKept> kept;
};

// --- catalogs ---
namespace kel_feature_catalogs {
// The start-up `name` of catalog file `catalogFile` (read on first need), or
// null.
KelFeature* FindStartUp(const std::string& catalogFile, const std::string& name);
// The start-up `name` in any catalog read so far, or null.
KelFeature* FindLoadedStartUp(const std::string& name);
// Parses `text` (.feat syntax, named `partName` in messages), resolves it
// against the start-ups read so far and adds it to catalog `catalogFile`,
// which is read first when needed. S_OK, or E_FAIL with *error and nothing
// added.
HRESULT AddStartUps(const std::string& catalogFile, const std::string& partName, const std::string& text,
                    std::string* error);
// True when `catalogFile` was read and can be used.
bool IsRead(const std::string& catalogFile);
// True when some root has files of `catalogFile` (read on first need) but
// they do not make a usable catalog; *error says why.
bool IsBroken(const std::string& catalogFile, std::string* error);
}  // namespace kel_feature_catalogs

// Parts that frameworks contribute (KelCatalogParts.h).
namespace kel_feature_catalog_parts {
// Called when `catalogFile` has just been read: adds its parts and runs its
// sources not run yet.
void CatalogRead(const std::string& catalogFile);
}  // namespace kel_feature_catalog_parts

#endif

// Private to the platform: the feature, the modeler's one object class. A
// start-up is a KelFeature flagged as start-up, which owns its definition.
// Links are plain pointers: each linked feature keeps the reverse entries,
// and the document holds the one owning reference of every feature, so link
// graphs never form reference cycles. The layout is what a loaded document's
// memory is made of (88 bytes, then the slots, in one allocation): the
// object answers KelISpecObject and KelISpecAttrAccess itself, and
// LifeCycleObject and KelIModelEvents, asked seldom, through a small object
// made on the first query and kept while the feature lives (KelFeatureFacets
// in KelFeature.cpp, in a block that then holds the extension table too)
// rather than two vtable pointers in every feature. What few features have
// (a reference other than the start-up, slots moved by a start-up change) is
// kept outside the layout.
//
// A loaded feature holds its first slots only, up to the last one its
// document record gave a value to (most loaded features hold few values,
// often none): a read past them finds the start-up's never-valued slot of
// the attribute's type (KelStartUpDef::unvalued), and the first write there
// moves the slots to a full array on the heap, the place a start-up change
// moves them to as well. Features made by operations (instances, copies)
// hold every slot.
//
// One class, its parts in files by concern: KelFeature.cpp (creation,
// identity, the object's operations, copy, removal, start-up change,
// events), KelFeatureValues.cpp (the accessors of values that are not
// links), KelFeatureLinks.cpp (the link accessors, the link graph with its
// reverse index and fathers, pointing attributes).
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATURE_H
#define KEL_PLATFORM_FEATURES_KELFEATURE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "features/KelFeatureSlots.h"
#include "platform/KelDictionary.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

class KelFeatureContainer;
struct KelFeatureCold;

class KelFeature final : public KelISpecObject, public KelISpecAttrAccess {
 public:
  // A new start-up owning `def` (one reference).
  static KelFeature* NewStartUp(KelStartUpDef* def);
  // A new feature of `startUp` (one reference, not yet in a container)
  // holding its first `slots` slots, or every one (for a negative count, and
  // a count past the start-up's or past 255).
  static KelFeature* NewFeature(KelFeature* startUp, const KelUnicodeString& name, int slots = -1);

  // The feature behind a component pointer or a modeler object, or null when
  // it is none of ours.
  static KelFeature* From(KelBaseUnknown* object);
  // Inline: every link operation asks it.
  static KelFeature* Behind(KelISpecObject* object) {
    if (object && object->GetMetaObject() == FeatureMeta()) return static_cast<KelFeature*>(object);
    return From(object);
  }

  // The reference a getter hands to its caller: `f` with one more reference,
  // as the object interface; null for null.
  static KelISpecObject* HandOver(KelFeature* f) {
    if (!f) return nullptr;
    f->AddRef();
    return f->AsObject();
  }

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
  // Its class and bases, and the four interfaces it answers.
  int IsAKindOf(const char* name) const override;
  const KelLateType* GetLateType() const override { return Def()->lateType; }
  KelExtensionTable** ExtensionSlot() override { return _hasFacets ? ColdExtensionSlot() : &_extensions; }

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
  HRESULT SetSpecObject(KelISpecAttrKey* key, KelISpecObject* feature, int position = 0, bool reserved1 = false,
                        int reserved2 = 0) override;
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
  KelListOfPointingAttributes* ListPointingAttributes(const char* interfaceName, const KelUnicodeString& reserved1,
                                                      const KelUnicodeString& reserved2) override;
  KelISpecObject* Instanciate(const KelUnicodeString& name, KelIContainer* container, void* reserved) override;

  // --- LifeCycleObject (answered through a facet) ---
  HRESULT Remove(int reserved = 0);

  // --- KelIModelEvents (answered through a facet) ---
  HRESULT Dispatch(KelModelNotification& event);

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
  std::string Name() const {
    const auto span = NameSpan();
    return std::string(span.first, span.second);
  }
  // Valid until the name changes.
  std::pair<const char*, size_t> NameSpan() const {
    if (_name[0] & 1) return {reinterpret_cast<const char*>(_name + 1), static_cast<size_t>(_name[0] >> 1)};
    const char* heap = HeapName();
    if (!heap) return {"", 0};
    uint32_t size;
    std::memcpy(&size, heap, sizeof size);
    return {heap + sizeof size, size};
  }
  // What the feature was made from (held), or null. Inline: the writer asks
  // it of every feature.
  KelFeature* ReferenceFeature() const {
    if (_referenceKind == kStartUpReference) return StartUpFeature();
    return _referenceKind == kSideReference ? SideReferenceFeature() : nullptr;
  }
  void SetReferenceFeature(KelFeature* reference);
  // Slot `index` of a feature (null on a start-up or out of range), to read:
  // past the slots the feature holds, an unvalued slot of the type.
  const KelSlot* SlotAt(int index) const {
    if (_startUpFlag || index < 0 || index >= Def()->SlotCount()) return nullptr;
    return SlotToRead(Def(), index);
  }
  // The same to write: a slot past those held gives the feature every slot.
  KelSlot* WritableSlotAt(int index) {
    if (_startUpFlag || index < 0 || index >= Def()->SlotCount()) return nullptr;
    return WritableSlot(index);
  }
  // The slots the feature holds (every one of its start-up's, but for a
  // loaded feature; 0 for a start-up): the bound of every walk over them.
  int OwnSlotCount() const {
    if (_fewSlots) return _slotsHeld;
    return _startUpFlag ? 0 : Def()->SlotCount();
  }
  const KelBackRefs& BackRefs() const { return _backs; }

  // The slot of `key` (an interned key) on this live feature, to read, and
  // its index in *slotIndex; null when the key is unknown or the feature's
  // start-up has no such attribute, and on a start-up or a removed feature.
  // A write goes through WriteSlot or WritableSlot(*slotIndex).
  // Inline: every attribute access asks it.
  const KelSlot* Find(KelISpecAttrKey* key, int* slotIndex = nullptr) {
    if (_startUpFlag || _removed) return nullptr;
    const KelStartUpDef* def = static_cast<const KelFeature*>(_startUp.get())->TrailingPointer<KelStartUpDef>();
    const int slot = SlotOfKey(def, key);
    if (slot < 0) return nullptr;
    if (slotIndex) *slotIndex = slot;
    return SlotToRead(def, slot);
  }
  // Slot `index` (one of the start-up's, on a live feature) to write.
  KelSlot* WritableSlot(int index) { return Holds(index) ? &FeatureSlots()[index] : HoldEverySlot(index); }
  // The same for the writes that must stay cheap: returns write(slot), which
  // changes it, with no call on the way when the feature holds the slot.
  // `found` is what Find answered for slot `index`: the feature's own slot
  // when it holds it.
  template <class Write>
  HRESULT WriteSlot(const KelSlot* found, int index, Write write) {
    if (Holds(index)) return write(*const_cast<KelSlot*>(found));
    return WriteHoldingEverySlot(index, write);
  }
  // The slot of `key` in the layout `def`, or -1 (also for null and for a
  // key the modeler did not make).
  static int SlotOfKey(const KelStartUpDef* def, KelISpecAttrKey* key) {
    return def->SlotOf(kel_feature_keys::IdOf(key));
  }
  bool IsAggregatingSlot(int slotIndex) const { return Def()->attributes[static_cast<size_t>(slotIndex)].aggregating; }
  uint32_t KeyIdOfSlot(int slotIndex) const {
    return static_cast<uint32_t>(Def()->attributes[static_cast<size_t>(slotIndex)].key->GetKeyId());
  }

  // Links `target` in slot `slotIndex` (list: before 1-based `position`, 0
  // appends; single: replaces). Keeps the reverse index and fathers.
  HRESULT AddLink(int slotIndex, KelFeature* target, int position);
  // Room for `count` more links in list slot `slotIndex`, about to be linked
  // one by one (nothing for fewer than 2 or another type). The list may be
  // empty until then: the caller links or calls DropEmptyList.
  void ReserveLinks(int slotIndex, size_t count);
  void DropEmptyList(int slotIndex);
  // Unlinks every target of the slot; the slot has no value afterwards.
  void ClearSlot(int slotIndex);
  // Removes `target` from slot `slotIndex`: the first occurrence, or every one.
  bool UnlinkTarget(int slotIndex, KelFeature* target, bool all);

  // Container bookkeeping.
  void AttachToContainer(KelFeatureContainer* container, uint32_t index) {
    _container = container;
    _containerIndex = index;
  }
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
  void SetMarked(bool marked) { _marked = marked ? 1 : 0; }

  // The octets of attribute `key` in place (valid until the value changes),
  // or {null, 0} when it holds none, as GetOctets would give them.
  std::pair<const unsigned char*, size_t> OctetsSpan(KelISpecAttrKey* key);
  // The write of a SetOctets of `size` bytes that the caller makes in place:
  // the value holds `size` bytes at *data (the storage of the value held
  // before reused; its old bytes or zeros), to be filled before any other
  // access. E_FAIL, nothing changed, where SetOctets would fail.
  HRESULT ResizeOctets(KelISpecAttrKey* key, size_t size, unsigned char** data);
  // The feature behind an attribute access, or null when it is none of ours
  // (known by its type: only the platform makes features).
  static KelFeature* FromAccess(KelISpecAttrAccess* access) {
    return access && &typeid(*access) == &typeid(KelFeature) ? static_cast<KelFeature*>(access) : nullptr;
  }

  // Loader use: the name as stored.
  void SetName(const std::string& name) { SetName(name.data(), name.size()); }
  void SetName(const char* data, size_t size);

  // The slots a live feature that is no start-up holds (Find's).
  KelSlot* FeatureSlots() const { return _heapSlots ? HeapSlots() : TrailingSlots(); }

 private:
  KelFeature() : _heapSlots(0), _marked(0), _referenceKind(kNoReference), _hasFacets(0), _fewSlots(0) {}
  ~KelFeature() override;
  KelFeature(const KelFeature&) = delete;
  KelFeature& operator=(const KelFeature&) = delete;

  // Gives the feature every slot of its start-up, on the heap, and answers
  // slot `index` of them. Apart: the writes that need it are few.
  __attribute__((cold, noinline)) KelSlot* HoldEverySlot(int index);
  template <class Write>
  __attribute__((cold, noinline)) HRESULT WriteHoldingEverySlot(int index, Write write) {
    return write(*HoldEverySlot(index));
  }
  // Slot `index` of the feature's layout `def` to read (see SlotAt).
  // Inline: the common case (every slot held after the object) first, with
  // one test.
  const KelSlot* SlotToRead(const KelStartUpDef* def, int index) const {
    if (!_heapSlots && !_fewSlots) return &TrailingSlots()[index];
    return Holds(index) ? &FeatureSlots()[index] : &def->unvalued[index];
  }
  // Whether the feature holds slot `index`, one of its start-up's.
  bool Holds(int index) const { return !_fewSlots || index < _slotsHeld; }
  // Slot `index` (one of the start-up's) if the feature holds it, else null
  // (nothing to free or cut there).
  KelSlot* OwnSlot(int index) const { return Holds(index) ? &FeatureSlots()[index] : nullptr; }

  // After the object: a feature's slots, or (once a start-up change or a
  // write past the slots held moved them to the heap) their address; a start-up's definition. At least a
  // pointer's room.
  unsigned char* Trailing() const {
    return reinterpret_cast<unsigned char*>(const_cast<KelFeature*>(this)) + sizeof(KelFeature);
  }
  KelSlot* TrailingSlots() const { return reinterpret_cast<KelSlot*>(Trailing()); }
  template <class T>
  T* TrailingPointer() const {
    T* p;
    std::memcpy(&p, Trailing(), sizeof p);
    return p;
  }
  void SetTrailingPointer(const void* p) { std::memcpy(Trailing(), &p, sizeof p); }
  char* HeapName() const {
    if (_name[0] & 1) return nullptr;
    char* p;
    std::memcpy(&p, _name, sizeof p);
    return p;
  }
  KelSlot* HeapSlots() const { return TrailingPointer<KelSlot>(); }
  // A start-up's definition (null for a feature).
  KelStartUpDef* OwnDef() const { return _startUpFlag ? TrailingPointer<KelStartUpDef>() : nullptr; }
  static size_t TrailingBytes(int slotCount) {
    return std::max(sizeof(void*), sizeof(KelSlot) * static_cast<size_t>(slotCount));
  }
  // The first `count` slots of a definition's layout, each made with its type.
  static void MakeSlots(KelSlot* at, const KelStartUpDef* def, int count);
  static void DestroySlots(KelSlot* slots, int count);
  // Every slot of `def`'s layout on the heap (null for none), each made with
  // its type.
  static KelSlot* NewHeapSlots(const KelStartUpDef* def);
  // Makes `slots` (NewHeapSlots') the feature's, the ones it held destroyed:
  // what a start-up change and the first write past the slots held end with.
  void TakeHeapSlots(KelSlot* slots);

  // QueryInterface beyond KelISpecObject and KelISpecAttrAccess.
  __attribute__((noinline)) HRESULT QueryOther(const IID& iid, void** ppv);
  bool IsAncestorOrSelf(const KelFeature* other) const;
  void SetFatherFrom(KelFeature* father) { _father = father; }
  void DetachFromFather();
  void CutAllLinks();

  // Where the reference is: none, the start-up (the common case, nothing
  // more stored), or the side table of KelFeature.cpp.
  enum ReferenceKind : uint8_t { kNoReference, kStartUpReference, kSideReference };
  void DropReference();
  KelFeature* SideReferenceFeature() const;
  KelExtensionTable** ColdExtensionSlot();
  void HoldReferenceAside(KelFeature* reference);

  uint32_t _refs = 1;  // in the second interface's padding
  uint32_t _containerIndex = 0;
  bool _startUpFlag = false;
  bool _removed = false;
  uint8_t _heapSlots : 1;  // slots on their own array, its address after the object
  uint8_t _marked : 1;     // see IsMarked
  uint8_t _referenceKind : 2;
  uint8_t _hasFacets : 1;                      // its LifeCycleObject and KelIModelEvents were asked
  uint8_t _fewSlots : 1;                       // holds its first _slotsHeld slots only, fewer than declared
  uint8_t _slotsHeld = 0;                      // in the last byte of padding
  KelISpecObject_var _startUp;                 // null for a start-up
  KelFeature* _father = nullptr;               // weak: the aggregating feature
  KelFeatureContainer* _container = nullptr;   // weak: the document owns both
  union {                                      // by _hasFacets
    KelExtensionTable* _extensions = nullptr;  // the extension table
    KelFeatureCold* _cold;                     // the block holding it, and the facets
  };
  // The feature's own name: up to 7 bytes in place (the first byte odd: twice
  // the size plus one, then the bytes), or the address of a heap text (its
  // size in 32 bits, then its bytes; the first byte of an aligned address is
  // even either way round), or null when empty.
  unsigned char _name[8] = {};
  KelBackRefs _backs;

  // A feature and its first slots are one allocation: the slots follow the
  // object (KelSlot has byte alignment; the object's size keeps a pointer
  // after it aligned).
  static void* operator new(size_t size, size_t trailingBytes) { return ::operator new(size + trailingBytes); }
  static void operator delete(void* p, size_t) { ::operator delete(p); }
  static void operator delete(void* p) { ::operator delete(p); }

  friend class KelFeatureContainer;
};
static_assert(sizeof(KelFeature) % alignof(void*) == 0, "a pointer after the object is aligned");
// What every loaded feature costs before its slots: a member more is a
// document's memory more (see the comment at the top).
static_assert(sizeof(void*) != 8 || sizeof(KelFeature) <= 88, "a feature's layout grew");

#endif

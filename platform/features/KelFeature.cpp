// Features: creation and identity, the object's own operations (names,
// father, start-up, reference, instantiation), copy, removal and start-up
// change. Attribute values are in KelFeatureValues.cpp, links and their
// reverse index in KelFeatureLinks.cpp, containers and documents in
// KelFeatureContainer.cpp.
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "features/KelFeaturesInternal.h"

namespace {

// References that are not the feature's start-up, by feature. Never
// destroyed (features may die during static destruction).
std::unordered_map<const KelFeature*, KelISpecObject_var>& SideReferences() {
  static auto* references = new std::unordered_map<const KelFeature*, KelISpecObject_var>();
  return *references;
}

// LifeCycleObject and KelIModelEvents of a feature, made on the first
// query of either and kept while the feature lives (KelFeatureCold): they
// count the feature's references and answer its queries, as interfaces of
// the feature itself would. A start-up lives as long as its catalog, so its
// facets are made per query instead, with their own count and a reference
// on the start-up.
class KelFeatureFacets final : public LifeCycleObject, public KelIModelEvents {
  KEL_COMPONENT_MEMORY
  KelFeatureFacets(KelFeature* feature, bool kept) : _feature(feature), _kept(kept) {
    if (!kept) feature->AddRef();
  }
  ~KelFeatureFacets() override {
    if (!_kept) _feature->Release();
  }
  using LifeCycleObject::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** ppv) override { return _feature->QueryInterface(iid, ppv); }
  ULONG AddRef() override { return _kept ? _feature->AddRef() : LifeCycleObject::AddRef(); }
  // Either may end this object.
  ULONG Release() override { return _kept ? _feature->Release() : LifeCycleObject::Release(); }
  KelBaseUnknown* GetImpl(int = 0) override { return _feature->Identity(); }
  const KelLateType* GetLateType() const override { return _feature->GetLateType(); }
  HRESULT Remove(int reserved) override { return _feature->Remove(reserved); }
  HRESULT Dispatch(KelModelNotification& event) override { return _feature->Dispatch(event); }

 private:
  KelFeature* const _feature;
  const bool _kept;
};

}  // namespace

// What a feature whose facets were asked holds instead of its extension
// table: the table, and the facets.
struct KelFeatureCold {
  KEL_COMPONENT_MEMORY
  explicit KelFeatureCold(KelFeature* feature, KelExtensionTable* table) : extensions(table), facets(feature, true) {}
  KelExtensionTable* extensions;
  KelFeatureFacets facets;
};

// --- creation and identity ---

const KelMetaClass* KelFeature::FeatureMeta() {
  static const KelMetaClass* meta = [] {
    // The interfaces a feature answers are known by name from the start, so
    // that QueryInterface by name finds them.
    KelISpecObject::MetaObject();
    KelISpecAttrAccess::MetaObject();
    LifeCycleObject::MetaObject();
    KelIModelEvents::MetaObject();
    KelIContainer::MetaObject();
    KelISpecAttrKey::MetaObject();
    // The class's parent is KelBaseUnknown alone. The interfaces are not in its chain, which is
    // why IsAKindOf and QueryInterface test them one by one.
    return fct_RetrieveMetaObject("KelFeature", Implementation, KelBaseUnknown::MetaObject(), "KelFeature",
                                  "KelPlatform", sizeof(KelFeature));
  }();
  return meta;
}

KelFeature* KelFeature::NewStartUp(KelStartUpDef* def) {
  KelFeature* f = new (TrailingBytes(0)) KelFeature();
  f->_startUpFlag = true;
  def->unvalued.Make(def->attributes);
  f->SetTrailingPointer(def);
  f->SetName(def->name);
  return f;
}

KelFeature* KelFeature::NewFeature(KelFeature* startUp, const KelUnicodeString& name, int slots) {
  const KelStartUpDef* def = startUp->OwnDef();
  // Fewer slots than declared are held as fewer when their count fits the
  // layout's byte.
  const bool few = slots >= 0 && slots < def->SlotCount() && slots <= UINT8_MAX;
  const int count = few ? slots : def->SlotCount();
  KelFeature* f = new (TrailingBytes(count)) KelFeature();
  f->_startUp = KelISpecObject_var(startUp->AsObject());
  MakeSlots(f->TrailingSlots(), def, count);
  if (few) {
    f->_fewSlots = 1;
    f->_slotsHeld = static_cast<uint8_t>(count);
  }
  f->SetName(name.str());
  return f;
}

void KelFeature::MakeSlots(KelSlot* at, const KelStartUpDef* def, int count) {
  for (int i = 0; i < count; ++i) new (&at[i]) KelSlot(def->attributes[static_cast<size_t>(i)].key->GetType());
}

KelSlot* KelFeature::NewHeapSlots(const KelStartUpDef* def) {
  const int count = def->SlotCount();
  if (count == 0) return nullptr;
  auto* slots = static_cast<KelSlot*>(::operator new(sizeof(KelSlot) * static_cast<size_t>(count)));
  MakeSlots(slots, def, count);
  return slots;
}

void KelFeature::TakeHeapSlots(KelSlot* slots) {
  KelSlot* const held = FeatureSlots();
  DestroySlots(held, OwnSlotCount());
  if (_heapSlots) ::operator delete(held);
  SetTrailingPointer(slots);
  _heapSlots = 1;
  _fewSlots = 0;
}

KelSlot* KelFeature::HoldEverySlot(int index) {
  KelSlot* const slots = NewHeapSlots(Def());
  KelSlot* const held = FeatureSlots();
  for (int i = 0, count = OwnSlotCount(); i < count; ++i) slots[i].TakeValue(held[i]);
  TakeHeapSlots(slots);
  return &slots[index];
}

void KelFeature::DestroySlots(KelSlot* slots, int count) {
  // Runs the destructors only. The memory is part of the feature or a heap block, and the caller
  // must know which.
  for (int i = 0; i < count; ++i) slots[i].~KelSlot();
}

KelFeature::~KelFeature() {
  if (_startUpFlag) {
    delete OwnDef();
  } else {
    DestroySlots(FeatureSlots(), OwnSlotCount());
    if (_heapSlots) ::operator delete(HeapSlots());
  }
  ::operator delete(HeapName());
  if (_hasFacets) {
    if (_cold->extensions) KelDestroyExtensionTable(_cold->extensions);
    delete _cold;
  } else if (_extensions) {
    KelDestroyExtensionTable(_extensions);
  }
  DropReference();
}

void KelFeature::SetName(const char* data, size_t size) {
  static_assert(sizeof _name == sizeof(char*), "a name is an address or 7 bytes in place");
  if (size > UINT32_MAX) throw std::length_error("name too long");
  char* heap = nullptr;
  if (size >= sizeof _name) {
    heap = static_cast<char*>(::operator new(sizeof(uint32_t) + size));
    const uint32_t size32 = static_cast<uint32_t>(size);
    std::memcpy(heap, &size32, sizeof size32);
    std::memcpy(heap + sizeof size32, data, size);
  }
  ::operator delete(HeapName());
  std::memset(_name, 0, sizeof _name);
  if (heap) {
    std::memcpy(_name, &heap, sizeof heap);
  } else if (size) {
    _name[0] = static_cast<unsigned char>(2 * size + 1);
    std::memcpy(_name + 1, data, size);
  }
}

KelExtensionTable** KelFeature::ColdExtensionSlot() { return &_cold->extensions; }

KelFeature* KelFeature::SideReferenceFeature() const {
  const auto& references = SideReferences();
  const auto it = references.find(this);
  return it == references.end() ? nullptr : Behind(it->second.get());
}

void KelFeature::SetReferenceFeature(KelFeature* reference) {
  if (reference && !_startUpFlag && reference == _startUp.get()) {
    DropReference();
    _referenceKind = kStartUpReference;
    return;
  }
  if (!reference) {
    DropReference();
    return;
  }
  HoldReferenceAside(reference);
}

void KelFeature::HoldReferenceAside(KelFeature* reference) {
  // The new reference is held before the old one goes, which may take
  // features with it.
  KelISpecObject_var held(reference->AsObject());
  KelISpecObject_var& entry = SideReferences()[this];
  const KelISpecObject_var old = std::move(entry);
  entry = std::move(held);
  _referenceKind = kSideReference;
}

void KelFeature::DropReference() {
  const ReferenceKind kind = static_cast<ReferenceKind>(_referenceKind);
  _referenceKind = kNoReference;
  if (kind != kSideReference) return;
  auto& references = SideReferences();
  const auto it = references.find(this);
  if (it == references.end()) return;
  // Out of the table before it is released: its release may end features
  // whose entries go from the table too.
  const KelISpecObject_var old = std::move(it->second);
  references.erase(it);
}

KelFeature* KelFeature::From(KelBaseUnknown* object) {
  if (!object) return nullptr;
  // Any sub-object of a feature, or a binding of one of its extensions.
  void* out = nullptr;
  if (KelFailed(object->QueryInterface(KelISpecObject::ClassId(), &out)) || !out) return nullptr;
  // The caller's pointer keeps the object alive; the query's reference goes.
  const KelISpecObject_var featureObject(KelAdopt, static_cast<KelISpecObject*>(out));
  // Other classes may answer KelISpecObject too, so the class is compared before the downcast. The
  // result carries no reference: it is valid only as long as the caller keeps the object alive.
  return featureObject->GetMetaObject() == FeatureMeta() ? static_cast<KelFeature*>(featureObject.get()) : nullptr;
}

int KelFeature::IsAKindOf(const char* name) const {
  // The facets' interfaces count: a feature answers them.
  if (FeatureMeta()->IsAKindOf(name)) return 1;
  for (const KelMetaClass* meta : {KelISpecObject::MetaObject(), KelISpecAttrAccess::MetaObject(),
                                   LifeCycleObject::MetaObject(), KelIModelEvents::MetaObject()})
    if (meta->IsAKindOf(name)) return 1;
  return 0;
}

// The two interfaces asked most are answered without a frame; the rest
// (identity, facets, the dictionary) apart.
HRESULT KelFeature::QueryInterface(const IID& iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  void* out;
  if (iid == KelISpecObject::ClassId()) out = static_cast<KelISpecObject*>(this);
  else if (iid == KelISpecAttrAccess::ClassId()) out = static_cast<KelISpecAttrAccess*>(this);
  else return QueryOther(iid, ppv);
  AddRef();
  *ppv = out;
  return S_OK;
}

HRESULT KelFeature::QueryOther(const IID& iid, void** ppv) {
  // Its class and KelBaseUnknown: the whole of FeatureMeta()'s chain.
  if (iid == KelBaseUnknown::ClassId() || iid == FeatureMeta()->ClassId()) {
    AddRef();
    *ppv = Identity();
    return S_OK;
  }
  const bool lifeCycle = iid == LifeCycleObject::ClassId();
  if (lifeCycle || iid == KelIModelEvents::ClassId()) {
    KelFeatureFacets* facets = nullptr;
    try {
      if (_startUpFlag) {
        facets = new KelFeatureFacets(this, false);  // with the caller's reference
      } else {
        if (!_hasFacets) {
          // The extension table moves into the cold block, where
          // ExtensionSlot finds it from now on.
          _cold = new KelFeatureCold(this, _extensions);
          _hasFacets = 1;
        }
        facets = &_cold->facets;
        AddRef();
      }
    } catch (const std::bad_alloc&) {
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    *ppv = lifeCycle ? static_cast<void*>(static_cast<LifeCycleObject*>(facets))
                     : static_cast<void*>(static_cast<KelIModelEvents*>(facets));
    return S_OK;
  }
  return KelQueryExtension(Identity(), iid, ppv);
}

ULONG KelFeature::Release() {
  if (--_refs != 0) return _refs;
  // Apart, so that the usual release is a decrement and a test.
  struct Last {
    __attribute__((noinline)) static ULONG Destroy(KelFeature* f) {
      delete f;
      return 0;
    }
  };
  return Last::Destroy(this);
}

// --- KelISpecObject ---

KelUnicodeString KelFeature::GetTypeName() {
  if (_removed) return KelUnicodeString();
  return KelUnicodeString(Def()->name);
}

KelUnicodeString KelFeature::GetDisplayName() {
  if (_removed) return KelUnicodeString();
  const auto text = NameSpan();
  return KelUnicodeString(text.first, text.second);
}

KelISpecObject* KelFeature::GetFather() { return _removed ? nullptr : HandOver(_father); }

KelIContainer* KelFeature::GetContainer() {
  if (!_container || _removed) return nullptr;
  _container->AddRef();
  return _container;
}

KelISpecObject* KelFeature::GetStartUp() { return _removed ? nullptr : HandOver(StartUpFeature()); }

KelISpecObject* KelFeature::GetReference() {
  KelFeature* reference = _removed ? nullptr : ReferenceFeature();
  return reference && !reference->_removed ? HandOver(reference) : nullptr;
}

KelISpecObject* KelFeature::Instanciate(const KelUnicodeString& name, KelIContainer* container, void*) {
  if (_removed) return nullptr;
  KelFeatureContainer* into = container ? KelFeatureContainer::From(container) : _container;
  if (!into || !into->IsOpen()) return nullptr;
  if (!_startUpFlag) {
    // Links leave with the copy only inside one document.
    for (int i = 0, count = OwnSlotCount(); i < count; ++i) {
      const KelSlot& slot = FeatureSlots()[i];
      if (!kel_feature_keys::IsLinkType(slot.Type()) || IsAggregatingSlot(i) || !slot.IsValued()) continue;
      if (into->GetDocument() != _container->GetDocument()) return nullptr;
    }
  }
  KelISpecObject_var made(KelAdopt, NewFeature(StartUpFeature(), name)->AsObject());
  KelFeature* f = static_cast<KelFeature*>(made.get());
  into->Adopt(f);
  f->SetReferenceFeature(this);
  if (!_startUpFlag) f->CopyValuesFrom(this, Mapping());
  return made.Detach();
}

void KelFeature::CopyValuesFrom(KelFeature* from, const Mapping& mapping) {
  // The slots `from` does not hold have no value: nothing to copy.
  for (int i = 0, count = from->OwnSlotCount(); i < count; ++i) {
    const KelSlot& source = from->FeatureSlots()[i];
    if (!kel_feature_keys::IsLinkType(source.Type())) {
      if (source.IsValued()) WritableSlot(i)->CopyPlainValue(source);
      else if (KelSlot* own = OwnSlot(i)) own->Free();
      continue;
    }
    const bool aggregating = IsAggregatingSlot(i);
    const std::vector<KelFeature*> targets = source.Targets();
    // The list grows to its size at once; an empty one is no value.
    if (!SlotAt(i)->IsValued()) ReserveLinks(i, targets.size());
    for (KelFeature* t : targets) {
      if (KelFeature* copy = mapping.Find(t)) AddLink(i, copy, 0);
      else if (!aggregating) AddLink(i, t, 0);
    }
    DropEmptyList(i);
  }
}

// --- removal ---

HRESULT KelFeature::Remove(int) {
  if (!IsLive()) return E_FAIL;
  // The feature and everything it aggregates, marked as they are found.
  std::vector<KelISpecObject_var> hold;
  std::vector<KelFeature*> tree{this};
  _removed = true;
  for (size_t next = 0; next < tree.size(); ++next) {
    KelFeature* f = tree[next];
    hold.emplace_back(f->AsObject());
    for (int i = 0, count = f->OwnSlotCount(); i < count; ++i) {
      if (!f->IsAggregatingSlot(i)) continue;
      f->FeatureSlots()[i].ForEachLink([&tree](KelFeature* child) {
        if (child->_removed) return;
        child->_removed = true;
        tree.push_back(child);
      });
    }
  }
  DetachFromFather();
  for (KelFeature* f : tree) f->CutAllLinks();
  for (KelFeature* f : tree) {
    f->DropReference();
    if (f->_container) f->_container->Drop(f);
  }
  return S_OK;
}

void KelFeature::DropForClose() {
  _removed = true;
  for (int i = 0, count = OwnSlotCount(); i < count; ++i) FeatureSlots()[i].Free();
  _backs.Clear();
  _father = nullptr;
  DropReference();
  _container = nullptr;
}

// --- start-up change ---

HRESULT KelFeature::ChangeStartUp(KelFeature* startUp) {
  if (!IsLive() || !startUp || !startUp->_startUpFlag) return E_FAIL;
  if (startUp == StartUpFeature()) return S_OK;
  const KelStartUpDef* oldDef = Def();
  const KelStartUpDef* newDef = startUp->OwnDef();
  const int newCount = newDef->SlotCount();
  // A link that becomes aggregating cannot hold an ancestor: such a change
  // is refused before anything is touched, rather than losing the link.
  for (int i = 0; i < newCount; ++i) {
    const KelFeatureAttribute& attribute = newDef->attributes[static_cast<size_t>(i)];
    const int old = oldDef->SlotOf(attribute.key->GetKeyId());
    if (!attribute.aggregating || old < 0 || oldDef->attributes[static_cast<size_t>(old)].aggregating) continue;
    bool refused = false;
    SlotAt(old)->ForEachLink([&](KelFeature* t) { refused = refused || t->IsAncestorOrSelf(this); });
    if (refused) return E_FAIL;
  }
  // Values whose key the new start-up lacks go, links cut properly.
  const int oldCount = OwnSlotCount();
  for (int i = 0; i < oldCount; ++i) {
    const int keyId = oldDef->attributes[static_cast<size_t>(i)].key->GetKeyId();
    if (newDef->SlotOf(keyId) >= 0) continue;
    if (kel_feature_keys::IsLinkType(FeatureSlots()[i].Type())) ClearSlot(i);
    else FeatureSlots()[i].Free();
  }
  // Links whose aggregation changes are taken out and linked again below.
  struct Relink {
    int newSlot;
    std::vector<KelFeature*> targets;
  };
  std::vector<Relink> relinks;
  KelSlot* const oldSlots = FeatureSlots();
  KelSlot* const slots = NewHeapSlots(newDef);
  for (int i = 0; i < newCount; ++i) {
    const KelFeatureAttribute& attribute = newDef->attributes[static_cast<size_t>(i)];
    const int old = oldDef->SlotOf(attribute.key->GetKeyId());
    if (old < 0 || old >= oldCount) continue;  // no value to keep
    if (kel_feature_keys::IsLinkType(oldSlots[old].Type()) && oldSlots[old].IsValued() &&
        oldDef->attributes[static_cast<size_t>(old)].aggregating != attribute.aggregating) {
      relinks.push_back(Relink{i, oldSlots[old].Targets()});
      ClearSlot(old);
      continue;
    }
    slots[i].TakeValue(oldSlots[old]);
  }
  // A reference to the old start-up stays one.
  if (_referenceKind == kStartUpReference) HoldReferenceAside(StartUpFeature());
  TakeHeapSlots(slots);
  _startUp = KelISpecObject_var(startUp->AsObject());
  for (const Relink& r : relinks)
    for (KelFeature* t : r.targets)
      if (t->IsLive()) AddLink(r.newSlot, t, 0);
  return S_OK;
}

HRESULT KelFeature::Dispatch(KelModelNotification& event) {
  if (_removed) return E_FAIL;
  KelDispatchToObservers(Identity(), event);
  return S_OK;
}

// Features: creation and identity, the object's own operations (names,
// father, start-up, reference, instantiation), copy, removal and start-up
// change. Attribute values are in KelFeatureValues.cpp, links and their
// reverse index in KelFeatureLinks.cpp, containers and documents in
// KelFeatureContainer.cpp.
#include "features/KelFeaturesInternal.h"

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
    return fct_RetrieveMetaObject("KelFeature", Implementation, KelBaseUnknown::MetaObject(), "KelFeature",
                                  "KelPlatform", sizeof(KelFeature));
  }();
  return meta;
}

KelFeature* KelFeature::NewStartUp(KelStartUpDef* def) {
  KelFeature* f = new (0) KelFeature();
  f->_startUpFlag = true;
  f->_ownDef = def;
  f->SetName(def->name);
  return f;
}

KelFeature* KelFeature::NewFeature(KelFeature* startUp, const KelUnicodeString& name) {
  const KelStartUpDef* def = startUp->OwnDef();
  const int count = def->SlotCount();
  KelFeature* f = new (static_cast<size_t>(count)) KelFeature();
  f->_startUp = KelISpecObject_var(startUp->AsObject());
  if (count > 0) {
    f->_slots = f->TrailingSlots();
    MakeSlots(f->_slots, def);
  }
  f->SetName(name.str());
  return f;
}

void KelFeature::MakeSlots(KelSlot* at, const KelStartUpDef* def) {
  const int count = def->SlotCount();
  for (int i = 0; i < count; ++i) new (&at[i]) KelSlot(def->attributes[static_cast<size_t>(i)].key->GetType());
}

void KelFeature::DestroySlots(KelSlot* slots, int count) {
  for (int i = 0; i < count; ++i) slots[i].~KelSlot();
}

KelFeature::~KelFeature() {
  if (_startUpFlag) {
    delete _ownDef;
  } else if (_slots) {
    DestroySlots(_slots, Def()->SlotCount());
    if (_heapSlots) ::operator delete(_slots);
  }
  if (_extensions) KelDestroyExtensionTable(_extensions);
}

KelFeature* KelFeature::From(KelBaseUnknown* object) {
  if (!object) return nullptr;
  // Any sub-object of a feature, or a binding of one of its extensions.
  void* out = nullptr;
  if (KelFailed(object->QueryInterface(KelISpecObject::ClassId(), &out)) || !out) return nullptr;
  // The caller's pointer keeps the object alive; the query's reference goes.
  const KelISpecObject_var featureObject(KelAdopt, static_cast<KelISpecObject*>(out));
  return featureObject->GetMetaObject() == FeatureMeta() ? static_cast<KelFeature*>(featureObject.get()) : nullptr;
}

int KelFeature::IsAKindOf(const char* name) const {
  if (FeatureMeta()->IsAKindOf(name)) return 1;
  for (const KelMetaClass* meta : {KelISpecObject::MetaObject(), KelISpecAttrAccess::MetaObject(),
                                   LifeCycleObject::MetaObject(), KelIModelEvents::MetaObject()})
    if (meta->IsAKindOf(name)) return 1;
  return 0;
}

HRESULT KelFeature::QueryInterface(const IID& iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  void* out = nullptr;
  if (iid == KelISpecObject::ClassId()) out = static_cast<KelISpecObject*>(this);
  else if (iid == KelISpecAttrAccess::ClassId()) out = static_cast<KelISpecAttrAccess*>(this);
  else if (FeatureMeta()->IsAKindOf(iid)) out = Identity();  // its class, KelBaseUnknown
  else if (iid == LifeCycleObject::ClassId()) out = static_cast<LifeCycleObject*>(this);
  else if (iid == KelIModelEvents::ClassId()) out = static_cast<KelIModelEvents*>(this);
  if (out) {
    AddRef();
    *ppv = out;
    return S_OK;
  }
  return KelQueryExtension(Identity(), iid, ppv);
}

ULONG KelFeature::Release() {
  const ULONG left = --_refs;
  if (left == 0) delete this;
  return left;
}

// --- KelISpecObject ---

KelUnicodeString KelFeature::GetTypeName() {
  if (_removed) return KelUnicodeString();
  return KelUnicodeString(Def()->name);
}

KelUnicodeString KelFeature::GetDisplayName() {
  if (_removed) return KelUnicodeString();
  const auto text = _name.TextSpan();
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
    const int count = Def()->SlotCount();
    for (int i = 0; i < count; ++i) {
      const KelSlot& slot = Slots()[i];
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
  const int count = Def()->SlotCount();
  for (int i = 0; i < count; ++i) {
    const KelSlot& source = from->Slots()[i];
    if (!kel_feature_keys::IsLinkType(source.Type())) {
      Slots()[i].CopyPlainValue(source);
      continue;
    }
    const bool aggregating = IsAggregatingSlot(i);
    const std::vector<KelFeature*> targets = source.Targets();
    KelSlot& slot = Slots()[i];
    if (targets.size() > 1 && !slot.IsValued()) {
      // The list grows to its size at once; an empty one is no value.
      auto* links = new std::vector<KelFeature*>();
      links->reserve(targets.size());
      slot.Store(links);
    }
    for (KelFeature* t : targets) {
      if (KelFeature* copy = mapping.Find(t)) AddLink(i, copy, 0);
      else if (!aggregating) AddLink(i, t, 0);
    }
    if (slot.Type() == tk_list_specobject && slot.IsValued() && slot.Links()->empty()) slot.Free();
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
    const int count = f->Def()->SlotCount();
    for (int i = 0; i < count; ++i) {
      if (!f->IsAggregatingSlot(i)) continue;
      f->Slots()[i].ForEachLink([&tree](KelFeature* child) {
        if (child->_removed) return;
        child->_removed = true;
        tree.push_back(child);
      });
    }
  }
  DetachFromFather();
  for (KelFeature* f : tree) f->CutAllLinks();
  for (KelFeature* f : tree) {
    f->_reference = nullptr;
    if (f->_container) f->_container->Drop(f);
  }
  return S_OK;
}

void KelFeature::DropForClose() {
  _removed = true;
  if (KelSlot* slots = Slots()) {
    const int count = Def()->SlotCount();
    for (int i = 0; i < count; ++i) slots[i].Free();
  }
  _backs.Clear();
  _father = nullptr;
  _reference = nullptr;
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
    Slots()[old].ForEachLink([&](KelFeature* t) { refused = refused || t->IsAncestorOrSelf(this); });
    if (refused) return E_FAIL;
  }
  // Values whose key the new start-up lacks go, links cut properly.
  for (int i = 0; i < oldDef->SlotCount(); ++i) {
    const int keyId = oldDef->attributes[static_cast<size_t>(i)].key->GetKeyId();
    if (newDef->SlotOf(keyId) >= 0) continue;
    if (kel_feature_keys::IsLinkType(Slots()[i].Type())) ClearSlot(i);
    else Slots()[i].Free();
  }
  // Links whose aggregation changes are taken out and linked again below.
  struct Relink {
    int newSlot;
    std::vector<KelFeature*> targets;
  };
  std::vector<Relink> relinks;
  KelSlot* const oldSlots = _slots;
  KelSlot* slots = nullptr;
  if (newCount > 0) {
    slots = static_cast<KelSlot*>(::operator new(sizeof(KelSlot) * static_cast<size_t>(newCount)));
    MakeSlots(slots, newDef);
  }
  for (int i = 0; i < newCount; ++i) {
    const KelFeatureAttribute& attribute = newDef->attributes[static_cast<size_t>(i)];
    const int old = oldDef->SlotOf(attribute.key->GetKeyId());
    if (old < 0) continue;
    if (kel_feature_keys::IsLinkType(oldSlots[old].Type()) && oldSlots[old].IsValued() &&
        oldDef->attributes[static_cast<size_t>(old)].aggregating != attribute.aggregating) {
      relinks.push_back(Relink{i, oldSlots[old].Targets()});
      ClearSlot(old);
      continue;
    }
    slots[i].TakeValue(oldSlots[old]);
  }
  DestroySlots(oldSlots, oldDef->SlotCount());
  if (_heapSlots) ::operator delete(oldSlots);
  _slots = slots;
  _heapSlots = true;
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

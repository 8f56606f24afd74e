// Features: keyed attribute values, links with their reverse index, removal,
// instantiation; containers and documents.
#include <algorithm>
#include <unordered_set>

#include "testing/KelFaults.h"
#include "features/KelFeaturesInternal.h"

namespace {

// Copies a value that is not a link into an empty slot of the same type.
void CopyValue(KelSlot& to, const KelSlot& from) {
  to.Free();
  if (!from.IsValued()) return;
  switch (from.Type()) {
    case tk_string: {
      const auto text = from.TextSpan();
      to.SetText(text.first, text.second);
      break;
    }
    case tk_list_double: to.Store(new std::vector<double>(*from.Reals())); break;
    case tk_octet: to.Store(new std::vector<unsigned char>(*from.Octets())); break;
    case tk_integer: to.Store(from.Load<int32_t>()); break;
    case tk_boolean: to.Store(from.Load<bool>()); break;
    case tk_double: to.Store(from.Load<double>()); break;
    default: break;
  }
}

// Single-valued attributes are read and written at position 0 only: the slot
// of `key` when it holds a `type` and `position` is 0, else null.
KelSlot* SingleSlot(KelFeature& f, KelISpecAttrKey* key, KelAttrType type, int position) {
  KelSlot* slot = f.Find(key);
  return slot && slot->Type() == type && position == 0 ? slot : nullptr;
}
// The same for a write; null also when the write-fault seam takes it.
KelSlot* WritableSingleSlot(KelFeature& f, KelISpecAttrKey* key, KelAttrType type, int position) {
  if (KelFaultAttributeWrite()) return nullptr;  // test seam
  return SingleSlot(f, key, type, position);
}

// The three scalar kinds differ only in the stored type.
template <KelAttrType Type, class Stored, class Value>
Value GetScalar(KelFeature& f, KelISpecAttrKey* key, int position) {
  const KelSlot* slot = SingleSlot(f, key, Type, position);
  return slot && slot->IsValued() ? static_cast<Value>(slot->Load<Stored>()) : Value();
}

template <KelAttrType Type, class Stored, class Value>
HRESULT SetScalar(KelFeature& f, KelISpecAttrKey* key, Value value, int position) {
  KelSlot* slot = WritableSingleSlot(f, key, Type, position);
  if (!slot) return E_FAIL;
  slot->Store(static_cast<Stored>(value));
  return S_OK;
}

// The reference a getter hands to its caller.
KelISpecObject* HandOver(KelFeature* f) {
  if (!f) return nullptr;
  f->AddRef();
  return f->AsObject();
}

}  // namespace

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

KelFeature* KelFeature::Behind(KelISpecObject* object) {
  if (!object) return nullptr;
  if (object->GetMetaObject() == FeatureMeta()) return static_cast<KelFeature*>(object);
  return From(object);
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

// --- attribute access ---

KelSlot* KelFeature::Find(KelISpecAttrKey* key, int* slotIndex) {
  if (_startUpFlag || _removed) return nullptr;
  const int id = kel_feature_keys::IdOf(key);
  if (kel_feature_keys::FromId(id) != key) return nullptr;
  const int slot = Def()->SlotOf(id);
  if (slot < 0) return nullptr;
  if (slotIndex) *slotIndex = slot;
  return &_slots[slot];  // a live feature that is no start-up
}

int KelFeature::HasAttribute(KelISpecAttrKey* key) {
  if (_removed) return 0;
  const int id = kel_feature_keys::IdOf(key);
  return kel_feature_keys::FromId(id) == key && key && Def()->SlotOf(id) >= 0 ? 1 : 0;
}

int KelFeature::IsValuated(KelISpecAttrKey* key) {
  const KelSlot* slot = Find(key);
  return slot && slot->IsValued() ? 1 : 0;
}

HRESULT KelFeature::UnsetValue(KelISpecAttrKey* key) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  KelSlot* slot = Find(key, &index);
  if (!slot) return E_FAIL;
  if (kel_feature_keys::IsLinkType(slot->Type())) ClearSlot(index);
  else slot->Free();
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
  KelSlot* slot = WritableSingleSlot(*this, key, tk_string, position);
  if (!slot) return E_FAIL;
  slot->SetText(value.str().data(), value.str().size());
  return S_OK;
}

double KelFeature::GetReal(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = Find(key);
  if (!slot) return 0.0;
  if (slot->Type() == tk_double) return position == 0 && slot->IsValued() ? slot->Load<double>() : 0.0;
  if (slot->Type() != tk_list_double) return 0.0;
  const std::vector<double>* reals = slot->Reals();
  if (!reals || position < 1 || position > static_cast<int>(reals->size())) return 0.0;
  return (*reals)[static_cast<size_t>(position - 1)];
}

HRESULT KelFeature::SetReal(KelISpecAttrKey* key, double value, int position) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  KelSlot* slot = Find(key);
  if (!slot) return E_FAIL;
  if (slot->Type() == tk_double) {
    if (position != 0) return E_FAIL;
    slot->Store(value);
    return S_OK;
  }
  if (slot->Type() != tk_list_double) return E_FAIL;
  std::vector<double>* reals = slot->Reals();
  const int size = reals ? static_cast<int>(reals->size()) : 0;
  if (position < 0 || position > size + 1) return E_FAIL;
  if (position >= 1 && position <= size) {
    (*reals)[static_cast<size_t>(position - 1)] = value;
    return S_OK;
  }
  if (!reals) {
    reals = new std::vector<double>();
    slot->Store(reals);
  }
  reals->push_back(value);
  return S_OK;
}

int KelFeature::GetListSize(KelISpecAttrKey* key) {
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued()) return 0;
  if (slot->Type() == tk_list_double) return static_cast<int>(slot->Reals()->size());
  if (slot->Type() == tk_list_specobject) return static_cast<int>(slot->Links()->size());
  return 1;
}

_SEQUENCE_octet KelFeature::GetOctets(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = SingleSlot(*this, key, tk_octet, position);
  return slot && slot->IsValued() ? *slot->Octets() : _SEQUENCE_octet();
}

HRESULT KelFeature::SetOctets(KelISpecAttrKey* key, const _SEQUENCE_octet& value, int position) {
  KelSlot* slot = WritableSingleSlot(*this, key, tk_octet, position);
  if (!slot) return E_FAIL;
  if (std::vector<unsigned char>* octets = slot->Octets()) {
    *octets = value;
  } else {
    slot->Store(new std::vector<unsigned char>(value));
  }
  return S_OK;
}

std::pair<const unsigned char*, size_t> KelFeature::OctetsSpan(KelISpecAttrKey* key) {
  const KelSlot* slot = SingleSlot(*this, key, tk_octet, 0);
  const std::vector<unsigned char>* octets = slot ? slot->Octets() : nullptr;
  if (!octets) return {nullptr, 0};
  return {octets->data(), octets->size()};
}

HRESULT KelFeature::SetOctetsParts(KelISpecAttrKey* key, const std::pair<const void*, size_t>* parts, int count) {
  KelSlot* slot = WritableSingleSlot(*this, key, tk_octet, 0);
  if (!slot) return E_FAIL;
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].second;
  std::vector<unsigned char>* octets = slot->Octets();
  if (!octets) {
    octets = new std::vector<unsigned char>();
    slot->Store(octets);
  }
  octets->resize(size);
  unsigned char* out = octets->data();
  for (int i = 0; i < count; ++i) {
    if (parts[i].second) std::memcpy(out, parts[i].first, parts[i].second);
    out += parts[i].second;
  }
  return S_OK;
}

// --- links ---

KelISpecObject* KelFeature::GetSpecObject(KelISpecAttrKey* key, int position) {
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued()) return nullptr;
  if (slot->Type() == tk_specobject) return position == 0 ? HandOver(slot->Link()) : nullptr;
  if (slot->Type() != tk_list_specobject) return nullptr;
  const std::vector<KelFeature*>& links = *slot->Links();
  if (position < 1 || position > static_cast<int>(links.size())) return nullptr;
  return HandOver(links[static_cast<size_t>(position - 1)]);
}

HRESULT KelFeature::SetSpecObject(KelISpecAttrKey* key, KelISpecObject* feature, int position, bool, int) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  KelSlot* slot = Find(key, &index);
  if (!slot || !kel_feature_keys::IsLinkType(slot->Type())) return E_FAIL;
  if (!feature) {
    if (slot->Type() != tk_specobject || position != 0) return E_FAIL;
    ClearSlot(index);
    return S_OK;
  }
  KelFeature* target = Behind(feature);
  if (!target || !target->IsLive()) return E_FAIL;
  return AddLink(index, target, position);
}

HRESULT KelFeature::RemoveSpecObject(KelISpecAttrKey* key, KelISpecObject* feature) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  KelSlot* slot = Find(key, &index);
  if (!slot || !kel_feature_keys::IsLinkType(slot->Type())) return E_FAIL;
  KelFeature* target = Behind(feature);
  if (!target) return E_FAIL;
  return UnlinkTarget(index, target, false) ? S_OK : E_FAIL;
}

KelListValKelBaseUnknown_var* KelFeature::ListSpecObjects(KelISpecAttrKey* key, int) {
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued() || !kel_feature_keys::IsLinkType(slot->Type())) return nullptr;
  auto* list = new KelListValKelBaseUnknown_var();
  if (slot->Type() == tk_list_specobject) list->Reserve(static_cast<int>(slot->Links()->size()));
  slot->ForEachLink([list](KelFeature* f) { list->Append(KelBaseUnknown_var(f->Identity())); });
  return list;
}

bool KelFeature::IsAncestorOrSelf(const KelFeature* other) const {
  for (const KelFeature* f = other; f; f = f->_father)
    if (f == this) return true;
  return false;
}

namespace {

// True when `father` still holds `child` in one of its aggregating attributes.
bool StillAggregates(const KelFeature* father, const KelFeature* child) {
  const KelBackRefs& backs = child->BackRefs();
  const KelStartUpDef* def = father->Def();
  for (uint32_t i = 0; i < backs.Size(); ++i) {
    const KelBackRef b = backs.At(i);
    if (b.from != father) continue;
    const int slot = def->SlotOf(static_cast<int>(b.keyId));
    if (slot >= 0 && def->attributes[static_cast<size_t>(slot)].aggregating) return true;
  }
  return false;
}

}  // namespace

HRESULT KelFeature::AddLink(int slotIndex, KelFeature* target, int position) {
  KelSlot& slot = Slots()[slotIndex];
  if (!IsLive() || !target->IsLive() || !_container || !target->_container ||
      _container->GetDocument() != target->_container->GetDocument())
    return E_FAIL;
  const bool aggregating = IsAggregatingSlot(slotIndex);
  // An aggregated tree never contains a cycle.
  if (aggregating && target->IsAncestorOrSelf(this)) return E_FAIL;
  const bool single = slot.Type() == tk_specobject;
  if (single) {
    if (position != 0) return E_FAIL;
    if (slot.Link() == target) return S_OK;
  } else {
    const int size = slot.IsValued() ? static_cast<int>(slot.Links()->size()) : 0;
    if (position < 0 || position > size + 1) return E_FAIL;
  }
  if (aggregating && target->_father) {
    // One father: linking it here moves it out of any other aggregating
    // attribute (repeating it in this one is allowed).
    KelFeature* father = target->_father;
    const KelStartUpDef* def = father->Def();
    for (int j = 0; j < def->SlotCount(); ++j)
      if ((father != this || j != slotIndex) && def->attributes[static_cast<size_t>(j)].aggregating)
        father->UnlinkTarget(j, target, true);
  }
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  if (single) {
    if (KelFeature* old = slot.Link()) UnlinkTarget(slotIndex, old, true);
    slot.Store(target);
  } else {
    std::vector<KelFeature*>* links = slot.Links();
    if (!links) {
      links = new std::vector<KelFeature*>();
      links->reserve(4);  // lists of links are seldom shorter: fewer regrowths
      slot.Store(links);
    }
    if (position == 0 || position > static_cast<int>(links->size())) links->push_back(target);
    else links->insert(links->begin() + (position - 1), target);
  }
  target->_backs.Add(this, keyId);
  if (aggregating) target->_father = this;
  return S_OK;
}

bool KelFeature::UnlinkTarget(int slotIndex, KelFeature* target, bool all) {
  KelSlot& slot = Slots()[slotIndex];
  if (!slot.IsValued()) return false;
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  int removed = 0;
  if (slot.Type() == tk_specobject) {
    if (slot.Link() != target) return false;
    slot.Free();
    removed = 1;
  } else {
    std::vector<KelFeature*>& links = *slot.Links();
    for (auto it = links.begin(); it != links.end();) {
      if (*it != target) { ++it; continue; }
      it = links.erase(it);
      ++removed;
      if (!all) break;
    }
    if (links.empty()) slot.Free();
  }
  for (int i = 0; i < removed; ++i) target->_backs.RemoveOne(this, keyId);
  if (removed && target->_father == this && IsAggregatingSlot(slotIndex) && !StillAggregates(this, target))
    target->_father = nullptr;
  return removed > 0;
}

void KelFeature::ClearSlot(int slotIndex) {
  KelSlot& slot = Slots()[slotIndex];
  if (!slot.IsValued()) return;
  if (slot.Type() == tk_specobject) {
    UnlinkTarget(slotIndex, slot.Link(), true);
    return;
  }
  // Take the whole list at once, then mend the reverse index and fathers.
  std::vector<KelFeature*> links = std::move(*slot.Links());
  slot.Free();
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  for (KelFeature* f : links) f->_backs.RemoveOne(this, keyId);
  if (IsAggregatingSlot(slotIndex))
    for (KelFeature* f : links)
      if (f->_father == this && !StillAggregates(this, f)) f->_father = nullptr;
}

void KelFeature::DetachFromFather() {
  KelFeature* father = _father;
  if (!father) return;
  const KelStartUpDef* def = father->Def();
  for (int j = 0; j < def->SlotCount(); ++j)
    if (def->attributes[static_cast<size_t>(j)].aggregating) father->UnlinkTarget(j, this, true);
  _father = nullptr;
}

void KelFeature::CutAllLinks() {
  const int count = Def()->SlotCount();
  for (int i = 0; i < count; ++i) {
    if (kel_feature_keys::IsLinkType(Slots()[i].Type())) ClearSlot(i);
    else Slots()[i].Free();
  }
  while (_backs.Size() > 0) {
    const KelBackRef b = _backs.At(0);
    const int slot = b.from->Def()->SlotOf(static_cast<int>(b.keyId));
    if (slot < 0 || !b.from->UnlinkTarget(slot, this, true)) _backs.RemoveOne(b.from, b.keyId);
  }
  _father = nullptr;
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

KelListOfPointingAttributes* KelFeature::ListPointingAttributes(const char* interfaceName,
                                                               const KelUnicodeString&,
                                                               const KelUnicodeString&) {
  if (_removed || _backs.Size() == 0) return nullptr;
  const IID* filter = nullptr;
  if (interfaceName && *interfaceName) {
    const KelMetaClass* meta = KelFindInterfaceMeta(interfaceName);
    if (!meta) meta = KelFindClassMeta(interfaceName);
    if (!meta) return nullptr;  // nothing answers an interface nobody declared
    filter = &meta->ClassId();
  }
  struct Hash {
    size_t operator()(const KelBackRef& b) const { return std::hash<const void*>()(b.from) ^ b.keyId; }
  };
  std::unordered_set<KelBackRef, Hash> seen;
  KelListOfPointingAttributes* list = nullptr;
  for (uint32_t i = 0; i < _backs.Size(); ++i) {
    const KelBackRef b = _backs.At(i);
    if (_backs.Size() > 1 && !seen.insert(b).second) continue;
    if (filter) {
      void* out = nullptr;
      if (KelFailed(b.from->QueryInterface(*filter, &out)) || !out) continue;
      const KelBaseUnknown_var answered(KelAdopt, static_cast<KelBaseUnknown*>(out));
    }
    if (!list) list = new KelListOfPointingAttributes();
    list->Append(KelPointingAttribute{KelISpecObject_var(b.from->AsObject()),
                                      KelISpecAttrKey_var(kel_feature_keys::FromId(static_cast<int>(b.keyId)))});
  }
  return list;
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
      CopyValue(Slots()[i], source);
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
  struct Relink { int newSlot; std::vector<KelFeature*> targets; };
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

// --- containers ---

const KelMetaClass* KelFeatureContainer::ContainerMeta() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject(
      "KelContainer", Implementation, KelIContainer::MetaObject(), "KelContainer", "KelPlatform",
      sizeof(KelFeatureContainer));
  return meta;
}

KelFeatureContainer* KelFeatureContainer::From(KelIContainer* container) {
  return container && container->GetMetaObject() == ContainerMeta() ? static_cast<KelFeatureContainer*>(container)
                                                                     : nullptr;
}

KelFeatureContainer::~KelFeatureContainer() { Close(); }

void KelFeatureContainer::Adopt(KelFeature* feature) {
  feature->AttachToContainer(this, static_cast<uint32_t>(_members.size()));
  _members.emplace_back(feature->AsObject());
  if (_document) ++_document->GetImplementation()->featureCount;
}

void KelFeatureContainer::Drop(KelFeature* feature) {
  const uint32_t index = feature->ContainerIndex();
  if (index >= _members.size() || Member(index) != feature) return;
  feature->_container = nullptr;
  if (_document) --_document->GetImplementation()->featureCount;
  ++_holes;
  // The container's owning reference goes: the feature may die here.
  _members[index] = nullptr;
  if (_holes > 16 && _holes * 2 > _members.size()) Compact();
}

void KelFeatureContainer::Compact() {
  size_t out = 0;
  for (size_t i = 0; i < _members.size(); ++i) {
    if (!_members[i]) continue;
    Member(i)->SetContainerIndex(static_cast<uint32_t>(out));
    if (out != i) _members[out] = std::move(_members[i]);
    ++out;
  }
  _members.resize(out);
  _holes = 0;
}

void KelFeatureContainer::Close() {
  // Every feature goes at once: values and links are freed without mending
  // the reverse index, since every feature they touch goes too.
  ForEachMember([](KelFeature* f) { f->DropForClose(); });
  if (_document) _document->GetImplementation()->featureCount = 0;
  std::vector<KelISpecObject_var> members = std::move(_members);
  _members.clear();
  _holes = 0;
  _document = nullptr;
  members.clear();
}

KelListValKelBaseUnknown_var* KelFeatureContainer::ListMembers() {
  auto* list = new KelListValKelBaseUnknown_var();
  list->Reserve(static_cast<int>(_members.size() - _holes));
  ForEachMember([list](KelFeature* f) { list->Append(KelBaseUnknown_var(f->Identity())); });
  return list;
}

// --- documents ---

KelDocument::KelDocument() : _impl(new Impl()) {}

KelDocument::~KelDocument() {
  // Close every container before any goes, so that links across containers
  // are never followed into freed features.
  std::vector<KelFeature*> all;
  for (const KelIContainer_var& c : _impl->containers) {
    KelFeatureContainer::From(c.get())->ForEachMember([&all](KelFeature* f) { all.push_back(f); });
  }
  for (KelFeature* f : all) f->DropForClose();
  for (const KelIContainer_var& c : _impl->containers) KelFeatureContainer::From(c.get())->Close();
  delete _impl;
}

KelIContainer* KelDocument::GetContainer(const char* name) {
  if (!name) return nullptr;
  for (const KelIContainer_var& c : _impl->containers)
    if (std::strcmp(c->GetContainerName(), name) == 0) return KelIContainer_var(c).Detach();
  _impl->containers.emplace_back(KelAdopt, new KelFeatureContainer(this, name));
  return KelIContainer_var(_impl->containers.back()).Detach();
}

KelListValKelBaseUnknown_var* KelDocument::ListContainers() {
  auto* list = new KelListValKelBaseUnknown_var();
  for (const KelIContainer_var& c : _impl->containers) list->Append(KelBaseUnknown_var(c.get()));
  return list;
}

int KelDocument::FeatureCount() const { return _impl->featureCount; }

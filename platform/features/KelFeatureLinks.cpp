// Feature links: the link accessors, the link graph with its reverse index
// and fathers, and the pointing attributes read from that index.
#include <unordered_set>

#include "testing/KelFaults.h"
#include "features/KelFeaturesInternal.h"

// --- links ---

KelISpecObject* KelFeature::GetSpecObject(KelISpecAttrKey* key, int position) {
  // A single link answers at position 0 only, a list from 1 on. With three links in a list,
  // positions 1 to 3 give a feature, while 0 and 4 give null, as does an attribute without a
  // value.
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued()) return nullptr;
  if (slot->Type() == tk_specobject) return position == 0 ? HandOver(slot->Link()) : nullptr;
  if (slot->Type() != tk_list_specobject) return nullptr;
  const std::vector<KelFeature*>& links = *slot->Links();
  if (position < 1 || position > static_cast<int>(links.size())) return nullptr;
  return HandOver(links[static_cast<size_t>(position - 1)]);
}

// A null `feature` clears a single link and is refused for a list, whose entries go through
// RemoveSpecObject. The target has to be live; the checks on document, cycle and position are left
// to AddLink.
HRESULT KelFeature::SetSpecObject(KelISpecAttrKey* key, KelISpecObject* feature, int position, bool, int) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* slot = Find(key, &index);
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

// Takes out the first occurrence only: from the list A, B, A, removing A leaves B, A. Fails when
// the attribute does not link `feature` at all.
HRESULT KelFeature::RemoveSpecObject(KelISpecAttrKey* key, KelISpecObject* feature) {
  if (KelFaultAttributeWrite()) return E_FAIL;  // test seam
  int index = 0;
  const KelSlot* slot = Find(key, &index);
  if (!slot || !kel_feature_keys::IsLinkType(slot->Type())) return E_FAIL;
  KelFeature* target = Behind(feature);
  if (!target) return E_FAIL;
  return UnlinkTarget(index, target, false) ? S_OK : E_FAIL;
}

// Null means no value or an attribute that holds no links. A single link comes back as a list of
// one.
KelListValKelBaseUnknown_var* KelFeature::ListSpecObjects(KelISpecAttrKey* key, int) {
  const KelSlot* slot = Find(key);
  if (!slot || !slot->IsValued() || !kel_feature_keys::IsLinkType(slot->Type())) return nullptr;
  auto* list = new KelListValKelBaseUnknown_var();
  if (slot->Type() == tk_list_specobject) list->Reserve(static_cast<int>(slot->Links()->size()));
  slot->ForEachLink([list](KelFeature* f) { list->Append(KelBaseUnknown_var(f->Identity())); });
  return list;
}

// Climbs from `other` to the root of its tree, so the cost is the depth of the tree. The climb
// ends because AddLink refuses any aggregation that would close a cycle.
bool KelFeature::IsAncestorOrSelf(const KelFeature* other) const {
  for (const KelFeature* f = other; f; f = f->_father)
    if (f == this) return true;
  return false;
}

namespace {

// True when `father` still holds `child` in one of its aggregating attributes.
bool StillAggregates(const KelFeature* father, const KelFeature* child) {
  // Asks the child's reverse index instead of searching the father's lists. The answer is
  // therefore right only once the entries of the links just cut have been removed, which
  // UnlinkTarget and ClearSlot do first.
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

// Every E_FAIL return comes before the first change, so a refused link leaves both features, their
// fathers and the reverse index as they were. Keep new checks above the step that unlinks the
// target from its present father.
HRESULT KelFeature::AddLink(int slotIndex, KelFeature* target, int position) {
  if (!IsLive() || !target->IsLive() || !_container || !target->_container ||
      _container->GetDocument() != target->_container->GetDocument())
    return E_FAIL;
  const bool aggregating = IsAggregatingSlot(slotIndex);
  // An aggregated tree never contains a cycle.
  if (aggregating && target->IsAncestorOrSelf(this)) return E_FAIL;
  const KelSlot& read = *SlotAt(slotIndex);
  const bool single = read.Type() == tk_specobject;
  if (single) {
    if (position != 0) return E_FAIL;
    if (read.Link() == target) return S_OK;
  } else {
    const int size = read.IsValued() ? static_cast<int>(read.Links()->size()) : 0;
    // Position 0 appends, 1 to size inserts before the entry now there, and size + 1 appends too.
    // A list of three accepts 0 to 4.
    if (position < 0 || position > size + 1) return E_FAIL;
  }
  if (aggregating && target->_father) {
    // One father: linking it here moves it out of any other aggregating
    // attribute (repeating it in this one is allowed).
    KelFeature* father = target->_father;
    const KelStartUpDef* def = father->Def();
    // The attribute being written is skipped, so the position checked above still fits its list.
    // When the father is another feature, all its aggregating attributes are searched, the one
    // with the same index included.
    for (int j = 0, count = father->OwnSlotCount(); j < count; ++j)
      if ((father != this || j != slotIndex) && def->attributes[static_cast<size_t>(j)].aggregating)
        father->UnlinkTarget(j, target, true);
  }
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  KelSlot& slot = *WritableSlot(slotIndex);
  if (single) {
    // The old target has to lose its reverse entry and, if aggregated, its father before the slot
    // is overwritten, since the slot is what tells UnlinkTarget which feature is linked.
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
  // One reverse entry is added per link, not per pair of features: a target listed three times by
  // this attribute has three equal entries. UnlinkTarget and ClearSlot count on this when they
  // remove one entry for each link cut.
  target->_backs.Add(this, keyId);
  if (aggregating) target->_father = this;
  return S_OK;
}

// Cuts the first link to `target`, or every one when `all` is set, and mends the reverse index and
// father to match. Returns false, with nothing changed, when this attribute does not link it.
bool KelFeature::UnlinkTarget(int slotIndex, KelFeature* target, bool all) {
  KelSlot* own = OwnSlot(slotIndex);
  if (!own || !own->IsValued()) return false;
  KelSlot& slot = *own;
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  int removed = 0;
  if (slot.Type() == tk_specobject) {
    if (slot.Link() != target) return false;
    slot.Free();
    removed = 1;
  } else {
    std::vector<KelFeature*>& links = *slot.Links();
    for (auto it = links.begin(); it != links.end();) {
      if (*it != target) {
        ++it;
        continue;
      }
      it = links.erase(it);
      ++removed;
      if (!all) break;
    }
    // A list that has run empty becomes an attribute without a value. `links` refers to freed
    // memory from here on.
    if (links.empty()) slot.Free();
  }
  // The entries go before StillAggregates is asked, since it reads them. If an aggregating list
  // holds the target twice and one link is cut, one entry remains and the father stays.
  for (int i = 0; i < removed; ++i) target->_backs.RemoveOne(this, keyId);
  if (removed && target->_father == this && IsAggregatingSlot(slotIndex) && !StillAggregates(this, target))
    target->_father = nullptr;
  return removed > 0;
}

// Makes room before a run of AddLink calls. A list created here is empty yet counts as valued, so
// that ListSpecObjects would return an empty list instead of null, until a link is added or
// DropEmptyList takes it away.
void KelFeature::ReserveLinks(int slotIndex, size_t count) {
  if (SlotAt(slotIndex)->Type() != tk_list_specobject || count < 2) return;
  KelSlot& slot = *WritableSlot(slotIndex);
  std::vector<KelFeature*>* links = slot.Links();
  if (!links) {
    links = new std::vector<KelFeature*>();
    slot.Store(links);
  }
  links->reserve(links->size() + count);
}

void KelFeature::DropEmptyList(int slotIndex) {
  KelSlot* slot = OwnSlot(slotIndex);
  if (slot && slot->Type() == tk_list_specobject && slot->IsValued() && slot->Links()->empty()) slot->Free();
}

// Cutting the links one by one through UnlinkTarget would search the list again for each of them,
// so a list is moved out whole and freed first.
void KelFeature::ClearSlot(int slotIndex) {
  KelSlot* own = OwnSlot(slotIndex);
  if (!own || !own->IsValued()) return;
  KelSlot& slot = *own;
  if (slot.Type() == tk_specobject) {
    UnlinkTarget(slotIndex, slot.Link(), true);
    return;
  }
  // Take the whole list at once, then mend the reverse index and fathers.
  std::vector<KelFeature*> links = std::move(*slot.Links());
  slot.Free();
  const uint32_t keyId = KeyIdOfSlot(slotIndex);
  // A feature listed twice occurs twice in `links` and so loses both its entries.
  for (KelFeature* f : links) f->_backs.RemoveOne(this, keyId);
  if (IsAggregatingSlot(slotIndex))
    for (KelFeature* f : links)
      if (f->_father == this && !StillAggregates(this, f)) f->_father = nullptr;
}

// Only the father's aggregating attributes are cut. Plain links from the father to this feature,
// and links from other features, stay.
void KelFeature::DetachFromFather() {
  KelFeature* father = _father;
  if (!father) return;
  const KelStartUpDef* def = father->Def();
  for (int j = 0, count = father->OwnSlotCount(); j < count; ++j)
    if (def->attributes[static_cast<size_t>(j)].aggregating) father->UnlinkTarget(j, this, true);
  _father = nullptr;
}

// Outgoing links and plain values go first, then the links other features hold to this one. Links
// from this feature to itself are gone by the time the second loop starts.
void KelFeature::CutAllLinks() {
  for (int i = 0, count = OwnSlotCount(); i < count; ++i) {
    if (kel_feature_keys::IsLinkType(FeatureSlots()[i].Type())) ClearSlot(i);
    else FeatureSlots()[i].Free();
  }
  while (_backs.Size() > 0) {
    // Copied, because UnlinkTarget changes the index being read. One call cuts all links from that
    // attribute: four entries, two of them from the same list, take three rounds. If nothing could
    // be cut, the entry itself is dropped, so that each round shrinks the index and the loop ends.
    const KelBackRef b = _backs.At(0);
    const int slot = b.from->Def()->SlotOf(static_cast<int>(b.keyId));
    if (slot < 0 || !b.from->UnlinkTarget(slot, this, true)) _backs.RemoveOne(b.from, b.keyId);
  }
  _father = nullptr;
}

// Answers from the reverse index with one item per pair of feature and attribute, however often
// the list repeats the link. Null means that nothing qualifies. The order need not be that of
// linking, since KelBackRefs::RemoveOne moves its last entry into the gap.
KelListOfPointingAttributes* KelFeature::ListPointingAttributes(const char* interfaceName, const KelUnicodeString&,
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
      // Only whether the feature answers the interface matters; adopting the returned reference
      // releases it at once.
      const KelBaseUnknown_var answered(KelAdopt, static_cast<KelBaseUnknown*>(out));
    }
    if (!list) list = new KelListOfPointingAttributes();
    list->Append(KelPointingAttribute{KelISpecObject_var(b.from->AsObject()),
                                      KelISpecAttrKey_var(kel_feature_keys::FromId(static_cast<int>(b.keyId)))});
  }
  return list;
}

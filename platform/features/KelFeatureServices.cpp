// Modeler services: key resolution, start-up handlers, deep copies, start-up
// and reference changes.
#include <unordered_map>

#include "features/KelFeaturesInternal.h"

// Searches the start-ups already read first, then the catalog the record names, which may read a
// file, and last the kinds of the feature behind `access`. The lookup runs in full on each call;
// `_key` is written here but not consulted.
KelISpecAttrKey* KelSpecAttrKeyServices::Get(KelSpecAttrKeyServices& record, KelISpecAttrAccess* access) {
  if (!access || !record._startUpName || !record._attributeName) return nullptr;
  const std::string startUpName = record._startUpName;
  const KelStartUpDef* def = nullptr;
  KelFeature* startUp = kel_feature_catalogs::FindLoadedStartUp(startUpName);
  if (!startUp && record._catalogName) {
    // The record names the catalog by its client name ("KelRmaCatalog").
    std::string file = record._catalogName;
    // "KelRmaCatalog" becomes "KelRmaCatalog.feat", and a name that already ends so is kept. The
    // size test comes first because `size() - 5` would wrap around for a shorter name.
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".feat") != 0) file += ".feat";
    startUp = kel_feature_catalogs::FindStartUp(file, startUpName);
  }
  if (startUp) {
    def = startUp->Def();
  } else if (KelFeature* feature = KelFeature::From(access)) {
    // A feature made from a catalog since forgotten still knows its kind.
    for (const KelStartUpDef* d = feature->Def(); d && !def; d = d->parentDef)
      if (d->name == startUpName) def = d;
  }
  if (!def) return nullptr;
  // Attributes are matched by name alone, whatever their value type, and the first match wins.
  for (const KelFeatureAttribute& attribute : def->attributes) {
    if (std::strcmp(attribute.key->GetName(), record._attributeName) != 0) continue;
    record._key = attribute.key;
    return record._key;
  }
  return nullptr;
}

// --- start-up handlers ---

KelOsmSUHandler::KelOsmSUHandler(const KelUnicodeString& startUpType, const KelUnicodeString& clientId,
                                 const KelUnicodeString& catalogName)
    : _type(startUpType), _client(clientId), _catalog(catalogName) {}

// The catalog name is passed on as it was given; unlike KelSpecAttrKeyServices::Get, no ".feat" is
// added. On failure `startUp` is set to null.
HRESULT KelOsmSUHandler::RetrieveSU(KelISpecObject_var& startUp) {
  KelFeature* found = kel_feature_catalogs::FindStartUp(_catalog.str(), _type.str());
  startUp = found ? KelISpecObject_var(found->AsObject()) : KelISpecObject_var();
  return found ? S_OK : E_FAIL;
}

// The result is cleared first, so the caller never keeps an earlier feature after a failure.
HRESULT KelOsmSUHandler::Instanciate(KelISpecObject_var& newFeature, KelIContainer* container,
                                     const KelUnicodeString& name) {
  newFeature = nullptr;
  KelISpecObject_var startUp;
  if (!container || KelFailed(RetrieveSU(startUp))) return E_FAIL;
  newFeature.Attach(startUp->Instanciate(name, container, nullptr));
  return newFeature ? S_OK : E_FAIL;
}

// --- copies ---

KelBaseUnknown* InstanciateForCopy(const KelISpecObject_var& feature, const KelUnicodeString& name,
                                   const KelIContainer_var& container, const char* interfaceName, void*) {
  // Without a container the copy goes beside its original. A container whose document has closed
  // is refused.
  KelFeature* root = KelFeature::Behind(feature.get());
  if (!root || !root->IsLive()) return nullptr;
  KelFeatureContainer* into = container ? KelFeatureContainer::From(container.get()) : root->Container();
  if (!into || !into->IsOpen()) return nullptr;

  // The aggregated tree, parents before children, each feature once (a
  // father may list a child more than once).
  std::vector<KelFeature*> tree{root};
  // Marks tell which features are in the tree. No return may come between here and the loop that
  // clears them: a mark left behind would make a later copy pass over that feature as a child.
  root->SetMarked(true);
  for (size_t next = 0; next < tree.size(); ++next) {
    // The list grows while it is walked, which gives breadth-first order: a root with children B
    // and C, where B has child D, yields root, B, C, D.
    KelFeature* f = tree[next];
    for (int i = 0; i < f->OwnSlotCount(); ++i) {
      if (!f->IsAggregatingSlot(i)) continue;
      f->SlotAt(i)->ForEachLink([&](KelFeature* child) {
        if (child->IsMarked()) return;
        child->SetMarked(true);
        tree.push_back(child);
      });
    }
  }
  // Links never cross documents: a copy into another document must take
  // every feature it links along.
  bool leaves = false;
  if (into->GetDocument() != root->Container()->GetDocument()) {
    for (KelFeature* f : tree)
      for (int i = 0; i < f->OwnSlotCount(); ++i)
        f->SlotAt(i)->ForEachLink([&](KelFeature* t) { leaves = leaves || !t->IsMarked(); });
  }
  // Cleared only now, because the check above reads the marks to tell links inside the tree from
  // links that leave it.
  for (KelFeature* f : tree) f->SetMarked(false);
  if (leaves) return nullptr;

  std::vector<KelISpecObject_var> made;
  made.reserve(tree.size());
  KelFeature::Mapping copies;
  copies.Reserve(tree.size());
  // Every copy is made and mapped before any values are copied, so that a link to a feature later
  // in the tree already has its counterpart. Only the root takes the given name.
  for (KelFeature* f : tree) {
    const KelUnicodeString copyName = f == root && !name.IsNull() ? name : KelUnicodeString(f->Name());
    made.emplace_back(KelAdopt, KelFeature::NewFeature(f->StartUpFeature(), copyName)->AsObject());
    KelFeature* copy = static_cast<KelFeature*>(made.back().get());
    into->Adopt(copy);
    // The copy gets the reference feature of its original, not the original itself.
    copy->SetReferenceFeature(f->ReferenceFeature());
    copies.Add(f, copy);
  }
  copies.Sort();
  for (size_t i = 0; i < tree.size(); ++i) static_cast<KelFeature*>(made[i].get())->CopyValuesFrom(tree[i], copies);

  KelFeature* copy = static_cast<KelFeature*>(made.front().get());
  KelBaseUnknown* answer = interfaceName && *interfaceName ? copy->Identity()->QueryInterface(interfaceName)
                                                           : KelBaseUnknown_var(copy->Identity()).Detach();
  // Adopt has already made the copy a member of the container, so one that does not answer the
  // interface has to be removed again. `made` keeps it alive during the call.
  if (!answer) copy->Remove();
  return answer;
}

HRESULT KelSpecChangeStartUp(KelISpecObject* feature, KelISpecObject* startUp) {
  KelFeature* f = KelFeature::Behind(feature);
  KelFeature* s = KelFeature::Behind(startUp);
  return f && s ? f->ChangeStartUp(s) : E_FAIL;
}

HRESULT KelSpecObjServices::ChangeReference(KelISpecObject* feature, KelISpecObject* reference, int) {
  KelFeature* f = KelFeature::Behind(feature);
  KelFeature* r = KelFeature::Behind(reference);
  // The feature must be live, the reference merely not removed, and a feature cannot be its own
  // reference.
  if (!f || !f->IsLive() || !r || r == f || r->IsRemoved()) return E_FAIL;
  f->SetReferenceFeature(r);
  return S_OK;
}

// Features of start-ups that no catalog declares: their stand-in start-ups,
// the store that keeps what they hold, and the host's question about them.
#include <memory>
#include <string>

#include "documents/KelDocumentKept.h"

namespace {

// The one attribute of every stand-in start-up: the features a record names
// as its children. Interned when the platform loads, so that loading a
// document never adds a key (keys live for the process).
KelFeatureKey* const kChildren = KelFeatureKeys::Intern("KelDocumentKeptChildren", tk_list_specobject);

}  // namespace

namespace KelDocuments {

bool IsOpaqueDef(const KelStartUpDef* def) { return def->attributes.size() == 1 && def->attributes[0].key == kChildren; }

KelFeature* NewOpaqueStartUp(const std::string& name, const std::string& catalog) {
  auto def = std::make_unique<KelStartUpDef>();
  def->name = name;
  def->catalogFile = catalog;
  def->attributes.push_back(KelFeatureAttribute{kChildren, true});
  def->slotOfKey.assign(static_cast<size_t>(kChildren->GetKeyId()) + 1, -1);
  def->slotOfKey[static_cast<size_t>(kChildren->GetKeyId())] = 0;
  return KelFeature::NewStartUp(def.release());
}

KelDocumentKept& KeptOf(KelDocument& document) {
  KelDocument::Impl* impl = document.GetImplementation();
  if (!impl->kept) impl->kept = std::make_shared<KelDocumentKept>();
  return *impl->kept;
}

}  // namespace KelDocuments

bool KelIsOpaqueFeature(KelISpecObject* feature, std::string* startUp, std::string* catalog) {
  const KelFeature* f = KelFeature::FromSpec(feature);
  if (!f || !KelDocuments::IsOpaqueDef(f->Def())) return false;
  if (startUp) *startUp = f->Def()->name;
  if (catalog) *catalog = f->Def()->catalogFile;
  return true;
}

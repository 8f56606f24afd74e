// Features of start-ups that no catalog declares: their stand-in start-ups,
// the store that keeps what they hold, and the host's question about them.
#include <memory>
#include <string>

#include "documents/KelDocumentKept.h"

namespace kel_documents {

// Catalog start-ups always have a late type; stand-ins have none.
bool IsOpaqueDef(const KelStartUpDef* def) {
  return !def->lateType && def->attributes.size() == 1 && def->attributes[0].key == kel_feature_keys::StandInChildren();
}

KelFeature* NewOpaqueStartUp(const std::string& name, const std::string& catalog) {
  auto def = std::make_unique<KelStartUpDef>();
  def->name = name;
  def->catalogFile = catalog;
  KelFeatureKey* children = kel_feature_keys::StandInChildren();
  def->attributes.push_back(KelFeatureAttribute{children, true});
  def->slotOfKey.assign(static_cast<size_t>(children->GetKeyId()) + 1, -1);
  def->slotOfKey[static_cast<size_t>(children->GetKeyId())] = 0;
  return KelFeature::NewStartUp(def.release());
}

KelDocumentKept& KeptOf(KelDocument& document) {
  KelDocument::Impl* impl = document.GetImplementation();
  if (!impl->kept) impl->kept = std::make_shared<KelDocumentKept>();
  return *impl->kept;
}

}  // namespace kel_documents

bool KelIsOpaqueFeature(KelISpecObject* feature, std::string* startUp, std::string* catalog) {
  const KelFeature* f = KelFeature::Behind(feature);
  if (!f || !kel_documents::IsOpaqueDef(f->Def())) return false;
  if (startUp) *startUp = f->Def()->name;
  if (catalog) *catalog = f->Def()->catalogFile;
  return true;
}

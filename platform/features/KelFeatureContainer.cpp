// Feature containers (the members of a document, in creation order) and
// documents (their containers and feature count).
#include "features/KelFeaturesInternal.h"

// --- containers ---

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
  // are never followed into freed features. Nothing is allocated here: a
  // document may go because memory ran out.
  for (const KelIContainer_var& c : _impl->containers)
    KelFeatureContainer::From(c.get())->ForEachMember([](KelFeature* f) { f->DropForClose(); });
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

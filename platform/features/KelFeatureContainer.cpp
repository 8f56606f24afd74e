// Feature containers (the members of a document, in creation order) and
// documents (their containers and feature count).
#include "features/KelFeaturesInternal.h"
#include "testing/KelFaults.h"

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
  _members.Truncate(out);
  _holes = 0;
  ++_layout;
}

void KelFeatureContainer::Close() {
  // Every feature goes at once: values and links are freed without mending
  // the reverse index, since every feature they touch goes too.
  ForEachMember([](KelFeature* f) { f->DropForClose(); });
  if (_document) _document->GetImplementation()->featureCount = 0;
  Members members = std::move(_members);
  _members.clear();
  _holes = 0;
  ++_layout;
  _document = nullptr;
  members.clear();
}

KelListValKelBaseUnknown_var* KelFeatureContainer::ListMembers() {
  auto* list = new KelListValKelBaseUnknown_var();
  list->Reserve(static_cast<int>(_members.size() - _holes));
  ForEachMember([list](KelFeature* f) { list->Append(KelBaseUnknown_var(f->Identity())); });
  kel_faults::g_membersVisited += list->Size();
  return list;
}

size_t KelWalkMembers(KelIContainer* container, size_t from, bool (*each)(KelISpecObject*, size_t, void*),
                      void* context) {
  if (!each) return from;
  if (KelFeatureContainer* ours = KelFeatureContainer::From(container))
    return ours->WalkFrom(from, [&](KelFeature* f, size_t position) {
      ++kel_faults::g_membersVisited;
      return each(f->AsObject(), position, context);
    });
  // Another container: its list, walked the same way.
  std::unique_ptr<KelListValKelBaseUnknown_var> list(container ? container->ListMembers() : nullptr);
  const size_t size = list ? static_cast<size_t>(list->Size()) : 0;
  for (size_t i = from; i < size; ++i) {
    KelISpecObject_var member((*list)[static_cast<int>(i) + 1].get());
    if (member && !each(member.get(), i, context)) return i + 1;
  }
  return std::max(from, size);
}

KelISpecObject* KelMemberAt(KelIContainer* container, size_t position) {
  if (KelFeatureContainer* ours = KelFeatureContainer::From(container)) {
    KelFeature* member = ours->MemberAt(position);
    return member ? member->AsObject() : nullptr;
  }
  KelISpecObject* found = nullptr;
  const size_t end = KelWalkMembers(container, position, [&](KelISpecObject* member) {
    found = member;
    return false;
  });
  return end == position + 1 ? found : nullptr;
}

unsigned long KelMembersLayout(KelIContainer* container) {
  if (KelFeatureContainer* ours = KelFeatureContainer::From(container)) return ours->Layout();
  static unsigned long other = 0;
  return ++other;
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

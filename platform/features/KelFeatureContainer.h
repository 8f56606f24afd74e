// Private to the platform: feature containers (a document's members in
// creation order, holding the owning reference of each) and the document's
// own state.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATURECONTAINER_H
#define KEL_PLATFORM_FEATURES_KELFEATURECONTAINER_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/KelChunkedList.h"
#include "features/KelFeature.h"
#include "platform/KelFeatureModeler.h"

class KelFeatureContainer final : public KelIContainer {
 public:
  KelFeatureContainer(KelDocument* document, std::string name) : _document(document), _name(std::move(name)) {}

  const char* GetContainerName() override { return _name.c_str(); }
  KelDocument* GetDocument() override { return _document; }
  KelListValKelBaseUnknown_var* ListMembers() override;
  const KelMetaClass* GetMetaObject() const override { return ContainerMeta(); }
  // Inline, because features ask it on every instantiation.
  static const KelMetaClass* ContainerMeta() {
    static const KelMetaClass* meta =
        fct_RetrieveMetaObject("KelContainer", Implementation, KelIContainer::MetaObject(), "KelContainer",
                               "KelPlatform", sizeof(KelFeatureContainer));
    return meta;
  }

  // The container behind `container`, or null when it is none of ours.
  static KelFeatureContainer* From(KelIContainer* container) {
    return container && container->GetMetaObject() == ContainerMeta() ? static_cast<KelFeatureContainer*>(container)
                                                                      : nullptr;
  }

  // Adds `feature`; the container holds the owning reference from now on.
  void Adopt(KelFeature* feature);
  // Drops the container's reference on `feature` (which may die).
  void Drop(KelFeature* feature);
  // Every live member, in creation order.
  template <class Fn>
  void ForEachMember(Fn fn) const {
    for (size_t i = 0; i < _members.size(); ++i)
      if (_members[i]) fn(Member(i));
  }
  // From position `from` on, until `fn` returns false; the position after
  // the last member visited.
  template <class Fn>
  size_t WalkFrom(size_t from, Fn fn) const {
    for (size_t i = from; i < _members.size(); ++i)
      if (_members[i] && !fn(Member(i), i)) return i + 1;
    return std::max(from, _members.size());
  }
  KelFeature* MemberAt(size_t i) const { return i < _members.size() ? Member(i) : nullptr; }
  // Changes whenever members' positions move (Compact, Close).
  unsigned long Layout() const { return _layout; }
  // The number of members made, removed ones included until the list is
  // compacted; without holes, every member made is live.
  size_t MadeCount() const { return _members.size(); }
  // MemberAt for i below MadeCount(), unchecked.
  KelFeature* MadeMember(size_t i) const { return Member(i); }
  bool HasHoles() const { return _holes != 0; }
  bool IsOpen() const { return _document != nullptr; }
  // The document closes: every feature is dropped at once.
  void Close();

 private:
  ~KelFeatureContainer() override;
  void Compact();
  KelFeature* Member(size_t i) const { return static_cast<KelFeature*>(_members[i].get()); }

  KelDocument* _document;
  std::string _name;
  // Creation order; null: removed since. In blocks, so that a container of a
  // million features neither copies its list as it grows nor keeps room
  // for another million.
  using Members = KelChunkedList<KelISpecObject_var, 13>;
  Members _members;
  uint32_t _holes = 0;
  unsigned long _layout = 0;
};

struct KelDocumentKept;  // platform/documents

class KelDocument::Impl {
 public:
  std::vector<KelIContainer_var> containers;
  int featureCount = 0;
  // What the document's file held that the modeler does not: members of
  // the file it does not know and features of start-ups no catalog
  // declares, kept for the next save; null when there were none.
  std::shared_ptr<KelDocumentKept> kept;
};

#endif

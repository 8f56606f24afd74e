// Private to the documents: building a new document from the records of
// its file. A Loader collects what every record names (start-ups, links,
// fathers, references to features) and settles it in Finish(), once every
// feature exists; any problem throws a LoadError naming its place.
#ifndef KEL_PLATFORM_DOCUMENTS_KELDOCUMENTLOADER_H
#define KEL_PLATFORM_DOCUMENTS_KELDOCUMENTLOADER_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "documents/KelDocumentKept.h"
#include "documents/KelDocumentTokens.h"
#include "features/KelChunkedList.h"
#include "features/KelFeaturesInternal.h"

namespace kel_documents {

// Feature ids to the order in which the features were read: a plain array
// for the usual small ids, a hash for the others.
class IdTable {
 public:
  bool Add(int64_t id, uint32_t index) {
    if (Find(id) >= 0) return false;
    if (id >= 0 && id < static_cast<int64_t>(_dense.size()) + kSlack + 2 * static_cast<int64_t>(_count)) {
      if (id >= static_cast<int64_t>(_dense.size()))
        _dense.resize(std::max(static_cast<size_t>(id) + 1, _dense.size() * 2), kNone);
      _dense[static_cast<size_t>(id)] = index;
    } else {
      _sparse.emplace(id, index);
    }
    ++_count;
    return true;
  }
  int64_t Find(int64_t id) const {
    if (id >= 0 && id < static_cast<int64_t>(_dense.size()) && _dense[static_cast<size_t>(id)] != kNone)
      return _dense[static_cast<size_t>(id)];
    if (_sparse.empty()) return -1;
    auto it = _sparse.find(id);
    // Both arms int64_t: with an unsigned arm, a miss would read as index 2^32 - 1.
    return it == _sparse.end() ? int64_t{-1} : int64_t{it->second};
  }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  static constexpr int64_t kSlack = 1024;
  std::vector<uint32_t> _dense;
  std::unordered_map<int64_t, uint32_t> _sparse;
  size_t _count = 0;
};

struct Loader {
  explicit Loader(KelDocument& into) : document(into) {}

  KelDocument& document;
  int version = 0;

  // A start-up listed in a version 2 file, with the slots of its columns;
  // for one that no catalog declares, its entry in the kept store instead.
  struct Listed {
    KelFeature* startUp;
    std::vector<int> slots;
    int opaque = -1;
  };
  std::vector<Listed> startUps;

  // Every feature read, in order: the k-th is a member of its container
  // (FeatureAt), and what waits here until every feature exists takes 2
  // bytes a feature, how far before it its father's id is (k - id, as a
  // father is most often read shortly before its features); kNoFather when
  // none is given, kFatherAside for any other id, which waits in
  // fathersAside. A reference to a feature (a copy's; most refer to their
  // start-up) waits in featureReferences, in the order of the features. The
  // tables read once from front to back are freed block by block as Finish
  // reads them.
  static constexpr uint16_t kNoFather = 0, kFatherAside = UINT16_MAX;
  KelChunkedList<uint16_t, 15> fathers;
  struct Aside {
    uint32_t at;  // the feature's place
    int64_t id;
  };
  KelChunkedList<Aside, 12> featureReferences;
  std::vector<Aside> fathersAside;
  uint32_t Count() const { return static_cast<uint32_t>(fathers.size()); }
  // The last feature read has the father `id`, or references the feature `id`.
  void SetFather(int64_t id);
  void SetFeatureReference(int64_t id);
  // The id of the father of feature k (one is given).
  int64_t FatherOf(uint32_t k) const;
  // Each container's features are read in one list, into the new container.
  std::vector<uint32_t> containerStarts;  // the place of each container's first feature
  std::vector<KelFeatureContainer*> containers;
  void StartContainer(KelFeatureContainer* into) {
    containerStarts.push_back(Count());
    containers.push_back(into);
  }
  size_t ContainerOf(uint32_t k) const {
    return static_cast<size_t>(std::upper_bound(containerStarts.begin(), containerStarts.end(), k) -
                               containerStarts.begin()) -
           1;
  }
  // The place after container c's last feature.
  uint32_t ContainerEnd(size_t c) const { return c + 1 < containers.size() ? containerStarts[c + 1] : Count(); }
  // The k-th feature read (k < Count()), once every feature is read.
  KelFeature* FeatureAt(uint32_t k) const {
    if (k - _from >= _count) Locate(k);
    return _in->MadeMember(k - _from);
  }
  // The container of FeatureAt's last answer and its features' places.
  mutable uint32_t _from = 0, _count = 0;
  mutable KelFeatureContainer* _in = nullptr;
  void Locate(uint32_t k) const {
    const size_t c = ContainerOf(k);
    _from = containerStarts[c];
    _count = ContainerEnd(c) - _from;
    _in = containers[c];
  }
  // fn(k, feature) for every feature read, in order.
  template <class Fn>
  void ForEachRead(Fn fn) const {
    for (size_t c = 0; c < containers.size(); ++c) {
      const uint32_t end = ContainerEnd(c);
      for (uint32_t k = containerStarts[c]; k < end; ++k) fn(k, containers[c]->MadeMember(k - containerStarts[c]));
    }
  }
  // The links of one attribute of one feature: the next `count` of `ids`,
  // the runs in the order of the features.
  struct LinkRun {
    uint32_t feature;
    int32_t slot;
    int32_t element;  // version 2: its place in the feature's list
    uint32_t count : 31;
    uint32_t list : 1;
  };
  KelChunkedList<LinkRun, 12> runs;
  // The ids the runs name, 4 bytes a link: an id outside [0, kIdAside)
  // waits in idsAside, in the order of `ids`. Finish reads them in order.
  static constexpr uint32_t kIdAside = UINT32_MAX;
  KelChunkedList<uint32_t, 14> ids;
  std::vector<int64_t> idsAside;
  void AddId(int64_t id) {
    if (id >= 0 && id < kIdAside) {
      ids.push_back(static_cast<uint32_t>(id));
      return;
    }
    idsAside.push_back(id);
    ids.push_back(kIdAside);
  }
  size_t idAt = 0, idAsideAt = 0;  // the next id Finish reads
  int64_t NextId() {
    const uint32_t v = ids[idAt++];
    return v != kIdAside ? int64_t{v} : idsAside[idAsideAt++];
  }
  // The links of one value of an opaque record, resolved into its targets:
  // opaqueIds[first .. first + count).
  struct OpaqueRun {
    KelDocumentKept::Record* record;
    uint32_t feature;
    int32_t element;
    uint32_t first, count;
  };
  std::vector<OpaqueRun> opaqueRuns;
  std::vector<int64_t> opaqueIds;
  IdTable byId;                                                // version 1; later versions number the features in order
  std::unordered_map<std::string, KelFeature*> startUpByName;  // "catalog\nname"
  std::string key, scratch, scratch2;
  std::vector<char> given;  // version 1: slots given a value in the record being read

  // The start-up `name` of `catalog`, or null when no catalog declares it.
  KelFeature* LookUpStartUp(std::string_view catalog, std::string_view name);
  KelFeature* FindStartUp(std::string_view catalog, std::string_view name, const Place& where);
  // The start-up of the values `su` ("startUp") and `cat` ("catalog") of a
  // record or a reference at `where`, 0 for a member not given.
  KelFeature* StartUpIn(const Tokens& t, uint32_t su, uint32_t cat, const Place& where);
  static int SlotNamed(const KelStartUpDef* def, std::string_view name, const Place& where);
  static double Real(const Tokens& t, uint32_t v, const Place& where);
  // A new feature of `startUp` in `into`, the last one read, holding its
  // first `slots` slots (every one for a negative count: a write past those
  // held gives it every slot, the dearer way).
  KelFeature* Make(KelFeature* startUp, std::string_view name, KelFeatureContainer* into, int slots = -1);
  // A value of slot `slot`; links are checked and kept for later.
  void Value(KelFeature* f, int slot, const Tokens& t, uint32_t v, const Place& where, int32_t element);
  static int64_t Id(const Tokens& t, uint32_t v, const Place& where);

  // Version 1: {"id", "startUp", "catalog", "name", "reference", "father",
  // "values"}, in any order.
  void RecordV1(const Tokens& t, KelFeatureContainer* into, const Place& where);

  // Version 2: the start-up table, [{"startUp", "catalog", "attributes"}].
  void StartUps(const Tokens& t, const Place& where);
  void Columns(const Tokens& t, uint32_t attributes, const Place& at, Listed* listed);
  KelFeature* ListedStartUp(int64_t index, const Place& where) const;
  // Version 2: [start-up, name, reference, father, values...]; its id is its
  // place among all features.
  void RecordV2(const Tokens& t, KelFeatureContainer* into, const Place& where);
  static std::string AttributeNote(const KelFeature* f, int slot);

  // Start-ups no catalog declares and the records of their features.
  void OpaqueStartUp(const Tokens& t, uint32_t attributes, uint32_t types, const Place& at, std::string_view name,
                     std::string_view catalog, Listed* listed);
  void OpaqueValues(KelFeature* f, const Listed& listed, const Tokens& t, uint32_t first, const Place& where);
  void OpaqueLinks(const OpaqueRun& run);
  void OpaqueFathers();

  // Once every feature exists.
  void Finish();
  // The JSON pointer of the k-th feature read.
  std::string RecordAt(uint32_t k) const;

  // The place of the feature of `id`, or -1.
  int64_t Find(int64_t id) const {
    if (version >= 2) return id >= 0 && id < static_cast<int64_t>(Count()) ? id : -1;
    return byId.Find(id);
  }

  template <class Where>
  KelFeature* Linked(int64_t id, Where where) const {
    const int64_t k = Find(id);
    if (k < 0) throw LoadError{where(), "no feature has the id " + std::to_string(id)};
    return FeatureAt(static_cast<uint32_t>(k));
  }

  void Links(const LinkRun& run);
  // True when `target`'s father is `f` through slot `slot` (a list may name
  // a feature more than once; another attribute may not).
  static bool AggregatesBy(const KelFeature* f, int slot, const KelFeature* target);
  void CheckFather(uint32_t k, const KelFeature* f) const {
    const uint16_t back = fathers[k];
    if (back == kNoFather ? !f->Father() : back != kFatherAside && version >= 2 && f->Father() == FeatureAt(k - back))
      return;
    CheckFatherById(k, f);
  }
  void CheckFatherById(uint32_t k, const KelFeature* f) const;
};

}  // namespace kel_documents

#endif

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
    return it == _sparse.end() ? -1 : it->second;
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

  // Every feature read, in order; links, references to features and the
  // father wait here until every feature exists.
  // 16 bytes a feature for the whole load: a reference to a feature (a
  // copy's; most refer to their start-up) and a father's id past 32 bits
  // wait aside, in the order of `made`.
  enum : uint8_t { kFatherGiven = 1, kReferencesFeature = 2, kFatherAside = 4 };
  struct Made {
    KelFeature* feature;
    uint32_t father;
    uint8_t flags;
  };
  std::vector<Made> made;
  struct Aside {
    uint32_t made;
    int64_t id;
  };
  std::vector<Aside> featureReferences, fathersAside;
  // The last feature read has the father `id`, or references the feature `id`.
  void SetFather(int64_t id);
  void SetFeatureReference(int64_t id);
  // The id of the father (kFatherGiven) or referenced feature
  // (kReferencesFeature) of feature k.
  int64_t FatherOf(uint32_t k) const;
  int64_t FeatureReferenceOf(uint32_t k) const;
  std::vector<uint32_t> containerStarts;  // index in `made` of each container's first feature
  // The links of one attribute of one feature: ids[first .. first + count).
  struct LinkRun {
    uint32_t feature;
    int32_t slot;
    int32_t element;  // version 2: its place in the feature's list
    uint32_t first, count;
    bool list;
  };
  std::vector<LinkRun> runs;
  // The links of one value of an opaque record, resolved into its targets.
  struct OpaqueRun {
    KelDocumentKept::Record* record;
    uint32_t feature;
    int32_t element;
    uint32_t first, count;
  };
  std::vector<OpaqueRun> opaqueRuns;
  std::vector<int64_t> ids;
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

  // The index in `made` of the feature of `id`, or -1.
  int64_t Find(int64_t id) const {
    if (version >= 2) return id >= 0 && id < static_cast<int64_t>(made.size()) ? id : -1;
    return byId.Find(id);
  }

  template <class Where>
  KelFeature* Linked(int64_t id, Where where) const {
    const int64_t k = Find(id);
    if (k < 0) throw LoadError{where(), "no feature has the id " + std::to_string(id)};
    return made[static_cast<size_t>(k)].feature;
  }

  void Links(const LinkRun& run);
  // True when `target`'s father is `f` through slot `slot` (a list may name
  // a feature more than once; another attribute may not).
  static bool AggregatesBy(const KelFeature* f, int slot, const KelFeature* target);
  void CheckFather(uint32_t k) const;
};

}  // namespace kel_documents

#endif

// Private to the documents: what a loaded document's file held that the
// modeler cannot hold, kept for the next save so that nothing is lost.
//
// - Members of the top object and of containers that the format does not
//   know, with their values as JSON text.
// - Features of start-ups that no catalog declares ("opaque" features). Each
//   becomes a feature of a stand-in start-up, of the listed name and catalog,
//   whose only attribute aggregates the features the record named as its
//   children, so that fathers, removal and the other features' links to it
//   behave as usual. Its values are kept as read: JSON text, and the features
//   its links name, held here so that their ids can be written anew.
//
// The store holds a reference on every feature and start-up it names, so a
// pointer in it never names another object; a feature removed since is left
// out of the save. It lives as long as the document.
#ifndef KEL_PLATFORM_DOCUMENTS_KELDOCUMENTKEPT_H
#define KEL_PLATFORM_DOCUMENTS_KELDOCUMENTKEPT_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "features/KelFeaturesInternal.h"

struct KelDocumentKept {
  // A member the format does not know.
  struct Member {
    std::string key;   // as read (unescaped)
    std::string json;  // its value, as compact JSON
  };
  std::vector<Member> members;  // of the top object, in order
  struct ContainerMembers {
    KelIContainer_var container;
    std::vector<Member> members;
  };
  std::vector<ContainerMembers> containerMembers;

  // A start-up no catalog declares, as the file listed it.
  struct StartUp {
    KelISpecObject_var startUp;  // the stand-in
    std::string name, catalog;
    std::vector<std::string> attributes;  // the columns of its records
    std::vector<std::string> types;       // by column; empty when the file gave none
  };
  std::vector<StartUp> startUps;

  // One value of an opaque record: JSON text, or links to features.
  struct Value {
    enum Kind : uint8_t { kNull, kJson, kLink, kLinks } kind = kNull;
    std::string json;               // kJson
    uint32_t first = 0, count = 0;  // kLink, kLinks: targets[first .. first + count)
  };
  struct Record {
    KelISpecObject_var feature;
    std::vector<Value> values;                // by column
    std::vector<KelISpecObject_var> targets;  // of the links, in order
  };
  std::unordered_map<const KelFeature*, Record> records;

  // The stand-in start-up's entry, or null when `startUp` is none.
  const StartUp* StartUpOf(const KelFeature* startUp) const {
    for (const StartUp& s : startUps)
      if (s.startUp.get() == static_cast<const KelISpecObject*>(startUp)) return &s;
    return nullptr;
  }
  const Record* RecordOf(const KelFeature* f) const {
    auto it = records.find(f);
    return it == records.end() ? nullptr : &it->second;
  }
  ContainerMembers& MembersOf(KelIContainer* container) {
    for (ContainerMembers& c : containerMembers)
      if (c.container.get() == container) return c;
    containerMembers.push_back(ContainerMembers{KelIContainer_var(container), {}});
    return containerMembers.back();
  }
};

namespace kel_documents {
// True for the definition of a stand-in start-up.
bool IsOpaqueDef(const KelStartUpDef* def);
// A stand-in start-up of `name` in `catalog` (one reference).
KelFeature* NewOpaqueStartUp(const std::string& name, const std::string& catalog);
// The kept store of `document`, made on first use.
KelDocumentKept& KeptOf(KelDocument& document);
}  // namespace kel_documents

#endif

// Keys of message and resource catalogs contributed by frameworks at run
// time (KelCatalogParts.h).
#include <string>
#include <unordered_map>

#include "objects/KelSystemImpl.h"
#include "platform/KelCatalogParts.h"
#include "platform/KelSystem.h"

namespace {

typedef std::unordered_map<std::string, std::string> Entries;

// By "kind\ncatalog". Never destroyed: looked up until the process ends.
std::unordered_map<std::string, Entries>& Contributed() {
  static auto* catalogs = new std::unordered_map<std::string, Entries>();
  return *catalogs;
}

void Add(const char* kind, const char* catalogName, const KelCatalogEntries& entries) {
  if (!catalogName || !KelIsSafeName(catalogName)) return;
  Entries& catalog = Contributed()[std::string(kind) + "\n" + catalogName];
  for (const auto& entry : entries) catalog[entry.first] = entry.second;
  KelNextCatalogGeneration();  // a contributed text may replace one served before
}

}  // namespace

const std::string* KelContributedEntry(const char* kind, const char* catalogName, const char* key) {
  const auto& catalogs = Contributed();
  if (catalogs.empty()) return nullptr;
  auto catalog = catalogs.find(std::string(kind) + "\n" + catalogName);
  if (catalog == catalogs.end()) return nullptr;
  auto it = catalog->second.find(key);
  return it == catalog->second.end() ? nullptr : &it->second;
}

void KelAddMessageEntries(const char* catalogName, const KelCatalogEntries& entries) {
  Add("msg", catalogName, entries);
}

void KelAddResourceEntries(const char* catalogName, const KelCatalogEntries& entries) {
  Add("rsc", catalogName, entries);
}

// Private to the platform: helpers shared by the system-service sources.
#ifndef KEL_PLATFORM_SRC_KELSYSTEMIMPL_H
#define KEL_PLATFORM_SRC_KELSYSTEMIMPL_H

#include <string>

// True when `path` names an existing regular file.
bool KelIsRegularFile(const std::string& path);

// The text a framework contributed for `key` of the catalog `catalogName` of
// kind "msg" or "rsc" (KelCatalogParts.h), or null; it lives for the process.
const std::string* KelContributedEntry(const char* kind, const char* catalogName, const char* key);
// Catalogs read so far were forgotten: KelCatalogGeneration changes.
void KelNextCatalogGeneration();

#endif

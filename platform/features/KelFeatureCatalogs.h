// Private to the platform: the feature catalogs read so far (start-ups by
// catalog file) and the parts frameworks contribute to them.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATURECATALOGS_H
#define KEL_PLATFORM_FEATURES_KELFEATURECATALOGS_H

#include <string>

#include "platform/KelTypes.h"

class KelFeature;

namespace kel_feature_catalogs {
// The start-up `name` of catalog file `catalogFile` (read on first need), or
// null.
KelFeature* FindStartUp(const std::string& catalogFile, const std::string& name);
// The start-up `name` in any catalog read so far, or null.
KelFeature* FindLoadedStartUp(const std::string& name);
// Parses `text` (.feat syntax, named `partName` in messages), resolves it
// against the start-ups read so far and adds it to catalog `catalogFile`,
// which is read first when needed. S_OK, or E_FAIL with *error and nothing
// added.
HRESULT AddStartUps(const std::string& catalogFile, const std::string& partName, const std::string& text,
                    std::string* error);
// True when `catalogFile` was read and can be used.
bool IsRead(const std::string& catalogFile);
// True when some root has files of `catalogFile` (read on first need) but
// they do not make a usable catalog; *error says why.
bool IsBroken(const std::string& catalogFile, std::string* error);
}  // namespace kel_feature_catalogs

// Parts that frameworks contribute (KelCatalogParts.h).
namespace kel_feature_catalog_parts {
// Called when `catalogFile` has just been read: adds its parts and runs its
// sources not run yet.
void CatalogRead(const std::string& catalogFile);
}  // namespace kel_feature_catalog_parts

#endif

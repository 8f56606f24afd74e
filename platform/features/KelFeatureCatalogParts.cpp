// Feature-catalog parts and their sources, contributed by frameworks at run
// time (KelCatalogParts.h).
#include <string>
#include <vector>

#include "objects/KelSystemImpl.h"
#include "features/KelFeaturesInternal.h"
#include "platform/KelCatalogParts.h"
#include "platform/KelSystem.h"

namespace {

struct Part {
  std::string catalog, name, text;
};

struct Source {
  std::string catalog;
  void (*contribute)();
  bool run = false;
};

struct Parts {
  std::vector<Part> parts;      // in the order added
  std::vector<Source> sources;  // in the order registered
};

// Never destroyed: sources register from static initialisers of frameworks.
Parts& Contributed() {
  static Parts* parts = new Parts();
  return *parts;
}

HRESULT Commit(const Part& part, std::string* error) {
  std::string message;
  const HRESULT status = kel_feature_catalogs::AddStartUps(part.catalog, part.name, part.text, &message);
  if (KelFailed(status)) {
    KelAddDataDiagnostic(message);
    if (error) *error = message;
  }
  return status;
}

void RunSources(const std::string& catalogFile) {
  // By index: a source may register another one or add parts.
  for (size_t i = 0; i < Contributed().sources.size(); ++i) {
    Source& source = Contributed().sources[i];
    if (source.run || source.catalog != catalogFile) continue;
    source.run = true;
    source.contribute();
  }
}

}  // namespace

void kel_feature_catalog_parts::CatalogRead(const std::string& catalogFile) {
  // Parts added before, then the sources, which add theirs at once.
  const std::vector<Part> parts = Contributed().parts;
  for (const Part& part : parts)
    if (part.catalog == catalogFile) Commit(part, nullptr);
  RunSources(catalogFile);
}

HRESULT KelAddFeatureCatalogPart(const char* catalogFile, const char* partName, const std::string& text,
                                 std::string* error) {
  if (!catalogFile || !partName) {
    if (error) *error = "no catalog or part name";
    return E_FAIL;
  }
  Part part{catalogFile, partName, text};
  Contributed().parts.push_back(part);
  KelNextCatalogGeneration();
  if (!kel_feature_catalogs::IsRead(catalogFile)) return S_OK;
  return Commit(part, error);
}

KelFeatureCatalogSource::KelFeatureCatalogSource(const char* catalogFile, void (*contribute)()) {
  if (!catalogFile || !contribute) return;
  Contributed().sources.push_back(Source{catalogFile, contribute});
  if (kel_feature_catalogs::IsRead(catalogFile)) RunSources(catalogFile);
}

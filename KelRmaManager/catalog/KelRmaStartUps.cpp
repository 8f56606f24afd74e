#include "catalog/KelRmaStartUps.h"

#include <vector>

#include "platform/KelSystem.h"

namespace {

struct Found {
  KelString type;
  KelISpecObject* startUp;
};

// Start-ups found since the generation was taken; never destroyed, so that
// no start-up is released during static destruction.
struct Cache {
  unsigned long generation = 0;
  std::vector<Found> found;
};

Cache& TheCache() {
  static Cache* cache = new Cache();
  return *cache;
}

}  // namespace

KelISpecObject* KelRmaFindStartUp(const KelString& type) {
  Cache& cache = TheCache();
  if (cache.generation != KelCatalogGeneration()) {
    cache.found.clear();
    cache.generation = KelCatalogGeneration();
  }
  // A handful of types: a scan beats a hash of the name.
  for (const Found& f : cache.found)
    if (f.type == type) return f.startUp;
  KelOsmSUHandler handler(KelUnicodeString(type), KelUnicodeString(""), KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var startUp;
  if (KelFailed(handler.RetrieveSU(startUp)) || !startUp) return nullptr;
  cache.found.push_back(Found{type, startUp.get()});
  return startUp.get();
}

HRESULT KelRmaInstanciate(const KelString& type, KelIContainer* container, const KelUnicodeString& name,
                          KelISpecObject_var& made) {
  made = nullptr;
  KelISpecObject* startUp = container ? KelRmaFindStartUp(type) : nullptr;
  if (!startUp) return E_FAIL;
  made.Attach(startUp->Instanciate(name, container, nullptr));
  return made ? S_OK : E_FAIL;
}

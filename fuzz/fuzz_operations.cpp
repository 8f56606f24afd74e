// Operation-sequence fuzzer of the library.
//
// The input chooses a sequence of calls on one document: shaders of the
// sample kinds, parameters of every kind, values (NaN, infinities, doubles
// beyond float range written by another client, empty, long and non-UTF-8
// strings and file names), node links, node lists, copies and removals,
// materials and their shaders, start-up re-binding, upgrades, failing
// writes, and save and reload. The harness (operations/) keeps a model of
// what each read must give back and checks it after every step.
//
// Between inputs: the live component count returns to its start once the
// document is closed, and the process-wide objects (start-ups, attribute
// keys) hold as many references as before, so that a leaked reference to one
// of them is blamed on the input that took it.
#include <cstdint>
#include <string>
#include <vector>

#include "KelFuzzSupport.h"
#include "operations/KelOpsHarness.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

// The references an object holds, the caller's excluded.
ULONG References(KelBaseUnknown* object) {
  object->AddRef();  // paired at once: reads the count
  return object->Release();
}

// The start-ups the runs use, and the keys the warm-up met, with the
// references each holds at rest (no document open). Start-ups are looked up
// by name each time, as reading the catalogs again replaces them; their
// count is taken before the warm-up, so that a reference the warm-up leaks
// is not taken for the rest state.
class ProcessWideReferences {
 public:
  void TakeStartUps() {
    for (const KindInfo& info : kel_fuzz::kKinds) _startUps.emplace_back("KelRmaCatalog.feat", info.type);
    for (const std::string& kind : kel_fuzz::Harness::Kinds()) _startUps.emplace_back("KelRmaCatalog.feat", kind);
    _startUps.emplace_back("KelRmaCatalog.feat", "KelRmaShader");
    _startUps.emplace_back("KelRmaCatalog.feat", "KelRmaParameter");
    _startUps.emplace_back("RenderingMaterial.feat", "RenderingMaterial");
    _atRest = Counts();
  }

  // The keys live for the process once made: the warm-up makes them.
  void TakeKeys(const std::vector<KelISpecAttrKey*>& keys) {
    _keys = keys;
    const std::vector<ULONG> counts = Counts();
    _atRest.insert(_atRest.begin(), counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(keys.size()));
  }

  void Check(const char* after) const {
    const std::vector<ULONG> now = Counts();
    for (size_t n = 0; n < now.size(); ++n)
      KEL_FUZZ_CHECK(now[n] == _atRest[n], "after %s, %s holds %ld references more than before", after, Name(n).c_str(),
                     static_cast<long>(now[n]) - static_cast<long>(_atRest[n]));
  }

 private:
  using KindInfo = kel_fuzz::KindInfo;

  // The keys' counts, then the start-ups'.
  std::vector<ULONG> Counts() const {
    std::vector<ULONG> counts;
    for (KelISpecAttrKey* key : _keys) counts.push_back(References(key));
    for (const auto& [catalog, name] : _startUps) {
      KelOsmSUHandler handler(KelUnicodeString(name), KelUnicodeString(""), KelUnicodeString(catalog));
      KelISpecObject_var startUp;
      handler.RetrieveSU(startUp);
      counts.push_back(startUp ? References(startUp) - 1 : 0);  // less the handle's own
    }
    return counts;
  }

  std::string Name(size_t n) const {
    if (n < _keys.size()) return std::string("the attribute key ") + _keys[n]->GetName();
    return "the start-up " + _startUps[n - _keys.size()].second;
  }

  std::vector<KelISpecAttrKey*> _keys;  // they live for the process
  std::vector<std::pair<std::string, std::string>> _startUps;
  std::vector<ULONG> _atRest;
};

ProcessWideReferences g_processWide;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelFuzzScratchRoot();  // made before the fuzzer starts its threads
  KelAddRoot(KEL_BUILD_ROOT "/samples/upgrade-root");
  KelFuzzLoadFrameworks();
  kel_fuzz::LoadCatalogs();
  uint8_t none = 0;
  FuzzedDataProvider empty(&none, 0);
  std::vector<KelISpecAttrKey*> keys;
  g_processWide.TakeStartUps();
  kel_fuzz::Harness(empty).WarmUp(keys);
  g_processWide.TakeKeys(keys);
  g_processWide.Check("the warm-up");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long live = KelBaseUnknown::LiveComponents();
  {
    FuzzedDataProvider input(data, size);
    kel_fuzz::Harness(input).Run();
  }
  const long now = KelBaseUnknown::LiveComponents();
  KEL_FUZZ_CHECK(now == live, "%ld components left alive after the document was closed", now - live);
  g_processWide.Check("the input");
  return 0;
}

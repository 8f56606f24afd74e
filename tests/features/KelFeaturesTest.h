// Shared fixture of the feature-modeler tests: a document with one container,
// the rendering-material catalog read before the live-component count is
// taken (its start-ups and keys live as long as the catalog), and helpers to
// make features and resolve keys through the public services.
#ifndef KEL_TESTS_FEATURES_KELFEATURESTEST_H
#define KEL_TESTS_FEATURES_KELFEATURESTEST_H

#include <memory>
#include <string>
#include <vector>

#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "support/KelTestSupport.h"

class KelFeaturesTest : public KelLiveComponentTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error), S_OK) << error;
    KelLiveComponentTest::SetUp();
    _document = std::make_unique<KelDocument>();
    _container.Attach(_document->GetContainer());
  }
  void TearDown() override {
    _container = nullptr;
    _document.reset();
    KelLiveComponentTest::TearDown();
  }

  // A new feature of `startUp` of "KelRmaCatalog.feat" in `container`.
  static KelISpecObject_var Make(const char* startUp, KelIContainer* container, const char* name = "") {
    KelOsmSUHandler handler(KelUnicodeString(startUp), KelUnicodeString(), KelUnicodeString("KelRmaCatalog.feat"));
    KelISpecObject_var made;
    EXPECT_EQ(handler.Instanciate(made, container, KelUnicodeString(name)), S_OK) << startUp;
    return made;
  }
  KelISpecObject_var Make(const char* startUp, const char* name = "") { return Make(startUp, _container, name); }

  // The key of `attribute` of `startUp`, resolved with `feature`'s access.
  static KelISpecAttrKey* Key(KelISpecObject* feature, const char* startUp, const char* attribute) {
    KelSpecAttrKeyServices record = {"KelRmaCatalog", startUp, attribute, nullptr};
    return KelSpecAttrKeyServices::Get(record, KelISpecAttrAccess_var(feature));
  }

  static std::string Text(const KelUnicodeString& s) { return s.str(); }
  static KelISpecAttrAccess_var A(KelISpecObject* f) { return KelISpecAttrAccess_var(f); }
  // The features of a link attribute, in order (empty when it holds none).
  static std::vector<KelISpecObject*> List(KelISpecObject* f, KelISpecAttrKey* key) {
    std::unique_ptr<KelListValKelBaseUnknown_var> list(A(f)->ListSpecObjects(key));
    std::vector<KelISpecObject*> out;
    if (list)
      for (const KelBaseUnknown_var& e : *list) out.push_back(KelISpecObject_var(e.get()).get());
    return out;
  }

  std::unique_ptr<KelDocument> _document;
  KelIContainer_var _container;
};

// A scratch folder, removed with everything in it when the object dies.
class KelFeaturesScratch : public KelScratchDir {
 public:
  KelFeaturesScratch() : KelScratchDir("kelrma-features") {}
};

// A feature-modeler test with a scratch root for catalogs of its own. The
// catalogs are forgotten and the rendering-material one read again when the
// test ends, so that the start-ups of its own catalogs go; a test that
// declares attributes keeps to names and types already known, since keys
// live for the process.
class KelFeatureCatalogTest : public KelFeaturesTest {
 protected:
  void SetUp() override {
    KelFeaturesTest::SetUp();
    _scratch = std::make_unique<KelFeaturesScratch>();
    KelAddRoot(_scratch->path());
  }
  void TearDown() override {
    // The scratch root goes; the catalogs are read again without it.
    _scratch.reset();
    KelForgetFeatureCatalogs();
    ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat"), S_OK);
    KelFeaturesTest::TearDown();
  }
  // Writes share/kelrma/feat/<relative> in the scratch root.
  std::string WriteFeat(const std::string& relative, const std::string& text) {
    return _scratch->Write("share/kelrma/feat/" + relative, text);
  }
  // The start-up `name` of catalog file `catalog`, or null.
  static KelISpecObject_var StartUp(const char* catalog, const char* name) {
    KelOsmSUHandler handler{KelUnicodeString(name), KelUnicodeString(), KelUnicodeString(catalog)};
    KelISpecObject_var startUp;
    handler.RetrieveSU(startUp);
    return startUp;
  }

  std::unique_ptr<KelFeaturesScratch> _scratch;
};

#endif

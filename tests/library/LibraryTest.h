// Test harness of the library's extensions: a document built through the
// platform, with the library linked and the sample frameworks loaded as a
// host loads them, reached only through interfaces.
//
// Each test starts from a fresh document with an event counter observing the
// display events, and ends with every component it made released (the live
// count back to its start). Frameworks loaded: SampleMaterial, plus the
// parameter-defaults framework named by KEL_TEST_DIALOGS ("" for none).
#ifndef KEL_TESTS_LIBRARY_LIBRARYTEST_H
#define KEL_TESTS_LIBRARY_LIBRARYTEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "platform/KelDictionary.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"
#include "support/KelDocumentTest.h"

extern "C" int ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager();

// Counts the graphic-material change events and remembers the source and
// the values of the last one.
class EventCounter : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override {
    const auto* modify = dynamic_cast<const KelModifyAttribut*>(&event);
    if (!modify || modify->GetInterfaceId() != IID_KelIGraphicMaterial()) return;
    ++count;
    lastSource = source;
    lastObject = modify->GetObject() ? modify->GetObject()->GetImpl() : nullptr;
    lastHandle = modify->GetHandle().get();
    lastKind = modify->GetKind();
    lastPathObject = modify->GetPath().GetObject();
  }
  // The last event is about `material` (any interface of its feature): the
  // object and the handle are the material, the kind 0, the path empty.
  ::testing::AssertionResult LastEventIsAbout(KelBaseUnknown* material) const {
    KelBaseUnknown* feature = material ? material->GetImpl() : nullptr;
    if (count == 0) return ::testing::AssertionFailure() << "no event";
    if (lastSource != feature) return ::testing::AssertionFailure() << "dispatched by another feature";
    if (lastObject != feature) return ::testing::AssertionFailure() << "the event's object is not the material";
    if (lastHandle != feature) return ::testing::AssertionFailure() << "the event's handle is not the material";
    if (lastKind != KelAttributKindAll) return ::testing::AssertionFailure() << "kind " << lastKind;
    if (lastPathObject) return ::testing::AssertionFailure() << "the path names an object";
    return ::testing::AssertionSuccess();
  }
  int count = 0;
  KelBaseUnknown* lastSource = nullptr;
  KelBaseUnknown* lastObject = nullptr;
  KelBaseUnknown* lastHandle = nullptr;
  KelAttributKind lastKind = KelAttributKindAll;
  KelBaseUnknown* lastPathObject = nullptr;
};

class LibraryTest : public KelDocumentTest<EventCounter> {
 protected:
  static void SetUpTestSuite() {
    // The one call into the library some of these executables make: it keeps
    // the library linked, so that its rows are entered (its value is the
    // exports test's to check).
    ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager();
    KelAddRoot(KEL_FIXTURE_ROOT);
    std::string error;
    ASSERT_EQ(KelLoadFramework("SampleMaterial", &error), S_OK) << error;
    if (*KEL_TEST_DIALOGS) {
      ASSERT_EQ(KelLoadFramework(KEL_TEST_DIALOGS, &error), S_OK) << error;
    }
    // Catalogs and their start-ups and keys live for the process: read them
    // before the live count is taken.
    ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error), S_OK) << error;
    ASSERT_EQ(KelLoadFeatureCatalog("RenderingMaterial.feat", &error), S_OK) << error;
    ASSERT_EQ(KelLoadFeatureCatalog("LibraryTestsForeign.feat", &error), S_OK) << error;
  }

  void TearDown() override {
    _shader = nullptr;
    _material = nullptr;
    KelDocumentTest<EventCounter>::TearDown();
  }

  // A new feature of `startUp` in `catalog`, as interface I (null when it
  // cannot be made or does not answer I).
  template <class I>
  KelVar<I> New(const char* startUp, const char* catalog = "KelRmaCatalog.feat") {
    return KelVar<I>(NewFeature(startUp, catalog).get());
  }
  // A feature of an older catalog: a start-up without attributes whose late
  // type is given the parent `servedAs`, so that the library serves it.
  template <class I>
  KelVar<I> NewBare(const char* startUp, const char* servedAs) {
    KelLateType::Intern(startUp)->SetParent(KelLateType::Intern(servedAs));
    return New<I>(startUp, "LibraryTestsForeign.feat");
  }
  int FeatureCount() const { return _document->FeatureCount(); }
  KelIRmaShader_var NewShader(const char* type = "LibTestShader") { return New<KelIRmaShader>(type); }
  KelIRmaShaderSupport_var NewMaterial() {
    return New<KelIRmaShaderSupport>("RenderingMaterial", "RenderingMaterial.feat");
  }
  // A parameter created by `shader`, named `name`.
  static KelIRmaParameter_var NewParameter(KelIRmaShader* shader, const char* name, const char* type) {
    KelIRmaParameter_var parameter;
    EXPECT_EQ(shader->CreateParameter(name, type, parameter.Put()), S_OK) << type;
    return parameter;
  }
  // Makes `shader` the material's shader without going through the library.
  static void Attach(KelBaseUnknown* material, KelIRmaShader* shader) {
    KelIRenderingMaterial_var rendering(material);
    ASSERT_TRUE(rendering);
    rendering->SetShader(shader);
  }
  // A parameter in a shader carried by a material, ready for values; the
  // events of building it are not counted.
  KelIRmaParameter_var ParameterOnMaterial(const char* name, const char* type) {
    _material = NewMaterial();
    _shader = NewShader();
    EXPECT_NO_FATAL_FAILURE(Attach(_material, _shader));
    KelIRmaParameter_var parameter = NewParameter(_shader, name, type);
    events.count = 0;
    return parameter;
  }

  // Raw attribute access on a component's feature, for checks beside the
  // library.
  static KelISpecAttrAccess_var Access(KelBaseUnknown* component) { return KelISpecAttrAccess_var(component); }

  KelIRmaShaderSupport_var _material;
  KelIRmaShader_var _shader;
};

#endif

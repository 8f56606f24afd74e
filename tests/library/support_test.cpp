// The shader seen from its rendering material.
#include <vector>

#include "LibraryTest.h"
#include "platform/KelExtensionClass.h"

namespace {

// Withholds KelIRenderingMaterial from the features of
// "LibTestUnrenderedMaterial": this row of their own late type is found
// before the material framework's row on "RenderingMaterial", and it makes
// no binding.
class WithheldRendering : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS_NAMED(WithheldRendering, "LibTestWithheldRendering", "LibTestUnrenderedMaterial",
                                    "LibraryTests")
 public:
  // A null result leaves the handle built from such a material empty, which
  // WithoutRenderingMaterialNothingIsSetOrSent asserts before it goes on.
  static KelBaseUnknown* NoBinding(KelBaseUnknown*, KelBaseUnknown*) { return nullptr; }
};
// As an object at namespace scope the row is built during static initialisation, so it is in place
// before a test asks the material for the interface.
const KelFillDictionary g_withheld(WithheldRendering::MetaObject(), KelIRenderingMaterial::MetaObject(),
                                   &WithheldRendering::NoBinding, nullptr, 1);

// Start-ups are compared by address here: the helpers give plain pointers that own nothing and
// serve as identities, to be matched before and after the catalogs are reloaded.
class SupportTest : public LibraryTest {
 protected:
  static KelBaseUnknown* StartUpOf(KelBaseUnknown* component) {
    KelISpecObject_var feature(component);
    KelISpecObject_var startUp(KelAdopt, feature->GetStartUp());
    return startUp.get();  // start-ups live with their catalog
  }
  // Works as StartUpOf does, for the feature's reference; the rebinding test checks both links,
  // since one could be moved without the other.
  static KelBaseUnknown* ReferenceOf(KelBaseUnknown* component) {
    KelISpecObject_var feature(component);
    KelISpecObject_var reference(KelAdopt, feature->GetReference());
    return reference.get();
  }
  // Looks the type up by name in the catalog as it is loaded at the time of the call, so the same
  // arguments give another pointer once the catalogs have been read again.
  static KelBaseUnknown* CurrentStartUp(const char* type, const char* catalog = "KelRmaCatalog.feat") {
    KelOsmSUHandler handler(KelUnicodeString(type), KelUnicodeString(""), KelUnicodeString(catalog));
    KelISpecObject_var startUp;
    handler.RetrieveSU(startUp);
    return startUp.get();
  }
};

TEST_F(SupportTest, SetShaderHandsTheShaderToTheMaterialAndNotifies) {
  KelIRmaShaderSupport_var material = NewMaterial();
  KelIRmaShader_var shader = NewShader();
  EXPECT_EQ(material->SetShader(shader), S_OK);
  EXPECT_EQ(events.count, 1);
  EXPECT_TRUE(events.LastEventIsAbout(material));
  KelIRmaShader_var got;
  EXPECT_EQ(material->GetShader(got.Put()), S_OK);
  ASSERT_TRUE(got);
  // Implementations are compared, not handles, since two interface pointers to one component need
  // not be equal.
  EXPECT_EQ(got->GetImpl(), shader->GetImpl());

  // Null is passed on, and notified too.
  EXPECT_EQ(material->SetShader(nullptr), S_OK);
  EXPECT_EQ(events.count, 2);
  EXPECT_EQ(material->GetShader(got.Put()), S_OK);
  EXPECT_FALSE(got);
  EXPECT_EQ(material->GetShader(nullptr), E_FAIL);
}

TEST_F(SupportTest, WithoutRenderingMaterialNothingIsSetOrSent) {
  KelIRmaShaderSupport_var material =
      New<KelIRmaShaderSupport>("LibTestUnrenderedMaterial", "LibraryTestsForeign.feat");
  ASSERT_TRUE(material);
  ASSERT_FALSE(KelIRenderingMaterial_var(material.get()));
  KelIRmaShader_var shader = NewShader();
  EXPECT_EQ(material->SetShader(shader), E_FAIL);
  EXPECT_EQ(events.count, 0);
  KelIRmaShader* slot = shader.get();  // no reference: the call must leave it alone
  EXPECT_EQ(material->GetShader(&slot), E_FAIL);
  EXPECT_EQ(slot, shader.get());
  KelISpecObject_var father(KelAdopt, KelISpecObject_var(shader.get())->GetFather());
  EXPECT_FALSE(father) << "the shader was given to nobody";
}

// KelRmaShaderOf and KelRmaNodeOf hand over what the getters return as a
// handle, null with the getter's code when there is nothing to hand over.
TEST_F(SupportTest, ShaderOfAndNodeOfAdoptWhatTheGettersHandOver) {
  HRESULT status = S_OK;
  EXPECT_FALSE(KelRmaShaderOf(nullptr, &status));
  EXPECT_EQ(status, E_FAIL);
  KelIRmaShaderSupport_var unrendered =
      New<KelIRmaShaderSupport>("LibTestUnrenderedMaterial", "LibraryTestsForeign.feat");
  EXPECT_FALSE(KelRmaShaderOf(unrendered, &status));
  EXPECT_EQ(status, E_FAIL);
  KelIRmaParameter_var parameter = ParameterOnMaterial("bump", "KelRmaVoid");
  EXPECT_FALSE(KelRmaShaderOf(parameter, &status)) << "a parameter carries no shader";
  EXPECT_EQ(status, E_NOINTERFACE);
  KelIRmaShaderSupport_var empty = NewMaterial();
  EXPECT_FALSE(KelRmaShaderOf(empty, &status));
  EXPECT_EQ(status, S_OK);
  const KelIRmaShader_var shader = KelRmaShaderOf(_material, &status);
  ASSERT_TRUE(shader);
  EXPECT_EQ(shader->GetImpl(), _shader->GetImpl());

  EXPECT_FALSE(KelRmaNodeOf(nullptr, &status));
  EXPECT_EQ(status, E_FAIL);
  EXPECT_FALSE(KelRmaNodeOf(parameter, &status)) << "nothing linked yet";
  EXPECT_EQ(status, E_FAIL);
  KelIRmaShader_var node = NewShader("KelRmaShader");
  ASSERT_EQ(_shader->AddNode(node), S_OK);
  ASSERT_EQ(parameter->SetNode(node), S_OK);
  const KelIRmaShader_var linked = KelRmaNodeOf(parameter, &status);
  EXPECT_EQ(status, S_OK);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->GetImpl(), node->GetImpl());
}

TEST_F(SupportTest, UpdateStartUpsWithoutShaderFails) {
  KelIRmaShaderSupport_var material = NewMaterial();
  EXPECT_EQ(material->UpdateStartUps(), E_FAIL);
}

// After the catalogs are read again, the shader and its direct nodes take
// the new start-ups; a node whose type is not in "KelRmaCatalog.feat" stays.
TEST_F(SupportTest, UpdateStartUpsRebindsTheShaderAndItsDirectNodes) {
  KelIRmaShaderSupport_var material = NewMaterial();
  KelIRmaShader_var shader = NewShader();
  ASSERT_NO_FATAL_FAILURE(Attach(material, shader));
  KelIRmaShader_var first = NewShader("KelRmaShader");
  KelIRmaShader_var foreign = New<KelIRmaShader>("LibTestForeignShader", "LibraryTestsForeign.feat");
  KelIRmaShader_var third = NewShader("KelRmaShader");
  KelIRmaShader_var grandChild = NewShader("KelRmaShader");
  ASSERT_TRUE(foreign);
  for (KelIRmaShader* node : {first.get(), foreign.get(), third.get()}) ASSERT_EQ(shader->AddNode(node), S_OK);
  ASSERT_EQ(first->AddNode(grandChild), S_OK);
  KelBaseUnknown* oldShaderStartUp = StartUpOf(shader);
  KelBaseUnknown* foreignStartUp = StartUpOf(foreign);
  KelBaseUnknown* grandChildStartUp = StartUpOf(grandChild);

  KelForgetFeatureCatalogs();
  std::string error;
  ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error), S_OK) << error;
  ASSERT_EQ(KelLoadFeatureCatalog("RenderingMaterial.feat", &error), S_OK) << error;
  ASSERT_EQ(KelLoadFeatureCatalog("LibraryTestsForeign.feat", &error), S_OK) << error;
  ASSERT_NE(CurrentStartUp("LibTestShader"), oldShaderStartUp);

  EXPECT_EQ(material->UpdateStartUps(), S_OK);
  EXPECT_EQ(StartUpOf(shader), CurrentStartUp("LibTestShader"));
  EXPECT_EQ(ReferenceOf(shader), CurrentStartUp("LibTestShader"));
  for (KelIRmaShader* node : {first.get(), third.get()}) {
    EXPECT_EQ(StartUpOf(node), CurrentStartUp("KelRmaShader"));
    EXPECT_EQ(ReferenceOf(node), CurrentStartUp("KelRmaShader"));
  }
  EXPECT_EQ(StartUpOf(foreign), foreignStartUp);
  EXPECT_EQ(StartUpOf(grandChild), grandChildStartUp) << "only direct nodes";
}

TEST_F(SupportTest, UpdateStartUpsLeavesAShaderOfAnUnknownTypeAlone) {
  KelIRmaShaderSupport_var material = NewMaterial();
  KelIRmaShader_var foreign = New<KelIRmaShader>("LibTestForeignShader", "LibraryTestsForeign.feat");
  KelIRmaShader_var node = NewShader("KelRmaShader");
  ASSERT_EQ(foreign->AddNode(node), S_OK);
  ASSERT_NO_FATAL_FAILURE(Attach(material, foreign));
  KelBaseUnknown* nodeStartUp = StartUpOf(node);
  EXPECT_EQ(material->UpdateStartUps(), E_FAIL);
  EXPECT_EQ(StartUpOf(node), nodeStartUp);
}

}  // namespace

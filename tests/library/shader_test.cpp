// The shader feature: its attributes, parameters, nodes and label.
#include <functional>

#include "LibraryTest.h"
#include "platform/KelIAlias.h"

namespace {

// Tests the shader as a holder of attributes, parameters and nodes, and as the source of its own
// label. CreateParameter, AddParameter and AddNode fill its lists; ListParameters and ListNodes
// hand out a heap list whose entries each carry a reference. The caller must release those entries
// and delete the list, which Drain does here. The harness counts the live components, so a
// reference kept or dropped by mistake can show up after a test has otherwise passed.
class ShaderTest : public LibraryTest {
 protected:
  // Releases the references a list operation handed over, and the list.
  static std::vector<KelBaseUnknown*> Drain(KelListPtrKelBaseUnknown*& list) {
    std::vector<KelBaseUnknown*> features;
    // A list operation may leave the pointer null, which counts as no entries.
    if (!list) return features;
    for (KelBaseUnknown* p : *list) {
      // Taken before the Release below. The result holds no references and serves only to compare
      // identities.
      features.push_back(p->GetImpl());
      p->Release();
    }
    delete list;
    // The pointer is the caller's own, so clearing it lets the next list operation start afresh
    // instead of appending to a deleted list.
    list = nullptr;
    return features;
  }
};

TEST_F(ShaderTest, AttributesAreUnsetUntilWrittenAndReadBackAsWritten) {
  KelIRmaShader_var shader = NewShader();
  int usage = -1, version = -1;
  KelString output("untouched");
  EXPECT_EQ(shader->GetUsage(usage), E_FAIL);
  EXPECT_EQ(shader->GetVersion(version), E_FAIL);
  EXPECT_EQ(shader->GetOutputType(output), E_FAIL);
  EXPECT_EQ(usage, -1);
  EXPECT_EQ(version, -1);
  EXPECT_EQ(output, KelString("untouched"));

  EXPECT_EQ(shader->SetUsage(2), S_OK);
  EXPECT_EQ(shader->SetVersion(7), S_OK);
  EXPECT_EQ(shader->SetOutputType("KelRmaColor"), S_OK);
  EXPECT_EQ(shader->GetUsage(usage), S_OK);
  EXPECT_EQ(shader->GetVersion(version), S_OK);
  EXPECT_EQ(shader->GetOutputType(output), S_OK);
  EXPECT_EQ(usage, 2);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(output, KelString("KelRmaColor"));
  KelString type;
  EXPECT_EQ(shader->GetType(type), S_OK);
  EXPECT_EQ(type, KelString("LibTestShader"));
}

TEST_F(ShaderTest, CreateParameterNamesItAndListsItInOrder) {
  KelIRmaShader_var shader = NewShader();
  KelListPtrKelBaseUnknown* list = nullptr;
  // A shader that never had a parameter answers E_FAIL, not an empty list.
  EXPECT_EQ(shader->ListParameters(list), E_FAIL) << "no parameter yet";
  EXPECT_EQ(list, nullptr);

  const char* types[] = {"KelRmaScalar", "KelRmaVoid", "KelRmaMatrix"};
  for (const char* type : types) NewParameter(shader, (std::string("p_") + type).c_str(), type);
  ASSERT_EQ(shader->ListParameters(list), S_OK);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 3);
  // Positions in the list start at 1 and those in types at 0, so entry 1 is checked against
  // types[0], "KelRmaScalar", and must be named "p_KelRmaScalar".
  for (int i = 1; i <= 3; ++i) {
    KelIRmaParameter_var parameter((*list)[i]);
    KelString name, type;
    EXPECT_EQ(parameter->GetName(name), S_OK);
    EXPECT_EQ(parameter->GetType(type), S_OK);
    EXPECT_EQ(type, KelString(types[i - 1]));
    EXPECT_EQ(name, KelString("p_") + type);
  }
  Drain(list);
}

TEST_F(ShaderTest, CreateParameterFailuresAddNothing) {
  KelIRmaShader_var shader = NewShader();
  // With one parameter present ListParameters succeeds below, so the size of 1 proves that the
  // failed calls added nothing.
  NewParameter(shader, "kept", "KelRmaInteger");
  EXPECT_EQ(shader->CreateParameter("p", "KelRmaScalar", nullptr), E_FAIL);
  KelIRmaParameter_var parameter;
  EXPECT_EQ(shader->CreateParameter("p", "NoSuchStartUp", parameter.Put()), E_FAIL) << "the instantiation's code";
  EXPECT_FALSE(parameter);
  KelListPtrKelBaseUnknown* list = nullptr;
  ASSERT_EQ(shader->ListParameters(list), S_OK);
  EXPECT_EQ(Drain(list).size(), 1u);
}

// Naming fails after the parameter is made: it stays in the list, unnamed,
// and the caller is handed no reference (the harness counts what is left).
TEST_F(ShaderTest, CreateParameterThatCannotBeNamedHandsOutNothing) {
  // The new type inherits from KelRmaScalar, so a feature of it can be made and answers
  // KelIRmaParameter, yet storing its name fails.
  KelLateType::Intern("LibTestNamelessParameter")->SetParent(KelLateType::Intern("KelRmaScalar"));
  KelIRmaShader_var shader = NewShader();
  KelIRmaParameter_var parameter;
  EXPECT_EQ(shader->CreateParameter("p", "LibTestNamelessParameter", parameter.Put()), E_FAIL);
  EXPECT_FALSE(parameter);
  const std::vector<KelIRmaParameter_var> listed = KelRmaParametersOf(shader);
  ASSERT_EQ(listed.size(), 1u);
  KelString name;
  EXPECT_EQ(listed[0]->GetName(name), E_FAIL);
}

TEST_F(ShaderTest, ListsAppendToTheCallersListAndSkipWhatDoesNotAnswer) {
  KelIRmaShader_var shader = NewShader();
  std::vector<KelBaseUnknown*> nodes;
  for (int i = 0; i < 3; ++i) {
    KelIRmaShader_var node = NewShader("KelRmaShader");
    ASSERT_EQ(shader->AddNode(node), S_OK);
    nodes.push_back(node->GetImpl());
  }
  // A node that is no shader is skipped.
  ASSERT_EQ(shader->AddNode(New<KelIRmaParameter>("KelRmaScalar")), S_OK);

  KelListPtrKelBaseUnknown* list = new KelListPtrKelBaseUnknown();
  // Stand-ins of the caller's own entries.
  KelBaseUnknown_var sentinel1(KelAdopt, new KelBaseUnknown()), sentinel2(KelAdopt, new KelBaseUnknown());
  // Appended without an AddRef, so the sentinels must leave the list before Drain, which releases
  // each entry; their handles would otherwise release them a second time.
  list->Append(sentinel1.get());
  list->Append(sentinel2.get());
  ASSERT_EQ(shader->ListNodes(list), S_OK);
  // Two sentinels and three shaders; the scalar parameter, added as a fourth node, is left out.
  ASSERT_EQ(list->Size(), 5);
  EXPECT_EQ((*list)[1], sentinel1.get());
  EXPECT_EQ((*list)[2], sentinel2.get());
  // Removing position 1 moves the second sentinel into its place, so the same call is made twice.
  list->RemovePosition(1);
  list->RemovePosition(1);
  EXPECT_EQ(Drain(list), nodes);

  KelIRmaShader_var onlyParameters = NewShader();
  ASSERT_EQ(onlyParameters->AddNode(New<KelIRmaParameter>("KelRmaColor")), S_OK);
  // There are nodes but none is a shader, so the call succeeds and leaves the pointer null. A
  // shader without any node answers E_FAIL instead.
  ASSERT_EQ(onlyParameters->ListNodes(list), S_OK);
  EXPECT_EQ(list, nullptr);
}

// KelRmaAdoptList takes over every reference of the list: what answers the
// interface is kept in order, the rest (another interface, null) is released.
TEST_F(ShaderTest, AdoptedListsKeepWhatAnswersAndReleaseTheRest) {
  KelIRmaShader_var shader = NewShader();
  KelIRmaParameter_var first = NewParameter(shader, "first", "KelRmaScalar");
  KelIRmaParameter_var second = NewParameter(shader, "second", "KelRmaVoid");
  auto* list = new KelListPtrKelBaseUnknown();
  // The two entries to drop stand between the two to keep, which also checks that the order
  // survives.
  for (KelBaseUnknown* item : {static_cast<KelBaseUnknown*>(first.get()), static_cast<KelBaseUnknown*>(shader.get()),
                               static_cast<KelBaseUnknown*>(nullptr), static_cast<KelBaseUnknown*>(second.get())}) {
    // Each entry needs a reference of its own, because KelRmaAdoptList takes over those of the
    // list. Without this the handles' references would be given away.
    if (item) item->AddRef();
    list->Append(item);
  }
  const int features = FeatureCount();
  {
    // The block ends before the features are counted again, so the adopted handles have released
    // their references by then.
    const std::vector<KelIRmaParameter_var> adopted = KelRmaAdoptList<KelIRmaParameter>(list);
    ASSERT_EQ(adopted.size(), 2u);
    EXPECT_EQ(adopted[0]->GetImpl(), first->GetImpl());
    EXPECT_EQ(adopted[1]->GetImpl(), second->GetImpl());
  }
  // The references are back to the handles': dropping them deletes nothing
  // early and leaves nothing behind (the harness counts the live components).
  EXPECT_EQ(FeatureCount(), features);

  HRESULT status = S_OK;
  EXPECT_EQ(KelRmaParametersOf(shader, &status).size(), 2u);
  EXPECT_EQ(status, S_OK);
  EXPECT_TRUE(KelRmaNodesOf(shader, &status).empty());
  EXPECT_EQ(status, E_FAIL) << "no node list yet";
  // A null shader is accepted: the result is empty and the status reports the failure.
  EXPECT_TRUE(KelRmaParametersOf(nullptr, &status).empty());
  EXPECT_EQ(status, E_FAIL);
}

TEST_F(ShaderTest, AddAndRemoveRefuseWhatIsNoFeature) {
  KelIRmaShader_var shader = NewShader();
  KelBaseUnknown_var notAFeature(KelAdopt, new KelBaseUnknown());
  EXPECT_EQ(shader->AddNode(nullptr), E_FAIL);
  EXPECT_EQ(shader->AddNode(notAFeature), E_FAIL);
  EXPECT_EQ(shader->RemoveNode(nullptr), E_FAIL);
  EXPECT_EQ(shader->AddParameter(nullptr), E_FAIL);
  EXPECT_EQ(shader->AddParameter(notAFeature), E_FAIL);
  KelListPtrKelBaseUnknown* list = nullptr;
  // The refused calls have not even started a list, since one without shaders would answer S_OK.
  EXPECT_EQ(shader->ListNodes(list), E_FAIL);
  EXPECT_EQ(shader->ListParameters(list), E_FAIL);
}

TEST_F(ShaderTest, LabelFromTheTypesCatalogElseTheTypeName) {
  KelIAlias_var labelled(NewShader().get());
  KelIAlias_var unlabelled(NewShader("KelRmaShader").get());
  EXPECT_EQ(labelled->GetAlias(), KelUnicodeString("Library test shader"));
  EXPECT_EQ(unlabelled->GetAlias(), KelUnicodeString("KelRmaShader"));
  // Unlike a parameter's label, a shader's can be replaced after it has been read.
  labelled->SetAlias(KelUnicodeString("Mine"));
  EXPECT_EQ(labelled->GetAlias(), KelUnicodeString("Mine"));
  // A null string takes the caller's alias away, and the catalog's label shows again.
  labelled->SetAlias(KelUnicodeString());
  EXPECT_EQ(labelled->GetAlias(), KelUnicodeString("Library test shader"));
}

}  // namespace

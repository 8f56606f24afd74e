// Features of an older catalog, without the attributes the library reads and
// writes: every operation on a missing attribute fails and changes nothing.
#include "LibraryTest.h"

namespace {

// Checks that operations fail without side effects on features that lack their attributes and on
// features that have been removed. NewBare supplies a parameter or shader that answers its
// interface but has nothing to read or write, while the removal test starts from complete features
// and removes the material above them. The tests preload output variables, run the operations,
// then look for changed outputs, handed-out objects and notifications.
class MissingAttributeTest : public LibraryTest {};

TEST_F(MissingAttributeTest, ParameterOperationsFailAndNeitherWriteNorNotify) {
  KelIRmaParameter_var owned = ParameterOnMaterial("kept", "KelRmaScalar");
  KelIRmaParameter_var bare = NewBare<KelIRmaParameter>("LibTestBareParameter", "KelRmaScalar");
  ASSERT_TRUE(bare);
  ASSERT_EQ(_shader->AddParameter(bare), S_OK);  // under the material, so it could notify
  KelIRmaShader_var node = NewShader("KelRmaShader");
  ASSERT_EQ(_shader->AddNode(node), S_OK);

  KelString name("untouched");
  // Serves as input to SetValue and as the marker that GetValue must leave alone.
  float value = 7.0f;
  KelIRmaShader_var linked;
  EXPECT_EQ(bare->SetName("x"), E_FAIL);
  EXPECT_EQ(bare->GetName(name), E_FAIL);
  EXPECT_EQ(bare->SetValue(&value), E_FAIL);
  EXPECT_EQ(bare->GetValue(&value), E_FAIL) << "no default is asked for a missing attribute";
  // A missing attribute stops SetNode before it notifies, unlike a failed connection or
  // disconnection on a parameter that has the attribute.
  EXPECT_EQ(bare->SetNode(node), E_FAIL);
  EXPECT_EQ(bare->SetNode(nullptr), E_FAIL);
  EXPECT_EQ(bare->GetNode(linked.Put()), E_FAIL);
  EXPECT_EQ(name, KelString("untouched"));
  EXPECT_EQ(value, 7.0f);
  EXPECT_FALSE(linked);
  EXPECT_EQ(events.count, 0);
  KelString type;
  // The type name needs no attribute, so this still succeeds and gives the bare type's own name.
  EXPECT_EQ(bare->GetType(type), S_OK);
  EXPECT_EQ(type, KelString("LibTestBareParameter"));
}

TEST_F(MissingAttributeTest, ShaderOperationsFailAndCreateNothing) {
  KelIRmaShader_var bare = NewBare<KelIRmaShader>("LibTestBareShader", "KelRmaShader");
  ASSERT_TRUE(bare);
  KelIRmaShader_var node = NewShader("KelRmaShader");
  // Taken after the node is made, so that a feature left behind by the failing CreateParameter
  // would raise the count.
  const int features = FeatureCount();
  int usage = -1, version = -1;
  KelString output("untouched");
  EXPECT_EQ(bare->SetUsage(1), E_FAIL);
  EXPECT_EQ(bare->SetVersion(2), E_FAIL);
  EXPECT_EQ(bare->SetOutputType("KelRmaColor"), E_FAIL);
  EXPECT_EQ(bare->GetUsage(usage), E_FAIL);
  EXPECT_EQ(bare->GetVersion(version), E_FAIL);
  EXPECT_EQ(bare->GetOutputType(output), E_FAIL);
  EXPECT_EQ(bare->AddNode(node), E_FAIL);
  EXPECT_EQ(bare->RemoveNode(node), E_FAIL);
  EXPECT_EQ(bare->AddParameter(node), E_FAIL);
  KelIRmaParameter_var parameter;
  EXPECT_EQ(bare->CreateParameter("p", "KelRmaScalar", parameter.Put()), E_FAIL);
  EXPECT_FALSE(parameter);
  EXPECT_EQ(FeatureCount(), features);
  KelListPtrKelBaseUnknown* list = nullptr;
  EXPECT_EQ(bare->ListNodes(list), E_FAIL);
  EXPECT_EQ(bare->ListParameters(list), E_FAIL);
  // No empty list is allocated on failure, so the caller has nothing to free.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(usage, -1);
  EXPECT_EQ(version, -1);
  EXPECT_EQ(output, KelString("untouched"));
}

}  // namespace

namespace {

// Handles held on removed features stay safe: every operation fails or finds
// nothing, and nothing is notified.
TEST_F(MissingAttributeTest, RemovedFeaturesFailCleanly) {
  KelIRmaParameter_var parameter = ParameterOnMaterial("p", "KelRmaScalar");
  const float one = 1.0f;
  // The order matters: the parameter now remembers its owner, and after the removal it must not
  // notify through that memory.
  ASSERT_EQ(parameter->SetValue(&one), S_OK);  // owner found
  KelIRmaShader_var node = NewShader("KelRmaShader");
  ASSERT_EQ(_shader->AddNode(node), S_OK);
  events.count = 0;
  // Removing the material removes what it aggregates: shader, parameter, node.
  LifeCycleObject_var life(_material.get());
  ASSERT_TRUE(life);
  ASSERT_EQ(life->Remove(0), S_OK);

  float value = 5.0f;
  KelString name("untouched");
  EXPECT_EQ(parameter->SetValue(&one), E_FAIL);
  EXPECT_EQ(parameter->GetValue(&value), E_FAIL);
  EXPECT_EQ(parameter->GetName(name), E_FAIL);
  EXPECT_EQ(parameter->SetNode(node), E_FAIL);
  EXPECT_EQ(value, 5.0f);
  EXPECT_EQ(name, KelString("untouched"));
  KelListPtrKelBaseUnknown* list = nullptr;
  EXPECT_EQ(_shader->ListParameters(list), E_FAIL);
  EXPECT_EQ(_shader->SetUsage(1), E_FAIL);
  EXPECT_EQ(_shader->AddNode(node), E_FAIL);
  KelIRmaParameter_var created;
  // Any failure code will do here; the exact one is not part of the check.
  EXPECT_TRUE(KelFailed(_shader->CreateParameter("q", "KelRmaScalar", created.Put())));
  KelIRmaShader_var shader;
  // GetShader succeeds although there is no shader to hand out, so S_OK alone does not mean that
  // the pointer is set.
  EXPECT_EQ(_material->GetShader(shader.Put()), S_OK);
  EXPECT_FALSE(shader);
  EXPECT_EQ(_material->UpdateStartUps(), E_FAIL);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(events.count, 0);
}

}  // namespace

// The manager with no factory installed: an empty registry, and every lookup
// by type name fails.
#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

class EmptyRegistryTest : public ManagerTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error), S_OK) << error;
    ManagerTest::SetUp();
  }
};

}  // namespace

TEST_F(EmptyRegistryTest, ListsNothingAndCreatesNothing) {
  EXPECT_TRUE(List(kAnyUsage).types.empty());
  EXPECT_TRUE(List(0).types.empty());

  KelDocument document;
  KelIContainer_var container(KelAdopt, document.GetContainer());
  HRESULT status = S_OK;
  EXPECT_EQ(Create(container, "KelSamplePlastic", &status), nullptr);
  EXPECT_EQ(status, E_FAIL);
  EXPECT_EQ(document.FeatureCount(), 0);
}

// A framework loaded after the manager's discovery. Frameworks are never
// unloaded, so this test changes every later discovery of its process: it is
// an executable of its own, and the registry tests see only the frameworks
// they load.
#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

class LateFrameworkTest : public ManagerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadFrameworks({"SampleSurfaceShaders", "SampleTextureShaders", "KelFixtureFactories"}));
    ManagerTest::SetUp();
  }
};

}  // namespace

TEST_F(LateFrameworkTest, SecondGetManagerReturnsTheSameManagerWithoutNewDiscovery) {
  KelRmaShaderManager* first = KelRmaShaderManager::GetManager();
  const size_t kinds = List(kAnyUsage).types.size();
  ASSERT_EQ(KelLoadFramework("KelFixtureManyShaders"), S_OK);  // loaded after discovery
  EXPECT_EQ(KelRmaShaderManager::GetManager(), first);
  EXPECT_EQ(KelRmaShaderManager::_manager, first);
  EXPECT_EQ(List(kAnyUsage).types.size(), kinds);
}

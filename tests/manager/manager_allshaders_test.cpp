// Registry and listing with KelRdgAllShaders defined (this executable's ctest
// entries set it): kinds without label are registered under their type name,
// and the output type is not tested when listing.
#include <algorithm>

#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

class AllShadersTest : public ManagerTest {
 protected:
  void SetUp() override {
    ASSERT_NE(KelGetEnv("KelRdgAllShaders"), nullptr) << "run through ctest, which defines KelRdgAllShaders";
    ASSERT_NO_FATAL_FAILURE(LoadFrameworks({"KelFixtureFactories"}));
    ManagerTest::SetUp();
  }
};

}  // namespace

TEST_F(AllShadersTest, KindWithoutLabelIsRegisteredUnderItsTypeName) {
  const Listing all = List(kAnyUsage);
  const auto at = std::find(all.types.begin(), all.types.end(), "KelFixtureUnlabelled");
  ASSERT_NE(at, all.types.end());
  EXPECT_EQ(*(at - 1), "KelFixtureNoneMaterial");  // in discovery order
  EXPECT_EQ(all.labels[static_cast<size_t>(at - all.types.begin())], "KelFixtureUnlabelled");
  // Skipped factories stay skipped.
  for (const char* absent : {"KelFixtureUnevenKind", "KelFixtureBrokenKind"})
    EXPECT_EQ(std::count(all.types.begin(), all.types.end(), absent), 0) << absent;
}

TEST_F(AllShadersTest, OutputTypeIsIgnoredButUsageStillApplies) {
  EXPECT_EQ(List(kAnyUsage, "KelRmaVector").types, List(kAnyUsage).types);
  // Usage 2 keeps the texture kinds and those of usage 0.
  EXPECT_EQ(List(2, "KelRmaVector").types, (std::vector<std::string>{"KelFixtureBoth", "KelFixtureShadow",
                                                                     "KelFixtureEmptyUsage", "KelFixtureNoUsage"}));
}

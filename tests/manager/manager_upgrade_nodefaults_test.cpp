// Upgrade without the parameter-defaults framework: a parameter that holds
// no value then has no default either, so it has nothing to carry, and that
// is no failure of the upgrade.
#include <array>

#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

typedef std::array<float, 4> Color;

class NoDefaultsUpgradeTest : public DocumentTest {
 protected:
  NoDefaultsUpgradeTest() : DocumentTest({"SampleSurfaceShaders"}) {}
};

}  // namespace

TEST_F(NoDefaultsUpgradeTest, ParameterWithoutValueOrDefaultCarriesNothingAndTheVersionIsWritten) {
  const Color tint = {0.5f, 0.25f, 0.125f, 1.f};
  // The metal kind's parameters are tint, then reflectivity: the one without
  // a value stands last, then alone.
  for (const bool tinted : {true, false}) {
    SCOPED_TRACE(tinted ? "tint set" : "nothing set");
    KelIRmaShader_var shader = Create(_container, "KelSampleMetal");
    ASSERT_NE(shader, nullptr);
    if (tinted) {
      ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "tint", tint));
    }
    ASSERT_EQ(shader->SetVersion(0), S_OK);

    EXPECT_EQ(Upgrade(shader), S_OK);
    EXPECT_EQ(VersionOf(shader), 1);
    ASSERT_EQ(ParameterNames(shader), (std::vector<std::string>{"tint", "reflectivity"}));
    float reflectivity = -1.f;
    EXPECT_EQ(Parameter(shader, "reflectivity")->GetValue(&reflectivity), E_FAIL);  // still nothing stored
    EXPECT_EQ(reflectivity, -1.f);
    if (tinted) {
      EXPECT_EQ(ValueOf<Color>(shader, "tint"), tint);
    } else {
      Color none = {};
      EXPECT_EQ(Parameter(shader, "tint")->GetValue(none.data()), E_FAIL);
    }
  }
}

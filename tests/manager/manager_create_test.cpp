// Creation of shaders by the manager, and its failure paths.
#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

// Creates shaders through the manager in the document's container, with the sample and fixture
// frameworks loaded. The tests follow a request from its type name to the registry entry, the
// start-up feature and the factory's initialization. A success is read back through the shader's
// getters; a failure is judged by its status, the output pointer and the number of features the
// document gained.
class CreateTest : public DocumentTest {
 protected:
  CreateTest() : DocumentTest({"SampleSurfaceShaders", "SampleTextureShaders", "KelFixtureFactories"}) {}
};

}  // namespace

TEST_F(CreateTest, ShaderGetsItsFactorysParametersAndTheRegistryVersionAndLabel) {
  // Starts as a failure, so the S_OK checked below has to come from Create.
  HRESULT status = E_FAIL;
  KelIRmaShader_var shader = Create(_container, "KelSamplePlastic", &status);
  ASSERT_EQ(status, S_OK);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->AddRef(), 2u);  // the caller's reference and this one
  // Gives back the reference that the AddRef check took; otherwise the shader would outlive its
  // smart pointer.
  shader->Release();

  KelString type, output;
  int usage = 0;
  EXPECT_EQ(shader->GetType(type), S_OK);
  EXPECT_EQ(type, KelString("KelSamplePlastic"));
  EXPECT_EQ(shader->GetOutputType(output), S_OK);
  EXPECT_EQ(output, KelString("KelRmaColor"));
  EXPECT_EQ(shader->GetUsage(usage), S_OK);
  EXPECT_EQ(usage, 1);
  EXPECT_EQ(VersionOf(shader), 1);
  EXPECT_EQ(LabelOf(shader), "Plastic");
  EXPECT_EQ(ParameterNames(shader),
            (std::vector<std::string>{"diffuse", "twoSided", "layers", "ior", "roughness", "finish", "grain",
                                      "normalOffset", "placement", "bump", "specular", "legacy"}));
}

TEST_F(CreateTest, VersionAndLabelComeFromTheKindsCatalogs) {
  struct Case {
    const char* type;
    int version;  // from the "Version" text
    const char* label;
  };
  // Leading white space is skipped and reading stops at the first character that is not a digit,
  // so "12x" gives 12. Text that starts with no number, or a missing resource, gives version 1.
  const Case cases[] = {
      {"KelFixtureUpper", 3, "Upper label"},             // "3"
      {"KelFixtureBoth", 7, "Both label"},               // "\t 7"
      {"KelFixtureNone", 1, "None label"},               // "abc"
      {"KelFixtureNoUsage", 1, "NoUsage label"},         // no resource
      {"KelFixtureEmptyUsage", 12, "EmptyUsage label"},  // "12x"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HRESULT status = E_FAIL;
    KelIRmaShader_var shader = Create(_container, c.type, &status);
    ASSERT_EQ(status, S_OK);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(VersionOf(shader), c.version);
    EXPECT_EQ(LabelOf(shader), c.label);
  }
}

// Both registrations stay in the registry, so the result depends on their order: version 4 has to
// come from the earlier one.
TEST_F(CreateTest, TypeNameRegisteredTwiceUsesTheFirstEntry) {
  KelIRmaShader_var shader = Create(_container, "KelFixtureTwin");
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(VersionOf(shader), 4);
  EXPECT_EQ(ParameterNames(shader), (std::vector<std::string>{"amount", "KelFixtureMain"}));
}

TEST_F(CreateTest, RefusedRequestsCreateNothingAndLeaveTheOutput) {
  KelIRmaShader_var existing = Create(_container, "KelSampleMetal");
  ASSERT_NE(existing, nullptr);
  // Counted after the existing shader was made, so its features belong to the baseline and a
  // higher count can only come from a refused request.
  const int features = _document->FeatureCount();

  KelIContainer_var noContainer;
  KelString plastic("KelSamplePlastic"), unknown("KelSampleUnknown"), noStartUp("KelFixtureShadow");
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  struct Case {
    const char* what;
    KelIContainer_var* container;
    KelString* type;
    bool output;
  };
  const Case cases[] = {
      {"null container", &noContainer, &plastic, true},
      {"null output", &_container, &plastic, false},
      {"unregistered type", &_container, &unknown, true},
      {"registered kind without a start-up", &_container, &noStartUp, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KelIRmaShader* out = existing;  // must stay as it is
    EXPECT_EQ(manager->CreateShader(*c.container, *c.type, c.output ? &out : nullptr), E_FAIL);
    EXPECT_EQ(out, existing.get());
    EXPECT_EQ(_document->FeatureCount(), features);
  }
}

TEST_F(CreateTest, FailureAfterTheShaderWasMadeDeletesItAndNullsTheOutput) {
  struct Case {
    const char* type;
    HRESULT status;
  };
  const Case cases[] = {
      {"KelFixtureFailingInit", E_FAIL},        // InitShader fails
      {"KelFixtureThrowingInit", E_FAIL},       // InitShader throws: the binding gives E_FAIL
      {"KelFixtureNotAShader", E_NOINTERFACE},  // the feature answers no KelIRmaShader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Counted anew for each kind, because each failure leaves one start-up feature: from n
    // features at the start, the second kind begins at n + 1 and ends at n + 2.
    const int features = _document->FeatureCount();
    KelString type(c.type);
    KelIRmaShader* out = nullptr;
    EXPECT_EQ(KelRmaShaderManager::GetManager()->CreateShader(_container, type, &out), c.status);
    EXPECT_EQ(out, nullptr);
    // Only the start-up feature made by the handler remains.
    EXPECT_EQ(_document->FeatureCount(), features + 1);
  }
}

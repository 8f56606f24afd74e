// Shared set-up of the shader manager's tests: frameworks and catalogs
// loaded, a document, and the check that no component outlives a test.
#ifndef KEL_TESTS_MANAGER_KELMANAGERTESTSUPPORT_H
#define KEL_TESTS_MANAGER_KELMANAGERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelDialog.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "support/KelTestSupport.h"

namespace kel_test {

// Loads `frameworks` (the fixture root is added first), failing the test on
// a load error.
inline void LoadFrameworks(const std::vector<const char*>& frameworks) {
  KelAddRoot(KEL_FIXTURE_ROOT);
  for (const char* name : frameworks) {
    std::string error;
    ASSERT_EQ(KelLoadFramework(name, &error), S_OK) << error;
  }
  std::string error;
  ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat", &error), S_OK) << error;
}

// The type names and labels of every registered kind, in registry order.
struct Listing {
  std::vector<std::string> types;
  std::vector<std::string> labels;
};

inline Listing List(unsigned int mask, const char* outputType = "") {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString output(outputType);
  EXPECT_EQ(KelRmaShaderManager::GetManager()->ListAvailableShaders(mask, output, types, labels), S_OK);
  Listing listing;
  for (const KelString& type : types) listing.types.push_back(type.str());
  for (const KelUnicodeString& label : labels) listing.labels.push_back(label.str());
  return listing;
}

constexpr unsigned int kAnyUsage = 0xFFFFFFFFu;

// Base fixture: the live-component count when the test body starts must be
// back after the manager's exit clean-up and the pending page destructions.
class ManagerTest : public KelLiveComponentTest {
 protected:
  void TearDown() override {
    KelRunExitCallbacks();
    KelCommand::RunPendingDestructions();
    EXPECT_EQ(KelRmaShaderManager::_manager, nullptr);
    KelLiveComponentTest::TearDown();
  }
};

// A manager test with `frameworks` loaded and a document whose container
// holds the shaders made by the test.
class DocumentTest : public ManagerTest {
 protected:
  explicit DocumentTest(std::vector<const char*> frameworks) : _frameworks(std::move(frameworks)) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadFrameworks(_frameworks));
    ManagerTest::SetUp();
    _document = new KelDocument();
    _container = KelIContainer_var(KelAdopt, _document->GetContainer());
  }
  void TearDown() override {
    _container = nullptr;
    delete _document;
    ManagerTest::TearDown();
  }
  std::vector<const char*> _frameworks;
  KelDocument* _document = nullptr;
  KelIContainer_var _container;
};

// A shader of kind `type` made by the manager in `container`, or null.
inline KelIRmaShader_var Create(KelIContainer_var& container, const char* type, HRESULT* status = nullptr) {
  KelString name(type);
  KelIRmaShader_var shader;
  const HRESULT hr = KelRmaShaderManager::GetManager()->CreateShader(container, name, shader.Put());
  if (status) *status = hr;
  return shader;
}

// The parameters of `shader`, adopted from ListParameters.
inline std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader) {
  HRESULT status = S_OK;
  std::vector<KelIRmaParameter_var> parameters = KelRmaParametersOf(shader, &status);
  EXPECT_EQ(status, S_OK);
  return parameters;
}

inline std::vector<std::string> ParameterNames(KelIRmaShader* shader) {
  std::vector<std::string> names;
  for (const KelIRmaParameter_var& p : Parameters(shader)) {
    KelString name;
    p->GetName(name);
    names.push_back(name.str());
  }
  return names;
}

// The parameter of `shader` named `name` (the first), or null.
inline KelIRmaParameter_var Parameter(KelIRmaShader* shader, const char* name) {
  for (const KelIRmaParameter_var& p : Parameters(shader)) {
    KelString found;
    if (KelSucceeded(p->GetName(found)) && found == KelString(name)) return p;
  }
  return KelIRmaParameter_var();
}

// The value of the parameter `name` of `shader`, read as a T.
template <class T>
T ValueOf(KelIRmaShader* shader, const char* name) {
  T value{};
  KelIRmaParameter_var parameter = Parameter(shader, name);
  EXPECT_NE(parameter, nullptr) << name;
  if (parameter) {
    EXPECT_EQ(parameter->GetValue(&value), S_OK) << name;
  }
  return value;
}

template <class T>
void SetValueOf(KelIRmaShader* shader, const char* name, const T& value) {
  KelIRmaParameter_var parameter = Parameter(shader, name);
  ASSERT_NE(parameter, nullptr) << name;
  ASSERT_EQ(parameter->SetValue(&value), S_OK) << name;
}

inline HRESULT Upgrade(KelIRmaShader* shader) { return KelRmaShaderManager::GetManager()->UpgradeShader(shader); }

inline int VersionOf(KelIRmaShader* shader) {
  int version = -1;
  EXPECT_EQ(shader->GetVersion(version), S_OK);
  return version;
}

inline std::string LabelOf(KelBaseUnknown* shader) {
  KelIAlias_var alias(shader);
  return alias ? alias->GetAlias().str() : std::string("<no alias>");
}

}  // namespace kel_test

#endif

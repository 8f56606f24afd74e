// The library and the platform under injected faults (platform/KelFaults.h):
// attribute writes that fail, catalogs that cannot be read, and a save that
// fails half-way. What must hold: documented results, no crash, no component
// left alive, and no data lost where the faults allow keeping it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KelRmaDocumentFile.h"
#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "testing/KelFaults.h"
#include "platform/KelIAlias.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"
#include "support/KelDocumentTest.h"
#include "support/KelTestSupport.h"

namespace {

class EventCounter : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown*, const KelModelNotification& event) override {
    const auto* modify = dynamic_cast<const KelModifyAttribut*>(&event);
    if (modify && modify->GetInterfaceId() == IID_KelIGraphicMaterial()) ++count;
  }
  int count = 0;
};

const char* const kCatalogs[] = {"KelRmaCatalog.feat", "RenderingMaterial.feat"};

class Reliability : public KelDocumentTest<EventCounter> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    for (const char* framework : {"SampleMaterial", "SampleSurfaceShaders", "SampleParameterDialogs"})
      ASSERT_EQ(KelLoadFramework(framework, &error), S_OK) << error;
    ASSERT_NO_FATAL_FAILURE(LoadCatalogs());
  }

  // Catalogs, their start-ups and keys live for the process: they are read
  // before the live count is taken, and read again by the tests that forget
  // them.
  static void LoadCatalogs() {
    std::string error;
    for (const char* catalog : kCatalogs) ASSERT_EQ(KelLoadFeatureCatalog(catalog, &error), S_OK) << error;
  }

  void TearDown() override {
    KelClearFaults();
    KelReloadCatalogs();  // forget what a seam made unreadable
    _material = nullptr;
    _shader = nullptr;
    KelDocumentTest<EventCounter>::TearDown();  // the document, the shader manager, the live count
  }

  // A material carrying a plastic shader, made with every write working.
  void MakeMaterial() {
    KelString kind("KelSamplePlastic");
    ASSERT_EQ(KelRmaShaderManager::GetManager()->CreateShader(_container, kind, _shader.Put()), S_OK);
    _material = KelIRmaShaderSupport_var(NewFeature("RenderingMaterial", "RenderingMaterial.feat").get());
    ASSERT_TRUE(_material);
    ASSERT_EQ(_material->SetShader(_shader), S_OK);
  }

  KelIRmaParameter_var NewParameter(const char* name, const char* type) {
    KelIRmaParameter_var parameter;
    EXPECT_EQ(_shader->CreateParameter(name, type, parameter.Put()), S_OK) << type;
    return parameter;
  }

  // The parameters of `shader`, in list order.
  static std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader) { return KelRmaParametersOf(shader); }

  KelIRmaShader_var _shader;
  KelIRmaShaderSupport_var _material;
};

// One value of each kind, set through the interface.
struct ValueCase {
  const char* type;
  KelRmaKeyGetter key;
  std::function<HRESULT(KelIRmaParameter*)> set;
};

std::vector<ValueCase> ValueCases() {
  return {
      {"KelRmaBoolean", &KelKeySetKelRmaCatalog::GetKeyKelRmaBooleanValue,
       [](KelIRmaParameter* p) {
         const bool v = true;
         return p->SetValue(&v);
       }},
      {"KelRmaInteger", &KelKeySetKelRmaCatalog::GetKeyKelRmaIntegerValue,
       [](KelIRmaParameter* p) {
         const int32_t v = 7;
         return p->SetValue(&v);
       }},
      {"KelRmaScalar", &KelKeySetKelRmaCatalog::GetKeyKelRmaScalarValue,
       [](KelIRmaParameter* p) {
         const float v = 0.5f;
         return p->SetValue(&v);
       }},
      {"KelRmaString", &KelKeySetKelRmaCatalog::GetKeyKelRmaStringValue,
       [](KelIRmaParameter* p) {
         const KelString v("satin");
         return p->SetValue(&v);
       }},
      {"KelRmaTexture", &KelKeySetKelRmaCatalog::GetKeyKelRmaTextureValue,
       [](KelIRmaParameter* p) {
         const KelString v("wood.png");
         return p->SetValue(&v);
       }},
      {"KelRmaColor", &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue,
       [](KelIRmaParameter* p) {
         const float v[4] = {0.1f, 0.2f, 0.3f, 1};
         return p->SetValue(v);
       }},
      {"KelRmaVector", &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue,
       [](KelIRmaParameter* p) {
         const float v[3] = {0, 0, 1};
         return p->SetValue(v);
       }},
      {"KelRmaMatrix", &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue,
       [](KelIRmaParameter* p) {
         float v[16] = {};
         v[0] = v[5] = v[10] = v[15] = 2;
         return p->SetValue(v);
       }},
  };
}

// A typed SetValue does not read the result of its write: with every write
// failing it reports S_OK and notifies, and stores nothing; once writes work
// again, the same value is written (the attribute still holds none) and a
// third call is a no-op.
TEST_F(Reliability, TypedSetValueReportsSuccessAndNotifiesWhenTheWriteFails) {
  ASSERT_NO_FATAL_FAILURE(MakeMaterial());
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.type);
    KelIRmaParameter_var parameter = NewParameter("p", c.type);
    KelISpecAttrAccess_var access(parameter.get());
    KelISpecAttrKey* key = c.key(access);
    ASSERT_TRUE(key);
    events.count = 0;

    KelFailAttributeWrites(1000);
    EXPECT_EQ(c.set(parameter), S_OK);
    EXPECT_EQ(events.count, 1);
    EXPECT_FALSE(access->IsValuated(key)) << "a failed write stored something";

    KelFailAttributeWrites(0);
    EXPECT_EQ(c.set(parameter), S_OK);
    EXPECT_EQ(events.count, 2);
    EXPECT_TRUE(access->IsValuated(key));
    EXPECT_EQ(c.set(parameter), S_OK);
    EXPECT_EQ(events.count, 2) << "an unchanged value notified";
  }
}

// The other setters that do not read their write's result: they report S_OK,
// leave the stored value as it was, and a connecting SetNode still notifies.
TEST_F(Reliability, NameShaderAttributeAndNodeSettersReportSuccessWhenTheWriteFails) {
  ASSERT_NO_FATAL_FAILURE(MakeMaterial());
  KelIRmaParameter_var parameter = NewParameter("before", "KelRmaVoid");
  KelString node("KelSampleMetal");
  KelIRmaShader_var sub;
  ASSERT_EQ(KelRmaShaderManager::GetManager()->CreateShader(_container, node, sub.Put()), S_OK);
  int version = 0, usage = 0;
  KelString output;
  ASSERT_EQ(_shader->GetVersion(version), S_OK);
  ASSERT_EQ(_shader->GetUsage(usage), S_OK);
  ASSERT_EQ(_shader->GetOutputType(output), S_OK);
  events.count = 0;

  KelFailAttributeWrites(1000);
  EXPECT_EQ(parameter->SetName("after"), S_OK);
  EXPECT_EQ(_shader->SetVersion(version + 5), S_OK);
  EXPECT_EQ(_shader->SetUsage(usage + 5), S_OK);
  EXPECT_EQ(_shader->SetOutputType("KelRmaVector"), S_OK);
  EXPECT_EQ(_shader->AddNode(sub), S_OK);
  EXPECT_EQ(parameter->SetNode(sub), S_OK);
  EXPECT_EQ(events.count, 1) << "the connecting SetNode notifies";
  KelFailAttributeWrites(0);

  KelString name, nowOutput;
  int nowVersion = 0, nowUsage = 0;
  EXPECT_EQ(parameter->GetName(name), S_OK);
  EXPECT_EQ(name.str(), "before");
  EXPECT_EQ(_shader->GetVersion(nowVersion), S_OK);
  EXPECT_EQ(nowVersion, version);
  EXPECT_EQ(_shader->GetUsage(nowUsage), S_OK);
  EXPECT_EQ(nowUsage, usage);
  EXPECT_EQ(_shader->GetOutputType(nowOutput), S_OK);
  EXPECT_EQ(nowOutput, output);
  KelIRmaShader_var linked;
  EXPECT_EQ(parameter->GetNode(linked.Put()), E_FAIL);
  EXPECT_FALSE(linked);
}

// One failed append tears a tuple (a short list); the next SetValue of the
// same tuple sees a difference and writes it whole again.
TEST_F(Reliability, TupleTornByOneFailedWriteIsRepairedByTheNextSetValue) {
  ASSERT_NO_FATAL_FAILURE(MakeMaterial());
  KelIRmaParameter_var colour = NewParameter("c", "KelRmaColor");
  KelIRmaParameter_var matrix = NewParameter("m", "KelRmaMatrix");
  const float rgba[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);

  KelFailAttributeWrites(1);
  EXPECT_EQ(colour->SetValue(rgba), S_OK);
  KelFailAttributeWrites(1);
  EXPECT_EQ(matrix->SetValue(m), S_OK);
  float torn[16] = {};
  EXPECT_EQ(matrix->GetValue(torn), E_FAIL) << "a matrix of 15 values is refused";

  EXPECT_EQ(colour->SetValue(rgba), S_OK);
  EXPECT_EQ(matrix->SetValue(m), S_OK);
  float readColour[4] = {}, readMatrix[16] = {};
  ASSERT_EQ(colour->GetValue(readColour), S_OK);
  ASSERT_EQ(matrix->GetValue(readMatrix), S_OK);
  EXPECT_EQ(0, std::memcmp(readColour, rgba, sizeof rgba));
  EXPECT_EQ(0, std::memcmp(readMatrix, m, sizeof m));
}

// CreateShader when no write works: the documented results hold (the
// factory's naming reports success), the shader exists without parameters
// or version, and nothing leaks.
TEST_F(Reliability, CreateShaderWithEveryWriteFailingGivesAnEmptyShader) {
  KelString kind("KelSamplePlastic");
  KelFailAttributeWrites(1000000);
  KelIRmaShader_var shader;
  EXPECT_EQ(KelRmaShaderManager::GetManager()->CreateShader(_container, kind, shader.Put()), S_OK);
  KelFailAttributeWrites(0);
  ASSERT_TRUE(shader);
  int version = -7;
  EXPECT_EQ(shader->GetVersion(version), E_FAIL);
  EXPECT_EQ(version, -7);
  EXPECT_TRUE(Parameters(shader).empty());
}

// An upgrade whose writes all fail cannot empty the shader's parameter list,
// so the shader keeps its parameters, their values and its version.
TEST_F(Reliability, UpgradeWithEveryWriteFailingLosesNoValue) {
  ASSERT_NO_FATAL_FAILURE(MakeMaterial());
  const std::vector<KelIRmaParameter_var> before = Parameters(_shader);
  ASSERT_FALSE(before.empty());
  int32_t layers = 9;
  const float diffuse[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  for (const KelIRmaParameter_var& p : before) {
    KelString name;
    p->GetName(name);
    if (name.str() == "layers") {
      ASSERT_EQ(p->SetValue(&layers), S_OK);
    } else if (name.str() == "diffuse") {
      ASSERT_EQ(p->SetValue(diffuse), S_OK);
    }
  }
  ASSERT_EQ(_shader->SetVersion(0), S_OK);  // not the kind's current version

  KelFailAttributeWrites(1000000);
  KelRmaShaderManager::GetManager()->UpgradeShader(_shader);
  KelFailAttributeWrites(0);

  const std::vector<KelIRmaParameter_var> after = Parameters(_shader);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].get(), before[i].get());
  int version = -1;
  EXPECT_EQ(_shader->GetVersion(version), S_OK);
  EXPECT_EQ(version, 0);
  for (const KelIRmaParameter_var& p : after) {
    KelString name;
    p->GetName(name);
    if (name.str() == "layers") {
      int32_t read = 0;
      EXPECT_EQ(p->GetValue(&read), S_OK);
      EXPECT_EQ(read, layers);
    }
    if (name.str() == "diffuse") {
      float read[4] = {};
      EXPECT_EQ(p->GetValue(read), S_OK);
      EXPECT_EQ(0, std::memcmp(read, diffuse, sizeof diffuse));
    }
  }
}

// A feature catalog file that cannot be opened: the catalog fails with an
// error naming the file, none of its start-ups is used, and what depends on
// it fails cleanly. Cleared, the catalog reads again.
TEST_F(Reliability, UnreadableFeatureCatalogGivesAClearError) {
  struct Case {
    const char* unreadable;  // file name
    const char* catalog;     // catalog that must fail
  };
  const Case cases[] = {
      {"RenderingMaterial.feat", "RenderingMaterial.feat"},
      {"SampleSurfaceShaders.feat", "KelRmaCatalog.feat"},  // a part: left out, the rest of the catalog used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unreadable);
    KelForgetFeatureCatalogs();
    KelClearDataDiagnostics();
    KelFailDataFileOpen(c.unreadable);
    std::string error;
    const bool part = std::strcmp(c.catalog, "KelRmaCatalog.feat") == 0;
    EXPECT_EQ(KelLoadFeatureCatalog(c.catalog, &error), part ? S_OK : E_FAIL);
    if (part) {
      ASSERT_FALSE(KelDataDiagnostics().empty());
      error = KelDataDiagnostics().front();
      EXPECT_NE(error.find("(part left out"), std::string::npos) << error;
    }
    EXPECT_NE(error.find(c.unreadable), std::string::npos) << error;
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    EXPECT_FALSE(NewFeature("RenderingMaterial", c.catalog));
    KelISpecObject_var startUp;
    EXPECT_EQ(KelOsmSUHandler(KelUnicodeString("KelSamplePlastic"), KelUnicodeString(""), KelUnicodeString(c.catalog))
                  .RetrieveSU(startUp),
              E_FAIL);
    if (part) {
      KelString kind("KelSamplePlastic");
      KelIRmaShader_var shader;
      EXPECT_EQ(KelRmaShaderManager::GetManager()->CreateShader(_container, kind, shader.Put()), E_FAIL);
      EXPECT_FALSE(shader);
    }
    KelClearFaults();
    KelForgetFeatureCatalogs();
    ASSERT_NO_FATAL_FAILURE(LoadCatalogs());
  }
}

// A message catalog that cannot be opened is reported as a data problem
// naming the file; the shader's label falls back to its type name.
TEST_F(Reliability, UnreadableMessageCatalogIsReportedAndLabelsFallBack) {
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();  // its registry read every label
  KelReloadCatalogs();
  KelClearDataDiagnostics();
  KelFailDataFileOpen("KelSamplePlastic.msg");
  KelString kind("KelSamplePlastic");
  KelIRmaShader_var shader;
  ASSERT_EQ(manager->CreateShader(_container, kind, shader.Put()), S_OK);
  KelIAlias_var alias(shader.get());
  ASSERT_TRUE(alias);
  alias->SetAlias(KelUnicodeString());  // drop the registry label: build it from the catalog
  EXPECT_EQ(alias->GetAlias().str(), "KelSamplePlastic");
  bool reported = false;
  for (const std::string& problem : KelDataDiagnostics())
    reported |= problem.find("KelSamplePlastic.msg: cannot be read") != std::string::npos;
  EXPECT_TRUE(reported);
  KelClearDataDiagnostics();
}

// A save that fails at any point of writing the new file leaves the previous
// file byte for byte, leaves no other file behind, and fails once only: the
// save users run (the tool's, under the document's lock).
TEST_F(Reliability, FailedSaveAnywhereLeavesThePreviousFileByteIdentical) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelrma-reliability-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "scene.kel").string();
  // The message of a failed save, "" when it was saved.
  auto save = [&](const std::string& to) {
    try {
      KelRmaSaveDocument(*_document, to);
    } catch (const KelRmaHostError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  ASSERT_NO_FATAL_FAILURE(MakeMaterial());
  ASSERT_EQ(save(path), "");
  const std::string previous = KelReadFile(path);

  // The change to save: one more shader with a value.
  KelIRmaParameter_var added = NewParameter("added", "KelRmaScalar");
  const float value = 0.75f;
  ASSERT_EQ(added->SetValue(&value), S_OK);
  const std::string side = (folder / "side.kel").string();
  ASSERT_EQ(save(side), "");
  const int size = static_cast<int>(KelReadFile(side).size());
  std::filesystem::remove(side);
  ASSERT_GT(size, static_cast<int>(previous.size()));

  for (int after : {0, 1, size / 2, size - 1}) {
    SCOPED_TRACE("fault after " + std::to_string(after) + " of " + std::to_string(size) + " bytes");
    KelSetDocumentWriteFault(after);
    const std::string error = save(path);
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(KelReadFile(path), previous);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1)
        << "a half-written file was left";
  }
  ASSERT_EQ(save(path), "");
  EXPECT_EQ(static_cast<int>(KelReadFile(path).size()), size);
  std::filesystem::remove_all(folder);
}

}  // namespace

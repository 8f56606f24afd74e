// Registry filling, lifecycle and listing of the shader manager, with the
// sample and fixture frameworks loaded and KelRdgAllShaders not defined.
#include <algorithm>
#include <cstdlib>

#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

// One expected registry entry. The listing tests derive their results from a table of these rows
// by applying the filter rule themselves, then compare whole lists, so order and repeated names
// are checked along with the selection. The remaining tests use the size of the table to see that
// a new, copied or assigned manager holds the full registry.
struct KindRow {
  const char* type;
  const char* label;
  const char* output;
  // Bits combined from the usage words: 1 for material, 2 for texture, 256 for none.
  // "none,material" therefore gives 256 + 1 = 257, and a kind without a recognised word has 0.
  int usage;
};

// Every kind that discovery registers, in registry order: the frameworks in
// load order, each factory's kinds in its order. Absent: KelFixtureUnlabelled
// (no label), the kinds of the uneven and broken factories, and a second
// registration of the main factory through its KelIRmaShaderFactory record.
const KindRow kKinds[] = {
    {"KelSamplePlastic", "Plastic", "KelRmaColor", 1},
    {"KelSampleMetal", "Metal", "KelRmaColor", 1},
    {"KelSampleChecker", "Checker", "KelRmaColor", 2},
    {"KelSampleBump", "Bump", "KelRmaVector", 2},
    {"KelSampleImage", "Image", "KelRmaColor", 2},
    {"KelSampleBlank", "Blank", "KelRmaVoid", 256},
    {"KelFixtureUpper", "Upper label", "KelRmaColor", 1},                   // MATERIAL
    {"KelFixtureBoth", "Both label", "KelRmaVector", 3},                    // Material , Texture
    {"KelFixtureNone", "None label", "KelRmaVoid", 256},                    // none
    {"KelFixtureShadow", "Shadow label", "KelRmaColor", 0},                 // shadow
    {"KelFixtureEmptyUsage", "EmptyUsage label", "KelRmaScalar", 0},        // (empty)
    {"KelFixtureNoUsage", "NoUsage label", "KelRmaVoid", 0},                // (no resource)
    {"KelFixtureTextureNone", "TextureNone label", "KelRmaColor", 256},     // texture,none
    {"KelFixtureNoneMaterial", "NoneMaterial label", "KelRmaVector", 257},  // none,material
    {"KelFixtureTwin", "Twin label", "KelRmaColor", 1},
    {"KelFixtureDuplicate", "Duplicate label", "KelRmaColor", 1},
    {"KelFixtureTwin", "Twin label", "KelRmaColor", 1},
    {"KelFixtureFailingInit", "FailingInit label", "KelRmaColor", 1},
    {"KelFixtureNotAShader", "NotAShader label", "KelRmaColor", 1},
    {"KelFixtureFailingEarly", "FailingEarly label", "KelRmaColor", 1},
    {"KelFixtureThrowingInit", "ThrowingInit label", "KelRmaColor", 1},
};

// Reaches the protected static exit callback.
struct ExposedManager : KelRmaShaderManager {
  using KelRmaShaderManager::CleanUp;
};

class RegistryTest : public ManagerTest {
 protected:
  // The order of the names matters: discovery follows load order, and the expected table is
  // written in that order. A failed load ends SetUp before the base class runs.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadFrameworks({"SampleSurfaceShaders", "SampleTextureShaders", "KelFixtureFactories"}));
    ManagerTest::SetUp();
  }
};

// Takes a plain function pointer, so only a lambda without captures can be passed. Tests whose
// condition depends on a loop variable build their list by hand instead.
std::vector<std::string> Expected(bool (*keep)(const KindRow&)) {
  std::vector<std::string> types;
  for (const KindRow& row : kKinds)
    if (keep(row)) types.push_back(row.type);
  return types;
}

}  // namespace

TEST_F(RegistryTest, RegistersKindsInDiscoveryOrderWithTheirLabels) {
  const Listing all = List(kAnyUsage);
  std::vector<std::string> labels;
  for (const KindRow& row : kKinds) labels.push_back(row.label);
  // KelFixtureTwin is expected twice, since the registry keeps a repeated type name as a separate
  // entry.
  EXPECT_EQ(all.types, Expected([](const KindRow&) { return true; }));
  EXPECT_EQ(all.labels, labels);
}

TEST_F(RegistryTest, UsageMaskSelectsKindsByTheirUsageWords) {
  // Mask 2 keeps KelFixtureBoth, as 3 & 2 is 2, but drops KelFixtureTextureNone, whose usage is
  // 256 without the texture bit. Mask 0 leaves just the three kinds of usage 0, which pass under
  // every mask.
  for (const unsigned int mask : {0u, 1u, 2u, 3u, 256u, 257u}) {
    SCOPED_TRACE(mask);
    std::vector<std::string> expected;
    for (const KindRow& row : kKinds)
      if (row.usage == 0 || (row.usage & static_cast<int>(mask)) != 0) expected.push_back(row.type);
    EXPECT_EQ(List(mask).types, expected);
  }
}

TEST_F(RegistryTest, RequiredOutputTypeFiltersExactlyAndVoidAlsoTakesVector) {
  struct Case {
    const char* required;
    std::vector<std::string> accepted;
  };
  // The widening goes one way: a required void also accepts vector kinds, but a required vector
  // accepts no void kind. Names are compared with case, so the last one matches nothing and gives
  // an empty list, not an unfiltered one.
  const Case cases[] = {
      {"KelRmaVoid", {"KelRmaVoid", "KelRmaVector"}},
      {"KelRmaVector", {"KelRmaVector"}},
      {"KelRmaColor", {"KelRmaColor"}},
      {"kelrmacolor", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.required);
    std::vector<std::string> expected;
    for (const KindRow& row : kKinds)
      if (std::find(c.accepted.begin(), c.accepted.end(), row.output) != c.accepted.end()) expected.push_back(row.type);
    EXPECT_EQ(List(kAnyUsage, c.required).types, expected);
  }
  // Both tests at once: texture kinds giving a colour.
  EXPECT_EQ(List(2, "KelRmaColor").types,
            (std::vector<std::string>{"KelSampleChecker", "KelSampleImage", "KelFixtureShadow"}));
}

TEST_F(RegistryTest, ListingAppendsToTheCallersLists) {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  types.Append("mine");
  labels.Append(KelUnicodeString("my label"));
  KelString any;
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  ASSERT_EQ(manager->ListAvailableShaders(256, any, types, labels), S_OK);
  ASSERT_EQ(manager->ListAvailableShaders(256, any, types, labels), S_OK);
  // Seven kinds pass mask 256: four with the none bit and three of usage 0. Two calls after the
  // caller's own entry therefore give 1 + 2 * 7 = 15 entries.
  const int once = static_cast<int>(Expected([](const KindRow& r) { return r.usage == 0 || (r.usage & 256); }).size());
  EXPECT_EQ(types.Size(), 1 + 2 * once);
  EXPECT_EQ(labels.Size(), types.Size());
  EXPECT_EQ(types[1], KelString("mine"));
  // The lists count from 1, so the first call fills 2 to 8 and the second starts at 9; both begin
  // with the same kind.
  EXPECT_EQ(types[2], types[2 + once]);
}

TEST_F(RegistryTest, ExitCleanUpDeletesTheManagerAndReleasesItsFactories) {
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  EXPECT_GT(KelBaseUnknown::LiveComponents(), LiveAtStart());  // the manager and its factories
  KelRunExitCallbacks();
  EXPECT_EQ(KelRmaShaderManager::_manager, nullptr);
  // Back at the starting count, so neither the manager nor a factory it referenced is still alive.
  // The pointer fetched above is dangling from here on and has to be fetched again.
  EXPECT_EQ(KelBaseUnknown::LiveComponents(), LiveAtStart());

  // A later GetManager starts again: a new discovery and a new exit callback.
  manager = KelRmaShaderManager::GetManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(List(kAnyUsage).types.size(), std::size(kKinds));
  KelRunExitCallbacks();
  EXPECT_EQ(KelRmaShaderManager::_manager, nullptr);
  // The callback has to accept a call when no manager exists, and still return 0.
  EXPECT_EQ(ExposedManager::CleanUp(0), 0);  // nothing left to delete
}

TEST_F(RegistryTest, CopyHasTheRegistryButIsNotTheSingleton) {
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  // Adopts the reference that new hands out, so the copy is deleted with this variable. The raw
  // pointer taken from it below is borrowed and valid only as long.
  KelBaseUnknown_var copy(KelAdopt, new KelRmaShaderManager(*manager));
  KelRmaShaderManager* copied = static_cast<KelRmaShaderManager*>(copy.get());
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString any;
  copied->ListAvailableShaders(kAnyUsage, any, types, labels);
  EXPECT_EQ(types.Size(), static_cast<int>(std::size(kKinds)));
  // Copying must leave the singleton pointer alone, or GetManager would return an object that this
  // test is about to delete.
  EXPECT_EQ(KelRmaShaderManager::GetManager(), manager);

  *copied = *manager;  // assignment replaces the registry, keeping references balanced
  // Listing appends, so without emptying the list the 21 kinds would be counted twice, as 42.
  types.RemoveAll();
  copied->ListAvailableShaders(kAnyUsage, any, types, labels);
  EXPECT_EQ(types.Size(), static_cast<int>(std::size(kKinds)));
}

// Loads no frameworks of its own, because the class record does not depend on which kinds are
// registered.
class ManagerIdentity : public ManagerTest {};

TEST_F(ManagerIdentity, MetaClassRecord) {
  const KelMetaClass* meta = KelRmaShaderManager::MetaObject();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(KelRmaShaderManager::meta_object, meta);
  EXPECT_STREQ(meta->ClassName(), "KelRmaShaderManager");
  EXPECT_EQ(meta->TypeOfClass(), 1);
  EXPECT_EQ(meta->GetBaseMetaObject(), KelCommand::MetaObject());
  EXPECT_STREQ(meta->GetLateType(), "KelNull");
  EXPECT_STREQ(meta->GetFramework(), "RenderingMaterial");
  EXPECT_EQ(meta->GetInstanceSize(), sizeof(KelRmaShaderManager));
  EXPECT_TRUE(KelRmaShaderManager::ClassId() == meta->ClassId());
  EXPECT_STREQ(KelRmaShaderManager::ClassName(), "KelRmaShaderManager");
  // The class record offers no way to make an instance; the singleton comes from GetManager.
  EXPECT_EQ(KelRmaShaderManager::CreateItself(), nullptr);

  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  EXPECT_EQ(manager->GetMetaObject(), meta);
  EXPECT_STREQ(manager->IsA(), "KelRmaShaderManager");
  EXPECT_TRUE(manager->IsAKindOf("KelCommand"));
  EXPECT_TRUE(manager->IsAKindOf("KelRmaShaderManager"));
  // An unrelated class has to be refused, since an IsAKindOf that accepted every name would pass
  // the two checks above.
  EXPECT_FALSE(manager->IsAKindOf("KelDialog"));
  // Deletes the manager fetched above, so that it does not outlive the test.
  KelRunExitCallbacks();
}

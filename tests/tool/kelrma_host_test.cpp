// The kelrma host's document functions in process, on the sample frameworks:
// materials, values, node links and the upgrade report. Every case ends with
// the live-component count back where it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "KelRmaHost.h"
#include "manager/KelRmaShaderManager.h"
#include "testing/KelFaults.h"
#include "platform/KelSystem.h"
#include "support/KelTestSupport.h"
#include "support/KelRmaRefusal.h"

namespace {

// Drives the host functions directly on a KelDocument held in memory and judges them by three
// things: the text they return, the message they refuse with, and the listing Show() prints. Each
// test starts from a new document with one KelSamplePlastic material, "Red", so names and feature
// counts in the expectations rest on that start. Several tests take FeatureCount() before a
// refused or undone edit and compare it afterwards, which shows that no half-made feature stays
// behind. Faults and added roots act on the process rather than on the document, so where in a
// test they are switched on matters.
class Host : public KelLiveComponentTest {
 protected:
  // A failed ASSERT here ends SetUp before _document is made; gtest then skips the test body but
  // still runs TearDown, where resetting the empty pointer does nothing.
  void SetUp() override {
    ASSERT_TRUE(KelRmaLoadHost().empty());
    ASSERT_NE(KelRmaShaderManager::GetManager(), nullptr);
    {
      // Catalogs, keys and start-ups are read on first use and kept for the
      // process: a first round makes them, then the count is taken.
      KelDocument warmUp;
      KelRmaAddMaterial(warmUp, "Red", "KelSamplePlastic");
      KelRmaLinkParameter(warmUp, "Red", "bump", "KelSampleBump");
    }
    // The base class takes its count here, so the call has to come after warmUp has gone out of
    // scope and before _document is made. Counted earlier, the lasting first-use components would
    // look like leaks; counted later, the document's own components would be part of the starting
    // number.
    KelLiveComponentTest::SetUp();
    _document.reset(new KelDocument());
    KelRmaAddMaterial(*_document, "Red", "KelSamplePlastic");
  }
  void TearDown() override {
    // The document must go before the base class compares counts, or its still living components
    // would be reported as left over.
    _document.reset();
    KelLiveComponentTest::TearDown();
  }

  std::string Show() {
    std::ostringstream out;
    KelRmaShowDocument(*_document, out);
    return out.str();
  }
  // The multiline flag lets ^ and $ match at the line ends inside the listing, and regex_search
  // finds the line wherever it stands. Patterns write " +" between columns so that a change of
  // padding does not break them, and must escape literal dots and parentheses.
  static bool HasLine(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
  }

  std::unique_ptr<KelDocument> _document;
};

TEST_F(Host, SetStoresTheValueAndShowMarksTheOthersAsDefaults) {
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "layers", {"42"}), "42");
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "diffuse", {"0.1", "0.2", "0.3", "1"}), "0.1,0.2,0.3,1");
  const std::string shown = Show();
  EXPECT_NE(shown.find("shader KelSamplePlastic \"Plastic\", version 1"), std::string::npos) << shown;
  EXPECT_TRUE(HasLine(shown, "^    layers +Layers +KelRmaInteger +42$")) << shown;
  EXPECT_TRUE(HasLine(shown, "^    roughness +Roughness +KelRmaScalar +0\\.5 \\(default\\)$")) << shown;

  // A refused value leaves the stored one.
  EXPECT_NE(KelRmaRefusal([&] { KelRmaSetParameter(*_document, "Red", "layers", {"4.5"}); }).find("layers"),
            std::string::npos);
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "layers", {"42"}), "42");
}

// The parameter takes -0 as equal to a stored 0 and writes nothing: that is
// the value asked for, not a write that failed.
TEST_F(Host, SetMinusZeroOverZeroIsASuccess) {
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "roughness", {"0"}), "0");
  // The result is "0", not "-0": the stored value stays and is what gets formatted. A check that
  // compared the text asked for with the text stored would wrongly report a failure here.
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "roughness", {"-0"}), "0");
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "diffuse", {"0,0,0,1"}), "0,0,0,1");
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "diffuse", {"-0,0,-0,1"}), "0,0,0,1");
}

// Only what the manager lists for the place is taken: a material's shader
// of usage material, a node of usage texture whose output fits the
// parameter's type.
TEST_F(Host, LinkAndAddMaterialTakeOnlyWhatTheListingOffersThere) {
  const int features = _document->FeatureCount();
  // The whole message is compared, including the list of fitting kinds. For an integer parameter
  // that list is empty and must read "none".
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaLinkParameter(*_document, "Red", "layers", "KelSampleBump"); }),
            "KelSampleBump does not fit a node of layers; kinds that fit (usage texture, output KelRmaInteger): none");
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaLinkParameter(*_document, "Red", "bump", "KelSamplePlastic"); }),
            "KelSamplePlastic does not fit a node of bump; kinds that fit (usage texture, output KelRmaVoid): "
            "KelSampleBump");
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaAddMaterial(*_document, "Blue", "KelSampleChecker"); }),
            "KelSampleChecker does not fit the shader of a material; kinds that fit (usage material): "
            "KelSamplePlastic, KelSampleMetal");
  EXPECT_EQ(_document->FeatureCount(), features);
  // The checker refused just above as a material's shader is accepted here, so the refusal depends
  // on the place and not on the kind alone.
  KelRmaLinkParameter(*_document, "Red", "diffuse", "KelSampleChecker");
}

TEST_F(Host, AWriteThatDoesNotReachTheDocumentIsAnErrorNotASuccess) {
  KelRmaSetParameter(*_document, "Red", "layers", {"7"});
  // The fault is switched on after 7 is stored, so it hits the write of 8. The setter can only
  // name 7 in its message by reading the parameter back after writing, which is the behaviour to
  // keep.
  KelFailAttributeWrites(1);
  const std::string refusal = KelRmaRefusal([&] { KelRmaSetParameter(*_document, "Red", "layers", {"8"}); });
  // Faults are cleared before the expectation, so that the rest of the process, TearDown included,
  // runs without them.
  KelClearFaults();
  EXPECT_EQ(refusal, "layers was not stored: it still gives 7");
}

TEST_F(Host, AnEditWhoseSaveFailsLeavesTheFileAsItWas) {
  char folder[] = "/tmp/kelrma-host-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/scene.kel";
  KelRmaSaveDocument(*_document, path);
  auto read = [&path] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = read();

  KelSetDocumentWriteFault(16);
  const std::string refusal = KelRmaRefusal(
      [&] { KelRmaEditDocument(path, [](KelDocument& d) { KelRmaSetParameter(d, "Red", "layers", {"9"}); }); });
  EXPECT_EQ(refusal.rfind("cannot save " + path, 0), 0u) << refusal;
  EXPECT_EQ(read(), before);
  // An edit that throws saves nothing either.
  EXPECT_NE(KelRmaRefusal([&] {
              KelRmaEditDocument(path, [](KelDocument& d) { KelRmaSetParameter(d, "Red", "layers", {"x"}); });
            }),
            "");
  EXPECT_EQ(read(), before);
  // Nothing is left beside the document.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(folder);
}

TEST_F(Host, UnknownNamesAreRefusedWithWhatThereIs) {
  const int features = _document->FeatureCount();
  struct Case {
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {[&] { KelRmaAddMaterial(*_document, "Blue", "KelNoSuchKind"); }, "unknown shader kind \"KelNoSuchKind\""},
      {[&] { KelRmaAddMaterial(*_document, "Red", "KelSampleMetal"); }, "a material named \"Red\" exists already"},
      {[&] { KelRmaSetParameter(*_document, "Green", "layers", {"1"}); },
       "no material named \"Green\" (materials: Red)"},
      {[&] { KelRmaSetParameter(*_document, "Red", "gloss", {"1"}); },
       "no parameter \"gloss\" in shader KelSamplePlastic"},
      {[&] { KelRmaSetParameter(*_document, "Red", "bump", {"1"}); }, "bump is a shader link"},
      {[&] { KelRmaSetParameter(*_document, "Red", "bump.height", {"1"}); }, "bump is not linked"},
      {[&] { KelRmaLinkParameter(*_document, "Red", "bump", "KelNoSuchKind"); }, "unknown shader kind"},
      {[&] { KelRmaUnlinkParameter(*_document, "Red", "bump"); }, "bump is not linked"},
  };
  for (const Case& c : cases) EXPECT_NE(KelRmaRefusal(c.run).find(c.message), std::string::npos) << c.message;
  EXPECT_EQ(_document->FeatureCount(), features);
}

TEST_F(Host, MessagesCutLongNamesAndValuesAndListAtMostTwentyAlternatives) {
  // A name of a crafted document, a value from a file: any length.
  const std::string huge(300000, 'x');
  KelRmaAddMaterial(*_document, huge, "KelSamplePlastic");
  for (int i = 0; i < 58; ++i) KelRmaAddMaterial(*_document, "M" + std::to_string(i), "KelSamplePlastic");
  const std::string cut = "\"" + std::string(200, 'x') + "\"... (300000 characters)";
  std::string materials = "Red, " + std::string(200, 'x') + "... (300000 characters)";
  for (int i = 0; i < 18; ++i) materials += ", M" + std::to_string(i);
  const struct {
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {[&] { KelRmaAddMaterial(*_document, huge, "KelSamplePlastic"); }, "a material named " + cut + " exists already"},
      {[&] { KelRmaSetParameter(*_document, "Blue", "layers", {"1"}); },
       "no material named \"Blue\" (materials: " + materials + ", ... (60 in all))"},
      {[&] { KelRmaSetParameter(*_document, "Red", "roughness", {huge}); },
       "bad value for roughness (KelRmaScalar, takes a number): " + cut + " is not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(KelRmaRefusal(c.run), c.message);
}

TEST_F(Host, LinkReachesTheNodesParametersRelinkingNeedsReplaceAndUnlinkLeavesNoFeatureBehind) {
  const int features = _document->FeatureCount();
  KelRmaLinkParameter(*_document, "Red", "bump", "KelSampleBump");
  const int linked = _document->FeatureCount();
  EXPECT_GT(linked, features);
  // "bump.height" goes through the link to the node's own parameter; the same path is refused
  // while bump has no node.
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "bump.height", {"0.5"}), "0.5");
  std::string shown = Show();
  EXPECT_NE(shown.find("-> node 1 (KelSampleBump)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("node 1: KelSampleBump \"Bump\", version 1"), std::string::npos) << shown;
  EXPECT_TRUE(HasLine(shown, "^      height +Height +KelRmaScalar +0\\.5$")) << shown;

  // Linking again would delete the node and what was set on it: refused,
  // naming both, unless asked to replace; then it says what went, and the
  // fresh node is at its defaults rather than piled up beside the old one.
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaLinkParameter(*_document, "Red", "bump", "KelSampleBump"); }),
            "bump is already linked to a KelSampleBump node; linking it again deletes the KelSampleBump node of bump "
            "and what was set on it: height = 0.5 (give --replace to do so)");
  EXPECT_EQ(_document->FeatureCount(), linked);
  EXPECT_EQ(Show(), shown);
  std::string replaced;
  // The flag allows the replacement, and the last argument receives the text on what was deleted.
  KelRmaLinkParameter(*_document, "Red", "bump", "KelSampleBump", true, &replaced);
  EXPECT_EQ(replaced, "deleted the KelSampleBump node of bump and what was set on it: height = 0.5");
  // An equal count shows that the old node's features went when the new ones came; keeping both
  // would make it larger.
  EXPECT_EQ(_document->FeatureCount(), linked);
  shown = Show();
  EXPECT_TRUE(HasLine(shown, "^      height +Height +KelRmaScalar +0\\.1 \\(default\\)$")) << shown;
  EXPECT_EQ(shown.find("node 2"), std::string::npos) << shown;
  // The node replaced now is the fresh one from the call before, on which nothing was set, so the
  // report takes its other wording.
  KelRmaLinkParameter(*_document, "Red", "bump", "KelSampleBump", true, &replaced);
  EXPECT_EQ(replaced, "deleted the KelSampleBump node of bump (nothing set on it)");

  KelRmaUnlinkParameter(*_document, "Red", "bump");
  EXPECT_EQ(_document->FeatureCount(), features);
  EXPECT_NE(Show().find("(not linked)"), std::string::npos);
}

// The check for shaders saved by a newer version of their kind finds one
// wherever it is: a material's shader, or only a node linked from a
// parameter; a document with none has nothing to say.
TEST_F(Host, ShadersOfANewerVersionAreFoundAlsoAsNodes) {
  KelRmaAddMaterial(*_document, "Blue", "KelSamplePlastic");
  KelIRmaShader_var node = KelRmaLinkParameter(*_document, "Blue", "bump", "KelSampleBump");
  EXPECT_EQ(KelRmaNewerShaders(*_document), std::vector<std::string>());
  ASSERT_EQ(node->SetVersion(7), S_OK);
  EXPECT_EQ(KelRmaNewerShaders(*_document),
            std::vector<std::string>{"material \"Blue\", node of bump: its shader is version 7 of KelSampleBump; "
                                     "version 1 is installed: defaults and labels shown are version 1's"});
  ASSERT_EQ(KelRmaMaterialShader(KelRmaFindMaterial(*_document, "Red"))->SetVersion(3), S_OK);
  const std::vector<std::string> lines = KelRmaNewerShaders(*_document);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("material \"Red\": its shader is version 3 of KelSamplePlastic", 0), 0u) << lines[0];
  ASSERT_EQ(node->SetVersion(1), S_OK);
  const std::string blue = "Blue";
  EXPECT_EQ(KelRmaNewerShaders(*_document, &blue), std::vector<std::string>());
}

TEST_F(Host, UpgradeReportsWhatKeptItsValueWhatStartsFromDefaultAndWhatWasDropped) {
  KelRmaSetParameter(*_document, "Red", "diffuse", {"0.1,0.2,0.3,1"});
  KelRmaSetParameter(*_document, "Red", "roughness", {"0.25"});
  KelRmaSetParameter(*_document, "Red", "specular", {"0.75"});
  KelRmaSetParameter(*_document, "Red", "legacy", {"false"});
  KelRmaSetParameter(*_document, "Red", "grain", {"oak.png"});
  KelRmaLinkParameter(*_document, "Red", "bump", "KelSampleBump");

  // Nothing to do while the kind is at the version the shader has.
  std::vector<KelRmaShaderUpgrade> reports = KelRmaUpgradeDocument(*_document);
  // Reports come back even for shaders that have nothing to upgrade. The ASSERT protects the
  // indexing that follows.
  ASSERT_EQ(reports.size(), 2u);  // the material's shader and its node
  EXPECT_EQ(reports[0].oldVersion, reports[0].newVersion);

  // Brings version 2 of KelSamplePlastic into the running process while the document made with
  // version 1 stays open. The root is added before the catalogs are reloaded, and the manager is
  // asked for again after the exit callbacks, before the upgrade needs it.
  KelAddRoot(KEL_DEMO_ROOT);
  KelReloadCatalogs();
  KelRunExitCallbacks();
  ASSERT_NE(KelRmaShaderManager::GetManager(), nullptr);

  reports = KelRmaUpgradeDocument(*_document);
  ASSERT_EQ(reports.size(), 2u);
  const KelRmaShaderUpgrade& plastic = reports[0];
  EXPECT_EQ(plastic.where, "material \"Red\"");
  EXPECT_EQ(plastic.oldVersion, 1);
  EXPECT_EQ(plastic.newVersion, 2);
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has(plastic.kept, "diffuse = 0.1,0.2,0.3,1"));
  EXPECT_TRUE(has(plastic.kept, "grain = \"oak.png\""));
  // Left at its default: kept, whether the upgrade stores that default or not.
  EXPECT_TRUE(std::any_of(plastic.kept.begin(), plastic.kept.end(), [](const std::string& line) {
    return line == "layers (default)" || line == "layers = 1 (the old default, now stored)";
  }));
  EXPECT_TRUE(has(plastic.kept, "bump (linked to its KelSampleBump node)"));
  // A renamed parameter does not carry its value over: gloss starts from its default, and the old
  // 0.25 survives only in this report line.
  EXPECT_TRUE(has(plastic.fromDefault, "gloss (renamed from roughness, which was 0.25)"));
  EXPECT_TRUE(has(plastic.fromDefault, "specular (retyped from KelRmaScalar to KelRmaColor, was 0.75)"));
  EXPECT_TRUE(has(plastic.fromDefault, "clearcoat (new)"));
  // Comparing the whole list also shows that roughness and specular, reported under fromDefault,
  // are not listed a second time as dropped.
  EXPECT_EQ(plastic.dropped, std::vector<std::string>{"legacy (was false)"});
  EXPECT_EQ(reports[1].where, "material \"Red\", node of bump");
  EXPECT_EQ(reports[1].oldVersion, reports[1].newVersion);

  std::ostringstream printed;
  KelRmaPrintUpgrades(reports, printed);
  EXPECT_NE(printed.str().find("material \"Red\": KelSamplePlastic, version 1 -> 2\n"), std::string::npos)
      << printed.str();
  EXPECT_TRUE(HasLine(printed.str(), "^  dropped +legacy \\(was false\\)$")) << printed.str();
  KelRunExitCallbacks();
  KelRmaShaderManager::GetManager();
}

}  // namespace

namespace {

// The peak resident memory of kelrma running `args` (KiB), -1 when it fails.
long PeakKiB(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(KELRMA_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MB,
  // which would count as the command's memory: none for this count.
  std::vector<std::string> variables;
  std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  for (char** v = environ; *v; ++v) {
    if (std::strncmp(*v, "ASAN_OPTIONS=", 13) == 0) asan += ":" + std::string(*v + 13);
    else variables.emplace_back(*v);
  }
  variables.push_back(asan);
  std::vector<char*> env;
  for (std::string& v : variables) env.push_back(&v[0]);
  env.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, KELRMA_EXE, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace

// `show` and `show --json` are written as the document is walked: their
// memory is the loaded document's, as `set`'s is, not a view of every
// material besides (`show --json` took 5.7 times what `set` takes above the
// process's own).
TEST_F(Host, ShowTakesTheMemoryOfTheDocumentNotOfAllItsOutput) {
  // Under valgrind (the reliability checks' leak pass) this process is
  // valgrind's, and the peaks of the commands it spawns are not theirs.
  if (const char* preload = std::getenv("LD_PRELOAD"); preload && std::strstr(preload, "vgpreload"))
    GTEST_SKIP() << "the memory of spawned commands is not measured under valgrind";
  KelScratchDir scratch("kelrma-show-memory");
  const std::string path = scratch.path() + "/large.kel";
  // Made in a child process: a spawned child's peak starts at the peak of
  // the process that spawns it, which must stay small.
  const pid_t maker = fork();
  if (maker == 0) {
    KelDocument large;
    for (int i = 0; i < 20000; ++i) KelRmaAddNewMaterial(large, "M" + std::to_string(i), "KelSamplePlastic");
    _exit(KelSaveDocument(large, path, nullptr) == S_OK ? 0 : 1);
  }
  int made = -1;
  ASSERT_EQ(waitpid(maker, &made, 0), maker);
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << "the document is not made";
  const long bare = PeakKiB({"kinds"});
  const long set = PeakKiB({"-q", "set", path, "M7", "layers", "3"});
  ASSERT_GT(bare, 0);
  ASSERT_GT(set, bare);
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(*json ? "show --json" : "show");
    std::vector<std::string> args{"-q", "show", path};
    if (*json) args.push_back(json);
    const long show = PeakKiB(args);
    ASSERT_GT(show, 0);
    EXPECT_LT(static_cast<double>(show - bare), 1.5 * static_cast<double>(set - bare))
        << show << " KiB, set " << set << " KiB, a bare process " << bare << " KiB";
  }
}

namespace {

// The name index of a document's materials that scripts and the editor
// keep: it finds what a walk of the document finds, however the document
// changed, and an edit through it reads only what changed.
class MaterialIndex : public Host {
 protected:
  // A material without a shader, named `name`, in the container `container`.
  KelISpecObject_var Bare(const std::string& name, const char* container) {
    KelIContainer_var into(KelAdopt, _document->GetContainer(container));
    KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                            KelUnicodeString("RenderingMaterial.feat"));
    KelISpecObject_var material;
    EXPECT_EQ(handler.Instanciate(material, into, KelUnicodeString(name)), S_OK);
    return material;
  }
  // What a walk of the document finds for `name`: the first material of
  // that name in container order, or null.
  KelBaseUnknown* Walked(const std::string& name) {
    for (const KelISpecObject_var& material : KelRmaListMaterials(*_document))
      if (material->GetDisplayName().str() == name) return KelBaseUnknown_var(material.get()).get();
    return nullptr;
  }
  static KelBaseUnknown* Id(const KelISpecObject_var& feature) { return KelBaseUnknown_var(feature.get()).get(); }
  static void Remove(const KelISpecObject_var& material) {
    ASSERT_EQ(LifeCycleObject_var(material.get())->Remove(0), S_OK);
  }
  KelIContainer_var Features() { return KelIContainer_var(KelAdopt, _document->GetContainer()); }
};

}  // namespace

// Materials added (by the host and behind its back, into an earlier
// container after a later one), removed, and removed in such numbers that
// the container closes its gaps: the index answers as the walk does.
TEST_F(MaterialIndex, FindsWhatAWalkFindsAsTheDocumentChanges) {
  KelRmaMaterialIndex index(*_document);
  const std::vector<std::string> names = {"Red", "A", "Dup", "Late", "M3", "M75"};
  const auto agrees = [&](const std::string& when) {
    for (const std::string& name : names) {
      SCOPED_TRACE(when + ", material " + name);
      KelISpecObject_var found = index.Find(name);
      EXPECT_EQ(found ? Id(found) : nullptr, Walked(name));
    }
  };
  agrees("one material");
  KelRmaAddMaterial(*_document, "A", "KelSamplePlastic");
  KelISpecObject_var firstDup = KelRmaAddNewMaterial(*_document, "Dup", "KelSamplePlastic");
  agrees("added");
  // One of the same name in a later container, then one in the first.
  Bare("Late", "Other");
  KelISpecObject_var secondDup = Bare("Dup", "Other");
  KelISpecObject_var earlierLate = Bare("Late", "Features");
  agrees("added to two containers");
  EXPECT_EQ(Id(index.Find("Late")), Id(earlierLate));
  Remove(firstDup);
  Remove(earlierLate);
  agrees("removed");
  EXPECT_EQ(Id(index.Find("Dup")), Id(secondDup));

  std::vector<KelISpecObject_var> many;
  for (int i = 0; i < 80; ++i) many.push_back(Bare("M" + std::to_string(i), "Features"));
  agrees("many");
  const unsigned long layout = KelMembersLayout(Features().get());
  for (size_t i = 0; i < 70; ++i) Remove(many[i]);
  ASSERT_NE(KelMembersLayout(Features().get()), layout) << "the container closed its gaps";
  agrees("most removed");
  EXPECT_EQ(index.Find("M3"), nullptr);
  EXPECT_NE(index.Find("M75"), nullptr);
}

// While the index lives, the host's functions take it, with the same
// answers and refusals as without.
TEST_F(MaterialIndex, TheHostsFunctionsTakeItWithTheSameRefusals) {
  KelRmaMaterialIndex index(*_document);
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaAddMaterial(*_document, "Red", "KelSamplePlastic"); }),
            "a material named \"Red\" exists already");
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaFindMaterial(*_document, "Blue"); }),
            "no material named \"Blue\" (materials: Red)");
  EXPECT_EQ(KelRmaSetParameter(*_document, "Red", "layers", {"3"}), "3");
  KelRmaMaterialIndex second(*_document);  // not asked: the first serves the document
  EXPECT_NE(second.Find("Red"), nullptr);
}

// An edit through the index costs what changed, not the document: finding
// a material reads no member but those added since the last look (a walk
// reads every member before the one it finds).
TEST_F(MaterialIndex, AnEditReadsOnlyTheMembersAddedSince) {
  for (int i = 0; i < 200; ++i) KelRmaAddNewMaterial(*_document, "M" + std::to_string(i), "KelSamplePlastic");
  const long long members = _document->FeatureCount();
  KelRmaMaterialIndex index(*_document);
  index.Find("M0");  // the first look reads the document once
  const long long before = KelMembersVisited();
  KelRmaSetParameter(*_document, "M150", "ior", {"1.7"});
  KelRmaSetParameter(*_document, "M7", "layers", {"2"});
  EXPECT_EQ(KelMembersVisited() - before, 0) << "the document has " << members << " members";
  KelRmaAddMaterial(*_document, "New", "KelSamplePlastic");
  KelRmaSetParameter(*_document, "New", "layers", {"2"});
  const long long added = KelMembersVisited() - before;
  EXPECT_LT(added * 20, members) << "an add and an edit read " << added << " of " << members << " members";
}

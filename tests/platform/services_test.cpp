// System services: strings, lists, exit callbacks, roots, catalogs, dialogs,
// observers and document links.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KelPlatformTest.h"
#include "platform/KelDialog.h"
#include "platform/KelDocLink.h"
#include "platform/KelLists.h"
#include "platform/KelString.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : _name(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // a change to the variable.
    if (const char* old = getenv(name)) _old = old, _had = true;
    // A null value removes the variable, which is not the same as setting it to "".
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Objects for the same variable must end in reverse order of creation, as nested scopes do: the
  // inner one puts back what the outer one had set, then the outer one puts back the original.
  ~ScopedEnv() {
    if (_had) setenv(_name.c_str(), _old.c_str(), 1);
    else unsetenv(_name.c_str());
  }

 private:
  std::string _name, _old;
  // Tells a variable that was unset from one that was set to an empty string; `_old` is empty in
  // both cases.
  bool _had = false;
};

class ServicesTest : public KelPlatformTest {};

// --- strings and lists ---

TEST_F(ServicesTest, TextRoundTripsByteExactAndCountsCharacters) {
  struct Case {
    const char* what;
    // A std::string, not a char pointer, so that the case with an embedded zero keeps its full
    // length of 3.
    std::string bytes;
    int characters;
  };
  // A valid sequence counts as one character, and each byte outside a valid sequence counts as one
  // too. So 2 + 3 + 4 valid bytes give 3 characters, while the cut-off E2 82 gives 2 and the
  // surrogate ED A0 80 gives 3. The "stray bytes" literal is split because "b" is a hex digit and
  // would otherwise be read as part of the \xFE escape.
  const Case cases[] = {
      {"ascii", "Label", 5},
      {"utf-8 of 2, 3 and 4 bytes", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x8E\x89", 3},
      {"stray bytes",
       "a\xFF\xFE"
       "b",
       4},
      {"truncated sequence", "\xE2\x82", 2},
      {"overlong form", "\xC0\xAF", 2},
      {"surrogate", "\xED\xA0\x80", 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"embedded zero", std::string("a\0b", 3), 3},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    const KelString narrow(c.bytes);
    const KelUnicodeString wide(narrow);
    EXPECT_EQ(wide.str(), c.bytes) << c.what;
    EXPECT_EQ(KelString(wide.str()), narrow) << c.what;
    EXPECT_EQ(wide.GetLengthInChar(), c.characters) << c.what;
    // The narrow string counts bytes: the second case has 9 here against 3 characters in the wide
    // one.
    EXPECT_EQ(narrow.GetLengthInChar(), static_cast<int>(c.bytes.size())) << c.what;
  }
  // A null pointer makes an empty string, and the pointer handed back is still usable.
  EXPECT_STREQ(KelString(static_cast<const char*>(nullptr)).CastToCharPtr(), "");
  EXPECT_STREQ(KelUnicodeString(static_cast<const char*>(nullptr)).CastToCharPtr(), "");
}

TEST_F(ServicesTest, ListsAreOneBasedAndCheckBounds) {
  // The error says which index and what range (or that there is none).
  auto error = [](const KelListValKelString& l, int index) -> std::string {
    // A missing exception comes back as the text "no error", so it shows up as a plain mismatch in
    // the comparisons below.
    try {
      l[index];
    } catch (const KelIndexError& e) {
      return e.what();
    }
    return "no error";
  };
  KelListValKelString list;
  EXPECT_EQ(error(list, 1), "list index 1 out of range: the list is empty");
  list.Append("a");
  list.Append("b");
  EXPECT_EQ(error(list, 3), "list index 3 out of range 1..2");
  EXPECT_EQ(list[1], KelString("a"));
  EXPECT_EQ(list[2], KelString("b"));
  // With two elements these are the position just below the range, a negative one and the one just
  // past the end. The refused removals must leave the list as it was, which the size of 1 after
  // the one valid removal confirms.
  for (int bad : {0, -1, 3}) {
    EXPECT_THROW(list[bad], KelIndexError) << bad;
    EXPECT_THROW(list.RemovePosition(bad), KelIndexError) << bad;
  }
  EXPECT_EQ(list.Locate("b"), 2);
  // Positions start at 1, which leaves 0 free to mean "not found".
  EXPECT_EQ(list.Locate("z"), 0);
  list.RemovePosition(1);
  EXPECT_EQ(list.Size(), 1);
  EXPECT_EQ(list[1], KelString("b"));

  // Handle lists hold one reference per element.
  KelCommand* command = new KelCommand();
  {
    KelListValKelBaseUnknown_var handles;
    handles.Append(KelBaseUnknown_var(command));
    handles.Append(KelBaseUnknown_var(command));
    // The count is 1 from creation plus 2 from the list, so dropping the creator's reference
    // leaves 2. From here the list keeps the command alive, and `command` must not be used once
    // the block ends.
    EXPECT_EQ(command->Release(), 2u);  // the creator's reference goes
  }
}

// --- exit callbacks ---

std::vector<int> g_exitCalls;
int RecordExit(int arg) {
  g_exitCalls.push_back(arg);
  return 0;
}
// Registers a further callback while the callbacks are running; its argument is one higher, so the
// two calls can be told apart in the log.
int RegisterAnother(int arg) {
  g_exitCalls.push_back(arg);
  KelCallOnExit(RecordExit, arg + 1);
  return 0;
}

TEST_F(ServicesTest, ExitCallbacksRunOnceLatestFirst) {
  KelRunExitCallbacks();  // whatever earlier code registered
  // The clear comes after the first run, because callbacks left from earlier may have written to
  // the log as well.
  g_exitCalls.clear();
  KelCallOnExit(RecordExit, 1);
  KelCallOnExit(RegisterAnother, 10);
  KelCallOnExit(RecordExit, 3);
  KelCallOnExit(nullptr, 4);
  KelRunExitCallbacks();
  // The latest runs first and the null entry is skipped: 3, then 10, which registers 11. That is
  // now the latest, so it runs before the older 1.
  EXPECT_EQ(g_exitCalls, (std::vector<int>{3, 10, 11, 1}));
  KelRunExitCallbacks();
  EXPECT_EQ(g_exitCalls.size(), 4u);
}

// Writes to stderr because that is the stream EXPECT_EXIT matches; a log kept in memory would be
// lost with the child process.
int PrintExit(int arg) {
  std::fprintf(stderr, "[exit callback %d]", arg);
  return 0;
}

TEST_F(ServicesTest, ExitCallbacksRunOnceWhenTheProcessEnds) {
  // The statement runs in a child process, so its callbacks are not registered in the test
  // process. Nothing in it runs them explicitly, only std::exit does. The pattern is anchored at
  // both ends, so a callback that ran twice, or other output on stderr, would fail the match.
  EXPECT_EXIT(
      {
        KelCallOnExit(PrintExit, 1);
        KelCallOnExit(PrintExit, 2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[exit callback 2\\]\\[exit callback 1\\]$");
}

TEST_F(ServicesTest, GetEnvReadsTheEnvironment) {
  ScopedEnv set("KEL_TEST_VARIABLE", "");
  ASSERT_NE(KelGetEnv("KEL_TEST_VARIABLE"), nullptr);  // defined, even empty
  EXPECT_STREQ(KelGetEnv("KEL_TEST_VARIABLE"), "");
  // Nested inside `set`: when the test ends this one puts back the empty value first, then `set`
  // puts back what was there before the test.
  ScopedEnv unset("KEL_TEST_VARIABLE", nullptr);
  EXPECT_EQ(KelGetEnv("KEL_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(KelGetEnv(nullptr), nullptr);
}

// --- roots and data files ---

TEST_F(ServicesTest, RootsInSearchOrder) {
  // The value holds a trailing slash, an empty piece and a repeated root; the slash is dropped and
  // the other two are left out, which leaves /kel/env1 and /kel/env2.
  ScopedEnv roots("KEL_ROOTS", "/kel/env1:/kel/env2/::/kel/env1");
  KelAddRoot("/kel/added1");
  KelAddRoot("/kel/added2/");
  KelAddRoot("/kel/added1");
  KelAddRoot("");
  const std::vector<std::string> found = KelInstallRoots();
  // Four named roots plus the platform's own; the range of four taken next needs at least that
  // many. Further roots may stand between them.
  ASSERT_GE(found.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 4),
            (std::vector<std::string>{"/kel/env1", "/kel/env2", "/kel/added1", "/kel/added2"}));
  // The platform's own root holds the library itself.
  EXPECT_TRUE(std::filesystem::exists(found.back() + "/lib/libKelPlatform.so")) << found.back();
  EXPECT_EQ(found.back(), KelPlatformRoot());

  // Removal ignores a trailing slash just as adding does. /kel/added1 was added twice but is held
  // once, so one removal is enough, and removing a root that is not there changes nothing: the
  // list gets shorter by exactly 2.
  KelRemoveRoot("/kel/added1/");
  KelRemoveRoot("/kel/added2");
  KelRemoveRoot("/kel/never-added");
  const std::vector<std::string> left = KelInstallRoots();
  EXPECT_EQ(std::vector<std::string>(left.begin(), left.begin() + 2),
            (std::vector<std::string>{"/kel/env1", "/kel/env2"}));
  EXPECT_EQ(left.size(), found.size() - 2);
}

TEST_F(ServicesTest, SafeNames) {
  // Bytes above 0x7F are accepted, so names in UTF-8 work.
  for (const char* good : {"KelRmaShader", "a.b", "with space", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(KelIsSafeName(good)) << good;
  // Refused are the empty name, two dots in a row at any place, both kinds of slash, and control
  // characters including 0x7F.
  for (const char* bad : {"", "..", "a..b", "../x", "a/b", "a\\b", "tab\there", "del\x7F"})
    EXPECT_FALSE(KelIsSafeName(bad)) << bad;
}

TEST_F(ServicesTest, FindDataFilesChecksEveryPiece) {
  KelScratchDir root;
  const std::string plain = root.Write("share/kelrma/msg/KelCat.msg", "A = 1\n");
  const std::string french = root.Write("share/kelrma/msg/fr/KelCat.msg", "A = 2\n");
  root.AddAsRoot();
  EXPECT_EQ(KelFindDataFiles("msg", "KelCat.msg"), std::vector<std::string>{plain});
  EXPECT_EQ(KelFindDataFiles("msg", "fr/KelCat.msg"), std::vector<std::string>{french});
  EXPECT_TRUE(KelFindDataFiles("msg", "fr").empty());  // a folder is not a file
  // This path leads back to the existing KelCat.msg, so an empty result can only come from the
  // check on the pieces, not from a missing file.
  EXPECT_TRUE(KelFindDataFiles("msg", "../msg/KelCat.msg").empty());
  // The file system would accept the double slash and find the French file; the empty piece
  // between the slashes is what gets refused.
  EXPECT_TRUE(KelFindDataFiles("msg", "fr//KelCat.msg").empty());
  // The folder argument is checked in the same way as the file name.
  EXPECT_TRUE(KelFindDataFiles("../kelrma/msg", "KelCat.msg").empty());
  EXPECT_TRUE(KelFindDataFiles("msg", "").empty());
}

// --- catalogs ---

class CatalogTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    _catalog = _root.Write("share/kelrma/msg/KelTestCat.msg",
                           "# shader kind\n"
                           "Label = Default label\n"
                           "OnlyDefault = base\n"
                           "a line without equals sign\n"
                           " = no key\n"
                           "Escapes = a\\tb\\nc\\\\d\\q\n"
                           "Params = /p1 and /p2, /p3 /p\n");
    _root.Write("share/kelrma/msg/fr/KelTestCat.msg", "Label = \xC3\x89tiquette\n");
    _root.Write("share/kelrma/rsc/KelTestCat.rsc", "Usage = material, texture\r\nEmpty =\n");
    _root.AddAsRoot();
    // Drops problems noted earlier, so that a test can count those of its own files.
    KelClearDataDiagnostics();
  }
  void TearDown() override {
    // Catalog contents stay cached for the process, and the next test writes files of the same
    // names into another scratch folder; without this it could get the old texts.
    KelReloadCatalogs();
    ServicesTest::TearDown();
  }
  // The fallback differs from the texts in the files, so getting "default" back means the lookup
  // found nothing.
  static std::string Message(const char* catalog, const char* key, const char* fallback = "default") {
    return KelMsgCatalog::BuildMessage(catalog, key, nullptr, 0, KelUnicodeString(fallback)).str();
  }

  KelScratchDir _root;
  std::string _catalog;
  // Set when the fixture is constructed, before SetUp, so a developer's own language settings
  // cannot pick the French folder.
  ScopedEnv _kelLang{"KEL_LANG", nullptr};
  ScopedEnv _lang{"LANG", "C.UTF-8"};
};

TEST_F(CatalogTest, LanguageFolderFallsBackToDefault) {
  EXPECT_EQ(Message("KelTestCat", "Label"), "Default label");
  struct Case {
    const char* kelLang;
    const char* lang;
    const char* label;
  };
  // A KEL_LANG that is set and not empty decides alone: "de" has no folder, and the result is the
  // default text, not LANG's French. An empty one counts as unset. "fr_FR.UTF-8" reaches the "fr"
  // folder. The catalogs are not reloaded between cases, so the language has to be looked up on
  // each call.
  const Case cases[] = {
      {"fr", "C", "\xC3\x89tiquette"},         {"fr_FR.UTF-8", nullptr, "\xC3\x89tiquette"},
      {"", "fr_FR.UTF-8", "\xC3\x89tiquette"}, {nullptr, "fr.UTF-8", "\xC3\x89tiquette"},
      {nullptr, "POSIX", "Default label"},     {"de", "fr_FR", "Default label"},
      {"../fr", nullptr, "Default label"},
  };
  for (const Case& c : cases) {
    ScopedEnv kelLang("KEL_LANG", c.kelLang);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(Message("KelTestCat", "Label"), c.label)
        << (c.kelLang ? c.kelLang : "-") << " " << (c.lang ? c.lang : "-");
    // The fallback works key by key: the French file exists but lacks this key, so the default
    // file still supplies it.
    EXPECT_EQ(Message("KelTestCat", "OnlyDefault"), "base");
  }
}

TEST_F(CatalogTest, MissingAndRejectedGiveTheDefault) {
  EXPECT_EQ(Message("KelTestCat", "NoSuchKey"), "default");
  EXPECT_EQ(Message("KelNoSuchCat", "Label"), "default");
  // Two of these names lead to files that exist, msg/KelTestCat.msg and msg/fr/KelTestCat.msg.
  // Getting the default shows that the name was refused, since a catalog name, unlike a data file
  // name, may not contain a folder.
  for (const char* name : {"", "../msg/KelTestCat", "fr/KelTestCat", "KelTest\nCat"})
    EXPECT_EQ(Message(name, "Label"), "default") << name;
  EXPECT_EQ(Message(nullptr, "Label"), "default");
  EXPECT_EQ(Message("KelTestCat", nullptr), "default");

  // Starts with other text to show that the output is overwritten even when the lookup fails; with
  // a null default it becomes empty.
  KelString out("stale");
  EXPECT_EQ(KelRscCatalog::BuildResource("KelTestCat", "Version", out, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out, KelString(""));
  EXPECT_EQ(KelRscCatalog::BuildResource("../rsc/KelTestCat", "Usage", out, nullptr, 0, "dflt"), 0);
  EXPECT_EQ(out, KelString("dflt"));
  EXPECT_NE(KelRscCatalog::BuildResource("KelTestCat", "Usage", out, nullptr, 0, "dflt"), 0);
  EXPECT_EQ(out, KelString("material, texture"));  // trailing CR dropped
  EXPECT_NE(KelRscCatalog::BuildResource("KelTestCat", "Empty", out, nullptr, 0, "dflt"), 0);
  EXPECT_EQ(out, KelString(""));  // present but empty is not missing
}

TEST_F(CatalogTest, MalformedLinesAreSkippedAndReported) {
  EXPECT_EQ(Message("KelTestCat", "Escapes"), "a\tb\nc\\d\\q");
  const std::vector<std::string> diagnostics = KelDataDiagnostics();
  ASSERT_EQ(diagnostics.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests for the prefix and leaves the
  // wording after it free.
  EXPECT_EQ(diagnostics[0].rfind(_catalog + ":4: ", 0), 0u) << diagnostics[0];
  EXPECT_EQ(diagnostics[1].rfind(_catalog + ":5: ", 0), 0u) << diagnostics[1];
  // The file is read once.
  Message("KelTestCat", "Label");
  EXPECT_EQ(KelDataDiagnostics().size(), 2u);
}

// Where a resource comes from, for diagnostics about its text: the file and
// line of the root that gives it.
TEST_F(CatalogTest, OriginNamesTheFileAndLineThatGiveTheResource) {
  const std::string rsc = _root.path() + "/share/kelrma/rsc/KelTestCat.rsc";
  EXPECT_EQ(KelRscCatalog::Origin("KelTestCat", "Empty"), rsc + ":2");
  KelScratchDir first;
  first.Write("share/kelrma/rsc/KelTestCat.rsc", "# first\nUsage = texture\n");
  // The expected results show this root being searched ahead of `_root`, unlike KelAddRoot, which
  // puts later roots after earlier ones. KelTestCat has already been read at this point, and the
  // new file must still count without a call to KelReloadCatalogs in the test.
  first.AddAsRoot();
  EXPECT_EQ(KelRscCatalog::Origin("KelTestCat", "Usage"), first.path() + "/share/kelrma/rsc/KelTestCat.rsc:2");
  // The new root has a file of the same name but not this key, so the origin stays with the later
  // root.
  EXPECT_EQ(KelRscCatalog::Origin("KelTestCat", "Empty"), rsc + ":2");
  EXPECT_EQ(KelRscCatalog::Origin("KelTestCat", "Missing"), "");
  EXPECT_EQ(KelRscCatalog::Origin("../rsc/KelTestCat", "Usage"), "");
  EXPECT_EQ(KelRscCatalog::Origin(nullptr, "Usage"), "");
}

TEST_F(CatalogTest, ParametersAndFirstRootWins) {
  const KelUnicodeString params[] = {KelUnicodeString("one"), KelUnicodeString("two")};
  // Parameters are numbered from 1, so /p1 is params[0]. With a count of 2, /p3 has no value and
  // stays as text, as does /p without a number.
  EXPECT_EQ(KelMsgCatalog::BuildMessage("KelTestCat", "Params", params, 2, KelUnicodeString()).str(),
            "one and two, /p3 /p");

  KelScratchDir first;
  first.Write("share/kelrma/msg/KelTestCat.msg", "OnlyDefault = from first root\n");
  first.AddAsRoot();
  EXPECT_EQ(Message("KelTestCat", "OnlyDefault"), "from first root");
  EXPECT_EQ(Message("KelTestCat", "Label"), "Default label");  // only in the later root
}

TEST_F(CatalogTest, FilesAreCachedUntilReload) {
  // This lookup is needed although it finds nothing: it brings the file into the cache, without
  // which the changed file would be read straight away.
  EXPECT_EQ(Message("KelTestCat", "Added"), "default");
  _root.Write("share/kelrma/msg/KelTestCat.msg", "Added = now\n");
  EXPECT_EQ(Message("KelTestCat", "Added"), "default");
  KelReloadCatalogs();
  EXPECT_EQ(Message("KelTestCat", "Added"), "now");
}

// --- commands and dialogs ---

class CountedDialog : public KelDialog {
 public:
  // `destroyed` must outlive the dialog, since the destructor writes through it. A count outside
  // the object can still be read once the dialog is gone, and it would show a second destruction.
  CountedDialog(KelDialog* parent, int* destroyed) : KelDialog(parent, "page"), _destroyed(destroyed) {}

 protected:
  // Protected, so a test can neither delete the dialog nor put it on the stack; it ends through
  // Release or a delayed destruction.
  ~CountedDialog() override { ++*_destroyed; }

 private:
  int* _destroyed;
};

TEST_F(ServicesTest, DelayedDestructionHappensOnceAndSparesTheParent) {
  // Clears requests left from earlier code, so the counts returned below cover this test's dialogs
  // alone.
  KelCommand::RunPendingDestructions();
  int parentDestroyed = 0, pageDestroyed = 0;
  CountedDialog* parent = new CountedDialog(nullptr, &parentDestroyed);
  CountedDialog* page = new CountedDialog(parent, &pageDestroyed);
  EXPECT_EQ(page->GetParentDialog(), parent);
  EXPECT_EQ(page->GetFatherCommand(), parent);

  page->RequestDelayedDestruction();
  // A repeated request must not queue the page twice: the run below returns 1, and a second
  // destruction of the same object would be a use after free.
  page->RequestDelayedDestruction();
  EXPECT_TRUE(page->IsDestructionRequested());
  EXPECT_EQ(pageDestroyed, 0);
  EXPECT_EQ(KelCommand::RunPendingDestructions(), 1);
  EXPECT_EQ(pageDestroyed, 1);
  EXPECT_EQ(KelCommand::RunPendingDestructions(), 0);

  parent->SetSensitivity(KelDlgInsensitive);
  parent->SetSensitivity(KelDlgSensitive);
  EXPECT_EQ(parent->GetSensitivity(), KelDlgSensitive);
  // Counts the calls, not just the resulting state, so a caller that switches off and on again can
  // be observed.
  EXPECT_EQ(parent->GetSensitivityCallCount(), 2);
  EXPECT_EQ(parentDestroyed, 0);
  // The parent still has its creator's reference after the page is gone; dropping it here destroys
  // the parent at once, without a pending run.
  parent->Release();
  EXPECT_EQ(parentDestroyed, 1);
}

TEST_F(ServicesTest, PendingDestructionsRunAtExitCallbacks) {
  int destroyed = 0;
  (new CountedDialog(nullptr, &destroyed))->RequestDelayedDestruction();
  // The test keeps no pointer to the dialog, so the delayed request is what has to end it.
  // RunPendingDestructions is not called directly here; the exit callbacks must lead to it.
  KelRunExitCallbacks();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ServicesTest, ToolkitMetaClassesChain) {
  KelBaseUnknown_var button(KelAdopt, new KelDlgPushButton(nullptr, "Back"));
  EXPECT_STREQ(button->IsA(), "KelDlgPushButton");
  for (const char* kind : {"KelDlgPushButton", "KelDialog", "KelCommand", "KelBaseUnknown"})
    EXPECT_TRUE(button->IsAKindOf(kind)) << kind;
  EXPECT_EQ(KelCommand::MetaObject()->TypeOfClass(), Implementation);
  EXPECT_EQ(KelCommand::MetaObject()->GetBaseMetaObject(), KelBaseUnknown::MetaObject());
  EXPECT_STREQ(static_cast<KelDialog*>(button.get())->GetName(), "Back");
  KelBaseUnknown_var unnamed(KelAdopt, new KelCommand());
  // A command made without a name gives an empty string, not null.
  EXPECT_STREQ(static_cast<KelCommand*>(unnamed.get())->GetName(), "");
}

// --- observers ---

class RecordingObserver : public KelModelObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>* log, const char* name) : _log(log), _name(name) {}
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override {
    // The entry is written before the removal below, so the log shows who was told even when the
    // call changes the observer list. A null source is recorded as ":none".
    _log->push_back(_name + ":" + event.GetEventName() + (source ? ":source" : ":none"));
    if (removeOther) KelRemoveModelObserver(removeOther);
  }
  // Not owned; null means that the observer removes nobody.
  KelModelObserver* removeOther = nullptr;

 private:
  std::vector<std::string>* _log;
  std::string _name;
};

TEST_F(ServicesTest, ObserversAreToldInOrder) {
  std::vector<std::string> log;
  // Both live on the stack while the dispatcher keeps their addresses, so both have to be removed
  // before the test returns.
  RecordingObserver first(&log, "first"), second(&log, "second");
  KelAddModelObserver(&first);
  KelAddModelObserver(&second);
  // The second registration is ignored and does not move `first` behind `second`, as the order in
  // the log shows.
  KelAddModelObserver(&first);  // once only
  KelBaseUnknown_var source(KelAdopt, new KelCommand());
  KelModifyAttribut event(source, source, IID_KelIGraphicMaterial(), KelAttributKindAll, KelPathElement());
  KelDispatchToObservers(source, event);
  EXPECT_EQ(log, (std::vector<std::string>{"first:KelModifyAttribut:source", "second:KelModifyAttribut:source"}));

  // An observer removed while the event is delivered is not told.
  log.clear();
  first.removeOther = &second;
  KelDispatchToObservers(nullptr, event);
  EXPECT_EQ(log, std::vector<std::string>{"first:KelModifyAttribut:none"});
  // `second` was already removed during the delivery, so this leaves neither registered, and the
  // next dispatch adds nothing to the log.
  KelRemoveModelObserver(&first);
  KelDispatchToObservers(nullptr, event);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(IID_KelIGraphicMaterial(), IID_KelIGraphicMaterial());
  EXPECT_NE(IID_KelIGraphicMaterial(), KelIModelEvents::ClassId());
}

// Few observers are copied in place for a delivery, many on the heap: either
// way one removed by an earlier one is not told, one added is told next time.
TEST_F(ServicesTest, ObserversChangedDuringDeliveryAtAnyCount) {
  for (const size_t count : {2u, 12u}) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<RecordingObserver>> observers;
    for (size_t i = 0; i < count; ++i)
      observers.push_back(std::make_unique<RecordingObserver>(&log, std::to_string(i).c_str()));
    for (auto& o : observers) KelAddModelObserver(o.get());
    RecordingObserver late(&log, "late");
    struct Adder : KelModelObserver {
      // Writes nothing to the log, so the adder itself does not show in the counts below. It adds
      // `late` on every delivery, which relies on a repeated registration being ignored.
      void OnModelEvent(KelBaseUnknown*, const KelModelNotification&) override { KelAddModelObserver(added); }
      KelModelObserver* added = nullptr;
    } adder;
    adder.added = &late;
    KelAddModelObserver(&adder);
    // The first observer removes the last one, which is still waiting its turn in the same
    // delivery.
    observers.front()->removeOther = observers.back().get();
    KelModifyAttribut event(nullptr, KelBaseUnknown_var(), IID_KelIGraphicMaterial(), KelAttributKindAll,
                            KelPathElement());
    KelDispatchToObservers(nullptr, event);
    // With 2 observers one entry is expected, with 12 eleven: the removed one is not told, the
    // adder does not log, and `late` joined too late for this delivery.
    EXPECT_EQ(log.size(), count - 1) << count;
    EXPECT_EQ(std::count(log.begin(), log.end(), std::to_string(count - 1) + ":KelModifyAttribut:none"), 0);
    log.clear();
    observers.front()->removeOther = nullptr;
    KelDispatchToObservers(nullptr, event);
    // `late` was registered last, so its entry comes last.
    EXPECT_EQ(log.back(), "late:KelModifyAttribut:none") << count;
    // The observers, the adder and `late` end with this pass of the loop, and an address left
    // registered would be called after its object is gone. One of them is already removed, so
    // removing it again must do no harm.
    for (auto& o : observers) KelRemoveModelObserver(o.get());
    KelRemoveModelObserver(&adder);
    KelRemoveModelObserver(&late);
  }
}

// --- document links ---

TEST_F(ServicesTest, LinkableNamesRoundTrip) {
  // The long name is well above 255 bytes, so its length does not fit in one byte. The last name
  // gives its size, 8, explicitly, because the constructor without a size would stop at the zero.
  const std::string names[] = {"",
                               "tex.png",
                               "/data/My Textures/wood grain.jpg",
                               "C:\\textures\\\xC3\xA9t\xC3\xA9.png",
                               std::string(5000, 'x') + "/end.png",
                               std::string("odd\0byte", 8)};
  for (const std::string& name : names) {
    const _SEQUENCE_octet octets = GetDocumentLinkableName(KelUnicodeString(name), KelUnicodeString("KelUnloadable"));
    EXPECT_EQ(GetFileFromName_B(octets).str(), name) << name.substr(0, 40);
  }
}

TEST_F(ServicesTest, MalformedLinkableNamesGiveEmptyName) {
  const _SEQUENCE_octet good = GetDocumentLinkableName(KelUnicodeString("a.png"), KelUnicodeString("KelUnloadable"));
  // Every proper prefix, and the whole with one byte more.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(GetFileFromName_B(_SEQUENCE_octet(good.begin(), good.begin() + n)).str(), "") << n;
  _SEQUENCE_octet longer = good;
  longer.push_back('x');
  EXPECT_EQ(GetFileFromName_B(longer).str(), "");
  // Wrong magic; a length field far beyond the data.
  _SEQUENCE_octet wrong = good;
  wrong[0] = 'X';
  EXPECT_EQ(GetFileFromName_B(wrong).str(), "");
  _SEQUENCE_octet huge = good;
  // All four bytes are set, so the value is the largest in either byte order. A bounds check that
  // adds it to an offset in 32 bits would wrap around and accept it.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
  EXPECT_EQ(GetFileFromName_B(huge).str(), "");
  // A bare path without the surrounding format is refused as well, rather than taken as the file
  // name.
  EXPECT_EQ(GetFileFromName_B(_SEQUENCE_octet{'a', '.', 'p', 'n', 'g'}).str(), "");
}

}  // namespace

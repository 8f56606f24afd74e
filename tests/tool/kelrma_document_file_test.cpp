// The kelrma host's document files in process: the lock, what a path may
// name (links, special files, protected files), the temporary files of a
// save and what a signal leaves of them.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>
#include <atomic>
#include <cstring>

#include "KelRmaHost.h"
#include "manager/KelRmaShaderManager.h"
#include "support/KelTestSupport.h"
#include "tool/KelRmaRefusal.h"

namespace {

namespace fs = std::filesystem;

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DocumentFile : public KelLiveComponentTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KelRmaLoadHost().empty());
    ASSERT_NE(KelRmaShaderManager::GetManager(), nullptr);
    _doc = _dir.path() + "/scene.kel";
    {
      KelDocument document;
      KelRmaAddMaterial(document, "Red", "KelSamplePlastic");
      KelRmaSaveDocument(document, _doc);
    }
    KelLiveComponentTest::SetUp();
  }

  // Sets Red's layers in the document at `path`.
  static void SetLayers(const std::string& path, const std::string& value, const KelRmaFileOptions& options = {}) {
    KelRmaEditDocument(path, [&](KelDocument& d) { KelRmaSetParameter(d, "Red", "layers", {value}); }, options);
  }
  // The value `show` gives for Red's layers ("1 (default)", "5").
  static std::string Layers(const std::string& path) {
    std::ostringstream out;
    KelRmaShowDocument(*KelRmaOpenDocument(path), out);
    const std::string text = out.str();
    std::smatch match;
    return std::regex_search(text, match, std::regex("\n    layers +Layers +KelRmaInteger +([^\n]*)")) ? match[1].str()
                                                                                                       : "";
  }

  KelScratchDir _dir{"kelrma-files"};
  std::string _doc;
};

TEST_F(DocumentFile, ASecondWriterWaitsForTheLockAndGivesUpNamingTheHolder) {
  const std::string before = KelReadFile(_doc);
  {
    KelRmaDocumentFile holder(_doc);
    const auto start = std::chrono::steady_clock::now();
    const std::string refusal = KelRmaRefusal([&] { SetLayers(_doc, "5", {0.2, false}); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_NE(refusal.find(_doc + " is being changed by another command (process " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("--wait"), std::string::npos) << refusal;
    EXPECT_EQ(KelReadFile(_doc), before);
    // Readers take no lock: a snapshot is there at once.
    EXPECT_EQ(Layers(_doc), "1 (default)");
    // The lock is the target's, whatever name reaches it.
    fs::create_symlink("scene.kel", _dir.path() + "/link.kel");
    EXPECT_NE(KelRmaRefusal([&] { SetLayers(_dir.path() + "/link.kel", "5", {0, false}); }), "");
  }
  SetLayers(_doc, "5", {0, false});
  EXPECT_EQ(Layers(_doc), "5");
  // The lock file is there only while a command holds it.
  EXPECT_EQ(Names(_dir.path()), (std::vector<std::string>{"link.kel", "scene.kel"}));
}

TEST_F(DocumentFile, AWaiterWhoseLockFileWasRemovedLocksTheNameAfresh) {
  // A waiter that gets the lock of the file its holder removed on release
  // must not count it: whoever locks the name next would hold it as well.
  std::atomic<int> holders{0}, most{0};
  auto hold = [&](std::chrono::milliseconds time) {
    most = std::max(most.load(), ++holders);
    std::this_thread::sleep_for(time);
    --holders;
  };
  auto first = std::make_unique<KelRmaDocumentFile>(_doc);
  std::thread waiter([&] {
    KelRmaDocumentFile file(_doc, {5, false});
    hold(std::chrono::milliseconds(0));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter has opened the lock file
  first.reset();
  {
    KelRmaDocumentFile next(_doc, {5, false});
    hold(std::chrono::milliseconds(150));
  }
  waiter.join();
  EXPECT_EQ(most.load(), 1);
  // A lock file left by a killed holder is simply taken.
  std::ofstream(_dir.path() + "/.scene.kel.lock") << "999999999\n";
  SetLayers(_doc, "6", {0, false});
  EXPECT_EQ(Layers(_doc), "6");
}

TEST_F(DocumentFile, ASymbolicLinkIsSavedThroughToItsTargetAndALinkToNowhereNeedsForce) {
  // A relative link from another folder: the target is found from the link's folder.
  fs::create_directories(_dir.path() + "/elsewhere");
  const std::string link = _dir.path() + "/elsewhere/link.kel";
  fs::create_symlink("../scene.kel", link);
  SetLayers(link, "4");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../scene.kel");
  EXPECT_EQ(Layers(_doc), "4");
  EXPECT_EQ(Names(_dir.path() + "/elsewhere"), std::vector<std::string>{"link.kel"});

  const std::string dangling = _dir.path() + "/dangling.kel";
  fs::create_symlink("missing/target.kel", dangling);
  for (const auto& command : std::vector<std::function<void()>>{[&] { KelRmaNewDocument(dangling); },
                                                                  [&] { SetLayers(dangling, "2"); }})
    EXPECT_EQ(KelRmaRefusal(command), dangling + " is a symbolic link to " + _dir.path() +
                                    "/missing/target.kel, which does not exist (give --force to make it)");
  fs::create_directories(_dir.path() + "/missing");
  KelRmaNewDocument(dangling, {0, true});
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_regular_file(_dir.path() + "/missing/target.kel"));
}

TEST_F(DocumentFile, AHardLinkedDocumentIsSavedUnderItsOwnNameWithAWarning) {
  const std::string other = _dir.path() + "/other.kel";
  fs::create_hard_link(_doc, other);
  const std::string before = KelReadFile(other);
  testing::internal::CaptureStderr();
  SetLayers(_doc, "7");
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning, "kelrma: warning: " + _doc +
                         " has 2 hard links; only this name gets the new content, the others keep the previous one\n");
  EXPECT_EQ(Layers(_doc), "7");
  EXPECT_EQ(KelReadFile(other), before);
}

TEST_F(DocumentFile, OnlyRegularFilesAreReadOrReplaced) {
  const std::string fifo = _dir.path() + "/pipe.kel";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string toFifo = _dir.path() + "/to-pipe.kel";
  fs::create_symlink("pipe.kel", toFifo);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {toFifo, "a FIFO"}, {"/dev/null", "a character device"}, {_dir.path(), "a folder"}};
  for (const auto& c : cases) {
    // A FIFO with no writer would block a plain open: these return at once.
    EXPECT_EQ(KelRmaRefusal([&] { KelRmaOpenDocument(c.path); }),
              "cannot read " + c.path + ": it is " + c.kind + ", and documents are regular files");
    EXPECT_NE(KelRmaRefusal([&] { SetLayers(c.path, "2"); }).find(std::string("it is ") + c.kind), std::string::npos);
    EXPECT_EQ(KelRmaRefusal([&] { KelRmaNewDocument(c.path, {0, true}); }),
              "cannot replace " + c.path + ": it is " + c.kind + ", and documents are regular files");
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(DocumentFile, ASaveRemovesTheTemporaryFilesOfDeadProcessesOfThatDocumentOnly) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string deadPid = std::to_string(dead);
  const std::string stale = _dir.Write("scene.kel.tmp-" + deadPid + "-Ab3dE9", "half");
  const std::string living = _dir.Write("scene.kel.tmp-1-Xy7zQ2", "init's");  // process 1 lives
  const std::string others = _dir.Write("other.kel.tmp-" + deadPid + "-Ab3dE9", "another document's");
  const std::string unlike = _dir.Write("scene.kel.tmp-" + deadPid + "-toolongsuffix", "not one of ours");
  SetLayers(_doc, "8");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(living));
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::exists(unlike));
  EXPECT_EQ(Layers(_doc), "8");
}

TEST_F(DocumentFile, ASignalDuringASaveRemovesTheTemporaryFileAndEndsTheProcessBySignal) {
  // A document big enough for its save to take a while.
  {
    std::unique_ptr<KelDocument> document = KelRmaOpenDocument(_doc);
    for (int i = 0; i < 300; ++i) KelRmaAddMaterial(*document, "M" + std::to_string(i), "KelSamplePlastic");
    KelRmaSaveDocument(*document, _doc);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      std::unique_ptr<KelDocument> document = KelRmaOpenDocument(_doc);
      for (;;) KelRmaSaveDocument(*document, _doc);
    }
    // Signalled while its temporary file is there.
    const std::string prefix = "scene.kel.tmp-" + std::to_string(saver) + "-";
    bool seen = false;
    for (int tries = 0; tries < 200000 && !seen; ++tries)
      for (const std::string& name : Names(_dir.path())) seen = seen || name.rfind(prefix, 0) == 0;
    kill(saver, signal);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    EXPECT_TRUE(seen) << strsignal(signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": " << status;
    // No temporary file stays. The lock file may: the handler covers the save
    // itself, and a signal between two saves of the loop finds the lock file
    // of the next one made and its handler not yet armed. A lock file whose
    // process is gone is simply taken by the next command.
    std::vector<std::string> left = Names(_dir.path());
    left.erase(std::remove(left.begin(), left.end(), ".scene.kel.lock"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{"scene.kel"}) << strsignal(signal);
    EXPECT_EQ(Layers(_doc), "1 (default)");  // the file is one whole document
    KelRmaEditDocument(_doc, [](KelDocument&) {}, KelRmaFileOptions{0, false});
    EXPECT_EQ(Names(_dir.path()), std::vector<std::string>{"scene.kel"}) << strsignal(signal);
  }
}

TEST_F(DocumentFile, ColourListsOfThreeOrFiveValuesAreLeftAsTheLibraryLeavesThem) {
  // A stored colour with 3 or 5 values (another client wrote it): setting a
  // value goes through the library, which rewrites positions 1 to 4 and
  // leaves any further one; setting another parameter leaves the list alone.
  KelRmaEditDocument(_doc, [](KelDocument& d) { KelRmaSetParameter(d, "Red", "diffuse", {"1,1,1,1"}); });
  const std::string saved = KelReadFile(_doc);
  const std::regex diffuse("\"diffuse\",\\[[^\\]]*\\]");
  ASSERT_TRUE(std::regex_search(saved, diffuse)) << saved;
  const struct {
    const char* stored;
    const char* afterSet;
  } cases[] = {
      {R"("diffuse",["0.5","0.25","0.75"])", R"("diffuse",["0.5","0.25","0.75","0.5"])"},
      {R"("diffuse",["0.5","0.25","0.75","1","0.125"])", R"("diffuse",["0.5","0.25","0.75","0.5","0.125"])"},
  };
  for (const auto& c : cases) {
    std::ofstream(_doc, std::ios::binary) << std::regex_replace(saved, diffuse, c.stored);
    SetLayers(_doc, "2");
    EXPECT_NE(KelReadFile(_doc).find(c.stored), std::string::npos) << c.stored;
    KelRmaEditDocument(_doc, [](KelDocument& d) { KelRmaSetParameter(d, "Red", "diffuse", {"0.5,0.25,0.75,0.5"}); });
    EXPECT_NE(KelReadFile(_doc).find(c.afterSet), std::string::npos) << c.stored << "\n" << KelReadFile(_doc);
  }
}

}  // namespace

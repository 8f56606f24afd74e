// The kelrma host's document files in process: the lock, what a path may
// name (links, special files, protected files), the temporary files of a
// save and what a signal leaves of them.
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include "KelRmaMtlx.h"
#include "manager/KelRmaShaderManager.h"
#include "support/KelTestSupport.h"
#include "support/KelRmaRefusal.h"

namespace {

namespace fs = std::filesystem;

// Waits for `condition` without a fixed sleep; false when it did not come
// within ten seconds.
template <class F>
bool Until(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition())
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::yield();
  return true;
}

// How many descriptors of this process have the file now at `path` open (a
// removed file's descriptors do not count).
int OpenDescriptorsOf(const std::string& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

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
    KelRmaEditDocument(
        path, [&](KelDocument& d) { KelRmaSetParameter(d, "Red", "layers", {value}); }, options);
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
  const std::string lockPath = _dir.path() + "/.scene.kel.lock";
  std::atomic<int> holders{0}, most{0};
  std::atomic<bool> waiterDone{false};
  auto first = std::make_unique<KelRmaDocumentFile>(_doc);
  std::thread waiter([&] {
    KelRmaDocumentFile file(_doc, {10, false});
    most = std::max(most.load(), ++holders);
    --holders;
    waiterDone = true;
  });
  // The waiter has the lock file open and tries it.
  ASSERT_TRUE(Until([&] { return OpenDescriptorsOf(lockPath) == 2; })) << "the waiter never opened the lock file";
  first.reset();
  {
    KelRmaDocumentFile next(_doc, {5, false});
    most = std::max(most.load(), ++holders);
    // Held until the waiter either took a lock as well (the fault) or opened
    // the lock file now at the name and waits on it.
    EXPECT_TRUE(Until([&] { return waiterDone || OpenDescriptorsOf(lockPath) == 2; }));
    --holders;
  }
  waiter.join();
  EXPECT_EQ(most.load(), 1);
  // A lock file left by a killed holder is simply taken.
  std::ofstream(lockPath) << "999999999\n";
  SetLayers(_doc, "6", {0, false});
  EXPECT_EQ(Layers(_doc), "6");
}

TEST_F(DocumentFile, ALockNameHoldingAnythingButALockFileIsRefusedAndNotWrittenTo) {
  const std::string lockPath = _dir.path() + "/.scene.kel.lock";
  const std::string victim = _dir.Write("victim.txt", "someone's data\n");
  const std::string before = KelReadFile(_doc);
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a hard link to a file with 2 names", [&] { fs::create_hard_link(victim, lockPath); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lockPath.c_str(), 0644), 0); }},
      {"a socket",
       [&] {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, lockPath.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << lockPath;
         close(s);
       }},
      {"a folder", [&] { fs::create_directory(lockPath); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(KelRmaRefusal([&] {
                SetLayers(_doc, "3", {0, false});
              }),
              "cannot lock " + _doc + ": " + lockPath + " is " + c.what +
                  ", not a lock file (remove it when no command works on the document)");
    EXPECT_EQ(KelReadFile(victim), "someone's data\n");
    EXPECT_EQ(KelReadFile(_doc), before);
    fs::remove(lockPath);
  }
  // A device: /dev/null reached by a hard link cannot be made here, so a
  // link to it stands for one; links are never followed to a lock file.
  fs::create_symlink("/dev/null", lockPath);
  EXPECT_NE(KelRmaRefusal([&] { SetLayers(_doc, "3", {0, false}); }).find(lockPath), std::string::npos);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(DocumentFile, ADocumentReplacedOrRemovedWhileLoadedIsNotSavedOver) {
  const std::string original = KelReadFile(_doc);
  const std::string other = _dir.path() + "/other.kel";
  KelRmaNewDocument(other);
  const std::string theirs = KelReadFile(other);
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    const char* left;  // what is at the name afterwards
  } cases[] = {
      {"replaced", [&] { fs::copy_file(other, _doc + ".new"), fs::rename(_doc + ".new", _doc); }, theirs.c_str()},
      {"replaced", [&] { std::ofstream(_doc, std::ios::binary) << theirs; }, theirs.c_str()},  // in place
      {"removed", [&] { fs::remove(_doc); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(_doc, std::ios::binary) << original;
    KelRmaDocumentFile file(_doc);
    std::unique_ptr<KelDocument> document = file.Load();
    KelRmaSetParameter(*document, "Red", "layers", {"42"});
    c.meanwhile();
    EXPECT_EQ(KelRmaRefusal([&] { file.Save(*document); }),
              _doc + " was " + c.what + " by another program while this command ran; nothing saved");
    if (c.left) EXPECT_EQ(KelReadFile(_doc), c.left);
    else EXPECT_FALSE(fs::exists(_doc));
    EXPECT_EQ(Names(_dir.path()), (c.left ? std::vector<std::string>{".scene.kel.lock", "other.kel", "scene.kel"}
                                          : std::vector<std::string>{".scene.kel.lock", "other.kel"}));
  }
  // A file saved by this very lock holder is the one its next save replaces.
  std::ofstream(_doc, std::ios::binary) << original;
  KelRmaDocumentFile file(_doc);
  std::unique_ptr<KelDocument> document = file.Load();
  for (const char* layers : {"2", "3"}) {
    KelRmaSetParameter(*document, "Red", "layers", {layers});
    file.Save(*document);
  }
  file.Release();
  EXPECT_EQ(Layers(_doc), "3");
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
  for (const auto& command :
       std::vector<std::function<void()>>{[&] { KelRmaNewDocument(dangling); }, [&] { SetLayers(dangling, "2"); }})
    EXPECT_EQ(KelRmaRefusal(command), dangling + " is a symbolic link to " + _dir.path() +
                                          "/missing/target.kel, which does not exist (give --force to make it)");
  fs::create_directories(_dir.path() + "/missing");
  KelRmaNewDocument(dangling, {0, true});
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_regular_file(_dir.path() + "/missing/target.kel"));
}

TEST_F(DocumentFile, ALinkIsFollowedForWritingOnlyWhenTheUserOrItsFoldersOwnerOwnsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
  // A folder anyone may write to, as /tmp, and a link planted in it by
  // another user that leads to a file of the user's.
  const std::string shared = _dir.path() + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const uid_t other = 54321;
  const std::string link = shared + "/out.kel";
  fs::create_symlink(_doc, link);
  ASSERT_EQ(lchown(link.c_str(), other, other), 0);
  const std::string before = KelReadFile(_doc);
  const std::string refusal = "cannot write through " + link + ": it is a symbolic link owned by uid 54321, " +
                              "who is neither you nor the owner of its folder";
  const std::vector<std::function<void()>> writers = {
      [&] { SetLayers(link, "3"); },
      [&] {
        KelRmaNewDocument(link, {0, true});
      },
      [&] { KelRmaWriteFile(link, "<materialx/>"); },  // mtlx export's writer
  };
  for (const auto& write : writers) EXPECT_EQ(KelRmaRefusal(write), refusal);
  EXPECT_EQ(KelReadFile(_doc), before);
  EXPECT_TRUE(fs::is_symlink(link));
  // The link of the folder's owner is followed, as the user's own is.
  ASSERT_EQ(chown(shared.c_str(), other, other), 0);
  SetLayers(link, "3");
  EXPECT_EQ(Layers(_doc), "3");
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
    EXPECT_EQ(KelRmaRefusal([&] {
                KelRmaNewDocument(c.path, {0, true});
              }),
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

TEST_F(DocumentFile, ASignalDuringASaveOrAnExportRemovesTheTemporaryFileAndEndsTheProcessBySignal) {
  // A document big enough for its save and its export to take a while.
  {
    std::unique_ptr<KelDocument> document = KelRmaOpenDocument(_doc);
    for (int i = 0; i < 300; ++i) KelRmaAddMaterial(*document, "M" + std::to_string(i), "KelSamplePlastic");
    KelRmaSaveDocument(*document, _doc);
  }
  const std::string out = _dir.path() + "/out.mtlx";
  const struct {
    const char* writer;
    std::string written;  // the file the writer replaces, in _dir
    std::function<void(KelDocument&)> write;
  } writers[] = {
      {"save", "scene.kel", [&](KelDocument& d) { KelRmaSaveDocument(d, _doc); }},
      {"mtlx export", "out.mtlx", [&](KelDocument& d) { KelRmaMtlxExport(d, out); }},
  };
  for (const auto& w : writers)
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(w.writer) + ", " + strsignal(signal));
      const pid_t writer = fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        std::unique_ptr<KelDocument> document = KelRmaOpenDocument(_doc);
        for (;;) w.write(*document);
      }
      // Signalled while its temporary file is there.
      const std::string prefix = w.written + ".tmp-" + std::to_string(writer) + "-";
      const bool seen = Until([&] {
        for (const std::string& name : Names(_dir.path()))
          if (name.rfind(prefix, 0) == 0) return true;
        return false;
      });
      kill(writer, signal);
      int status = 0;
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
      EXPECT_TRUE(seen);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      // No temporary file stays. The lock file may: the handler covers the
      // save itself, and a signal between two saves of the loop finds the
      // lock file of the next one made and its handler not yet armed. A lock
      // file whose process is gone is simply taken by the next command.
      auto left = [&] {
        std::vector<std::string> names = Names(_dir.path());
        names.erase(std::remove(names.begin(), names.end(), "out.mtlx"), names.end());
        return names;
      };
      const std::vector<std::string> leftNow = left();
      EXPECT_TRUE(leftNow == std::vector<std::string>{"scene.kel"} ||
                  leftNow == (std::vector<std::string>{".scene.kel.lock", "scene.kel"}))
          << testing::PrintToString(leftNow);
      EXPECT_EQ(Layers(_doc), "1 (default)");  // the file is one whole document
      KelRmaEditDocument(
          _doc, [](KelDocument&) {}, KelRmaFileOptions{0, false});
      EXPECT_EQ(left(), std::vector<std::string>{"scene.kel"}) << "the lock file is taken and removed";
    }
}

TEST_F(DocumentFile, ACommandThatRunsOutOfMemoryEndsWithOneLineAndExitOne) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's shadow memory does not run under an address-space limit";
#endif
  {
    std::unique_ptr<KelDocument> document = KelRmaOpenDocument(_doc);
    for (int i = 0; i < 3000; ++i) KelRmaAddNewMaterial(*document, "M" + std::to_string(i), "KelSamplePlastic");
    KelRmaSaveDocument(*document, _doc);
  }
  const std::string copy = _dir.path() + "/copy.kel", saved = KelReadFile(_doc);
  // The command under an address-space limit of `kilobytes`: its exit status
  // (a signal as 128 + N) and stderr.
  auto run = [&](const std::string& args, int kilobytes) {
    const std::string err = _dir.path() + "/err";
    const std::string command =
        "ulimit -v " + std::to_string(kilobytes) + "; exec " KELRMA_EXE " " + args + " >/dev/null 2>" + err;
    const int status = std::system(("sh -c '" + command + "'").c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), KelReadFile(err));
  };
  // The least limit under which the tool starts at all.
  int base = 4096;
  while (run("--version", base).first != 0) base += 1024;
  for (const std::string& args : {"show --json " + copy, "show " + copy, "set " + copy + " M7 layers 3"}) {
    SCOPED_TRACE(args);
    // From where the tool starts to where the command has all it needs.
    for (int limit = base;; limit += 1536) {
      std::ofstream(copy, std::ios::binary) << saved;
      const auto [status, err] = run(args, limit);
      if (status == 0) break;
      ASSERT_EQ(status, 1) << "under " << limit << " KB: " << err;
      // Frameworks that could not be loaded may be warned of first.
      EXPECT_TRUE(std::regex_match(err, std::regex("(kelrma: warning: [^\n]*\n)*kelrma: [^\n]*\n"))) << err;
      EXPECT_EQ(KelReadFile(copy), saved);
      ASSERT_LT(limit, base + (1 << 20)) << "never had enough";
    }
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

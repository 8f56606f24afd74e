// The kelrma host's document files in process: the lock, what a path may
// name (links, special files, protected files), the temporary files of a
// save and what a signal leaves of them.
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

#include "KelRmaHost.h"
#include "manager/KelRmaShaderManager.h"
#include "support/KelTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The message of what `fn` throws, "" when it does not throw.
template <class F>
std::string Refusal(F fn) {
  try {
    fn();
  } catch (const KelRmaHostError& e) {
    return e.what();
  }
  return "";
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
  const std::string before = Read(_doc);
  {
    KelRmaDocumentFile holder(_doc);
    const auto start = std::chrono::steady_clock::now();
    const std::string refusal = Refusal([&] { SetLayers(_doc, "5", {0.2, false}); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_NE(refusal.find(_doc + " is being changed by another command (process " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("--wait"), std::string::npos) << refusal;
    EXPECT_EQ(Read(_doc), before);
    // Readers take no lock: a snapshot is there at once.
    EXPECT_EQ(Layers(_doc), "1 (default)");
    // The lock is the target's, whatever name reaches it.
    fs::create_symlink("scene.kel", _dir.path() + "/link.kel");
    EXPECT_NE(Refusal([&] { SetLayers(_dir.path() + "/link.kel", "5", {0, false}); }), "");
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

}  // namespace

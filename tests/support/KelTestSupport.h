// Support shared by the test suites: a fixture base that checks that a test
// leaves no component alive, and scratch folders for installation roots and
// files.
//
// Header-only; include it as "support/KelTestSupport.h". The fixture owns
// nothing the test makes; a scratch folder owns the files written into it
// and removes them when it dies. Tests run on one thread.
#ifndef KEL_TESTS_SUPPORT_KELTESTSUPPORT_H
#define KEL_TESTS_SUPPORT_KELTESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/KelBaseUnknown.h"
#include "platform/KelSystem.h"

// The whole content of the file at `path`, byte for byte ("" when it cannot
// be read).
inline std::string KelReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every test must leave the number of live components where it found it.
// The count is taken in SetUp: a fixture that first makes objects meant to
// outlive the test (catalogs read, keys interned) makes them and then calls
// KelLiveComponentTest::SetUp(), and releases what the test made before it
// calls KelLiveComponentTest::TearDown().
class KelLiveComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { _live = KelBaseUnknown::LiveComponents(); }
  void TearDown() override {
    EXPECT_EQ(KelBaseUnknown::LiveComponents(), _live) << "components left alive by the test";
  }
  // The count taken in SetUp, for tests that check it on the way.
  long LiveAtStart() const { return _live; }

 private:
  long _live = 0;
};

// A scratch folder under the temporary directory, named `prefix` and a
// unique suffix, removed with everything in it when the object dies.
class KelScratchDir {
 public:
  explicit KelScratchDir(const char* prefix = "kelrma-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~KelScratchDir() {
    if (_root) KelRemoveRoot(_path);
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  KelScratchDir(const KelScratchDir&) = delete;
  KelScratchDir& operator=(const KelScratchDir&) = delete;

  const std::string& path() const { return _path; }
  // Adds the folder as an installation root (KelAddRoot), which it stops
  // being when it is removed.
  void AddAsRoot() {
    KelAddRoot(_path);
    _root = true;
  }
  // Writes `text` to `relative` (folders created as needed); returns the path.
  std::string Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = std::filesystem::path(_path) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

 private:
  std::string _path;
  bool _root = false;
};

#endif

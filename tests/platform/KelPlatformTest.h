// Shared fixture of the platform tests: every test must leave the number of
// live components where it found it, and may use a scratch installation root.
#ifndef KEL_TESTS_PLATFORM_KELPLATFORMTEST_H
#define KEL_TESTS_PLATFORM_KELPLATFORMTEST_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/KelBaseUnknown.h"

class KelPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { _live = KelBaseUnknown::LiveComponents(); }
  void TearDown() override {
    EXPECT_EQ(KelBaseUnknown::LiveComponents(), _live) << "components left alive by the test";
  }

 private:
  long _live = 0;
};

// A scratch folder, removed with everything in it when the object dies.
class KelScratchDir {
 public:
  KelScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelrma-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~KelScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  KelScratchDir(const KelScratchDir&) = delete;
  KelScratchDir& operator=(const KelScratchDir&) = delete;

  const std::string& path() const { return _path; }
  // Writes `text` to `relative` (folders created as needed); returns the path.
  std::string Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = std::filesystem::path(_path) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

 private:
  std::string _path;
};

#endif

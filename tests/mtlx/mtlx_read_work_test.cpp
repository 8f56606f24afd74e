// The work of reading MaterialX grows with the file: one element four times
// as wide costs about four times the instructions, not sixteen. Instructions
// are counted by valgrind's callgrind in the reading function only (the
// import, or the node-definition reader), so the count is the same on a
// loaded machine and the test says nothing about time. Skipped where
// valgrind is missing or the build is sanitized (valgrind cannot run it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/KelMtlxWideFile.h"
#include "support/KelTestSupport.h"

namespace {

using kel_test::Wide;
using kel_test::WideFile;

class MtlxReadWork : public testing::Test {
 protected:
  void SetUp() override {
#ifdef KEL_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitized build";
#endif
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  }

  // Instructions spent in `function` while kelrma runs `args` (with
  // KEL_ROOTS=`root` when given); -1 when they could not be counted.
  long long Instructions(const std::string& function, const std::string& args, const std::string& root = "") {
    const std::string out = _scratch.path() + "/callgrind.out";
    std::filesystem::remove(out);
    const std::string command = (root.empty() ? "env -u KEL_ROOTS" : "env KEL_ROOTS='" + root + "'") +
                                " valgrind --tool=callgrind --callgrind-out-file='" + out + "' --toggle-collect='" +
                                function + "' '" KELRMA_EXE "' -q " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("totals: ", 0) == 0) return std::atoll(line.c_str() + 8);
    return -1;
  }

  // The instructions of reading a file of `n` (and, for the inputs of an
  // installed kind, of building its material).
  long long Reading(Wide wide, int n) {
    std::string root;
    if (wide == Wide::kNodeDefInputs || wide == Wide::kKindInputs) {
      root = _scratch.path() + "/root" + std::to_string(n);
      std::filesystem::create_directories(root + "/share/kelrma/mtlx");
      std::ofstream(root + "/share/kelrma/mtlx/wide.mtlx") << WideFile(Wide::kNodeDefInputs, n);
      if (wide == Wide::kNodeDefInputs) return Instructions("kel_mtlx::ReadNodeDefs(*", "kinds", root);
    }
    const std::string file = _scratch.path() + "/wide" + std::to_string(n) + ".mtlx";
    std::ofstream(file) << WideFile(wide, n);
    std::filesystem::remove(_doc);
    const std::string env = root.empty() ? "env -u KEL_ROOTS" : "env KEL_ROOTS='" + root + "'";
    if (std::system((env + " '" KELRMA_EXE "' -q new '" + _doc + "' >/dev/null 2>&1").c_str()) != 0) return -1;
    return Instructions("KelRmaMtlxImport(*", "mtlx import '" + _doc + "' '" + file + "'", root);
  }

  KelScratchDir _scratch{"kelrma-mtlx-work"};
  std::string _doc = _scratch.path() + "/scene.kel";
};

TEST_F(MtlxReadWork, OneWideElementCostsInProportionToItsWidth) {
  const struct {
    const char* name;
    Wide wide;
  } cases[] = {{"inputs of a node", Wide::kInputs},
               {"attributes of a node", Wide::kAttributes},
               {"inputs of a node definition", Wide::kNodeDefInputs},
               {"inputs of a node of an installed kind", Wide::kKindInputs}};
  const int n = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long long small = Reading(c.wide, n), large = Reading(c.wide, 4 * n);
    ASSERT_GT(small, 0) << "no instructions counted";
    ASSERT_GT(large, 0) << "no instructions counted";
    // Linear reading gives 3.9 to 4.1; a cost per element that grows with
    // the widest element gave 9.5 to 14, a lookup that scans the kind's
    // inputs 6.6.
    EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), 5.0)
        << small << " instructions for " << n << ", " << large << " for " << 4 * n;
  }
}

}  // namespace

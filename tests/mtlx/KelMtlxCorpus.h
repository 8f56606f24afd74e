// Where the tests find the MaterialX corpus nobody on this project wrote:
// ../shared/materialx beside the clone, or the folder KEL_MTLX_CORPUS names.
// Without it the tests that read it are skipped, all with the same reason, so
// that the summary of `make test` says once what did not run and why.
#ifndef KEL_TESTS_MTLX_KELMTLXCORPUS_H
#define KEL_TESTS_MTLX_KELMTLXCORPUS_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kel_mtlx_test {

inline std::filesystem::path CorpusFolder() {
  const char* named = std::getenv("KEL_MTLX_CORPUS");
  return named ? std::filesystem::path(named) : std::filesystem::path(KEL_SOURCE_DIR) / ".." / "shared" / "materialx";
}

// The reason a test without the corpus gives GTEST_SKIP.
inline std::string CorpusMissing() {
  return "no MaterialX corpus at " + CorpusFolder().lexically_normal().string() +
         " (../shared/materialx beside the clone, or KEL_MTLX_CORPUS)";
}

}  // namespace kel_mtlx_test

#endif

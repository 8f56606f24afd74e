// The MaterialX corpus nobody on this project wrote (../shared/materialx
// beside the source tree): every library file loads as kinds, every example
// material imports with no unknown node once the libraries are installed,
// and export then import gives the same values and links. Skipped when the
// folder is not there.
#include <filesystem>
#include <iostream>

#include "KelMtlxCorpus.h"
#include "KelMtlxNodeDefs.h"
#include "KelMtlxTest.h"

namespace {

using kel_mtlx_test::Canonical;

const std::filesystem::path kCorpus = kel_mtlx_test::CorpusFolder();

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus / folder, ec))
    if (entry.path().extension() == ".mtlx") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A root whose share/kelrma/mtlx holds links to the corpus's libraries.
const std::string& LibraryRoot() {
  static KelScratchDir* root = [] {
    auto* scratch = new KelScratchDir("kelrma-mtlx-corpus");
    const std::filesystem::path folder = std::filesystem::path(scratch->path()) / "share/kelrma/mtlx";
    std::filesystem::create_directories(folder);
    for (const std::string& file : Files("libraries"))
      std::filesystem::create_symlink(file, folder / std::filesystem::path(file).filename());
    return scratch;
  }();
  return root->path();
}

class MtlxCorpus : public kel_mtlx_test::HostTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << kel_mtlx_test::CorpusMissing();
    LoadHost(LibraryRoot(), Files("materials").front());
    KelLiveComponentTest::SetUp();
  }
};

TEST_F(MtlxCorpus, EveryLibraryFileLoadsAsKinds) {
  const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs(Files("libraries"));
  EXPECT_TRUE(library.problems.empty()) << library.problems.front();
  ASSERT_EQ(library.files.size(), 5u);
  int kinds = 0, mapped = 0, notRepresented = 0;
  for (const kel_mtlx::FileFigures& file : library.files) {
    std::string types;
    for (const auto& entry : file.notRepresented) types += " " + entry.first + ":" + std::to_string(entry.second);
    std::cout << std::filesystem::path(file.path).filename().string() << ": " << file.nodedefs << " nodedefs, "
              << file.kinds << " kinds, " << file.inputsMapped << " inputs mapped, " << file.inputsNotRepresented
              << " not represented (" << types << " )\n";
    EXPECT_GT(file.kinds, 0) << file.path;
    kinds += file.kinds;
    mapped += file.inputsMapped;
    notRepresented += file.inputsNotRepresented;
  }
  std::cout << "total: " << kinds << " kinds, " << mapped << " inputs mapped, " << notRepresented
            << " not represented\n";

  std::vector<KelRmaKindInfo> registered = KelRmaListKinds(1 | 2 | 256, "");
  int fromMtlx = 0;
  for (const KelRmaKindInfo& kind : registered) {
    if (kind.framework != "MtlxShaders") continue;
    ++fromMtlx;
    if (kind.type == "Mtlx_standard_surface_surfaceshader") {
      EXPECT_EQ(kind.version, 1000001) << "1.0.1 is the default version";
      EXPECT_EQ(kind.usage, 1);
    }
  }
  EXPECT_EQ(fromMtlx, kinds) << "the manager registers every kind";
}

TEST_F(MtlxCorpus, EveryMaterialImportsWithNoUnknownNodeAndRoundTrips) {
  KelScratchDir scratch("kelrma-mtlx-corpus");
  int materials = 0, set = 0, linked = 0, notRepresented = 0, differences = 0;
  for (const std::string& file : Files("materials")) {
    SCOPED_TRACE(file);
    KelDocument document;
    std::vector<KelRmaMtlxMaterialReport> reports;
    ASSERT_EQ(KelRmaRefusal([&] { reports = KelRmaMtlxImport(document, file); }), "");
    EXPECT_FALSE(reports.empty());
    for (const KelRmaMtlxMaterialReport& report : reports) {
      EXPECT_FALSE(report.kind.empty()) << report.material;
      EXPECT_TRUE(report.unknownNodes.empty()) << report.material << ": " << report.unknownNodes.front();
      ++materials;
      set += static_cast<int>(report.set.size());
      linked += static_cast<int>(report.linked.size());
      notRepresented += static_cast<int>(report.notRepresented.size());
    }
    const std::string exported = scratch.Write("round.mtlx", KelRmaMtlxExportText(document));
    KelDocument again;
    KelRmaMtlxImport(again, exported);
    const bool same = Canonical(again) == Canonical(document);
    EXPECT_TRUE(same) << Canonical(document) << "\n---\n" << Canonical(again);
    if (!same) ++differences;
  }
  std::cout << "materials imported: " << materials << ", values set: " << set << ", links: " << linked
            << ", inputs not represented: " << notRepresented << ", round-trip differences: " << differences << '\n';
}

}  // namespace

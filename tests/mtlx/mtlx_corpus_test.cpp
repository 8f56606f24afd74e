// The MaterialX corpus nobody on this project wrote (../shared/materialx
// beside the source tree): MaterialX's whole library folder as it ships
// loads as kinds; every example material and every file of MaterialX's own
// test suite either imports, exports to a file MaterialX finds valid and
// means, by MaterialX's own reading, what the original meant, or is refused
// with a reason; export then import gives the same values and links.
// Skipped, saying why, when the folder is not there.
#include <filesystem>
#include <iostream>
#include <map>

#include "KelMtlxCorpus.h"
#include "KelMtlxTest.h"
#include "KelMtlxNodeDefs.h"
#ifdef KEL_MTLX_CHECKER
#include "KelMtlxCompare.h"
#endif

namespace {

using kel_mtlx_test::Canonical;

// The other helpers and tests in this file build their paths from this folder; SetUp skips the
// tests when it is not a directory.
const std::filesystem::path kCorpus = kel_mtlx_test::CorpusFolder();

// The *.mtlx files under a folder of the corpus, subfolders included, sorted.
std::vector<std::string> Files(const std::string& folder) {
  // A folder that does not exist gives an empty list, not an exception: the constructor sets ec
  // and the loop condition stops at once. An error midway ends the walk and keeps the files found
  // so far.
  std::vector<std::string> files;
  std::error_code ec;
  // increment(ec) is used in place of ++ because ++ reports a failed step by throwing, which would
  // end the test with no figures.
  for (std::filesystem::recursive_directory_iterator it(kCorpus / folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".mtlx") files.push_back(it->path().string());
  // Directory order is unspecified, so the sort is what makes the printed figures, the traces and
  // the first file the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Works on the path text alone, without touching the disk: a file under materials comes out as
// "materials/name.mtlx".
std::string Relative(const std::string& file) {
  return std::filesystem::path(file).lexically_relative(kCorpus).string();
}

// A root whose share/kelrma/mtlx/libraries is MaterialX's library folder as
// it ships (a link to it), subfolders and all.
const std::string& LibraryRoot() {
  // Built on the first call and kept for the whole run. The scratch folder is never deleted by
  // this code, so the returned reference and the link under it stay valid for every test that
  // loads the host.
  static KelScratchDir* root = [] {
    auto* scratch = new KelScratchDir("kelrma-mtlx-corpus");
    const std::filesystem::path folder = std::filesystem::path(scratch->path()) / "share/kelrma/mtlx";
    // The parent folders must exist first, since creating a link does not create them.
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(kCorpus / "mx-libraries", folder / "libraries");
    return scratch;
  }();
  return root->path();
}

// Loads the host over the linked library folder, so the kinds in these tests come from MaterialX's
// own definitions and not from the fixture ones.
class MtlxCorpus : public kel_mtlx_test::HostTest {
 protected:
  // The order matters: the skip returns before any corpus file is needed, and the host is loaded
  // before the base class sets up. ASSERT_NO_FATAL_FAILURE leaves SetUp if loading fails, so the
  // base setup does not run on a half-loaded host.
  void SetUp() override {
    if (!std::filesystem::is_directory(kCorpus)) GTEST_SKIP() << kel_mtlx_test::CorpusMissing();
    ASSERT_NO_FATAL_FAILURE(LoadHost(LibraryRoot(), Files("materials").front()));
    KelLiveComponentTest::SetUp();
  }
};

// Reads the definitions directly, then asks the shader manager what it registered. The two counts
// have to agree, so a kind that parses but is lost on the way to the manager shows up here.
TEST_F(MtlxCorpus, TheLibraryFolderAsShippedLoadsAsKinds) {
  const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs(Files("mx-libraries"));
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(library.problems.empty()) << library.problems.front();
  int nodedefs = 0, kinds = 0, mapped = 0, notRepresented = 0;
  std::map<std::string, int> byType;
  for (const kel_mtlx::FileFigures& file : library.files) {
    nodedefs += file.nodedefs;
    kinds += file.kinds;
    mapped += file.inputsMapped;
    notRepresented += file.inputsNotRepresented;
    for (const auto& entry : file.notRepresented) byType[entry.first] += entry.second;
  }
  // Counted from the kinds themselves, over all their versions, while the totals above come from
  // the per-file figures. An input whose kelType is empty has no counterpart and is left out.
  std::map<std::string, int> mappedByType;
  for (const kel_mtlx::Kind& kind : library.kinds)
    for (const kel_mtlx::Version& version : kind.versions)
      for (const kel_mtlx::Input& input : version.inputs)
        if (!input.kelType.empty()) ++mappedByType[input.mtlxType];
  std::string mappedText, notText;
  for (const auto& entry : mappedByType) mappedText += " " + entry.first + ":" + std::to_string(entry.second);
  for (const auto& entry : byType) notText += " " + entry.first + ":" + std::to_string(entry.second);
  std::cout << "mx-libraries: " << library.files.size() << " files, " << nodedefs << " definitions, " << kinds
            << " kinds, " << library.problems.size() << " refused\n"
            << "  inputs mapped " << mapped << " (by type, every version:" << mappedText << " )\n"
            << "  inputs not represented " << notRepresented << " (" << notText << " )\n";
  // A lower bound and not an exact count: losing a large part of the library fails the test, a few
  // definitions more or less do not.
  EXPECT_GT(kinds, 500);

  std::vector<KelRmaKindInfo> registered = KelRmaListKinds(1 | 2 | 256, "");
  int fromMtlx = 0;
  for (const KelRmaKindInfo& kind : registered) {
    // The list holds kinds of other frameworks too, which would spoil the comparison with the
    // number read from the files.
    if (kind.framework != "MtlxShaders") continue;
    ++fromMtlx;
    if (kind.type == "Mtlx_standard_surface_surfaceshader") {
      // Versions are held as one integer: 1.0.1 is 1000001, as 1.0.0 is 1000000.
      EXPECT_EQ(kind.version, 1000001) << "1.0.1 is the default version";
      EXPECT_EQ(kind.usage, 1);
    }
  }
  EXPECT_EQ(fromMtlx, kinds) << "the manager registers every kind";
}

// Imports each material file, exports the result and imports that into a second document.
// Comparing the canonical texts of the two documents checks values and links without depending on
// how the export names its nodes.
TEST_F(MtlxCorpus, EveryMaterialImportsWithNoUnknownNodeAndRoundTrips) {
  KelScratchDir scratch("kelrma-mtlx-corpus");
  int materials = 0, set = 0, linked = 0, notRepresented = 0, differences = 0;
  for (const std::string& file : Files("materials")) {
    SCOPED_TRACE(file);
    KelDocument document;
    std::vector<KelRmaMtlxMaterialReport> reports;
    // KelRmaRefusal gives the refusal's message, or an empty string when the call went through.
    // The assertion is fatal, so the first refused file ends the test.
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
    // The same file name is written again for each material; the import below has finished with it
    // before the next turn.
    const std::string exported = scratch.Write("round.mtlx", KelRmaMtlxExportText(document));
    KelDocument again;
    KelRmaMtlxImport(again, exported);
    // Kept in a variable so that the same result feeds both the check and the count printed at the
    // end.
    const bool same = Canonical(again) == Canonical(document);
    EXPECT_TRUE(same) << Canonical(document) << "\n---\n" << Canonical(again);
    if (!same) ++differences;
  }
  std::cout << "materials imported: " << materials << ", values set: " << set << ", links: " << linked
            << ", inputs not represented: " << notRepresented << ", round-trip differences: " << differences << '\n';
}

#ifdef KEL_MTLX_CHECKER

// A refusal's reason without the file's place and the names in it.
std::string Reason(const std::string& message, const std::string& file) {
  // Refusals are grouped by the text this returns, so whatever varies from file to file has to go.
  // "a.mtlx:12: value is bad" loses the file name, leaving ":12: value is bad"; the first ": " is
  // then at index 3 and the rest from index 5 is "value is bad".
  std::string reason = message;
  if (reason.compare(0, file.size(), file) == 0) reason = reason.substr(file.size());
  size_t colon = reason.find(": ");
  // Only a text that begins with a colon had a place in front; other messages keep their own
  // colons.
  if (!reason.empty() && reason[0] == ':' && colon != std::string::npos) reason = reason.substr(colon + 2);
  std::string out;
  for (size_t i = 0; i < reason.size();) {
    if (std::isdigit(static_cast<unsigned char>(reason[i]))) {
      // A run of digits becomes one N, so "2 numbers given" and "16 numbers given" count as the
      // same reason.
      out += 'N';
      while (i < reason.size() && std::isdigit(static_cast<unsigned char>(reason[i]))) ++i;
    } else if (reason.compare(i, 5, "Mtlx_") == 0) {
      out += "<kind>";
      while (i < reason.size() && (std::isalnum(static_cast<unsigned char>(reason[i])) || reason[i] == '_')) ++i;
    } else {
      out += reason[i++];
    }
  }
  // Reasons that differ only after the first 110 bytes are counted together.
  return out.size() > 110 ? out.substr(0, 110) + "…" : out;
}

// Each file ends up either in imported or in one entry of refused, so files minus imported is the
// sum of the refused counts. The printed summary relies on that.
struct FolderFigures {
  int files = 0, imported = 0, materials = 0, materialsRefused = 0, invalid = 0, differences = 0;
  std::map<std::string, int> refused;          // reason -> files
  std::map<std::string, int> materialReasons;  // reason -> materials not made
};

// Each file is imported, exported, validated and compared with its original by MaterialX. A
// difference is accepted only where the import had already said that it left the material out.
TEST_F(MtlxCorpus, EveryFileMeansTheSameAfterExportOrIsRefused) {
  // Made once for both folders, so the shipped library is given to the checker a single time.
  const kel_mtlx_compare::Checker checker({(kCorpus / "mx-libraries").string()});
  KelScratchDir scratch("kelrma-mtlx-corpus");
  std::map<std::string, FolderFigures> folders;
  for (const std::string folder : {"materials", "testsuite/stdlib"}) {
    FolderFigures& figures = folders[folder];
    for (const std::string& file : Files(folder)) {
      SCOPED_TRACE(Relative(file));
      ++figures.files;
      KelDocument document;
      std::vector<KelRmaMtlxMaterialReport> reports;
      const std::string refusal = KelRmaRefusal([&] { reports = KelRmaMtlxImport(document, file); });
      if (!refusal.empty()) {
        ++figures.refused[Reason(refusal, file)];
        // Nothing was imported, so there is no export to validate or compare.
        continue;
      }
      // A file with no material is refused by the command; what MaterialX
      // reads as a material in it is still compared.
      if (reports.empty()) ++figures.refused["no surfacematerial to import"];
      else ++figures.imported;
      // Names of the materials the import declined in this file; the comparison below uses them to
      // tell an announced absence from a lost material.
      std::set<std::string> notMade;
      for (const KelRmaMtlxMaterialReport& report : reports) {
        ++figures.materials;
        if (report.kind.empty()) {
          ++figures.materialsRefused;
          notMade.insert(report.material);
          EXPECT_FALSE(report.notRepresented.empty()) << report.material << " was not made without a reason";
          // The last entry tells why the material was not made; the entries before it list what
          // would have been lost.
          std::string why = report.notRepresented.empty() ? "" : report.notRepresented.back();
          // Takes the material's name off the front so that equal reasons group together. For
          // material M, "M.displacementshader (displacementshader), ..." becomes
          // "displacementshader (displacementshader), ...", and "M: material not made, ..."
          // becomes "material not made, ...".
          if (why.compare(0, report.material.size(), report.material) == 0) why = why.substr(report.material.size());
          if (!why.empty() && (why[0] == '.' || why[0] == ':')) why = why.substr(why[0] == ':' ? 2 : 1);
          why.erase(0, why.find_first_not_of(' '));
          // With an empty file name there is no place to strip, so only digits, kind names and
          // length are evened out.
          ++figures.materialReasons[Reason(why, "")];
        }
      }
      const std::string exported = scratch.Write("export.mtlx", KelRmaMtlxExportText(document));
      const std::string invalid = checker.Validate(exported);
      EXPECT_EQ(invalid, "") << "MaterialX finds the export invalid";
      if (!invalid.empty()) ++figures.invalid;
      for (const std::string& line : checker.Compare(file, exported)) {
        // The text before this phrase is the material's name, which is looked up among those the
        // import declined.
        const size_t colon = line.find(": material missing");
        if (colon != std::string::npos && notMade.count(line.substr(0, colon))) continue;  // refused, said so
        // With no material imported, the export cannot carry the document's own settings either,
        // so differences at that level are not counted.
        if (reports.empty() && line.compare(0, 9, "document:") == 0) continue;
        ++figures.differences;
        // Not fatal, so one run lists all the differences in all the files.
        ADD_FAILURE() << Relative(file) << ": a difference of meaning: " << line;
      }
    }
  }
  for (const auto& [folder, figures] : folders) {
    std::cout << folder << ": " << figures.files << " files, " << figures.imported << " imported (" << figures.materials
              << " materials, " << figures.materialsRefused << " refused by name), " << figures.files - figures.imported
              << " refused (by reason below), " << figures.invalid << " exports invalid, " << figures.differences
              << " differences\n";
    for (const auto& [reason, count] : figures.refused) std::cout << "  refused " << count << ": " << reason << '\n';
    for (const auto& [reason, count] : figures.materialReasons)
      std::cout << "  material not made " << count << ": " << reason << '\n';
  }
}

#else

// Has the same name as the full test, so a build without the checker reports it as skipped instead
// of leaving it out of the list.
TEST_F(MtlxCorpus, EveryFileMeansTheSameAfterExportOrIsRefused) {
  GTEST_SKIP() << "skipped: MaterialX's own libraries are not at ../shared/materialx-sdk, so nothing checks "
                  "what the exports mean";
}

#endif

}  // namespace

// `kelrma` on MaterialX kinds across processes: a document made with one
// installation of the definitions is upgraded with the next, and the mtlx
// commands leave files as they were when they fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KelMtlxCorpus.h"

#include "support/KelTestSupport.h"

namespace {

const std::string kData = KEL_SOURCE_DIR "/tests/mtlx/data";

// status stays -1 when the command cannot be started or does not exit normally, a value no test
// here expects.
struct Result {
  int status = -1;
  std::string out, err;
};

// Every command runs as a process of its own, so nothing but the files in the scratch folder
// carries over from one step to the next. Each test gets a fresh fixture.
class MtlxCli : public testing::Test {
 protected:
  // kelrma `args` with the definitions of `root` installed; `input` is its
  // standard input.
  Result Run(const std::string& root, const std::vector<std::string>& args, const std::string& input = "") {
    // The shell parses this line: single quotes keep blanks and special characters in paths and
    // values whole, and so no root or argument may itself hold a single quote. KEL_ROOTS is set
    // for this one command only.
    std::string command = "KEL_ROOTS='" + root + "' '" KELRMA_EXE "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    // popen gives one stream, so standard error goes to a file, read once the process has ended.
    // Standard input is a file too, empty unless given, so a command that reads it meets its end
    // instead of waiting for a terminal.
    command += " 2>'" + _scratch.path() + "/stderr' <'" + _scratch.Write("stdin", input) + "'";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    // Reads to the end before pclose, so that a command with much output is not held up or cut off
    // by the pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = KelReadFile(_scratch.path() + "/stderr");
    return result;
  }
  // The check is an EXPECT, so a failed command is recorded and the test goes on with its Result.
  // args must not be empty, as its first word names the command in the message.
  Result Ok(const std::string& root, const std::vector<std::string>& args, const std::string& input = "") {
    Result result = Run(root, args, input);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    return result;
  }

  // Declared before _doc, whose initial value asks it for its path: members are initialised in
  // this order.
  KelScratchDir _scratch{"kelrma-mtlx-cli"};
  std::string _doc = _scratch.path() + "/scene.kel";
};

TEST_F(MtlxCli, UpgradeCarriesTheValuesFromTheEarlierVersionToTheCurrentOne) {
  // Two roots that define the same kind: the document is made with the first and upgraded with the
  // second. Only tint is set, so a stored value stands beside a default.
  const std::string v1 = kData + "/root-v1", v2 = kData + "/root";
  Ok(v1, {"new", _doc});
  Ok(v1, {"add-material", _doc, "Coat", "--shader", "Mtlx_kel_layered_surfaceshader"});
  Ok(v1, {"set", _doc, "Coat", "tint", "0.2,0.3,0.4,1"});
  EXPECT_NE(Ok(v1, {"show", _doc}).out.find("version 1000000"), std::string::npos);
  EXPECT_NE(Ok(v1, {"show", _doc}).out.find("0.8 (default)"), std::string::npos) << "1.0.0's default";

  const std::string report = Ok(v2, {"upgrade", _doc}).out;
  EXPECT_NE(report.find("1000000 -> 1000001"), std::string::npos) << report;
  const std::string shown = Ok(v2, {"show", _doc}).out;
  EXPECT_NE(shown.find("version 1000001"), std::string::npos) << shown;
  EXPECT_NE(shown.find("0.2,0.3,0.4,1"), std::string::npos) << "the user's value is kept: " << shown;
}

TEST_F(MtlxCli, AnIncludeOutsideTheFilesFolderNeedsAllowIncludeOutside) {
  const std::string root = kData + "/root";
  Ok(root, {"new", _doc});
  _scratch.Write(
      "elsewhere/m.mtlx",
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n<kel_layered name='SR' type='surfaceshader'/>\n"
      "<surfacematerial name='M' type='material'><input name='surfaceshader' type='surfaceshader' "
      "nodename='SR'/></surfacematerial>\n</materialx>\n");
  // The include climbs out of project, the folder of the importing file, into its neighbour
  // elsewhere, so it is the file's own folder that counts and not the scratch folder around both.
  const std::string top =
      _scratch.Write("project/top.mtlx",
                     "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\" "
                     "xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n<xi:include href='../elsewhere/m.mtlx'/>\n"
                     "</materialx>\n");
  const Result refused = Run(root, {"mtlx", "import", _doc, top});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("xi:include '../elsewhere/m.mtlx' leads outside"), std::string::npos) << refused.err;
  // The same document and file pass with the option. The one material stands in the included file,
  // so 1 of 1 also shows that the include was read.
  EXPECT_NE(Ok(root, {"mtlx", "import", "--allow-include-outside", _doc, top}).out.find("1 of 1 materials imported"),
            std::string::npos);
}

// The corpus's standard_surface: a document made where only 1.0.0 was
// installed (the corpus file without its 1.0.1 definition) is upgraded once
// the whole file is installed.
TEST_F(MtlxCli, StandardSurfaceOfTheCorpusUpgradesFrom100To101) {
  const std::string library = (kel_mtlx_test::CorpusFolder() / "libraries/standard_surface.mtlx").string();
  // Only a missing corpus folder skips the test; a corpus without this one file fails it at the
  // next check.
  if (!std::filesystem::is_directory(kel_mtlx_test::CorpusFolder())) GTEST_SKIP() << kel_mtlx_test::CorpusMissing();
  std::string text = KelReadFile(library);
  ASSERT_FALSE(text.empty()) << library << " is not there";
  // The closing quote keeps a longer name with the same beginning from matching. If nothing
  // matches, first is npos, the search for the end tag from there gives npos too, and the one
  // ASSERT catches both.
  const size_t first = text.find("<nodedef name=\"ND_standard_surface_surfaceshader\"");
  const size_t end = text.find("</nodedef>", first);
  ASSERT_NE(end, std::string::npos);
  // The 10 is the length of the nodedef end tag: for a definition starting at 100 with its end tag
  // at 500, 410 characters go, from 100 to 509.
  text.erase(first, end + 10 - first);
  const std::string old = _scratch.path() + "/old", current = _scratch.path() + "/current";
  _scratch.Write("old/share/kelrma/mtlx/standard_surface.mtlx", text);
  _scratch.Write("current/share/kelrma/mtlx/standard_surface.mtlx", KelReadFile(library));

  Ok(old, {"new", _doc});
  Ok(old, {"add-material", _doc, "Coat", "--shader", "Mtlx_standard_surface_surfaceshader"});
  Ok(old, {"set", _doc, "Coat", "metalness", "0.75"});
  EXPECT_NE(Ok(old, {"show", _doc}).out.find("version 1000000"), std::string::npos);
  EXPECT_NE(Ok(current, {"upgrade", _doc}).out.find("1000000 -> 1000001"), std::string::npos);
  const std::string shown = Ok(current, {"show", _doc}).out;
  EXPECT_NE(shown.find("version 1000001"), std::string::npos) << shown;
  // Columns are padded with a varying number of blanks, hence the pattern; the line break straight
  // after 0.75 shows that nothing such as (default) follows the value.
  EXPECT_TRUE(std::regex_search(shown, std::regex("metalness +Metalness +KelRmaScalar +0\\.75\n"))) << shown;
}

// MaterialX's libraries folder copied as it ships: definitions in subfolders
// are read, files of implementations alone pass quietly, a folder linked in
// a loop is read once, and a root whose folder gives no definition at all is
// named in a warning.
TEST_F(MtlxCli, TheLibraryFolderIsReadWithItsSubfolders) {
  const std::string head = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  const std::string defs = head +
                           "<nodedef name='ND_kel_deep_float' node='kel_deep' nodegroup='texture2d'>"
                           "<output name='out' type='float'/></nodedef>\n</materialx>\n";
  const std::string impl = head +
                           "<implementation name='IM_kel_deep_float_genglsl' nodedef='ND_kel_deep_float' "
                           "target='genglsl' file='kel_deep.glsl'/>\n</materialx>\n";
  const std::string shipped = _scratch.path() + "/shipped", sources = _scratch.path() + "/sources";
  _scratch.Write("shipped/share/kelrma/mtlx/libraries/kellib/kellib_defs.mtlx", defs);
  _scratch.Write("shipped/share/kelrma/mtlx/libraries/kellib/genglsl/kellib_genglsl_impl.mtlx", impl);
  // Points from inside kellib back to the folder above it, so a reader that followed it each time
  // would never finish. It is made after the files, as its parent folder must exist.
  std::filesystem::create_directory_symlink(shipped + "/share/kelrma/mtlx/libraries",
                                            shipped + "/share/kelrma/mtlx/libraries/kellib/loop");
  _scratch.Write("sources/share/kelrma/mtlx/genglsl/kellib_genglsl_impl.mtlx", impl);

  const Result alone = Ok(shipped, {"kinds"});
  EXPECT_NE(alone.out.find("Mtlx_kel_deep_float"), std::string::npos) << alone.out;
  EXPECT_EQ(alone.err, "") << "nothing to warn of";

  // The roots are joined by a colon. The whole error text is compared, so the first root must add
  // no warning of its own and the count must be the single file of sources.
  const Result both = Ok(shipped + ":" + sources, {"kinds"});
  EXPECT_NE(both.out.find("Mtlx_kel_deep_float"), std::string::npos) << both.out;
  EXPECT_EQ(both.err, "kelrma: warning: " + sources +
                          "/share/kelrma/mtlx: no MaterialX node definition in it (1 .mtlx files read, subfolders "
                          "included): it gives no shader kind\n");
}

// Shaders and nodes of kinds that are not installed where the document is
// exported cannot be written: export says so for each, by kind.
TEST_F(MtlxCli, ExportNamesWhatItLeavesOutForKindsThatAreNotInstalled) {
  const std::string root = _scratch.path() + "/bumpy";
  _scratch.Write("bumpy/share/kelrma/mtlx/bumpy.mtlx",
                 "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n"
                 "<nodedef name='ND_kel_bumpy_vector3' node='kel_bumpy' nodegroup='texture2d'>"
                 "<output name='out' type='vector3'/></nodedef>\n"
                 "<nodedef name='ND_kel_coat_surfaceshader' node='kel_coat' nodegroup='pbr'>"
                 "<input name='weight' type='float' value='1'/><output name='out' type='surfaceshader'/></nodedef>\n"
                 "</materialx>\n");
  Ok(root, {"new", _doc});
  Ok(root, {"add-material", _doc, "Red", "--shader", "KelSamplePlastic"});
  Ok(root, {"link", _doc, "Red", "bump", "Mtlx_kel_bumpy_vector3"});
  Ok(root, {"add-material", _doc, "Coat", "--shader", "Mtlx_kel_coat_surfaceshader"});
  // none is a folder that is never created, so neither kind from bumpy.mtlx is known. Export still
  // exits with 0, since Red can be written: Coat is left out whole for want of its shader's kind,
  // while Red loses only a link.
  const std::string out = Ok(_scratch.path() + "/none", {"mtlx", "export", _doc, _scratch.path() + "/out.mtlx"}).out;
  EXPECT_NE(out.find("1 materials"), std::string::npos) << out;
  EXPECT_NE(
      out.find("note: material Coat: its shader's kind Mtlx_kel_coat_surfaceshader is not installed: not written"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("note: SR_Red.bump: its node's kind Mtlx_kel_bumpy_vector3 is not installed: link not written"),
            std::string::npos)
      << out;
}

// "-" is standard output for export (the report goes to stderr) and standard
// input for import.
TEST_F(MtlxCli, DashIsStandardOutputForExportAndStandardInputForImport) {
  const std::string root = kData + "/root";
  Ok(root, {"new", _doc});
  Ok(root, {"add-material", _doc, "Coat", "--shader", "Mtlx_kel_layered_surfaceshader"});
  Ok(root, {"set", _doc, "Coat", "tint", "0.2,0.3,0.4,1"});
  const Result exported = Ok(root, {"mtlx", "export", _doc, "-"});
  // rfind from position 0 can match only at the start, so the XML must come first with no report
  // line before it.
  EXPECT_EQ(exported.out.rfind("<?xml", 0), 0u) << exported.out;
  EXPECT_EQ(exported.err.rfind("standard output: 1 materials, ", 0), 0u) << exported.err;
  EXPECT_FALSE(std::filesystem::exists("-")) << "a file named -";

  // A second document receives the exported text, and tint shows that a set value survives the way
  // out and back in.
  const std::string copy = _scratch.path() + "/copy.kel";
  Ok(root, {"new", copy});
  EXPECT_NE(Ok(root, {"mtlx", "import", copy, "-"}, exported.out).out.find("1 of 1 materials imported"),
            std::string::npos);
  EXPECT_NE(Ok(root, {"show", copy}).out.find("0.2,0.3,0.4,1"), std::string::npos);
  const Result broken = Run(root, {"mtlx", "import", copy, "-"}, "<materialx");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("kelrma: standard input:1: not well-formed XML", 0), 0u) << broken.err;
}

// An export that can write no material writes no file: it fails and says
// why, and a file already at the path stays as it was.
TEST_F(MtlxCli, ExportWithNoMaterialToWriteWritesNothingAndFails) {
  const std::string root = _scratch.path() + "/coat";
  _scratch.Write("coat/share/kelrma/mtlx/coat.mtlx",
                 "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n"
                 "<nodedef name='ND_kel_coat_surfaceshader' node='kel_coat' nodegroup='pbr'>"
                 "<input name='weight' type='float' value='1'/><output name='out' type='surfaceshader'/></nodedef>\n"
                 "</materialx>\n");
  // Two ways to have nothing to write: a document without materials, and one whose only shader
  // kind is missing under the root none.
  const std::string empty = _scratch.path() + "/empty.kel";
  Ok(root, {"new", empty});
  Ok(root, {"new", _doc});
  Ok(root, {"add-material", _doc, "Coat", "--shader", "Mtlx_kel_coat_surfaceshader"});
  // One target exists and one does not; with the two documents that makes four runs, each of which
  // must fail with the path and its reason.
  const std::string kept = _scratch.Write("kept.mtlx", "<materialx/>\n"), fresh = _scratch.path() + "/fresh.mtlx";
  const struct {
    std::string document, why;
  } cases[] = {
      {_doc, "material Coat: its shader's kind Mtlx_kel_coat_surfaceshader is not installed"},
      {empty, "the document has no material"},
  };
  for (const auto& c : cases)
    for (const std::string& out : {kept, fresh}) {
      const Result refused = Run(_scratch.path() + "/none", {"mtlx", "export", c.document, out});
      EXPECT_EQ(refused.status, 1) << c.document << " to " << out;
      EXPECT_NE(refused.err.find("nothing to export, " + out + " not written: " + c.why), std::string::npos)
          << refused.err;
      EXPECT_EQ(refused.out, "");
    }
  EXPECT_EQ(KelReadFile(kept), "<materialx/>\n");
  EXPECT_FALSE(std::ifstream(fresh).good()) << "no file made";
}

// With a library of hundreds of kinds installed, a refusal that names the
// kinds there are stays one readable line and says where the full list is.
TEST_F(MtlxCli, ARefusalNamesAFewKindsAndTheListingOfAll) {
  std::string library = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  for (int i = 0; i < 25; ++i)
    library += "<nodedef name='ND_kel_t" + std::to_string(i) + "' node='kel_t" + std::to_string(i) +
               "' nodegroup='texture2d'><output name='out' type='float'/></nodedef>\n";
  _scratch.Write("many/share/kelrma/mtlx/many.mtlx", library + "</materialx>\n");
  const std::string root = _scratch.path() + "/many";
  Ok(root, {"new", _doc});
  Ok(root, {"add-material", _doc, "Red", "--shader", "KelSamplePlastic"});
  // An unknown name is answered with every kind, 31: the 25 made here and six others, so a change
  // in those others changes this number. A known kind that does not fit is answered with only the
  // textures that give a KelRmaScalar, which number 25.
  const struct {
    std::vector<std::string> args;
    std::string end;
  } cases[] = {
      {{"link", _doc, "Red", "ior", "Nope"}, ", ... (31 in all: `kelrma kinds` lists them))\n"},
      {{"link", _doc, "Red", "ior", "KelSampleChecker"},
       ", ... (25 in all: `kelrma kinds --usage texture --output KelRmaScalar` lists them)\n"},
  };
  for (const auto& c : cases) {
    const Result refused = Run(root, c.args);
    EXPECT_EQ(refused.status, 1);
    // Must stop the test when it fails: with a shorter text the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GT(refused.err.size(), c.end.size());
    EXPECT_EQ(refused.err.substr(refused.err.size() - c.end.size()), c.end) << refused.err;
    EXPECT_LT(refused.err.size(), 1000u) << refused.err;
  }
}

TEST_F(MtlxCli, ImportAndExportLeaveTheirFilesAsTheyWereWhenTheyFail) {
  const std::string root = kData + "/root";
  Ok(root, {"new", _doc});
  const std::string rules = kData + "/materials/kel_rules.mtlx";
  const std::string imported = Ok(root, {"mtlx", "import", _doc, rules}).out;
  EXPECT_NE(imported.find("2 of 2 materials imported"), std::string::npos) << imported;
  // Taken after the one import that works; the failed ones below are held against these bytes.
  const std::string before = KelReadFile(_doc);

  Result again = Run(root, {"mtlx", "import", _doc, rules});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("kel_rules.mtlx:"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("a material named \"M_all\" exists already in the document: rename it in the file"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(KelReadFile(_doc), before) << "nothing written on failure";

  // A file of which a material cannot be made, or that has none, imports
  // nothing: a failure, the report still printed.
  const std::string head = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  // M_new needs a node that no library defines, while M_good is complete. The import is all or
  // nothing, so M_good is not kept either.
  const std::string unknown = _scratch.Write(
      "unknown.mtlx", head +
                          "<kel_nothing name='SR' type='surfaceshader'/>\n<surfacematerial name='M_new' "
                          "type='material'><input name='surfaceshader' type='surfaceshader' nodename='SR'/>"
                          "</surfacematerial>\n<kel_layered name='SR_good' type='surfaceshader'/>\n"
                          "<surfacematerial name='M_good' type='material'><input name='surfaceshader' "
                          "type='surfaceshader' nodename='SR_good'/></surfacematerial>\n</materialx>\n");
  const Result none = Run(root, {"mtlx", "import", _doc, unknown});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("unknown nodes (1): SR (kel_nothing, surfaceshader)"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("\nno node definition of kel_nothing is installed: add the .mtlx library that defines it "
                          "to "),
            std::string::npos)
      << none.out;
  EXPECT_NE(none.err.find("1 of its 2 materials could not be made"), std::string::npos) << none.err;
  // Each of the two materials needs a shader, 2 against a limit of 1. A limit of 0 is a wrong
  // command line, which exits with 2, where a refused import exits with 1.
  const Result tooMany = Run(root, {"mtlx", "import", "--max-shaders", "1", _doc, unknown});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_NE(tooMany.err.find("unknown.mtlx: would make 2 shaders for its 2 materials"), std::string::npos)
      << tooMany.err;
  EXPECT_EQ(Run(root, {"mtlx", "import", "--max-shaders", "0", _doc, unknown}).status, 2);
  const Result empty = Run(root, {"mtlx", "import", _doc, _scratch.Write("empty.mtlx", head + "</materialx>\n")});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("empty.mtlx: no material to import"), std::string::npos) << empty.err;
  EXPECT_EQ(KelReadFile(_doc), before);

  const std::string out = _scratch.path() + "/out.mtlx";
  // This export is the reference for the rest. A missing target folder and a missing document must
  // both fail, the latter leaving this good file at its target unchanged.
  EXPECT_NE(Ok(root, {"mtlx", "export", _doc, out}).out.find("2 materials"), std::string::npos);
  const std::string exported = KelReadFile(out);
  EXPECT_EQ(Run(root, {"mtlx", "export", _doc, _scratch.path() + "/no/such/folder/out.mtlx"}).status, 1);
  EXPECT_EQ(Run(root, {"mtlx", "export", _scratch.path() + "/none.kel", out}).status, 1);
  EXPECT_EQ(KelReadFile(out), exported);
  // The document itself is never written over by its export.
  const Result over = Run(root, {"mtlx", "export", _doc, _doc});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("is the document being exported"), std::string::npos) << over.err;
  EXPECT_EQ(KelReadFile(_doc), before);

  // Only a regular file is replaced: a FIFO (or a device) stays what it is,
  // and a symbolic link stays a link, its target replaced.
  const std::string fifo = _scratch.path() + "/out.fifo";
  // Opening a FIFO for writing waits for a reader, and there is none here, so the refusal has to
  // come before the file is opened or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Result toFifo = Run(root, {"mtlx", "export", _doc, fifo});
  EXPECT_EQ(toFifo.status, 1);
  EXPECT_NE(toFifo.err.find("not a regular file"), std::string::npos) << toFifo.err;
  struct stat info {};
  // lstat looks at the path itself; stat would follow a link and could not tell a kept link from a
  // file put in its place.
  EXPECT_TRUE(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  const std::string link = _scratch.path() + "/link.mtlx", target = _scratch.path() + "/target.mtlx";
  _scratch.Write("target.mtlx", "old");
  ASSERT_EQ(symlink("target.mtlx", link.c_str()), 0);
  Ok(root, {"mtlx", "export", _doc, link});
  EXPECT_TRUE(lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
  // Equal to the first export byte for byte, which also holds export to giving the same text for
  // the same document.
  EXPECT_EQ(KelReadFile(target), exported);
}

}  // namespace

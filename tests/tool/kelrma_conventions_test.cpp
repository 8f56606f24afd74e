// What users of command-line tools expect of kelrma: exit codes, messages
// that name what is wrong, values that look like options, machine-readable
// output, names from documents shown safely, data-file diagnostics, and
// progress only on a terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>

#include <map>

#include <nlohmann/json.hpp>

#include "KelrmaRun.h"

namespace {

using namespace kelrma_test;
using Json = nlohmann::json;

// Counts newline characters, so text after the last newline does not count. The tests that expect
// exactly 1 therefore also fail on a message that lacks its closing newline.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each hit, not after its end, so overlapping hits count
  // too: "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// No byte that a terminal acts on: C0 controls but the newline, DEL, and the
// UTF-8 C1 range.
bool TerminalSafe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: the byte 0xff would otherwise compare as -1, fall
    // under 0x20 and be taken for a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f. The second byte is what
    // decides: 0xc2 0xa0, a no-break space, passes. The length check keeps a 0xc2 at the very end
    // from reading past the text.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
  }
  return true;
}

TEST_F(Kelrma, UsageErrorsExitTwoWithOneLineNamingWhatIsWrongAndTheHelpToRead) {
  // The messages are beginnings, not whole lines. The first two stop within the list of
  // subcommands, so a subcommand added further along the list does not break them.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"frobnicate"}, "kelrma: unknown subcommand \"frobnicate\"; the subcommands are kinds, dictionary, "},
      {{}, "kelrma: a subcommand is required: kinds, "},
      {{"set", _doc, "--bogus"}, "kelrma set: unknown option \"--bogus\" (see kelrma set --help)"},
      {{"--bogus", "show", _doc}, "kelrma: unknown option \"--bogus\" (see kelrma --help)"},
      {{"set", _doc, "Red"}, "kelrma set: PARAM is required (see kelrma set --help)"},
      {{"add-material", _doc, "Blue"}, "kelrma add-material: --shader is required (see kelrma add-material --help)"},
      {{"show", _doc, "extra"}, "kelrma show: unexpected argument \"extra\" (see kelrma show --help)"},
      // Subcommands of subcommands are checked the same way.
      {{"mtlx", "frob"},
       "kelrma mtlx: unknown subcommand \"frob\"; the subcommands are import, export (see kelrma mtlx --help)"},
      {{"mtlx", "import", _doc, "--bogus"},
       "kelrma mtlx import: unknown option \"--bogus\" (see kelrma mtlx import --help)"},
      // A bad option value is named, in a line that stays short.
      {{"set", "--wait", "-1", _doc, "Red", "layers", "3"},
       "kelrma set: --wait: \"-1\" is not a number of seconds, 0 or more (see kelrma set --help)"},
      {{"new", "--wait", "soon", _doc},
       "kelrma new: --wait: \"soon\" is not a number of seconds, 0 or more (see kelrma new --help)"},
      {{"show", ""}, "kelrma show: DOC: an empty name names no file (see kelrma show --help)"},
      {{"mtlx", "export", _doc, ""},
       "kelrma mtlx export: FILE: an empty name names no file (see kelrma mtlx export --help)"},
      {{"edit", ""}, "kelrma edit: DOC: an empty name names no file (see kelrma edit --help)"},
      {{"help", "mtlx", "frob"},
       "kelrma help: no subcommand \"mtlx frob\"; the subcommands are import, export (see kelrma help --help)"},
  };
  for (const auto& c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    // rfind with position 0 can match at the start alone, so it gives 0 or npos. This is the
    // starts-with test used throughout the file.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    // The comparison above leaves the end of the message open; the line count is what catches a
    // usage text printed after it.
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    // A script that reads the output must not mistake an error for a result, so stdout stays
    // empty.
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Kelrma, VersionNamesTheProjectAndTheLibrary) {
  const Result result = Ok({"--version"});
  // The digits are left open so that a new release does not break the test. The form of three
  // numbers is fixed, since scripts may parse it.
  EXPECT_TRUE(HasLine(result.out, "^kelrma [0-9]+\\.[0-9]+\\.[0-9]+$")) << result.out;
  EXPECT_TRUE(HasLine(result.out, "^library KelRmaManager .*libKelRmaManager\\.so, marker [A-Za-z0-9_]+\\(\\) = "))
      << result.out;
}

// The check of an installation takes the command line as kelrma does.
// A refusal about what a document holds names the document, whichever
// command reads it.
TEST_F(Kelrma, RefusalsAboutWhatADocumentHoldsNameTheDocument) {
  // These command lines are complete and well formed; it is the content of the document that rules
  // them out. Hence status 1 here, against 2 for the usage errors. Each case is refused, so none
  // prepares the document for the next.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"set", _doc, "Blue", "layers", "2"}, "no material named \"Blue\" (materials: Red)"},
      {{"link", _doc, "Red", "nope", "KelSampleBump"}, "no parameter \"nope\" in shader KelSamplePlastic"},
      {{"unlink", _doc, "Blue", "bump"}, "no material named \"Blue\""},
      {{"add-material", _doc, "Red", "--shader", "KelSamplePlastic"}, "a material named \"Red\" exists already"},
  };
  for (const auto& c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    // The path must stand directly after the program name, so a script that works on many
    // documents can tell which one was refused.
    EXPECT_EQ(result.err.rfind("kelrma: " + _doc + ": " + c.message, 0), 0u) << result.err;
  }
}

TEST_F(Kelrma, InfoHasHelpVersionAndRefusesWhatItDoesNotTake) {
  // The second argument of Run holds environment settings, none here, and the third names the
  // program to run in place of kelrma.
  const Result help = Run({"--help"}, "", KELRMA_INFO_EXE);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(HasLine(help.out, "^Usage: kelrma-info")) << help.out;
  // Help must answer before the installation is examined; the heading of the listing would show
  // that the check ran as well.
  EXPECT_EQ(help.out.find("Roots:"), std::string::npos) << "--help lists the installation";
  const Result version = Run({"--version"}, "", KELRMA_INFO_EXE);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(HasLine(version.out, "^kelrma-info [0-9]+\\.[0-9]+\\.[0-9]+$")) << version.out;
  // "--bogus=1" is reported as "--bogus": the value is cut off, so the message names the option
  // alone. These messages are compared whole, newline included, so nothing may follow them.
  const struct {
    const char* word;
    const char* message;
  } wrong[] = {{"--bogus=1", "kelrma-info: unknown option \"--bogus\" (see kelrma-info --help)\n"},
               {"roots", "kelrma-info: unexpected argument \"roots\" (see kelrma-info --help)\n"}};
  for (const auto& c : wrong) {
    const Result result = Run({c.word}, "", KELRMA_INFO_EXE);
    EXPECT_EQ(result.status, 2) << c.word;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  const Result listing = Run({}, "", KELRMA_INFO_EXE);
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(HasLine(listing.out, "^Frameworks loaded \\([0-9]+\\):$")) << listing.out;
}

TEST_F(Kelrma, ExitCodesAreZeroDoneOneRefusedTwoUsage) {
  EXPECT_EQ(Run({"show", _doc}).status, 0);
  // Status 1, not 2: the words on the command line are all there, but "x" does not suit the
  // parameter layers.
  EXPECT_EQ(Run({"set", _doc, "Red", "layers", "x"}).status, 1);
  EXPECT_EQ(Run({"show", _dir + "/none.kel"}).status, 1);
  EXPECT_EQ(Run({"kinds", "--output", "Nope"}).status, 1);
  // The same command without PARAM and its value is incomplete whatever the document holds, so
  // this is a usage error.
  EXPECT_EQ(Run({"set", _doc}).status, 2);
  // --help is honoured after a complete command too, and ends with 0.
  EXPECT_EQ(Run({"show", _doc, "--help"}).status, 0);
}

TEST_F(Kelrma, NegativeNumbersAreValuesNotOptions) {
  EXPECT_EQ(Ok({"set", _doc, "Red", "roughness", "-.5"}).out, "roughness = -0.5\n");
  EXPECT_EQ(Ok({"set", _doc, "Red", "diffuse", "-0.1,2,3,1"}).out, "diffuse = -0.1,2,3,1\n");
  // Three separate words make one vector value, and each starts with a dash, so the option parser
  // has to let all of them through. The sign of -0 survives in the echo.
  EXPECT_EQ(Ok({"set", _doc, "Red", "normalOffset", "-1", "-.25", "-0"}).out, "normalOffset = -1,-0.25,-0\n");
  // The refusal comes from the reading of the number, not from the option parser: "-inf" and
  // "-NaN" must get that far and not end as unknown options.
  Refused({"set", _doc, "Red", "roughness", "-inf"}, "\"-inf\" is not a finite number");
  Refused({"set", _doc, "Red", "roughness", "-NaN"}, "\"-NaN\" is not a finite number");
  // The largest float is about 3.4e38. 1e39 fits a double, so a check made on the double alone
  // would let it pass.
  Refused({"set", _doc, "Red", "roughness", "1e39"}, "\"1e39\" is out of the float range");
  // The smallest float above zero is about 1.4e-45, so 1e-50 would silently become 0. It is
  // refused instead.
  Refused({"set", _doc, "Red", "roughness", "1e-50"}, "\"1e-50\" is out of the float range");
}

TEST_F(Kelrma, SuccessfulEditsSayWhatTheyDidInOneLine) {
  EXPECT_EQ(Ok({"add-material", _doc, "Blue", "--shader", "KelSampleMetal"}).out,
            "added material \"Blue\" with a new KelSampleMetal shader\n");
  // This link must come before the unlink below, which needs a node to delete and names its kind
  // in the message.
  EXPECT_EQ(Ok({"link", _doc, "Red", "bump", "KelSampleBump"}).out,
            "linked bump of material \"Red\" to a new KelSampleBump node\n");
  EXPECT_EQ(Ok({"unlink", _doc, "Red", "bump"}).out,
            "unlinked bump of material \"Red\"; its KelSampleBump node was deleted\n");
  EXPECT_EQ(Ok({"new", _dir + "/other.kel"}).out, "made the empty document " + _dir + "/other.kel\n");
  // A long value is echoed shortened, and kept whole in the document.
  const std::string text(1000, 'a');
  // The 1000 characters are echoed as the first 200 and the full count. The check after this one
  // reads the file, to show that the shortening is for display and does not reach what is stored.
  EXPECT_EQ(Ok({"set", _doc, "Red", "finish", text}).out,
            "finish = \"" + std::string(200, 'a') + "\"... (1000 characters)\n");
  EXPECT_NE(KelReadFile(_doc).find(text), std::string::npos);
}

TEST_F(Kelrma, ErrorsAboutFilesNameThePathOnceInOwnWords) {
  // Two kinds of damage: a file of no bytes, which opening the stream is enough to create, and the
  // first 20 bytes of a good document, which break off in the middle of its text.
  const std::string empty = _dir + "/empty.kel", cut = _dir + "/cut.kel";
  std::ofstream(empty).flush();
  std::ofstream(cut) << KelReadFile(_doc).substr(0, 20);
  for (const std::string& path : {empty, cut}) {
    const Result result = Run({"show", path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("kelrma: cannot read " + path + ": ", 0), 0u) << result.err;
    EXPECT_EQ(Occurrences(result.err, path), path == empty ? 2u : 1u)
        << result.err;  // the empty one says how to mend it
    // The word would betray the text of a parsing library let through to the user: nlohmann's
    // exception messages begin with "[json.exception".
    EXPECT_EQ(result.err.find("json"), std::string::npos) << result.err;
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
  }
  EXPECT_NE(Run({"show", empty}).err.find("the file is empty"), std::string::npos);
}

// --- --json ---

TEST_F(Kelrma, JsonOutputFollowsTheDocumentedSchema) {
  // Json::parse throws on anything besides one JSON value, so this also proves that no heading or
  // note is mixed into stdout.
  const Json kinds = Json::parse(Ok({"kinds", "--json"}).out);
  const auto plastic = std::find_if(kinds.at("kinds").begin(), kinds.at("kinds").end(),
                                    [](const Json& kind) { return kind.at("type") == "KelSamplePlastic"; });
  // Stops the test here when the kind is missing, because the next check dereferences the
  // iterator.
  ASSERT_NE(plastic, kinds.at("kinds").end());
  // The whole object is compared. The order of the keys does not matter, but an added key fails as
  // well as a missing one, so a change of the schema has to be made here too.
  EXPECT_EQ(*plastic, Json::parse(R"({"type": "KelSamplePlastic", "label": "Plastic", "outputType": "KelRmaColor",
      "usage": {"flags": 1, "text": "material"}, "version": 1, "framework": "SampleSurfaceShaders"})"));

  const Json dictionary = Json::parse(Ok({"dictionary", "--json"}).out);
  ASSERT_FALSE(dictionary.at("rows").empty());
  for (const char* key : {"class", "lateType", "interface", "creationFunction"})
    EXPECT_TRUE(dictionary.at("rows")[0].at(key).is_string()) << key;

  // Three edits give the document stored values and a link, while layers, diffuse and finish keep
  // their defaults. The output below is checked for both sorts.
  Ok({"set", _doc, "Red", "roughness", "0.1"});
  Ok({"set", _doc, "Red", "twoSided", "true"});
  Ok({"link", _doc, "Red", "bump", "KelSampleBump"});
  const Json shown = Json::parse(Ok({"show", _doc, "--json"}).out);
  // at() throws on a missing key, but [] on a const Json requires the key to be there. The size
  // check makes the [] accesses that follow valid.
  ASSERT_EQ(shown.at("materials").size(), 1u);
  const Json& material = shown["materials"][0];
  EXPECT_EQ(material.at("name"), "Red");
  const Json& shader = material.at("shader");
  EXPECT_EQ(shader.at("type"), "KelSamplePlastic");
  EXPECT_EQ(shader.at("version"), 1);
  EXPECT_EQ(shader.at("usage").at("text"), "material");
  std::map<std::string, Json> parameters;
  // Sorted by name first, so the checks do not depend on the order in which the parameters are
  // listed.
  for (const Json& parameter : shader.at("parameters")) parameters[parameter.at("name")] = parameter;
  // As a float, 0.1 widens to about 0.100000001490116, which is not equal to the double 0.1. The
  // comparison holds because the short text is what gets written.
  EXPECT_EQ(parameters.at("roughness").at("value"), 0.1);  // the float's shortest text, read as a number
  EXPECT_EQ(parameters.at("roughness").at("stored"), true);
  EXPECT_EQ(parameters.at("twoSided").at("value"), true);
  EXPECT_EQ(parameters.at("layers").at("value"), 1);
  // A default is shown with its value like any other, and "stored" is what tells it from a value
  // the document holds.
  EXPECT_EQ(parameters.at("layers").at("stored"), false);
  EXPECT_EQ(parameters.at("diffuse").at("value"), Json::parse("[0.8, 0.8, 0.8, 1]"));
  EXPECT_EQ(parameters.at("finish").at("value"), "satin");
  // A linked parameter has no value of its own: "value" is null and "node" carries a number, which
  // is looked up in the "node" field of the entries under "nodes".
  EXPECT_TRUE(parameters.at("bump").at("value").is_null());
  EXPECT_EQ(parameters.at("bump").at("node"), 1);
  ASSERT_EQ(shader.at("nodes").size(), 1u);
  EXPECT_EQ(shader["nodes"][0].at("node"), 1);
  EXPECT_EQ(shader["nodes"][0].at("type"), "KelSampleBump");

  // The demo root supplies version 2 of the shader, while the document was made with version 1.
  // With --dry-run the report is complete but "written" stays false.
  const Json upgrade =
      Json::parse(Ok({"upgrade", "--dry-run", "--json", _doc}, "KEL_ROOTS=" + Quote(KEL_DEMO_ROOT)).out);
  EXPECT_EQ(upgrade.at("document"), _doc);
  EXPECT_EQ(upgrade.at("written"), false);
  const Json& first = upgrade.at("shaders").at(0);
  EXPECT_EQ(first.at("where"), "material \"Red\"");
  EXPECT_EQ(first.at("oldVersion"), 1);
  EXPECT_EQ(first.at("newVersion"), 2);
  // The delimiter j is needed because the text contains a closing parenthesis followed by a quote,
  // which would end a plain R"( ) literal too early.
  EXPECT_EQ(first.at("dropped"), Json::parse(R"j(["legacy (was its default)"])j"));
  EXPECT_TRUE(first.at("kept").is_array());
  EXPECT_TRUE(first.at("fromDefault").is_array());
}

// --- names from documents ---

TEST_F(Kelrma, NamesFromTheDocumentCannotDriveTheTerminalOrBreakTheLayout) {
  // In order: an escape sequence that sets the window title, one that clears the screen, a line
  // break, quotes, the C1 form of the control sequence introducer in UTF-8, and two bytes that are
  // never valid UTF-8. The literal is split before "31m" because a hex escape takes every hex
  // digit that follows, so \x9b would swallow the 31.
  const std::string crafted =
      "\x1b]0;owned\x07\x1b[2J\r\nfake line \"q\" \xc2\x9b"
      "31m \xff\xfe end";
  // The same text goes in as a material name and as a parameter value, since the two are printed
  // in different places of the listing.
  Ok({"add-material", _doc, crafted, "--shader", "KelSampleMetal"});
  Ok({"set", _doc, "Red", "finish", crafted});

  const std::string shown = Ok({"show", _doc}).out;
  EXPECT_TRUE(TerminalSafe(shown)) << shown;
  // Four backslashes in this source are two in the regex and match one in the output. The control
  // character therefore arrives as the four visible characters \x1b, and quotes inside the name
  // get a backslash of their own.
  EXPECT_TRUE(HasLine(shown,
                      "^material \"\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J\\\\r\\\\nfake line \\\\\"q\\\\\" "
                      "\\\\xc2\\\\x9b31m \\\\xff\\\\xfe end\"$"))
      << shown;
  EXPECT_TRUE(HasLine(shown, "^    finish +Finish +KelRmaString +\"\\\\x1b")) << shown;
  // Two materials, two "material" lines: the crafted newline did not add one.
  const std::regex materialLine("^material ", std::regex::multiline);
  EXPECT_EQ(std::distance(std::sregex_iterator(shown.begin(), shown.end(), materialLine), std::sregex_iterator()), 2)
      << shown;

  // Green does not exist, so the refusal lists the materials there are, and the crafted name
  // passes through stderr.
  const Result refused = Run({"set", _doc, "Green", "layers", "1"});
  EXPECT_TRUE(TerminalSafe(refused.err)) << refused.err;
  EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
  EXPECT_TRUE(TerminalSafe(Ok({"upgrade", "--dry-run", _doc}).out));

  // The graph: valid UTF-8 without control characters, long names cut.
  Ok({"add-material", _doc, std::string(5000, 'x'), "--shader", "KelSampleMetal"});
  const std::string graph = Ok({"graph", _doc}).out;
  EXPECT_TRUE(TerminalSafe(graph));
  EXPECT_EQ(graph.find("\xff"), std::string::npos);
  // The graph doubles the backslash: the name is first made visible as \xff, then escaped once
  // more for the quoted label.
  EXPECT_NE(graph.find("\\\\xff\\\\xfe end"), std::string::npos) << graph;
  EXPECT_NE(graph.find(std::string(200, 'x') + "... (5000 characters)"), std::string::npos);
  // Together with the check above this fixes the cut at exactly 200 characters, with no uncut copy
  // anywhere else in the graph.
  EXPECT_EQ(graph.find(std::string(201, 'x')), std::string::npos);
  // Every statement is a node or an edge with a quoted label whose quotes
  // are escaped.
  const std::regex statement(
      R"(^  (rankdir=LR;|node \[.*\];|[ms][0-9]+( -> s[0-9]+)? \[label="([^"\\]|\\.)*"(, style=[a-z]+)?\];)$)");
  std::istringstream lines(graph);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "digraph kelrma {");
  while (std::getline(lines, line) && line != "}") EXPECT_TRUE(std::regex_match(line, statement)) << line;
  // The loop above also ends when the text runs out. This check tells the two apart: without a
  // closing brace the last line read is something else.
  EXPECT_EQ(line, "}");
}

// --- data files ---

TEST_F(Kelrma, ABrokenDataFileIsReportedWithItsFileAndLine) {
  // A broken catalog part is left out: every command says so, kinds
  // included, and only the kinds of that part are unavailable.
  const std::string extra = MakeRoot(_dir + "/extra", "feat/KelRmaCatalog.feat.d/Extra.feat", "attribute x float\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"kinds"}, {"show", _doc}, {"add-material", _doc, "Extra", "--shader", "KelSamplePlastic"}}) {
    // A broken part is a warning, not a failure. The third command even creates a shader, as its
    // kind comes from a part that is intact.
    const Result result = Run(args, extra);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_TRUE(
        HasLine(result.err, "^kelrma: warning: .*/Extra\\.feat:1: attribute outside a start-up \\(part left out\\)$"))
        << args[0] << ": " << result.err;
  }
  const std::string feat = MakeRoot(_dir + "/feat", "feat/KelRmaCatalog.feat.d/SampleSurfaceShaders.feat",
                                    "startup KelSamplePlastic : KelRmaShader\nbogus line\nend\n");
  const Result kinds = Run({"kinds"}, feat);
  EXPECT_EQ(kinds.status, 0);
  EXPECT_TRUE(HasLine(kinds.err,
                      "^kelrma: warning: .*/SampleSurfaceShaders\\.feat:2: unknown keyword 'bogus' .*"
                      "\\(part left out: start-ups KelSamplePlastic unavailable\\)$"))
      << kinds.err;
  // A second warning tells the user what the fault costs, and points back to the first for the
  // cause.
  EXPECT_TRUE(HasLine(kinds.err,
                      "^kelrma: warning: shader kind KelSamplePlastic is unavailable: the catalog "
                      "KelRmaCatalog\\.feat has no start-up KelSamplePlastic \\(see the warnings above\\)$"))
      << kinds.err;
  EXPECT_EQ(kinds.out.find("KelSamplePlastic"), std::string::npos) << kinds.out;
  // KelSampleChecker shows that kinds described elsewhere are still listed.
  EXPECT_NE(kinds.out.find("KelSampleChecker"), std::string::npos) << kinds.out;
  // Showing a document does not need the kind to be installed, so the existing shader is reported
  // and kept. Creating one does need it, which is why the command after this ends with 1.
  const Result shown = Run({"show", _doc}, feat);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("shader KelSamplePlastic: kind not installed (kept as it is)"), std::string::npos);
  const Result unavailable = Run({"add-material", _doc, "Blue", "--shader", "KelSamplePlastic"}, feat);
  EXPECT_EQ(unavailable.status, 1);
  EXPECT_TRUE(HasLine(unavailable.err,
                      "^kelrma: .*: cannot create a shader of kind KelSamplePlastic: the catalog "
                      "KelRmaCatalog\\.feat has no start-up KelSamplePlastic \\(data files have errors"))
      << unavailable.err;

  const std::string rsc = MakeRoot(_dir + "/rsc", "rsc/KelSamplePlastic.rsc", "Usage = material\nUsage material\n");
  const Result bad = Run({"kinds", "--usage", "material"}, rsc);
  EXPECT_EQ(bad.status, 0);
  EXPECT_TRUE(HasLine(bad.err, "^kelrma: warning: .*/KelSamplePlastic\\.rsc:2: ")) << bad.err;

  // A typo in a value: the factory names the line that gives it.
  const std::string typo =
      MakeRoot(_dir + "/typo", "rsc/KelSamplePlastic.rsc", "# a typo\nParameters.1 = diffuse:KelRmaColour\n");
  const Result refused = Run({"add-material", _doc, "Blue", "--shader", "KelSamplePlastic"}, typo);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(HasLine(refused.err, "^kelrma: warning: " + _dir +
                                       "/typo/share/kelrma/rsc/KelSamplePlastic\\.rsc:2: "
                                       "Parameters\\.1: cannot make parameter \"diffuse:KelRmaColour\""))
      << refused.err;
}

// What a root lacks is said, naming the file or the entry: a kind without a
// label (it is not offered) and a KEL_ROOTS entry that is not there, once.
TEST_F(Kelrma, AKindWithoutLabelAndAMissingRootAreWarnedAbout) {
  // The result of MakeRoot is not used here, because the next command sets KEL_ROOTS itself in
  // order to put a missing folder in front of this root.
  MakeRoot(_dir + "/nolabel", "rsc/SampleSurfaceShaders.rsc", "Shaders = KelSamplePlastic, KelNoLabel\n");
  const Result kinds = Run({"kinds"}, "KEL_ROOTS=" + Quote(_dir + "/nowhere:" + _dir + "/nolabel"));
  EXPECT_EQ(kinds.status, 0) << kinds.err;
  EXPECT_EQ(kinds.out.find("KelNoLabel"), std::string::npos) << kinds.out;
  // The whole of stderr is compared, which is how the test shows that each warning comes once and
  // that no other is added.
  EXPECT_EQ(kinds.err,
            "kelrma: warning: KEL_ROOTS names " + _dir +
                "/nowhere, which is not a folder: nothing is read "
                "from it\nkelrma: warning: share/kelrma/msg/KelNoLabel.msg (in no root): no Label: shader kind "
                "KelNoLabel is not offered (give it a line `Label = ...`)\n");
}

// Warnings come before the result they concern, on a terminal as in a pipe.
TEST_F(Kelrma, WarningsPrintBeforeTheResult) {
  const std::string rsc = MakeRoot(_dir + "/rsc", "rsc/KelSamplePlastic.rsc", "Usage = material\nUsage material\n");
  // Run gives stdout and stderr as separate strings, which says nothing about their order. Here
  // both go into one pipe, so their order in the text is the order in which they were written.
  const std::string command = "env " + rsc + " " + Quote(KELRMA_EXE) + " kinds 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string both;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) both.append(buffer, n);
  pclose(pipe);
  const size_t warning = both.find("kelrma: warning: "), table = both.find("TYPE ");
  ASSERT_NE(warning, std::string::npos) << both;
  EXPECT_LT(warning, table) << both;
}

// --- progress ---

// Runs kelrma with stderr on a terminal; gives what the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args) {
  int terminal = -1;
  // The child starts with the new terminal as its stdin, stdout and stderr; the parent gets the
  // other end in `terminal`.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>(KELRMA_EXE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // only stderr stays on the terminal
    // Roots set in the environment of whoever runs the tests could bring warnings of their own,
    // and two checks below expect nothing at all on the terminal.
    unsetenv("KEL_ROOTS");
    execv(KELRMA_EXE, argv.data());
    // Reached when execv fails. _exit leaves at once, where exit would run the exit handlers and
    // flush the buffers the child inherited from the test program.
    _exit(127);
  }
  std::string received;
  char buffer[4096];
  // Signed, because on Linux the reading ends with -1 once the child has closed its side of the
  // terminal, and not with 0 as on a pipe. The loop takes either as the end.
  ssize_t n;
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  int status = 0;
  // Waiting comes after the reading: a child that filled the terminal's buffer would block in its
  // write and never exit if nobody read.
  waitpid(child, &status, 0);
  close(terminal);
  return received;
}

TEST_F(Kelrma, ProgressGoesToATerminalOnlyAndQuietSilencesIt) {
  const std::string shown = RunOnTerminal({"show", _doc});
  EXPECT_NE(shown.find("kelrma: reading " + _doc + "..."), std::string::npos) << shown;
  // A carriage return goes back to the start of the line and the escape sequence erases it to its
  // end, so the progress text does not stay in front of what is printed next.
  EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << shown;  // and the line is cleared
  EXPECT_EQ(RunOnTerminal({"show", "--quiet", _doc}), "");
  // -q is also accepted ahead of the subcommand, so both the position and the short form are
  // covered.
  EXPECT_EQ(RunOnTerminal({"-q", "show", _doc}), "");
  EXPECT_EQ(Ok({"show", _doc}).err, "");  // stderr is no terminal here
}

}  // namespace

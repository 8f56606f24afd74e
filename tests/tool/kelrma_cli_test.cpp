// The kelrma tool end to end: each case runs the binary on a temporary
// document. Every failing command must print one line on stderr, exit
// non-zero and leave the document file byte for byte as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include "KelrmaRun.h"

namespace {

using namespace kelrma_test;

// Every command's help, also as `kelrma help COMMAND`, shows -q/--quiet
// where it works on a document and --wait where it takes the document's lock.
TEST_F(Kelrma, EveryCommandHasHelpAlsoThroughHelpWithTheOptionsThatApply) {
  // Both flags are compared exactly further down, so a false means the option must be absent from
  // the help, not merely optional. For example, edit opens a document and shows -q, but must not
  // offer --wait.
  const struct {
    std::vector<std::string> command;
    bool quiet, wait;
  } cases[] = {
      {{"kinds"}, false, false},
      {{"dictionary"}, false, false},
      {{"new"}, true, true},
      {{"add-material"}, true, true},
      {{"show"}, true, false},
      {{"graph"}, true, false},
      {{"set"}, true, true},
      {{"link"}, true, true},
      {{"unlink"}, true, true},
      {{"upgrade"}, true, true},
      {{"demo"}, false, false},
      {{"edit"}, true, false},
      {{"mtlx", "import"}, true, true},
      {{"mtlx", "export"}, true, false},
  };
  for (const auto& c : cases) {
    // Each word goes in with a space before it, so the name of the import command is " mtlx
    // import" and fits straight after "kelrma" in the usage line. The space added after it there
    // keeps a longer command name from matching.
    std::string name;
    for (const std::string& word : c.command) name += " " + word;
    std::vector<std::string> args = c.command;
    args.push_back("--help");
    // Run is used instead of Ok because Ok names only the first word on failure, which would be
    // "mtlx" for both import and export.
    const Result result = Run(args);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_NE(result.out.find("Usage: kelrma" + name + " "), std::string::npos) << name << ": " << result.out;
    EXPECT_EQ(result.out.find("-q,--quiet") != std::string::npos, c.quiet) << name << ": " << result.out;
    EXPECT_EQ(result.out.find("--wait") != std::string::npos, c.wait) << name << ": " << result.out;
    // The arguments are rebuilt from the command to drop the --help added above. With "help" put
    // first, the second form becomes `kelrma help mtlx import`, and its output must equal the
    // first form's exactly.
    args = c.command;
    args.insert(args.begin(), "help");
    EXPECT_EQ(Ok(args).out, result.out) << "kelrma help" << name;
  }
  EXPECT_EQ(Ok({"help"}).out, Ok({"--help"}).out);
}

// The unfiltered listing fixes the columns, then each filter is checked both by kinds it must list
// and by kinds it must leave out, so a filter that is ignored fails as surely as one that drops
// too much.
TEST_F(Kelrma, KindsListsTheRegistryFilteredByUsageAndOutputType) {
  const std::string all = Ok({"kinds"}).out;
  // The columns are matched with " +", so their padding may change with the longest entry without
  // breaking the test. HasLine searches in multiline mode, where ^ and $ bind to one line of the
  // output.
  EXPECT_TRUE(HasLine(all, "^TYPE +LABEL +OUTPUT +USAGE +VERSION +FRAMEWORK$")) << all;
  EXPECT_TRUE(HasLine(all, "^KelSamplePlastic +Plastic +KelRmaColor +material +1 +SampleSurfaceShaders$")) << all;
  EXPECT_TRUE(HasLine(all, "^KelSampleBlank +Blank +KelRmaVoid +none +1 +SampleTextureShaders$")) << all;

  // The failure messages print args[1], the value of the filter, so each case needs at least two
  // words. The usage can also be a number: 3 lists the material kind KelSamplePlastic and the
  // texture kind KelSampleChecker, but not KelSampleBlank, whose usage is none.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> listed, absent;
  } cases[] = {
      {{"--usage", "texture"},
       {"KelSampleChecker", "KelSampleBump", "KelSampleImage"},
       {"KelSamplePlastic", "KelSampleBlank"}},
      {{"--usage", "none"}, {"KelSampleBlank"}, {"KelSamplePlastic", "KelSampleChecker"}},
      {{"--usage", "3"}, {"KelSamplePlastic", "KelSampleChecker"}, {"KelSampleBlank"}},
      {{"--output", "KelRmaVoid"}, {"KelSampleBump", "KelSampleBlank"}, {"KelSamplePlastic", "KelSampleChecker"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"kinds"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string out = Ok(args).out;
    // The caret and the space after the name tie the match to a whole entry of the TYPE column, so
    // a kind mentioned elsewhere in a row or a longer name does not count.
    for (const std::string& kind : c.listed) EXPECT_TRUE(HasLine(out, "^" + kind + " ")) << c.args[1] << "\n" << out;
    for (const std::string& kind : c.absent) EXPECT_FALSE(HasLine(out, "^" + kind + " ")) << c.args[1] << "\n" << out;
  }
  Refused({"kinds", "--usage", "shadow"}, "bad usage \"shadow\"");
  // A listing that matches nothing says so, and is a failure.
  const Result none = Run({"kinds", "--usage", "material", "--output", "KelRmaVector"});
  // Run does not judge the status, so it is checked here. Stdout must be empty too: not even the
  // column header is printed when no row follows it.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "kelrma: no shader kind matches (usage material, output type KelRmaVector)\n");
}

TEST_F(Kelrma, DictionaryListsTheLibrarysRows) {
  const std::string out = Ok({"dictionary"}).out;
  EXPECT_TRUE(HasLine(out, "^CLASS +LATE TYPE +INTERFACE +CREATION FUNCTION$")) << out;
  // The creation function's name is CreateTIE, then the interface, then the class:
  // KelIRmaShaderSupport and KelRmaShaderSupport give
  // CreateTIEKelIRmaShaderSupportKelRmaShaderSupport.
  EXPECT_TRUE(HasLine(out,
                      "^KelRmaShaderSupport +RenderingMaterial +KelIRmaShaderSupport +"
                      "CreateTIEKelIRmaShaderSupportKelRmaShaderSupport$"))
      << out;
  // This pattern stops after the interface, so the creation function of the row is left unchecked.
  EXPECT_TRUE(HasLine(out, "^KelRmaParameterShader +KelRmaVoid +KelIRmaParameter ")) << out;
}

// Every set and the final show are separate processes, so a value can reach the listing only
// through the saved file.
TEST_F(Kelrma, SetTakesEveryKindAndShowGivesItBack) {
  // This has to come before the loop, which stores 0.25 in roughness. It pins how a parameter with
  // no stored value is shown, with "(default)" after the value.
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    roughness +Roughness +KelRmaScalar +0\\.5 \\(default\\)$"));
  // The words are the parameter's name and then its value as typed. Several numbers may come as
  // one word with commas, as for diffuse, or as separate words, as for normalOffset and the 16 of
  // placement; show prints both joined by commas.
  const struct {
    std::vector<std::string> words;
    const char* shown;  // the end of the parameter's line in `show`
  } cases[] = {
      {{"twoSided", "true"}, "twoSided +Two-sided +KelRmaBoolean +true"},
      {{"layers", "-3"}, "layers +Layers +KelRmaInteger +-3"},
      {{"roughness", "0.25"}, "roughness +Roughness +KelRmaScalar +0\\.25"},
      {{"finish", "brushed satin"}, "finish +Finish +KelRmaString +\"brushed satin\""},
      {{"diffuse", "0.1,0.2,0.3,1"}, "diffuse +Diffuse colour +KelRmaColor +0\\.1,0\\.2,0\\.3,1"},
      {{"specular", "0.5"}, "specular +Specular +KelRmaScalar +0\\.5"},
      {{"normalOffset", "0", "1", "0"}, "normalOffset +Normal offset +KelRmaVector +0,1,0"},
      {{"placement", "2", "0", "0", "0", "0", "2", "0", "0", "0", "0", "2", "0", "0", "0", "0", "1"},
       "placement +Placement +KelRmaMatrix +2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1"},
      {{"grain", "textures/oak grain.png"}, "grain +Grain texture +KelRmaTexture +\"textures/oak grain.png\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set", _doc, "Red"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // the output must begin with, for example, "layers = ".
    EXPECT_EQ(Ok(args).out.rfind(c.words[0] + " = ", 0), 0u) << c.words[0];
  }
  // One listing is read after all the sets, so it also proves that a later set keeps the values
  // stored by earlier ones. The $ added to each pattern rejects a value still marked "(default)".
  const std::string shown = Ok({"show", _doc}).out;
  for (const auto& c : cases)
    EXPECT_TRUE(HasLine(shown, std::string("^    ") + c.shown + "$")) << c.shown << "\n" << shown;
}

// Refused does the checking for each case: a non-zero status, a single line on stderr that starts
// with "kelrma" and holds the message, and unchanged bytes in the document.
TEST_F(Kelrma, FailingCommandsLeaveTheDocumentAsItWas) {
  // A value is stored first so that the bad values for layers below have something to overwrite.
  // The last line of the test reads the 7 back.
  Ok({"set", _doc, "Red", "layers", "7"});
  // The messages are fragments that may stand anywhere in the line. The case that sets a parameter
  // of "Blue" expects Red as the only material, so it also relies on the refused add-material
  // commands having added nothing.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"set", _doc, "Red", "layers", "4.5"}, "bad value for layers (KelRmaInteger"},
      {{"set", _doc, "Red", "layers", "99999999999"}, "not a 32-bit integer"},
      {{"set", _doc, "Red", "twoSided", "maybe"}, "not true or false"},
      {{"set", _doc, "Red", "roughness", "abc"}, "\"abc\" is not a number"},
      {{"link", _doc, "Red", "layers", "KelSampleBump"}, "KelSampleBump does not fit a node of layers"},
      {{"add-material", _doc, "Blue", "--shader", "KelSampleBump"}, "does not fit the shader of a material"},
      {{"set", _doc, "Red", "diffuse", "0.1,0.2"}, "2 numbers given"},
      {{"set", _doc, "Red", "placement", "1", "0", "0"}, "3 numbers given"},
      {{"set", _doc, "Red", "finish", "two", "words"}, "quote a text"},
      {{"set", _doc, "Red", "bump", "1"}, "use `kelrma link`"},
      {{"set", _doc, "Red", "gloss", "1"}, "no parameter \"gloss\""},
      {{"set", _doc, "Blue", "layers", "1"}, "no material named \"Blue\" (materials: Red)"},
      {{"set", _doc, "Red", "bump.height", "1"}, "bump is not linked"},
      {{"add-material", _doc, "Red", "--shader", "KelSampleMetal"}, "exists already"},
      {{"add-material", _doc, "Blue", "--shader", "KelNoSuchKind"}, "unknown shader kind \"KelNoSuchKind\""},
      {{"add-material", _doc, "Blue"}, "--shader is required"},
      {{"link", _doc, "Red", "bump", "KelNoSuchKind"}, "unknown shader kind"},
      {{"unlink", _doc, "Red", "bump"}, "bump is not linked"},
      {{"new", _doc}, "exists already (give --force"},
      {{"show", _dir + "/missing.kel"}, "no document at"},
  };
  for (const auto& c : cases) Refused(c.args, c.message);
  // Equal bytes were checked after each case; this shows that the document can also still be read
  // and gives the stored value.
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    layers +Layers +KelRmaInteger +7$"));
}

// An empty file name stores nothing, so the texture gives its kind's default:
// that is what was asked, and the document is saved.
TEST_F(Kelrma, SetAnEmptyTextureOverAKindWithADefaultClearsIt) {
  // MakeRoot returns the whole KEL_ROOTS setting, not a path. It must be passed to each command
  // that should see the wood.png default, since Run removes any inherited KEL_ROOTS and the
  // setting lasts for one command only.
  const std::string root = MakeRoot(_dir + "/root", "rsc/KelSamplePlastic.rsc", "grain.Default = wood.png\n");
  EXPECT_EQ(Ok({"set", _doc, "Red", "grain", ""}, root).out,
            "grain = \"\" (nothing stored; gives its default \"wood.png\")\n");
  // The first clearing had nothing to remove. Storing oak.png gives the second one a real value to
  // clear, and show must then fall back from "oak.png" to "wood.png" marked as the default.
  Ok({"set", _doc, "Red", "grain", "oak.png"}, root);
  EXPECT_TRUE(HasLine(Ok({"show", _doc}, root).out, "^    grain +Grain texture +KelRmaTexture +\"oak\\.png\"$"));
  Ok({"set", _doc, "Red", "grain", ""}, root);
  EXPECT_TRUE(
      HasLine(Ok({"show", _doc}, root).out, "^    grain +Grain texture +KelRmaTexture +\"wood\\.png\" \\(default\\)$"));
}

// A value equal to the stored one (by the parameter's test: -0 is 0) or an
// empty file name where none is stored changes nothing: the file keeps its
// inode, time and bytes, and set still prints the value.
TEST_F(Kelrma, SetOfAnEqualValueLeavesTheFileAsItWas) {
  // These two values are the stored state the cases compare with: layers 2 is set again as it is,
  // and roughness 0 is met by -0, which is printed as 0.
  Ok({"set", _doc, "Red", "layers", "2"});
  Ok({"set", _doc, "Red", "roughness", "0"});
  // The order matters, as each case starts from what the one before left. The last case changes
  // layers from 2 to 3 and must rewrite the file, which proves that the comparison below can
  // notice a write.
  const struct {
    std::vector<std::string> value;
    std::string out;
    bool written;
  } cases[] = {
      {{"layers", "2"}, "layers = 2\n", false},
      {{"roughness", "-0"}, "roughness = 0\n", false},
      {{"grain", ""}, "grain = \"\" (nothing stored; gives its default \"\")\n", false},
      {{"layers", "3"}, "layers = 3\n", true},
  };
  for (const auto& c : cases) {
    // The two entries are the access and the modification time. Moving them far back makes a
    // rewrite visible even when it happens within the clock's resolution of the previous command.
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, _doc.c_str(), old, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(_doc.c_str(), &before), 0);
    const std::string bytes = KelReadFile(_doc);
    std::vector<std::string> args = {"set", _doc, "Red"};
    args.insert(args.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(Ok(args).out, c.out);
    struct stat after {};
    ASSERT_EQ(stat(_doc.c_str(), &after), 0);
    // Each part catches another kind of write: the inode a new file put in place of the old one,
    // the modification time a rewrite in place with equal content, and the bytes a changed
    // content. The access time is left out because reading the file may move it.
    const bool same = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && KelReadFile(_doc) == bytes;
    EXPECT_EQ(same, !c.written) << c.value[0] << " " << c.value[1];
  }
}

// `kinds` shows the version the registry holds, read by the manager's rule
// (a number past the int range saturates).
TEST_F(Kelrma, KindsShowsTheVersionAsTheManagerReadsIt) {
  // The number is past 2147483647, the largest 32-bit int, so the listing must show that limit and
  // not a wrapped or negative version.
  const std::string root = MakeRoot(_dir + "/root", "rsc/KelSamplePlastic.rsc", "Version = 99999999999\n");
  EXPECT_TRUE(HasLine(Ok({"kinds"}, root).out, "^KelSamplePlastic +Plastic +KelRmaColor +material +2147483647 +"));
}

// Refused cannot be used here, because it watches the fixture's own document and not the malformed
// one, so its checks are repeated by hand on the bad file.
TEST_F(Kelrma, AMalformedDocumentIsRefusedAndKept) {
  const std::string bad = _dir + "/bad.kel";
  {
    // The inner block closes the stream, which flushes the bytes to disk before the tool opens the
    // file.
    std::ofstream out(bad, std::ios::binary);
    out << "not a document\n\x01\x02";
  }
  for (const char* command : {"show", "graph", "upgrade"}) {
    const Result result = Run({command, bad});
    EXPECT_NE(result.status, 0) << command;
    EXPECT_EQ(result.err.rfind("kelrma: cannot read " + bad, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // Checked once after all three commands, of which upgrade is the one that writes documents. The
  // text holds no zero byte, so comparing it with a literal covers the whole file.
  EXPECT_EQ(KelReadFile(bad), "not a document\n\x01\x02");
}

TEST_F(Kelrma, LinkShowsTheNodeInShowAndGraphAndUnlinkRemovesIt) {
  // The link must come first: bump.height names a parameter of the linked node, and setting it
  // while bump is not linked is refused.
  Ok({"link", _doc, "Red", "bump", "KelSampleBump"});
  Ok({"set", _doc, "Red", "bump.height", "0.4"});
  const std::string shown = Ok({"show", _doc}).out;
  // The number ties the two parts of the listing together: the parameter points to node 1, and a
  // block headed "node 1" describes it. The node's own parameters are indented by six spaces, the
  // shader's by four.
  EXPECT_TRUE(HasLine(shown, "^    bump +Bump shader +KelRmaVoid +-> node 1 \\(KelSampleBump\\)$")) << shown;
  EXPECT_TRUE(HasLine(shown, "^    node 1: KelSampleBump \"Bump\", version 1, output KelRmaVector, usage texture$"))
      << shown;
  EXPECT_TRUE(HasLine(shown, "^      height +Height +KelRmaScalar +0\\.4$")) << shown;

  const std::string graph = Ok({"graph", _doc}).out;
  EXPECT_EQ(graph.rfind("digraph kelrma {\n", 0), 0u) << graph;
  // Four backslashes in the literal are two in the regular expression and match one in the output,
  // so the label must hold a backslash and an n, which DOT reads as a line break, and not a real
  // newline.
  EXPECT_TRUE(HasLine(graph, "^  m1 \\[label=\"Red\\\\n\\(RenderingMaterial\\)\", style=bold\\];$")) << graph;
  // In the drawing m1 is the material, s1 its shader and s2 the node linked to bump, so the two
  // edges follow the chain from Red to KelSampleBump.
  EXPECT_TRUE(HasLine(graph, "^  m1 -> s1 \\[label=\"shader\"\\];$")) << graph;
  EXPECT_TRUE(HasLine(graph, "^  s1 -> s2 \\[label=\"bump\"\\];$")) << graph;
  // This is a plain search, not a pattern, so the dot needs no escape. The text ends in a
  // backslash and an l, DOT's line break for left-aligned text.
  EXPECT_NE(graph.find("height = 0.4\\l"), std::string::npos) << graph;
  EXPECT_EQ(graph.substr(graph.size() - 2), "}\n");

  Ok({"unlink", _doc, "Red", "bump"});
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    bump +Bump shader +KelRmaVoid +\\(not linked\\)$"));
  // Neither the node nor an edge to it may remain, so the name s2 must not occur anywhere in the
  // graph.
  EXPECT_EQ(Ok({"graph", _doc}).out.find("s2"), std::string::npos);
}

TEST_F(Kelrma, GraphSvgIsDrawnByDotAndNamesEveryMaterial) {
  // The name holds characters that are special to both the shell and XML. Quote carries it through
  // the command line unchanged, and the picture must show it escaped as &amp;, &lt; and &gt;.
  Ok({"add-material", _doc, "Blue & <Green>", "--shader", "KelSampleMetal"});
  Ok({"link", _doc, "Red", "bump", "KelSampleBump"});
  const std::string svg = _dir + "/scene.svg";
  EXPECT_EQ(Ok({"graph", _doc, "--svg", svg}).out, "drew the graph of " + _doc + " in " + svg + "\n");
  const std::string picture = KelReadFile(svg);
  EXPECT_NE(picture.find("<svg"), std::string::npos) << picture.substr(0, 300);
  for (const char* material : {">Red</text>", ">Blue &amp; &lt;Green&gt;</text>"})
    EXPECT_NE(picture.find(material), std::string::npos) << material;
  // A file name of "-" sends the picture to stdout. Comparing it with the file expects dot to draw
  // the same document identically on both runs.
  EXPECT_EQ(Ok({"graph", _doc, "--svg", "-"}).out, picture);
  // Without Graphviz: a refusal that says what to install, and no file.
  const Result without = Run({"graph", _doc, "--svg", _dir + "/none.svg"}, "PATH=/nonexistent");
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.err.find("Graphviz's dot is not on PATH (install graphviz"), std::string::npos) << without.err;
  EXPECT_FALSE(std::filesystem::exists(_dir + "/none.svg"));
}

// The same document is read under two sets of roots: without KEL_ROOTS the installed kind is
// version 1, with the demo root it is version 2. The dry run's report is then used as the expected
// output of the real upgrade.
TEST_F(Kelrma, UpgradeDryRunWritesNothingAndUpgradeKeepsTheValues) {
  // Each stored value stands for one outcome of the upgrade: diffuse is kept, roughness is
  // renamed, legacy is dropped, and the link of bump is carried over with its node.
  Ok({"set", _doc, "Red", "diffuse", "0.1,0.2,0.3,1"});
  Ok({"set", _doc, "Red", "roughness", "0.25"});
  Ok({"set", _doc, "Red", "legacy", "false"});
  Ok({"link", _doc, "Red", "bump", "KelSampleBump"});
  const std::string newer = "KEL_ROOTS=" + Quote(KEL_DEMO_ROOT);

  EXPECT_NE(Ok({"upgrade", _doc}).out.find("material \"Red\": KelSamplePlastic, version 1, up to date"),
            std::string::npos);

  const std::string before = KelReadFile(_doc);
  const std::string dry = Ok({"upgrade", "--dry-run", _doc}, newer).out;
  EXPECT_TRUE(HasLine(dry, "^material \"Red\": KelSamplePlastic, version 1 -> 2$")) << dry;
  EXPECT_TRUE(HasLine(dry, "^  kept +diffuse = 0\\.1,0\\.2,0\\.3,1$")) << dry;
  // A renamed parameter does not take over the old value. Roughness held 0.25, yet gloss starts at
  // its own default, which show gives as 0.5 after the upgrade.
  EXPECT_TRUE(HasLine(dry, "^  default +gloss \\(renamed from roughness, which was 0\\.25\\)$")) << dry;
  EXPECT_TRUE(HasLine(dry, "^  dropped +legacy \\(was false\\)$")) << dry;
  EXPECT_TRUE(HasLine(dry, "^dry run: .* not written$")) << dry;
  EXPECT_EQ(KelReadFile(_doc), before);

  const std::string done = Ok({"upgrade", _doc}, newer).out;
  // The real run must print the dry run's report word for word and differ only in the closing
  // line, so the expected text is the dry output cut at "dry run:" plus the line that says the
  // file was written.
  EXPECT_EQ(done, dry.substr(0, dry.find("dry run:")) + "upgraded: " + _doc + " written\n");
  EXPECT_NE(KelReadFile(_doc), before);
  const std::string shown = Ok({"show", _doc}, newer).out;
  EXPECT_TRUE(HasLine(shown, "^  shader KelSamplePlastic \"Plastic\", version 2,")) << shown;
  EXPECT_TRUE(HasLine(shown, "^    diffuse +Diffuse colour +KelRmaColor +0\\.1,0\\.2,0\\.3,1$")) << shown;
  EXPECT_TRUE(HasLine(shown, "^    gloss +Gloss +KelRmaScalar +0\\.5 \\(default\\)$")) << shown;
  EXPECT_TRUE(HasLine(shown, "^    bump +Bump shader +KelRmaVoid +-> node 1 \\(KelSampleBump\\)$")) << shown;
  EXPECT_FALSE(HasLine(shown, "legacy")) << shown;
  EXPECT_NE(Ok({"upgrade", _doc}, newer).out.find("version 2, up to date"), std::string::npos);
}

// An upgrade with nothing to do (every shader up to date, or no shader)
// says so and leaves the file alone: the same file, bytes and time.
// Shaders made under a root that is gone are of a newer version than the
// installed kind: every command that reads them says so once per kind, and
// set refuses to change them unless --force.
TEST_F(Kelrma, ShadersOfANewerVersionAreWarnedAboutAndSetRefusesThemUnlessForced) {
  // Here `newer` is the path of a document and `demo` the KEL_ROOTS setting. The materials are
  // added with the setting, so their shaders are version 2; commands without it find version 1
  // installed.
  const std::string newer = _dir + "/newer.kel", demo = "KEL_ROOTS=" + Quote(KEL_DEMO_ROOT);
  Ok({"new", newer});
  Ok({"add-material", newer, "Red", "--shader", "KelSamplePlastic"}, demo);
  Ok({"add-material", newer, "Blue", "--shader", "KelSamplePlastic"}, demo);
  // The whole of stderr is compared with this one line. Red and Blue use the same kind, so the
  // warning names only Red, the first, and a second warning for Blue would fail the test.
  const std::string warning = "kelrma: warning: " + newer +
                              ": material \"Red\": its shader is version 2 of "
                              "KelSamplePlastic; version 1 is installed: defaults and labels shown are version 1's\n";
  for (const char* command : {"show", "graph"}) {
    const Result result = Run({command, newer});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.err, warning) << command;
  }
  const std::string before = KelReadFile(newer);
  // Blue is not the material the warning names, so the refusal must look at the shader being
  // changed and not just at the first one of its kind. gloss is a parameter that version 2 has and
  // version 1 lacks, yet the forced set below accepts it.
  const Result refused = Run({"set", newer, "Blue", "gloss", "0.5"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("set refuses to change it (bring it down with kelrma upgrade --allow-downgrade " + newer +
                             ", or give --force)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(KelReadFile(newer), before);
  EXPECT_EQ(Ok({"set", "--force", newer, "Blue", "gloss", "0.5"}).out, "gloss = 0.5\n");
  EXPECT_EQ(Ok({"show", newer}, demo).err, "") << "with the root back, nothing to say";
}

TEST_F(Kelrma, UpgradeWithNothingToDoDoesNotRewriteTheDocument) {
  // The two documents cover both ways of having nothing to do: one whose shader and linked node
  // are up to date, and one with no material at all.
  Ok({"link", _doc, "Red", "bump", "KelSampleBump"});
  const std::string empty = _dir + "/empty.kel";
  Ok({"new", empty});
  for (const std::string& document : {_doc, empty}) {
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, document.c_str(), old, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(document.c_str(), &before), 0);
    const std::string bytes = KelReadFile(document);

    const std::string out = Ok({"upgrade", document}).out;
    EXPECT_TRUE(HasLine(out, "^nothing to upgrade: " + document + " not written$")) << out;
    EXPECT_EQ(out.find("upgraded:"), std::string::npos) << out;
    // This second upgrade runs before the file is examined again, so the checks below cover both
    // the plain and the JSON form.
    EXPECT_NE(Ok({"upgrade", "--json", document}).out.find("\"written\": false"), std::string::npos);

    struct stat after {};
    ASSERT_EQ(stat(document.c_str(), &after), 0);
    // A file replaced by an identical copy would pass the comparison of bytes, but it would have
    // another inode.
    EXPECT_EQ(after.st_ino, before.st_ino) << document << " was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(KelReadFile(document), bytes);
  }
}

// The demo takes no document argument, so the test judges it by its report alone: the events it
// caused, then the fate of each value in the upgrade from version 1 to 2.
TEST_F(Kelrma, DemoRunsTheTypicalRequestAndTheValuesSurviveTheUpgrade) {
  const Result demo = Ok({"demo"});
  EXPECT_EQ(demo.err, "");
  EXPECT_TRUE(HasLine(demo.out, "^      redraw: KelModifyAttribut on \"Demo material\"$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "no event: the value did not change$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^material \"Demo material\": KelSamplePlastic, version 1 -> 2$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   diffuse: carried 0\\.1,0\\.2,0\\.3,1$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   bump: carried KelSampleBump$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   set ior = 1\\.5$")) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   ior: carried 1\\.5$")) << demo.out;
  // The tally counts what the report says the new version did not carry.
  EXPECT_TRUE(HasLine(demo.out, "^   roughness: not carried, the new version has no roughness \\(was 0\\.35\\)$"))
      << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   specular: not carried, the new version makes it a KelRmaColor \\(was 0\\.4\\)$"))
      << demo.out;
  // The three values not carried are the ones reported one by one: roughness renamed, specular
  // retyped and legacy dropped. With the 9 carried they make 12, the number the demo carries when
  // the version stays the same.
  EXPECT_TRUE(HasLine(demo.out,
                      "^   9 carried, 3 not carried \\(roughness, specular, legacy: renamed, retyped or dropped "
                      "by the new version\\), 0 lost$"))
      << demo.out;
}

TEST_F(Kelrma, DemoWithARootOfTheSameVersionDoesNotClaimANewerOne) {
  // This is the plain path, which --demo-root takes, so the KEL_ROOTS setting that MakeRoot
  // returns is not used.
  const std::string root = _dir + "/same";
  // Kinds that are no material's sort before the one the demo can use.
  for (const char* kind : {"KelSampleBlank", "KelSampleBump", "KelSamplePlastic"})
    MakeRoot(root, std::string("rsc/") + kind + ".rsc", "Version = 1\n");
  const Result demo = Ok({"demo", "--demo-root", root});
  EXPECT_EQ(demo.out.find("newer than"), std::string::npos) << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "^   KelSamplePlastic stays at version 1: the root holds no newer version"))
      << demo.out;
  EXPECT_TRUE(HasLine(demo.out, "KelSamplePlastic, version 1, up to date$")) << demo.out;
  // With no change of version nothing is renamed, retyped or dropped, so the 3 values that version
  // 2 does not carry join the other 9.
  EXPECT_TRUE(HasLine(demo.out, "^   12 carried, 0 not carried, 0 lost$")) << demo.out;
}

TEST_F(Kelrma, DemoWithARootOfAnOlderVersionSaysSoAndStops) {
  const std::string root = _dir + "/older";
  // Version 0 lies below the installed version 1, so going on would be a downgrade, which the demo
  // has to refuse with status 1.
  MakeRoot(root, "rsc/KelSamplePlastic.rsc", "Version = 0\n");
  const Result demo = Run({"demo", "--demo-root", root});
  EXPECT_EQ(demo.status, 1);
  // The wording for an equal version must not appear, so an older root is told apart from one that
  // merely holds nothing newer.
  EXPECT_EQ(demo.out.find("stays at version"), std::string::npos) << demo.out;
  EXPECT_EQ(demo.err, "kelrma: the demo root " + root +
                          " holds version 0 of KelSamplePlastic, older than the installed version 1: the upgrade would "
                          "lower it\n");
}

}  // namespace

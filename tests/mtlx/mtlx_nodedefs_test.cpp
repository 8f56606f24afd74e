// Node definitions read into shader kinds: the type table, versions through
// inherit, names of kinds that would collide, one kind per output, usage by
// node group, and the refusals with file and line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KelMtlxNodeDefs.h"
#include "support/KelTestSupport.h"

namespace {

// The path is joined from string literals at compile time, so KEL_SOURCE_DIR must be a literal.
// The kind count of 9, the order of inputs and the defaults expected below all come from this
// file, so an edit to it means an edit to the tests.
const std::string kFixture = KEL_SOURCE_DIR "/tests/mtlx/data/root/share/kelrma/mtlx/kel_fixture.mtlx";

// The static local is filled by the first call and kept until the program ends, so the tests share
// one read, and references handed out by Kind stay valid. It is const, so no test can change what
// another one sees.
const kel_mtlx::Library& Fixture() {
  static const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs({kFixture});
  return library;
}

// Throws when the type is absent, so a caller gets a reference without checking for null, and the
// failing test names the missing kind.
const kel_mtlx::Kind& Kind(const std::string& type) {
  const kel_mtlx::Kind* kind = Fixture().Find(type);
  if (!kind) throw std::runtime_error("no kind " + type);
  return *kind;
}

TEST(MtlxNodeDefs, EveryInputTypeMapsToItsParameterKindOrIsListedAsNotRepresented) {
  // The message is evaluated only when the assertion fails, so front() is not called on an empty
  // list.
  ASSERT_TRUE(Fixture().problems.empty()) << Fixture().problems.front();
  const kel_mtlx::Kind& kind = Kind("Mtlx_kel_alltypes_surfaceshader");
  struct Row {
    const char* name;
    const char* kelType;  // "" not represented
    const char* value;
  };
  // Rows are compared with the inputs by position, so an input added to the fixture needs its row
  // at the same place. Both c3 and c4 become KelRmaColor, with three and four components, while v2
  // and m33 keep their numbers as text in a KelRmaString.
  const Row rows[] = {
      {"f", "KelRmaScalar", "0.25"},
      {"i", "KelRmaInteger", "7"},
      {"b", "KelRmaBoolean", "true"},
      {"s", "KelRmaString", "satin"},
      {"file", "KelRmaTexture", ""},
      {"c3", "KelRmaColor", "0.1, 0.2, 0.3"},
      {"c4", "KelRmaColor", "0.1,0.2,0.3,0.4"},
      {"v3", "KelRmaVector", "0, 0, 1"},
      {"m44", "KelRmaMatrix", "1,0,0,0, 0,1,0,0, 0,0,1,0, 0.5,0,0,1"},
      {"bsdf", "KelRmaVoid", ""},
      {"v2", "KelRmaString", "1, 1"},
      {"m33", "KelRmaString", "1,0,0, 0,1,0, 0,0,1"},
      {"fa", "KelRmaString", ""},
      {"st", "", ""},
  };
  const std::vector<kel_mtlx::Input>& inputs = kind.Current().inputs;
  // This has to stop the test on a mismatch, because the loop below runs to the size of inputs and
  // would read past the end of rows.
  ASSERT_EQ(inputs.size(), std::size(rows));
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(inputs[i].name, rows[i].name) << "inputs keep their order";
    EXPECT_EQ(inputs[i].kelType, rows[i].kelType);
    EXPECT_EQ(inputs[i].value, rows[i].value);
  }
  // Index 9 is the bsdf row. The loop has compared its value as empty text, and this flag is what
  // states that there is no value.
  EXPECT_FALSE(inputs[9].hasValue) << "a shader link has no value";
  EXPECT_EQ(inputs[0].label, "A float");
  EXPECT_EQ(kind.label, "All types");
  EXPECT_EQ(kind.outputType, "KelRmaVoid");
  EXPECT_EQ(kind.usage, 1);

  const kel_mtlx::FileFigures& figures = Fixture().files[0];
  EXPECT_EQ(figures.kinds, 9);
  // The map is keyed by the MaterialX type name. Only input st adds to it; v2, m33 and fa are held
  // as text and so are not counted.
  EXPECT_EQ(figures.notRepresented, (std::map<std::string, int>{{"kel_struct", 1}}))
      << "types without a kind of their own are held as text; a typedef's has no place";
}

TEST(MtlxNodeDefs, DefinitionsOfOneNodeAreVersionsOfOneKindWithInheritResolved) {
  const kel_mtlx::Kind& kind = Kind("Mtlx_kel_layered_surfaceshader");
  ASSERT_EQ(kind.versions.size(), 2u);
  EXPECT_EQ(kind.Current().text, "1.0.1");
  // A version becomes one comparable number, major * 1000000 + minor * 1000 + patch, so 1.0.1
  // gives 1000001 and sorts after 1.0.0 at 1000000.
  EXPECT_EQ(kind.Current().number, 1000001);
  EXPECT_EQ(kind.versions[0].number, 1000000);
  const std::vector<kel_mtlx::Input>& inputs = kind.Current().inputs;
  ASSERT_EQ(inputs.size(), 3u) << "the output and the other inputs come from 1.0.0";
  // An overridden input keeps the place it has in the inherited definition: weight stays first
  // although 1.0.1 gives it a new default.
  EXPECT_EQ(inputs[0].name, "weight");
  EXPECT_EQ(inputs[0].value, "1.0") << "1.0.1 changes the default";
  EXPECT_EQ(inputs[1].name, "tint");
  // Resolving inherit must work on a copy of the inherited inputs. If the new default were written
  // through to 1.0.0, this would read 1.0 instead of 0.8.
  EXPECT_EQ(kind.versions[0].inputs[0].value, "0.8");
  EXPECT_EQ(kind.output, "out");
}

TEST(MtlxNodeDefs, KindsAreNamedAfterNodeAndOutputOrTheirDefinitionWhenThatIsShared) {
  std::vector<std::string> types;
  for (const kel_mtlx::Kind& kind : Fixture().kinds) types.push_back(kind.type);
  // The usual name is Mtlx_, the node and the output type. Two kel_scale definitions would both be
  // Mtlx_kel_scale_color3, so the second takes its definition's name. A node with several outputs
  // gives one kind for each, named after the output, as with split_r and split_g. The two versions
  // of kel_layered share one entry.
  EXPECT_EQ(types, (std::vector<std::string>{"Mtlx_kel_alltypes_surfaceshader", "Mtlx_kel_layered_surfaceshader",
                                             "Mtlx_kel_scale_color3", "Mtlx_kel_scale_color3FA", "Mtlx_kel_split_r",
                                             "Mtlx_kel_split_g", "Mtlx_kel_image_color3",
                                             "Mtlx_kel_unlit_surfaceshader", "Mtlx_kel_fog_volumeshader"}));
  EXPECT_EQ(Kind("Mtlx_kel_scale_color3FA").label, "kel_scale (kel_scale_color3FA)");
  const kel_mtlx::Kind& g = Kind("Mtlx_kel_split_g");
  EXPECT_EQ(g.output, "g");
  // A kind made from one of several outputs keeps two types apart: the node instance is
  // multioutput, while outputType is that of the chosen output g.
  EXPECT_EQ(g.instanceType, "multioutput");
  EXPECT_EQ(g.outputType, "KelRmaScalar");
  EXPECT_EQ(g.usage, 256) << "a channel node has no usage";
  EXPECT_EQ(Kind("Mtlx_kel_image_color3").usage, 2);
  EXPECT_EQ(Kind("Mtlx_kel_unlit_surfaceshader").usage, 1) << "a surface shader of group 'shader' is a material's";
  EXPECT_EQ(Kind("Mtlx_kel_fog_volumeshader").usage, 1) << "so is a volume shader of any group";
}

TEST(MtlxNodeDefs, VersionNumbers) {
  struct Case {
    const char* text;
    bool ok;
    int number;
  };
  // Missing parts count as zero, so "2" gives 2000000 and "1.39" gives 1039000. A part may not
  // exceed 999: 1.0.1000 would come to 1001000, the number of 1.1.0. The largest version,
  // 999999999, still fits a 32-bit int.
  const Case cases[] = {
      {"1.0.1", true, 1000001}, {"2", true, 2000000}, {"1.39", true, 1039000}, {"999.999.999", true, 999999999},
      {"1.0.1000", false, 0},   {"1..2", false, 0},   {"1.0.0.0", false, 0},   {"v1", false, 0},
      {"", false, 0},           {"1.", false, 0}};
  for (const Case& c : cases) {
    int number = 0;
    EXPECT_EQ(kel_mtlx::ParseVersion(c.text, number), c.ok) << c.text;
    // The number is compared only after success, so the test asks nothing of its content when
    // parsing fails.
    if (c.ok) {
      EXPECT_EQ(number, c.number) << c.text;
    }
  }
}

TEST(MtlxNodeDefs, AFaultyDefinitionIsRefusedWithItsPlaceAndTheRestOfTheFileIsRead) {
  struct Case {
    const char* definition;
    const char* message;  // after "<file>:<line>: "
    size_t problems = 1;  // 0: any number
  };
  const Case cases[] = {
      {"<nodedef name='ND_bad' node='bad'><input name='x' type='flot'/><output name='out' type='float'/></nodedef>",
       "3: unknown type 'flot' of input 'x' (nodedef 'ND_bad' not used)"},
      {"<nodedef name='ND_bad' node='bad' inherit='ND_nowhere'><output name='out' type='float'/></nodedef>",
       "3: nodedef 'ND_bad' inherits from 'ND_nowhere', which is not defined"},
      {"<nodedef name='ND_bad' node='bad' inherit='ND_bad2'><output name='out' type='float'/></nodedef>\n"
       "<nodedef name='ND_bad2' node='bad' inherit='ND_bad'/>",
       "inherit of nodedef", 2},
      {"<nodedef name='ND_bad' node='bad' version='1.x'><output name='out' type='float'/></nodedef>",
       "3: version '1.x' is not a, a.b or a.b.c"},
      {"<nodedef name='ND_good' node='good'><output name='out' type='float'/></nodedef>",
       "4: nodedef 'ND_good' defined twice (first at"},
      {"<nodedef name='ND_bad' node='bad'><input name='x' type='float'/><input name='x' type='float'/>"
       "<output name='out' type='float'/></nodedef>",
       "3: input 'x' given twice"},
      {"<nodedef name='ND_&lt;b&gt;' node='bad'><output name='out' type='float'/></nodedef>",
       "3: nodedef name 'ND_<b>' is not a MaterialX name"},
      {"<nodedef name='ND_bad' node='bad'/>", "3: nodedef 'ND_bad' has no output"},
      {"<nodedef name='ND_bad' node='good' version='1'><output name='out' type='float'/></nodedef>\n"
       "<nodedef name='ND_bad1' node='good' version='1.0'><output name='out' type='float'/></nodedef>",
       "4: version '1.0' of node 'good' is defined twice"},
  };
  std::string chain;  // each definition inheriting the next, 100,000 deep
  for (int i = 0; i < 100000; ++i)
    chain += "<nodedef name='ND_c" + std::to_string(i) + "' node='c' inherit='ND_c" + std::to_string(i + 1) + "'/>\n";
  // The last definition inherits nothing, so the chain is neither circular nor broken, and its
  // depth is the one reason to refuse it.
  chain += "<nodedef name='ND_c100000' node='c'><output name='out' type='float'/></nodedef>";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The case keeps only a pointer into chain, so chain must not change or go away while the cases
  // run.
  all.push_back(Case{chain.c_str(), "' inherits through more than 64 definitions", 0});
  KelScratchDir scratch("kelrma-mtlx");
  for (const Case& c : all) {
    // The trace is cut to 300 characters because the chain's text runs to several megabytes.
    SCOPED_TRACE(std::string(c.definition).substr(0, 300));
    // The good definition follows the faulty one, so finding it afterwards shows that reading went
    // on past the error.
    const std::string path = scratch.Write(
        "bad.mtlx", std::string("<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n") + c.definition +
                        "\n<nodedef name='ND_good' node='good'><output name='out' type='float'/></nodedef>\n"
                        "</materialx>\n");
    const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs({path});
    if (c.problems) {
      ASSERT_EQ(library.problems.size(), c.problems);
    }
    // With problems set to 0 the count is open, but at least one is needed before problems[0] is
    // read below.
    ASSERT_FALSE(library.problems.empty());
    EXPECT_NE(library.problems[0].find(path + ":"), std::string::npos) << library.problems[0];
    EXPECT_NE(library.problems[0].find(c.message), std::string::npos) << library.problems[0];
    EXPECT_TRUE(library.Find("Mtlx_good_float")) << "the good definition is read";
  }
}

TEST(MtlxNodeDefs, AFileThatIsNotMaterialXIsRefusedWholeWithItsLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<materialx>\n  <nodedef name='x'>\n</materialx>\n", ":4: not well-formed XML"},
      {"<?xml version=\"1.0\"?>\n\n<document/>\n", ":3: not a MaterialX document (the root element is 'document'"},
      {"", ":1: not well-formed XML"},
  };
  KelScratchDir scratch("kelrma-mtlx");
  for (const Case& c : cases) {
    const std::string path = scratch.Write("bad.mtlx", c.text);
    // The fixture comes second, so its nine kinds show that a refused file neither stops the
    // reading nor adds kinds of its own.
    const kel_mtlx::Library library = kel_mtlx::ReadNodeDefs({path, kFixture});
    ASSERT_EQ(library.problems.size(), 1u) << c.text;
    // rfind from position 0 is a prefix test, so the message has to begin with the path and the
    // line.
    EXPECT_EQ(library.problems[0].rfind(path + c.message, 0), 0u) << library.problems[0];
    EXPECT_EQ(library.kinds.size(), 9u) << "the other files are read";
  }
  // Nothing was written under this name. A file that cannot be opened has no line to report, so
  // the message goes straight from the name to the reason.
  const kel_mtlx::Library missing = kel_mtlx::ReadNodeDefs({scratch.path() + "/none.mtlx"});
  ASSERT_EQ(missing.problems.size(), 1u);
  EXPECT_NE(missing.problems[0].find("none.mtlx: cannot be read"), std::string::npos);
}

}  // namespace

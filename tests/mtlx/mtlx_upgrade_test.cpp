// Older MaterialX documents brought to 1.39 in their XML tree: what each
// handled construct becomes, and what is refused, naming it and the version.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "KelMtlxUpgrade.h"

namespace {

// One document and its outcome. A case is either an upgrade, compared exactly, or a refusal,
// matched in part; the start of expected decides which.
struct Case {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  const char* version;
  const char* body;
  const char* expected;  // the document's children after the upgrade, or "refused: <part of the message>"
};

// A replaced node keeps its name and place, so connections to it still hold, and helper nodes are
// added after it. In the object-space case, normalize takes the name n and reads subtract, which
// reads multiply: a component of 0.5 becomes 0.5 * 2 - 1 = 0. For the constant swizzle, bgr1 picks
// 0.6, 0.5 and 0.4 from the input and then a literal 1. For the connected one, b0 reads outb of a
// separate3 and sets the second input to the value 0.
const Case kCases[] = {
    {"ShaderrefBecomesANodeAndASurfacematerial", "1.37",
     R"(<material name="M"><shaderref name="SR" node="kel_layered"><bindinput name="weight" type="float" value="0.3"/><bindinput name="tint" type="color3" nodegraph="NG" output="out"/></shaderref></material>)",
     R"(<kel_layered name="SR" type="surfaceshader"><input name="weight" type="float" value="0.3"/><input name="tint" type="color3" nodegraph="NG" output="out"/></kel_layered><surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>)"},
    {"ParameterBecomesInput", "1.37",
     R"(<image name="i" type="color3"><parameter name="file" type="filename" value="a.png"/></image>)",
     R"(<image name="i" type="color3"><input name="file" type="filename" value="a.png"/></image>)"},
    {"TangentSpaceNormalmapLosesItsSpace", "1.38",
     R"(<normalmap name="n" type="vector3" nodedef="ND_normalmap"><input name="in" type="vector3" nodename="t"/><input name="space" type="string" value="tangent"/></normalmap>)",
     R"(<normalmap name="n" type="vector3" nodedef="ND_normalmap_float"><input name="in" type="vector3" nodename="t"/></normalmap>)"},
    {"ObjectSpaceNormalmapIsNormalizeOfInTimesTwoMinusOne", "1.38",
     R"(<normalmap name="n" type="vector3"><input name="in" type="vector3" nodename="t"/><input name="space" type="string" value="object"/></normalmap>)",
     R"(<normalize name="n" type="vector3"><input name="in" type="vector3" nodename="subtract"/></normalize><multiply name="multiply" type="vector3"><input name="in1" type="vector3" nodename="t"/><input name="in2" type="float" value="2"/></multiply><subtract name="subtract" type="vector3"><input name="in1" type="vector3" nodename="multiply"/><input name="in2" type="float" value="1"/></subtract>)"},
    {"SwizzleOfAValueIsAConstant", "1.38",
     R"(<swizzle name="s" type="color4" nodedef="ND_swizzle_color3_color4"><input name="in" type="color3" value="0.4, 0.5, 0.6"/><input name="channels" type="string" value="bgr1"/></swizzle>)",
     R"(<constant name="s" type="color4" nodedef="ND_constant_color4"><input name="value" type="color4" value="0.6, 0.5, 0.4, 1"/></constant>)"},
    {"SwizzleOfAConnectionIsSeparateAndCombine", "1.38",
     R"(<swizzle name="s" type="vector2"><input name="in" type="color3" nodename="c"/><input name="channels" type="string" value="b0"/></swizzle>)",
     R"(<combine2 name="s" type="vector2"><input name="in1" type="float" nodename="separate" output="outb"/><input name="in2" type="float" value="0"/></combine2><separate3 name="separate" type="multioutput"><input name="in" type="color3" nodename="c"/></separate3>)"},
    {"SwizzleOfAFloatOverEveryChannelIsAConvert", "1.38",
     R"(<swizzle name="s" type="color3"><input name="in" type="float" nodename="f"/><input name="channels" type="string" value="rrr"/></swizzle>)",
     R"(<convert name="s" type="color3"><input name="in" type="float" nodename="f"/></convert>)"},
    {"Atan2InputsAreRenamed", "1.38",
     R"(<atan2 name="a" type="float"><input name="in1" type="float" value="0.5"/><input name="in2" type="float" value="1"/></atan2>)",
     R"(<atan2 name="a" type="float"><input name="iny" type="float" value="0.5"/><input name="inx" type="float" value="1"/></atan2>)"},
    {"CurrentDocumentIsLeftAsItIs", "1.39", R"(<swizzle name="s" type="color3"/>)",
     R"(<swizzle name="s" type="color3"/>)"},
    {"ChannelsAttributeIsRefused", "1.37",
     R"(<convert name="c" type="color3"><input name="in" type="color3" nodename="x" channels="rrr"/></convert>)",
     "refused: the channels attribute of input 'in' of a MaterialX 1.37 document is not upgraded"},
    {"BsdfOf137IsRefused", "1.37", R"(<diffuse_brdf name="d" type="BSDF"/>)",
     "refused: <diffuse_brdf> of a MaterialX 1.37 document is not upgraded (a node renamed in 1.38)"},
    {"MaterialOverrideIsRefused", "1.37",
     R"(<material name="M"><override name="o" type="float" value="1"/></material>)",
     "refused: <override> of a material of a MaterialX 1.37 document is not upgraded"},
    {"SwizzleOfAConnectionToAFloatIsRefused", "1.38",
     R"(<swizzle name="s" type="float"><input name="in" type="color3" nodename="c"/><input name="channels" type="string" value="g"/></swizzle>)",
     "refused: swizzle 's' to a float of a MaterialX 1.38 document is not upgraded"},
    {"DocumentBefore137IsRefused", "1.25", R"(<shader name="s" shadertype="surface"/>)",
     "refused: test.mtlx:1: <shader> of a MaterialX 1.25 document is not upgraded (documents of 1.37 and later are)"},
};

// Holds no state of its own; it only carries the Case to the test body.
class MtlxUpgrade : public testing::TestWithParam<Case> {};

TEST_P(MtlxUpgrade, UpgradesOrRefuses) {
  const Case& c = GetParam();
  kel_mtlx::XmlFile file;
  std::string error;
  // The name given here is the one that messages show, as in the "test.mtlx:1:" of the 1.25 case.
  // A parse failure ends the test, since there would be no tree to upgrade.
  ASSERT_TRUE(file.LoadText("test.mtlx",
                            std::string("<materialx version=\"") + c.version + "\">" + c.body + "</materialx>", error))
      << error;
  // The tree is changed in place, and the returned text is the reason for a refusal, empty on
  // success.
  const std::string refusal = kel_mtlx::UpgradeDocument(file);
  const std::string expected = c.expected;
  // The prefix "refused: " is 9 characters long. What follows it has to occur somewhere in the
  // message, so a case may leave out the file and line.
  if (expected.compare(0, 9, "refused: ") == 0) {
    EXPECT_NE(refusal.find(expected.substr(9)), std::string::npos) << refusal;
    // After a refusal the state of the tree is not examined.
    return;
  }
  ASSERT_EQ(refusal, "");
  std::ostringstream children;
  // Raw format writes no indentation or line breaks, so the children join into one string like the
  // expected one. Attribute order and child order therefore count.
  for (const pugi::xml_node& child : file.Root().children()) child.print(children, "", pugi::format_raw);
  EXPECT_EQ(children.str(), expected);
  // The children were printed without their root, so the version attribute needs its own check. It
  // also holds for the document that was 1.39 from the start.
  EXPECT_STREQ(file.Root().attribute("version").value(), "1.39");
}

// The lambda names each test after its case; without it they would be numbered, and adding a row
// in the middle would shift the numbers.
INSTANTIATE_TEST_SUITE_P(Cases, MtlxUpgrade, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// The MaterialX kinds through the shader manager, and `kelrma mtlx` import
// and export in process, over the fixture definitions and materials.
#include <filesystem>
#include <map>

#include "KelMtlxTest.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaEditView.h"
#include "KelRmaJson.h"
#include "platform/KelFeatureModeler.h"

namespace {

using kel_mtlx_test::Canonical;

// The two paths are initialized in this order, which the language guarantees within one source
// file; kRules reads kData.
const std::string kData = KEL_SOURCE_DIR "/tests/mtlx/data";
const std::string kRules = kData + "/materials/kel_rules.mtlx";

// Gives each test a fresh, empty document over the fixture definitions. Tests reach parameters by
// dotted paths: "c3.in.file" is the file parameter of the node linked to in, on the node linked to
// c3.
class MtlxHost : public kel_mtlx_test::HostTest {
 protected:
  void SetUp() override {
    // The host and its kinds are loaded before the base setup, and the document is made last, when
    // the kinds it will use are there. A failed load returns here and leaves _document null.
    ASSERT_NO_FATAL_FAILURE(LoadHost(kData + "/root", kRules));
    KelLiveComponentTest::SetUp();
    _document = std::make_unique<KelDocument>();
  }
  void TearDown() override {
    // The reverse of SetUp: the document is released while what the base class set up is still in
    // place.
    _document.reset();
    KelLiveComponentTest::TearDown();
  }

  // Reads a parameter the way a renderer-side caller would, through GetValue, and formats it by
  // its type. A parameter with nothing stored gives its definition's default, which is how the
  // tests below tell defaults from stored values. Text comes back in quotes.
  std::string Value(const std::string& material, const std::string& path) {
    KelIRmaParameter_var parameter =
        KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*_document, material)), path);
    // The value kind, found from the parameter's type name, decides both where GetValue writes
    // inside the KelRmaValue and how the result is formatted, so the same kind has to be used for
    // both.
    const KelRmaValueKind* kind = KelRmaFindValueKind(KelRmaHostSupportType(parameter));
    KelRmaValue value;
    EXPECT_EQ(parameter->GetValue(value.Pointer(*kind)), S_OK) << path;
    return KelRmaFormatValue(*kind, value);
  }
  static std::string KelRmaHostSupportType(KelIRmaParameter* parameter) {
    KelString type;
    parameter->GetType(type);
    return type.str();
  }
  // Gives the type name of the node linked to a parameter, or an empty string when nothing is
  // linked. Checking the type name also checks which definition and which output the import
  // picked.
  std::string NodeKind(const std::string& material, const std::string& path) {
    KelIRmaParameter_var parameter =
        KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*_document, material)), path);
    const KelIRmaShader_var held = KelRmaNodeOf(parameter);
    if (!held) return "";
    KelString type;
    held->GetType(type);
    return type.str();
  }

  // Held by pointer so that a test can drop the document and put a reloaded one in its place.
  std::unique_ptr<KelDocument> _document;
};

// Checks the kinds as the manager lists them, then the parameters and defaults of a material made
// from one, with no import involved.
TEST_F(MtlxHost, KindsComeWithLabelUsageVersionAndTheDefinitionsDefaults) {
  std::vector<KelRmaKindInfo> kinds = KelRmaListKinds(1, "");
  // Returns a pointer into kinds, or null when the type is not listed; kinds must not change while
  // the pointer is in use.
  auto find = [&kinds](const std::string& type) -> const KelRmaKindInfo* {
    for (const KelRmaKindInfo& kind : kinds)
      if (kind.type == type) return &kind;
    return nullptr;
  };
  const KelRmaKindInfo* layered = find("Mtlx_kel_layered_surfaceshader");
  // Fatal, because the lines after it read through the pointer.
  ASSERT_TRUE(layered);
  EXPECT_EQ(layered->label, "kel_layered");
  // The fixture holds versions 1.0.0 and 1.0.1 of this shader; the kind is listed with the current
  // one, 1.0.1, as 1000001.
  EXPECT_EQ(layered->version, 1000001);
  EXPECT_EQ(layered->outputType, "KelRmaVoid");
  EXPECT_EQ(layered->framework, "MtlxShaders");
  EXPECT_FALSE(find("Mtlx_kel_image_color3")) << "a texture kind is not listed for materials";

  // Nothing is set on this material, so the values read below can come only from the definition.
  KelRmaAddMaterial(*_document, "All", "Mtlx_kel_alltypes_surfaceshader");
  EXPECT_EQ(Canonical(*_document),
            "material All: Mtlx_kel_alltypes_surfaceshader\n"
            "  f KelRmaScalar\n  i KelRmaInteger\n  b KelRmaBoolean\n  s KelRmaString\n  file KelRmaTexture\n"
            "  c3 KelRmaColor\n  c4 KelRmaColor\n  v3 KelRmaVector\n  m44 KelRmaMatrix\n  bsdf KelRmaVoid\n"
            "  v2 KelRmaString\n  m33 KelRmaString\n  fa KelRmaString\n")
      << "one parameter per represented input, in order, none stored";
  EXPECT_EQ(Value("All", "f"), "0.25");
  EXPECT_EQ(Value("All", "i"), "7");
  EXPECT_EQ(Value("All", "b"), "true");
  EXPECT_EQ(Value("All", "s"), "\"satin\"");
  // A color3 and a color4 share the type KelRmaColor, which has four components. The three numbers
  // of the color3 are completed with alpha 1.
  EXPECT_EQ(Value("All", "c3"), "0.1,0.2,0.3,1") << "a color3 is opaque";
  EXPECT_EQ(Value("All", "c4"), "0.1,0.2,0.3,0.4");
  EXPECT_EQ(Value("All", "m44"), "1,0,0,0,0,1,0,0,0,0,1,0,0.5,0,0,1");
  // There is no parameter type for a matrix33, so the text is kept as the definition wrote it,
  // spaces included. The matrix44 above went through a real matrix value and is formatted anew,
  // without spaces.
  EXPECT_EQ(Value("All", "m33"), "\"1,0,0, 0,1,0, 0,0,1\"") << "the definition's value text";
  KelRmaAddMaterial(*_document, "Layered", "Mtlx_kel_layered_surfaceshader");
  // Version 1.0.0 has 0.8 here, so reading 1 shows that a new material takes the current version.
  EXPECT_EQ(Value("Layered", "weight"), "1") << "the current version's default";
}

// Saves a document, forgets the feature catalogs and opens the file again, so the kinds named in
// the file have to be found by reading the catalogs anew.
TEST_F(MtlxHost, ADocumentWithTheKindsLoadsAgainWhenTheCatalogsAreReadAnew) {
  KelRmaMtlxImport(*_document, kRules);
  // Kept as text, because the document it describes is gone by the time of the comparison.
  const std::string before = Canonical(*_document);
  KelScratchDir scratch("kelrma-mtlx");
  const std::string path = scratch.path() + "/scene.kel";
  KelRmaSaveDocument(*_document, path);
  // The document is released before the catalogs are forgotten, so no live document holds features
  // of a catalog that is being dropped.
  _document.reset();
  KelForgetFeatureCatalogs();
  _document = KelRmaOpenDocument(path);
  EXPECT_EQ(Canonical(*_document), before);
}

// Covers one import from two sides: the report of what was set, linked and left out, and the
// values and node kinds that the document then holds.
TEST_F(MtlxHost, ImportSetsValuesLinksNodesAndGraphsAndReportsTheRest) {
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, kRules);
  ASSERT_EQ(reports.size(), 2u);
  const KelRmaMtlxMaterialReport& all = reports[0];
  EXPECT_EQ(all.material, "M_all");
  EXPECT_EQ(all.kind, "Mtlx_kel_alltypes_surfaceshader");
  // The order is that of a depth-first walk: the inputs of a feeding node are reported before the
  // walk returns to the node it feeds. "channels.in" therefore comes before the rest of SR_all,
  // and "picture.file" before "scaled.amount".
  EXPECT_EQ(all.set, (std::vector<std::string>{"channels.in", "SR_all.i", "SR_all.b", "SR_all.s", "SR_all.file",
                                               "picture.file", "picture.texcoord", "scaled.amount", "SR_all.c4",
                                               "SR_all.v3", "SR_all.m44", "SR_all.v2"}));
  // A link is reported once the node behind it is complete, so "scaled.in", deeper in the network,
  // comes before "SR_all.c3".
  EXPECT_EQ(all.linked, (std::vector<std::string>{"SR_all.f", "scaled.in", "SR_all.c3"}));
  EXPECT_EQ(all.notRepresented, std::vector<std::string>{});

  EXPECT_EQ(Value("M_all", "i"), "-3");
  EXPECT_EQ(Value("M_all", "b"), "false");
  EXPECT_EQ(Value("M_all", "s"), "\"a & b\"");
  EXPECT_EQ(Value("M_all", "file"), "\"textures/c.png\"") << "the document's fileprefix";
  EXPECT_EQ(Value("M_all", "c4"), "0.5,0.25,0.125,0.75");
  // All sixteen numbers differ, so a transposed matrix or a shifted element would be noticed.
  EXPECT_EQ(Value("M_all", "m44"), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,0.1");
  EXPECT_EQ(Value("M_all", "v2"), "\"1, 1\"") << "a vector2 as its value text";
  EXPECT_EQ(NodeKind("M_all", "f"), "Mtlx_kel_split_g") << "the output the connection names";
  // kel_scale has more than one definition with a color3 output; a float amount fits the one whose
  // kind ends in FA.
  EXPECT_EQ(NodeKind("M_all", "c3"), "Mtlx_kel_scale_color3FA") << "the signature of the node's inputs";
  EXPECT_EQ(Value("M_all", "c3.amount"), "0.5") << "the graph's interface input";
  // Inside the graph its own prefix takes the place of the document's "textures/"; the two are not
  // joined.
  EXPECT_EQ(Value("M_all", "c3.in.file"), "\"graph/a.png\"") << "the graph's own fileprefix";
  EXPECT_EQ(Value("M_all", "f.in"), "0.1,0.2,0.3,1");

  EXPECT_EQ(reports[1].notRepresented, std::vector<std::string>{}) << "version 1.0.0 is installed";
  // The whole M_all shader is also used as a layer here. Each material holds its own copy of the
  // network, so the path goes down through layer to the same file name.
  EXPECT_EQ(NodeKind("M_layered", "layer"), "Mtlx_kel_alltypes_surfaceshader");
  EXPECT_EQ(Value("M_layered", "layer.c3.in.file"), "\"graph/a.png\"") << "the nested network is the material's own";
  EXPECT_EQ(Value("M_layered", "weight"), "0.3");
}

// kel_layered 1.0.0 has weight 0.8, 1.0.1 weight 1; tint is 1,1,1 in both.
TEST_F(MtlxHost, AShaderOfAnOlderVersionIsMadeAsItReadsItsDefaultsAndUpgradesLookingTheSame) {
  // Three shaders of one kind: one of an old version with nothing set, one of the same version
  // with its weight set, and one of a version that is not installed.
  KelScratchDir scratch("kelrma-mtlx");
  const std::string file = scratch.Write("versions.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_layered name="SR_unset" type="surfaceshader" version="1.0.0"/>
  <kel_layered name="SR_set" type="surfaceshader" version="1.0.0"><input name="weight" type="float" value="0.6"/></kel_layered>
  <kel_layered name="SR_missing" type="surfaceshader" version="0.9"/>
  <surfacematerial name="Unset" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_unset"/></surfacematerial>
  <surfacematerial name="Set" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_set"/></surfacematerial>
  <surfacematerial name="Missing" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_missing"/></surfacematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].notRepresented, std::vector<std::string>{});
  // A missing version does not stop the import: the shader is made as the current version and the
  // report says so.
  EXPECT_EQ(reports[2].notRepresented,
            std::vector<std::string>{
                "SR_missing: version 0.9 of kel_layered is not installed (made as the installed 1.0.1)"});
  // Reads the version the material's shader was made with, not the one the kind is listed under.
  auto version = [&](const std::string& material) {
    int number = 0;
    KelRmaMaterialShader(KelRmaFindMaterial(*_document, material))->GetVersion(number);
    return number;
  };
  // 1.0.0 as one integer; the shader keeps the version it was written for and is not moved to
  // 1.0.1 on import.
  EXPECT_EQ(version("Unset"), 1000000);
  EXPECT_EQ(version("Missing"), 1000001);
  // The two installed versions differ in this default, so 0.8 here and 1 in the next line show
  // which definition each shader reads.
  EXPECT_EQ(Value("Unset", "weight"), "0.8") << "1.0.0's own default";
  EXPECT_EQ(Value("Missing", "weight"), "1");
  // Exported before the upgrade below, which moves the shaders to the newer version and would
  // leave no 1.0.0 to write.
  const std::string text = KelRmaMtlxExportText(*_document);
  EXPECT_NE(text.find("version=\"1.0.0\""), std::string::npos) << "export writes the version\n" << text;

  // Keyed by the place each upgrade reports, so the checks do not depend on the order of the
  // materials.
  std::map<std::string, std::vector<std::string>> kept;
  for (const KelRmaShaderUpgrade& upgrade : KelRmaUpgradeDocument(*_document, false))
    kept[upgrade.where] = upgrade.kept;
  // Nothing was stored for weight, so after the upgrade it would read 1 instead of 0.8. The
  // upgrade stores the old 0.8 to keep the look, while tint, equal in both versions, needs no
  // stored value.
  EXPECT_EQ(kept["material \"Unset\""],
            (std::vector<std::string>{"old default kept: weight = 0.8", "tint (default)", "layer"}));
  // A weight the file gave is carried over as it is, whatever the defaults of the two versions
  // are.
  EXPECT_EQ(kept["material \"Set\""], (std::vector<std::string>{"weight = 0.6", "tint (default)", "layer"}));
  EXPECT_EQ(Value("Unset", "weight"), "0.8") << "the material looks as it did";
  EXPECT_EQ(Value("Set", "weight"), "0.6");
  KelIRmaShader_var unset = KelRmaMaterialShader(KelRmaFindMaterial(*_document, "Unset"));
  const KelRmaValueKind& color = *KelRmaFindValueKind("KelRmaColor");
  // Reading the value cannot show this, since a stored 1,1,1 and the default look the same; the
  // test asks whether anything is stored.
  EXPECT_FALSE(KelRmaHasStoredValue(color, KelRmaFindParameter(unset, "tint")))
      << "a default equal in both versions stays unset, following the kind";
}

// The node's category is installed in all these cases, yet the node cannot be made. The reason has
// to name what does not fit: an unknown input, an input of another type, a definition that is not
// installed, or an output type that no definition has.
TEST_F(MtlxHost, ANodeOfAnInstalledNodeThatFitsNoDefinitionSaysWhy) {
  // Each node is called SR, the name that the material written around it below refers to.
  const struct {
    std::string node;
    std::string why;  // the end of its "unknown nodes" entry
  } cases[] = {
      {"<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' value='1'/>"
       "<input name='bogus' type='float' value='1'/></kel_layered>",
       "SR (kel_layered, surfaceshader: no installed definition of kel_layered has input 'bogus' (float))"},
      {"<kel_layered name='SR' type='surfaceshader'><input name='weight' type='color3' value='1,1,1'/></kel_layered>",
       "SR (kel_layered, surfaceshader: no installed definition of kel_layered has input 'weight' (color3))"},
      {"<kel_layered name='SR' type='surfaceshader' nodedef='ND_kel_nope'/>",
       "SR (kel_layered, surfaceshader: definition ND_kel_nope is not installed)"},
      {"<kel_layered name='SR' type='BSDF'/>",
       "SR (kel_layered, BSDF: no installed definition of kel_layered has this type or output)"},
  };
  KelScratchDir scratch("kelrma-mtlx");
  // All cases go into the same document. That works because a misfit leaves no material behind: a
  // second import of a material M would otherwise be refused for its name.
  for (const auto& c : cases) {
    const std::string file =
        scratch.Write("misfit.mtlx", "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n" + c.node +
                                         "\n<surfacematerial name='M' type='material'><input name='surfaceshader' "
                                         "type='surfaceshader' nodename='SR'/></surfacematerial>\n</materialx>\n");
    const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
    // The material is still reported although its shader could not be made, and the report is
    // where the reason is found.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].unknownNodes, std::vector<std::string>{c.why});
  }
}

// Follows connections that do not name a node directly: through an output of the document, through
// a graph's interface input, and through a graph's output.
TEST_F(MtlxHost, ConnectionsThroughDocumentOutputsGraphInterfacesAndGraphOutputsAreLinked) {
  KelScratchDir scratch("kelrma-mtlx");
  // M_graph reaches node shader through output "out" of NG. From there f goes to the document's
  // output o_top and so to output g of c_top, while c3 goes to s, whose input in is the interface
  // input src, itself connected to tex outside the graph. M_unlit reaches tex through o_color,
  // which is declared after its use.
  const std::string file = scratch.Write("connections.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_split name="c_top" type="multioutput"><input name="in" type="color3" value="0.5, 0.5, 0.5"/></kel_split>
  <output name="o_top" type="float" nodename="c_top" output="g"/>
  <kel_image name="tex" type="color3"><input name="file" type="filename" value="t.png"/></kel_image>
  <nodegraph name="NG">
    <input name="src" type="color3" nodename="tex"/>
    <kel_scale name="s" type="color3">
      <input name="in" type="color3" interfacename="src"/>
      <input name="amount" type="float" value="2"/>
    </kel_scale>
    <kel_alltypes name="shader" type="surfaceshader">
      <input name="c3" type="color3" nodename="s"/>
      <input name="f" type="float" output="o_top"/>
    </kel_alltypes>
    <output name="out" type="surfaceshader" nodename="shader"/>
  </nodegraph>
  <surfacematerial name="M_graph" type="material">
    <input name="surfaceshader" type="surfaceshader" nodegraph="NG" output="out"/>
  </surfacematerial>
  <kel_unlit name="SR_unlit" type="surfaceshader"><input name="emission_color" type="color3" output="o_color"/></kel_unlit>
  <output name="o_color" type="color3" nodename="tex"/>
  <surfacematerial name="M_unlit" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_unlit"/>
  </surfacematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].kind, "Mtlx_kel_alltypes_surfaceshader") << "a graph's output node is the shader";
  // Links are named by the nodes at their receiving end; outputs and interface inputs on the way
  // do not appear. s.in comes first because s is finished before shader.c3 is linked to it.
  EXPECT_EQ(reports[0].linked, (std::vector<std::string>{"s.in", "shader.c3", "shader.f"}));
  EXPECT_TRUE(reports[0].notRepresented.empty()) << reports[0].notRepresented.front();
  // amount is a float, which selects the FA definition.
  EXPECT_EQ(NodeKind("M_graph", "c3"), "Mtlx_kel_scale_color3FA");
  EXPECT_EQ(NodeKind("M_graph", "c3.in"), "Mtlx_kel_image_color3") << "a connected interface input";
  // The image sits outside the graph but is reached by the same kind of path as any other linked
  // node.
  EXPECT_EQ(Value("M_graph", "c3.in.file"), "\"t.png\"");
  EXPECT_EQ(NodeKind("M_graph", "f"), "Mtlx_kel_split_g") << "an output of the document, with its node's output";
  EXPECT_EQ(reports[1].kind, "Mtlx_kel_unlit_surfaceshader") << "a surface shader whatever its node group";
  EXPECT_EQ(NodeKind("M_unlit", "emission_color"), "Mtlx_kel_image_color3");

  // The exported file need not have the same graphs and outputs as the original; what must match
  // is the network of kinds, values and links they resolve to.
  KelDocument again;
  KelRmaMtlxImport(again, scratch.Write("again.mtlx", KelRmaMtlxExportText(*_document)));
  EXPECT_EQ(Canonical(again), Canonical(*_document));
}

// Export has to choose the material element by the shader it holds: a volume shader goes into a
// volumematerial with a volumeshader input, not into a surfacematerial.
TEST_F(MtlxHost, AVolumeMaterialImportsWithItsVolumeShaderAndExportsAsOne) {
  KelScratchDir scratch("kelrma-mtlx");
  const std::string file = scratch.Write("volume.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_fog name="fog" type="volumeshader"><input name="density" type="float" value="0.25"/></kel_fog>
  <volumematerial name="V" type="material"><input name="volumeshader" type="volumeshader" nodename="fog"/></volumematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "Mtlx_kel_fog_volumeshader");
  EXPECT_EQ(Value("V", "density"), "0.25");
  const std::string text = KelRmaMtlxExportText(*_document);
  // The shader is written as SR_V, from the material's name; the name fog that it had in the
  // source file is not kept.
  EXPECT_NE(text.find("<volumematerial name=\"V\" type=\"material\">\n    <input name=\"volumeshader\" "
                      "type=\"volumeshader\" nodename=\"SR_V\" />"),
            std::string::npos)
      << text;
}

// A material is made whole or not at all. In each case something it connects has no place in the
// document, and the last entry of its report names the reason.
TEST_F(MtlxHost, AMaterialThatConnectsWhatItsShaderCannotCarryIsNotMadeAndSaysWhy) {
  // Each material text may use the shader SR, which is written before it in the file built below;
  // cases that need another shader declare SR2.
  const struct {
    const char* name;
    std::string material;
    std::string why;  // its last "not represented" entry
  } cases[] = {
      {"displacement",
       "<surfacematerial name='M' type='material'><input name='surfaceshader' type='surfaceshader' "
       "nodename='SR'/><input name='displacementshader' type='displacementshader' nodename='SR'/></surfacematerial>",
       "M.displacementshader (displacementshader), material not made"},
      {"volume material of a surface",
       "<volumematerial name='M' type='material'><input name='surfaceshader' "
       "type='surfaceshader' nodename='SR'/></volumematerial>",
       "M.surfaceshader (surfaceshader), material not made"},
      {"material node of another kind", "<kel_material name='M' type='material'/>",
       "M (kel_material): a material node of kind kel_material is not carried, material not made"},
      {"a node of no installed kind, after a node made",
       "<kel_image name='img' type='color3'/><kel_mystery name='what' type='BSDF'/>"
       "<kel_alltypes name='SR2' type='surfaceshader'><input name='c3' type='color3' nodename='img'/>"
       "<input name='bsdf' type='BSDF' nodename='what'/></kel_alltypes>"
       "<surfacematerial name='M' type='material'><input name='surfaceshader' type='surfaceshader' nodename='SR2'/>"
       "</surfacematerial>",
       "M: material not made, as it would lose what is listed"},
      {"an input of a type with no place",
       "<kel_alltypes name='SR2' type='surfaceshader'><input name='st' type='kel_struct' value='x'/></kel_alltypes>"
       "<surfacematerial name='M' type='material'><input name='surfaceshader' type='surfaceshader' nodename='SR2'/>"
       "</surfacematerial>",
       "M: material not made, as it would lose what is listed"},
      {"graph output that is no node's",
       "<nodegraph name='NG'><output name='out' type='surfaceshader'/></nodegraph>"
       "<surfacematerial name='M' type='material'><input name='surfaceshader' type='surfaceshader' nodegraph='NG'/>"
       "</surfacematerial>",
       "M.surfaceshader (surfaceshader): output 'out' of node graph 'NG' is not a node's, material not made"},
  };
  KelScratchDir scratch("kelrma-mtlx");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The document element and SR are common to the cases, so a refusal comes from the case's own
    // text.
    const std::string file = scratch.Write("refused.mtlx",
                                           "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n"
                                           "<kel_layered name='SR' type='surfaceshader'/>\n" +
                                               c.material + "\n</materialx>\n");
    const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
    ASSERT_EQ(reports.size(), 1u);
    // An empty kind is how a report says that the material was not made; the call itself does not
    // throw.
    EXPECT_EQ(reports[0].kind, "");
    // Fatal, as back() in the next line needs at least one entry.
    ASSERT_FALSE(reports[0].notRepresented.empty());
    EXPECT_EQ(reports[0].notRepresented.back(), c.why);
    EXPECT_TRUE(KelRmaListMaterials(*_document).empty());
    // Counting features finds more than listing materials does: in the case with img, a node was
    // already made when the unknown one was met, and it has to be removed as well. The empty
    // document is also what lets the next case use the name M again.
    EXPECT_EQ(_document->FeatureCount(), 0) << "nothing of it stays";
  }
}

// A pin is a nodedef attribute, which selects a definition by name. Import has to follow it even
// where inputs alone would allow another choice, and export has to write one where the choice
// could not be repeated without it.
TEST_F(MtlxHost, PinsToAnyInstalledDefinitionAreHonouredAndExportPinsWhereAnotherDefinitionWouldFit) {
  KelScratchDir scratch("kelrma-mtlx");
  // Node any has no inputs, so nothing but its pin tells the definitions of kel_scale apart.
  // float_amount has no pin but a float amount, which fits one of them.
  const std::string file = scratch.Write("pins.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_scale name="any" type="color3" nodedef="ND_kel_scale_color3FA"/>
  <kel_scale name="float_amount" type="color3"><input name="amount" type="float" value="0.5"/></kel_scale>
  <kel_alltypes name="SR" type="surfaceshader">
    <input name="c3" type="color3" nodename="any"/>
    <input name="c4" type="color4" nodename="float_amount"/>
  </kel_alltypes>
  <surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
  <kel_layered name="SR_old" type="surfaceshader" nodedef="ND_kel_layered_surfaceshader_100"/>
  <surfacematerial name="M_old" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_old"/></surfacematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 2u);
  // Without the pin the definition with a color3 amount would do as well, since no input
  // contradicts it.
  EXPECT_EQ(NodeKind("M", "c3"), "Mtlx_kel_scale_color3FA") << "the pin, though color3 fits the inputs too";
  EXPECT_EQ(reports[1].kind, "Mtlx_kel_layered_surfaceshader") << "a pin to an older version's definition";
  EXPECT_TRUE(reports[1].unknownNodes.empty());

  const std::string text = KelRmaMtlxExportText(*_document);
  // Exported nodes are named SR_, the material, then the path of the parameter they feed: the node
  // on c3 of M is SR_M_c3.
  EXPECT_NE(text.find("<kel_scale name=\"SR_M_c3\" type=\"color3\" nodedef=\"ND_kel_scale_color3FA\" />"),
            std::string::npos)
      << "no input tells the two definitions apart\n"
      << text;
  // The searched text closes the tag right after the type, so it would not be found if a nodedef
  // attribute had been added.
  EXPECT_NE(text.find("<kel_scale name=\"SR_M_c4\" type=\"color3\">"), std::string::npos)
      << "a float amount is only ND_kel_scale_color3FA's\n"
      << text;
  // Searched up to the closing bracket for the same reason: no pin may follow the type.
  EXPECT_NE(text.find("<kel_alltypes name=\"SR_M\" type=\"surfaceshader\">"), std::string::npos)
      << "a node of one definition needs no pin\n"
      << text;
  // The old shader came in by its pin alone; export adds the version too, so the file says both
  // which definition and which version is meant.
  EXPECT_NE(text.find("<kel_layered name=\"SR_M_old\" type=\"surfaceshader\" "
                      "nodedef=\"ND_kel_layered_surfaceshader_100\" version=\"1.0.0\" />"),
            std::string::npos)
      << "a shader of a version other than the current one\n"
      << text;
  // Reading the export back shows that the pins it wrote, and the ones it left out, lead to the
  // same definitions again.
  KelDocument again;
  KelRmaMtlxImport(again, scratch.Write("again.mtlx", text));
  EXPECT_EQ(Canonical(again), Canonical(*_document));
}

// A uiname becomes the material's name unless another material in the file has that name. Taking
// it anyway would give two materials one name.
TEST_F(MtlxHost, AUiNameThatIsAnotherMaterialsNameLeavesTheMaterialItsOwnName) {
  KelScratchDir scratch("kelrma-mtlx");
  // A asks to be shown as B, which the next material is called; C asks for Coat, which nothing
  // else uses.
  const std::string file = scratch.Write("names.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_layered name="SR" type="surfaceshader"/>
  <surfacematerial name="A" uiname="B" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
  <surfacematerial name="B" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
  <surfacematerial name="C" uiname="Coat" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].material, "A");
  // The material is still made, under its own name, and the uiname that was not used is reported.
  EXPECT_EQ(reports[0].notRepresented, std::vector<std::string>{"A: uiname 'B' is another material's name too"});
  EXPECT_EQ(reports[1].material, "B");
  EXPECT_EQ(reports[2].material, "Coat");
}

// Works on names alone, with no host or document, so it is a plain test and not one of the
// fixture's.
TEST(MtlxInputNames, AKindNotFromMaterialXHasItsParameterNamesMadeValidAndUnique) {
  KelRmaMtlxKind sample;
  // "a b" becomes a_b, so the parameter that was a_b from the start has to move to a_b_2. A name
  // may not begin with a digit, so 1x gets an underscore in front, and ok is left alone.
  EXPECT_EQ(KelRmaMtlxInputNames(sample, {"a b", "a_b", "1x", "ok"}),
            (std::vector<std::string>{"a_b", "a_b_2", "_1x", "ok"}));
  KelRmaMtlxKind mtlx;
  // Names that came from a definition are passed through, even with a colon in them: changing them
  // would break the match with that definition.
  mtlx.fromMtlx = true;
  EXPECT_EQ(KelRmaMtlxInputNames(mtlx, {"a:b"}), std::vector<std::string>{"a:b"}) << "a definition's names stay";
}

// v2, m33 and fa are plain strings in the document, so the parameter type itself would accept any
// text. Set and import both have to check the text against the MaterialX type behind it.
TEST_F(MtlxHost, ATypeHeldAsTextTakesOnlyValuesOfItsTypeOnSetAndOnImport) {
  KelRmaAddMaterial(*_document, "All", "Mtlx_kel_alltypes_surfaceshader");
  // The array fa takes any count of numbers, none included, but not an empty item: in "1,,3" the
  // middle item is the text '' that the message quotes. 1e39 is refused because the largest float
  // is about 3.4e38.
  const struct {
    const char* parameter;
    const char* value;
    const char* refusal;  // "" when it is taken
  } cases[] = {
      {"v2", "0.5, -2", ""},
      {"v2", "0.5", "1 numbers given, a vector2 has 2"},
      {"v2", "0.5, 0x1p-2", "'0x1p-2' is not a decimal number"},
      {"v2", "1e39, 0", "'1e39' is not a decimal number within the float range"},
      {"m33", "1,2,3,4,5,6,7,8", "8 numbers given, a matrix33 has 9"},
      {"fa", "", ""},
      {"fa", "1, 2.5, 3", ""},
      {"fa", "1,,3", "'' is not a decimal number"},
      {"s", "1,,3", ""},  // a string is any text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + " = " + c.value);
    // All cases write to the one material; a refused value throws before the check below, and the
    // result of an accepted one is read back.
    const std::string refusal = KelRmaRefusal([&] { KelRmaSetParameter(*_document, "All", c.parameter, {c.value}); });
    if (!*c.refusal) {
      EXPECT_EQ(refusal, "");
      // An accepted text is stored as it was given, spaces included; the quotes come from the
      // formatting.
      EXPECT_EQ(Value("All", c.parameter), "\"" + std::string(c.value) + "\"");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
  KelScratchDir scratch("kelrma-mtlx");
  // The same rule by the other way in: three numbers for a vector2 are refused on import, in a
  // message that also names the node and the input.
  const std::string file = scratch.Write(
      "v2.mtlx",
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n<kel_alltypes name='SR' type='surfaceshader'>"
      "<input name='v2' type='vector2' value='1, 2, 3'/></kel_alltypes>\n<surfacematerial name='M' "
      "type='material'><input name='surfaceshader' type='surfaceshader' nodename='SR'/></surfacematerial>\n"
      "</materialx>\n");
  EXPECT_NE(KelRmaRefusal([&] {
              KelRmaMtlxImport(*_document, file);
            }).find("value '1, 2, 3' of input 'SR.v2' does not read as vector2: 3 numbers given, a vector2 has 2"),
            std::string::npos);
}

// A value's colour space is its own, else that of the enclosing graph, else the document's. The
// document has to hold the result of that, because graphs are gone after import.
TEST_F(MtlxHost, ColourSpacesAndUnitsAreCarriedResolvedAsMaterialXResolvesThem) {
  KelScratchDir scratch("kelrma-mtlx");
  // Three levels are set: acescg for the document, srgb_texture for the graph around img, and
  // lin_rec709 on the input c4. The file input of SR gives none and so inherits acescg. SR_sample
  // is of a kind that did not come from MaterialX.
  const std::string file = scratch.Write("spaces.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39" colorspace="acescg">
  <nodegraph name="NG" colorspace="srgb_texture">
    <kel_image name="img" type="color3"><input name="file" type="filename" value="a.png"/></kel_image>
    <output name="out" type="color3" nodename="img"/>
  </nodegraph>
  <kel_alltypes name="SR" type="surfaceshader">
    <input name="c3" type="color3" nodegraph="NG" output="out"/>
    <input name="c4" type="color4" value="0.5, 0.5, 0.5, 1" colorspace="lin_rec709"/>
    <input name="f" type="float" value="2" unit="meter" unittype="distance"/>
    <input name="file" type="filename" value="b.png"/>
  </kel_alltypes>
  <surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
  <KelSamplePlastic name="SR_sample" type="surfaceshader">
    <input name="diffuse" type="color4" value="1, 1, 1, 1" colorspace="srgb_texture"/>
  </KelSamplePlastic>
  <surfacematerial name="M_sample" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_sample"/>
  </surfacematerial>
</materialx>
)");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, file);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].notRepresented.empty()) << reports[0].notRepresented.front();
  // Dropping a colour space would change what the colours mean, so the material is declined; the
  // first two entries name what would be lost and the last gives the verdict.
  EXPECT_EQ(reports[1].notRepresented,
            (std::vector<std::string>{"SR_sample.diffuse (colorspace srgb_texture)",
                                      "M_sample (colorspace acescg of the document)",
                                      "M_sample: material not made, as it would lose what is listed"}))
      << "a kind that did not come from MaterialX has no place for them";

  const std::vector<KelRmaMaterialView> views = KelRmaViewDocument(*_document);
  // A reference into views, which has to stay alive and unchanged while shader is used.
  const KelRmaShaderView& shader = views[0].shader;
  EXPECT_EQ(shader.colorSpace, "acescg");
  // Looks a parameter up by name and gives the attributes the view lists for it.
  const auto of = [&shader](const std::string& name) {
    for (const KelRmaParameterView& parameter : shader.parameters)
      if (parameter.name == name) return parameter.mtlx;
    // A name that is not found gives a pair that no check expects. An empty list would be wrong
    // here, as the check of "file" below expects an empty list and would pass for a missing
    // parameter.
    return std::vector<std::pair<std::string, std::string>>{{"no parameter", name}};
  };
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(of("c4"), (Attributes{{"colorspace", "lin_rec709"}}));
  EXPECT_EQ(of("f"), (Attributes{{"unit", "meter"}, {"unittype", "distance"}}));
  EXPECT_EQ(of("file"), Attributes{}) << "the document's colour space is the material's, not repeated";
  ASSERT_EQ(shader.nodes.size(), 1u);
  // The graph's colour space now sits on the image's own input, which is where it has to be once
  // the graph no longer exists.
  EXPECT_EQ(shader.nodes[0].parameters[0].mtlx, (Attributes{{"colorspace", "srgb_texture"}})) << "the graph's";

  KelRmaMtlxExportReport report;
  // Taken before the material Plain is added below, so this text describes M alone and can be
  // compared with a second round.
  const std::string text = KelRmaMtlxExportText(*_document, &report);
  EXPECT_NE(text.find("<materialx version=\"1.39\" colorspace=\"acescg\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<input name=\"file\" type=\"filename\" value=\"a.png\" colorspace=\"srgb_texture\" />"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("value=\"2\" unit=\"meter\" unittype=\"distance\" />"), std::string::npos) << text;
  // Nothing stands between the value and the end of the tag: the input inherits the document's
  // acescg, and writing that again is not needed.
  EXPECT_NE(text.find("<input name=\"file\" type=\"filename\" value=\"b.png\" />"), std::string::npos) << text;
  // A file has one colour space at its top. Adding a material without any makes the two disagree,
  // which export can only settle by noting it.
  KelRmaAddMaterial(*_document, "Plain", "Mtlx_kel_layered_surfaceshader");
  KelRmaMtlxExportReport mixed;
  KelRmaMtlxExportText(*_document, &mixed);
  EXPECT_EQ(mixed.notes, std::vector<std::string>{"material Plain: its colour space (none given) is not the "
                                                  "document's acescg; the inputs that inherit it take acescg"});
  KelDocument again;
  KelRmaMtlxImport(again, scratch.Write("again.mtlx", text));
  // Comparing text with text covers the attributes along with the values, including where in the
  // file they were written.
  EXPECT_EQ(KelRmaMtlxExportText(again), text) << "carried through a second round";

  // JSON objects are compared by content, so the order of keys in the literal does not matter.
  // Inputs are keyed by path, so the image's file is "c3.file".
  EXPECT_EQ(KelRmaEditSwatch(KelRmaFindMaterial(*_document, "M"))["mtlx"],
            nlohmann::json::parse(R"({"colorspace": "acescg", "parameters": {
                "c4": {"colorspace": "lin_rec709"}, "f": {"unit": "meter", "unittype": "distance"},
                "c3.file": {"colorspace": "srgb_texture"}}})"))
      << "the editor's view of the material";
}

// `show` and `show --json` of what MaterialX says of the values (the
// document's colour space, an input's colour space and unit), with
// attributes named as a parameter's own members or given twice: the same
// bytes as ever.
TEST_F(MtlxHost, ShowAndShowJsonWriteWhatMaterialXSaysOfTheValuesAsEver) {
  // The attributes are first imported in the ordinary way, then awkward ones are added by hand
  // that a file would hardly bring.
  KelScratchDir scratch("kelrma-mtlx");
  KelRmaMtlxImport(*_document, scratch.Write("spaces.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39" colorspace="acescg">
  <kel_alltypes name="SR" type="surfaceshader">
    <input name="c4" type="color4" value="0.5, 0.5, 0.5, 1" colorspace="lin_rec709"/>
    <input name="f" type="float" value="2" unit="meter" unittype="distance"/>
  </kel_alltypes>
  <surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
</materialx>
)"));
  KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(*_document, "M"));
  KelRmaMtlxAttributes attributes;
  // Read, extended and written back as one set, so the attributes that came from the file stay in
  // front of the added ones.
  ASSERT_TRUE(KelRmaMtlxReadAttributes(shader, attributes));
  // The added names collide with what the output uses for itself: name, node and
  // nodeKindNotInstalled are members of a parameter's own entry, and unit is given a second time
  // for f, after the meter from the file.
  attributes.inputs.push_back({"f", "name", "renamed"});
  attributes.inputs.push_back({"f", "unit", "inch"});
  // A tab and a byte that is not UTF-8, which text and JSON each have to write in some form.
  attributes.inputs.push_back({"f", "extra", "tab\there \xff"});
  attributes.inputs.push_back({"c4", "node", "7"});
  attributes.inputs.push_back({"c4", "nodeKindNotInstalled", "none"});
  ASSERT_TRUE(KelRmaMtlxWriteAttributes(shader, attributes));
  // Both forms are written from the same document, so a difference between the two expected files
  // is one of format alone.
  std::ostringstream text, json;
  KelRmaShowDocument(*_document, text);
  KelRmaWriteDocumentJson(*_document, json);
  // Compared byte for byte, so a change of spacing or order in the output fails here until the
  // stored file is changed to match.
  EXPECT_EQ(text.str(), KelReadFile(kData + "/show-attributes.txt"));
  EXPECT_EQ(json.str(), KelReadFile(kData + "/show-attributes.json"));
}

// A token is looked up from the node outwards: the node itself, its graph, then the document. The
// file prefix goes in front of the result.
TEST_F(MtlxHost, TokensArePutIntoFileNamesTheNearestFirst) {
  KelScratchDir scratch("kelrma-mtlx");
  // 1,000 uses of a token of 100 characters: 6,000 bytes in the file that would become 100,000
  // when filled in.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "[long]";
  const std::string file = scratch.Write("tokens.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39" fileprefix="textures/">
  <token name="ext" type="string" value="jpg"/>
  <nodegraph name="NG">
    <token name="name" type="string" value="cloth"/>
    <kel_image name="img" type="color3">
      <token name="ext" type="string" value="png"/>
      <input name="file" type="filename" value="[name].[ext] [none]"/>
    </kel_image>
    <output name="out" type="color3" nodename="img"/>
  </nodegraph>
  <kel_alltypes name="SR" type="surfaceshader">
    <input name="c3" type="color3" nodegraph="NG"/>
    <input name="file" type="filename" value="top.[ext]"/>
  </kel_alltypes>
  <surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR"/></surfacematerial>
</materialx>
)");
  KelRmaMtlxImport(*_document, file);
  // ext is found on img itself as png, which hides the document's jpg; name comes from the graph.
  // No level has a token none, so that text stays as written, brackets included.
  EXPECT_EQ(Value("M", "c3.file"), "\"textures/cloth.png [none]\"");
  // The png belongs to img alone, so SR, outside the graph and with no token of its own, gets the
  // document's jpg.
  EXPECT_EQ(Value("M", "file"), "\"textures/top.jpg\"");

  // A separate document, because _document already has a material M and would refuse the second
  // import for its name and not for the length.
  KelDocument other;
  const std::string huge = scratch.Write(
      "huge.mtlx",
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n<token name='long' type='string' value='" +
          std::string(100, 'x') +
          "'/>\n<kel_alltypes name='SR' type='surfaceshader'><input name='file' "
          "type='filename' value='" +
          many +
          "'/></kel_alltypes>\n<surfacematerial name='M' type='material'>"
          "<input name='surfaceshader' type='surfaceshader' nodename='SR'/></surfacematerial>\n</materialx>\n");
  EXPECT_NE(
      KelRmaRefusal([&] { KelRmaMtlxImport(other, huge); }).find("is longer than 4096 bytes with its tokens put in"),
      std::string::npos)
      << "tokens do not multiply the file's size";
}

// An empty value means that no file is given. Joined with the prefix it would become "textures/",
// which names a folder and no longer reads as empty.
TEST_F(MtlxHost, AnEmptyFileNameNamesNoFileWhateverTheFilePrefix) {
  KelScratchDir scratch("kelrma-mtlx");
  const std::string file =
      scratch.Write("empty.mtlx",
                    "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\" fileprefix=\"textures/\">\n"
                    "<kel_alltypes name='SR' type='surfaceshader'><input name='file' type='filename' value=''/>"
                    "</kel_alltypes>\n<surfacematerial name='M' type='material'><input name='surfaceshader' "
                    "type='surfaceshader' nodename='SR'/></surfacematerial>\n</materialx>\n");
  KelRmaMtlxImport(*_document, file);
  EXPECT_EQ(Value("M", "file"), "\"\"") << "not the bare prefix";
}

// Mixes the imported materials with one of a kind that is not from MaterialX. Export has to
// describe that kind by a definition it writes itself, and import has to recognise it as the
// installed kind again.
TEST_F(MtlxHost, ExportThenImportKeepsEveryValueAndLink) {
  KelRmaMtlxImport(*_document, kRules);
  KelRmaAddMaterial(*_document, "Sample plastic", "KelSamplePlastic");
  // The value is set first and the link added after, so the parameter holds both; the round trip
  // must keep the value under the link.
  KelRmaSetParameter(*_document, "Sample plastic", "diffuse", {"0.1", "0.2", "0.3", "0.4"});
  KelRmaLinkParameter(*_document, "Sample plastic", "diffuse", "KelSampleChecker");  // linked, with its value
  KelRmaSetParameter(*_document, "Sample plastic", "ior", {"1.3333333"});
  // Below the smallest normal float, about 1.2e-38, yet still not zero. Writing or reading it
  // carelessly would turn it into 0 or have it refused.
  KelRmaSetParameter(*_document, "Sample plastic", "roughness", {"1e-40"});  // a subnormal float
  KelRmaLinkParameter(*_document, "Sample plastic", "bump", "KelSampleBump");
  // Set by path on the node just linked to bump, so the link has to come first.
  KelRmaSetParameter(*_document, "Sample plastic", "bump.height", {"0.1"});
  KelRmaMtlxExportReport report;
  const std::string text = KelRmaMtlxExportText(*_document, &report);
  // Two materials come from the rules file and one was added here.
  EXPECT_EQ(report.materials, 3);
  EXPECT_NE(text.find("<nodedef name=\"ND_KelSamplePlastic\" node=\"KelSamplePlastic\" nodegroup=\"pbr\">"),
            std::string::npos)
      << text;
  // Written with the digits needed to read back the same float, and no more.
  EXPECT_NE(text.find("<input name=\"ior\" type=\"float\" value=\"1.3333333\" />"), std::string::npos) << text;
  EXPECT_NE(text.find("<surfacematerial name=\"Sample_plastic\" type=\"material\" uiname=\"Sample plastic\">"),
            std::string::npos)
      << "a name made valid keeps the material's own as uiname";
  EXPECT_NE(text.find("output=\"g\""), std::string::npos) << "a node of several outputs is named with its output";
  EXPECT_NE(text.find("<input name=\"bump\" type=\"vector3\" />"), std::string::npos)
      << "a generated definition's shader link has the type of the output it is linked to\n"
      << text;

  KelScratchDir scratch("kelrma-mtlx");
  const std::string file = scratch.Write("out.mtlx", text);
  KelDocument again;
  KelRmaMtlxImport(again, file);
  // First the meaning: kinds, values and links agree. The text comparison after it is stricter and
  // also covers names and order in the file.
  EXPECT_EQ(Canonical(again), Canonical(*_document));
  EXPECT_EQ(KelRmaMtlxExportText(again), text) << "a second round writes the same file";
}

// shared.mtlx is reached twice, through a.mtlx and directly. Read twice, it would bring SR and
// M_shared in twice, and a name given twice in a document is refused.
TEST_F(MtlxHost, IncludedFilesAddTheirMaterialsOnceEachRelativeToTheIncludingFile) {
  KelScratchDir scratch("kelrma-mtlx");
  const std::string head =
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n";
  scratch.Write("lib/shared.mtlx",
                head +
                    "<kel_layered name='SR' type='surfaceshader'/>\n"
                    "<surfacematerial name='M_shared' type='material'><input name='surfaceshader' type='surfaceshader' "
                    "nodename='SR'/></surfacematerial>\n</materialx>\n");
  // The href has no folder in front: it is found because it is resolved from lib, where a.mtlx
  // lies, and not from the folder of top.mtlx.
  scratch.Write("lib/a.mtlx", head + "<xi:include href='shared.mtlx'/>\n</materialx>\n");
  const std::string top = scratch.Write("top.mtlx", head +
                                                        "<xi:include href='lib/a.mtlx'/>\n"
                                                        "<xi:include href='lib/shared.mtlx'/>\n</materialx>\n");
  const std::vector<KelRmaMtlxMaterialReport> reports = KelRmaMtlxImport(*_document, top);
  // One report shows both that the nested include was found and that the second mention added
  // nothing.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].material, "M_shared");
}

// An include may reach files under the including file's own folder and the installed libraries.
// Anything else is refused by its place, even where the process could read it, unless the caller
// allows it.
TEST_F(MtlxHost, AnIncludeLeadingOutsideItsFileFolderAndTheLibrariesIsRefusedUnlessAllowed) {
  KelScratchDir scratch("kelrma-mtlx");
  const std::string head =
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\" xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n";
  const std::string material =
      "<kel_layered name='SR' type='surfaceshader'/>\n<surfacematerial name='M_other' "
      "type='material'><input name='surfaceshader' type='surfaceshader' nodename='SR'/>"
      "</surfacematerial>\n</materialx>\n";
  // Another folder's file, private to its owner.
  const std::string other = scratch.Write("other/private.mtlx", head + material);
  // The owner can still read the file, so a refusal below comes from where the file lies and not
  // from a failed read.
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  std::filesystem::create_directory(scratch.path() + "/project");
  // The link lies inside the project folder but leads out of it, so the place that counts is the
  // one the link resolves to.
  std::filesystem::create_symlink(other, scratch.path() + "/project/link.mtlx");
  const std::string library = kData + "/root/share/kelrma/mtlx/kel_fixture.mtlx";
  const std::string own =
      "<surfacematerial name='M_own' type='material'><input name='surfaceshader' "
      "type='surfaceshader' nodename='SRo'/></surfacematerial>\n<kel_layered name='SRo' "
      "type='surfaceshader'/>\n";
  const std::string before = Canonical(*_document);
  // Three ways to the same file: a relative path that climbs out, the absolute path, and the link.
  for (const std::string& href : {std::string("../other/private.mtlx"), other, std::string("link.mtlx")}) {
    SCOPED_TRACE(href);
    const std::string top =
        scratch.Write("project/top.mtlx", head + own + "<xi:include href='" + href + "'/>\n</materialx>\n");
    EXPECT_EQ(KelRmaRefusal([&] { KelRmaMtlxImport(*_document, top); }),
              top + ":5: xi:include '" + href +
                  "' leads outside the folder of the file that includes it and the installed MaterialX libraries; "
                  "not read (give --allow-include-outside to read it)");
    EXPECT_EQ(Canonical(*_document), before);
  }
  // The installed libraries are open to any file; an include outside is
  // read when asked for.
  const std::string withLibrary =
      scratch.Write("project/library.mtlx", head + own + "<xi:include href='" + library + "'/>\n</materialx>\n");
  // The one material is M_own; the library file brings no material of its own.
  EXPECT_EQ(KelRmaMtlxImport(*_document, withLibrary).size(), 1u);
  const std::string outside =
      scratch.Write("project/top.mtlx", head + own + "<xi:include href='../other/private.mtlx'/>\n</materialx>\n");
  // A fresh document is needed, as _document has held M_own since the import above.
  KelDocument allowed;
  // The shader limit is passed just to reach the last argument, which allows includes outside.
  // Both M_own and M_other are then made.
  EXPECT_EQ(KelRmaMtlxImport(allowed, outside, kKelRmaMtlxMaxShaders, true).size(), 2u);
}

// Covers what is lost or changed on export: an alpha that a color3 cannot hold, names that are not
// valid or collide, and bytes that XML cannot carry.
TEST_F(MtlxHost, ExportNotesWhatMaterialXCannotHoldAndMakesNamesValidAndUnique) {
  // "a b" is made valid as a_b, which is already the name of the next material, so that one is
  // written as a_b_2. The shader names follow: SR_a_b and SR_a_b_2.
  KelRmaAddMaterial(*_document, "a b", "Mtlx_kel_layered_surfaceshader");
  KelRmaAddMaterial(*_document, "a_b", "Mtlx_kel_layered_surfaceshader");
  // The parameter has four components but tint is a color3 in MaterialX, so the fourth, 0.5, has
  // nowhere to go.
  KelRmaSetParameter(*_document, "a b", "tint", {"1", "0.5", "0.25", "0.5"});
  KelRmaMtlxExportReport report;
  const std::string text = KelRmaMtlxExportText(*_document, &report);
  EXPECT_NE(text.find("<surfacematerial name=\"a_b\""), std::string::npos) << text;
  EXPECT_NE(text.find("<surfacematerial name=\"a_b_2\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"SR_a_b_2\""), std::string::npos) << text;
  EXPECT_NE(text.find("<input name=\"tint\" type=\"color3\" value=\"1, 0.5, 0.25\" />"), std::string::npos) << text;
  // Fatal, since the next line reads the first note.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0], "alpha 0.5 of SR_a_b.tint dropped (a color3 has none)");

  // Characters that the file cannot hold (controls, bytes that are not
  // UTF-8) are written as U+FFFD, noted, and the file reads back; a
  // generated definition's name is unique too.
  KelDocument odd;
  // A material with the very name that export gives the definition it generates for
  // KelSamplePlastic, so the two have to be kept apart in one file.
  KelRmaAddMaterial(odd, "ND_KelSamplePlastic", "KelSamplePlastic");
  KelRmaAddMaterial(odd, "bell\a", "KelSamplePlastic");
  // The value holds a control character and a byte that is not valid UTF-8, one of each sort, with
  // an ordinary letter between them.
  KelRmaSetParameter(odd, "bell\a", "finish", {"a\x01z\xff"});
  KelRmaMtlxExportReport noted;
  KelScratchDir scratch("kelrma-mtlx");
  const std::string file = scratch.Write("odd.mtlx", KelRmaMtlxExportText(odd, &noted));
  EXPECT_EQ(noted.notes.size(), 2u);
  KelDocument back;
  EXPECT_EQ(KelRmaRefusal([&] { KelRmaMtlxImport(back, file); }), "");
  KelIRmaParameter_var finish =
      KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(back, "bell\uFFFD")), "finish");
  KelRmaValue value;
  ASSERT_EQ(finish->GetValue(value.Pointer(*KelRmaFindValueKind("KelRmaString"))), S_OK);
  // Each of the two is replaced by one U+FFFD and the z between them is kept, so the rest of the
  // text is not disturbed.
  EXPECT_EQ(value.text.str(), "a\uFFFDz\uFFFD");
  // Keeping the names apart must not cost the material its own name in the document read back.
  EXPECT_TRUE(KelRmaFindMaterial(back, "ND_KelSamplePlastic"));
}

// Each case has one fault and expects a message that starts with the file and names the line. The
// document starts out with materials in it, so a half-done import would show as a change.
TEST_F(MtlxHost, AFaultyFileIsRefusedWithItsPlaceAndLeavesTheDocumentAsItWas) {
  KelRmaMtlxImport(*_document, kRules);
  const std::string before = Canonical(*_document);
  // Counted beside the canonical text, which describes the materials: a node left behind without a
  // material would change this number alone.
  const int features = _document->FeatureCount();
  const std::string head = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  const std::string material =
      "<surfacematerial name='M_new' type='material'><input name='surfaceshader' type='surfaceshader' "
      "nodename='SR'/></surfacematerial>\n";
  // SR asks for a node SR2 that is not given here. The cases that use it either declare SR2 in a
  // faulty way or leave it out.
  const std::string good =
      "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' value='0.5'/>"
      "<input name='layer' type='surfaceshader' nodename='SR2'/></kel_layered>\n";
  // L0 to L300 are 301 nodes, each fed by the next, which is more than the 256 levels the message
  // allows.
  std::string chain;  // a node feeding a node, 300 deep
  for (int i = 0; i < 300; ++i)
    chain += "<kel_layered name='L" + std::to_string(i) +
             "' type='surfaceshader'><input name='layer' "
             "type='surfaceshader' nodename='L" +
             std::to_string(i + 1) + "'/></kel_layered>\n";
  chain += "<kel_layered name='L300' type='surfaceshader'/>\n";
  struct Case {
    const char* name;
    std::string text;
    // Looked for anywhere in the refusal, so a case may give just the part that matters, without
    // the rest of the sentence.
    std::string message;  // after "<file>:"
  };
  const Case cases[] = {
      {"unclosed element", head + "<kel_layered name='SR' type='surfaceshader'>\n</materialx>\n",
       "4: not well-formed XML"},
      {"name twice in the document",
       head + material + good + "<kel_layered name='SR' type='surfaceshader'/>\n</materialx>\n",
       "5: name 'SR' is given twice in the document (first at"},
      {"node feeding itself",
       head + material + good +
           "<kel_layered name='SR2' type='surfaceshader'><input name='layer' type='surfaceshader' nodename='SR'/>"
           "</kel_layered>\n</materialx>\n",
       "5: node 'SR' feeds itself (a cycle)"},
      {"two nodes feeding each other",
       head + material + good +
           "<kel_layered name='SR2' type='surfaceshader'><input name='layer' type='surfaceshader' nodename='SR3'/>"
           "</kel_layered>\n<kel_layered name='SR3' type='surfaceshader'><input name='layer' type='surfaceshader' "
           "nodename='SR2'/></kel_layered>\n</materialx>\n",
       "6: node 'SR2' feeds itself (a cycle)"},
      {"missing node", head + material + good + "</materialx>\n",
       "4: input 'layer' names node 'SR2', which is not in the document"},
      {"markup in a name", head + material + "<kel_layered name='S&lt;R&gt;' type='surfaceshader'/>\n</materialx>\n",
       "4: name 'S<R>' is not a MaterialX name"},
      {"input twice in a node",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' value='1'/>\n"
           "<input name='weight' type='float' value='2'/></kel_layered>\n</materialx>\n",
       "5: name 'weight' is given twice in kel_layered 'SR' (first at"},
      // Past a few names: the one reported is the first in order whose name came before.
      {"input twice among many",
       head + material + "<kel_layered name='SR' type='surfaceshader'>\n" +
           [] {
             std::string inputs;
             for (const char* name : {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w3", "w1"})
               inputs += std::string("<input name='") + name + "' type='float' value='1'/>\n";
             return inputs;
           }() +
           "</kel_layered>\n</materialx>\n",
       "15: name 'w3' is given twice in kel_layered 'SR' (first at"},
      {"attribute twice in a tag",
       head + material + "<kel_layered name='SR' type='surfaceshader' name='SR2'/>\n</materialx>\n",
       "4: not well-formed XML: attribute name is given twice"},
      {"control character in a value",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' "
           "value='1&#1;'/></kel_layered>\n</materialx>\n",
       "4: attribute value holds a control character"},
      {"value not UTF-8",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='tint' type='string' "
           "value='caf\xe9'/></kel_layered>\n</materialx>\n",
       "4: attribute value is not UTF-8 text"},
      {"control character in fileprefix", head + "<materialx fileprefix='a&#10;b'/>" + material + "</materialx>\n",
       "3: attribute fileprefix holds a control character"},
      {"colour of two numbers",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='tint' type='color3' "
           "value='1, 2'/></kel_layered>\n</materialx>\n",
       "4: value '1, 2' of input 'SR.tint' does not read as color3: 2 numbers given"},
      // Numbers are read as `kelrma set` reads them, and refused for the same reasons.
      {"float beyond the range",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' "
           "value='1e39'/></kel_layered>\n</materialx>\n",
       "4: value '1e39' of input 'SR.weight' does not read as float: \"1e39\" is out of the float range"},
      {"colour component below the range",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='tint' type='color3' "
           "value='0.5, 1e-50, 0'/></kel_layered>\n</materialx>\n",
       "4: value '0.5, 1e-50, 0' of input 'SR.tint' does not read as color3: \"1e-50\" is out of the float range"},
      {"hex float",
       head + material +
           "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' "
           "value='0x1p-2'/></kel_layered>\n</materialx>\n",
       "4: value '0x1p-2' of input 'SR.weight' does not read as float: \"0x1p-2\" is not a number"},
      {"huge bad number, quoted cut",
       head + material + "<kel_layered name='SR' type='surfaceshader'><input name='weight' type='float' value='" +
           std::string(100000, '7') + "x'/></kel_layered>\n</materialx>\n",
       "4: value '" + std::string(200, '7') +
           "... (100001 characters)' of input 'SR.weight' does not read as float: \"" + std::string(200, '7') +
           "\"... (100001 characters) is not a number"},
      {"material name the document has",
       head + "<surfacematerial name='M_all' type='material'><input name='surfaceshader' type='surfaceshader' "
              "nodename='SR'/></surfacematerial>\n<kel_layered name='SR' type='surfaceshader'/>\n</materialx>\n",
       "3: a material named \"M_all\" exists already"},
      {"chain 300 deep",
       head +
           "<surfacematerial name='M_new' type='material'><input name='surfaceshader' type='surfaceshader' "
           "nodename='L0'/></surfacematerial>\n" +
           chain + "</materialx>\n",
       "nodes feed nodes more than 256 deep"},
      {"interface input outside a graph",
       head + material +
           "<input name='top' type='float' value='1'/>\n<kel_layered name='SR' type='surfaceshader'>"
           "<input name='weight' type='float' interfacename='top'/></kel_layered>\n</materialx>\n",
       "5: input 'weight' names interface input 'top', but only a node graph has interface inputs"},
      {"file including itself", head + "<xi:include href='bad.mtlx'/>\n</materialx>\n", "bad.mtlx: includes itself"},
      {"root not materialx", "<?xml version=\"1.0\"?>\n<materials/>\n", "2: not a MaterialX document"},
  };
  KelScratchDir scratch("kelrma-mtlx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name bad.mtlx is fixed because the case of a file including itself refers to it.
    const std::string file = scratch.Write("bad.mtlx", c.text);
    const std::string refusal = KelRmaRefusal([&] { KelRmaMtlxImport(*_document, file); });
    // rfind with position 0 matches at the very start or not at all, so this says that the message
    // begins with the file's path.
    EXPECT_EQ(refusal.rfind(file, 0), 0u) << refusal;
    EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
    // Checked after each case and not once at the end, so the trace names the case that changed
    // something.
    EXPECT_EQ(Canonical(*_document), before);
    EXPECT_EQ(_document->FeatureCount(), features);
  }
  // A file larger than a MaterialX file may be is not even parsed.
  const std::string huge = scratch.Write("huge.mtlx", head);
  // Extended to one byte over 64 MiB (67,108,864 bytes) without writing that much. The head alone
  // is not well-formed, so a message about size shows that it was checked before parsing.
  std::filesystem::resize_file(huge, (64u << 20) + 1);
  EXPECT_NE(KelRmaRefusal([&] { KelRmaMtlxImport(*_document, huge); }).find("more than the 64 MiB"), std::string::npos);
  EXPECT_NE(KelRmaRefusal([&] {
              KelRmaMtlxImport(*_document, scratch.path() + "/none.mtlx");
            }).find("cannot be read (No such file or directory)"),
            std::string::npos);
  // A folder, and a device that can be read without end. Both have to be turned away by what they
  // are, before any attempt to read them through.
  for (const std::string& special : {scratch.path(), std::string("/dev/zero")})
    EXPECT_NE(KelRmaRefusal([&] { KelRmaMtlxImport(*_document, special); }).find(special + ": not a file of its own"),
              std::string::npos);
  // Elements nested 100,000 deep are read without recursion: no material.
  std::string deep = head;
  // A reader that called itself for each level could run out of stack at this depth and end the
  // whole process.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  // Here the file is not refused: it is well-formed, holds no material, and so gives no report and
  // leaves the document alone.
  EXPECT_TRUE(KelRmaMtlxImport(*_document, scratch.Write("deep.mtlx", deep + "</materialx>\n")).empty());
  EXPECT_EQ(Canonical(*_document), before);
}

}  // namespace

// Each material gets its own copy of the nodes it uses: a network shared by
// many materials multiplies, so the shaders an import would make are counted
// before anything is made, and a file over the limit makes nothing.
TEST_F(MtlxHost, AFileThatWouldMakeMoreShadersThanTheLimitIsRefusedBeforeAnythingIsMade) {
  KelScratchDir scratch("kelrma-mtlx");
  // tex -> s feeds both materials' shaders, and a diamond (s and tex both
  // feed SR_a) counts tex once: 3 shaders a material.
  const std::string file = scratch.Write("shared.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <kel_image name="tex" type="color3"><input name="file" type="filename" value="t.png"/></kel_image>
  <kel_scale name="s" type="color3"><input name="in" type="color3" nodename="tex"/></kel_scale>
  <kel_alltypes name="SR_a" type="surfaceshader">
    <input name="c3" type="color3" nodename="s"/><input name="c4" type="color4" nodename="tex"/>
  </kel_alltypes>
  <kel_unlit name="SR_b" type="surfaceshader"><input name="emission_color" type="color3" nodename="s"/></kel_unlit>
  <surfacematerial name="M_a" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_a"/></surfacematerial>
  <surfacematerial name="M_b" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_b"/></surfacematerial>
</materialx>
)");
  // Taken before the attempt, so that the check after the refusal can show that no member was
  // added.
  const size_t members = KelRmaDocumentMembers(*_document).size();
  try {
    // M_a needs SR_a, s and tex; M_b needs SR_b, s and tex. That is 6 shaders from a file of 4
    // nodes, one more than the limit given here.
    KelRmaMtlxImport(*_document, file, 5);
    // Reached only when the import did not throw. It is not fatal, so the check of the members
    // still runs.
    ADD_FAILURE() << "6 shaders made with a limit of 5";
  } catch (const KelRmaHostError& e) {
    EXPECT_NE(std::string(e.what()).find("shared.mtlx: would make 6 shaders for its 2 materials"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("more than the 5 one import may make (--max-shaders)"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(KelRmaDocumentMembers(*_document).size(), members) << "nothing is made";
  int shaders = 0;
  // The same file with a limit of exactly 6 is accepted, as the limit is the most that may be
  // made. The sum of the reports then confirms that the count made in advance was right.
  for (const KelRmaMtlxMaterialReport& report : KelRmaMtlxImport(*_document, file, 6)) shaders += report.shaders;
  EXPECT_EQ(shaders, 6) << "the count is what the import makes";
}

// By default the limit grows with the file: a small file whose one chain of
// nodes many materials use is refused long before the fixed maximum, so
// that an import's memory stays in proportion to what it reads.
TEST_F(MtlxHost, TheDefaultLimitOfShadersGrowsWithTheFile) {
  KelScratchDir scratch("kelrma-mtlx");
  std::string text =
      "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n"
      "<kel_image name=\"n0\" type=\"color3\"><input name=\"file\" type=\"filename\" "
      "value=\"t.png\"/></kel_image>\n";
  // 120 materials with 201 shaders each come to 24,120, the number the message below has to give.
  const int chain = 200, materials = 120;  // 201 shaders a material: the chain and its surface
  // Starts at 1 because n0 is the image written above. Each node is fed by the one before it, so
  // n199 at the end pulls in the whole chain of 200.
  for (int i = 1; i < chain; ++i)
    text += "<kel_scale name=\"n" + std::to_string(i) +
            "\" type=\"color3\"><input name=\"in\" type=\"color3\" "
            "nodename=\"n" +
            std::to_string(i - 1) + "\"/></kel_scale>\n";
  // Each material has its own surface shader but uses the same end of the chain, so the text grows
  // by a few lines a material while the shaders grow by 201.
  for (int i = 0; i < materials; ++i) {
    const std::string n = std::to_string(i);
    text += "<kel_unlit name=\"SR" + n +
            "\" type=\"surfaceshader\"><input name=\"emission_color\" "
            "type=\"color3\" nodename=\"n" +
            std::to_string(chain - 1) +
            "\"/></kel_unlit>\n"
            "<surfacematerial name=\"M" +
            n +
            "\" type=\"material\"><input name=\"surfaceshader\" "
            "type=\"surfaceshader\" nodename=\"SR" +
            n + "\"/></surfacematerial>\n";
  }
  text += "</materialx>\n";
  const std::string file = scratch.Write("chain.mtlx", text);
  // 20,000 and one more per 25 bytes stays under 24,120 as long as the text is shorter than
  // 103,000 bytes, since 4,120 times 25 is 103,000.
  const long long limit = KelRmaMtlxDefaultMaxShaders(static_cast<long long>(text.size()));
  // Guards the test itself: if the text grew too long or the formula changed, the import would be
  // allowed and the refusal below would not be what is tested.
  ASSERT_LT(limit, 201LL * materials);
  // The growing limit has to be the one in force here, not the fixed maximum.
  ASSERT_LT(limit, kKelRmaMtlxMaxShaders);
  const size_t members = KelRmaDocumentMembers(*_document).size();
  try {
    // No limit is passed, so the default one, worked out from the size of the file, applies.
    KelRmaMtlxImport(*_document, file);
    ADD_FAILURE() << "a file of " << text.size() << " bytes made " << 201 * materials << " shaders";
  } catch (const KelRmaHostError& e) {
    EXPECT_NE(std::string(e.what()).find("would make 24120 shaders for its 120 materials"), std::string::npos)
        << e.what();
    // The limit is put in from the computed value, so the check holds whatever the exact length of
    // the text is.
    EXPECT_NE(std::string(e.what()).find("more than the " + std::to_string(limit) +
                                         " one import may make (--max-shaders N sets another limit; by default "
                                         "20000 and one more per 25 bytes of the file)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(KelRmaDocumentMembers(*_document).size(), members) << "nothing is made";
  // For a file of 2^40 bytes the formula alone would allow about 44 thousand million shaders, so
  // here the fixed maximum takes over.
  EXPECT_EQ(KelRmaMtlxDefaultMaxShaders(1LL << 40), kKelRmaMtlxMaxShaders);
}

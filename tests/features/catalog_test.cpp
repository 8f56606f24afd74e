// Feature catalogs: files merged over roots, start-ups deriving across
// catalogs, malformed parts left out and malformed catalog files rejected
// whole, unknown and unsafe names.
#include <memory>
#include <vector>

#include "KelFeaturesTest.h"
#include "platform/KelDictionary.h"

namespace {

// Writes main catalog files and part files in the directory named after the catalog plus ".d",
// loads them, and checks the result by start-up lookup, attribute keys and the list of data
// diagnostics. The load result speaks for the main file, while a fault in a part shows up only as
// a diagnostic. Because diagnostics pile up across loads, the tests that count them clear the list
// just before loading.
class CatalogTest : public KelFeatureCatalogTest {};

TEST_F(CatalogTest, FrameworkFilesAddStartUpsDerivingFromTheCatalogsOwn) {
  // Attribute names and types already known, so no key is interned for good.
  WriteFeat("KelRmaCatalog.feat.d/TmpFramework.feat",
            "# a framework's shader kind\n"
            "startup TmpShaderKind : KelRmaShader\n"
            "  attribute Name string   # its own attribute\n"
            "end\n");
  // Saved by an editor that marks UTF-8 and ends lines with CR LF.
  WriteFeat("TmpOwn.feat", "\xEF\xBB\xBFstartup TmpBase : KelRmaParameter\r\n  attribute Value real\r\nend\r\n");
  // The leaf's parent is in another part, and that one's parent in the main file: TmpLeaf in
  // b.feat, TmpMiddle in a.feat, TmpBase in TmpOwn.feat, then KelRmaParameter in a different
  // catalog.
  WriteFeat("TmpOwn.feat.d/b.feat", "startup TmpLeaf : TmpMiddle\nend\n");
  WriteFeat("TmpOwn.feat.d/a.feat", "startup TmpMiddle : TmpBase\nend\n");
  // A catalog read earlier would not show the files just written, so the catalogs are forgotten
  // before the first lookup.
  KelForgetFeatureCatalogs();

  KelISpecObject_var kind = Make("TmpShaderKind", "S");
  ASSERT_TRUE(kind);
  EXPECT_TRUE(StartUp("KelRmaCatalog.feat", "KelRmaScalar")) << "the main file is still read";
  KelISpecAttrAccess_var a(kind);
  // Usage is declared by the parent KelRmaShader, so this checks inheritance; the next line checks
  // the start-up's own attribute, whose line ends in a comment that must not disturb the type.
  EXPECT_EQ(a->HasAttribute(Key(kind, "KelRmaShader", "Usage")), 1);
  EXPECT_EQ(a->HasAttribute(Key(kind, "TmpShaderKind", "Name")), 1);
  const KelLateType* type = KelLateType::Intern("TmpShaderKind");
  ASSERT_NE(type->GetParent(), nullptr);
  EXPECT_STREQ(type->GetParent()->GetName(), "KelRmaShader");

  std::string error;
  ASSERT_EQ(KelLoadFeatureCatalog("TmpOwn.feat", &error), S_OK) << error;
  KelISpecObject_var leaf = StartUp("TmpOwn.feat", "TmpLeaf");
  ASSERT_TRUE(leaf);
  KelISpecObject_var made(KelAdopt, leaf->Instanciate(KelUnicodeString("leaf"), _container, nullptr));
  ASSERT_TRUE(made);
  // Node is declared three levels up, in KelRmaParameter, so having it proves that the whole chain
  // across both catalogs was followed.
  EXPECT_EQ(KelISpecAttrAccess_var(made)->HasAttribute(Key(made, "KelRmaParameter", "Node")), 1);
  EXPECT_STREQ(KelLateType::Intern("TmpLeaf")->GetParent()->GetParent()->GetName(), "TmpBase");
  EXPECT_FALSE(StartUp("KelRmaCatalog.feat", "TmpLeaf")) << "a start-up belongs to its own catalog";
}

// A part with a fault is left out, named with its file and line; the rest
// of the catalog is used. A fault of the catalog's own file rejects it whole.
TEST_F(CatalogTest, MalformedPartsAreLeftOutAndAMalformedCatalogFileRejectsTheCatalog) {
  // line counts from 1 within the part file; what is a piece of the message, looked for anywhere
  // in the diagnostic.
  struct Case {
    const char* text;
    int line;
    const char* what;
  };
  // A missing 'end' is reported where it is noticed: on the last line when the text runs out, or
  // on the line of the next start-up. Faults of a parent are reported on the line of the start-up
  // that names it.
  const Case cases[] = {
      {"startup A\n  attribute X nonsense\nend\n", 2, "unknown type 'nonsense'"},
      {"startup A\n  attribute X integer aggregating\nend\n", 2, "only link and link-list attributes can aggregate"},
      {"startup A\n  attribute X link owning\nend\n", 2, "unexpected 'owning'"},
      {"startup A : Nowhere\nend\n", 1, "unknown parent start-up 'Nowhere'"},
      {"startup A\n  attribute Usage integer\n  attribute Usage integer\nend\n", 3, "declared twice"},
      {"startup A : KelRmaShader\n  attribute Usage integer\nend\n", 2, "already inherited from 'KelRmaShader'"},
      {"startup A\n  attribute Usage integer\n", 2, "start-up 'A' has no 'end'"},
      {"startup A\nstartup B\nend\n", 2, "has no 'end' before this start-up"},
      {"\n\nstartup TmpGood\nend\n", 3, "already defined by catalog"},
      {"startup A : B\nend\nstartup B : A\nend\n", 1, "derives from itself"},
      {"begin A\n", 1, "unknown keyword 'begin'"},
      {"startup KelRmaShader\nend\n", 1, "already defined by catalog 'KelRmaCatalog.feat'"},
      {"attribute Usage integer\n", 1, "attribute outside a start-up"},
      {"end\n", 1, "'end' outside a start-up"},
      {"startup 9lives\nend\n", 1, "not a start-up name"},
  };
  std::string deep;  // a chain of parents too long to follow
  // Deep0 to Deep299 each name the next one as parent, giving Deep0 300 ancestors, more than the
  // limit of 256.
  for (int i = 0; i < 300; ++i)
    deep += "startup Deep" + std::to_string(i) + " : Deep" + std::to_string(i + 1) + "\nend\n";
  deep += "startup Deep300\nend\n";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back(Case{deep.c_str(), 2 * 257 + 1, "start-up 'Deep257' derives through more than 256 parents"});
  int n = 0;
  for (const Case& c : all) {
    // A new catalog name for each case, so no case meets a catalog already read by an earlier one.
    const std::string catalog = "TmpBad" + std::to_string(++n) + ".feat";
    SCOPED_TRACE(catalog + ": " + c.text);
    // Start-up names are one space over the catalogs: each catalog its own good one.
    const std::string good = "TmpGood" + std::to_string(n);
    std::string text = c.text;
    // The search goes on after the inserted name, since that name contains TmpGood itself and
    // would otherwise be found again without end. In the ninth case the match at 10 becomes
    // TmpGood9 and the search resumes at 18.
    for (size_t at = text.find("TmpGood"); at != std::string::npos; at = text.find("TmpGood", at + good.size()))
      text.replace(at, 7, good);
    WriteFeat(catalog, "startup " + good + "\nend\n");
    const std::string part = WriteFeat(catalog + ".d/Part.feat", text);
    KelClearDataDiagnostics();
    std::string error;
    // A faulty part does not fail the load; the fault must be looked for in the diagnostics below.
    EXPECT_EQ(KelLoadFeatureCatalog(catalog.c_str(), &error), S_OK) << error;
    EXPECT_TRUE(StartUp(catalog.c_str(), good.c_str())) << "the rest of the catalog is used";
    EXPECT_FALSE(StartUp(catalog.c_str(), "A")) << "nothing of the faulty part is";
    const std::vector<std::string> diagnostics = KelDataDiagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    // The diagnostic must begin with the path that WriteFeat returned, then the line, as in
    // "<path>:2: ".
    EXPECT_EQ(diagnostics[0].rfind(part + ":" + std::to_string(c.line) + ": ", 0), 0u) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find(c.what), std::string::npos) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find(" (part left out"), std::string::npos) << diagnostics[0];
  }

  const std::string own = WriteFeat("TmpBadOwn.feat", "startup TmpGood2\nend\nbegin A\n");
  WriteFeat("TmpBadOwn.feat.d/Part.feat", "startup TmpPart\nend\n");
  KelClearDataDiagnostics();
  std::string error;
  EXPECT_EQ(KelLoadFeatureCatalog("TmpBadOwn.feat", &error), E_FAIL);
  EXPECT_EQ(error.rfind(own + ":3: unknown keyword 'begin'", 0), 0u) << error;
  EXPECT_FALSE(StartUp("TmpBadOwn.feat", "TmpPart")) << "nothing of a catalog whose own file is faulty is used";
  // Counted after the lookup above, so asking again for a rejected catalog must not add a second
  // entry.
  ASSERT_EQ(KelDataDiagnostics().size(), 1u);
}

// Parts may name each other's start-ups as parents in any order; one that
// does not resolve leaves only itself out.
TEST_F(CatalogTest, PartsThatResolveAreUsedBesideOneThatDoesNot) {
  WriteFeat("TmpParts.feat", "startup TmpRoot\nend\n");
  // Names a parent from b.feat, so parents can be resolved only once the parts have been gathered.
  WriteFeat("TmpParts.feat.d/a.feat", "startup TmpLate : TmpEarly\nend\n");
  WriteFeat("TmpParts.feat.d/b.feat", "startup TmpEarly : TmpRoot\nend\n");
  // Repeats a start-up of the main file; the main file's definition stands and this part is the
  // one left out.
  const std::string bad = WriteFeat("TmpParts.feat.d/c.feat", "startup TmpRoot\nend\n");
  KelClearDataDiagnostics();
  ASSERT_EQ(KelLoadFeatureCatalog("TmpParts.feat"), S_OK);
  EXPECT_TRUE(StartUp("TmpParts.feat", "TmpLate"));
  EXPECT_TRUE(StartUp("TmpParts.feat", "TmpEarly"));
  const std::vector<std::string> diagnostics = KelDataDiagnostics();
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].rfind(bad + ":1: ", 0), 0u) << diagnostics[0];
  EXPECT_NE(diagnostics[0].find("(part left out: start-ups TmpRoot unavailable)"), std::string::npos) << diagnostics[0];
}

TEST_F(CatalogTest, UnknownAndUnsafeCatalogNamesAreNotFound) {
  // Two of these reach for a known catalog file through a path. A catalog is named by its plain
  // file name, so they fail like the missing one.
  for (const char* name : {"NoSuchCatalog.feat", "../feat/KelRmaCatalog.feat", "", "feat/KelRmaCatalog.feat"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(KelLoadFeatureCatalog(name, &error), E_FAIL);
    EXPECT_FALSE(error.empty());
    // The handler is built without complaint from a bad catalog name; the failure appears in
    // RetrieveSU.
    KelOsmSUHandler handler(KelUnicodeString("KelRmaShader"), KelUnicodeString(), KelUnicodeString(name));
    KelISpecObject_var startUp = Make("KelRmaScalar");  // not null before the call
    EXPECT_EQ(handler.RetrieveSU(startUp), E_FAIL);
    // A failed call clears the output, so a caller cannot go on with the start-up it held before.
    EXPECT_EQ(startUp.get(), nullptr);
  }
  EXPECT_EQ(KelLoadFeatureCatalog(nullptr), E_FAIL);
}

}  // namespace

// Catalog parts contributed at run time: start-ups joining a feature catalog
// before or after it is read, faulty parts refused alone, sources called
// once, and contributed message and resource keys behind the files.
//
// Parts live for the process, so each test uses catalogs of its own.
#include "KelFeaturesTest.h"
#include "platform/KelCatalogParts.h"
#include "platform/KelDictionary.h"

namespace {

// Adds catalog text, messages and resources through process-wide calls and reads them back by
// start-up lookup or by message and resource key. In the catalog tests a main .feat file is
// written first and parts are then added under its name. Forgetting the catalogs drops what was
// read but not the contributed parts, so the next read brings them in again.
class CatalogPartsTest : public KelFeatureCatalogTest {};

TEST_F(CatalogPartsTest, APartJoinsItsCatalogWhenReadAndAgainAfterTheCatalogsAreForgotten) {
  WriteFeat("TmpPartsA.feat", "startup TmpPartsABase : KelRmaShader\nend\n");
  // The parent TmpPartsABase is defined only in the file, which has not been read yet, so S_OK
  // here cannot mean that the parent was resolved.
  ASSERT_EQ(KelAddFeatureCatalogPart("TmpPartsA.feat", "early", "startup TmpPartsAEarly : TmpPartsABase\nend\n"), S_OK)
      << "kept until the catalog is read";
  EXPECT_EQ(KelLoadFeatureCatalog("TmpPartsA.feat"), S_OK);
  EXPECT_TRUE(StartUp("TmpPartsA.feat", "TmpPartsAEarly"));

  std::string error;
  // The parent is itself a contributed start-up, so a late part must resolve against earlier parts
  // as well as against the file.
  ASSERT_EQ(KelAddFeatureCatalogPart("TmpPartsA.feat", "late", "startup TmpPartsALate : TmpPartsAEarly\nend\n", &error),
            S_OK)
      << error;
  KelISpecObject_var late = StartUp("TmpPartsA.feat", "TmpPartsALate");
  ASSERT_TRUE(late) << "committed at once into the catalog read before";
  // Two steps up: TmpPartsALate, TmpPartsAEarly, TmpPartsABase.
  EXPECT_STREQ(KelLateType::Intern("TmpPartsALate")->GetParent()->GetParent()->GetName(), "TmpPartsABase");
  // Drops the handle before the catalogs are forgotten, so the test holds no start-up of the old
  // read.
  late = nullptr;

  KelForgetFeatureCatalogs();
  ASSERT_EQ(KelLoadFeatureCatalog("KelRmaCatalog.feat"), S_OK);
  // TmpPartsA.feat was not loaded again by hand; the lookup reads it.
  EXPECT_TRUE(StartUp("TmpPartsA.feat", "TmpPartsAEarly"));
  EXPECT_TRUE(StartUp("TmpPartsA.feat", "TmpPartsALate"));
}

TEST_F(CatalogPartsTest, AFaultyPartIsRefusedAloneWithItsNameAndLine) {
  WriteFeat("TmpPartsB.feat", "startup TmpPartsBBase\nend\n");
  ASSERT_EQ(KelLoadFeatureCatalog("TmpPartsB.feat"), S_OK);
  ASSERT_EQ(KelAddFeatureCatalogPart("TmpPartsB.feat", "good", "startup TmpPartsBGood : TmpPartsBBase\nend\n"), S_OK);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"startup TmpPartsBOther\nend\nstartup TmpPartsBGood\nend\n",
       "bad:3: start-up 'TmpPartsBGood' is already defined"},
      {"startup TmpPartsBBase\nend\n", "bad:1: start-up 'TmpPartsBBase' is already defined"},
      {"\nstartup TmpPartsBLost : Nowhere\nend\n", "bad:2: unknown parent start-up 'Nowhere'"},
      {"startup TmpPartsBOpen\n", "bad:1: start-up 'TmpPartsBOpen' has no 'end'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KelClearDataDiagnostics();
    std::string error;
    EXPECT_EQ(KelAddFeatureCatalogPart("TmpPartsB.feat", "bad", c.text, &error), E_FAIL);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    ASSERT_EQ(KelDataDiagnostics().size(), 1u);
    EXPECT_EQ(KelDataDiagnostics()[0], error);
    // Only the first case defines TmpPartsBOther, and correctly, before its faulty line; finding
    // it would mean the part was added piecemeal.
    EXPECT_FALSE(StartUp("TmpPartsB.feat", "TmpPartsBOther")) << "nothing of a refused part is added";
  }
  EXPECT_TRUE(StartUp("TmpPartsB.feat", "TmpPartsBGood"));
  EXPECT_TRUE(StartUp("TmpPartsB.feat", "TmpPartsBBase"));
  KelClearDataDiagnostics();
}

// Not reset anywhere, so the expected values count calls since the process started.
int g_calls = 0;
void ContributeC() {
  ++g_calls;
  // Adds the part while its catalog is being read; the lookup that caused the read must already
  // find TmpPartsCKind.
  KelAddFeatureCatalogPart("TmpPartsC.feat", "source", "startup TmpPartsCKind\nend\n");
}
int g_lateCalls = 0;
void ContributeLate() { ++g_lateCalls; }

TEST_F(CatalogPartsTest, ASourceIsCalledOnceWhenItsCatalogIsFirstReadOrAtOnceWhenItWasRead) {
  WriteFeat("TmpPartsC.feat", "startup TmpPartsCBase\nend\n");
  static KelFeatureCatalogSource source("TmpPartsC.feat", &ContributeC);
  EXPECT_EQ(g_calls, 0) << "registering does no work";
  EXPECT_TRUE(StartUp("TmpPartsC.feat", "TmpPartsCKind"));
  EXPECT_EQ(g_calls, 1);
  KelForgetFeatureCatalogs();
  // With the count still 1, the start-up can only come from the kept part, not from a second call.
  EXPECT_TRUE(StartUp("TmpPartsC.feat", "TmpPartsCKind")) << "its parts stay";
  EXPECT_EQ(g_calls, 1);

  static KelFeatureCatalogSource late("TmpPartsC.feat", &ContributeLate);
  EXPECT_EQ(g_lateCalls, 1) << "the catalog was read before";
}

TEST_F(CatalogPartsTest, ContributedMessagesAndResourcesComeAfterTheFiles) {
  _scratch->Write("share/kelrma/msg/TmpPartsKind.msg", "Label = From the file\n");
  // Label is in the file too and must lose to it; x.Label exists only here and must be found.
  KelAddMessageEntries("TmpPartsKind", {{"Label", "Contributed"}, {"x.Label", "X"}});
  KelAddResourceEntries("TmpPartsKind", {{"Usage", "texture"}});
  KelAddResourceEntries("../TmpPartsKind", {{"Usage", "material"}});
  KelReloadCatalogs();

  // The fallback "none" would show up if the key were missing, so a wrong result can be told from
  // an absent one.
  EXPECT_EQ(KelMsgCatalog::BuildMessage("TmpPartsKind", "Label", nullptr, 0, KelUnicodeString("none")).str(),
            "From the file");
  EXPECT_EQ(KelMsgCatalog::BuildMessage("TmpPartsKind", "x.Label", nullptr, 0, KelUnicodeString("none")).str(), "X");
  KelString usage;
  EXPECT_EQ(KelRscCatalog::BuildResource("TmpPartsKind", "Usage", usage, nullptr, 0, "none"), 1);
  EXPECT_EQ(usage.str(), "texture");
  EXPECT_EQ(KelRscCatalog::BuildResource("TmpPartsKind", "Label", usage, nullptr, 0, "none"), 0)
      << "messages and resources are apart";
  // The entry added under this path-like name is not served, although the same key under the plain
  // name is.
  EXPECT_EQ(KelRscCatalog::BuildResource("../TmpPartsKind", "Usage", usage, nullptr, 0, "none"), 0);
}

}  // namespace

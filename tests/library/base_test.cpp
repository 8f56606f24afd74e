// What every parameter kind shares: name, type, label, owner and node link.
#include <functional>

#include "LibraryTest.h"
#include "platform/KelIAlias.h"

namespace {

class ParameterBaseTest : public LibraryTest {
 protected:
  static int NodeCount(KelIRmaShader* shader) { return static_cast<int>(KelRmaNodesOf(shader).size()); }
  // The node `node` answers as KelIRmaShader, as a new sub-shader of `shader`.
  KelIRmaShader_var NewNodeOf(KelIRmaShader* shader) {
    // Uses the plain KelRmaShader start-up instead of NewShader's default, and returns the node
    // already in its shader, as tests of node removal need a father that can take it back.
    KelIRmaShader_var node = NewShader("KelRmaShader");
    EXPECT_EQ(shader->AddNode(node), S_OK);
    return node;
  }
  // Compares the implementations, since two interface pointers to one feature need not be equal. A
  // null on either side gives false, even when both are null.
  static bool SameFeature(KelBaseUnknown* a, KelBaseUnknown* b) { return a && b && a->GetImpl() == b->GetImpl(); }
};

TEST_F(ParameterBaseTest, NameAndType) {
  KelIRmaParameter_var parameter = New<KelIRmaParameter>("KelRmaInteger");
  KelString name("untouched");
  EXPECT_EQ(parameter->GetName(name), E_FAIL) << "no name stored yet";
  EXPECT_EQ(name, KelString("untouched"));
  EXPECT_EQ(parameter->SetName("caf\xc3\xa9"), S_OK);
  EXPECT_EQ(parameter->GetName(name), S_OK);
  EXPECT_EQ(name, KelString("caf\xc3\xa9"));
  const KelString withNul("a\0b", 3);  // every byte is kept
  EXPECT_EQ(parameter->SetName(withNul), S_OK);
  EXPECT_EQ(parameter->GetName(name), S_OK);
  EXPECT_EQ(name, withNul);
  KelString type;
  EXPECT_EQ(parameter->GetType(type), S_OK);
  EXPECT_EQ(type, KelString("KelRmaInteger"));
  EXPECT_EQ(events.count, 0) << "naming does not notify";
}

TEST_F(ParameterBaseTest, LabelComesFromTheShadersCatalogElseTheName) {
  KelIRmaShader_var shader = NewShader();
  // The shader's catalog has a text for roughness but none for grain, so the second parameter
  // falls back to its own name.
  KelIAlias_var labelled(NewParameter(shader, "roughness", "KelRmaScalar").get());
  KelIAlias_var unlabelled(NewParameter(shader, "grain", "KelRmaTexture").get());
  EXPECT_EQ(labelled->GetAlias(), KelUnicodeString("Surface roughness"));
  EXPECT_EQ(unlabelled->GetAlias(), KelUnicodeString("grain"));

  // Built once: renaming or setting an alias changes nothing.
  KelIRmaParameter_var renamed(labelled.get());
  EXPECT_EQ(renamed->SetName("gloss"), S_OK);
  labelled->SetAlias(KelUnicodeString("Other"));
  EXPECT_EQ(labelled->GetAlias(), KelUnicodeString("Surface roughness"));
  KelString name;
  EXPECT_EQ(renamed->GetName(name), S_OK);
  EXPECT_EQ(name, KelString("gloss"));
}

TEST_F(ParameterBaseTest, LabelNotFoundIsNotLookedForAgain) {
  KelIRmaShader_var shader = NewShader();
  KelIRmaParameter_var parameter = New<KelIRmaParameter>("KelRmaScalar");
  ASSERT_EQ(parameter->SetName("roughness"), S_OK);
  KelIAlias_var alias(parameter.get());
  // This first call runs without a father, and the extension object remembers that it found no
  // label. AddParameter then gives it a shader, where roughness has a text, but the remembered
  // result stands for as long as alias holds the object.
  EXPECT_TRUE(alias->GetAlias().IsNull()) << "no father yet";
  ASSERT_EQ(shader->AddParameter(parameter), S_OK);
  EXPECT_TRUE(alias->GetAlias().IsNull()) << "same extension object";

  // A parameter whose father is no shader (here a material) has no label.
  KelIRmaParameter_var held = New<KelIRmaParameter>("KelRmaScalar");
  ASSERT_EQ(held->SetName("roughness"), S_OK);
  KelISpecAttrAccess_var material = New<KelISpecAttrAccess>("RenderingMaterial", "RenderingMaterial.feat");
  // Addresses the material's Shader attribute directly, so that a parameter can be put where a
  // shader normally goes; that makes the material its father.
  KelSpecAttrKeyServices record = {"RenderingMaterial", "RenderingMaterial", "Shader", nullptr};
  material->SetSpecObject(KelSpecAttrKeyServices::Get(record, material), KelISpecObject_var(held.get()), 0, false, 0);
  KelIAlias_var orphan(held.get());
  // GetAlias is first called after the father is set, so the null comes from the material, not
  // from an earlier lookup without a father.
  EXPECT_TRUE(orphan->GetAlias().IsNull());
}

TEST_F(ParameterBaseTest, OwnerIsFoundThroughEnclosingShaders) {
  KelIRmaShaderSupport_var material = NewMaterial();
  KelIRmaShader_var outer = NewShader(), inner = NewShader();
  // The material holds only outer, so the lookup has to climb from the parameter through inner and
  // outer to reach it; one SetValue then gives one event.
  ASSERT_NO_FATAL_FAILURE(Attach(material, outer));
  ASSERT_EQ(outer->AddNode(inner), S_OK);
  KelIRmaParameter_var parameter = NewParameter(inner, "depth", "KelRmaInteger");
  const int32_t v = 3;
  EXPECT_EQ(parameter->SetValue(&v), S_OK);
  EXPECT_EQ(events.count, 1);
  EXPECT_TRUE(events.LastEventIsAbout(material));
}

TEST_F(ParameterBaseTest, OwnerLookedUpBeforeTheMaterialCameNeverNotifies) {
  KelIRmaShader_var shader = NewShader();
  KelIRmaParameter_var early = NewParameter(shader, "depth", "KelRmaInteger");
  const int32_t one = 1, two = 2;
  EXPECT_EQ(early->SetValue(&one), S_OK);  // looks for the owner: none yet
  ASSERT_NO_FATAL_FAILURE(Attach(NewMaterial(), shader));
  events.count = 0;
  EXPECT_EQ(early->SetValue(&two), S_OK);
  EXPECT_EQ(events.count, 0);
  // A new extension object looks again.
  KelISpecObject_var feature(early.get());
  early = nullptr;
  KelIRmaParameter_var fresh(feature.get());
  EXPECT_EQ(fresh->SetValue(&one), S_OK);
  EXPECT_EQ(events.count, 1);
}

TEST_F(ParameterBaseTest, ConnectingReplacesTheNodeAndKeepsTheOldOneInItsShader) {
  KelIRmaParameter_var parameter = ParameterOnMaterial("bump", "KelRmaVoid");
  KelIRmaShader_var first = NewNodeOf(_shader), second = NewNodeOf(_shader);
  EXPECT_EQ(parameter->SetNode(first), S_OK);
  EXPECT_EQ(parameter->SetNode(second), S_OK);
  EXPECT_EQ(events.count, 2);
  EXPECT_TRUE(events.LastEventIsAbout(_material));
  // Replacing a node differs from disconnecting with null: first loses its link but stays in the
  // shader, so both nodes are still counted.
  EXPECT_EQ(NodeCount(_shader), 2);
  KelIRmaShader_var node;
  EXPECT_EQ(parameter->GetNode(node.Put()), S_OK);
  EXPECT_TRUE(SameFeature(node, second));
}

TEST_F(ParameterBaseTest, DisconnectingTheLastLinkRemovesTheNodeFromItsShader) {
  KelIRmaParameter_var a = ParameterOnMaterial("a", "KelRmaScalar");
  KelIRmaParameter_var b = NewParameter(_shader, "b", "KelRmaColor");
  KelIRmaShader_var node = NewNodeOf(_shader);
  ASSERT_EQ(a->SetNode(node), S_OK);
  ASSERT_EQ(b->SetNode(node), S_OK);
  events.count = 0;

  // Another parameter still links it: only this link is cut.
  EXPECT_EQ(a->SetNode(nullptr), E_FAIL);
  // The failure result does not mean that nothing happened: a's link is gone and one event went
  // out, but the node stays in the shader because b still links it.
  EXPECT_EQ(NodeCount(_shader), 1);
  EXPECT_EQ(events.count, 1);
  KelIRmaShader_var got;
  EXPECT_EQ(a->GetNode(got.Put()), E_FAIL);

  // The last link: the shader's RemoveNode answers.
  EXPECT_EQ(b->SetNode(nullptr), S_OK);
  EXPECT_EQ(NodeCount(_shader), 0);
  EXPECT_EQ(events.count, 2);
}

// The old node is handed back to its father only when that father is a
// shader and the node answers KelIRmaShader; otherwise the link is cut all
// the same and the result is a failure: E_FAIL, or the failed query's code.
TEST_F(ParameterBaseTest, DisconnectingANodeItsFatherCannotTakeBackCutsTheLinkAndFails) {
  const struct {
    const char* what;
    // Runs after the loop has built the parameter, its shader and its material. It must return the
    // old node, so that the loop can ask for its father once the link is cut.
    std::function<KelISpecObject_var(KelIRmaParameter*)> linkOldNode;  // returns the node
    HRESULT result;
    bool keepsFather;
  } cases[] = {
      {"a shader in no shader",
       [this](KelIRmaParameter* p) {
         // No AddNode here, so the node has no father to be handed back to.
         KelIRmaShader_var node = NewShader("KelRmaShader");
         EXPECT_EQ(p->SetNode(node), S_OK);
         return KelISpecObject_var(node.get());
       },
       E_FAIL, false},
      {"a shader held by a material",
       [this](KelIRmaParameter* p) {
         KelIRmaShader_var node = NewShader("KelRmaShader");
         // The node has a father this time, but a material cannot take a node back; the node stays
         // attached there.
         EXPECT_NO_FATAL_FAILURE(Attach(NewMaterial(), node));
         EXPECT_EQ(p->SetNode(node), S_OK);
         return KelISpecObject_var(node.get());
       },
       E_FAIL, true},
      {"a feature of the shader that is no shader",
       [this](KelIRmaParameter* p) {
         // Here the father is a shader; what fails is the node, a parameter that does not answer
         // KelIRmaShader. _shader is read when the lambda runs, so it is the shader of the current
         // case.
         KelISpecObject_var other(NewParameter(_shader, "other", "KelRmaScalar").get());
         KelISpecAttrAccess_var access = Access(p);
         // SetNode works with shaders, so the parameter is linked through raw attribute access.
         access->SetSpecObject(KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(access), other, 0, false, 0);
         KelIRmaShader_var linked;
         EXPECT_EQ(p->GetNode(linked.Put()), E_NOINTERFACE) << "GetNode passes the query's code on";
         return other;
       },
       E_NOINTERFACE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KelIRmaParameter_var parameter = ParameterOnMaterial("bump", "KelRmaVoid");
    KelISpecObject_var oldNode = c.linkOldNode(parameter);
    events.count = 0;
    EXPECT_EQ(parameter->SetNode(nullptr), c.result);
    KelIRmaShader_var got;
    EXPECT_EQ(parameter->GetNode(got.Put()), E_FAIL) << "the link is cut";
    EXPECT_EQ(events.count, 1);
    KelISpecObject_var father(KelAdopt, oldNode->GetFather());
    EXPECT_EQ(static_cast<bool>(father), c.keepsFather);
  }
}

TEST_F(ParameterBaseTest, DisconnectingNothingFailsButNotifies) {
  KelIRmaParameter_var parameter = ParameterOnMaterial("bump", "KelRmaVoid");
  EXPECT_EQ(parameter->SetNode(nullptr), E_FAIL);
  EXPECT_EQ(events.count, 1);
  KelISpecAttrAccess_var access = Access(parameter);
  // The failed call must not leave a stored null link behind: the attribute counts as unset.
  EXPECT_FALSE(access->IsValuated(KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(access)));
}

// A KelIRmaShader that is no feature.
class DetachedShader : public KelIRmaShader {
 public:
  // Every method just fails and leaves its out argument alone. The class overrides them all so
  // that it can be instantiated; what the test needs is a KelIRmaShader pointer without a feature
  // behind it to link.
  HRESULT GetType(KelString&) override { return E_FAIL; }
  HRESULT SetOutputType(const KelString&) override { return E_FAIL; }
  HRESULT GetOutputType(KelString&) override { return E_FAIL; }
  HRESULT SetUsage(int) override { return E_FAIL; }
  HRESULT GetUsage(int&) override { return E_FAIL; }
  HRESULT SetVersion(int) override { return E_FAIL; }
  HRESULT GetVersion(int&) override { return E_FAIL; }
  HRESULT AddParameter(KelBaseUnknown*) override { return E_FAIL; }
  HRESULT CreateParameter(const KelString&, const KelString&, KelIRmaParameter**) override { return E_FAIL; }
  HRESULT ListParameters(KelListPtrKelBaseUnknown*&) override { return E_FAIL; }
  HRESULT AddNode(KelBaseUnknown*) override { return E_FAIL; }
  HRESULT RemoveNode(KelBaseUnknown*) override { return E_FAIL; }
  HRESULT ListNodes(KelListPtrKelBaseUnknown*&) override { return E_FAIL; }
};

TEST_F(ParameterBaseTest, ConnectingSomethingThatIsNoFeatureFailsButNotifies) {
  KelIRmaParameter_var parameter = ParameterOnMaterial("bump", "KelRmaVoid");
  // The handle takes over the reference that the new object starts with, so the object goes when
  // the handle does.
  KelIRmaShader_var detached(KelAdopt, new DetachedShader());
  EXPECT_EQ(parameter->SetNode(detached), E_FAIL);
  EXPECT_EQ(events.count, 1);
  KelIRmaShader_var node;
  EXPECT_EQ(parameter->GetNode(node.Put()), E_FAIL);
  EXPECT_EQ(parameter->GetNode(nullptr), E_FAIL);
}

}  // namespace

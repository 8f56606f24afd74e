// Instantiation, deep copies of aggregated trees, start-up and reference
// changes.
#include <memory>
#include <vector>

#include "KelFeaturesTest.h"

namespace {

// Builds small trees of features, sets values and links through attribute keys, then copies a
// feature or changes its start-up and compares values, links, fathers and feature counts.
// Aggregating links (Parameters, Nodes) make the target a child with a father, while a plain link
// (Node) only points at it; most expectations follow from that difference. The keys are fetched
// once in SetUp and shared by the tests. A second fixture further down covers one key that is
// aggregating in one start-up and plain in another.
class CopyTest : public KelFeaturesTest {
 protected:
  void SetUp() override {
    KelFeaturesTest::SetUp();
    KelISpecObject_var shader = Make("KelRmaShader"), scalar = Make("KelRmaScalar"), color = Make("KelRmaColor");
    _parameters = Key(shader, "KelRmaShader", "Parameters");
    _nodes = Key(shader, "KelRmaShader", "Nodes");
    _usage = Key(shader, "KelRmaShader", "Usage");
    // Node and Name are asked for under KelRmaParameter, which declares them, so the same keys
    // also work on the colour, vector and matrix features below.
    _node = Key(scalar, "KelRmaParameter", "Node");
    _name = Key(scalar, "KelRmaParameter", "Name");
    _real = Key(scalar, "KelRmaScalar", "Value");
    // Called Value like the scalar's attribute, but a different key: this one holds a list of
    // reals, _real a single one.
    _list = Key(color, "KelRmaColor", "Value");
    // The features served only to look up the keys, which stay usable after they are gone.
    // Removing them leaves the document without extras for the counts.
    LifeCycleObject_var(shader)->Remove();
    LifeCycleObject_var(scalar)->Remove();
    LifeCycleObject_var(color)->Remove();
  }
  // Position 0 reads a single link; entries of a link list are numbered from 1. GetSpecObject
  // hands over a reference, which the handle adopts so that it is released once.
  static KelISpecObject_var Linked(KelISpecObject* f, KelISpecAttrKey* key, int position = 0) {
    return KelISpecObject_var(KelAdopt, A(f)->GetSpecObject(key, position));
  }
  static KelISpecObject_var Father(KelISpecObject* f) { return KelISpecObject_var(KelAdopt, f->GetFather()); }

  KelISpecAttrKey *_parameters = nullptr, *_nodes = nullptr, *_usage = nullptr, *_node = nullptr, *_name = nullptr,
                  *_real = nullptr, *_list = nullptr;
};

// A shader with two parameters and a sub-shader: the first parameter links
// the sub-shader (inside the tree), the second a shader outside it.
struct ShaderTree {
  // Filled by position in the test below, so the order of these members must match the order of
  // its initialisers.
  KelISpecObject_var shader, p1, p2, sub, subParameter, outside;
};

TEST_F(CopyTest, CopyDuplicatesTheAggregatedTreeAndRepointsLinksInsideIt) {
  ShaderTree t{Make("KelRmaShader", "Shader"), Make("KelRmaScalar", "Kd"),    Make("KelRmaColor", "Base"),
               Make("KelRmaShader", "Sub"),    Make("KelRmaScalar", "Scale"), Make("KelRmaShader", "Outside")};
  ASSERT_EQ(A(t.shader)->SetInteger(_usage, 3), S_OK);
  // Setting a link list without a position appends, so p1 becomes entry 1 and p2 entry 2.
  ASSERT_EQ(A(t.shader)->SetSpecObject(_parameters, t.p1), S_OK);
  ASSERT_EQ(A(t.shader)->SetSpecObject(_parameters, t.p2), S_OK);
  ASSERT_EQ(A(t.shader)->SetSpecObject(_nodes, t.sub), S_OK);
  ASSERT_EQ(A(t.sub)->SetSpecObject(_parameters, t.subParameter), S_OK);
  ASSERT_EQ(A(t.p1)->SetString(_name, KelUnicodeString("Kd")), S_OK);
  ASSERT_EQ(A(t.p1)->SetReal(_real, 0.5), S_OK);
  // sub is a child of the shader and also the target of this plain link, so the copy has to map
  // the link to the new sub.
  ASSERT_EQ(A(t.p1)->SetSpecObject(_node, t.sub), S_OK);
  // Position 0 appends: four calls give a list of four, read back from position 1 to 4.
  for (double v : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(A(t.p2)->SetReal(_list, v, 0), S_OK);
  ASSERT_EQ(A(t.p2)->SetSpecObject(_node, t.outside), S_OK);
  // Taken once all six features exist, so a later difference comes from the copy alone.
  const int before = _document->FeatureCount();

  // The cast relies on asking for "KelISpecObject" by name: the returned pointer is of the
  // interface requested.
  KelISpecObject_var copy(KelAdopt, static_cast<KelISpecObject*>(InstanciateForCopy(
                                        t.shader, KelUnicodeString(), KelIContainer_var(), "KelISpecObject", nullptr)));
  ASSERT_NE(copy.get(), nullptr);
  // Five new features: the shader, its two parameters, the sub-shader and that one's parameter.
  // The outside shader is only linked, so it is not copied.
  EXPECT_EQ(_document->FeatureCount(), before + 5);
  EXPECT_NE(copy.get(), t.shader.get());
  EXPECT_EQ(Text(copy->GetTypeName()), "KelRmaShader");
  EXPECT_EQ(Text(copy->GetDisplayName()), "Shader");
  // The top of the copy hangs under no father, while the copied children get the copied shader as
  // theirs.
  EXPECT_EQ(Father(copy).get(), nullptr);
  EXPECT_EQ(A(copy)->GetInteger(_usage), 3);

  KelISpecObject_var c1 = Linked(copy, _parameters, 1), c2 = Linked(copy, _parameters, 2);
  KelISpecObject_var cSub = Linked(copy, _nodes, 1);
  ASSERT_TRUE(c1 && c2 && cSub);
  EXPECT_NE(c1.get(), t.p1.get());
  EXPECT_NE(cSub.get(), t.sub.get());
  EXPECT_EQ(Father(c1).get(), copy.get());
  EXPECT_EQ(Father(cSub).get(), copy.get());
  EXPECT_EQ(Text(A(c1)->GetString(_name)), "Kd");
  EXPECT_EQ(A(c1)->GetReal(_real), 0.5);
  EXPECT_EQ(A(c2)->GetListSize(_list), 4);
  EXPECT_EQ(A(c2)->GetReal(_list, 4), 4.0);
  EXPECT_EQ(Linked(c1, _node).get(), cSub.get()) << "a link inside the tree follows the copy";
  EXPECT_EQ(Linked(c2, _node).get(), t.outside.get()) << "a link leaving the tree is kept";
  // One level further down, to show that the copy goes through the whole tree and not just the
  // direct children.
  KelISpecObject_var cSubParameter = Linked(cSub, _parameters, 1);
  ASSERT_TRUE(cSubParameter);
  EXPECT_NE(cSubParameter.get(), t.subParameter.get());
  // The caller owns the returned list, hence the unique_ptr.
  std::unique_ptr<KelListOfPointingAttributes> pointing(
      t.outside->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
  ASSERT_TRUE(pointing);
  // Two features now point at the outside shader: p2 and its copy.
  EXPECT_EQ(pointing->Size(), 2);

  // The original is untouched, also once the copy is gone.
  ASSERT_EQ(LifeCycleObject_var(copy)->Remove(), S_OK);
  // Removing the top of the copy takes its four descendants along, so the count falls back by five
  // even though c1, c2 and cSub still hold handles.
  EXPECT_EQ(_document->FeatureCount(), before);
  EXPECT_EQ(Linked(t.p1, _node).get(), t.sub.get());
  EXPECT_EQ(Father(t.sub).get(), t.shader.get());
  pointing.reset(t.outside->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
  ASSERT_TRUE(pointing);
  // The copy of p2 is gone and so is its link back; only p2 remains.
  EXPECT_EQ(pointing->Size(), 1);
}

TEST_F(CopyTest, CopyIntoAnotherDocumentOnlyWhenNoLinkLeavesTheTree) {
  // outside starts unlinked, so the first copy has a closed tree; the link is added later to turn
  // the same tree into one that cannot move.
  KelISpecObject_var shader = Make("KelRmaShader"), p = Make("KelRmaScalar"), outside = Make("KelRmaShader");
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, p), S_OK);
  KelDocument other;
  KelIContainer_var there(KelAdopt, other.GetContainer("There"));
  KelBaseUnknown_var copy(KelAdopt, InstanciateForCopy(shader, KelUnicodeString("Moved"), there, "", nullptr));
  ASSERT_TRUE(copy);
  // The shader and its parameter, and nothing else, arrive in the other document.
  EXPECT_EQ(other.FeatureCount(), 2);
  KelISpecObject_var moved(copy.get());
  EXPECT_EQ(Text(moved->GetDisplayName()), "Moved");
  EXPECT_EQ(KelIContainer_var(KelAdopt, moved->GetContainer()).get(), there.get());

  // Now the parameter links a feature of the first document. The copy would have to keep that link
  // across documents, so the call returns null.
  ASSERT_EQ(A(p)->SetSpecObject(_node, outside), S_OK);
  EXPECT_EQ(InstanciateForCopy(shader, KelUnicodeString(), there, "KelISpecObject", nullptr), nullptr);
  // Still 2, so the refused copy left no half-built features in the target document.
  EXPECT_EQ(other.FeatureCount(), 2);

  // A copy asked for an interface it does not answer leaves nothing behind.
  const int before = _document->FeatureCount();
  EXPECT_EQ(InstanciateForCopy(shader, KelUnicodeString(), KelIContainer_var(), "NoSuchInterface", nullptr), nullptr);
  EXPECT_EQ(_document->FeatureCount(), before);
  EXPECT_EQ(InstanciateForCopy(KelISpecObject_var(), KelUnicodeString(), KelIContainer_var(), "", nullptr), nullptr);
}

TEST_F(CopyTest, InstanciateOnAFeatureCopiesValuesAndPlainLinksButNotChildren) {
  KelISpecObject_var shader = Make("KelRmaShader"), p = Make("KelRmaScalar", "Kd"), node = Make("KelRmaShader");
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, p), S_OK);
  ASSERT_EQ(A(shader)->SetInteger(_usage, 2), S_OK);
  ASSERT_EQ(A(p)->SetReal(_real, 0.75), S_OK);
  ASSERT_EQ(A(p)->SetSpecObject(_node, node), S_OK);

  // p is a child of the shader when it is copied, but the new feature has no father: membership in
  // a tree is not a value that gets copied.
  KelISpecObject_var pCopy(KelAdopt, p->Instanciate(KelUnicodeString("Kd2"), nullptr, nullptr));
  ASSERT_TRUE(pCopy);
  EXPECT_EQ(Text(pCopy->GetDisplayName()), "Kd2");
  // The new feature remembers the one it was made from as its reference.
  EXPECT_EQ(KelISpecObject_var(KelAdopt, pCopy->GetReference()).get(), p.get());
  EXPECT_EQ(A(pCopy)->GetReal(_real), 0.75);
  // Node is a plain link, so original and copy may share one target.
  EXPECT_EQ(Linked(pCopy, _node).get(), node.get());
  EXPECT_EQ(Father(pCopy).get(), nullptr);

  KelISpecObject_var shaderCopy(KelAdopt, shader->Instanciate(KelUnicodeString(), nullptr, nullptr));
  ASSERT_TRUE(shaderCopy);
  EXPECT_EQ(A(shaderCopy)->GetInteger(_usage), 2);
  // A child has a single father. Copying the aggregating link would have to share p or take it
  // away from the original, so the copy's list stays empty.
  EXPECT_EQ(A(shaderCopy)->IsValuated(_parameters), 0) << "aggregated children stay with their father";
  EXPECT_EQ(Father(p).get(), shader.get());
}

TEST_F(CopyTest, ChangeStartUpKeepsTheValuesWhoseKeysTheNewStartUpDeclares) {
  KelISpecObject_var color = Make("KelRmaColor"), node = Make("KelRmaShader");
  ASSERT_EQ(A(color)->SetString(_name, KelUnicodeString("Tint")), S_OK);
  for (double v : {0.1, 0.2, 0.3, 1.0}) ASSERT_EQ(A(color)->SetReal(_list, v, 0), S_OK);
  ASSERT_EQ(A(color)->SetSpecObject(_node, node), S_OK);
  KelOsmSUHandler vectorHandler(KelUnicodeString("KelRmaVector"), KelUnicodeString(),
                                KelUnicodeString("KelRmaCatalog.feat"));
  KelOsmSUHandler scalarHandler(KelUnicodeString("KelRmaScalar"), KelUnicodeString(),
                                KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var vector, scalar;
  ASSERT_EQ(vectorHandler.RetrieveSU(vector), S_OK);
  ASSERT_EQ(scalarHandler.RetrieveSU(scalar), S_OK);

  // The colour and the vector both declare the list key, so the four values survive; entry 3 is
  // still 0.3.
  ASSERT_EQ(KelSpecChangeStartUp(color, vector), S_OK);
  EXPECT_EQ(Text(color->GetTypeName()), "KelRmaVector");
  EXPECT_EQ(A(color)->GetListSize(_list), 4);
  EXPECT_EQ(A(color)->GetReal(_list, 3), 0.3);

  // The scalar does not declare the list key, so the list goes. Its own Value has the same name
  // but another key and starts without a value: values follow keys, not names.
  ASSERT_EQ(KelSpecChangeStartUp(color, scalar), S_OK);
  EXPECT_EQ(Text(color->GetTypeName()), "KelRmaScalar");
  EXPECT_EQ(A(color)->HasAttribute(_list), 0);
  EXPECT_EQ(A(color)->HasAttribute(_real), 1);
  EXPECT_EQ(A(color)->IsValuated(_real), 0);
  EXPECT_EQ(Text(A(color)->GetString(_name)), "Tint");
  EXPECT_EQ(Linked(color, _node).get(), node.get());
  std::unique_ptr<KelListOfPointingAttributes> pointing(
      node->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
  ASSERT_TRUE(pointing);
  // Exactly one entry after two changes, so the link back from the node was neither lost nor
  // recorded twice.
  EXPECT_EQ(pointing->Size(), 1);

  // Values held on the heap move to the new layout, or go with their key:
  // nothing is freed twice or left behind.
  const std::string longName(40, 'n');
  // The matrix goes through both outcomes: the vector keeps the sixteen values, the scalar then
  // drops them, and the long name is carried over both times.
  KelISpecObject_var matrix = Make("KelRmaMatrix");
  ASSERT_EQ(A(matrix)->SetString(_name, KelUnicodeString(longName)), S_OK);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(A(matrix)->SetReal(_list, i, 0), S_OK);
  ASSERT_EQ(KelSpecChangeStartUp(matrix, vector), S_OK);
  ASSERT_EQ(KelSpecChangeStartUp(matrix, scalar), S_OK);
  EXPECT_EQ(Text(A(matrix)->GetString(_name)), longName);
  EXPECT_EQ(A(matrix)->HasAttribute(_list), 0);

  // A shader turned into a parameter lets go of its children.
  KelISpecObject_var shader = Make("KelRmaShader"), child = Make("KelRmaScalar");
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, child), S_OK);
  // The scalar has no Parameters, so the child loses its father but goes on existing on its own.
  ASSERT_EQ(KelSpecChangeStartUp(shader, scalar), S_OK);
  EXPECT_EQ(Father(child).get(), nullptr);
  // node is an ordinary feature made from a start-up, and that is not enough to serve as one.
  EXPECT_EQ(KelSpecChangeStartUp(shader, node), E_FAIL) << "only a start-up is a start-up";
  EXPECT_EQ(KelSpecChangeStartUp(nullptr, scalar), E_FAIL);

  EXPECT_EQ(KelSpecObjServices::ChangeReference(color, vector, 1), S_OK);
  EXPECT_EQ(KelISpecObject_var(KelAdopt, color->GetReference()).get(), vector.get());
  // A feature cannot be its own reference.
  EXPECT_EQ(KelSpecObjServices::ChangeReference(color, color, 1), E_FAIL);
}

}  // namespace

// Start-up changes between start-ups that declare one key with and without
// aggregation.
class StartUpChangeTest : public KelFeatureCatalogTest {
 protected:
  // The base set-up runs first, since the catalog file and the features below are made with its
  // help. A failed ASSERT here keeps the test body from running with null members.
  void SetUp() override {
    KelFeatureCatalogTest::SetUp();
    // Nodes (a link list) as KelRmaShader declares it, but not aggregating.
    WriteFeat("TmpPlain.feat", "startup TmpPlainNodes\n  attribute Nodes link-list\nend\n");
    // The key comes from a KelRmaShader feature but is used on TmpPlainNodes features too. Both
    // declare Nodes as a link list, and whether it aggregates makes no difference to the key.
    KelISpecObject_var probe = Make("KelRmaShader");
    _nodes = Key(probe, "KelRmaShader", "Nodes");
    _plain = StartUp("TmpPlain.feat", "TmpPlainNodes");
    _shader = StartUp("KelRmaCatalog.feat", "KelRmaShader");
    ASSERT_TRUE(_nodes && _plain && _shader);
  }
  // Lets go of the start-ups before the base tears down, the reverse of the order in SetUp.
  void TearDown() override {
    _plain = nullptr;
    _shader = nullptr;
    KelFeatureCatalogTest::TearDown();
  }
  // Makes a feature straight from a start-up already in hand, so the tests can choose the plain or
  // the aggregating one.
  KelISpecObject_var MakeOf(KelISpecObject* startUp) {
    return KelISpecObject_var(KelAdopt, startUp->Instanciate(KelUnicodeString(), _container, nullptr));
  }

  KelISpecAttrKey* _nodes = nullptr;
  KelISpecObject_var _plain, _shader;
};

TEST_F(StartUpChangeTest, LinksBecomeAggregatedOrPlainWithTheNewStartUp) {
  KelISpecObject_var f = MakeOf(_plain), a = Make("KelRmaScalar"), b = Make("KelRmaScalar");
  ASSERT_EQ(A(f)->SetSpecObject(_nodes, a), S_OK);
  ASSERT_EQ(A(f)->SetSpecObject(_nodes, b), S_OK);
  // The list is still plain here, so linking a gives it no father.
  EXPECT_EQ(KelISpecObject_var(KelAdopt, a->GetFather()).get(), nullptr);

  // The same links become aggregating: both targets stay in the same order and now have f as
  // father.
  ASSERT_EQ(KelSpecChangeStartUp(f, _shader), S_OK);
  EXPECT_EQ(List(f, _nodes), (std::vector<KelISpecObject*>{a, b}));
  EXPECT_EQ(KelISpecObject_var(KelAdopt, a->GetFather()).get(), f.get());

  // The way back undoes only the ownership: the fathers are cleared while the list keeps both
  // links.
  ASSERT_EQ(KelSpecChangeStartUp(f, _plain), S_OK);
  EXPECT_EQ(List(f, _nodes), (std::vector<KelISpecObject*>{a, b}));
  EXPECT_EQ(KelISpecObject_var(KelAdopt, b->GetFather()).get(), nullptr);
}

// A feature linking its own father cannot aggregate it: the change is
// refused and the link kept, rather than the link dropped with success.
TEST_F(StartUpChangeTest, ChangeThatWouldAggregateAnAncestorIsRefusedAndKeepsTheLink) {
  KelISpecObject_var father = Make("KelRmaShader"), f = MakeOf(_plain);
  // f becomes a child of father, and then lists father among its own Nodes. That is allowed only
  // because f's Nodes does not aggregate.
  ASSERT_EQ(A(father)->SetSpecObject(_nodes, f), S_OK);
  ASSERT_EQ(A(f)->SetSpecObject(_nodes, father), S_OK);

  // As a KelRmaShader, f would have to take its own father as a child, a loop of fathers. The
  // change fails as a whole: type, link and father are as before.
  EXPECT_EQ(KelSpecChangeStartUp(f, _shader), E_FAIL);
  EXPECT_EQ(Text(f->GetTypeName()), "TmpPlainNodes");
  EXPECT_EQ(List(f, _nodes), std::vector<KelISpecObject*>{father.get()});
  EXPECT_EQ(KelISpecObject_var(KelAdopt, f->GetFather()).get(), father.get());
}

// Links: single and list links, aggregation and fathers, the reverse index
// behind ListPointingAttributes, and removal.
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "KelFeaturesTest.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"

// An interface that only scalar parameters answer, through an extension that
// the dictionary serves on their late type.
class KelITestTag : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelITestTag)
};
KEL_DEFINE_INTERFACE(KelITestTag, KelBaseUnknown, {0x7e57a001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}})

namespace {

// Extends KelRmaScalar alone, so an integer parameter or a shader does not answer KelITestTag. The
// interface filter test depends on that difference.
class TestTagExt : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS(TestTagExt, "KelRmaScalar", "FeatureTests")
};
class TIEKelITestTag : public KelTieBase<KelITestTag> {
 public:
  using KelTieBase<KelITestTag>::KelTieBase;
};
KelBaseUnknown* CreateTagBinding(KelBaseUnknown* impl, KelBaseUnknown*) {
  return KelCreateBinding<TIEKelITestTag, KelITestTag>(impl);
}
// Being a namespace-scope object, the row is built during static initialisation, before a test can
// ask a scalar for KelITestTag. It joins the extension class, the interface and the function that
// creates the binding.
KelFillDictionary s_tagRow(TestTagExt::MetaObject(), KelITestTag::MetaObject(), &CreateTagBinding, nullptr, 1);

// Holds the attribute keys the tests share, and helpers that read a link from its holder (Linked)
// or from its target (Pointing, Father).
class LinkTest : public KelFeaturesTest {
 protected:
  void SetUp() override {
    KelFeaturesTest::SetUp();
    _probe = Make("KelRmaShader");
    // Serves only to look up the Node key. The handle goes at the end of SetUp while _node stays
    // in use, so the key must not depend on this handle.
    KelISpecObject_var parameter = Make("KelRmaScalar");
    _parameters = Key(_probe, "KelRmaShader", "Parameters");
    _nodes = Key(_probe, "KelRmaShader", "Nodes");
    _node = Key(parameter, "KelRmaParameter", "Node");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null key.
    ASSERT_TRUE(_parameters && _nodes && _node);
  }
  void TearDown() override {
    // Drops the fixture's reference before the base class tears down; left to the member's
    // destructor, it would outlast that step.
    _probe = nullptr;
    KelFeaturesTest::TearDown();
  }

  // The temporary handle takes over the reference that GetFather gives out and releases it as the
  // statement ends. The returned pointer is therefore borrowed, fit for comparing with a feature
  // the test holds itself.
  static KelISpecObject* Father(KelISpecObject* f) { return KelISpecObject_var(KelAdopt, f->GetFather()).get(); }
  // Borrowed in the same way as the result of Father. Position 0 is the one for a single link;
  // list positions count from 1.
  static KelISpecObject* Linked(KelISpecObject* f, KelISpecAttrKey* key, int position = 0) {
    return KelISpecObject_var(KelAdopt, A(f)->GetSpecObject(key, position)).get();
  }
  // (linking feature, key) pairs of ListPointingAttributes.
  static std::set<std::pair<KelISpecObject*, KelISpecAttrKey*>> Pointing(KelISpecObject* f, const char* filter = "") {
    // The caller owns the returned list, and the unique_ptr deletes it. The pairs copied out are
    // raw pointers, which stay usable because the tests hold the features in their own handles.
    std::unique_ptr<KelListOfPointingAttributes> list(
        f->ListPointingAttributes(filter, KelUnicodeString(), KelUnicodeString()));
    std::set<std::pair<KelISpecObject*, KelISpecAttrKey*>> out;
    // No list at all is the answer when nothing matches; it becomes an empty set here, so that
    // tests can compare sets without a null case.
    if (list)
      for (const KelPointingAttribute& p : *list) out.insert({p.feature.get(), p.key.get()});
    return out;
  }

  KelISpecObject_var _probe;
  KelISpecAttrKey* _parameters = nullptr;
  KelISpecAttrKey* _nodes = nullptr;
  KelISpecAttrKey* _node = nullptr;
};

TEST_F(LinkTest, SingleLinksKeepTheReverseIndexThroughLinkRelinkAndUnlink) {
  KelISpecObject_var p1 = Make("KelRmaScalar"), p2 = Make("KelRmaColor");
  KelISpecObject_var n1 = Make("KelRmaShader"), n2 = Make("KelRmaShader");
  using Set = std::set<std::pair<KelISpecObject*, KelISpecAttrKey*>>;

  EXPECT_EQ(A(p1)->SetSpecObject(_node, n1), S_OK);
  EXPECT_EQ(Linked(p1, _node), n1.get());
  EXPECT_EQ(Pointing(n1), (Set{{p1, _node}}));
  EXPECT_EQ(Father(n1), nullptr) << "a plain link does not aggregate";

  EXPECT_EQ(A(p1)->SetSpecObject(_node, n2), S_OK);  // relink
  EXPECT_EQ(A(p2)->SetSpecObject(_node, n2), S_OK);
  // Relinking must take p1 out of n1's entries as well as adding it to n2's. The call is made
  // directly because Pointing would turn the expected null into an empty set.
  EXPECT_EQ(n1->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()), nullptr);
  EXPECT_EQ(Pointing(n2), (Set{{p1, _node}, {p2, _node}}));

  EXPECT_EQ(A(p1)->SetSpecObject(_node, nullptr), S_OK);  // unlink
  EXPECT_EQ(A(p1)->IsValuated(_node), 0);
  EXPECT_EQ(A(p2)->RemoveSpecObject(_node, n2), S_OK);
  EXPECT_EQ(A(p2)->RemoveSpecObject(_node, n2), E_FAIL);
  EXPECT_TRUE(Pointing(n2).empty());

  EXPECT_EQ(A(p1)->SetSpecObject(_node, n1, 1), E_FAIL) << "a single link has only position 0";
  EXPECT_EQ(A(p1)->SetSpecObject(_parameters, n1), E_FAIL) << "no such attribute";
  EXPECT_EQ(A(p1)->IsValuated(_node), 0);
}

TEST_F(LinkTest, AggregatingListsSetTheFatherAndMoveTheirFeatures) {
  KelISpecObject_var s1 = Make("KelRmaShader"), s2 = Make("KelRmaShader");
  KelISpecObject_var p1 = Make("KelRmaScalar"), p2 = Make("KelRmaScalar"), p3 = Make("KelRmaInteger");
  // Counted once the features exist, so the comparison at the end shows that linking, moving and
  // unsetting leave the number of features unchanged.
  const int features = _document->FeatureCount();
  ASSERT_EQ(A(s1)->SetSpecObject(_parameters, p1), S_OK);
  ASSERT_EQ(A(s1)->SetSpecObject(_parameters, p2), S_OK);
  ASSERT_EQ(A(s1)->SetSpecObject(_parameters, p3, 1), S_OK);  // inserted before the first
  EXPECT_EQ(List(s1, _parameters), (std::vector<KelISpecObject*>{p3, p1, p2}));
  EXPECT_EQ(Father(p1), s1.get());
  EXPECT_EQ(Linked(s1, _parameters, 2), p1.get());
  EXPECT_EQ(A(s1)->GetListSize(_parameters), 3);
  // The list holds three entries, so position 5 lies beyond its end and is refused rather than
  // treated as an append.
  EXPECT_EQ(A(s1)->SetSpecObject(_parameters, p1, 5), E_FAIL);

  // One father: linking into another aggregating attribute moves it.
  ASSERT_EQ(A(s2)->SetSpecObject(_parameters, p1), S_OK);
  EXPECT_EQ(Father(p1), s2.get());
  EXPECT_EQ(List(s1, _parameters), (std::vector<KelISpecObject*>{p3, p2}));
  ASSERT_EQ(A(s2)->SetSpecObject(_nodes, p1), S_OK);  // same father, other attribute
  // The father is s2 before and after, so a check on the father alone would miss this: the feature
  // must also leave the attribute that held it.
  EXPECT_TRUE(List(s2, _parameters).empty());
  EXPECT_EQ(List(s2, _nodes), (std::vector<KelISpecObject*>{p1}));

  // Repeating a feature in one list is allowed; removing takes the first.
  ASSERT_EQ(A(s1)->SetSpecObject(_parameters, p3), S_OK);
  EXPECT_EQ(List(s1, _parameters), (std::vector<KelISpecObject*>{p3, p2, p3}));
  ASSERT_EQ(A(s1)->RemoveSpecObject(_parameters, p3), S_OK);
  EXPECT_EQ(List(s1, _parameters), (std::vector<KelISpecObject*>{p2, p3}));
  EXPECT_EQ(Father(p3), s1.get());

  // Unsetting detaches: the features stay in the document, at the top.
  ASSERT_EQ(A(s1)->UnsetValue(_parameters), S_OK);
  EXPECT_EQ(Father(p2), nullptr);
  EXPECT_EQ(Father(p3), nullptr);
  EXPECT_TRUE(Pointing(p2).empty());
  EXPECT_EQ(_document->FeatureCount(), features);
}

// The reverse index of one feature as links to it come and go one by one:
// one entry, many (also the same linking feature twice), back to one, none.
TEST_F(LinkTest, TheReverseIndexFollowsLinksAddedAndRemovedOneByOne) {
  using Set = std::set<std::pair<KelISpecObject*, KelISpecAttrKey*>>;
  KelISpecObject_var target = Make("KelRmaShader");
  std::vector<KelISpecObject_var> from;
  for (int i = 0; i < 9; ++i) from.push_back(Make("KelRmaScalar"));
  Set expected;
  for (const KelISpecObject_var& f : from) {
    ASSERT_EQ(A(f)->SetSpecObject(_node, target), S_OK);
    expected.insert({f.get(), _node});
    ASSERT_EQ(Pointing(target), expected);
  }
  ASSERT_EQ(A(_probe)->SetSpecObject(_nodes, target), S_OK);
  ASSERT_EQ(A(_probe)->SetSpecObject(_nodes, target), S_OK);  // twice in one list
  // Both links from _probe share feature and key, so they add one pair to the nine.
  expected.insert({_probe.get(), _nodes});
  EXPECT_EQ(Pointing(target), expected);
  // The index is unsigned, so it is tested before it is decremented: the body sees 8 down to 0,
  // and the links go in the reverse of the order they came.
  for (size_t i = from.size(); i-- > 0;) {
    ASSERT_EQ(A(from[i])->RemoveSpecObject(_node, target), S_OK);
    expected.erase({from[i].get(), _node});
    ASSERT_EQ(Pointing(target), expected) << "after unlinking " << i;
  }
  ASSERT_EQ(A(_probe)->RemoveSpecObject(_nodes, target), S_OK);
  EXPECT_EQ(Pointing(target), expected) << "the second occurrence still points";
  // Nodes aggregates, so the father too lasts until the last occurrence goes.
  EXPECT_EQ(Father(target), _probe.get());
  ASSERT_EQ(A(_probe)->RemoveSpecObject(_nodes, target), S_OK);
  EXPECT_TRUE(Pointing(target).empty());
  EXPECT_EQ(Father(target), nullptr);
}

TEST_F(LinkTest, AggregationCyclesAndLinksAcrossDocumentsAreRefused) {
  KelISpecObject_var s1 = Make("KelRmaShader"), s2 = Make("KelRmaShader");
  ASSERT_EQ(A(s1)->SetSpecObject(_nodes, s2), S_OK);
  // s2 already lies in s1, so putting s1 under s2 would close a loop of fathers. The next call
  // tries the shortest loop, a shader in itself.
  EXPECT_EQ(A(s2)->SetSpecObject(_nodes, s1), E_FAIL);
  EXPECT_EQ(A(s1)->SetSpecObject(_nodes, s1), E_FAIL);
  EXPECT_EQ(A(s2)->IsValuated(_nodes), 0);
  EXPECT_EQ(List(s1, _nodes), (std::vector<KelISpecObject*>{s2}));
  EXPECT_EQ(Father(s1), nullptr);

  // Declared before the handles into it, so it is destroyed after them, as locals go in reverse
  // order.
  KelDocument other;
  KelIContainer_var elsewhere(KelAdopt, other.GetContainer());
  KelISpecObject_var stranger = Make("KelRmaShader", elsewhere);
  KelISpecObject_var p = Make("KelRmaScalar");
  EXPECT_EQ(A(p)->SetSpecObject(_node, stranger), E_FAIL);
  EXPECT_EQ(A(s1)->SetSpecObject(_nodes, stranger), E_FAIL);
  KelISpecObject_var startUp(KelAdopt, p->GetStartUp());
  EXPECT_EQ(A(p)->SetSpecObject(_node, startUp), E_FAIL) << "start-ups are not linked";
  EXPECT_EQ(A(p)->IsValuated(_node), 0);
}

TEST_F(LinkTest, PointingAttributesAreFilteredByTheInterfaceTheLinkingFeatureAnswers) {
  KelISpecObject_var node = Make("KelRmaShader");
  KelISpecObject_var scalar = Make("KelRmaScalar"), integer = Make("KelRmaInteger");
  KelISpecObject_var shader = Make("KelRmaShader");
  ASSERT_EQ(A(scalar)->SetSpecObject(_node, node), S_OK);
  ASSERT_EQ(A(integer)->SetSpecObject(_node, node), S_OK);
  ASSERT_EQ(A(shader)->SetSpecObject(_nodes, node), S_OK);
  ASSERT_EQ(A(shader)->SetSpecObject(_nodes, node), S_OK);  // listed once all the same
  using Set = std::set<std::pair<KelISpecObject*, KelISpecAttrKey*>>;

  EXPECT_EQ(Pointing(node, ""), (Set{{scalar, _node}, {integer, _node}, {shader, _nodes}}));
  EXPECT_EQ(Pointing(node, "KelISpecObject"), Pointing(node, ""));
  EXPECT_EQ(Pointing(node, "KelITestTag"), (Set{{scalar, _node}})) << "an extension's interface counts";
  // No linking feature answers this name, so the result is null, just as it is for a feature that
  // nothing links to.
  EXPECT_EQ(node->ListPointingAttributes("NoSuchInterface", KelUnicodeString(), KelUnicodeString()), nullptr);
  EXPECT_EQ(scalar->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()), nullptr);
}

TEST_F(LinkTest, RemoveDeletesTheAggregatedTreeAndCutsEveryLinkBothWays) {
  KelISpecObject_var shader = Make("KelRmaShader");
  KelISpecObject_var p1 = Make("KelRmaScalar"), p2 = Make("KelRmaColor"), sub = Make("KelRmaShader");
  KelISpecObject_var outside = Make("KelRmaScalar"), keeper = Make("KelRmaShader");
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, p1), S_OK);
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, p2), S_OK);
  ASSERT_EQ(A(shader)->SetSpecObject(_nodes, sub), S_OK);
  ASSERT_EQ(A(p1)->SetSpecObject(_node, sub), S_OK);       // inside the tree
  ASSERT_EQ(A(outside)->SetSpecObject(_node, sub), S_OK);  // from outside into it
  ASSERT_EQ(A(p2)->SetSpecObject(_node, keeper), S_OK);    // from it to outside
  ASSERT_EQ(A(keeper)->SetSpecObject(_parameters, outside), S_OK);
  // Taken before lone is made. lone is removed again before shader is, so the later difference of
  // 4 is exactly shader, p1, p2 and sub.
  const int before = _document->FeatureCount();

  // A child removed alone leaves its father's list.
  KelISpecObject_var lone = Make("KelRmaInteger");
  ASSERT_EQ(A(shader)->SetSpecObject(_parameters, lone), S_OK);
  ASSERT_EQ(LifeCycleObject_var(lone)->Remove(), S_OK);
  EXPECT_EQ(List(shader, _parameters), (std::vector<KelISpecObject*>{p1, p2}));

  ASSERT_EQ(LifeCycleObject_var(shader)->Remove(), S_OK);
  EXPECT_EQ(_document->FeatureCount(), before - 4);
  EXPECT_EQ(A(outside)->IsValuated(_node), 0);
  EXPECT_EQ(Linked(outside, _node), nullptr);
  EXPECT_TRUE(Pointing(keeper).empty());
  EXPECT_EQ(List(keeper, _parameters), (std::vector<KelISpecObject*>{outside}));
  EXPECT_EQ(Father(outside), keeper.get());
  // The test's handles keep the four objects alive after their removal, so they may still be
  // called; they must answer as if linked to nothing and refuse new links.
  for (KelISpecObject* gone : {shader.get(), p1.get(), p2.get(), sub.get()}) {
    EXPECT_EQ(gone->GetFather(), nullptr);
    EXPECT_EQ(gone->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()), nullptr);
    EXPECT_EQ(A(gone)->GetSpecObject(_node), nullptr);
    EXPECT_EQ(A(gone)->SetSpecObject(_node, keeper), E_FAIL);
    EXPECT_EQ(A(keeper)->SetSpecObject(_nodes, gone), E_FAIL) << "a removed feature is not linked again";
  }
  std::unique_ptr<KelListValKelBaseUnknown_var> members(_container->ListMembers());
  EXPECT_EQ(members->Size(), _document->FeatureCount());
}

}  // namespace

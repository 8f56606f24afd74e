// The object modeler: meta-classes, QueryInterface, dictionary rows, data
// extensions and bindings.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "KelPlatformTest.h"
#include "platform/KelDialog.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelLists.h"
#include "platform/KelMetaClass.h"
#include "platform/KelVar.h"

// --- test interfaces: KelITestShape <- KelITestCircle, and KelITestLabel ---

class KelITestShape : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelITestShape)
 public:
  virtual int Corners() = 0;
};
KEL_DEFINE_INTERFACE(KelITestShape, KelBaseUnknown, {0x7e571001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}})

class KelITestCircle : public KelITestShape {
  KEL_DECLARE_INTERFACE(KelITestCircle)
 public:
  virtual double Radius() = 0;
};
KEL_DEFINE_INTERFACE(KelITestCircle, KelITestShape, {0x7e571001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}})

class KelITestLabel : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelITestLabel)
 public:
  virtual std::string Label() = 0;
};
KEL_DEFINE_INTERFACE(KelITestLabel, KelBaseUnknown, {0x7e571001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}})

typedef KelVar<KelITestCircle> KelITestCircle_var;

// An interface no row serves.
class KelITestNobody : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelITestNobody)
};
KEL_DEFINE_INTERFACE(KelITestNobody, KelBaseUnknown, {0x7e571001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 4}})

template <class Impl>
class TIEKelITestCircle : public KelTieBase<KelITestCircle> {
 public:
  using KelTieBase<KelITestCircle>::KelTieBase;
  int Corners() override { return impl()->Corners(); }
  double Radius() override { return impl()->Radius(); }

 private:
  Impl* impl() const { return static_cast<Impl*>(_implementation); }
};

template <class Impl>
class TIEKelITestLabel : public KelTieBase<KelITestLabel> {
 public:
  using KelTieBase<KelITestLabel>::KelTieBase;
  std::string Label() override { return static_cast<Impl*>(_implementation)->Label(); }
};

// --- extensions, counting their lives ---

// The creation function of binding TIE of interface I.
template <class TIE, class I>
KelBaseUnknown* CreateBinding(KelBaseUnknown* implementation, KelBaseUnknown*) {
  return KelCreateBinding<TIE, I>(implementation);
}

struct Lives {
  int created = 0;
  int destroyed = 0;
};

// An extension class Ext that counts its instances' lives.
template <class Ext>
class TestCountedExt : public KelDataExtension {
 public:
  static Lives lives;
  TestCountedExt() { ++lives.created; }

 protected:
  ~TestCountedExt() override { ++lives.destroyed; }
};
template <class Ext>
Lives TestCountedExt<Ext>::lives;

// Extension of late type "TestParentType": a circle and a label.
class TestCircleExt : public TestCountedExt<TestCircleExt> {
 public:
  static const KelMetaClass* Meta() {
    return KelExtensionClassRecord<TestCircleExt>("TestCircleExt", "TestParentType", "TestFramework");
  }
  int Corners() { return 0; }
  double Radius() { return 2.5; }
  std::string Label() { return "circle"; }
};

// Extension of late type "TestChildType" giving its own label.
class TestChildLabelExt : public KelDataExtension {
 public:
  static const KelMetaClass* Meta() {
    return KelExtensionClassRecord<TestChildLabelExt>("TestChildLabelExt", "TestChildType", "TestFramework");
  }
  std::string Label() { return "child"; }
};

// Extension whose creation functions fail: one returns null, one throws,
// one makes the binding of another interface than its row's.
class TestFailingExt : public TestCountedExt<TestFailingExt> {
 public:
  static const KelMetaClass* Meta() {
    return KelExtensionClassRecord<TestFailingExt>("TestFailingExt", "TestFailingType", nullptr);
  }
  std::string Label() { return "failing"; }
};

// Extension of the component class "TestComponentBase" (entered before that
// class's record exists), and a class record without a creation function.
class TestComponentLabelExt : public KelDataExtension {
 public:
  static const KelMetaClass* Meta() {
    return KelExtensionClassRecord<TestComponentLabelExt>("TestComponentLabelExt", "TestComponentBase",
                                                          "TestComponentFramework");
  }
  std::string Label() { return "component"; }
};

const KelMetaClass* NoCreateMeta() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject(
      "TestNoCreateExt", DataExtension, KelBaseUnknown::MetaObject(), "TestNoCreateType", "TestFramework", 0);
  return meta;
}

const KelTieCreateFn CreateCircleBinding = &CreateBinding<TIEKelITestCircle<TestCircleExt>, KelITestCircle>;
const KelTieCreateFn CreateCircleLabelBinding = &CreateBinding<TIEKelITestLabel<TestCircleExt>, KelITestLabel>;
KelBaseUnknown* CreateNothing(KelBaseUnknown*, KelBaseUnknown*) { return nullptr; }
KelBaseUnknown* CreateThrowing(KelBaseUnknown*, KelBaseUnknown*) { throw std::runtime_error("boom"); }

// Rows entered by static initialisers, as a framework's are.
static KelFillDictionary s_rows[] = {
    {TestCircleExt::Meta(), KelITestCircle::MetaObject(), CreateCircleBinding, nullptr, 1},
    {TestCircleExt::Meta(), KelITestLabel::MetaObject(), CreateCircleLabelBinding, nullptr, 1},
    {TestChildLabelExt::Meta(), KelITestLabel::MetaObject(),
     &CreateBinding<TIEKelITestLabel<TestChildLabelExt>, KelITestLabel>, nullptr, 1},
    {TestFailingExt::Meta(), KelITestCircle::MetaObject(), &CreateNothing, nullptr, 1},
    {TestFailingExt::Meta(), KelITestLabel::MetaObject(), &CreateThrowing, nullptr, 1},
    {TestFailingExt::Meta(), KelITestShape::MetaObject(),
     &CreateBinding<TIEKelITestLabel<TestFailingExt>, KelITestLabel>, nullptr, 1},
    {TestComponentLabelExt::Meta(), KelITestLabel::MetaObject(),
     &CreateBinding<TIEKelITestLabel<TestComponentLabelExt>, KelITestLabel>, nullptr, 1},
    {NoCreateMeta(), KelITestLabel::MetaObject(), &CreateNothing, nullptr, 1},
};

// A singleton-like command (member extension slot) extended by class name,
// and deleted directly rather than by its last Release, as the shader
// manager is by its exit callback.
class TestOwnerLabelExt : public KelDataExtension {
 public:
  static const KelMetaClass* Meta() {
    return KelExtensionClassRecord<TestOwnerLabelExt>("TestOwnerLabelExt", "TestOwner", "TestOwnerFramework");
  }
  std::string Label() { return "owner"; }
};
static KelFillDictionary s_ownerRow(TestOwnerLabelExt::Meta(), KelITestLabel::MetaObject(),
                                    &CreateBinding<TIEKelITestLabel<TestOwnerLabelExt>, KelITestLabel>, nullptr, 1);

class TestOwner : public KelCommand {
 public:
  static const KelMetaClass* Meta() {
    static const KelMetaClass* meta = fct_RetrieveMetaObject("TestOwner", Implementation, KelCommand::MetaObject(),
                                                             "KelNull", "TestOwnerFramework", sizeof(TestOwner));
    return meta;
  }
  const KelMetaClass* GetMetaObject() const override { return Meta(); }
  static void Destroy(TestOwner* owner) { delete owner; }
  KelListValKelBaseUnknown_var held;  // handles on its own extensions
};

// The component classes TestComponentBase <- TestComponent, whose late types
// follow their meta-classes.
class TestComponent : public KelBaseUnknown {
 public:
  static const KelMetaClass* BaseMeta() {
    return fct_RetrieveMetaObject("TestComponentBase", Implementation, KelBaseUnknown::MetaObject(),
                                  "TestComponentBase", "TestComponentFramework", 0);
  }
  static const KelMetaClass* Meta() {
    return fct_RetrieveMetaObject("TestComponent", Implementation, BaseMeta(), "TestComponent",
                                  "TestComponentFramework", sizeof(TestComponent));
  }
  const KelMetaClass* GetMetaObject() const override { return Meta(); }
};

// A component implementing an interface itself.
class TestOwnShape : public KelITestShape {
 public:
  int Corners() override { return 4; }
};

class ComponentTest : public KelPlatformTest {
 protected:
  void SetUp() override {
    KelPlatformTest::SetUp();
    TestCircleExt::lives = Lives();
    TestFailingExt::lives = Lives();
    KelLateType::Intern("TestChildType")->SetParent(KelLateType::Intern("TestParentType"));
  }
  template <class T>
  static KelVar<T> Adopt(T* p) {
    return KelVar<T>(KelAdopt, p);
  }
};

TEST_F(ComponentTest, MetaRecordsAreInternedByNameWithStableIds) {
  const KelMetaClass* root = KelBaseUnknown::MetaObject();
  EXPECT_STREQ(root->ClassName(), "KelBaseUnknown");
  EXPECT_EQ(root->TypeOfClass(), Implementation);
  EXPECT_EQ(root->GetBaseMetaObject(), nullptr);

  const KelMetaClass* first = fct_RetrieveMetaObject("TestRecord", Implementation, root, "TestRecord", "F", 8);
  // A later call with other values returns the first record unchanged.
  const KelMetaClass* again = fct_RetrieveMetaObject("TestRecord", DataExtension, nullptr, "Other", "G", 1);
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->TypeOfClass(), Implementation);
  EXPECT_STREQ(again->GetFramework(), "F");
  EXPECT_EQ(KelFindClassMeta("TestRecord"), first);

  const KelMetaClass* other = fct_RetrieveMetaObject("TestRecord2", Implementation, root, nullptr, nullptr, 0);
  EXPECT_NE(first->ClassId(), other->ClassId());
  EXPECT_NE(first->ClassId(), root->ClassId());

  EXPECT_EQ(fct_RetrieveMetaObject(nullptr, 1, root, "", "", 0), nullptr);
  EXPECT_EQ(fct_RetrieveMetaObject("", 1, root, "", "", 0), nullptr);
  EXPECT_EQ(KelFindClassMeta("NoSuchClass"), nullptr);
  EXPECT_EQ(KelFindClassMeta(nullptr), nullptr);
}

TEST_F(ComponentTest, InterfaceRecordsFollowInterfaceInheritance) {
  const KelMetaClass* circle = KelITestCircle::MetaObject();
  EXPECT_EQ(circle->TypeOfClass(), Interface);
  EXPECT_EQ(circle->ClassId(), KelITestCircle::ClassId());
  EXPECT_EQ(circle->GetBaseMetaObject(), KelITestShape::MetaObject());
  EXPECT_TRUE(circle->IsAKindOf("KelITestCircle"));
  EXPECT_TRUE(circle->IsAKindOf("KelITestShape"));
  EXPECT_TRUE(circle->IsAKindOf("KelBaseUnknown"));
  EXPECT_TRUE(circle->IsAKindOf(KelITestShape::ClassId()));
  EXPECT_TRUE(circle->IsAKindOf(KelBaseUnknown::ClassId()));
  EXPECT_FALSE(circle->IsAKindOf("KelITestLabel"));
  EXPECT_FALSE(circle->IsAKindOf(KelITestLabel::ClassId()));
  EXPECT_FALSE(circle->IsAKindOf(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(KelITestShape::MetaObject()->IsAKindOf("KelITestCircle"));

  EXPECT_EQ(KelFindInterfaceMeta("KelITestCircle"), circle);
  EXPECT_EQ(KelFindInterfaceMeta(KelITestCircle::ClassId()), circle);
  // Class and interface lookups keep to their own kind.
  EXPECT_EQ(KelFindInterfaceMeta("KelBaseUnknown"), nullptr);
  EXPECT_EQ(KelFindClassMeta("KelITestCircle"), nullptr);
}

TEST_F(ComponentTest, QueryInterfaceOnOwnInterfaces) {
  KelVar<TestOwnShape> shape = Adopt(new TestOwnShape());
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(shape->QueryInterface(KelITestShape::ClassId(), nullptr), E_INVALIDARG);

  ASSERT_EQ(shape->QueryInterface(KelITestShape::ClassId(), &out), S_OK);
  EXPECT_EQ(out, static_cast<KelITestShape*>(shape.get()));
  static_cast<KelBaseUnknown*>(out)->Release();

  ASSERT_EQ(shape->QueryInterface(KelBaseUnknown::ClassId(), &out), S_OK);
  static_cast<KelBaseUnknown*>(out)->Release();

  EXPECT_EQ(shape->QueryInterface(KelITestNobody::ClassId(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  EXPECT_TRUE(shape->IsAKindOf("KelITestShape"));
  EXPECT_STREQ(shape->IsA(), "KelITestShape");

  // By name: a known interface, an unknown name, null.
  KelBaseUnknown_var byName(KelAdopt, shape->QueryInterface("KelITestShape"));
  EXPECT_EQ(byName.get(), static_cast<KelBaseUnknown*>(shape.get()));
  EXPECT_EQ(shape->QueryInterface("KelITestNoSuchInterface"), nullptr);
  EXPECT_EQ(shape->QueryInterface(static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(ComponentTest, RowOfLateTypeParentServesChild) {
  KelVar<TestHost> host = Adopt(new TestHost("TestChildType"));
  KelITestCircle_var circle = host.get();
  ASSERT_NE(circle.get(), nullptr);
  EXPECT_EQ(circle->Radius(), 2.5);
  // Identity is the host's: GetImpl, and KelBaseUnknown through the binding.
  EXPECT_EQ(circle->GetImpl(), host.get());
  KelBaseUnknown_var identity = circle.get();
  EXPECT_EQ(identity.get(), static_cast<KelBaseUnknown*>(host.get()));
  // The binding answers its parent interface itself.
  KelVar<KelITestShape> shape = circle.get();
  EXPECT_EQ(static_cast<void*>(shape.get()), static_cast<void*>(circle.get()));
  EXPECT_EQ(shape->Corners(), 0);

  // The child's own row wins over the parent's for the same interface.
  KelVar<KelITestLabel> label = host.get();
  ASSERT_NE(label.get(), nullptr);
  EXPECT_EQ(label->Label(), "child");
  KelVar<TestHost> parentHost = Adopt(new TestHost("TestParentType"));
  EXPECT_EQ(KelVar<KelITestLabel>(parentHost.get())->Label(), "circle");

  // A row only answers its exact interface id, not the parent interface.
  EXPECT_EQ(KelVar<KelITestShape>(parentHost.get()).get(), nullptr);
}

TEST_F(ComponentTest, BindingIsSharedWhileLinkedAndRebuiltAfterLastRelease) {
  KelVar<TestHost> host = Adopt(new TestHost("TestParentType"));
  const ULONG alone = host->References();
  {
    KelITestCircle_var first = host.get();
    KelITestCircle_var second = host.get();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first.get(), second.get());
    // Both interfaces of one class share one extension.
    KelVar<KelITestLabel> label = host.get();
    EXPECT_EQ(label->Label(), "circle");
    EXPECT_EQ(TestCircleExt::lives.created, 1);
    EXPECT_GT(host->References(), alone);
  }
  // Last binding gone: binding and extension destroyed, the host's reference dropped.
  EXPECT_EQ(TestCircleExt::lives.destroyed, 1);
  EXPECT_EQ(host->References(), alone);

  KelITestCircle_var again = host.get();
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(TestCircleExt::lives.created, 2);
}

TEST_F(ComponentTest, BindingKeepsExtendedObjectAlive) {
  const long before = KelBaseUnknown::LiveComponents();
  KelITestCircle_var circle;
  {
    KelVar<TestHost> host = Adopt(new TestHost("TestParentType"));
    circle = host.get();
  }
  ASSERT_NE(circle.get(), nullptr);
  EXPECT_EQ(circle->Radius(), 2.5);
  EXPECT_EQ(KelBaseUnknown::LiveComponents(), before + 3);  // host, extension, binding
  circle = nullptr;
  EXPECT_EQ(KelBaseUnknown::LiveComponents(), before);
}

TEST_F(ComponentTest, FailingCreationLeavesNothingBehind) {
  KelVar<TestHost> host = Adopt(new TestHost("TestFailingType"));
  const ULONG alone = host->References();
  void* out = reinterpret_cast<void*>(1);
  // Null binding, a throwing creation function, and a binding that is not
  // of the interface asked for (handing it out as a shape would crash the
  // caller's first call).
  for (const IID* iid : {&KelITestCircle::ClassId(), &KelITestLabel::ClassId(), &KelITestShape::ClassId()}) {
    EXPECT_EQ(host->QueryInterface(*iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(TestFailingExt::lives.created, 3);
  EXPECT_EQ(TestFailingExt::lives.destroyed, 3);
  EXPECT_EQ(host->References(), alone);

  // A record without creation function serves nothing.
  KelVar<TestHost> noCreate = Adopt(new TestHost("TestNoCreateType"));
  EXPECT_EQ(KelVar<KelITestLabel>(noCreate.get()).get(), nullptr);

  EXPECT_EQ(KelQueryExtension(nullptr, KelITestLabel::ClassId(), &out), E_NOINTERFACE);
  EXPECT_EQ(KelQueryExtension(host.get(), KelITestLabel::ClassId(), nullptr), E_INVALIDARG);
}

// An implementation whose GetImpl throws at one chosen call.
class TestThrowingImpl : public TestHost {
 public:
  explicit TestThrowingImpl(int throwAt) : TestHost("TestThrowingImpl"), _throwAt(throwAt) {}
  KelBaseUnknown* GetImpl(int = 0) override {
    if (++_calls == _throwAt) throw std::runtime_error("GetImpl throws");
    return this;
  }
  std::string Label() { return "thrown"; }

 private:
  int _calls = 0;
  int _throwAt;
};

// KelCreateBinding lets no exception out: when finding the linked binding
// (first GetImpl) or linking the new one (second) throws, it answers null
// and the binding it made is gone with its reference on the implementation.
TEST_F(ComponentTest, BindingCreationThatThrowsAnswersNullAndKeepsNothing) {
  for (int throwAt : {1, 2}) {
    SCOPED_TRACE(throwAt);
    KelVar<TestThrowingImpl> impl = Adopt(new TestThrowingImpl(throwAt));
    const ULONG alone = impl->References();
    EXPECT_EQ((KelCreateBinding<TIEKelITestLabel<TestThrowingImpl>, KelITestLabel>(impl.get())), nullptr);
    EXPECT_EQ(impl->References(), alone);
    KelVar<KelITestLabel> label(
        KelAdopt,
        static_cast<KelITestLabel*>(KelCreateBinding<TIEKelITestLabel<TestThrowingImpl>, KelITestLabel>(impl.get())));
    ASSERT_NE(label.get(), nullptr) << "a later call links a binding";
    EXPECT_EQ(label->Label(), "thrown");
  }
}

TEST_F(ComponentTest, ComponentClassServedThroughItsBaseClassLateType) {
  // The component's late type follows its meta-class and base meta-class.
  KelVar<TestComponent> component = Adopt(new TestComponent());
  EXPECT_STREQ(component->GetLateType()->GetName(), "TestComponent");
  ASSERT_NE(component->GetLateType()->GetParent(), nullptr);
  EXPECT_STREQ(component->GetLateType()->GetParent()->GetName(), "TestComponentBase");
  EXPECT_TRUE(component->IsAKindOf("TestComponentBase"));
  EXPECT_FALSE(component->IsAKindOf("TestParentType"));

  KelBaseUnknown_var byName(KelAdopt, component->QueryInterface("KelITestLabel"));
  KelVar<KelITestLabel> label = byName;
  ASSERT_NE(label.get(), nullptr);
  EXPECT_EQ(label->Label(), "component");
  EXPECT_EQ(label->GetImpl(), component.get());
}

TEST_F(ComponentTest, DeletedOwnerReleasesOrDetachesItsExtensions) {
  // Held by the owner itself: deleting the owner releases them cleanly.
  TestOwner* owner = new TestOwner();
  KelBaseUnknown_var label(KelAdopt, owner->QueryInterface("KelITestLabel"));
  ASSERT_NE(label.get(), nullptr);
  EXPECT_EQ(KelVar<KelITestLabel>(label)->Label(), "owner");
  owner->held.Append(label);
  label = nullptr;
  TestOwner::Destroy(owner);

  // Held by someone else: the binding outlives the owner and must not
  // reach it any more (the sanitizer build catches a use after free).
  owner = new TestOwner();
  KelVar<KelITestLabel> survivor = owner;
  ASSERT_NE(survivor.get(), nullptr);
  TestOwner::Destroy(owner);
  EXPECT_EQ(survivor->Label(), "owner");
  EXPECT_EQ(survivor->GetImpl(), survivor->GetImpl()->GetImpl());  // no extended object left
}

TEST_F(ComponentTest, SupportedInterfacesAndFrameworkOfAClass) {
  // The rows were entered before the class record was made.
  const KelSupportedInterface* chain = TestComponent::BaseMeta()->ListOfSupportedInterface();
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->GetInterfaceName(), "KelITestLabel");
  EXPECT_EQ(chain->GetNext(), nullptr);
  // Only a class's own rows: the derived class has none.
  EXPECT_EQ(TestComponent::Meta()->ListOfSupportedInterface(), nullptr);

  // Two rows on one late type, in entry order.
  const KelMetaClass* parentClass =
      fct_RetrieveMetaObject("TestParentType", Implementation, KelBaseUnknown::MetaObject(), nullptr, nullptr, 0);
  chain = parentClass->ListOfSupportedInterface();
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->GetInterfaceName(), "KelITestCircle");
  ASSERT_NE(chain->GetNext(), nullptr);
  EXPECT_STREQ(chain->GetNext()->GetInterfaceName(), "KelITestLabel");
  EXPECT_EQ(chain->GetNext()->GetNext(), nullptr);

  EXPECT_STREQ(KelQueryFramework("TestComponentBase", "KelITestLabel", 0), "TestComponentFramework");
  EXPECT_STREQ(KelQueryFramework("TestParentType", "KelITestCircle", 0), "TestFramework");
  // A record without framework name gives the name of the library holding
  // the creation function (here the test program itself).
  EXPECT_STREQ(KelQueryFramework("TestFailingType", "KelITestCircle", 0), "platform_component_test");
  EXPECT_EQ(KelQueryFramework("TestComponentBase", "KelITestCircle", 0), nullptr);
  EXPECT_EQ(KelQueryFramework("NoSuchClass", "KelITestLabel", 0), nullptr);
  EXPECT_EQ(KelQueryFramework(nullptr, nullptr, 0), nullptr);
}

TEST_F(ComponentTest, RowsAreListedInEntryOrderAndBadRowsRefused) {
  const size_t before = KelListDictionaryRows().size();
  KelFillDictionary nullInterface(TestCircleExt::Meta(), nullptr, &CreateNothing, nullptr, 1);
  KelFillDictionary nullCreate(TestCircleExt::Meta(), KelITestLabel::MetaObject(), nullptr, nullptr, 1);
  KelFillDictionary badFlag(TestCircleExt::Meta(), KelITestLabel::MetaObject(), &CreateNothing, nullptr, 0);
  const std::vector<KelDictionaryRow> rows = KelListDictionaryRows();
  EXPECT_EQ(rows.size(), before);

  int index = -1;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].create == CreateCircleBinding) index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  ASSERT_LT(index + 1, static_cast<int>(rows.size()));
  EXPECT_EQ(rows[index].implementation, TestCircleExt::Meta());
  EXPECT_EQ(rows[index].interface, KelITestCircle::MetaObject());
  EXPECT_EQ(rows[index + 1].create, CreateCircleLabelBinding);
}

TEST_F(ComponentTest, LateTypeParentCycleRefused) {
  KelLateType* a = KelLateType::Intern("TestCycleA");
  KelLateType* b = KelLateType::Intern("TestCycleB");
  EXPECT_EQ(KelLateType::Intern("TestCycleA"), a);
  EXPECT_TRUE(b->SetParent(a));
  EXPECT_FALSE(a->SetParent(b));
  EXPECT_FALSE(a->SetParent(a));
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_TRUE(b->SetParent(nullptr));
  EXPECT_EQ(KelLateType::Intern(nullptr), nullptr);
}

TEST_F(ComponentTest, HandlesCountReferencesAndRefuseNullUse) {
  KelVar<TestHost> host = Adopt(new TestHost("TestParentType"));
  const ULONG alone = host->References();
  {
    KelBaseUnknown_var copy = host.get();  // queried: one more reference
    EXPECT_EQ(host->References(), alone + 1);
    KelBaseUnknown_var second = copy;
    KelBaseUnknown_var moved = std::move(second);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_EQ(host->References(), alone + 2);
    // A deliberate self-assignment: it must keep the reference.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
    copy = copy;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    EXPECT_EQ(host->References(), alone + 2);
  }
  EXPECT_EQ(host->References(), alone);

  KelVar<KelITestNobody> none = host.get();
  EXPECT_EQ(none.get(), nullptr);
  try {
    none->GetImpl();
    FAIL() << "a null handle was used without error";
  } catch (const KelNullHandleError& e) {
    EXPECT_NE(std::string(e.what()).find("KelITestNobody_var"), std::string::npos);
  }
  EXPECT_EQ(KelVar<KelITestNobody>(static_cast<KelBaseUnknown*>(nullptr)).get(), nullptr);
}

// Component memory hands out blocks of at least the size asked, never one
// still in use, whatever the order of frees: sizes across the kept classes
// and beyond, each block filled whole while every other is live.
TEST_F(ComponentTest, ComponentMemoryBlocksNeverOverlap) {
  struct Block {
    unsigned char* data;
    size_t size;
  };
  std::vector<Block> live;
  auto allocate = [&live](size_t size) {
    auto* data = static_cast<unsigned char*>(KelComponentAllocate(size));
    std::memset(data, static_cast<int>(size & 0xff), size);
    live.push_back({data, size});
  };
  auto intact = [](const Block& b) {
    for (size_t i = 0; i < b.size; ++i)
      if (b.data[i] != static_cast<unsigned char>(b.size & 0xff)) return false;
    return true;
  };
  for (int round = 0; round < 3; ++round)
    for (size_t size = 1; size <= 600; size += 7) allocate(size);
  // Free every other block, then allocate the same sizes again into the gaps.
  std::vector<Block> kept;
  for (size_t i = 0; i < live.size(); ++i) {
    if (i % 2) KelComponentFree(live[i].data, live[i].size);
    else kept.push_back(live[i]);
  }
  live = kept;
  for (size_t size = 600; size >= 1 && size <= 600; size -= 5) allocate(size);
  for (const Block& b : live) EXPECT_TRUE(intact(b)) << "block of " << b.size << " bytes overwritten";
  for (const Block& b : live) KelComponentFree(b.data, b.size);
  KelComponentFree(nullptr, 8);  // nothing to free
}

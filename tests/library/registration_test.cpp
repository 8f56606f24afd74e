// Registration: the thirteen rows in order, each late type reaching its
// class, and bindings handed back while linked.
#include <cstring>
#include <string>
#include <vector>

#include "LibraryTest.h"
#include "platform/KelDictionary.h"
#include "platform/KelIAlias.h"

namespace {

struct RowCase {
  std::string implementation;
  std::string lateType;
  std::string interface;
  // The binding's creation function: "CreateTIE" + interface + class.
  std::string CreateName() const { return "CreateTIE" + interface + implementation; }
};

// The rows in dictionary order. The typed parameter classes,
// KelRmaParameter<Kind>, sit between the base and the shader and serve the
// late type KelRma<Kind>; the shader-valued one serves KelRmaVoid.
std::vector<RowCase> Rows() {
  std::vector<RowCase> rows = {{"KelRmaParameterBase", "KelRmaParameter", "KelIAlias"}};
  for (const char* kind : {"Boolean", "Color", "Integer", "Matrix", "Scalar", "Shader", "String", "Texture", "Vector"})
    rows.push_back({std::string("KelRmaParameter") + kind,
                    std::string("KelRma") + (std::strcmp(kind, "Shader") == 0 ? "Void" : kind), "KelIRmaParameter"});
  rows.push_back({"KelRmaShaderFeature", "KelRmaShader", "KelIRmaShader"});
  rows.push_back({"KelRmaShaderFeature", "KelRmaShader", "KelIAlias"});
  rows.push_back({"KelRmaShaderSupport", "RenderingMaterial", "KelIRmaShaderSupport"});
  return rows;
}

class RegistrationTest : public LibraryTest {
 protected:
  // The implementation object behind the binding `iface` answers for I on a
  // feature of `startUp`, or null.
  template <class I>
  static KelBaseUnknown* ImplementationOf(const KelVar<I>& binding) {
    return binding ? static_cast<KelTieBase<I>*>(binding.get())->GetImplementation() : nullptr;
  }
  template <class I>
  std::string ClassServing(const char* startUp, const char* catalog) {
    KelVar<I> binding = New<I>(startUp, catalog);
    KelBaseUnknown* implementation = ImplementationOf(binding);
    return implementation ? implementation->IsA() : "(none)";
  }
};

TEST_F(RegistrationTest, ThirteenRowsInOrder) {
  std::vector<const KelDictionaryRow*> ours;
  const std::vector<KelDictionaryRow> rows = KelListDictionaryRows();
  for (const KelDictionaryRow& row : rows)
    if (std::strcmp(row.implementation->GetFramework(), "RenderingMaterial") == 0) ours.push_back(&row);
  const std::vector<RowCase> expected = Rows();
  ASSERT_EQ(ours.size(), 13u);
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(expected[i].CreateName());
    const KelMetaClass* impl = ours[i]->implementation;
    EXPECT_STREQ(impl->ClassName(), expected[i].implementation.c_str());
    EXPECT_STREQ(impl->GetLateType(), expected[i].lateType.c_str());
    EXPECT_EQ(impl->TypeOfClass(), DataExtension);
    EXPECT_STREQ(impl->GetBaseMetaObject()->ClassName(), "KelBaseUnknown");
    EXPECT_STREQ(ours[i]->interface->ClassName(), expected[i].interface.c_str());
    EXPECT_EQ(ours[i]->createName, expected[i].CreateName());
  }
}

TEST_F(RegistrationTest, EveryLateTypeReachesItsClass) {
  for (const RowCase& row : Rows()) {
    const bool material = row.lateType == "RenderingMaterial";
    // "KelRmaParameter" itself has no features: a typed one reaches its rows.
    const char* startUp = row.lateType == "KelRmaParameter" ? "KelRmaScalar" : row.lateType.c_str();
    const char* catalog = material ? "RenderingMaterial.feat" : "KelRmaCatalog.feat";
    SCOPED_TRACE(row.CreateName());
    std::string served;
    if (row.interface == "KelIAlias") served = ClassServing<KelIAlias>(startUp, catalog);
    else if (row.interface == "KelIRmaParameter") served = ClassServing<KelIRmaParameter>(startUp, catalog);
    else if (row.interface == "KelIRmaShader") served = ClassServing<KelIRmaShader>(startUp, catalog);
    else served = ClassServing<KelIRmaShaderSupport>(startUp, catalog);
    EXPECT_EQ(served, row.implementation);
  }
}

TEST_F(RegistrationTest, SecondQueryHandsBackTheLinkedBinding) {
  KelIRmaParameter_var first = New<KelIRmaParameter>("KelRmaScalar");
  ASSERT_TRUE(first);
  KelIRmaParameter_var second(first.get());
  EXPECT_EQ(first.get(), second.get());
  // The alias of the same feature is another object, on another extension.
  KelIAlias_var alias(first.get());
  ASSERT_TRUE(alias);
  EXPECT_NE(ImplementationOf(alias), ImplementationOf(first));
  EXPECT_EQ(alias->GetImpl(), first->GetImpl());
}

}  // namespace

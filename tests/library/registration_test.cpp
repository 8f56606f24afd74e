// Registration: the thirteen rows in order, each late type reaching its
// class, bindings handed back while linked, and the marker.
#include <iterator>
#include <vector>

#include "LibraryTest.h"
#include "platform/KelDictionary.h"
#include "platform/KelIAlias.h"

namespace {

struct RowCase {
  const char* implementation;
  const char* lateType;
  const char* interface;
  const char* createName;
};

const RowCase kRows[] = {
    {"KelRmaParameterBase", "KelRmaParameter", "KelIAlias", "CreateTIEKelIAliasKelRmaParameterBase"},
    {"KelRmaParameterBoolean", "KelRmaBoolean", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterBoolean"},
    {"KelRmaParameterColor", "KelRmaColor", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterColor"},
    {"KelRmaParameterInteger", "KelRmaInteger", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterInteger"},
    {"KelRmaParameterMatrix", "KelRmaMatrix", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterMatrix"},
    {"KelRmaParameterScalar", "KelRmaScalar", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterScalar"},
    {"KelRmaParameterShader", "KelRmaVoid", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterShader"},
    {"KelRmaParameterString", "KelRmaString", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterString"},
    {"KelRmaParameterTexture", "KelRmaTexture", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterTexture"},
    {"KelRmaParameterVector", "KelRmaVector", "KelIRmaParameter", "CreateTIEKelIRmaParameterKelRmaParameterVector"},
    {"KelRmaShaderFeature", "KelRmaShader", "KelIRmaShader", "CreateTIEKelIRmaShaderKelRmaShaderFeature"},
    {"KelRmaShaderFeature", "KelRmaShader", "KelIAlias", "CreateTIEKelIAliasKelRmaShaderFeature"},
    {"KelRmaShaderSupport", "RenderingMaterial", "KelIRmaShaderSupport", "CreateTIEKelIRmaShaderSupportKelRmaShaderSupport"},
};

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
  ASSERT_EQ(ours.size(), std::size(kRows));
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(kRows[i].createName);
    const KelMetaClass* impl = ours[i]->implementation;
    EXPECT_STREQ(impl->ClassName(), kRows[i].implementation);
    EXPECT_STREQ(impl->GetLateType(), kRows[i].lateType);
    EXPECT_EQ(impl->TypeOfClass(), DataExtension);
    EXPECT_STREQ(impl->GetBaseMetaObject()->ClassName(), "KelBaseUnknown");
    EXPECT_STREQ(ours[i]->interface->ClassName(), kRows[i].interface);
    EXPECT_EQ(ours[i]->createName, kRows[i].createName);
  }
}

TEST_F(RegistrationTest, EveryLateTypeReachesItsClass) {
  for (const RowCase& row : kRows) {
    const bool material = std::strcmp(row.lateType, "RenderingMaterial") == 0;
    // "KelRmaParameter" itself has no features: a typed one reaches its rows.
    const char* startUp = std::strcmp(row.lateType, "KelRmaParameter") == 0 ? "KelRmaScalar" : row.lateType;
    const char* catalog = material ? "RenderingMaterial.feat" : "KelRmaCatalog.feat";
    SCOPED_TRACE(row.createName);
    std::string served;
    if (std::strcmp(row.interface, "KelIAlias") == 0)
      served = ClassServing<KelIAlias>(startUp, catalog);
    else if (std::strcmp(row.interface, "KelIRmaParameter") == 0)
      served = ClassServing<KelIRmaParameter>(startUp, catalog);
    else if (std::strcmp(row.interface, "KelIRmaShader") == 0)
      served = ClassServing<KelIRmaShader>(startUp, catalog);
    else
      served = ClassServing<KelIRmaShaderSupport>(startUp, catalog);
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

TEST_F(RegistrationTest, MarkerReturnsOne) { EXPECT_EQ(ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager(), 1); }

}  // namespace

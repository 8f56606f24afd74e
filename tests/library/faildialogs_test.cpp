// A parameter editor whose default fails: GetValue hands back exactly its
// code, with whatever it wrote.
#include "LibraryTest.h"
#include "ValueKinds.h"

namespace {

KEL_VALUE_KIND_TEST_SUITE(FailingDialogTest);

TYPED_TEST(FailingDialogTest, UnsetValuePassesOnTheDefaultsCodeAndValue) {
  typedef typename TypeParam::T T;
  KelIRmaParameter_var parameter = this->OnMaterial();
  T got = TypeParam::B();
  EXPECT_EQ(parameter->GetValue(&got), static_cast<HRESULT>(0x80004321u));
  EXPECT_EQ(got, TypeParam::Marker());
}

}  // namespace

// Without a parameter editor installed, a parameter without stored value
// has no default: GetValue fails and leaves the caller's value alone.
#include "LibraryTest.h"
#include "ValueKinds.h"

namespace {

KEL_VALUE_KIND_TEST_SUITE(NoDialogTest);

TYPED_TEST(NoDialogTest, UnsetValueFailsAndLeavesThePointeeAlone) {
  typedef typename TypeParam::T T;
  KelIRmaParameter_var parameter = this->Defaulted();
  T got = TypeParam::A();
  EXPECT_EQ(parameter->GetValue(&got), E_FAIL);
  EXPECT_EQ(got, TypeParam::A());
  // A stored value is still read.
  const T b = TypeParam::B();
  EXPECT_EQ(parameter->SetValue(&b), S_OK);
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_EQ(got, b);
}

}  // namespace

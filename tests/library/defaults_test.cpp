// A parameter without stored value reads the editor's default
// (SampleParameterDialogs): the resource "<name>.Default" of its shader's
// type, else a neutral value.
#include "LibraryTest.h"
#include "ValueKinds.h"

namespace {

// Checks what GetValue gives while a parameter has no stored value, and when a stored value takes
// over from the default. The typed tests run once for each value kind, with TypeParam supplying
// the C++ type, the attribute key and the sample, default and neutral values. The plain tests
// choose parameter names whose default text is malformed, is shared by two kinds or lies at the
// edge of the float range.
KEL_VALUE_KIND_TEST_SUITE(DefaultTest);

TYPED_TEST(DefaultTest, UnsetValueReadsTheEditorsDefault) {
  typedef typename TypeParam::T T;
  KelIRmaParameter_var defaulted = this->Defaulted();
  // Preloaded so that a read that answers S_OK without writing shows up wherever B differs from
  // the expected value.
  T got = TypeParam::B();
  EXPECT_EQ(defaulted->GetValue(&got), S_OK);
  EXPECT_EQ(got, TypeParam::Default());

  KelIRmaParameter_var plain = this->NewParameter(this->_shader, "plain", TypeParam::kType);
  got = TypeParam::B();
  EXPECT_EQ(plain->GetValue(&got), S_OK);
  EXPECT_EQ(got, TypeParam::Neutral());
  // Neither falling back to a default nor reading it counts as a change.
  EXPECT_EQ(this->events.count, 0);
}

TYPED_TEST(DefaultTest, SettingTheDefaultOnAnUnsetValueStillWritesAndNotifies) {
  typedef typename TypeParam::T T;
  KelIRmaParameter_var defaulted = this->Defaulted();
  // This is what GetValue already answers, but nothing is stored yet, so SetValue must not skip
  // the write as unchanged.
  const T value = TypeParam::Default();
  EXPECT_EQ(defaulted->SetValue(&value), S_OK);
  EXPECT_EQ(this->events.count, 1);
  KelISpecAttrAccess_var access = this->Access(defaulted);
  // GetValue could not tell a stored value from an equal default; IsValuated can.
  EXPECT_TRUE(access->IsValuated(TypeParam::kKey(access)));
}

TEST_F(LibraryTest, MalformedDefaultTextGivesTheNeutralValue) {
  KelIRmaParameter_var colour = ParameterOnMaterial("badColor", "KelRmaColor");
  Colour got{{9, 9, 9, 9}};
  EXPECT_EQ(colour->GetValue(&got), S_OK);
  EXPECT_EQ(got, ColorKind::Neutral());
}

// One default text read by parameters of different kinds of the same name:
// each reads it as its own kind, whichever reads first.
TEST_F(LibraryTest, OneDefaultTextIsReadAsTheKindOfEachParameter) {
  // Both orders are tried because a text parsed for the first reader and then reused for the other
  // kind would go wrong in only one of them.
  for (const bool colourFirst : {true, false}) {
    SCOPED_TRACE(colourFirst);
    KelIRmaParameter_var scalar = ParameterOnMaterial("defaultScalar", "KelRmaScalar");
    KelIRmaParameter_var colour = ParameterOnMaterial("defaultScalar", "KelRmaColor");
    float number = 9;
    Colour got{{9, 9, 9, 9}};
    if (colourFirst) {
      EXPECT_EQ(colour->GetValue(&got), S_OK);
    }
    EXPECT_EQ(scalar->GetValue(&number), S_OK);
    if (!colourFirst) {
      EXPECT_EQ(colour->GetValue(&got), S_OK);
    }
    EXPECT_EQ(number, 0.25f);
    EXPECT_EQ(got, ColorKind::Neutral());  // one number is no colour
  }
}

TEST_F(LibraryTest, DefaultBelowTheNormalFloatsReadsAsItselfOneBeyondTheRangeAsNeutral) {
  float got = 9;
  EXPECT_EQ(ParameterOnMaterial("tinyScalar", "KelRmaScalar")->GetValue(&got), S_OK);
  // 1e-40 is below the smallest normal float, about 1.18e-38, and must be neither flushed to 0 nor
  // refused as out of range.
  EXPECT_EQ(got, 1e-40f);
  EXPECT_EQ(ParameterOnMaterial("hugeScalar", "KelRmaScalar")->GetValue(&got), S_OK);
  EXPECT_EQ(got, ScalarKind::Neutral());
}

TEST_F(LibraryTest, TextureSetToEmptyReadsTheDefaultAgain) {
  KelIRmaParameter_var texture = ParameterOnMaterial(DefaultedName<TextureKind>().c_str(), "KelRmaTexture");
  const KelString file("oak.png"), empty;
  KelString got;
  EXPECT_EQ(texture->SetValue(&file), S_OK);
  // An empty file name is accepted but acts as no value, so it cannot be read back.
  EXPECT_EQ(texture->SetValue(&empty), S_OK);
  EXPECT_EQ(texture->GetValue(&got), S_OK);
  EXPECT_EQ(got, TextureKind::Default());
}

}  // namespace

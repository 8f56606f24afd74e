// Values of the eight valued kinds through KelIRmaParameter: written only on
// a real change, one event per write, read back as written.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "LibraryTest.h"
#include "catalog/KelRmaValueKinds.h"
#include "platform/KelDocLink.h"
#include "ValueKinds.h"

namespace {

KEL_VALUE_KIND_TEST_SUITE(ValueTest);

TYPED_TEST(ValueTest, WritesAndNotifiesOnlyOnRealChange) {
  typedef typename TypeParam::T T;
  KelIRmaParameter_var parameter = this->OnMaterial();
  ASSERT_TRUE(parameter);
  const T a = TypeParam::A(), b = TypeParam::B();
  T got = b;

  EXPECT_EQ(parameter->SetValue(&a), S_OK);
  EXPECT_EQ(this->events.count, 1);
  EXPECT_TRUE(this->events.LastEventIsAbout(this->_material));
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_EQ(got, a);

  EXPECT_EQ(parameter->SetValue(&a), S_OK);
  EXPECT_EQ(this->events.count, 1) << "an equal value is neither written nor notified";

  EXPECT_EQ(parameter->SetValue(&b), S_OK);
  EXPECT_EQ(this->events.count, 2);
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_EQ(got, b);
}

TYPED_TEST(ValueTest, NullPointerFailsAndTouchesNothing) {
  KelIRmaParameter_var parameter = this->OnMaterial();
  EXPECT_EQ(parameter->SetValue(nullptr), E_FAIL);
  EXPECT_EQ(parameter->GetValue(nullptr), E_FAIL);
  EXPECT_EQ(this->events.count, 0);
  KelISpecAttrAccess_var access = this->Access(parameter);
  KelISpecAttrKey* key = TypeParam::kKey(access);
  ASSERT_TRUE(access->HasAttribute(key));
  EXPECT_FALSE(access->IsValuated(key));
}

// The public table of value kinds agrees with the library on every kind: its
// key is the one the parameter stores under, and its holder's member for the
// kind is what SetValue and GetValue exchange.
TYPED_TEST(ValueTest, ThePublicValueKindTableAgrees) {
  typedef typename TypeParam::T T;
  const KelRmaValueKind* kind = KelRmaFindValueKind(TypeParam::kType);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(KelRmaValueKey(*kind), TypeParam::kKey);
  KelIRmaParameter_var parameter = this->OnMaterial();
  KelRmaValue given, got;
  const T a = TypeParam::A();
  if constexpr (std::is_same_v<T, KelString>) {
    ASSERT_EQ(kind->form, KelRmaValueForm::Text);
    given.text = a;
  } else {
    if (kind->form == KelRmaValueForm::Reals) {
      ASSERT_EQ(sizeof(T), sizeof(float) * kind->count);
    }
    std::memcpy(given.Pointer(*kind), &a, sizeof a);
  }
  ASSERT_EQ(parameter->SetValue(given.Pointer(*kind)), S_OK);
  ASSERT_EQ(parameter->GetValue(got.Pointer(*kind)), S_OK);
  T back{};
  if constexpr (std::is_same_v<T, KelString>) back = got.text;
  else std::memcpy(&back, got.Pointer(*kind), sizeof back);
  EXPECT_EQ(back, a);
}

// Only the table's own type names find a kind: each finds its entry, and a
// name that shares their prefix or a first letter with one finds none.
TEST(ValueKindTable, FindsExactlyTheTypesOfItsKinds) {
  for (const KelRmaValueKind& kind : kKelRmaValueKinds) EXPECT_EQ(KelRmaFindValueKind(kind.type), &kind) << kind.type;
  for (const char* other : {"", "KelRma", "KelRmaS", "KelRmaScalars", "KelRmaScala", "KelRmaParameter", "kelRmaScalar",
                            "KelRmaShader", "XelRmaColor", "KelRmaVoidX"})
    EXPECT_EQ(KelRmaFindValueKind(other), nullptr) << other;
  EXPECT_EQ(KelRmaFindValueKind(static_cast<const char*>(nullptr)), nullptr);
}

// The Boolean kind compares bytes: a byte other than 0 and 1 differs from
// the stored true, is written (as true) and notified, and reads back as 1.
TEST_F(LibraryTest, BooleanCountsAnyOtherByteAsAChange) {
  KelIRmaParameter_var flag = ParameterOnMaterial("flag", "KelRmaBoolean");
  const unsigned char one = 1, two = 2;
  EXPECT_EQ(flag->SetValue(&one), S_OK);
  EXPECT_EQ(flag->SetValue(&two), S_OK);
  EXPECT_EQ(events.count, 2);
  unsigned char got = 9;
  EXPECT_EQ(flag->GetValue(&got), S_OK);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(flag->SetValue(&one), S_OK);
  EXPECT_EQ(events.count, 2);
}

// The shader-link kind has no value of its own.
TEST_F(LibraryTest, ShaderLinkParameterHasNoValue) {
  KelIRmaParameter_var link = ParameterOnMaterial("bump", "KelRmaVoid");
  ASSERT_TRUE(link);
  KelString type;
  EXPECT_EQ(link->GetType(type), S_OK);
  EXPECT_EQ(type, KelString("KelRmaVoid"));
  float value = 3.0f;
  EXPECT_EQ(link->SetValue(&value), E_FAIL);
  EXPECT_EQ(link->GetValue(&value), E_FAIL);
  EXPECT_EQ(link->SetValue(nullptr), E_FAIL);
  EXPECT_EQ(link->GetValue(nullptr), E_FAIL);
  EXPECT_EQ(value, 3.0f);
  EXPECT_EQ(events.count, 0);

  const KelRmaValueKind* kind = KelRmaFindValueKind("KelRmaVoid");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->form, KelRmaValueForm::None);
  EXPECT_EQ(KelRmaValue().Pointer(*kind), nullptr);
  EXPECT_EQ(KelRmaValueKey(*kind), nullptr);
}

// --- single precision at the interface, double in the document ---

// A parameter of kind K on a material, with raw access to its "Value".
template <class K>
class RawValueTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    parameter = ParameterOnMaterial("plain", K::kType);
    access = Access(parameter);
    key = K::kKey(access);
  }
  void TearDown() override {
    parameter = nullptr;
    access = nullptr;
    LibraryTest::TearDown();
  }
  KelIRmaParameter_var parameter;
  KelISpecAttrAccess_var access;
  KelISpecAttrKey* key = nullptr;
};

typedef RawValueTest<ScalarKind> ScalarTest;

TEST_F(ScalarTest, StoredDoubleThatRoundsToTheFloatCountsAsUnchanged) {
  access->SetReal(key, 0.1, 0);  // written by another client in double precision
  float got = 0.0f;
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_EQ(got, 0.1f);
  EXPECT_EQ(parameter->SetValue(&got), S_OK);
  EXPECT_EQ(events.count, 0);
  EXPECT_EQ(access->GetReal(key, 0), 0.1) << "not rewritten";
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_EQ(got, 0.1f);
}

TEST_F(ScalarTest, SetValueStoresTheFloatsExactDouble) {
  const float f = 0.1f;
  EXPECT_EQ(parameter->SetValue(&f), S_OK);
  EXPECT_EQ(access->GetReal(key, 0), static_cast<double>(f));
}

TEST_F(ScalarTest, NotANumberIsAlwaysWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(parameter->SetValue(&nan), S_OK);
  EXPECT_EQ(parameter->SetValue(&nan), S_OK);
  EXPECT_EQ(events.count, 2);
  float got = 0.0f;
  EXPECT_EQ(parameter->GetValue(&got), S_OK);
  EXPECT_TRUE(std::isnan(got));
}

TEST_F(ScalarTest, StoredDoublesBeyondSinglePrecisionReadAsInfinities) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    double stored;
    float expected;
  } cases[] = {
      {1e300, inf},
      {-1e300, -inf},
      {std::numeric_limits<double>::infinity(), inf},
      {0x1.fffffe0000001p127, inf},  // just above the largest float
      {-0x1.fffffe0000001p127, -inf},
      {FLT_MAX, FLT_MAX},          // the largest float itself
      {0x1.fffffdfp127, FLT_MAX},  // below it, rounded to it
      {1e-50, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    access->SetReal(key, c.stored, 0);
    float got = 1.0f;
    EXPECT_EQ(parameter->GetValue(&got), S_OK);
    EXPECT_EQ(got, c.expected);
  }
}

// --- tuples: one list of reals under the colour key ---

struct TupleCase {
  const char* type;
  int count;
};
const TupleCase kTuples[] = {{"KelRmaColor", 4}, {"KelRmaVector", 3}, {"KelRmaMatrix", 16}};

TEST_F(LibraryTest, TuplesAreListsUnderTheColourKeyInArrayOrder) {
  for (const TupleCase& c : kTuples) {
    SCOPED_TRACE(c.type);
    KelIRmaParameter_var parameter = ParameterOnMaterial("tuple", c.type);
    KelISpecAttrAccess_var access = Access(parameter);
    KelISpecAttrKey* key = KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue(access);
    float value[16];
    for (int i = 0; i < c.count; ++i) value[i] = 1.5f * static_cast<float>(i + 1);
    EXPECT_EQ(parameter->SetValue(value), S_OK);
    ASSERT_EQ(access->GetListSize(key), c.count);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(access->GetReal(key, i + 1), 1.5 * (i + 1));

    // One changed component rewrites the list in place, with one event.
    value[c.count - 1] = -1.0f;
    EXPECT_EQ(parameter->SetValue(value), S_OK);
    EXPECT_EQ(access->GetListSize(key), c.count);
    EXPECT_EQ(access->GetReal(key, c.count), -1.0);
    EXPECT_EQ(events.count, 2);

    // A NaN component never compares equal.
    value[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(parameter->SetValue(value), S_OK);
    EXPECT_EQ(parameter->SetValue(value), S_OK);
    EXPECT_EQ(events.count, 4);
    EXPECT_EQ(access->GetListSize(key), c.count);
  }
}

TEST_F(LibraryTest, OnlyTheMatrixRefusesAStoredListOfTheWrongLength) {
  const struct {
    const char* type;
    int stored;
    HRESULT expected;
  } cases[] = {
      {"KelRmaMatrix", 15, E_FAIL}, {"KelRmaMatrix", 17, E_FAIL}, {"KelRmaMatrix", 16, S_OK},
      {"KelRmaColor", 5, S_OK},     {"KelRmaVector", 4, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " holding " + std::to_string(c.stored));
    KelIRmaParameter_var parameter = ParameterOnMaterial("tuple", c.type);
    KelISpecAttrAccess_var access = Access(parameter);
    KelISpecAttrKey* key = KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue(access);
    for (int i = 0; i < c.stored; ++i) access->SetReal(key, i + 1.0, 0);
    float got[16];
    std::fill(std::begin(got), std::end(got), -9.0f);
    EXPECT_EQ(parameter->GetValue(got), c.expected);
    if (c.expected == S_OK) EXPECT_EQ(got[0], 1.0f);
    else EXPECT_EQ(got[0], -9.0f) << "untouched";
  }
}

// --- texture: a file name at the interface, a linkable name in the document ---

typedef RawValueTest<TextureKind> TextureTest;

TEST_F(TextureTest, StoresTheDocumentLinkableNameOfTheFile) {
  const KelString file("maps/oak.png");
  EXPECT_EQ(parameter->SetValue(&file), S_OK);
  EXPECT_EQ(access->GetOctets(key, 0),
            GetDocumentLinkableName(KelUnicodeString("maps/oak.png"), KelUnicodeString("KelUnloadable")));
}

TEST_F(TextureTest, EmptyNameUnsetsTheValueAndNotifies) {
  const KelString file("oak.png"), empty;
  EXPECT_EQ(parameter->SetValue(&file), S_OK);
  EXPECT_EQ(parameter->SetValue(&empty), S_OK);
  EXPECT_FALSE(access->IsValuated(key));
  EXPECT_EQ(events.count, 2);
  // Already without value: unset again, and notified again.
  EXPECT_EQ(parameter->SetValue(&empty), S_OK);
  EXPECT_EQ(events.count, 3);
}

TEST_F(TextureTest, ComparesFileNamesNotOctets) {
  // Another client stored the same file under a different load mode.
  access->SetOctets(key, GetDocumentLinkableName(KelUnicodeString("oak.png"), KelUnicodeString("Other")), 0);
  const _SEQUENCE_octet before = access->GetOctets(key, 0);
  const KelString file("oak.png");
  EXPECT_EQ(parameter->SetValue(&file), S_OK);
  EXPECT_EQ(events.count, 0);
  EXPECT_EQ(access->GetOctets(key, 0), before);
}

}  // namespace

// The eight valued parameter kinds, as a table for typed tests: the pointee
// type, two distinct values, the default that the test shader's resources
// give the parameter "default<Name>", the neutral default, and the marker of
// the failing defaults fixture; and ValueKindTest, the fixture of the typed
// tests over them.
#ifndef KEL_TESTS_LIBRARY_VALUEKINDS_H
#define KEL_TESTS_LIBRARY_VALUEKINDS_H

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "LibraryTest.h"
#include "catalog/KelKeySetKelRmaCatalog.h"
#include "platform/KelString.h"

inline void PrintTo(const KelString& s, std::ostream* os) { *os << '"' << s.str() << '"'; }

typedef std::array<float, 4> Colour;
typedef std::array<float, 3> Vector3;
typedef std::array<float, 16> Matrix;

inline Matrix Diagonal(float d) {
  Matrix m{};
  for (int i = 0; i < 3; ++i) m[i * 5] = d;
  m[15] = 1.0f;
  return m;
}
inline Matrix Counting() {
  Matrix m{};
  for (int i = 0; i < 16; ++i) m[i] = 0.5f * static_cast<float>(i);
  return m;
}

struct BooleanKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaBooleanValue;
  typedef bool T;
  static constexpr const char* kType = "KelRmaBoolean";
  static T A() { return true; }
  static T B() { return false; }
  static T Default() { return true; }
  static T Neutral() { return false; }
  static T Marker() { return true; }
};
struct IntegerKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaIntegerValue;
  typedef int32_t T;
  static constexpr const char* kType = "KelRmaInteger";
  static T A() { return -7; }
  static T B() { return 123456; }
  static T Default() { return 42; }
  static T Neutral() { return 0; }
  static T Marker() { return 4321; }
};
struct ScalarKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaScalarValue;
  typedef float T;
  static constexpr const char* kType = "KelRmaScalar";
  static T A() { return 0.1f; }
  static T B() { return -2.5e30f; }
  static T Default() { return 0.25f; }
  static T Neutral() { return 0.0f; }
  static T Marker() { return 43.21f; }
};
struct StringKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaStringValue;
  typedef KelString T;
  static constexpr const char* kType = "KelRmaString";
  static T A() { return "caf\xc3\xa9 au lait"; }
  static T B() { return KelString("nul\0inside", 10); }  // every byte is kept
  static T Default() { return "brushed"; }
  static T Neutral() { return ""; }
  static T Marker() { return "marker"; }
};
struct TextureKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaTextureValue;
  typedef KelString T;
  static constexpr const char* kType = "KelRmaTexture";
  static T A() { return "/textures/no such dir/wood grain.png"; }
  static T B() { return "C:\\Maps\\Marble.JPG"; }
  static T Default() { return "wood.png"; }
  static T Neutral() { return ""; }
  static T Marker() { return "marker"; }
};
struct ColorKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue;
  typedef Colour T;
  static constexpr const char* kType = "KelRmaColor";
  static T A() { return {{0.25f, 0.5f, 0.75f, 1.0f}}; }
  static T B() { return {{0.1f, 0.2f, 0.3f, 0.4f}}; }
  static T Default() { return {{0.1f, 0.2f, 0.3f, 1.0f}}; }
  static T Neutral() { return {{0.0f, 0.0f, 0.0f, 1.0f}}; }
  static T Marker() { return {{43.21f, 43.21f, 43.21f, 43.21f}}; }
};
struct VectorKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue;
  typedef Vector3 T;
  static constexpr const char* kType = "KelRmaVector";
  static T A() { return {{1.0f, -2.0f, 3.5f}}; }
  static T B() { return {{0.0f, 0.0f, 1.0f}}; }
  static T Default() { return {{1.0f, 2.0f, 3.0f}}; }
  static T Neutral() { return {{0.0f, 0.0f, 0.0f}}; }
  static T Marker() { return {{43.21f, 43.21f, 43.21f}}; }
};
struct MatrixKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue;
  typedef Matrix T;
  static constexpr const char* kType = "KelRmaMatrix";
  static T A() { return Counting(); }
  static T B() { return Diagonal(3.0f); }
  static T Default() { return Diagonal(2.0f); }
  static T Neutral() { return Diagonal(1.0f); }
  static T Marker() {
    Matrix m;
    m.fill(43.21f);
    return m;
  }
};

typedef ::testing::Types<BooleanKind, IntegerKind, ScalarKind, StringKind, TextureKind, ColorKind, VectorKind,
                         MatrixKind>
    ValueKinds;

struct ValueKindNames {
  template <class K>
  static std::string GetName(int) {
    return std::string(K::kType).substr(6);  // "KelRma" off
  }
};

// "default" + the kind's name: the parameter whose default the test shader's
// resources give.
template <class K>
std::string DefaultedName() {
  return "default" + std::string(K::kType).substr(6);
}

// The fixture of the typed tests over the kinds; a suite is declared with
// KEL_VALUE_KIND_TEST_SUITE(Name), which names it with an alias of this one.
template <class K>
class ValueKindTest : public LibraryTest {
 protected:
  // A parameter of kind K named `name` in a shader carried by a material;
  // the events of building it are not counted.
  KelIRmaParameter_var OnMaterial(const std::string& name = "plain") {
    return this->ParameterOnMaterial(name.c_str(), K::kType);
  }
  // The parameter of kind K whose default the test shader's resources give.
  KelIRmaParameter_var Defaulted() { return OnMaterial(DefaultedName<K>()); }
};

#define KEL_VALUE_KIND_TEST_SUITE(Name) \
  template <class K>                    \
  using Name = ValueKindTest<K>;        \
  TYPED_TEST_SUITE(Name, ValueKinds, ValueKindNames)

#endif

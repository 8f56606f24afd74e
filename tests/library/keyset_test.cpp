// The key set: each getter resolves its attribute once and serves the cache.
#include "LibraryTest.h"

namespace {

// Checks the static getters that turn an attribute of the catalog into a key. Each row of kKeys
// pairs a getter with a start-up that has the attribute and with the name and type the key must
// report. The first call needs a real access object to resolve the key; later calls return the
// same key and ignore their argument. That cache belongs to the getters and not to a fixture, so
// it outlives a single test.
struct KeyCase {
  const char* getterName;
  KelRmaKeyGetter getter;
  const char* startUp;  // a start-up whose features have the attribute
  const char* attribute;
  KelAttrType type;
};

typedef KelKeySetKelRmaCatalog K;
// Several rows share the attribute name "Value" and differ in start-up and type, so the name alone
// does not identify a key. The scalar's value is stored as a double although callers pass a float.
const KeyCase kKeys[] = {
    {"ShaderUsage", &K::GetKeyKelRmaShaderUsage, "KelRmaShader", "Usage", tk_integer},
    {"ShaderVersion", &K::GetKeyKelRmaShaderVersion, "KelRmaShader", "Version", tk_integer},
    {"ShaderParameters", &K::GetKeyKelRmaShaderParameters, "KelRmaShader", "Parameters", tk_list_specobject},
    {"ShaderNodes", &K::GetKeyKelRmaShaderNodes, "KelRmaShader", "Nodes", tk_list_specobject},
    {"ShaderOutputType", &K::GetKeyKelRmaShaderOutputType, "KelRmaShader", "OutputType", tk_string},
    {"ParameterName", &K::GetKeyKelRmaParameterName, "KelRmaScalar", "Name", tk_string},
    {"ParameterGroup", &K::GetKeyKelRmaParameterGroup, "KelRmaVoid", "Group", tk_string},
    {"ParameterNode", &K::GetKeyKelRmaParameterNode, "KelRmaTexture", "Node", tk_specobject},
    {"ScalarValue", &K::GetKeyKelRmaScalarValue, "KelRmaScalar", "Value", tk_double},
    {"IntegerValue", &K::GetKeyKelRmaIntegerValue, "KelRmaInteger", "Value", tk_integer},
    {"BooleanValue", &K::GetKeyKelRmaBooleanValue, "KelRmaBoolean", "Value", tk_boolean},
    {"ColorValue", &K::GetKeyKelRmaColorValue, "KelRmaColor", "Value", tk_list_double},
    {"TextureValue", &K::GetKeyKelRmaTextureValue, "KelRmaTexture", "Value", tk_octet},
    {"StringValue", &K::GetKeyKelRmaStringValue, "KelRmaString", "Value", tk_string},
};

class KeySetTest : public LibraryTest {};

TEST_F(KeySetTest, EveryGetterResolvesItsAttributeOnceAndServesTheCache) {
  for (const KeyCase& c : kKeys) {
    SCOPED_TRACE(c.getterName);
    KelISpecAttrAccess_var access = New<KelISpecAttrAccess>(c.startUp);
    ASSERT_TRUE(access);
    // This call has to come before the one with null, which can only be answered from the cache.
    KelISpecAttrKey* key = c.getter(access);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->GetName(), c.attribute);
    EXPECT_EQ(key->GetType(), c.type);
    EXPECT_TRUE(access->HasAttribute(key));
    // Cached: the same key, without consulting the access at all.
    EXPECT_EQ(c.getter(nullptr), key);
  }
}

// Colour, vector and matrix share one getter. The key from the first start-up is kept, and the
// other two must give that same key.
TEST_F(KeySetTest, ColourKeyAddressesTheValueOfColourVectorAndMatrix) {
  KelISpecAttrKey* key = nullptr;
  for (const char* startUp : {"KelRmaColor", "KelRmaVector", "KelRmaMatrix"}) {
    SCOPED_TRACE(startUp);
    KelISpecAttrAccess_var access = New<KelISpecAttrAccess>(startUp);
    KelISpecAttrKey* k = K::GetKeyKelRmaColorValue(access);
    if (!key) key = k;
    EXPECT_EQ(k, key);
    // The key is resolved only once, so this checks that it also fits the start-ups it was not
    // resolved on.
    EXPECT_TRUE(access->HasAttribute(k));
  }
}

TEST_F(KeySetTest, AssignmentDoesNothingAndReturnsTheObject) {
  K a, b;
  // Comparing addresses shows that the assignment returns a itself and not a copy.
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);
}

}  // namespace

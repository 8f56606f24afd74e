// Attribute values: every value kind, list positions, mismatched and missing
// keys, key resolution, events, and features that are gone.
#include <cmath>
#include <functional>
#include <vector>

#include "KelFeaturesTest.h"
#include "platform/KelDocLink.h"
#include "platform/KelVisu.h"

namespace {

// Checks how attribute values of features behave through the public interfaces, from the first
// write to the closing of the document. A typical test makes a feature from a start-up with Make,
// resolves a key with Key or a record of its own, and hands that key to the feature's access to
// write and read. Position 0 sets a single value or appends to a list, while 1 to N address list
// elements. Refused calls answer with E_FAIL, null or a zero value, and several tests then read
// the attribute again to see that the old value stands.
class AttributeTest : public KelFeaturesTest {};

// One value kind: how to write a value, read it back, and write it with a
// setter of another kind (which must fail and leave the value alone).
struct ValueCase {
  // Shown in the trace, and also compared with "real list" in the loop below to leave out the
  // position-1 check, so renaming that entry changes what is tested.
  const char* name;
  // The start-up the feature is made from.
  const char* startUp;
  // The start-up named when the key is resolved. It may differ from startUp where both share a
  // key: the real list makes a KelRmaMatrix and asks for the key of KelRmaColor.
  const char* keyStartUp;
  // Takes the position from the caller, so the same function serves the accepted write at 0 and
  // the refused one at 1.
  std::function<HRESULT(KelISpecAttrAccess*, KelISpecAttrKey*, int position)> set;
  // True when the attribute reads back exactly what set wrote; for the real list it also demands a
  // size of 1, so an extra element counts as a failure.
  std::function<bool(KelISpecAttrAccess*, KelISpecAttrKey*)> holdsValue;
  // True when the getter gives its answer for "no value". A stored 0 would read the same, which is
  // why the loop checks IsValuated as well.
  std::function<bool(KelISpecAttrAccess*, KelISpecAttrKey*)> readsZero;
  // Must return E_FAIL. It is called while a value is present, so that an accepted write would
  // show up in holdsValue.
  std::function<HRESULT(KelISpecAttrAccess*, KelISpecAttrKey*)> wrongKind;
};

// An array and not a pointer, so that sizeof counts the bytes behind the inner NUL. The space
// after \xfe also matters: a hex escape takes in every hex digit that follows, and the b of
// "bytes" is one.
const char kLongTextBytes[] = "a long text \0 with a NUL and \xff\xfe bytes";
// The explicit length keeps the whole text; built from the pointer alone the string would end at
// the NUL, after 12 characters. The 1 taken off is the terminator.
const std::string kLongText(kLongTextBytes, sizeof kLongTextBytes - 1);

// The functions capture nothing and get access and key from the loop, so one entry can be run on
// any fresh feature. The boolean entry writes 5 and expects plain truth back, and its wrong setter
// offers integer 0, which would turn the value false if it were let through.
const ValueCase kValueCases[] = {
    {"integer", "KelRmaInteger", "KelRmaInteger",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) { return a->SetInteger(k, -7, p); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetInteger(k) == -7; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetInteger(k) == 0; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetString(k, KelUnicodeString("x")); }},
    {"boolean", "KelRmaBoolean", "KelRmaBoolean",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) { return a->SetBoolean(k, 5, p); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetBoolean(k); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return !a->GetBoolean(k); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetInteger(k, 0); }},
    {"real", "KelRmaScalar", "KelRmaScalar",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) { return a->SetReal(k, 0.25, p); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetReal(k) == 0.25; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetReal(k) == 0.0; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetOctets(k, _SEQUENCE_octet{1}); }},
    {"short string", "KelRmaString", "KelRmaString",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) {
       // The two escaped bytes are one accented letter in UTF-8, so the comparison in holdsValue
       // is one of bytes and not of characters.
       return a->SetString(k, KelUnicodeString("h\xc3\xa9llo"), p);
     },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetString(k).str() == "h\xc3\xa9llo"; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetString(k).IsNull(); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetReal(k, 1.0); }},
    {"long string with NUL and non-UTF-8 bytes", "KelRmaString", "KelRmaString",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) { return a->SetString(k, KelUnicodeString(kLongText), p); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetString(k).str() == kLongText; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetString(k).IsNull(); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetBoolean(k, 1); }},
    {"octets", "KelRmaTexture", "KelRmaTexture",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) {
       // 0 and 255 are the ends of the octet range: a copy that stops at zero or narrows the
       // values would not compare equal.
       return a->SetOctets(k, _SEQUENCE_octet{0, 255, 7}, p);
     },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) {
       return a->GetOctets(k) == _SEQUENCE_octet({0, 255, 7});
     },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetOctets(k).empty(); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetString(k, KelUnicodeString("x")); }},
    {"real list", "KelRmaMatrix", "KelRmaColor",
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k, int p) { return a->SetReal(k, 3.5, p); },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetListSize(k) == 1 && a->GetReal(k, 1) == 3.5; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetListSize(k) == 0 && a->GetReal(k, 1) == 0.0; },
     [](KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->SetInteger(k, 1); }},
};

// Takes a new feature of each kind through the same states: declared but unset, written, attacked
// by refused writes, unset, written again. A new kind needs just a table entry.
TEST_F(AttributeTest, EveryValueKindIsWrittenReadAndUnset) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.name);
    KelISpecObject_var f = Make(c.startUp);
    KelISpecAttrAccess_var a(f);
    KelISpecAttrKey* key = Key(f, c.keyStartUp, "Value");
    ASSERT_NE(key, nullptr);
    // The start-up's declaration is enough for HasAttribute; IsValuated turns to 1 with the first
    // write.
    EXPECT_EQ(a->HasAttribute(key), 1);
    EXPECT_EQ(a->IsValuated(key), 0);
    EXPECT_TRUE(c.readsZero(a, key));

    // Position 0 suits both sorts of attribute: it sets a single value and appends to an empty
    // list, so the size is 1 either way.
    EXPECT_EQ(c.set(a, key, 0), S_OK);
    EXPECT_EQ(a->IsValuated(key), 1);
    EXPECT_EQ(a->GetListSize(key), 1);
    EXPECT_TRUE(c.holdsValue(a, key));

    // Another kind's setter, or a position a single value does not have:
    // refused, value kept.
    EXPECT_EQ(c.wrongKind(a, key), E_FAIL);
    // For a list that holds one element, position 1 is a valid rewrite, so the refusal is expected
    // of the single values alone.
    if (std::string(c.name) != "real list") {
      EXPECT_EQ(c.set(a, key, 1), E_FAIL);
    }
    EXPECT_TRUE(c.holdsValue(a, key));

    // Writing again replaces the value (no second list element for singles).
    EXPECT_EQ(a->UnsetValue(key), S_OK);
    EXPECT_EQ(a->IsValuated(key), 0);
    EXPECT_TRUE(c.readsZero(a, key));
    // The list entry relies on the unset just before: position 0 appends, so without it the size
    // would be 2 and holdsValue would fail.
    EXPECT_EQ(c.set(a, key, 0), S_OK);
    EXPECT_TRUE(c.holdsValue(a, key));
  }
}

// File names written into and read from an octets attribute in place agree
// with the octet-sequence conversions, over names of every length; anything
// else in the attribute reads as no name.
TEST_F(AttributeTest, LinkedFileNamesInPlaceAgreeWithOctetSequences) {
  KelISpecObject_var texture = Make("KelRmaTexture");
  KelISpecAttrAccess_var a(texture);
  KelISpecAttrKey* value = Key(texture, "KelRmaTexture", "Value");
  ASSERT_NE(value, nullptr);
  // Starts non-empty so that the next check proves that a failed read clears the string.
  KelString read("left over");
  EXPECT_FALSE(KelGetLinkedFileName(a, value, read)) << "no value";
  EXPECT_EQ(read.str(), "");
  // The same attribute is overwritten without an unset, going from 32 bytes to 7, 0, 8 and 5000,
  // so a tail left from a longer name would show. The explicit 8 keeps the part of the name behind
  // its zero byte.
  const std::string names[] = {"maps/a-much-longer-file-name.png", "oak.png", "", std::string("odd\0byte", 8),
                               std::string(5000, 'x')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    ASSERT_EQ(KelSetLinkedFileName(a, value, name.data(), name.size(), "KelUnloadable"), S_OK);
    EXPECT_EQ(a->GetOctets(value), GetDocumentLinkableName(KelUnicodeString(name), KelUnicodeString("KelUnloadable")));
    // Holds for the empty name too: a stored empty name reads as true with "", whereas an
    // attribute without a value reads as false with "".
    EXPECT_TRUE(KelGetLinkedFileName(a, value, read));
    EXPECT_EQ(read.str(), name);
  }
  // These octets are a value but no linkable name. The string still holds the 5000 characters of
  // the last round, so the empty result shows it was cleared.
  a->SetOctets(value, _SEQUENCE_octet{'K', 'L', 'N', 'K', '1'});
  EXPECT_FALSE(KelGetLinkedFileName(a, value, read));
  EXPECT_EQ(read.str(), "");

  // Other attributes and no access at all: refused, nothing read.
  KelISpecObject_var scalar = Make("KelRmaScalar");
  KelISpecAttrKey* realValue = Key(scalar, "KelRmaScalar", "Value");
  // This call and the next mismatch key and feature from both sides: the texture's key on a
  // scalar, then the scalar's key on the texture.
  EXPECT_EQ(KelSetLinkedFileName(A(scalar), value, "a", 1, "m"), E_FAIL);
  EXPECT_EQ(KelSetLinkedFileName(a, realValue, "a", 1, "m"), E_FAIL);
  EXPECT_EQ(KelSetLinkedFileName(nullptr, value, "a", 1, "m"), E_FAIL);
  EXPECT_FALSE(KelGetLinkedFileName(nullptr, value, read));
  EXPECT_EQ(A(scalar)->IsValuated(realValue), 0);
}

// The in-place comparison answers as KelGetLinkedFileName followed by a
// comparison of the bytes: another load mode is the same file, octets that are
// no linkable name are the empty name.
TEST_F(AttributeTest, SameLinkedFileNameComparesAsTheReadNameWould) {
  KelISpecObject_var texture = Make("KelRmaTexture");
  KelISpecAttrAccess_var a(texture);
  KelISpecAttrKey* value = Key(texture, "KelRmaTexture", "Value");
  ASSERT_NE(value, nullptr);
  // Builds the octets through the sequence conversion, so the in-place comparison is tested on
  // data that the in-place writer did not make.
  const auto linkable = [](const std::string& name, const char* mode) {
    return GetDocumentLinkableName(KelUnicodeString(name), KelUnicodeString(mode));
  };
  const struct {
    const char* what;
    _SEQUENCE_octet stored;  // empty: no value
    std::string name;
    // The expected answer, checked against two routes: the name read out and compared, and the
    // comparison in place.
    bool same;
  } cases[] = {
      {"equal", linkable("maps/oak.png", "KelUnloadable"), "maps/oak.png", true},
      {"another mode", linkable("maps/oak.png", ""), "maps/oak.png", true},
      {"a prefix", linkable("maps/oak.png", "KelUnloadable"), "maps/oak", false},
      {"longer", linkable("maps/oak", "KelUnloadable"), "maps/oak.png", false},
      {"one byte differs", linkable("maps/oak.png", "KelUnloadable"), "maps/oak.pnG", false},
      {"inner zero byte", linkable(std::string("a\0b", 3), "m"), std::string("a\0b", 3), true},
      {"no value, empty name", {}, "", true},
      {"no value, a name", {}, "oak.png", false},
      {"no linkable name, empty name", {'K', 'L', 'N', 'K', '1'}, "", true},
      {"no linkable name, a name", {'o', 'a', 'k'}, "oak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty sequence in the table stands for an attribute without a value, so it is unset
    // instead of being given zero octets.
    if (c.stored.empty()) a->UnsetValue(value);
    else a->SetOctets(value, c.stored);
    KelString read;
    // The result is ignored on purpose: a failed read leaves the string empty, which is just the
    // name such octets must compare equal to.
    KelGetLinkedFileName(a, value, read);
    EXPECT_EQ(read.str() == c.name, c.same) << "agrees with the read name";
    EXPECT_EQ(KelSameLinkedFileName(a, value, c.name.data(), c.name.size()), c.same);
  }
  // A null name with a length other than 0 matches nothing. The attribute still holds the last
  // case's octets, which read as no name.
  EXPECT_FALSE(KelSameLinkedFileName(a, value, nullptr, 3));
  EXPECT_TRUE(KelSameLinkedFileName(nullptr, value, "", 0)) << "no access reads as no name";
  EXPECT_FALSE(KelSameLinkedFileName(nullptr, value, "a", 1));
}

TEST_F(AttributeTest, RealPositionsOfSingleValuesAndLists) {
  struct Step {
    int position;
    double value;
    HRESULT expected;
    // The whole list expected after the step, so a refused step repeats the list of the step
    // before it.
    std::vector<double> after;
  };
  // The steps build on one another and cannot be reordered. After the first three the size is 3;
  // position 2 turns 2.0 into 5.0 and keeps the size, so 4 would still append and 5 is the first
  // position refused.
  const Step listSteps[] = {
      {1, 9.0, S_OK, {9.0}},              // N+1 on an empty list appends
      {0, 2.0, S_OK, {9.0, 2.0}},         // 0 appends
      {3, 3.0, S_OK, {9.0, 2.0, 3.0}},    // N+1 appends
      {2, 5.0, S_OK, {9.0, 5.0, 3.0}},    // 1..N rewrite
      {5, 1.0, E_FAIL, {9.0, 5.0, 3.0}},  // past N+1
      {-1, 1.0, E_FAIL, {9.0, 5.0, 3.0}},
  };
  KelISpecObject_var color = Make("KelRmaColor");
  KelISpecAttrAccess_var a(color);
  KelISpecAttrKey* list = Key(color, "KelRmaColor", "Value");
  for (const Step& s : listSteps) {
    SCOPED_TRACE("list position " + std::to_string(s.position));
    EXPECT_EQ(a->SetReal(list, s.value, s.position), s.expected);
    ASSERT_EQ(a->GetListSize(list), static_cast<int>(s.after.size()));
    // Positions count from 1, hence the i + 1; position 0 would read as 0.0 on a list.
    for (size_t i = 0; i < s.after.size(); ++i) EXPECT_EQ(a->GetReal(list, static_cast<int>(i) + 1), s.after[i]);
  }
  EXPECT_EQ(a->GetReal(list, 0), 0.0);  // a list has no single value
  EXPECT_EQ(a->GetReal(list, 4), 0.0);

  KelISpecObject_var scalar = Make("KelRmaScalar");
  KelISpecAttrAccess_var s(scalar);
  KelISpecAttrKey* single = Key(scalar, "KelRmaScalar", "Value");
  // Minus zero compares equal to 0.0, so signbit is what tells the stored value from the 0.0 given
  // for a missing one, and shows that the refused write of 1.0 left it alone.
  EXPECT_EQ(s->SetReal(single, -0.0, 0), S_OK);
  EXPECT_TRUE(std::signbit(s->GetReal(single, 0)));
  EXPECT_EQ(s->SetReal(single, 1.0, 1), E_FAIL);
  EXPECT_EQ(s->GetReal(single, 1), 0.0);
  EXPECT_TRUE(std::signbit(s->GetReal(single, 0)));
  EXPECT_EQ(s->GetListSize(single), 1);
}

// A list of reals grown value by value keeps every value through each
// regrowth, and a copy of the feature has the same list.
TEST_F(AttributeTest, RealListsGrownOneByOneKeepTheirValuesAndCopy) {
  KelISpecObject_var matrix = Make("KelRmaMatrix");
  KelISpecAttrAccess_var a(matrix);
  KelISpecAttrKey* list = Key(matrix, "KelRmaMatrix", "Value");
  // Multiples of 0.25 are exact in binary, so the lists can be compared with plain equality:
  // value(0) is 0.5, value(8) is 10.5 and value(16) is 20.5.
  const auto value = [](int i) { return 0.5 + i * 1.25; };
  // An ASSERT in here leaves the lambda and not the test; the failure is still recorded under the
  // current trace.
  const auto expectList = [&](KelISpecAttrAccess* access, int size) {
    ASSERT_EQ(access->GetListSize(list), size);
    for (int i = 0; i < size; ++i) ASSERT_EQ(access->GetReal(list, i + 1), value(i)) << "value " << i + 1;
  };
  // The complete list is read after each append, so a value lost while the list grows is reported
  // at the size where it happened.
  for (int size = 1; size <= 17; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    ASSERT_EQ(a->SetReal(list, value(size - 1), 0), S_OK);
    expectList(a, size);
  }
  // Position 9 holds value(8). It is rewritten inside the full list and then put back to 10.5,
  // because the checks on the copy and the original expect the untouched sequence.
  ASSERT_EQ(a->SetReal(list, -1.0, 9), S_OK);
  EXPECT_EQ(a->GetReal(list, 9), -1.0);
  ASSERT_EQ(a->SetReal(list, value(8), 9), S_OK);
  KelISpecObject_var copy(KelAdopt, matrix->Instanciate(KelUnicodeString("copy"), nullptr, nullptr));
  ASSERT_TRUE(copy);
  expectList(KelISpecAttrAccess_var(copy), 17);
  // Emptying the copy and then finding all 17 values in the original shows that the two do not
  // share one list.
  EXPECT_EQ(A(copy)->UnsetValue(list), S_OK);
  EXPECT_EQ(A(copy)->GetListSize(list), 0);
  expectList(a, 17);
}

// A key of the modeler's interface that the modeler did not make; an
// impostor answers the id of one of the modeler's keys.
class ForeignKey : public KelISpecAttrKey {
 public:
  // The default id of -1 is for the plain foreign key; the impostor passes the id of a real one.
  explicit ForeignKey(int id = -1) : _id(id) {}
  // Name and type are fixed to those of a real value attribute, so a lookup by name and type, or
  // by id, would take the impostor for genuine.
  const char* GetName() const override { return "Value"; }
  KelAttrType GetType() const override { return tk_double; }
  int GetKeyId() const override { return _id; }

 private:
  int _id;
};

TEST_F(AttributeTest, MissingAttributesAndMismatchedKeysWriteNothing) {
  KelISpecObject_var scalar = Make("KelRmaScalar");
  KelISpecObject_var integer = Make("KelRmaInteger");
  KelISpecObject_var shader = Make("KelRmaShader");
  KelISpecAttrAccess_var a(scalar);
  KelISpecAttrKey* integerValue = Key(integer, "KelRmaInteger", "Value");
  KelISpecAttrKey* usage = Key(shader, "KelRmaShader", "Usage");
  KelISpecAttrKey* realValue = Key(scalar, "KelRmaScalar", "Value");
  ASSERT_TRUE(integerValue && usage && realValue);
  // Both attributes are called "Value", so it is the type that separates their keys.
  ASSERT_NE(integerValue, realValue) << "one key per (name, type)";

  KelISpecAttrKey_var foreign(KelAdopt, new ForeignKey());
  // Carries the id of the scalar's own key, the one the feature would accept, so its refusal shows
  // that a matching id is not enough.
  KelISpecAttrKey_var impostor(KelAdopt, new ForeignKey(realValue->GetKeyId()));
  for (KelISpecAttrKey* key :
       {integerValue, usage, foreign.get(), impostor.get(), static_cast<KelISpecAttrKey*>(nullptr)}) {
    EXPECT_EQ(a->HasAttribute(key), 0);
    EXPECT_EQ(a->IsValuated(key), 0);
    // Both setters are tried because the integer and usage keys do take integers: their refusal
    // comes from the scalar not having the attribute, not from a wrong kind.
    EXPECT_EQ(a->SetInteger(key, 4), E_FAIL);
    EXPECT_EQ(a->SetReal(key, 4.0), E_FAIL);
    EXPECT_EQ(a->UnsetValue(key), E_FAIL);
    EXPECT_EQ(a->GetInteger(key), 0);
    EXPECT_EQ(a->GetListSize(key), 0);
    // A refused link list is a null pointer, not an empty list; the fixture's List helper turns
    // both into an empty vector.
    EXPECT_EQ(a->ListSpecObjects(key), nullptr);
  }
  EXPECT_EQ(a->IsValuated(realValue), 0) << "no write reached the real value";
}

TEST_F(AttributeTest, ColourVectorAndMatrixShareOneValueKey) {
  KelISpecObject_var color = Make("KelRmaColor");
  KelISpecObject_var vector = Make("KelRmaVector");
  KelISpecObject_var matrix = Make("KelRmaMatrix");
  KelISpecAttrKey* key = Key(color, "KelRmaColor", "Value");
  ASSERT_NE(key, nullptr);
  // Naming the colour start-up while passing the vector's access shows that resolution works
  // across start-ups that share the attribute.
  EXPECT_EQ(Key(vector, "KelRmaColor", "Value"), key);
  EXPECT_EQ(Key(matrix, "KelRmaColor", "Value"), key);
  EXPECT_EQ(Key(vector, "KelRmaVector", "Value"), key);
  EXPECT_STREQ(key->GetName(), "Value");
  EXPECT_EQ(key->GetType(), tk_list_double);
  // Each feature is new, so position 0 appends its first element and position 1 reads it back.
  for (KelISpecObject* f : {color.get(), vector.get(), matrix.get()}) {
    KelISpecAttrAccess_var a(f);
    EXPECT_EQ(a->SetReal(key, 0.5, 0), S_OK);
    EXPECT_EQ(a->GetReal(key, 1), 0.5);
  }
  // An attribute declared on the parent is served by the same key on every
  // typed parameter.
  EXPECT_EQ(Key(color, "KelRmaParameter", "Name"), Key(matrix, "KelRmaScalar", "Name"));
}

TEST_F(AttributeTest, KeyResolutionIsStoredInTheRecordOnlyWhenItSucceeds) {
  KelISpecObject_var shader = Make("KelRmaShader");
  KelISpecAttrAccess_var access(shader);
  // The last member is the slot where Get stores the key it resolved; it starts as null.
  KelSpecAttrKeyServices unknownStartUp = {"KelRmaCatalog", "NoSuchStartUp", "Usage", nullptr};
  KelSpecAttrKeyServices unknownAttribute = {"KelRmaCatalog", "KelRmaShader", "NoSuchAttribute", nullptr};
  KelSpecAttrKeyServices usage = {"KelRmaCatalog", "KelRmaShader", "Usage", nullptr};
  EXPECT_EQ(KelSpecAttrKeyServices::Get(unknownStartUp, access), nullptr);
  EXPECT_EQ(KelSpecAttrKeyServices::Get(unknownAttribute, access), nullptr);
  // The names in this record are valid and just the access is missing. Its slot stays null, so the
  // same record can be resolved further down.
  EXPECT_EQ(KelSpecAttrKeyServices::Get(usage, nullptr), nullptr);
  EXPECT_EQ(unknownStartUp._key, nullptr);
  EXPECT_EQ(unknownAttribute._key, nullptr);
  EXPECT_EQ(usage._key, nullptr);

  KelISpecAttrKey* key = KelSpecAttrKeyServices::Get(usage, access);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(usage._key, key);
  // This value is read again after the catalogs are forgotten, to show that the key still reaches
  // the same attribute.
  EXPECT_EQ(access->SetInteger(key, 2), S_OK);

  // Keys outlive the catalogs: after the catalogs are forgotten and read
  // again, the cached key still addresses the same attribute.
  KelForgetFeatureCatalogs();
  // A new record with an empty slot makes Get resolve the names anew; the first record already has
  // its key stored.
  KelSpecAttrKeyServices again = {"KelRmaCatalog", "KelRmaShader", "Usage", nullptr};
  EXPECT_EQ(KelSpecAttrKeyServices::Get(again, access), key);
  EXPECT_EQ(access->GetInteger(key), 2);
  // Made after the catalogs were forgotten, so it shows that the old key also fits features
  // created later.
  KelISpecObject_var fresh = Make("KelRmaShader");
  EXPECT_EQ(KelISpecAttrAccess_var(fresh)->HasAttribute(key), 1);
}

// Keeps what it is told in two parallel vectors: entry i of sources belongs to entry i of names.
class RecordingObserver : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override {
    sources.push_back(source);
    names.push_back(event.GetEventName());
  }
  // Plain pointers that hold no reference; the test compares them by address.
  std::vector<KelBaseUnknown*> sources;
  std::vector<std::string> names;
};

TEST_F(AttributeTest, EventsReachObserversWithTheFeatureAsSource) {
  KelISpecObject_var f = Make("KelRmaShader");
  RecordingObserver observer;
  KelAddModelObserver(&observer);
  {
    KelModifyAttribut event(f, KelBaseUnknown_var(f.get()), IID_KelIGraphicMaterial(), KelAttributKindAll,
                            KelPathElement());
    EXPECT_EQ(KelIModelEvents_var(f)->Dispatch(event), S_OK);
    // Interface views of one feature may differ in address, so the source is compared with the
    // KelBaseUnknown view, which is the same whichever view it was asked from.
    KelBaseUnknown_var identity(f.get());
    ASSERT_EQ(observer.sources.size(), 1u);
    EXPECT_EQ(observer.sources[0], identity.get());
    EXPECT_EQ(observer.names[0], "KelModifyAttribut");

    // The variable f still refers to the object after Remove, so calling it remains valid. The
    // dispatch is refused, and the count staying at 1 shows that the observer was not called.
    LifeCycleObject_var(f)->Remove();
    EXPECT_EQ(KelIModelEvents_var(f)->Dispatch(event), E_FAIL);
    EXPECT_EQ(observer.sources.size(), 1u);
  }
  KelRemoveModelObserver(&observer);
}

TEST_F(AttributeTest, IdentityAndInterfacesOfAFeature) {
  KelISpecObject_var f = Make("KelRmaScalar", "Kd");
  KelBaseUnknown_var identity(f.get());
  // The list holds bare pointers taken from temporary variables; f holds the reference that keeps
  // them usable during the loop.
  for (KelBaseUnknown* view : std::initializer_list<KelBaseUnknown*>{
           KelISpecAttrAccess_var(f).get(), LifeCycleObject_var(f).get(), KelIModelEvents_var(f).get(), f.get()}) {
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(KelBaseUnknown_var(view).get(), identity.get());
    EXPECT_EQ(view->GetImpl(), identity.get());
  }
  EXPECT_STREQ(f->GetMetaObject()->ClassName(), "KelFeature");
  EXPECT_EQ(Text(f->GetTypeName()), "KelRmaScalar");
  EXPECT_EQ(Text(f->GetDisplayName()), "Kd");
  EXPECT_EQ(f->IsStartUp(), 0);
  // For a feature made directly from a start-up, GetStartUp and GetReference must lead to the same
  // object.
  KelISpecObject_var startUp(KelAdopt, f->GetStartUp());
  EXPECT_EQ(startUp->IsStartUp(), 1);
  EXPECT_EQ(Text(startUp->GetTypeName()), "KelRmaScalar");
  KelISpecObject_var reference(KelAdopt, f->GetReference());
  EXPECT_EQ(reference.get(), startUp.get());
  // A start-up declares attributes but holds no values.
  KelISpecAttrAccess_var su(startUp);
  KelISpecAttrKey* value = Key(f, "KelRmaScalar", "Value");
  // The key was resolved through the feature, yet the start-up knows it too: declaring an
  // attribute and holding a value are separate, so the write that follows is refused.
  EXPECT_EQ(su->HasAttribute(value), 1);
  EXPECT_EQ(su->SetReal(value, 1.0), E_FAIL);
  EXPECT_EQ(KelIContainer_var(KelAdopt, startUp->GetContainer()).get(), nullptr);
}

// A feature (and a start-up) implements four interfaces itself: it is a kind
// of each, and of its own class, by name and by query.
TEST_F(AttributeTest, AFeatureIsAKindOfTheInterfacesItImplements) {
  KelISpecObject_var f = Make("KelRmaScalar");
  KelISpecObject_var startUp(KelAdopt, f->GetStartUp());
  for (KelISpecObject* object : {f.get(), startUp.get()}) {
    SCOPED_TRACE(object->IsStartUp() ? "start-up" : "feature");
    for (const char* kind : {"KelFeature", "KelBaseUnknown", "KelISpecObject", "KelISpecAttrAccess", "LifeCycleObject",
                             "KelIModelEvents"}) {
      EXPECT_EQ(object->IsAKindOf(kind), 1) << kind;
      // The variable adopts the answer, so the reference from each query is released before the
      // next round. A refused query gives null and leaves nothing to release.
      KelBaseUnknown_var answer(KelAdopt, object->QueryInterface(kind));
      EXPECT_NE(answer.get(), nullptr) << kind;
    }
    for (const char* other : {"KelIContainer", "KelISpecAttrKey", "KelDialog"}) {
      EXPECT_EQ(object->IsAKindOf(other), 0) << other;
      EXPECT_EQ(object->QueryInterface(other), nullptr) << other;
    }
  }
}

TEST_F(AttributeTest, ContainersAreFoundByNameAndListedInCreationOrder) {
  // "Features" is the name that GetContainer uses when called without an argument, so this finds
  // the fixture's container and creates no second one.
  KelIContainer_var again(KelAdopt, _document->GetContainer("Features"));
  EXPECT_EQ(again.get(), _container.get());
  KelIContainer_var other(KelAdopt, _document->GetContainer("Other"));
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), _container.get());
  EXPECT_STREQ(other->GetContainerName(), "Other");
  EXPECT_EQ(other->GetDocument(), _document.get());
  // An explicit null is no name and gives null, unlike leaving the argument out.
  EXPECT_EQ(_document->GetContainer(nullptr), nullptr);

  std::unique_ptr<KelListValKelBaseUnknown_var> containers(_document->ListContainers());
  ASSERT_EQ(containers->Size(), 2);
  // List positions start at 1, and the fixture's container comes first because SetUp asked for it
  // before "Other" existed.
  EXPECT_EQ(KelIContainer_var((*containers)[1].get()).get(), _container.get());
  EXPECT_EQ(KelIContainer_var((*containers)[2].get()).get(), other.get());

  // The two declarations run from left to right, which fixes the order that ListMembers is checked
  // for.
  KelISpecObject_var first = Make("KelRmaScalar", other, "first"), second = Make("KelRmaShader", other, "second");
  KelISpecObject_var here = Make("KelRmaScalar");
  // The count spans the document: two features in "Other" and one in the fixture's container.
  EXPECT_EQ(_document->FeatureCount(), 3);
  std::unique_ptr<KelListValKelBaseUnknown_var> members(other->ListMembers());
  ASSERT_EQ(members->Size(), 2);
  EXPECT_EQ(KelISpecObject_var((*members)[1].get()).get(), first.get());
  EXPECT_EQ(KelISpecObject_var((*members)[2].get()).get(), second.get());
  EXPECT_EQ(KelIContainer_var(KelAdopt, first->GetContainer()).get(), other.get());
}

TEST_F(AttributeTest, FeaturesOfAClosedDocumentFailCleanly) {
  KelISpecObject_var shader = Make("KelRmaShader");
  KelISpecObject_var parameter = Make("KelRmaScalar");
  KelISpecAttrKey* parameters = Key(shader, "KelRmaShader", "Parameters");
  KelISpecAttrKey* value = Key(parameter, "KelRmaScalar", "Value");
  ASSERT_EQ(KelISpecAttrAccess_var(shader)->SetSpecObject(parameters, parameter), S_OK);
  ASSERT_EQ(KelISpecAttrAccess_var(parameter)->SetReal(value, 1.0), S_OK);
  // A second reference, so that the container object can still be questioned once the document is
  // gone.
  KelIContainer_var container = _container;
  EXPECT_EQ(_document->FeatureCount(), 2);
  // Drops the container before the document, in the same order as TearDown, which later finds both
  // already empty and can clear them again without harm.
  _container = nullptr;
  _document.reset();

  // The two variables keep the feature objects alive past their document, so each call reaches an
  // object and must answer for itself that its data is gone.
  for (KelISpecObject* f : {shader.get(), parameter.get()}) {
    KelISpecAttrAccess_var a(f);
    EXPECT_EQ(Text(f->GetTypeName()), "");
    EXPECT_EQ(f->GetFather(), nullptr);
    EXPECT_EQ(f->GetContainer(), nullptr);
    EXPECT_EQ(f->Instanciate(KelUnicodeString("x"), nullptr, nullptr), nullptr);
    EXPECT_EQ(a->HasAttribute(value), 0);
    EXPECT_EQ(a->SetReal(value, 2.0), E_FAIL);
    // The parameter held 1.0 before the closing, so 0.0 shows that neither the old value nor the
    // refused 2.0 can be read.
    EXPECT_EQ(a->GetReal(value), 0.0);
    EXPECT_EQ(a->ListSpecObjects(parameters), nullptr);
    EXPECT_EQ(LifeCycleObject_var(f)->Remove(), E_FAIL);
  }
  EXPECT_EQ(container->GetDocument(), nullptr);
  std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
  // ListMembers of a closed container still gives a list, with no members, where ListSpecObjects
  // of a feature gives null.
  EXPECT_EQ(members->Size(), 0);
  KelOsmSUHandler handler(KelUnicodeString("KelRmaScalar"), KelUnicodeString(), KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var made;
  EXPECT_EQ(handler.Instanciate(made, container, KelUnicodeString()), E_FAIL) << "a closed container takes no feature";
  EXPECT_EQ(made.get(), nullptr);
}

}  // namespace

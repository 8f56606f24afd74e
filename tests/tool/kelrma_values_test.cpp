// Command-line values of the kelrma host: every kind parses what `set`
// documents, refuses what it should with a message naming the parameter, and
// formats values so that they read back the same.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "KelRmaText.h"
#include "KelRmaValues.h"

namespace {

// Feeds words to the parser for a named value kind and compares either the formatted result or the
// refusal. A case with a formatted text must be accepted and its message is not read; a case with
// a null formatted text must be refused and needs a message, because the test searches for it. The
// remaining tests take the formatter, the comparison and the shortening on their own, with values
// chosen at the edges of float and of UTF-8.
struct ParseCase {
  const char* type;
  std::vector<std::string> words;
  const char* formatted;  // null: the words must be refused
  const char* message;    // a part of the refusal's message
};

// gtest finds this operator through the argument's type and uses it to name a failing case; the
// brackets keep word borders visible, so {"0.1, 0.2", "0.3,1"} is not mistaken for four words.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) {
  out << c.type << " <-";
  for (const std::string& word : c.words) out << " [" << word << "]";
  return out;
}

class ParseValue : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseValue, AcceptsOrRefuses) {
  const ParseCase& c = GetParam();
  const KelRmaValueKind* kind = KelRmaFindValueKind(c.type);
  ASSERT_NE(kind, nullptr);
  if (c.formatted) {
    KelRmaValue value = KelRmaParseValue(*kind, c.words, "p");
    EXPECT_EQ(KelRmaFormatValue(*kind, value), c.formatted);
  } else {
    // ADD_FAILURE records that no exception came. Only KelRmaHostError is caught, so a refusal
    // thrown as another type also fails the test.
    try {
      KelRmaParseValue(*kind, c.words, "p");
      ADD_FAILURE() << "accepted";
    } catch (const KelRmaHostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find('p'), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseValue,
    testing::Values(
        ParseCase{"KelRmaBoolean", {"true"}, "true", nullptr}, ParseCase{"KelRmaBoolean", {"OFF"}, "false", nullptr},
        ParseCase{"KelRmaBoolean", {"maybe"}, nullptr, "not true or false"},
        ParseCase{"KelRmaInteger", {"42"}, "42", nullptr}, ParseCase{"KelRmaInteger", {"-7"}, "-7", nullptr},
        ParseCase{"KelRmaInteger", {"4.5"}, nullptr, "not a 32-bit integer"},
        ParseCase{"KelRmaInteger", {"2147483648"}, nullptr, "not a 32-bit integer"},
        ParseCase{"KelRmaInteger", {"12abc"}, nullptr, "not a 32-bit integer"},
        ParseCase{"KelRmaScalar", {"0.25"}, "0.25", nullptr}, ParseCase{"KelRmaScalar", {"0.1"}, "0.1", nullptr},
        ParseCase{"KelRmaScalar", {"abc"}, nullptr, "\"abc\" is not a number"},
        ParseCase{"KelRmaScalar", {"nan"}, nullptr, "not a finite number"},
        ParseCase{"KelRmaScalar", {"-inf"}, nullptr, "\"-inf\" is not a finite number"},
        ParseCase{"KelRmaScalar", {"1e39"}, nullptr, "\"1e39\" is out of the float range"},
        ParseCase{"KelRmaScalar", {"1e-50"}, nullptr, "\"1e-50\" is out of the float range"},
        ParseCase{"KelRmaScalar", {"-.5"}, "-0.5", nullptr}, ParseCase{"KelRmaScalar", {"+.5"}, "0.5", nullptr},
        ParseCase{"KelRmaScalar", {"+-1"}, nullptr, "is not a number"},
        ParseCase{"KelRmaColor", {"-0.1,2,3,1"}, "-0.1,2,3,1", nullptr},
        ParseCase{"KelRmaScalar", {"1", "2"}, nullptr, "2 numbers given"},
        ParseCase{"KelRmaColor", {"0.1,0.2,0.3,1"}, "0.1,0.2,0.3,1", nullptr},
        ParseCase{"KelRmaColor", {"0.1", "0.2", "0.3", "1"}, "0.1,0.2,0.3,1", nullptr},
        ParseCase{"KelRmaColor", {"0.1, 0.2", "0.3,1"}, "0.1,0.2,0.3,1", nullptr},
        ParseCase{"KelRmaColor", {"0.1,0.2,0.3"}, nullptr, "3 numbers given"},
        ParseCase{"KelRmaColor", {"0.1,,0.3,1"}, nullptr, "\"\" is not a number"},
        ParseCase{"KelRmaVector", {"0", "0", "1"}, "0,0,1", nullptr},
        ParseCase{"KelRmaVector", {"0", "0", "1", "0"}, nullptr, "4 numbers given"},
        ParseCase{"KelRmaMatrix", {"1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"}, "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1", nullptr},
        ParseCase{"KelRmaMatrix", {"1,0,0,0,0,1,0,0,0,0,1,0,0,0,0"}, nullptr, "15 numbers given"},
        ParseCase{"KelRmaString", {"matte finish"}, "\"matte finish\"", nullptr},
        ParseCase{"KelRmaString", {"say \"hi\"\n"}, "\"say \\\"hi\\\"\\n\"", nullptr},
        // Control characters and bytes that are not UTF-8 are shown as escapes.
        ParseCase{"KelRmaString",
                  {"\x1b]0;title\x07\xc2\x9b"
                   "2J \xff caf\xc3\xa9 a\\b"},
                  "\"\\x1b]0;title\\x07\\xc2\\x9b2J \\xff caf\xc3\xa9 a\\\\b\"",
                  nullptr},
        ParseCase{"KelRmaString", {"two", "words"}, nullptr, "quote a text"},
        ParseCase{"KelRmaTexture", {"textures/wood grain.png"}, "\"textures/wood grain.png\"", nullptr},
        ParseCase{"KelRmaTexture", {""}, "\"\"", nullptr}, ParseCase{"KelRmaColor", {}, nullptr, "no value given"},
        ParseCase{"KelRmaVoid", {"x"}, nullptr, "use `kelrma link`"}));

TEST(FormatFloat, ShortestTextReadsBackToTheSameFloat) {
  // 16777217 is 2^24 + 1, which float cannot hold, so the literal is already rounded to 16777216;
  // the last value is the largest finite float.
  for (float value : {0.1f, 1.0f / 3.0f, 16777217.0f, -2.5e-7f, 3.4028235e38f}) {
    const std::string text = KelRmaFormatFloat(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    // Nine significant digits are enough to identify any float; with a sign, a point and an
    // exponent such as e-38 that makes 1 + 9 + 1 + 4 = 15 characters.
    EXPECT_LE(text.size(), 15u) << text;
  }
  EXPECT_EQ(KelRmaFormatFloat(0.1f), "0.1");
}

// The parameters take a value == to the stored one as unchanged: so must
// the host, or setting -0 over 0 reads as a write that did not happen.
TEST(SameValue, ComparesFloatsAsTheParametersDo) {
  const KelRmaValueKind& color = *KelRmaFindValueKind("KelRmaColor");
  KelRmaValue a, b;
  a.reals[0] = 0.0f;
  b.reals[0] = -0.0f;
  EXPECT_TRUE(KelRmaSameValue(color, a, b));
  // Rounds to the smallest positive float, so the comparison must be exact, without a tolerance,
  // and must reach the colour's fourth number.
  b.reals[3] = 1e-45f;
  EXPECT_FALSE(KelRmaSameValue(color, a, b));
}

TEST(ShortenedValue, CutsLongTextsOnACharacterAndSaysHowLongTheyWere) {
  const KelRmaValueKind& text = *KelRmaFindValueKind("KelRmaString");
  KelRmaValue value;
  // Five characters in seven bytes, as each accented letter takes two.
  value.text = KelString(std::string(3, 'a') + "\xc3\xa9\xc3\xa9");
  // The limit counts characters, not bytes or the quotes: a cut after four bytes would split the
  // first accented letter. A text exactly as long as the limit, as in the next check, stays whole
  // and gets no note.
  EXPECT_EQ(KelRmaShortenedValue(text, value, 4), "\"aaa\xc3\xa9\"... (5 characters)");
  EXPECT_EQ(KelRmaShortenedValue(text, value, 5), "\"aaa\xc3\xa9\xc3\xa9\"");
}

// The table of remembered texts holds fewer values than a document may
// have: a value that took another's place never answers for it.
TEST(ShortestFloats, EachValueHasItsOwnTextAlsoAfterOthersTookItsPlace) {
  KelRmaShortestFloats floats;
  std::vector<float> values;
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<float>(i) * 0.37f - 900.0f);
  values.push_back(-0.0f);
  values.push_back(std::numeric_limits<float>::denorm_min());
  for (int round = 0; round < 2; ++round)
    for (float value : values) ASSERT_EQ(floats.Of(value), KelRmaFormatFloat(value)) << value;
}

// The length of a UTF-8 sequence, and for bytes that are not one how many
// begin one: what `show --json` replaces by one U+FFFD before it reads on.
TEST(Utf8Sequence, GivesTheLengthOrHowManyBytesBeginOne) {
  struct Case {
    const char* text;
    size_t length;
    size_t fitting;  // when length is 0
  };
  const Case cases[] = {
      {"a", 1, 0},
      {"\xc3\xa9", 2, 0},
      {"\xe2\x82\xac", 3, 0},
      {"\xf0\x9f\x98\x80", 4, 0},
      {"\x80", 0, 0},              // a continuation byte begins none
      {"\xc0\xaf", 0, 0},          // an overlong lead
      {"\xff", 0, 0},              // no lead at all
      {"\xe0\x80\x80", 0, 1},      // overlong
      {"\xed\xa0\x80", 0, 1},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 1},  // past U+10FFFF
      {"\xe2\x82", 0, 2},          // cut by the end
      {"\xf0\x9f\x98\x41", 0, 3},  // cut by an "A"
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    size_t fitting = 99;
    SCOPED_TRACE(KelRmaSafeText(text));
    EXPECT_EQ(KelRmaUtf8Sequence(text, 0, &fitting), c.length);
    if (!c.length) {
      EXPECT_EQ(fitting, c.fitting);
    }
  }
}

}  // namespace

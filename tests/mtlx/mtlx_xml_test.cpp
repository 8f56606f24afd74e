// Reading a MaterialX file's XML: the place a message gives for an element
// (the tree is parsed in place, which rewrites line ends and entities in the
// buffer), an attribute given twice among few or many, and the set of names
// that finds one given twice while reused from element to element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KelMtlxXml.h"

namespace {

using kel_mtlx::NameSet;
using kel_mtlx::XmlFile;

TEST(MtlxXml, AnElementsLineCountsTheLinesOfTheFileAsWritten) {
  // Line ends in CRLF, a value spanning lines, entities: the lines are those
  // of the file, not of the buffer after the parse.
  const std::string text =
      "<?xml version=\"1.0\"?>\r\n<materialx version=\"1.39\">\r\n"
      "<a name=\"x&amp;&#10;y\" doc=\"one\r\ntwo\nthree\"/>\r\n"
      "<b name=\"b\"/>\n</materialx>\n";
  XmlFile file;
  std::string error;
  ASSERT_TRUE(file.LoadText("t.mtlx", text, error)) << error;
  EXPECT_EQ(file.Where(file.Root()), "t.mtlx:2");
  EXPECT_EQ(file.LineOf(file.Root().child("a")), 3);
  EXPECT_EQ(file.LineOf(file.Root().child("b")), 6);
}

TEST(MtlxXml, AnAttributeGivenTwiceIsTheFirstOneWhoseNameCameBefore) {
  const struct {
    const char* name;
    std::string attributes;
    const char* repeated;
  } cases[] = {
      {"few", "a='1' b='2' a='3' b='4'", "a"},
      // Past the few compared in turn: the one reported is the first in
      // order whose name came before, not the first name that has two.
      {"many", "a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a4='' a2=''", "a4"},
      {"many, the last", "a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10='' a11='' a1=''", "a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmlFile file;
    std::string error;
    EXPECT_FALSE(file.LoadText("t.mtlx", "<materialx>\n<n " + c.attributes + "/>\n</materialx>\n", error));
    EXPECT_EQ(error, std::string("t.mtlx:2: not well-formed XML: attribute ") + c.repeated + " is given twice");
  }
}

TEST(MtlxXml, NameSetFindsANameGivenTwiceAndForgetsEachElementsNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("n" + std::to_string(i));
  NameSet set;
  // Few and many names of one element: each new one is added, a repeat
  // gives the first one's place.
  for (size_t count : {3u, 8u, 9u, 1000u}) {
    SCOPED_TRACE(count);
    set.Clear();
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(set.Insert(names[i], i), NameSet::kNone) << names[i];
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(set.Insert(names[i], 5000 + i), i) << names[i];
    EXPECT_EQ(set.Insert("other", 7), NameSet::kNone);
  }
  // The next element starts empty, after a large one and after a small one.
  set.Clear();
  EXPECT_EQ(set.Insert(names[999], 0), NameSet::kNone);
  EXPECT_EQ(set.Insert(names[0], 1), NameSet::kNone);
  EXPECT_EQ(set.Insert(names[0], 2), 1u);
}

}  // namespace

// Documents on disk: exact round trips of every value kind and link shape,
// files of the previous version, saves that fail half-way, and files that
// must be refused whole.
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "KelFeaturesTest.h"
#include "testing/KelFaults.h"
#include "support/KelTestSupport.h"

namespace {

// Writes two lower-case digits per byte, high half first, so "p\xff" becomes "70ff". Names with
// newlines, zero bytes or invalid UTF-8 therefore stay on one readable line of a description, and
// two texts that differ in one byte never look alike.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned: where plain char is signed, a byte such as 0xff would be negative, and
  // shifting it right would index before the start of the digit table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reals are compared by their 64 bits and not with ==, which takes -0.0 for 0.0 and finds a NaN
// unequal to itself. Here 0.0 gives "0" and -0.0 gives "9223372036854775808".
std::string Bits(double v) {
  uint64_t bits;
  // Copying the bytes is the well-defined way to see a double as an integer; reading it through a
  // cast pointer would break the aliasing rules.
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits);
}

// Collects the catalog's attribute keys once per test. Describe and Answers go through that list
// for every feature, so an attribute missing from the list would go unnoticed in every comparison
// built on them.
class DocumentTest : public KelFeaturesTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the features made below, and the document the tests use,
    // rely on the state of the base fixture.
    KelFeaturesTest::SetUp();
    // Every attribute key of the rendering-material catalog.
    KelISpecObject_var shader = Make("KelRmaShader");
    // Keys are got from a feature that has the attribute, so a shader is made just for asking and
    // removed again further down.
    const char* shaderAttributes[] = {"Usage", "Version", "Parameters", "Nodes", "OutputType"};
    for (const char* a : shaderAttributes) _keys.push_back(Key(shader, "KelRmaShader", a));
    const char* kinds[] = {"KelRmaBoolean", "KelRmaInteger", "KelRmaScalar",
                           "KelRmaString",  "KelRmaColor",   "KelRmaTexture"};
    // Each of these kinds has its own "Value" attribute of another type, which gives six keys of
    // the same name. This is why K looks a key up by name and type together.
    for (const char* kind : kinds) {
      KelISpecObject_var p = Make(kind);
      _keys.push_back(Key(p, kind, "Value"));
      // The feature served only to get the key. Left in place it would show up in the counts and
      // descriptions of the tests, which expect just the features they make themselves.
      LifeCycleObject_var(p)->Remove();
    }
    // These three are asked for under the type name KelRmaParameter, with the shader as the
    // feature in hand, so the shader may only be removed after this loop.
    for (const char* a : {"Name", "Group", "Node"}) _keys.push_back(Key(shader, "KelRmaParameter", a));
    LifeCycleObject_var(shader)->Remove();
    // A null key would be dereferenced by K and Describe, so the test stops here if the catalog
    // lacks one of the attributes.
    for (KelISpecAttrKey* k : _keys) ASSERT_NE(k, nullptr);
    // Lies in the scratch folder, and nothing is written there yet. Some tests count the files in
    // that folder after a failed save and rely on it holding this document alone.
    _path = (std::filesystem::path(_scratch.path()) / "doc.kelrma").string();
  }

  // Everything a document holds, in a comparable form.
  std::string Describe(KelDocument& document) const {
    // Gives each feature its place in the walk over all containers. Addresses differ between a
    // document and its reloaded copy, but these numbers agree when both hold the same features in
    // the same order. They must all be known before anything is printed, since a link may name a
    // later feature or one in another container.
    std::map<KelBaseUnknown*, int> index;
    std::vector<KelISpecObject_var> all;
    std::ostringstream out;
    // The caller owns the list that is returned; the unique_ptr deletes it, also when a test
    // leaves early.
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (const KelBaseUnknown_var& c : *containers) {
      std::unique_ptr<KelListValKelBaseUnknown_var> members(KelIContainer_var(c.get())->ListMembers());
      for (const KelBaseUnknown_var& m : *members) {
        // The number is the count of features seen so far, taken before this one is added: the
        // first feature gets 0, and numbering runs on from one container into the next.
        index[m.get()] = static_cast<int>(all.size());
        all.emplace_back(m.get());
      }
    }
    // Converts to KelBaseUnknown before the lookup because the map is keyed by that interface's
    // pointer, and the KelISpecObject pointer of the same feature need not be equal to it. A null
    // feature prints "-".
    auto id = [&index](KelISpecObject* f) { return f ? std::to_string(index[KelBaseUnknown_var(f).get()]) : "-"; };
    for (const KelBaseUnknown_var& c : *containers) {
      KelIContainer_var container(c.get());
      out << "container " << Hex(container->GetContainerName()) << "\n";
      std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
      for (const KelBaseUnknown_var& m : *members) {
        KelISpecObject_var f(m.get());
        // Results of GetFather and GetReference are wrapped with KelAdopt, unlike the pointer
        // borrowed from the list on the line above. The reference prints as a type name when it is
        // a start-up, and as a feature number when the feature was made from another one.
        KelISpecObject_var father(KelAdopt, f->GetFather()), reference(KelAdopt, f->GetReference());
        out << " " << id(f) << " " << Text(f->GetTypeName()) << " name=" << Hex(Text(f->GetDisplayName()))
            << " father=" << id(father)
            << " reference=" << (reference && reference->IsStartUp() ? Text(reference->GetTypeName()) : id(reference))
            << "\n";
        KelISpecAttrAccess_var a(f);
        for (KelISpecAttrKey* k : _keys) {
          // The key list covers all the kinds, so most keys do not apply to a given feature.
          // Attributes without a value print no line, while a valued but empty text prints its
          // name with nothing after it; the two cases stay distinct.
          if (!a->HasAttribute(k) || !a->IsValuated(k)) continue;
          out << "  " << k->GetName() << ":";
          switch (k->GetType()) {
            case tk_integer: out << a->GetInteger(k); break;
            case tk_boolean: out << a->GetBoolean(k); break;
            case tk_double: out << Bits(a->GetReal(k)); break;
            case tk_list_double:
              // Positions in attribute lists start at 1, so the loop includes the size itself.
              for (int i = 1; i <= a->GetListSize(k); ++i) out << " " << Bits(a->GetReal(k, i));
              break;
            case tk_string: out << Hex(Text(a->GetString(k))); break;
            case tk_octet: {
              // Kept in a variable because begin and end must come from one and the same sequence;
              // two calls of GetOctets would give iterators into two different temporaries.
              const _SEQUENCE_octet o = a->GetOctets(k);
              // The brackets mark where the octets begin and end, so a valued empty sequence
              // prints as "[]".
              out << "[" << Hex(std::string(o.begin(), o.end())) << "]";
              break;
            }
            case tk_specobject: out << id(KelISpecObject_var(KelAdopt, a->GetSpecObject(k))); break;
            case tk_list_specobject:
              for (int i = 1; i <= a->GetListSize(k); ++i)
                out << " " << id(KelISpecObject_var(KelAdopt, a->GetSpecObject(k, i)));
              break;
          }
          out << "\n";
        }
      }
    }
    return out.str();
  }

  // One feature of every kind, every value kind and link shape, odd texts
  // and reals, two containers, a feature made from another and a hole.
  void BuildEveryKind() {
    using A = KelISpecAttrAccess_var;
    // The length is given because the name holds a zero byte: built from the literal alone, the
    // string would end there and lose the "x". Its five bytes are 70 ff fe 00 78, which are not
    // valid UTF-8.
    const std::string oddName("p\xff\xfe\0x", 5);
    // The order in which features are made here decides their ids in the version 1 text further
    // down: Shader 0, Sub 1, then On to Link 2 to 8. "Gone" is made in between and removed later,
    // so it takes no id. Reordering these lines means rewriting that text.
    KelISpecObject_var shader = Make("KelRmaShader", "Shader"), sub = Make("KelRmaShader", "Sub");
    KelISpecObject_var gone = Make("KelRmaScalar", "Gone");
    KelISpecObject_var b = Make("KelRmaBoolean", "On"), i = Make("KelRmaInteger", "Count");
    KelISpecObject_var r = Make("KelRmaScalar"), s = Make("KelRmaString", "Label");
    KelISpecObject_var c = Make("KelRmaColor", "Tint"), t = Make("KelRmaTexture", "Map"),
                       v = Make("KelRmaVoid", "Link");
    A(shader)->SetInteger(K("Usage", tk_integer), -3);
    // The least int has no positive counterpart, so a reader that parses the digits first and
    // negates them afterwards in an int would overflow.
    A(shader)->SetInteger(K("Version", tk_integer), std::numeric_limits<int>::min());
    // A valid two-byte character followed by a byte that can't stand alone: the text as a whole is
    // not UTF-8 and has to be saved in another form, as hexadecimal in the version 1 text.
    A(shader)->SetString(K("OutputType", tk_string), KelUnicodeString("KelRma\xc3\xa9\xff"));
    // The order of the links matters as much as their targets: the saved list reads 2 to 8, in the
    // order of this loop.
    for (KelISpecObject* p : {b.get(), i.get(), r.get(), s.get(), c.get(), t.get(), v.get()})
      ASSERT_EQ(A(shader)->SetSpecObject(K("Parameters", tk_list_specobject), p), S_OK);
    // Sub becomes a child of the shader through this second list. The "Node" links to it below are
    // plain links and leave its father as it is.
    ASSERT_EQ(A(shader)->SetSpecObject(K("Nodes", tk_list_specobject), sub), S_OK);
    A(b)->SetBoolean(K("Value", tk_boolean), 1);
    A(i)->SetInteger(K("Value", tk_integer), 2147483647);
    A(r)->SetReal(K("Value", tk_double), 0.1);
    A(r)->SetString(K("Name", tk_string), KelUnicodeString(oddName));
    // Eighteen bytes counting the zero byte: five for the first line with its newline, eight for
    // the quoted word, a tab, the zero byte and "end". The length keeps what follows the zero.
    A(s)->SetString(K("Value", tk_string), KelUnicodeString(std::string("line\n\"quoted\"\t\0end", 18)));
    // Position 0 appends, so the list keeps the order written here. The values are ones a decimal
    // text easily loses: the sign of zero, the smallest subnormal, infinity and a real near the
    // top of the range.
    for (double d : {-0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(), 1e308})
      A(c)->SetReal(K("Value", tk_list_double), d, 0);
    // A zero, the highest byte value and the two characters that JSON strings must escape;
    // together "00ff225c" in hexadecimal.
    A(t)->SetOctets(K("Value", tk_octet), _SEQUENCE_octet{0, 255, '"', '\\'});
    A(i)->SetString(K("Group", tk_string), KelUnicodeString(""));  // valued, empty
    ASSERT_EQ(A(r)->SetSpecObject(K("Node", tk_specobject), sub), S_OK);
    ASSERT_EQ(A(v)->SetSpecObject(K("Node", tk_specobject), sub), S_OK);
    // A hole among the linked features: one removed after it was linked.
    ASSERT_EQ(A(shader)->SetSpecObject(K("Parameters", tk_list_specobject), gone), S_OK);
    ASSERT_EQ(A(gone)->SetSpecObject(K("Node", tk_specobject), sub), S_OK);
    // Removing the feature also takes it out of the shader's list: the version 1 text shows only 2
    // to 8 under "Parameters", with no gap or null in its place.
    ASSERT_EQ(LifeCycleObject_var(gone)->Remove(), S_OK);
    // A second container, linking into the first; a feature made from another.
    KelIContainer_var other(KelAdopt, _document->GetContainer("Other\xff"));
    KelISpecObject_var outside = Make("KelRmaShader", other, "Outside");
    ASSERT_EQ(
        A(outside)->SetSpecObject(K("Nodes", tk_list_specobject), KelISpecObject_var(Make("KelRmaShader", other))),
        S_OK);
    // The copy takes over the scalar's name value, real and link, but its reference is the scalar
    // itself and not a start-up. It also lives in another container than its reference, so both
    // must be found across containers on loading.
    KelISpecObject_var copy(KelAdopt, r->Instanciate(KelUnicodeString("Copy"), other, nullptr));
    ASSERT_TRUE(copy);
    // Gives the copy a father in its own container, while its reference and its "Node" link still
    // lead into the first one.
    ASSERT_EQ(A(outside)->SetSpecObject(K("Parameters", tk_list_specobject), copy), S_OK);
  }

  // What every accessor answers for every key on every feature, valued or
  // not, of the key's type or another, and who points at each feature.
  std::string Answers(KelDocument& document) const {
    // Features are shown by display name and not by number, so an edit that only shifts positions
    // does not change how a link reads. "-" stands for no feature, an empty text for one without a
    // name.
    auto name = [](KelISpecObject* f) { return f ? Hex(Text(f->GetDisplayName())) : std::string("-"); };
    std::ostringstream out;
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (const KelBaseUnknown_var& c : *containers) {
      std::unique_ptr<KelListValKelBaseUnknown_var> members(KelIContainer_var(c.get())->ListMembers());
      for (const KelBaseUnknown_var& m : *members) {
        KelISpecObject_var f(m.get());
        KelISpecAttrAccess_var a(f);
        // The list may be null when nothing points at the feature, which is printed as 0. This
        // count shows a back link left behind or lost, which the feature's own values would not
        // reveal.
        std::unique_ptr<KelListOfPointingAttributes> pointing(
            f->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
        out << name(f) << " " << Text(f->GetTypeName()) << " pointed by " << (pointing ? pointing->Size() : 0) << "\n";
        for (KelISpecAttrKey* k : _keys) {
          // Asked both without a position and with position 1, for every key, whether it holds one
          // link or a list or no link at all. The answers to such mismatched questions are part of
          // what is compared.
          KelISpecObject_var single(KelAdopt, a->GetSpecObject(k)), first(KelAdopt, a->GetSpecObject(k, 1));
          // A null result prints as -1 below, so "no list" and "an empty list" do not look the
          // same.
          std::unique_ptr<KelListValKelBaseUnknown_var> links(a->ListSpecObjects(k));
          const auto octets = a->GetOctets(k);
          out << " " << k->GetName() << "/" << k->GetType() << ": " << a->HasAttribute(k) << a->IsValuated(k) << " "
              << a->GetInteger(k) << " " << a->GetBoolean(k) << " " << Bits(a->GetReal(k)) << " "
              << Bits(a->GetReal(k, 1)) << " " << Hex(Text(a->GetString(k))) << " " << a->GetListSize(k) << " "
              << Hex(std::string(octets.begin(), octets.end())) << " " << name(single) << " " << name(first) << " "
              << (links ? links->Size() : -1) << "\n";
        }
      }
    }
    return out.str();
  }

  // The first feature named `name` in `document`, or null.
  static KelISpecObject_var Named(KelDocument& document, const std::string& name) {
    // Walks the containers in order and the members within each, so among features of equal name
    // the earliest wins. An empty name finds the first feature that has none.
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (const KelBaseUnknown_var& c : *containers) {
      std::unique_ptr<KelListValKelBaseUnknown_var> members(KelIContainer_var(c.get())->ListMembers());
      for (const KelBaseUnknown_var& m : *members)
        if (Text(KelISpecObject_var(m.get())->GetDisplayName()) == name) return KelISpecObject_var(m.get());
    }
    // Reached only when no member of any container has the name.
    return KelISpecObject_var();
  }

  // Name and type are both needed: "Value" alone would match six keys, from tk_boolean to
  // tk_octet. Without a match the result is null, so an attribute newly used in a test must first
  // be added in SetUp.
  KelISpecAttrKey* K(const char* name, KelAttrType type) const {
    for (KelISpecAttrKey* k : _keys)
      if (std::strcmp(k->GetName(), name) == 0 && k->GetType() == type) return k;
    return nullptr;
  }

  // Filled by SetUp. The fixture only borrows these pointers and never frees them.
  std::vector<KelISpecAttrKey*> _keys;
  // The folder that holds every file of the test; a new one goes with each test's fixture, so
  // tests can't see each other's files.
  KelFeaturesScratch _scratch;
  std::string _path;
};

TEST_F(DocumentTest, EveryValueKindAndLinkShapeRoundTripsExactly) {
  // An ASSERT inside a helper only leaves the helper. This wrapper stops the test as well, which
  // would otherwise go on with a half-built document.
  ASSERT_NO_FATAL_FAILURE(BuildEveryKind());
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
  ASSERT_TRUE(loaded) << error;
  // Covers links, fathers, references and values by bits. The count checked next comes from the
  // document itself and not from the walk that Describe makes.
  EXPECT_EQ(Describe(*loaded), Describe(*_document));
  EXPECT_EQ(loaded->FeatureCount(), _document->FeatureCount());

  // Saving what was loaded gives the same file.
  const std::string again = _path + ".again";
  ASSERT_EQ(KelSaveDocument(*loaded, again, &error), S_OK) << error;
  // Comparing bytes goes further than Describe: it also holds the order of start-ups and
  // attributes, the ids and the spelling of each value steady from one save to the next.
  EXPECT_EQ(KelReadFile(again), KelReadFile(_path));
}

// The document of BuildEveryKind as version 1 wrote it: one object per
// feature, reals in hexadecimal.
const char kEveryKindVersion1[] = R"({"format": "kelrma-document", "version": 1, "containers": [
 {"name": "Features", "features": [
  {"id": 0, "startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat", "name": "Shader", "reference": {"startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat"}, "father": null, "values": {"Usage": -3, "Version": -2147483648, "Parameters": [2, 3, 4, 5, 6, 7, 8], "Nodes": [1], "OutputType": {"hex": "4b656c526d61c3a9ff"}}},
  {"id": 1, "startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat", "name": "Sub", "reference": {"startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {}},
  {"id": 2, "startUp": "KelRmaBoolean", "catalog": "KelRmaCatalog.feat", "name": "On", "reference": {"startUp": "KelRmaBoolean", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Value": true}},
  {"id": 3, "startUp": "KelRmaInteger", "catalog": "KelRmaCatalog.feat", "name": "Count", "reference": {"startUp": "KelRmaInteger", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Group": "", "Value": 2147483647}},
  {"id": 4, "startUp": "KelRmaScalar", "catalog": "KelRmaCatalog.feat", "name": "", "reference": {"startUp": "KelRmaScalar", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Name": {"hex": "70fffe0078"}, "Node": 1, "Value": "0x1.999999999999ap-4"}},
  {"id": 5, "startUp": "KelRmaString", "catalog": "KelRmaCatalog.feat", "name": "Label", "reference": {"startUp": "KelRmaString", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Value": "line\n\"quoted\"\t\u0000end"}},
  {"id": 6, "startUp": "KelRmaColor", "catalog": "KelRmaCatalog.feat", "name": "Tint", "reference": {"startUp": "KelRmaColor", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Value": ["-0x0p+0", "0x0.0000000000001p-1022", "inf", "0x1.1ccf385ebc8ap+1023"]}},
  {"id": 7, "startUp": "KelRmaTexture", "catalog": "KelRmaCatalog.feat", "name": "Map", "reference": {"startUp": "KelRmaTexture", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Value": "00ff225c"}},
  {"id": 8, "startUp": "KelRmaVoid", "catalog": "KelRmaCatalog.feat", "name": "Link", "reference": {"startUp": "KelRmaVoid", "catalog": "KelRmaCatalog.feat"}, "father": 0, "values": {"Node": 1}}
 ]},
 {"name": {"hex": "4f74686572ff"}, "features": [
  {"id": 9, "startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat", "name": "Outside", "reference": {"startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat"}, "father": null, "values": {"Parameters": [11], "Nodes": [10]}},
  {"id": 10, "startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat", "name": "", "reference": {"startUp": "KelRmaShader", "catalog": "KelRmaCatalog.feat"}, "father": 9, "values": {}},
  {"id": 11, "startUp": "KelRmaScalar", "catalog": "KelRmaCatalog.feat", "name": "Copy", "reference": {"feature": 4}, "father": 9, "values": {"Name": {"hex": "70fffe0078"}, "Node": 1, "Value": "0x1.999999999999ap-4"}}
 ]}
]}
)";

// The text above has to agree with BuildEveryKind in every detail: ids in creation order, the
// removed feature absent, and reals such as 0x1.999999999999ap-4, which is 0.1. A change to that
// helper needs the same change in the text.
TEST_F(DocumentTest, Version1FilesLoadAsTheyWereSaved) {
  ASSERT_NO_FATAL_FAILURE(BuildEveryKind());
  std::string error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("v1.kelrma", kEveryKindVersion1), &error));
  ASSERT_TRUE(loaded) << error;
  // Both sides are numbered by position, so agreement here also means that the version 1 ids were
  // resolved to the right features.
  EXPECT_EQ(Describe(*loaded), Describe(*_document));
  // Saved again, it is the file of the same document saved now.
  ASSERT_EQ(KelSaveDocument(*loaded, _path + ".from-v1", &error), S_OK) << error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  EXPECT_EQ(KelReadFile(_path + ".from-v1"), KelReadFile(_path));
}

TEST_F(DocumentTest, RealsKeepEveryBit) {
  // All four are NaNs: exponent bits all ones and a fraction that is not zero. They differ in
  // sign, in the top fraction bit, which marks a quiet NaN, and in the remaining bits. A reader
  // that turns any of them into the default NaN is caught.
  uint64_t payloads[] = {0x7ff8000000000000ull, 0x7ff0000000000001ull, 0xfff8deadbeef0001ull, 0x7ff4000000000000ull};
  std::vector<double> values = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                0.1,
                                -1.0 / 3.0,
                                6.02214076e23};
  for (uint64_t bits : payloads) {
    double d;
    // Made from bits because arithmetic and numeric_limits give no control over the fraction bits
    // of a NaN.
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
  }
  std::vector<KelISpecObject_var> features;
  for (double d : values) {
    // One feature for each real, so each value is stored and read on its own and not as an item of
    // a list.
    features.push_back(Make("KelRmaScalar"));
    KelISpecAttrAccess_var(features.back())->SetReal(K("Value", tk_double), d);
  }
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(Describe(*loaded), Describe(*_document));
  // The comparison above would still hold if SetReal had altered a value before saving, since both
  // documents would then show the altered one. Looking for the bits of the value handed in rules
  // that out.
  for (double d : values) EXPECT_NE(Describe(*loaded).find(Bits(d)), std::string::npos) << Bits(d);
}

// Reals are written as std::to_chars writes them, the shortest decimal that
// reads back, in fixed or exponent form: the writer takes a shortcut for
// reals of few places, and its choice of form and digits must not differ.
TEST_F(DocumentTest, RealsAreWrittenAsTheirShortestDecimal) {
  // Picked for the number of digits and the choice of form: 1e14 + 0.5 needs 16 significant digits
  // and 0.1 + 0.2 needs 17, 1e22 is exactly a double and 1e23 is not, 9007199254740991 is 2^53 -
  // 1, and 5e-324 is the smallest subnormal.
  std::vector<double> values = {0.5,
                                0.25,
                                1.0,
                                100000.0,
                                10000.0,
                                1e15,
                                1e14 + 0.5,
                                0.0001,
                                0.001,
                                123.456,
                                2.675,
                                0.1 + 0.2,
                                1e22,
                                1e23,
                                9007199254740991.0,
                                999999999999999.0,
                                0.999000072479248,
                                1e-7,
                                5e-324,
                                2.5e-308,
                                1.7976931348623157e308};
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    // The remainder is taken before the shift: a number below 10^16 loses 0 to 53 low bits and is
    // then divided by a power of ten from 10^0 to 10^19. At the far end 9999999999999999 >> 53 is
    // 1, so short and long numbers both occur, with few and many places.
    const double decimal = static_cast<double>(random() % 10000000000000000ull >> (random() % 54)) /
                           std::pow(10.0, static_cast<double>(random() % 20));
    values.push_back(decimal);
    values.push_back(static_cast<double>(static_cast<float>(decimal)));  // a float's 17 digits
    // Any 64 bits taken as a double spread over the whole range of exponents, which the decimals
    // above do not reach. Infinities and NaNs are left out, since this test is about decimal
    // digits; RealsKeepEveryBit covers them.
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  // The name is what the search in the saved text starts from, so no other feature may have it.
  KelISpecObject_var color = Make("KelRmaColor", "Many");
  for (size_t i = 0; i < values.size(); ++i)
    KelISpecAttrAccess_var(color)->SetReal(K("Value", tk_list_double), i % 2 ? -values[i] : values[i], 0);
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  const std::string saved = KelReadFile(_path);
  // The search begins at the feature's name because the attribute lists of the start-ups, earlier
  // in the text, also contain a bracket followed by a quote. From there the first such pair opens
  // the list of reals.
  const size_t from = saved.find("[\"", saved.find("\"Many\"")), to = saved.find("\"]", from);
  ASSERT_NE(to, std::string::npos) << saved;
  // Builds the expected list as the file should spell it, with the same rule as above: values at
  // odd places are negated, so 0.5, 0.25, 1 begins as ["0.5","-0.25","1".
  std::string expected = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so 64 are ample.
    char text[64];
    expected += i ? ",\"" : "\"";
    // to_chars writes no closing zero; its result points just past the last character, and only
    // the characters up to there are appended.
    expected.append(text, std::to_chars(text, text + sizeof text, i % 2 ? -values[i] : values[i]).ptr);
    expected += '"';
  }
  // "to" is at the closing quote, so one is added to take the quote in. The bracket after it is in
  // neither text.
  EXPECT_EQ(saved.substr(from, to + 1 - from), expected);
}

// The record gives -1 as its reference. A negative reference names a listed start-up and not a
// feature: -1 is start-up 0, and -9 would be start-up 8, as a refused file further down shows.
TEST_F(DocumentTest, RealsAreReadInEveryWrittenForm) {
  // Decimal and hexadecimal strings, JSON numbers, the spelt-out infinities.
  const std::string text =
      "{\"format\": \"kelrma-document\", \"version\": 2, \"startUps\": [{\"startUp\": \"KelRmaColor\", "
      "\"catalog\": \"KelRmaCatalog.feat\", \"attributes\": [\"Value\"]}], \"containers\": [{\"name\": \"F\", "
      "\"features\": [[0, \"C\", -1, null, [\"0.1\", 0.1, \"0x1.999999999999ap-4\", \"-0\", \"-0x0p+0\", -0.0, "
      "3, \"3\", \"-inf\", \"1e308\", 1e308, 5e-324]]]}]}";
  // One entry for each item of the list above, in order. The forms are mixed on purpose: the
  // string "0.1", the number 0.1 and the hexadecimal string must all give the same bits, and an
  // integer such as 3 is taken as the real 3.0.
  const double expected[] = {0.1,   0.1,   0.1,
                             -0.0,  -0.0,  -0.0,
                             3.0,   3.0,   -std::numeric_limits<double>::infinity(),
                             1e308, 1e308, std::numeric_limits<double>::denorm_min()};
  std::string error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("reals.kelrma", text), &error));
  ASSERT_TRUE(loaded) << error;
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(loaded->ListContainers());
  // These lists count from 1, so both lookups take the first entry: the only container, then its
  // only feature.
  std::unique_ptr<KelListValKelBaseUnknown_var> members(KelIContainer_var((*containers)[1].get())->ListMembers());
  KelISpecAttrAccess_var color((*members)[1].get());
  ASSERT_EQ(color->GetListSize(K("Value", tk_list_double)), 12);
  // Attribute positions start at 1 and the array at 0, hence the i + 1. Bits are compared because
  // -0.0 would pass as equal to 0.0 otherwise.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(Bits(color->GetReal(K("Value", tk_list_double), i + 1)), Bits(expected[i])) << "value " << i;
}

// More than one block of the file each way: features read across chunk
// boundaries, a text longer than a block, a save that fails after a block.
TEST_F(DocumentTest, LargeDocumentsSpanManyBlocks) {
  using A = KelISpecAttrAccess_var;
  std::string longText;
  // Each turn adds two bytes, a two-byte character or a quote and a newline, for 80,000 bytes in
  // all before escaping. Wherever a block ends, it is likely to cut a character or an escape.
  for (int i = 0; i < 40000; ++i) longText += i % 7 ? "\xc3\xa9" : "\"\n";
  KelISpecObject_var text = Make("KelRmaString", "Long"), shader = Make("KelRmaShader", "Shader");
  A(text)->SetString(K("Value", tk_string), KelUnicodeString(longText));
  for (int i = 0; i < 3000; ++i) {
    KelISpecObject_var p = Make("KelRmaScalar", "Kd");
    // Sevenths have no short decimal, so most of these reals are written with all their digits and
    // make the file longer.
    A(p)->SetReal(K("Value", tk_double), i / 7.0);
    ASSERT_EQ(A(shader)->SetSpecObject(K("Parameters", tk_list_specobject), p), S_OK);
  }
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  const std::string saved = KelReadFile(_path);
  // 3 << 16 is 196,608 bytes. If the format grew more compact and the file fell below that, the
  // test would no longer span the blocks it is meant to, and this line says so.
  ASSERT_GT(saved.size(), 3u << 16);
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(Describe(*loaded), Describe(*_document));

  // Changes the document before the save that is to fail. Without a change the new file would
  // equal the old one, and the check that the old one is still there would prove nothing.
  A(shader)->SetInteger(K("Usage", tk_integer), 2);
  // Makes the next save stop after 70,000 bytes, past one block of 65,536, so the failure comes
  // when part of the file has already gone out.
  KelSetDocumentWriteFault(70000);
  EXPECT_EQ(KelSaveDocument(*_document, _path, &error), E_FAIL);
  EXPECT_NE(error.find("after 70000 bytes"), std::string::npos) << error;
  EXPECT_EQ(KelReadFile(_path), saved);
  // Only the document itself may be left in the folder; a partly written temporary file would make
  // it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_scratch.path()), std::filesystem::directory_iterator()),
            1);
}

// More features, links and link lists than one block of the lists that
// hold them (members, and what a load keeps until every feature exists),
// saved whole, then with holes left by removals and a compacted member list.
TEST_F(DocumentTest, DocumentsOfManyFeaturesRoundTripWithAndWithoutHoles) {
  using A = KelISpecAttrAccess_var;
  // A feature read long before its father.
  KelISpecObject_var early = Make("KelRmaScalar", "Early");
  // Keeps the shaders at hand so that the first 3,000 can be removed after the first round.
  std::vector<KelISpecObject_var> shaders;
  for (int i = 0; i < 5000; ++i) {
    shaders.push_back(Make("KelRmaShader", ("S" + std::to_string(i)).c_str()));
    for (int j = 0; j < 4; ++j) {
      KelISpecObject_var p = Make("KelRmaScalar", "P");
      A(p)->SetReal(K("Value", tk_double), i + j / 4.0);
      ASSERT_EQ(A(shaders.back())->SetSpecObject(K("Parameters", tk_list_specobject), p), S_OK);
    }
  }
  // The feature made first gets its father from the shader made last, some 25,000 features later:
  // a load meets the father's id long before it has that father.
  ASSERT_EQ(A(shaders.back())->SetSpecObject(K("Parameters", tk_list_specobject), early), S_OK);
  std::string error;
  // The first round saves the document as built, the second one after the removals and additions
  // at the end of the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "with holes" : "whole");
    ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->FeatureCount(), _document->FeatureCount());
    EXPECT_EQ(Describe(*loaded), Describe(*_document));
    // 15,000 of the 25,000 features go: the member list is compacted once,
    // and holes are left after it; then the list grows again past a block.
    if (round == 0) {
      // A shader takes its four parameters with it, so 3,000 removals free 15,000 places.
      for (int i = 0; i < 3000; ++i) ASSERT_EQ(LifeCycleObject_var(shaders[static_cast<size_t>(i)])->Remove(), S_OK);
      for (int i = 0; i < 9000; ++i) Make("KelRmaBoolean", "B");
    }
  }
  // One early scalar and 5,000 shaders with four parameters each make 25,001 features; less 15,000
  // removed and plus 9,000 added that is 19,001.
  EXPECT_EQ(_document->FeatureCount(), 19001);
}

TEST_F(DocumentTest, FailedSaveLeavesThePreviousFileAsItWas) {
  KelISpecObject_var shader = Make("KelRmaShader", "Shader");
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  const std::string before = KelReadFile(_path);
  // Makes the document differ from the one saved and its file much longer than the 100 bytes after
  // which the next save fails.
  for (int i = 0; i < 50; ++i) Make("KelRmaScalar", "More");

  KelSetDocumentWriteFault(100);
  EXPECT_EQ(KelSaveDocument(*_document, _path, &error), E_FAIL);
  // The message has to name the file the caller asked for, so that a user can tell which save went
  // wrong.
  EXPECT_NE(error.find(_path), std::string::npos) << error;
  EXPECT_EQ(KelReadFile(_path), before);
  size_t files = 0;
  // The cast keeps compilers from warning that the loop variable is unused; only the number of
  // entries matters.
  for (const auto& entry : std::filesystem::directory_iterator(_scratch.path())) (void)entry, ++files;
  EXPECT_EQ(files, 1u) << "the half-written file is removed";

  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << "the seam fails one save only: " << error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
  ASSERT_TRUE(loaded) << error;
  // The shader and the 50 scalars, which shows that this save wrote the changed document and not
  // the earlier one.
  EXPECT_EQ(loaded->FeatureCount(), 51);

  // Here the save can't even open a file, because the folder is missing. It must fail in the same
  // way, with the path in its message.
  EXPECT_EQ(KelSaveDocument(*_document, _scratch.path() + "/no/such/folder/doc", &error), E_FAIL);
  EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
}

// A valid two-feature document to spoil: a shader aggregating a scalar.
std::string Document(const std::string& version = "1", const std::string& shaderValues = "\"Parameters\": [1]",
                     const std::string& scalar = "\"father\": 0, \"values\": {\"Value\": \"0x1p-1\"}",
                     const std::string& startUp = "KelRmaShader") {
  // Each argument replaces one piece of the text, so that a test spoils a single spot. The last
  // piece follows the scalar's catalog directly and can therefore change its father and values or
  // add members such as a name. By default the scalar's value is 0x1p-1, that is 0.5.
  return "{\"format\": \"kelrma-document\", \"version\": " + version +
         ", \"containers\": [{\"name\": \"Features\", \"features\": [\n"
         "{\"id\": 0, \"startUp\": \"" +
         startUp +
         "\", \"catalog\": \"KelRmaCatalog.feat\", \"name\": \"S\", "
         "\"values\": {" +
         shaderValues +
         "}},\n"
         "{\"id\": 1, \"startUp\": \"KelRmaScalar\", \"catalog\": \"KelRmaCatalog.feat\", " +
         scalar + "}]}]}\n";
}

// The same document in version 2: the start-ups listed first, then one list
// per feature, [start-up, name, reference, father, values of the listed
// attributes].
std::string DocumentV2Shader() { return "[0,\"S\",null,null,null,[1]]"; }
// Start-up 1, no name, no reference given, father 0 and the value of the one listed attribute. No
// id is written: a feature's id is its place in the file, which makes the shader 0 and this one 1.
std::string DocumentV2Scalar() { return "[1,\"\",null,0,\"0.5\"]"; }
std::string DocumentV2(const std::string& shader = DocumentV2Shader(), const std::string& scalar = DocumentV2Scalar(),
                       const std::string& shaderAttributes = "\"Usage\", \"Parameters\"",
                       const std::string& scalarStartUp = "KelRmaScalar") {
  // The shader's default record has null for "Usage" and [1] for "Parameters", in the order the
  // start-up lists them. A test that changes the list of attributes thereby changes what each
  // place in the record means.
  return "{\"format\": \"kelrma-document\", \"version\": 2, \"startUps\": [{\"startUp\": \"KelRmaShader\", "
         "\"catalog\": \"KelRmaCatalog.feat\", \"attributes\": [" +
         shaderAttributes + "]}, {\"startUp\": \"" + scalarStartUp +
         "\", \"catalog\": \"KelRmaCatalog.feat\", \"attributes\": [\"Value\"]}],\n"
         "\"containers\": [{\"name\": \"Features\", \"features\": [\n" +
         shader + ",\n" + scalar + "]}]}\n";
}

// A loaded feature holds the values its record gives, not room for every
// attribute of its start-up: it reads, takes values, links, is copied,
// changes start-up, goes and saves exactly as a feature made by operations.
TEST_F(DocumentTest, LoadedFeaturesWithFewValuesActAsFeaturesMadeByOperations) {
  // Parameters of every kind holding a name only, a shader whose children are
  // its last value and one holding none.
  KelISpecObject_var shader = Make("KelRmaShader", "S"), sub = Make("KelRmaShader", "Sub");
  // Each feature is named after its kind, which lets the edits below find it by name in either
  // document.
  for (const char* kind : {"KelRmaBoolean", "KelRmaInteger", "KelRmaScalar", "KelRmaString", "KelRmaColor",
                           "KelRmaTexture", "KelRmaVoid"}) {
    KelISpecObject_var p = Make(kind, kind);
    ASSERT_EQ(A(p)->SetString(K("Name", tk_string), KelUnicodeString(kind)), S_OK);
    ASSERT_EQ(A(shader)->SetSpecObject(K("Parameters", tk_list_specobject), p), S_OK);
  }
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_path, &error));
  ASSERT_TRUE(loaded) << error;
  // Answers also asks about attributes without a value and with the wrong accessor, which is where
  // a feature that keeps only its loaded values could differ from one that has room for all.
  EXPECT_EQ(Answers(*loaded), Answers(*_document));
  const std::string again = _path + ".again";
  ASSERT_EQ(KelSaveDocument(*loaded, again, &error), S_OK) << error;
  EXPECT_EQ(KelReadFile(again), KelReadFile(_path));

  // Fetches the KelRmaScalar start-up, which the edit that changes a feature's start-up needs as
  // its target.
  KelOsmSUHandler scalarHandler(KelUnicodeString("KelRmaScalar"), KelUnicodeString(),
                                KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var scalar;
  ASSERT_EQ(scalarHandler.RetrieveSU(scalar), S_OK);
  // Looks the feature up anew in the document it is given, so that one edit can be applied to both
  // documents and never touches a feature of the other.
  auto at = [](KelDocument& d, const char* name) { return A(Named(d, name)); };
  // The same edits in both documents, mostly of attributes past the values
  // loaded: each answers the same and leaves both reading the same.
  struct Edit {
    // Shown by SCOPED_TRACE when a check fails, so it should tell the edits apart.
    const char* what;
    // Failures are expected too: a refused edit has to be refused by both documents and to leave
    // both unchanged.
    HRESULT expected;
    // Takes the document as its argument and gets all its features from there by name.
    std::function<HRESULT(KelDocument&)> apply;
  };
  // The order counts, as each edit works on what the ones before it left. KelRmaString takes a
  // real only after its start-up change, KelRmaBoolean gets its value before it moves to another
  // shader, and Sub, which several edits use, is removed last.
  const Edit edits[] = {
      {"a write of another type", E_FAIL,
       [&](KelDocument& d) { return at(d, "KelRmaScalar")->SetInteger(K("Value", tk_double), 1); }},
      {"a real past the list's end", E_FAIL,
       [&](KelDocument& d) { return at(d, "KelRmaColor")->SetReal(K("Value", tk_list_double), 0.5, 2); }},
      {"an unset of no value", S_OK,
       [&](KelDocument& d) { return at(d, "KelRmaInteger")->UnsetValue(K("Group", tk_string)); }},
      {"a removal of no link", E_FAIL,
       [&](KelDocument& d) {
         // At this point the feature has no "Node" link; it is set by a later edit.
         return at(d, "KelRmaVoid")->RemoveSpecObject(K("Node", tk_specobject), Named(d, "Sub"));
       }},
      {"a start-up change", S_OK,
       [&](KelDocument& d) { return KelSpecChangeStartUp(Named(d, "KelRmaString"), scalar); }},
      {"a boolean", S_OK,
       [&](KelDocument& d) { return at(d, "KelRmaBoolean")->SetBoolean(K("Value", tk_boolean), 1); }},
      {"an integer", S_OK,
       [&](KelDocument& d) { return at(d, "KelRmaInteger")->SetInteger(K("Value", tk_integer), -7); }},
      {"a real", S_OK, [&](KelDocument& d) { return at(d, "KelRmaScalar")->SetReal(K("Value", tk_double), 0.25); }},
      {"a real after a start-up change", S_OK,
       [&](KelDocument& d) { return at(d, "KelRmaString")->SetReal(K("Value", tk_double), 2.5); }},
      {"a list of reals", S_OK,
       [&](KelDocument& d) {
         // Position 0 appends, so the two calls make the list 0.5, 0.75. If the first fails, its
         // result is the one reported.
         const HRESULT first = at(d, "KelRmaColor")->SetReal(K("Value", tk_list_double), 0.5, 0);
         return KelFailed(first) ? first : at(d, "KelRmaColor")->SetReal(K("Value", tk_list_double), 0.75, 0);
       }},
      {"a text", S_OK,
       [&](KelDocument& d) {
         return at(d, "KelRmaInteger")->SetString(K("Group", tk_string), KelUnicodeString(std::string(40, 'g')));
       }},
      {"octets", S_OK,
       [&](KelDocument& d) {
         return at(d, "KelRmaTexture")->SetOctets(K("Value", tk_octet), {1, 2, 3});
       }},
      {"a link", S_OK,
       [&](KelDocument& d) { return at(d, "KelRmaVoid")->SetSpecObject(K("Node", tk_specobject), Named(d, "Sub")); }},
      {"a shader's integer", S_OK, [&](KelDocument& d) { return at(d, "Sub")->SetInteger(K("Usage", tk_integer), 3); }},
      {"a child moved to a shader that held none", S_OK,
       [&](KelDocument& d) {
         // The feature is already a child of S. Setting it in Sub's list moves it there, so its
         // father and both shaders' lists change in a single step.
         return at(d, "Sub")->SetSpecObject(K("Parameters", tk_list_specobject), Named(d, "KelRmaBoolean"));
       }},
      {"a copy", S_OK,
       [&](KelDocument& d) {
         // The table compares results, so a copy that comes back null is turned into a failure.
         // The copy itself stays in the document and counts in the comparisons that follow.
         KelISpecObject_var copy(KelAdopt,
                                 Named(d, "KelRmaVoid")->Instanciate(KelUnicodeString("Copy"), nullptr, nullptr));
         return copy ? S_OK : E_FAIL;
       }},
      {"a copy of a tree", S_OK,
       [&](KelDocument& d) {
         KelBaseUnknown_var copy(KelAdopt, InstanciateForCopy(Named(d, "S"), KelUnicodeString("Tree"),
                                                              KelIContainer_var(), nullptr, nullptr));
         return copy ? S_OK : E_FAIL;
       }},
      {"a removal", S_OK, [&](KelDocument& d) { return LifeCycleObject_var(Named(d, "Sub"))->Remove(); }},
  };
  // Both documents are compared after every edit and not only at the end, so the first edit that
  // makes them differ is the one named.
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    EXPECT_EQ(edit.apply(*_document), edit.expected);
    EXPECT_EQ(edit.apply(*loaded), edit.expected);
    EXPECT_EQ(Answers(*loaded), Answers(*_document));
  }
  // After all the edits the two must also save to the same bytes, which covers the order of
  // features and the written ids as well as the answers.
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  ASSERT_EQ(KelSaveDocument(*loaded, again, &error), S_OK) << error;
  EXPECT_EQ(KelReadFile(again), KelReadFile(_path));

  // A record's nulls give no values, trailing ones included.
  std::unique_ptr<KelDocument> nulls(
      KelLoadDocument(_scratch.Write("nulls.kelrma", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,null]")), &error));
  ASSERT_TRUE(nulls) << error;
  // The scalar is the only feature without a name, so the empty name finds it.
  KelISpecAttrAccess_var value = at(*nulls, "");
  EXPECT_EQ(value->IsValuated(K("Value", tk_double)), 0);
  // An attribute that was null in the record must still accept a value later, just like one never
  // set.
  ASSERT_EQ(value->SetReal(K("Value", tk_double), 0.5), S_OK);
  EXPECT_EQ(value->GetReal(K("Value", tk_double)), 0.5);
}

// Version 1 ids are any integers: ids and fathers past 32 bits, negative,
// and at the edge of 32 bits load as small ones do.
TEST_F(DocumentTest, Version1IdsOfAnySizeLoad) {
  std::string error;
  std::unique_ptr<KelDocument> expected(KelLoadDocument(_scratch.Write("small.kelrma", Document()), &error));
  ASSERT_TRUE(expected) << error;
  // Pairs of shader and scalar ids around 2^32, which is 4294967296: the two values just below it,
  // that value itself, one well above it, -1 and the least 64-bit integer. An id cut to 32 bits
  // would clash with another or be taken for a special value.
  const std::pair<const char*, const char*> ids[] = {{"9000000000", "-1"},
                                                     {"4294967295", "4294967294"},
                                                     {"-9223372036854775808", "4294967296"},
                                                     {"4294967294", "4294967295"}};
  for (const auto& [shader, scalar] : ids) {
    SCOPED_TRACE(std::string(shader) + ", " + scalar);
    // The scalar's id occurs in the shader's list and the shader's id as the scalar's father; both
    // must match the ids put in below, or the file would be refused.
    std::string text = Document("1", std::string("\"Parameters\": [") + scalar + "]",
                                std::string("\"father\": ") + shader + ", \"values\": {\"Value\": \"0x1p-1\"}");
    // The seven characters replaced are "id": and the digit after it. Links and fathers are
    // written differently, so only the member that gives the id matches.
    text.replace(text.find("\"id\": 1"), 7, std::string("\"id\": ") + scalar);
    text.replace(text.find("\"id\": 0"), 7, std::string("\"id\": ") + shader);
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("large.kelrma", text), &error));
    ASSERT_TRUE(loaded) << error;
    // Describe numbers features by position and never shows an id from the file, so documents with
    // different ids compare equal.
    EXPECT_EQ(Describe(*loaded), Describe(*expected));
  }
}

// Fathers 65,534 and 65,535 features before their features, on either side
// of the largest distance a load keeps inline: each is checked against the
// father the record names.
TEST_F(DocumentTest, FathersFarBeforeTheirFeaturesAreCheckedAsNearOnes) {
  std::string records;
  // Adds 65,533 scalars without a father, features 1 to 65,533. With the shader as 0, the two
  // records added next are 65,534 and 65,535, and both name the shader as their father.
  for (int k = 1; k < 65534; ++k) records += "[1,\"\",null,null,\"0.5\"],\n";
  records += "[1,\"\",null,0,\"0.5\"],\n[1,\"\",null,0,\"0.5\"]";
  const struct {
    const char* shader;
    std::string error;
  } cases[] = {
      {"[0,\"S\",null,null,null,[65534,65535]]", ""},
      {"[0,\"S\",null,null,null,[65534]]",
       ": /containers/0/features/65535/3: that feature does not aggregate this one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shader);
    std::string error;
    const std::string path = _scratch.Write("far.kelrma", DocumentV2(c.shader, records));
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(path, &error));
    // The error starts out empty in each round and must stay so when the load succeeds.
    EXPECT_EQ(error, c.error.empty() ? "" : path + c.error);
    if (!loaded) continue;
    EXPECT_EQ(loaded->FeatureCount(), 65536);
    KelIContainer_var features(KelAdopt, loaded->GetContainer("Features"));
    // KelMemberAt counts from 0, unlike the lists from ListMembers, so 65535 is the last of the
    // 65,536 features.
    KelISpecObject_var father(KelAdopt, KelMemberAt(features.get(), 65535)->GetFather());
    EXPECT_EQ(Text(father->GetDisplayName()), "S");
  }
}

TEST_F(DocumentTest, FaultyFilesAreRefusedWholeNamingThePlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Places in a file are written as paths with positions from 0. In version 2 the last number is
  // the position in the record: 0 start-up, 1 name, 2 reference, 3 father, and from 4 on the
  // values. So /5/1 is the second link of the second listed attribute.
  const std::string f0 = "/containers/0/features/0", f1 = "/containers/0/features/1";
  const std::string valid = Document(), valid2 = DocumentV2();
  // Text that is not JSON is reported by byte, anything else by place. An unknown start-up by
  // itself is refused only in version 1; the version 2 and 3 entries that use one pair it with
  // another fault, and it is that fault the message must name.
  const Case cases[] = {
      {"truncated", valid.substr(0, valid.size() / 2), ": byte "},
      {"not JSON", "kelrma document\n", ": byte 1: "},
      {"newer version", Document("4"), ": /version: format version 4 is newer than this program reads (3)"},
      {"other format", "{\"format\": \"something\", \"version\": 1, \"containers\": []}", ": /format: "},
      {"unknown start-up", Document("1", "", "\"father\": null", "NoSuchKind"),
       ": " + f0 + "/startUp: unknown start-up 'NoSuchKind'"},
      {"wrong value type", Document("1", "\"Parameters\": [1], \"Usage\": \"two\""),
       ": " + f0 + "/values/Usage: expected an integer"},
      {"integer out of range", Document("1", "\"Parameters\": [1], \"Usage\": 4294967296"),
       ": " + f0 + "/values/Usage: integer out of range"},
      {"unknown attribute", Document("1", "\"Parameters\": [1], \"Colour\": 1"),
       ": " + f0 + "/values/Colour: start-up 'KelRmaShader' has no attribute 'Colour'"},
      {"dangling link", Document("1", "\"Parameters\": [1, 7]"),
       ": " + f0 + "/values/Parameters/1: no feature has the id 7"},
      {"dangling link, ids past 32 bits",
       "{\"format\": \"kelrma-document\", \"version\": 1, \"containers\": [{\"name\": \"F\", \"features\": [{\"id\": "
       "9000000000, \"startUp\": \"KelRmaShader\", \"catalog\": \"KelRmaCatalog.feat\", \"values\": {\"Parameters\": "
       "[7]}}]}]}",
       ": " + f0 + "/values/Parameters/0: no feature has the id 7"},
      {"bad real", Document("1", "\"Parameters\": [1]", "\"father\": 0, \"values\": {\"Value\": \"half\"}"),
       ": " + f1 + "/values/Value: expected a real"},
      {"aggregated twice", Document("1", "\"Parameters\": [1], \"Nodes\": [1]"),
       ": " + f0 + "/values/Nodes/0: feature 1 is aggregated twice"},
      {"wrong father", Document("1", "\"Parameters\": [1]", "\"father\": null"), ": " + f1 + "/father: "},
      {"father given but not aggregated", Document("1", "", "\"father\": 0"), ": " + f1 + "/father: "},
      {"id used twice", std::string(Document()).replace(Document().find("\"id\": 1"), 7, "\"id\": 0"),
       ": " + f1 + "/id: the id 0 is used twice"},
      {"missing member", "{\"format\": \"kelrma-document\", \"version\": 1}", ": /: \"containers\" is missing"},
      {"version after the containers", "{\"format\": \"kelrma-document\", \"containers\": [], \"version\": 1}",
       ": /containers: \"format\" and \"version\" must come before the containers"},
      {"format after the containers", "{\"version\": 1, \"containers\": [], \"format\": \"kelrma-document\"}",
       ": /containers: \"format\" and \"version\" must come before the containers"},
      {"container name used twice",
       "{\"format\": \"kelrma-document\", \"version\": 1, \"containers\": [{\"name\": \"F\", \"features\": []},"
       " {\"name\": \"F\", \"features\": []}]}",
       ": /containers/1/name: the container name 'F' is used twice"},
      {"feature without id",
       "{\"format\": \"kelrma-document\", \"version\": 1, \"containers\": [{\"name\": \"F\", \"features\": [{}, 3]}]}",
       ": /containers/0/features/0: \"id\" is missing"},
      // Version 2.
      {"v2 truncated", valid2.substr(0, valid2.size() / 2), ": byte "},
      {"v2 unknown start-up, more values than listed",
       DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,\"0.5\",7]", "\"Usage\", \"Parameters\"", "NoSuchKind"),
       ": " + f1 + "/5: more values than the 1 listed attributes of its start-up"},
      {"v2 unknown start-up, father not found",
       DocumentV2(DocumentV2Shader(), "[1,\"\",null,9,\"0.5\"]", "\"Usage\", \"Parameters\"", "NoSuchKind"),
       ": " + f1 + "/3: no feature has the id 9"},
      {"v2 unknown attribute", DocumentV2(DocumentV2Shader(), DocumentV2Scalar(), "\"Usage\", \"Colour\""),
       ": /startUps/0/attributes/1: start-up 'KelRmaShader' has no attribute 'Colour'"},
      {"v2 attribute listed twice", DocumentV2(DocumentV2Shader(), DocumentV2Scalar(), "\"Usage\", \"Usage\""),
       ": /startUps/0/attributes/1: the attribute 'Usage' is listed twice"},
      {"v2 start-up not listed", DocumentV2("[5,\"S\",null,null,null,[1]]"),
       ": " + f0 + "/0: no start-up 5 is listed (there are 2)"},
      {"v2 short record", DocumentV2("[0,\"S\"]"), ": " + f0 + ": expected a list [start-up, name, reference, father"},
      {"v2 wrong value type", DocumentV2("[0,\"S\",null,null,\"two\",[1]]"),
       ": " + f0 + "/4: attribute 'Usage': expected an integer"},
      {"v2 more values than attributes", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,\"0.5\",7]"),
       ": " + f1 + "/5: more values than the 1 listed attributes of its start-up"},
      {"v2 dangling link", DocumentV2("[0,\"S\",null,null,null,[1,7]]"),
       ": " + f0 + "/5/1: attribute 'Parameters': no feature has the id 7"},
      {"v2 dangling link past 32 bits", DocumentV2("[0,\"S\",null,null,null,[1,4294967296]]"),
       ": " + f0 + "/5/1: attribute 'Parameters': no feature has the id 4294967296"},
      {"v2 father past 32 bits", DocumentV2(DocumentV2Shader(), "[1,\"\",null,9000000000,\"0.5\"]"),
       ": " + f1 + "/3: no feature has the id 9000000000"},
      {"v2 reference past 32 bits", DocumentV2(DocumentV2Shader(), "[1,\"\",4294967295,0,\"0.5\"]"),
       ": " + f1 + "/2: no feature has the id 4294967295"},
      {"v2 reference to a start-up not listed", DocumentV2(DocumentV2Shader(), "[1,\"\",-9,0,\"0.5\"]"),
       ": " + f1 + "/2: no start-up 8 is listed (there are 2)"},
      {"v2 wrong father", DocumentV2(DocumentV2Shader(), "[1,\"\",null,null,\"0.5\"]"),
       ": " + f1 + "/3: the feature is aggregated, yet no father is given"},
      {"v2 bad real", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,\"half\"]"),
       ": " + f1 + "/4: attribute 'Value': expected a real"},
      {"v3 types of an unknown start-up do not match its attributes",
       "{\"format\": \"kelrma-document\", \"version\": 3, \"startUps\": [{\"startUp\": \"X\", \"catalog\": \"X.feat\", "
       "\"attributes\": [\"A\", \"B\"], \"types\": [\"real\"]}], \"containers\": []}",
       ": /startUps/0/types: expected a list of one type per attribute"},
      {"v3 unknown type",
       "{\"format\": \"kelrma-document\", \"version\": 3, \"startUps\": [{\"startUp\": \"X\", \"catalog\": "
       "\"X.feat\", \"attributes\": [\"A\"], \"types\": [\"real aggregating\"]}], \"containers\": []}",
       ": /startUps/0/types/0: expected a value type"},
      {"v3 dangling link of an unknown start-up",
       "{\"format\": \"kelrma-document\", \"version\": 3, \"startUps\": [{\"startUp\": "
       "\"X\", \"catalog\": \"X.feat\", \"attributes\": [\"A\"], \"types\": [\"link\"]}], \"containers\": [{\"name\": "
       "\"F\", "
       "\"features\": [[0,\"\",null,null,4]]}]}",
       ": " + f0 + "/4: no feature has the id 4"},
      // Members given twice, where the reader would keep one and drop the other.
      {"v1 member given twice", Document("1", "\"Parameters\": [1]", "\"father\": 0, \"name\": \"a\", \"name\": \"b\""),
       ": " + f1 + "/name: the member is given twice"},
      {"v1 reference member given twice",
       Document("1", "\"Parameters\": [1]", "\"father\": 0, \"reference\": {\"feature\": 0, \"feature\": 1}"),
       ": " + f1 + "/reference/feature: the member is given twice"},
      {"v2 start-up entry member given twice",
       std::string(valid2).replace(valid2.find("\"attributes\": [\"Value\"]"), 0, "\"attributes\": [], "),
       ": /startUps/1/attributes: the member is given twice"},
      {"v2 start-up given twice in its entry",
       std::string(valid2).replace(valid2.find("\"catalog\""), 0, "\"startUp\": \"KelRmaScalar\", "),
       ": /startUps/0/startUp: the member is given twice"},
      {"container name given twice",
       "{\"format\": \"kelrma-document\", \"version\": 1, \"containers\": [{\"name\": \"F\", \"name\": \"G\", "
       "\"features\": []}]}",
       ": /containers/0/name: the member is given twice"},
      {"container features given twice",
       "{\"format\": \"kelrma-document\", \"version\": 1, \"containers\": [{\"name\": \"F\", \"features\": [], "
       "\"features\": []}]}",
       ": /containers/0/features: the member is given twice"},
      // Numbers a double does not hold; an empty list.
      {"real number too large", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,1e400]"),
       ": " + f1 + "/4: attribute 'Value': real out of range"},
      {"real number too large, negative", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,-1e400]"),
       ": " + f1 + "/4: attribute 'Value': real out of range"},
      {"real number too small to keep its digits", DocumentV2(DocumentV2Shader(), "[1,\"\",null,0,1e-400]"),
       ": " + f1 + "/4: attribute 'Value': real out of range"},
      {"v1 empty link list", Document("1", "\"Parameters\": [1], \"Nodes\": []"),
       ": " + f0 + "/values/Nodes: an empty list"},
      {"v2 empty link list", DocumentV2("[0,\"S\",null,null,null,[]]"),
       ": " + f0 + "/5: attribute 'Parameters': an empty list"},
      {"v3 empty link list of an unknown start-up",
       "{\"format\": \"kelrma-document\", \"version\": 3, \"startUps\": [{\"startUp\": \"X\", \"catalog\": \"X.feat\", "
       "\"attributes\": [\"A\"], \"types\": [\"link-list\"]}], \"containers\": [{\"name\": \"F\", "
       "\"features\": [[0,\"\",null,null,[]]]}]}",
       ": " + f0 + "/4: an empty list"},
      {"v2 start-ups after the containers",
       "{\"format\": \"kelrma-document\", \"version\": 2, \"containers\": [], \"startUps\": []}",
       ": /containers: \"startUps\" must come before the containers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes a file under its own name, so a message can't match by way of a path left
    // from an earlier case.
    const std::string path = _scratch.Write(std::string(c.name) + ".kelrma", c.text);
    std::string error;
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(path, &error));
    EXPECT_FALSE(loaded);
    // rfind with position 0 looks only at the very start, so the message must begin with the path
    // of the file.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  std::string error;
  // Every case above is one of these two texts with a piece changed, or a small text of its own.
  // That both load unchanged shows that the refusals come from the changed piece.
  std::unique_ptr<KelDocument> good(KelLoadDocument(_scratch.Write("good.kelrma", valid), &error));
  ASSERT_TRUE(good) << "the unspoilt document loads: " << error;
  EXPECT_EQ(good->FeatureCount(), 2);
  std::unique_ptr<KelDocument> good2(KelLoadDocument(_scratch.Write("good2.kelrma", valid2), &error));
  ASSERT_TRUE(good2) << "the unspoilt version 2 document loads: " << error;
  // The two versions describe the same document, with 0x1p-1 in one and 0.5 in the other.
  EXPECT_EQ(Describe(*good2), Describe(*good));
  EXPECT_FALSE(KelLoadDocument(_scratch.path() + "/missing.kelrma", &error));
  EXPECT_NE(error.find("missing.kelrma: cannot be read"), std::string::npos) << error;
  EXPECT_FALSE(KelLoadDocument(_scratch.path(), &error)) << "a folder opens, but does not read";
  EXPECT_NE(error.find(_scratch.path() + ": cannot be read"), std::string::npos) << error;
}

// A feature's record is read in one pass when it is a plain list; anything
// else in it (an escape, an object, spaces, a malformed token) is read the
// general way, with the same meaning and the same message at the same byte.
TEST_F(DocumentTest, RecordsReadTheSameWhateverTheirShape) {
  struct Refused {
    const char* record;
    // Counted from 0. All the records begin with [1,"",null,0, or have the fault in the name, so
    // 13 is where the value starts. A malformed number is reported at its first character, an
    // unknown escape at the letter after the backslash.
    size_t at;  // of the offending byte in the record
    const char* message;
  };
  const Refused refused[] = {
      {"[1,\"\",null,0,01]", 13, "not a number"},
      {"[1,\"\",null,0,-]", 13, "expected a digit"},
      {"[1,\"\",null,0,1.]", 13, "expected a digit after '.'"},
      {"[1,\"\",null,0 \"0.5\"]", 13, "expected ',' or ']'"},
      {"[1,\"\",null,0,\"0.5\",]", 19, "expected a value"},
      {"[1,\"\",null,0,tru]", 13, "expected a value"},
      {"[1,\"\x01\",null,0,\"0.5\"]", 4, "a control character in a string"},
      {"[1,\"\xff\",null,0,\"0.5\"]", 4, "a string is not valid UTF-8"},
      {"[1,\"\\q\",null,0,\"0.5\"]", 5, "an unknown escape in a string"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.record);
    // The record stands second, after a valid one, so its place in the file has to be added to the
    // place within the record.
    const std::string text = DocumentV2(DocumentV2Shader(), c.record);
    std::string error;
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("refused.kelrma", text), &error));
    EXPECT_FALSE(loaded);
    const std::string expected =
        ": byte " + std::to_string(text.find(c.record) + c.at + 1) + ": not a readable document (" + c.message + ")";
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
  // Read as any other record: what the loader says of them is the same.
  const std::string f1 = "/containers/0/features/1";
  // These are well-formed JSON, so they get past the reader, and the loader then refuses them by
  // place and not by byte. The id in the last one is too large for 64 bits.
  const std::pair<const char*, std::string> refusedByTheLoader[] = {
      {"[1,\"\",null,0,[[0.5]]]", f1 + "/4: attribute 'Value': expected a real"},
      {"[1,\"\",null,0,{\"hex\": \"41\"}]", f1 + "/4: attribute 'Value': expected a real"},
      {"[1,\"\",null,99999999999999999999,\"0.5\"]", f1 + "/3: expected a feature id"},
  };
  for (const auto& c : refusedByTheLoader) {
    SCOPED_TRACE(c.first);
    std::string error;
    EXPECT_FALSE(KelLoadDocument(_scratch.Write("refused.kelrma", DocumentV2(DocumentV2Shader(), c.first)), &error));
    EXPECT_NE(error.find(c.second), std::string::npos) << error;
  }
  // Spaces and newlines between tokens, an escape that stands for "A", a two-byte character, and
  // an integer above the signed 64-bit range used as a real.
  const char* const accepted[] = {
      " [ 1 , \"\\u0041\" , null , 0 , 0.5 ] ",
      "[1,\"\xc3\xa9\",null,0,12345678901234567890]",
      "[1,\"\",null,0,\n\"0.5\"\n]",
  };
  for (const char* record : accepted) {
    SCOPED_TRACE(record);
    std::string error;
    std::unique_ptr<KelDocument> loaded(
        KelLoadDocument(_scratch.Write("accepted.kelrma", DocumentV2(DocumentV2Shader(), record)), &error));
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->FeatureCount(), 2);
  }
}

// A document saved where every framework is installed, as a machine without
// the shader kinds' framework and with a newer writer's members sees it: the
// shaders' start-up renamed to one that no catalog declares, and members the
// format does not know at the top and in a container.
std::string WithoutTheShaderKind(std::string text) {
  const std::string known = "{\"startUp\": \"KelRmaShader\", \"catalog\": \"KelRmaCatalog.feat\"";
  // Replacing the first match is enough: a saved file lists each start-up once, and its features
  // refer to it by number.
  const size_t at = text.find(known);
  if (at != std::string::npos)
    text.replace(at, known.size(), "{\"startUp\": \"Missing\", \"catalog\": \"Missing.feat\"");
  return text;
}
std::string WithTheShaderKind(std::string text) {
  const std::string missing = "{\"startUp\": \"Missing\", \"catalog\": \"Missing.feat\"";
  // Undoes WithoutTheShaderKind. A text without the entry is returned as it is.
  const size_t at = text.find(missing);
  if (at != std::string::npos)
    text.replace(at, missing.size(), "{\"startUp\": \"KelRmaShader\", \"catalog\": \"KelRmaCatalog.feat\"");
  return text;
}
std::string WithUnknownMembers(std::string text) {
  // The text must be a version 3 file with a container named "Features", since both inserts go
  // right after these pieces.
  const std::string version = "\"version\": 3", container = "\"name\": \"Features\"";
  // The value shows whether members are kept as they were spelt: 1.50 would lose its last zero if
  // it were read as a number and written again, and the escaped control character must stay
  // escaped.
  text.insert(text.find(version) + version.size(), ",\n \"author\": {\"who\": [\"\\u0001\",1.50,-7,true,null,{}]}");
  text.insert(text.find(container) + container.size(), ", \"colour\": \"blue\"");
  return text;
}

TEST_F(DocumentTest, FeaturesOfKindsNotInstalledAndUnknownMembersAreKeptAndSavedBack) {
  ASSERT_NO_FATAL_FAILURE(BuildEveryKind());
  std::string error;
  ASSERT_EQ(KelSaveDocument(*_document, _path, &error), S_OK) << error;
  // Every shader becomes a feature of an unknown kind by this one change, including Sub and the
  // two shaders of the second container.
  const std::string saved = WithUnknownMembers(WithoutTheShaderKind(KelReadFile(_path)));
  ASSERT_NE(saved, KelReadFile(_path));
  const std::string path = _scratch.Write("without.kelrma", saved);
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(path, &error));
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->FeatureCount(), _document->FeatureCount());

  // The shaders are opaque and say what they lack; the parameters are not,
  // and their father is their shader.
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(loaded->ListContainers());
  std::unique_ptr<KelListValKelBaseUnknown_var> members(KelIContainer_var((*containers)[1].get())->ListMembers());
  // The lists count from 1. Shader is 1, Sub 2 and On 3, because the feature made between Sub and
  // On was removed again.
  KelISpecObject_var shader((*members)[1].get()), on((*members)[3].get());
  std::string startUp, catalog;
  EXPECT_TRUE(KelIsOpaqueFeature(shader, &startUp, &catalog));
  EXPECT_EQ(startUp + " " + catalog, "Missing Missing.feat");
  EXPECT_FALSE(KelIsOpaqueFeature(on));
  // A null feature is answered with false, not dereferenced.
  EXPECT_FALSE(KelIsOpaqueFeature(nullptr));
  // The father of a known feature is found even though the links that make it a child belong to a
  // feature whose kind is unknown.
  EXPECT_EQ(KelISpecObject_var(KelAdopt, on->GetFather()).get(), shader.get());
  EXPECT_EQ(Text(on->GetDisplayName()), "On");

  // Saved untouched, the file is what was read, byte for byte.
  ASSERT_EQ(KelSaveDocument(*loaded, path + ".again", &error), S_OK) << error;
  EXPECT_EQ(KelReadFile(path + ".again"), saved);

  // With a feature before them removed, the opaque shaders' links name the
  // same features by their new ids: where the kind is installed again, the
  // document is the one built, less that feature.
  ASSERT_EQ(LifeCycleObject_var(on)->Remove(), S_OK);
  // On was feature 2, so all later ids go down by one. The shader's list 2 to 8 must be written as
  // 2 to 7, and Outside's links to 11 and 10 become 10 and 9, although these shaders' own kind is
  // unknown to the program.
  ASSERT_EQ(KelSaveDocument(*loaded, path + ".removed", &error), S_OK) << error;
  std::unique_ptr<KelDocument> back(
      KelLoadDocument(_scratch.Write("back.kelrma", WithTheShaderKind(KelReadFile(path + ".removed"))), &error));
  ASSERT_TRUE(back) << error;
  std::unique_ptr<KelListValKelBaseUnknown_var> built(KelIContainer_var(_container)->ListMembers());
  // Takes the same feature, third in the first container, out of the document built at the start,
  // so that the two can be compared.
  ASSERT_EQ(LifeCycleObject_var(KelISpecObject_var((*built)[3].get()))->Remove(), S_OK);
  EXPECT_EQ(Describe(*back), Describe(*_document));
  ASSERT_EQ(KelSaveDocument(*back, path + ".back", &error), S_OK) << error;
  // By now the unknown members have been through two loads and three saves, counting the first
  // insertion as read, and must still be spelt the same.
  EXPECT_NE(KelReadFile(path + ".back").find("\"author\": {\"who\": [\"\\u0001\",1.50,-7,true,null,{}]}"),
            std::string::npos);
  EXPECT_NE(KelReadFile(path + ".back").find("\"name\": \"Features\", \"colour\": \"blue\""), std::string::npos);
}

TEST_F(DocumentTest, Version2RecordsOfKindsNotInstalledKeepTheirValuesAndLinks) {
  // A list of integers is a list of links; everything else stays as written.
  const std::string v2 = DocumentV2("[0,\"S\",-1,null,{\"hex\": \"ff\"},[1],\"0.5\",7]", DocumentV2Scalar(),
                                    "\"Usage\", \"Parameters\", \"Gloss\", \"Count\"");
  // Twelve characters are the length of "KelRmaShader". The first match is the entry in the list
  // of start-ups, so only the kind's name changes and the records stay as they are.
  const std::string text = std::string(v2).replace(v2.find("KelRmaShader"), 12, "Missing");
  std::string error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("v2.kelrma", text), &error));
  ASSERT_TRUE(loaded) << error;
  ASSERT_EQ(KelSaveDocument(*loaded, _path, &error), S_OK) << error;
  const std::string saved = KelReadFile(_path);
  // The entry closes right after its attributes: for a kind that is not installed the types are
  // not known, and none are made up on saving.
  EXPECT_NE(saved.find("{\"startUp\": \"Missing\", \"catalog\": \"KelRmaCatalog.feat\", \"attributes\": "
                       "[\"Usage\", \"Parameters\", \"Gloss\", \"Count\"]}"),
            std::string::npos)
      << saved;
  // The single 7 stays a plain value and only [1] is taken as links. The version 2 text has no
  // types to tell the two apart, so the shape of the value decides.
  EXPECT_NE(saved.find("[0,\"S\",-1,null,{\"hex\": \"ff\"},[1],\"0.5\",7],\n[1,\"\",null,0,\"0.5\"]"),
            std::string::npos)
      << saved;
  // The new file holds values whose types nobody knew when it was saved, and it must still be one
  // that can be loaded.
  std::unique_ptr<KelDocument> again(KelLoadDocument(_path, &error));
  ASSERT_TRUE(again) << error;
}

// The reader takes JSON exactly: what the grammar allows, whatever its
// spelling, and nothing else, wherever a block of the file ends.
TEST_F(DocumentTest, TheReaderTakesExactlyJson) {
  // Puts the value under a member the format does not know, which is kept and written back, so the
  // saved file shows how it was read. The text around it has each kind of JSON white space: space,
  // tab, newline and carriage return.
  auto document = [](const std::string& value) {
    return "{\"format\": \"kelrma-document\", \"version\": 3,\n\t\"x\" :\r\n" + value +
           " , \"startUps\": [], \"containers\": []}";
  };
  const std::string longText(300000, 'a');  // spans several blocks
  // Integers lie on either side of the limits of 64 bits, signed and unsigned:
  // 18446744073709551615 is 2^64 - 1. Those beyond must be kept digit by digit and not rounded.
  const std::string accepted =
      "[\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\\"\", -0, 1E+3, 18446744073709551615, 18446744073709551616,"
      " -9223372036854775808, -9223372036854775809, 0.5e-2, true, false, null, {}, [], {\"\": \"" +
      longText + "\"}]";
  std::string error;
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(_scratch.Write("good.kelrma", document(accepted)), &error));
  ASSERT_TRUE(loaded) << error;
  ASSERT_EQ(KelSaveDocument(*loaded, _path, &error), S_OK) << error;
  EXPECT_NE(
      KelReadFile(_path).find("\"x\": [\"\xc3\xa9\xf0\x9f\x98\x80/\\u0008\\u000c\\\"\",0,1E+3,18446744073709551615,"
                              "18446744073709551616,-9223372036854775808,-9223372036854775809,0.5e-2,true,false,"
                              "null,{},[],{\"\": \"" +
                              longText + "\"}]"),
      std::string::npos);

  // Malformed numbers and words, half of a surrogate pair, unknown or short escapes, raw control
  // characters, invalid UTF-8 and broken lists and objects. The rest of the document follows each
  // value, so an unclosed string runs on to the next quote and fails there.
  const char* const refused[] = {
      "01",   "1.",        ".5",          "-",           "1e",      "+1",        "tru",      "nul",
      "'a'",  "\"\x01\"",  "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"", "\"\\u12\"", "\"\xff\"", "\"\xc3\"",
      "[1,]", "{\"a\" 1}", "{\"a\":1,}",  "[1 2]",       "\"open",  "[",         "{\"a\":",
  };
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    const std::string path = _scratch.Write("bad.kelrma", document(value));
    EXPECT_FALSE(KelLoadDocument(path, &error));
    // Only the kind of message is checked here, not the number of the byte, which
    // RecordsReadTheSameWhateverTheirShape checks for records.
    EXPECT_NE(error.find(path + ": byte "), std::string::npos) << error;
  }
  // A file that ends in an escape, more after the document, and a long
  // string cut by the end of the file.
  EXPECT_FALSE(KelLoadDocument(_scratch.Write("escape.kelrma", "{\"a\": \"\\"), &error));
  EXPECT_NE(error.find(": byte "), std::string::npos) << error;
  // The document in front is complete and valid, so the fault is only that something other than
  // white space comes after it.
  EXPECT_FALSE(KelLoadDocument(_scratch.Write("more.kelrma", document("1") + " x"), &error));
  EXPECT_NE(error.find(": byte "), std::string::npos) << error;
  EXPECT_FALSE(KelLoadDocument(_scratch.Write("cut.kelrma", document("\"" + longText)), &error));
  EXPECT_NE(error.find(": byte "), std::string::npos) << error;
}

}  // namespace

// A walk from a position finds the members added since: positions hold until
// the container closes up its gaps, and its layout number tells when.
TEST_F(DocumentTest, AWalkFromAPositionFindsTheMembersAddedSinceUntilTheGapsClose) {
  KelIContainer_var container(KelAdopt, _document->GetContainer("Walked"));
  std::vector<KelISpecObject_var> made;
  // The forty members take positions 0 to 39, so S7 is at 7. The names make it easy to see in a
  // failed check which member moved.
  for (int i = 0; i < 40; ++i) made.push_back(Make("KelRmaShader", container, ("S" + std::to_string(i)).c_str()));
  // Returns what a walk saw as name@position, and through "end" the position at which a later walk
  // can take up again.
  const auto walk = [&container](size_t from, size_t* end = nullptr) {
    std::string seen;
    const size_t last = KelWalkMembers(container.get(), from, [&](KelISpecObject* member, size_t position) {
      seen += Text(member->GetDisplayName()) + "@" + std::to_string(position) + " ";
      // Returning true goes on to the next member; false would end the walk.
      return true;
    });
    if (end) *end = last;
    return seen;
  };
  // Noted before the first removal. As long as the number stays the same, positions noted earlier
  // still mean the same members.
  const unsigned long layout = KelMembersLayout(container.get());
  // Leaves an empty place at 38 and moves nothing: S39 stays at 39, as the walk below shows.
  ASSERT_EQ(LifeCycleObject_var(made[38].get())->Remove(0), S_OK);
  size_t end = 0;
  EXPECT_EQ(walk(37, &end), "S37@37 S39@39 ") << "a removed member's place is passed over";
  EXPECT_EQ(end, 40u);
  // An empty place and a position past the end both give null, so a caller can't tell one from the
  // other by this call alone.
  EXPECT_EQ(KelMemberAt(container.get(), 38), nullptr);
  EXPECT_EQ(KelMemberAt(container.get(), 39), made[39].get());
  EXPECT_EQ(KelMemberAt(container.get(), 40), nullptr);
  Make("KelRmaShader", container, "New");
  // Starts where the last walk ended, at 40, and so sees only the member added since. The end is
  // passed by value as the start and then overwritten with the new one, 41.
  EXPECT_EQ(walk(end, &end), "New@40 ");
  EXPECT_EQ(end, 41u);
  // The result is one past the member that stopped the walk, so a walk continued from there does
  // not see that member again.
  EXPECT_EQ(KelWalkMembers(container.get(), 0, [](KelISpecObject*) { return false; }), 1u) << "stopped at the first";
  EXPECT_EQ(KelMembersLayout(container.get()), layout) << "nothing moved yet";

  // Most members go: the container closes its gaps, positions move.
  for (int i = 1; i < 30; ++i) ASSERT_EQ(LifeCycleObject_var(made[i].get())->Remove(0), S_OK);
  // A changed number means that positions noted earlier no longer count, so a caller has to walk
  // again from 0.
  EXPECT_NE(KelMembersLayout(container.get()), layout);
  std::string names;
  KelWalkMembers(container.get(), 0, [&](KelISpecObject* member) {
    names += Text(member->GetDisplayName()) + " ";
    return true;
  });
  // Closing the gaps keeps the order of the members that remain; only their positions change.
  EXPECT_EQ(names, "S0 S30 S31 S32 S33 S34 S35 S36 S37 S39 New ");
}

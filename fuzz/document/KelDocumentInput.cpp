/*
 * Checks a loaded document against the text it was read from, by a second, independent reading of
 * that text as a JSON tree. CompareWithInput parses the text, one of two readers turns it into
 * plain containers and features, and Comparison walks these beside the document's own lists,
 * stopping at the first difference. The features read from the file keep pointers into the JSON
 * tree, so the tree must outlive the comparison. An empty result means either that nothing differs
 * or that the text has a shape this reading does not follow.
 */
#include "KelDocumentInput.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <set>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace kel_fuzz {

namespace {

using Json = nlohmann::json;

// Thrown when the file has a shape this reading does not follow.
struct NotRead {};

// Its pointers lead into the parsed JSON tree: copies are cheap, but none may be used once that
// tree is destroyed or changed.
struct InputFeature {
  std::string startUp, catalog, name;
  const Json* father = nullptr;                             // an id, or null
  std::vector<std::pair<std::string, const Json*>> values;  // attribute, value
};

struct InputContainer {
  std::string name;
  std::vector<InputFeature> features;
};

// A failed expectation leaves the file uncompared: NotRead ends up in CompareWithInput, which
// returns an empty text for it, not a difference.
void Expect(bool condition) {
  if (!condition) throw NotRead{};
}

// A text: a JSON string, or {"hex": "..."} with every byte; no zero byte.
std::string Text(const Json& j) {
  std::string out;
  if (j.is_string()) {
    out = j.get<std::string>();
  } else {
    Expect(j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string());
    const std::string hex = j["hex"].get<std::string>();
    Expect(hex.size() % 2 == 0);
    // Each pair of digits gives one byte, so "4b656c" becomes "Kel".
    for (size_t n = 0; n < hex.size(); n += 2) out += static_cast<char>(std::stoi(hex.substr(n, 2), nullptr, 16));
  }
  // Start-up and catalog names are later handed on through c_str(), where a zero byte would cut
  // them short.
  Expect(out.find('\0') == std::string::npos);
  return out;
}

// A real as the format writes it (a text: shortest decimal, C99 hexadecimal,
// "inf", "-inf", "nan:0x<64 bits>") or a JSON number, as its 64 bits.
uint64_t RealBits(const Json& j) {
  double d = 0;
  if (j.is_number()) {
    d = j.get<double>();
  } else {
    Expect(j.is_string());
    const std::string t = j.get<std::string>();
    // The bits are taken directly, since a NaN's sign and payload must survive:
    // "nan:0x7ff8000000000001" returns exactly that pattern.
    if (t.rfind("nan:0x", 0) == 0) return std::strtoull(t.c_str() + 6, nullptr, 16);
    char* end = nullptr;
    d = std::strtod(t.c_str(), &end);
    // The whole text must be a number. The empty text needs its own test, because strtod then
    // stops at once on the terminating zero; a bare "nan" is refused because it does not say which
    // bits are meant.
    Expect(!t.empty() && *end == '\0' && !std::isnan(d));
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Versions 2 and 3.
std::vector<InputContainer> ReadVersion2(const Json& doc) {
  std::vector<std::pair<std::string, std::string>> startUps;  // name, catalog
  // Runs parallel to startUps: columns[n] holds the attribute names of startUps[n], in the order
  // in which rows give their values.
  std::vector<std::vector<std::string>> columns;
  for (const Json& s : doc.at("startUps")) {
    startUps.emplace_back(Text(s.at("startUp")), Text(s.at("catalog")));
    columns.emplace_back();
    for (const Json& a : s.at("attributes")) columns.back().push_back(Text(a));
  }
  std::vector<InputContainer> out;
  for (const Json& c : doc.at("containers")) {
    out.push_back({Text(c.at("name")), {}});
    for (const Json& row : c.at("features")) {
      // A row holds the start-up's index, the name, an element not read here, the father, then the
      // values. With columns {"a", "b"}, a row ending in 5, null after its father gives a = 5 and
      // no value for b. A row may stop before its last column but not run past it.
      Expect(row.is_array() && row.size() >= 4 && row[0].is_number_integer());
      const int64_t su = row[0].get<int64_t>();
      Expect(su >= 0 && su < static_cast<int64_t>(startUps.size()));
      InputFeature f{startUps[su].first, startUps[su].second, Text(row[1]), &row[3], {}};
      for (size_t v = 4; v < row.size(); ++v) {
        Expect(v - 4 < columns[su].size());
        if (!row[v].is_null()) f.values.emplace_back(columns[su][v - 4], &row[v]);
      }
      out.back().features.push_back(f);
    }
  }
  return out;
}

// Here each feature is an object that spells out its own start-up, catalog and attribute names.
// The optional members are tested with contains first, because operator[] on a const tree requires
// the key to exist, whereas at() throws.
std::vector<InputContainer> ReadVersion1(const Json& doc) {
  std::vector<InputContainer> out;
  for (const Json& c : doc.at("containers")) {
    out.push_back({Text(c.at("name")), {}});
    for (const Json& o : c.at("features")) {
      InputFeature f{Text(o.at("startUp")),
                     Text(o.at("catalog")),
                     o.contains("name") ? Text(o["name"]) : "",
                     o.contains("father") ? &o["father"] : nullptr,
                     {}};
      if (o.contains("values"))
        for (const auto& [attribute, value] : o["values"].items()) f.values.emplace_back(attribute, &value);
      out.back().features.push_back(f);
    }
  }
  return out;
}

class Comparison {
 public:
  // Flattens the document's members into one numbering that runs on across containers: after a
  // container of two features, the next container's first feature has position 2. The platform's
  // lists count from 1, these positions from 0.
  Comparison(KelDocument& document, const Json& doc, std::vector<InputContainer> input)
      : _version(doc.at("version").get<int>()), _input(std::move(input)) {
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (int c = 1; containers && c <= containers->Size(); ++c) {
      KelIContainer_var container((*containers)[c].get());
      _names.emplace_back(container->GetContainerName());
      std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
      for (int m = 1; members && m <= members->Size(); ++m) {
        _position[(*members)[m].get()] = static_cast<int64_t>(_features.size());
        _features.emplace_back((*members)[m].get());
      }
    }
    // Ids: version 2 numbers features by position; version 1 names them.
    int64_t position = 0;
    // Maps each id to its feature's place in the file, so ids 10 and 7 in that order become
    // positions 0 and 1. The map must be complete before Run, as a father or link may name a
    // feature that comes later.
    for (size_t c = 0; c < _input.size(); ++c)
      for (size_t f = 0; f < _input[c].features.size(); ++f, ++position)
        if (_version == 1) _ids[doc["containers"][c]["features"][f].at("id").get<int64_t>()] = position;
  }

  std::string Run() {
    if (_names.size() != _input.size()) return "the file has " + std::to_string(_input.size()) + " containers";
    size_t at = 0;
    for (size_t c = 0; c < _input.size(); ++c) {
      if (_names[c] != _input[c].name) return "container " + std::to_string(c) + " is named otherwise";
      for (const InputFeature& f : _input[c].features) {
        // Tested before indexing, as the file may list more features than the document holds; a
        // surplus on the document's side shows only after the loops.
        if (at >= _features.size()) return "fewer features than the file has";
        const std::string problem = Feature(_features[at], f);
        if (!problem.empty()) return "feature " + std::to_string(at) + ": " + problem;
        ++at;
      }
    }
    return at == _features.size() ? "" : "more features than the file has";
  }

 private:
  // For versions 2 and 3 the id already is the position and is returned as it stands. A version 1
  // id that no feature carries throws NotRead, so the file is not compared.
  int64_t PositionOfId(const Json& id) const {
    Expect(id.is_number_integer());
    const int64_t n = id.get<int64_t>();
    if (_version != 1) return n;
    const auto found = _ids.find(n);
    Expect(found != _ids.end());
    return found->second;
  }

  // Gives -1 for null and for a feature outside the listed containers. Feature expects the same -1
  // where the file gives no father.
  int64_t PositionOf(KelBaseUnknown* feature) const {
    const auto found = _position.find(feature ? feature->GetImpl(0) : nullptr);
    return found == _position.end() ? -1 : found->second;
  }

  // Compares start-up, name and father before the values, and returns an empty text on agreement.
  // Only attributes for which the file gives a value are looked at.
  std::string Feature(KelISpecObject* feature, const InputFeature& f) {
    if (feature->GetTypeName().str() != f.startUp) return "start-up " + feature->GetTypeName().str();
    if (feature->GetDisplayName().str() != f.name) return "its name is \"" + feature->GetDisplayName().str() + "\"";
    KelISpecObject_var father(KelAdopt, feature->GetFather());
    // Both tests are needed: version 1 leaves the pointer null when the member is absent, while
    // version 2 rows point at an element that may itself be a JSON null.
    const int64_t expected = f.father && !f.father->is_null() ? PositionOfId(*f.father) : -1;
    if (PositionOf(father) != expected) return "another father";
    // A feature of a kind no catalog declares keeps its values as read,
    // not as attributes: its values are not compared.
    if (KelIsOpaqueFeature(feature)) return "";
    KelISpecAttrAccess_var access(feature);
    for (const auto& [attribute, value] : f.values) {
      KelSpecAttrKeyServices record{f.catalog.c_str(), f.startUp.c_str(), attribute.c_str(), nullptr};
      KelISpecAttrKey* key = KelSpecAttrKeyServices::Get(record, access);
      if (!key) return "no attribute " + attribute;
      if (!access->IsValuated(key)) return "attribute " + attribute + " holds no value";
      if (!Same(access, key, *value)) return "attribute " + attribute + " holds another value";
    }
    return "";
  }

  // The attribute's type in the document selects the reading, not the JSON value's. A JSON value
  // of the wrong shape throws NotRead and gives up the whole comparison; it does not count as a
  // difference.
  bool Same(KelISpecAttrAccess* access, KelISpecAttrKey* key, const Json& v) {
    switch (key->GetType()) {
      case tk_integer: Expect(v.is_number_integer()); return access->GetInteger(key) == v.get<int64_t>();
      case tk_boolean: Expect(v.is_boolean()); return access->GetBoolean(key) == v.get<bool>();
      // Reals are compared as bits, so equal NaNs agree and 0.0 differs from -0.0, neither of
      // which == would give.
      case tk_double: return Bits(access->GetReal(key)) == RealBits(v);
      case tk_list_double: {
        Expect(v.is_array());
        // Sizes are compared first so that the loop stays within both lists; JSON element 0 is the
        // attribute's element 1.
        if (access->GetListSize(key) != static_cast<int>(v.size())) return false;
        for (size_t n = 0; n < v.size(); ++n)
          if (Bits(access->GetReal(key, static_cast<int>(n + 1))) != RealBits(v[n])) return false;
        return true;
      }
      case tk_string: return access->GetString(key).str() == Text(v);
      case tk_octet: {
        Expect(v.is_string() && v.get<std::string>().size() % 2 == 0);
        const std::string hex = v.get<std::string>();
        const _SEQUENCE_octet octets = access->GetOctets(key);
        // Two digits stand for one octet: "0aff" needs exactly two, 10 and 255.
        if (octets.size() * 2 != hex.size()) return false;
        for (size_t n = 0; n < octets.size(); ++n)
          if (octets[n] != std::stoi(hex.substr(2 * n, 2), nullptr, 16)) return false;
        return true;
      }
      case tk_specobject: {
        KelISpecObject_var linked(KelAdopt, access->GetSpecObject(key, 0));
        return PositionOf(linked) == PositionOfId(v);
      }
      case tk_list_specobject: {
        Expect(v.is_array());
        std::unique_ptr<KelListValKelBaseUnknown_var> linked(access->ListSpecObjects(key));
        if (!linked || linked->Size() != static_cast<int>(v.size())) return false;
        for (size_t n = 0; n < v.size(); ++n)
          if (PositionOf((*linked)[static_cast<int>(n + 1)]) != PositionOfId(v[n])) return false;
        return true;
      }
      default: throw NotRead{};
    }
  }

  static uint64_t Bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
  }

  int _version;
  std::vector<InputContainer> _input;
  std::vector<std::string> _names;
  std::vector<KelISpecObject_var> _features;
  // Maps a member's pointer to its index in _features.
  std::unordered_map<KelBaseUnknown*, int64_t> _position;
  // Filled for version 1 only.
  std::unordered_map<int64_t, int64_t> _ids;
};

}  // namespace

std::string CompareWithInput(KelDocument& document, const std::string& text) {
  try {
    // A member given twice is read by the document reader as it streams and
    // by a tree as the last one: such a file is not compared.
    bool repeated = false;
    // One set per object still open, so a name may recur in nested or sibling objects:
    // {"a":1,"b":{"a":2}} passes, {"a":1,"a":2} counts as repeated. The callback returns true
    // throughout, so the tree keeps everything.
    std::vector<std::set<std::string>> members;
    const Json doc = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
      if (event == Json::parse_event_t::object_start) members.emplace_back();
      if (event == Json::parse_event_t::key && !members.back().insert(parsed.get<std::string>()).second)
        repeated = true;
      if (event == Json::parse_event_t::object_end) members.pop_back();
      return true;
    });
    if (repeated || doc.value("format", "") != "kelrma-document") return "";
    const int version = doc.at("version").get<int>();
    if (version < 1 || version > 3) return "";
    // Version 3 is version 2 with the columns' types, which are not needed here.
    std::vector<InputContainer> input = version == 1 ? ReadVersion1(doc) : ReadVersion2(doc);
    return Comparison(document, doc, std::move(input)).Run();
  } catch (const NotRead&) {
    // NotRead does not derive from std::exception, so it needs its own handler.
    return "";
  } catch (const std::exception&) {
    return "";  // not JSON to this reading, or another shape
  }
}

}  // namespace kel_fuzz

// Machine-readable output of the kelrma host.
#include "KelRmaJson.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>

#include <nlohmann/json.hpp>

#include "KelRmaText.h"
#include "KelRmaValues.h"

namespace {

using Json = nlohmann::ordered_json;

// Turns data the host has already gathered into JSON text. Each public function builds one ordered
// tree, whose keys print in the order they were added, and passes it to Dump, which indents by two
// spaces and substitutes bad UTF-8 where the library would otherwise throw. The document listing
// nests: a material's shader goes through Shader, which uses Value for its parameters and calls
// itself for its nodes. No state is kept between calls.
std::string Dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Flags 3 become {"flags": 3, "text": "material,texture"}: the raw bits stay beside the words, so
// bits without a word are not lost.
Json Usage(int flags) { return Json{{"flags", flags}, {"text", KelRmaUsageText(flags)}}; }

}  // namespace

std::string KelRmaKindsJson(const std::vector<KelRmaKindInfo>& kinds) {
  // An explicit array makes an empty input print as []; a default-constructed Json would print as
  // null.
  Json list = Json::array();
  for (const KelRmaKindInfo& kind : kinds)
    list.push_back({{"type", kind.type},
                    {"label", kind.label},
                    {"outputType", kind.outputType},
                    {"usage", Usage(kind.usage)},
                    {"version", kind.version},
                    {"framework", kind.framework}});
  return Dump(Json{{"kinds", std::move(list)}});
}

std::string KelRmaDictionaryJson(const std::vector<KelRmaDictionaryEntry>& entries) {
  Json rows = Json::array();
  for (const KelRmaDictionaryEntry& entry : entries)
    rows.push_back({{"class", entry.className},
                    {"lateType", entry.lateType},
                    {"interface", entry.interfaceName},
                    {"creationFunction", entry.creationFunction}});
  return Dump(Json{{"rows", std::move(rows)}});
}

namespace {

// Bytes a JSON string holds as they are: ASCII from the space up (DEL too)
// but the quote and the backslash.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;
constexpr char kHexDigits[] = "0123456789abcdef";

// Text gathered in one buffer, its room kept from one material to the next.
// Appends are inline copies: most are a few bytes, for which a call to
// std::string's append costs more than the copy.
class Buffer {
 public:
  void append(const char* data, size_t size) {
    std::memcpy(Room(size), data, size);
    _size += size;
  }
  void append(size_t count, char c) {
    std::memset(Room(count), c, count);
    _size += count;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const std::string& text) { append(text.data(), text.size()); }
  Buffer& operator+=(char c) {
    *Room(1) = c;
    ++_size;
    return *this;
  }
  void assign(const char* text) {
    _size = 0;
    append(text);
  }
  const char* data() const { return _data.get(); }
  size_t size() const { return _size; }

 private:
  char* Room(size_t size) {
    if (_capacity - _size < size) Grow(size);
    return _data.get() + _size;
  }
  void Grow(size_t size) {
    const size_t capacity = std::max(2 * _capacity, _size + size + 4096);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (_size) std::memcpy(grown.get(), _data.get(), _size);
    _data = std::move(grown);
    _capacity = capacity;
  }

  std::unique_ptr<char[]> _data;
  size_t _size = 0, _capacity = 0;
};

// A float's shortest text read as a double, written as the JSON library
// writes a double: by its own shortest-digits writer, the one its dump uses,
// so that the digits and the layout are the library's (its digits are not
// always the shortest: 1.0000637f is 1.0000637000000001). Not finite: null.
constexpr size_t kJsonRealRoom = 27;  // "-1.1754943508222875e-38" and more
char* WriteJsonReal(float value, char* out) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, value).ptr;
  double read = 0;
  std::from_chars(text, end, read);
  return nlohmann::detail::to_chars(out, out + kJsonRealRoom, read);
}
using JsonReals = KelRmaRealTexts<&WriteJsonReal, kJsonRealRoom>;

// The JSON of `show --json` written straight into a text buffer, byte for
// byte as Dump writes the same values (members in order, two spaces per
// level, strings escaped with U+FFFD for what is not UTF-8, a real as the
// number its float's shortest text reads as): building and dumping a tree
// per material cost several times the walk of the document itself.
class JsonText {
 public:
  JsonText(Buffer& out, JsonReals& reals) : _out(out), _reals(reals) {}

  // A container opened at the current place; Key and Next start its members.
  void Open(char bracket) {
    _out += bracket;
    ++_depth;
    _empty = true;
  }
  void Close(char bracket) {
    --_depth;
    if (!_empty) NewLine();
    _out += bracket;
    _empty = false;
  }
  // The next element of an array, or the next member of an object named `key`.
  void Next() {
    if (!_empty) _out += ',';
    NewLine();
    _empty = false;
  }
  void Key(const std::string& key) {
    Next();
    String(key);
    _out.append(": ", 2);
  }
  template <size_t N>
  void Key(const char (&key)[N]) {
    Next();
    _out += '"';
    _out.append(key, N - 1);
    _out.append("\": ", 3);
  }

  void Null() { _out.append("null", 4); }
  void Boolean(bool value) { value ? _out.append("true", 4) : _out.append("false", 5); }
  void Integer(long long value) {
    char buffer[24];
    _out.append(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer));
  }
  void Real(float value) {
    const std::string_view text = _reals.Of(value);
    _out.append(text.data(), text.size());
  }
  // `text` as a JSON string: each byte that is not part of well-formed
  // UTF-8, or each cut sequence, becomes one U+FFFD.
  void String(const std::string& text) {
    _out += '"';
    const char* data = text.data();
    for (size_t at = 0, size = text.size(); at < size;) {
      size_t plain = at;
      while (plain < size && kPlain.plain[static_cast<unsigned char>(data[plain])]) ++plain;
      _out.append(data + at, plain - at);
      if ((at = plain) == size) break;
      const unsigned char c = static_cast<unsigned char>(data[at]);
      if (c >= 0x80) {
        size_t fitting = 0;
        const size_t length = KelRmaUtf8Sequence(text, at, &fitting);
        if (length) _out.append(data + at, length);
        else _out.append("\xEF\xBF\xBD", 3);
        at += length ? length : std::max<size_t>(fitting, 1);
        continue;
      }
      ++at;
      switch (c) {
        case '"': _out.append("\\\"", 2); break;
        case '\\': _out.append("\\\\", 2); break;
        case '\b': _out.append("\\b", 2); break;
        case '\f': _out.append("\\f", 2); break;
        case '\n': _out.append("\\n", 2); break;
        case '\r': _out.append("\\r", 2); break;
        case '\t': _out.append("\\t", 2); break;
        default: {
          const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
          _out.append(escape, 6);
        }
      }
    }
    _out += '"';
  }

  // A string member, or null when there is none.
  void StringOrNull(bool has, const std::string& text) { has ? String(text) : Null(); }

 private:
  void NewLine() {
    _out += '\n';
    _out.append(2 * static_cast<size_t>(_depth), ' ');
  }

  Buffer& _out;
  JsonReals& _reals;
  int _depth = 2;  // a material is an element of the list of the members of the document
  bool _empty = false;
};

void WriteValue(JsonText& json, const KelRmaParameterView& parameter) {
  if (!parameter.kind || !parameter.readable) return json.Null();
  const KelRmaValue& value = parameter.value;
  switch (parameter.kind->form) {
    case KelRmaValueForm::Boolean: return json.Boolean(value.boolean);
    case KelRmaValueForm::Integer: return json.Integer(value.integer);
    case KelRmaValueForm::Reals:
      if (parameter.kind->count == 1) return json.Real(value.reals[0]);
      json.Open('[');
      for (int i = 0; i < parameter.kind->count; ++i) {
        json.Next();
        json.Real(value.reals[i]);
      }
      return json.Close(']');
    case KelRmaValueForm::Text: return json.String(value.text.str());
    case KelRmaValueForm::None: break;
  }
  json.Null();
}

// One parameter's object. What MaterialX says of the value follows the
// fixed members; an attribute named as a member before it takes that
// member's place, and of an attribute given twice the last value counts,
// as when each is set on an object that keeps its members' order.
void WriteParameter(JsonText& json, const KelRmaParameterView& parameter) {
  const auto& attributes = parameter.mtlx;
  const auto last = [&attributes](const std::string& key) -> const std::string* {
    const std::string* found = nullptr;
    for (const auto& attribute : attributes)
      if (attribute.first == key) found = &attribute.second;
    return found;
  };
  const auto member = [&](const auto& key, const auto& write) {
    json.Key(key);
    if (const std::string* replaced = attributes.empty() ? nullptr : last(key)) json.String(*replaced);
    else write();
  };
  json.Open('{');
  member("name", [&] { json.String(parameter.name); });
  member("label", [&] { json.String(parameter.label); });
  member("type", [&] { json.String(parameter.type); });
  member("value", [&] { WriteValue(json, parameter); });
  member("stored", [&] { json.Boolean(parameter.stored); });
  member("node", [&] { parameter.node ? json.Integer(parameter.node) : json.Null(); });
  const bool missing = !parameter.missingNodeKind.empty();
  if (missing) member("nodeKindNotInstalled", [&] { json.String(parameter.missingNodeKind); });
  static const char* const kFixed[] = {"name", "label", "type", "value", "stored", "node"};
  for (size_t i = 0; i < attributes.size(); ++i) {
    const std::string& key = attributes[i].first;
    const bool fixed = std::any_of(std::begin(kFixed), std::end(kFixed), [&key](const char* k) { return key == k; }) ||
                       (missing && key == "nodeKindNotInstalled");
    const bool again =
        std::any_of(attributes.begin(), attributes.begin() + static_cast<long>(i),
                    [&key](const std::pair<std::string, std::string>& earlier) { return earlier.first == key; });
    if (fixed || again) continue;
    json.Key(key);
    json.String(*last(key));
  }
  json.Close('}');
}

void WriteShader(JsonText& json, const KelRmaShaderView& shader) {
  json.Open('{');
  if (shader.number) {
    json.Key("node");
    json.Integer(shader.number);
  }
  json.Key("type");
  json.String(shader.type);
  json.Key("label");
  json.String(shader.label);
  json.Key("version");
  shader.hasVersion ? json.Integer(shader.version) : json.Null();
  json.Key("outputType");
  json.StringOrNull(shader.hasOutputType, shader.outputType);
  json.Key("usage");
  if (shader.hasUsage) {
    json.Open('{');
    json.Key("flags");
    json.Integer(shader.usage);
    json.Key("text");
    json.String(KelRmaUsageText(shader.usage));
    json.Close('}');
  } else {
    json.Null();
  }
  if (!shader.colorSpace.empty()) {
    json.Key("colorspace");
    json.String(shader.colorSpace);
  }
  json.Key("parameters");
  json.Open('[');
  for (const KelRmaParameterView& parameter : shader.parameters) {
    json.Next();
    WriteParameter(json, parameter);
  }
  json.Close(']');
  json.Key("nodes");
  json.Open('[');
  for (const KelRmaShaderView& node : shader.nodes) {
    json.Next();
    WriteShader(json, node);
  }
  json.Close(']');
  json.Close('}');
}

// {"materials": [...]} written one material at a time, so that only one
// material's text is in memory: a tree of the whole document would take
// many times the text's memory.
class MaterialsWriter {
 public:
  explicit MaterialsWriter(std::ostream& out) : _out(out) {}

  void Add(const KelRmaMaterialView& material) {
    _text.assign(_any ? ",\n    " : "{\n  \"materials\": [\n    ");
    JsonText json(_text, *_reals);
    json.Open('{');
    json.Key("name");
    json.String(material.name);
    json.Key("shader");
    if (material.hasShader) WriteShader(json, material.shader);
    else json.Null();
    if (!material.missingKind.empty()) {
      json.Key("shaderKindNotInstalled");
      json.String(material.missingKind);
    }
    json.Close('}');
    _out.write(_text.data(), static_cast<std::streamsize>(_text.size()));
    _any = true;
  }
  void Finish() { _out << (_any ? "\n  ]\n}\n" : "{\n  \"materials\": []\n}\n"); }

 private:
  std::ostream& _out;
  Buffer _text;  // one material's
  const std::unique_ptr<JsonReals> _reals = std::make_unique<JsonReals>();
  bool _any = false;
};

}  // namespace

void KelRmaWriteDocumentJson(KelDocument& document, std::ostream& out) {
  MaterialsWriter writer(out);
  KelRmaViewMaterials(document, [&writer](const KelRmaMaterialView& material) { writer.Add(material); });
  writer.Finish();
}

// With no upgrades "shaders" is [], so the three top-level keys are present in each report.
std::string KelRmaUpgradesJson(const std::vector<KelRmaShaderUpgrade>& upgrades, const std::string& document,
                               bool written) {
  Json shaders = Json::array();
  for (const KelRmaShaderUpgrade& upgrade : upgrades)
    shaders.push_back({{"where", upgrade.where},
                       {"type", upgrade.type},
                       {"oldVersion", upgrade.oldVersion},
                       {"newVersion", upgrade.newVersion},
                       {"kept", upgrade.kept},
                       {"fromDefault", upgrade.fromDefault},
                       {"dropped", upgrade.dropped},
                       {"kindNotInstalled", upgrade.kindNotInstalled}});
  return Dump(Json{{"document", document}, {"written", written}, {"shaders", std::move(shaders)}});
}

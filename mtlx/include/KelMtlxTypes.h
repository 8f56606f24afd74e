// MaterialX types and values as the rendering-material framework holds them.
//
// One table maps each MaterialX type to the parameter kind that represents it
// (float -> KelRmaScalar, color3 -> KelRmaColor, ...); a type without a kind
// of its own (vector2, vector4, matrix33, geomname, arrays) is held as text:
// a KelRmaString parameter whose value is the MaterialX value text, checked
// against the type (CheckText). Only multioutput, none and the types of a
// <typedef> are "not represented". Values are read from and written in
// MaterialX's value syntax: components separated by commas, "true"/"false",
// decimal integers, text as it stands.
//
// Used by the MaterialX shader framework (kinds from node definitions) and by
// the `kelrma mtlx` commands (import and export); header-only, no state, any
// thread.
#ifndef KEL_FRAMEWORKS_MTLX_KELMTLXTYPES_H
#define KEL_FRAMEWORKS_MTLX_KELMTLXTYPES_H

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kel_mtlx {

// Resources that the framework gives each kind, besides Usage, Version,
// OutputType and "<input>.Default", so that the MaterialX commands can match
// nodes of a document to kinds and write kinds back.
namespace key {
constexpr const char* kNode = "Mtlx.Node";                  // node name
constexpr const char* kNodeDef = "Mtlx.NodeDef";            // current definition
constexpr const char* kVersion = "Mtlx.Version";            // its version text ("" none)
constexpr const char* kOutput = "Mtlx.Output";              // output name
constexpr const char* kOutputType = "Mtlx.OutputType";      // output's MaterialX type
constexpr const char* kInstanceType = "Mtlx.InstanceType";  // the node's type ("multioutput" for several)
constexpr const char* kInputs = "Mtlx.Inputs";              // "name:type, ..." of every input, in order
constexpr const char* kNodeDefs = "Mtlx.NodeDefs";          // "nodedef:version, ..." of every version, oldest first
// The start-up every MaterialX kind derives from, and its attributes (strings):
// the colour space of the document a material's shader came from ("" none),
// and what MaterialX says of inputs beyond their values, one line each:
// "<input> <attribute> <value>" (attribute colorspace, unit or unittype).
constexpr const char* kShaderStartUp = "MtlxShader";
constexpr const char* kColorSpace = "MtlxColorSpace";
constexpr const char* kInputAttributes = "MtlxInputAttributes";
}  // namespace key

// How a MaterialX type is represented.
struct TypeRow {
  const char* mtlx;  // MaterialX type name
  const char* kel;   // parameter kind, or null: not represented
  int components;    // floats in a value (0: not a float tuple); of an array, in each element
  enum Text { kNone, kTuple, kFloats, kIntegers, kAny } text = kNone;  // held as MaterialX value text
};

// Every MaterialX type this framework knows by name. Closure and shader types
// are represented by a shader link (KelRmaVoid, no value).
inline const std::vector<TypeRow>& TypeTable() {
  static const std::vector<TypeRow> rows = {
      {"float", "KelRmaScalar", 1},
      {"integer", "KelRmaInteger", 0},
      {"boolean", "KelRmaBoolean", 0},
      {"string", "KelRmaString", 0},
      {"filename", "KelRmaTexture", 0},
      {"color3", "KelRmaColor", 3},
      {"color4", "KelRmaColor", 4},
      {"vector3", "KelRmaVector", 3},
      {"matrix44", "KelRmaMatrix", 16},
      {"BSDF", "KelRmaVoid", 0},
      {"EDF", "KelRmaVoid", 0},
      {"VDF", "KelRmaVoid", 0},
      {"surfaceshader", "KelRmaVoid", 0},
      {"displacementshader", "KelRmaVoid", 0},
      {"volumeshader", "KelRmaVoid", 0},
      {"lightshader", "KelRmaVoid", 0},
      {"material", "KelRmaVoid", 0},
      {"vector2", "KelRmaString", 2, TypeRow::kTuple},
      {"vector4", "KelRmaString", 4, TypeRow::kTuple},
      {"matrix33", "KelRmaString", 9, TypeRow::kTuple},
      {"geomname", "KelRmaString", 0, TypeRow::kAny},
      {"integerarray", "KelRmaString", 1, TypeRow::kIntegers},
      {"floatarray", "KelRmaString", 1, TypeRow::kFloats},
      {"color3array", "KelRmaString", 3, TypeRow::kFloats},
      {"color4array", "KelRmaString", 4, TypeRow::kFloats},
      {"vector2array", "KelRmaString", 2, TypeRow::kFloats},
      {"vector3array", "KelRmaString", 3, TypeRow::kFloats},
      {"vector4array", "KelRmaString", 4, TypeRow::kFloats},
      {"stringarray", "KelRmaString", 0, TypeRow::kAny},
      {"geomnamearray", "KelRmaString", 0, TypeRow::kAny},
      {"multioutput", nullptr, 0},
      {"none", nullptr, 0},
  };
  return rows;
}

// The row of `mtlx`, or null for a type MaterialX does not define.
inline const TypeRow* FindType(std::string_view mtlx) {
  // Looked up once per value read: by hash, not by comparing each row.
  static const std::unordered_map<std::string_view, const TypeRow*> rows = [] {
    std::unordered_map<std::string_view, const TypeRow*> index;
    for (const TypeRow& row : TypeTable()) index.emplace(row.mtlx, &row);
    return index;
  }();
  const auto found = rows.find(mtlx);
  return found == rows.end() ? nullptr : found->second;
}

// The parameter kind of `mtlx`; "" when it is not represented or unknown.
inline std::string KelTypeOf(const std::string& mtlx) {
  const TypeRow* row = FindType(mtlx);
  return row && row->kel ? row->kel : "";
}

// The output type of a kind whose output is of type `mtlx`: its parameter
// kind, or "Mtlx.<type>" for a type that has none of its own (a vector2
// output is no string).
inline std::string KelOutputTypeOf(const std::string& mtlx) {
  const TypeRow* row = FindType(mtlx);
  return row && row->kel && row->text == TypeRow::kNone ? row->kel : "Mtlx." + mtlx;
}

// The MaterialX type a parameter kind is written as when nothing else is
// known about it (kinds that do not come from MaterialX): colours as color4.
inline std::string MtlxTypeOf(const std::string& kel) {
  if (kel == "KelRmaColor") return "color4";
  if (kel == "KelRmaVoid") return "surfaceshader";
  for (const TypeRow& row : TypeTable())
    if (row.kel && kel == row.kel) return row.mtlx;
  return "";
}

// True for a name MaterialX accepts for elements and attributes of names:
// a letter or '_', then letters, digits, '_' or ':'.
inline bool IsName(std::string_view name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == ':')) return false;
  return true;
}

// `text` with every character that is not a letter, digit or '_' replaced by
// '_', and a leading '_' when it does not start with a letter or '_'.
inline std::string ValidName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
  if (out.empty() || !(std::isalpha(static_cast<unsigned char>(out[0])) || out[0] == '_')) out.insert(0, "_");
  return out;
}

// True when `text` holds a control character (other than tab).
inline bool HasControl(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// Reads exactly `count` floats separated by commas (blanks around them
// allowed) into `out`. False for a missing, extra or malformed component, or
// one beyond the float range; one too small for a normal float reads as the
// nearest float (subnormal or zero), as the library holds such values too.
inline bool ParseFloats(const std::string& text, float* out, int count) {
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (i > 0) {
      if (*p != ',') return false;
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
    }
    char* end = nullptr;
    const float v = std::strtof(p, &end);
    if (end == p || !std::isfinite(v)) return false;
    out[i] = v;
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

inline bool ParseInteger(const std::string& text, int32_t& out);

// Whether `text` is a value of `mtlx`, a type held as text: "" when it is,
// else what is wrong ("3 numbers given, a vector2 has 2"). Numbers are
// decimal (no hex, no inf or nan) and finite as floats; an array is its
// elements' components separated by commas, possibly none.
inline std::string CheckText(const std::string& mtlx, const std::string& text) {
  const TypeRow* row = FindType(mtlx);
  if (!row || row->text == TypeRow::kNone) return "the type " + mtlx + " is not held as text";
  if (row->text == TypeRow::kAny) return "";
  std::vector<std::string> parts;
  size_t start = 0;
  const bool blank = text.find_first_not_of(" \t") == std::string::npos;
  while (!blank) {
    const size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    part.erase(0, part.find_first_not_of(" \t"));
    part.erase(part.find_last_not_of(" \t") + 1);
    parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (const std::string& part : parts) {
    if (row->text == TypeRow::kIntegers) {
      int32_t n;
      if (!ParseInteger(part, n)) return "'" + part + "' is not a 32-bit integer";
      continue;
    }
    float v[1];
    if (part.find_first_of("xXnN") != std::string::npos || !ParseFloats(part, v, 1))
      return "'" + part + "' is not a decimal number within the float range";
  }
  const size_t count = parts.size();
  if (row->text == TypeRow::kTuple && count != static_cast<size_t>(row->components))
    return std::to_string(count) + " numbers given, a " + mtlx + " has " + std::to_string(row->components);
  if (row->components > 1 && count % static_cast<size_t>(row->components) != 0)
    return std::to_string(count) + " numbers given, not a multiple of " + std::to_string(row->components);
  return "";
}

inline bool ParseInteger(const std::string& text, int32_t& out) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == begin || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

inline bool ParseBoolean(const std::string& text, bool& out) {
  if (text == "true") out = true;
  else if (text == "false") out = false;
  else return false;
  return true;
}

// The shortest text that reads back as exactly `v`.
inline std::string FormatFloat(float v) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// Components joined as MaterialX writes them ("0.8, 0.8, 0.8").
inline std::string FormatFloats(const float* v, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += FormatFloat(v[i]);
  }
  return out;
}

}  // namespace kel_mtlx

#endif

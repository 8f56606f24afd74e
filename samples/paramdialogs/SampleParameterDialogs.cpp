// Defaults of parameter values, as the material editor gives them.
//
// The default of a parameter is the resource "<parameter name>.Default" of
// the resource catalog named after its shader's type (the parameter's
// father), or, where the catalog has one for the shader's version,
// "<parameter name>.Default.<version>" (a kind whose versions differ in
// their defaults): "true"/"false", "42", "0.25", "0.1,0.2,0.3,1" (numbers separated
// by commas or blanks: 4 for a colour, 3 for a vector, 16 for a matrix), a
// file name, a text. Without such a resource, or when its text does not read
// as the kind's value, the default is neutral: false, 0, 0.0, black
// (0,0,0,1), the zero vector, the identity matrix, an empty file name or
// text.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaValueKinds.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

// A "<name>.Default" of a catalog: whether there is one, its text, and the
// text last read as `readCount` numbers (0: not read as numbers yet), so that
// numbers are read from a text once rather than on every call.
struct DefaultText {
  bool exists = false;
  std::string text;
  int readCount = 0;
  bool readOk = false;
  std::array<float, 16> reals{};
};

// The "<name>.Default" entries looked up so far, by
// "<shader type>\n<version>\n<name>",
// while the catalogs say what they said then (KelCatalogGeneration). Never
// destroyed.
struct DefaultTexts {
  unsigned long generation = 0;
  std::unordered_map<std::string, DefaultText> byKey;
  std::string key;  // scratch
};

// The "<name>.Default" of the catalog of the parameter's shader type, null
// when there is none; valid until the next call.
DefaultText* FindDefaultText(KelBaseUnknown* parameterFeature) {
  KelIRmaParameter_var parameter(parameterFeature);
  KelISpecObject_var feature(parameterFeature);
  KelString name;
  if (!parameter || !feature || KelFailed(parameter->GetName(name))) return nullptr;
  KelISpecObject_var father(KelAdopt, feature->GetFather());
  if (!father) return nullptr;
  static DefaultTexts* texts = new DefaultTexts();
  if (texts->generation != KelCatalogGeneration()) {
    texts->byKey.clear();
    texts->generation = KelCatalogGeneration();
  }
  const KelUnicodeString type = father->GetTypeName();
  int version = 0;
  KelIRmaShader_var shader(father.get());
  const bool versioned = shader && KelSucceeded(shader->GetVersion(version));
  texts->key.assign(type.str()).append("\n").append(versioned ? std::to_string(version) : "").append("\n");
  texts->key.append(name.str());
  auto found = texts->byKey.find(texts->key);
  if (found == texts->byKey.end()) {
    const KelString key = name + ".Default";
    KelString resource;
    const KelString versionKey(key.str() + "." + std::to_string(version));
    bool exists = versioned && KelRscCatalog::BuildResource(type.CastToCharPtr(), versionKey.CastToCharPtr(), resource,
                                                            nullptr, 0, nullptr) != 0;
    if (!exists)
      exists =
          KelRscCatalog::BuildResource(type.CastToCharPtr(), key.CastToCharPtr(), resource, nullptr, 0, nullptr) != 0;
    DefaultText entry;
    entry.exists = exists;
    entry.text = resource.str();
    found = texts->byKey.emplace(texts->key, std::move(entry)).first;
  }
  return found->second.exists ? &found->second : nullptr;
}

// Reads exactly `count` numbers separated by commas or blanks; a number
// beyond the float range is refused, one too small for a normal float reads
// as the nearest float.
bool ParseFloats(const std::string& text, float* out, int count) {
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  const char* p = spaced.c_str();
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(p, &end);
    if (end == p || (errno == ERANGE && std::isinf(v))) return false;
    out[i] = v;
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

// --- the kinds: entry of the value kinds, pointee type, neutral default,
// reading of the text ---

struct BooleanKind {
  static constexpr const char* kClass = "SampleParameterDialogBoolean";
  static constexpr KelRmaValueKindId kId = KelRmaValueKindId::Boolean;
  typedef bool Value;
  static Value Neutral() { return false; }
  static bool Parse(const DefaultText& d, Value& v) {
    const std::string& t = d.text;
    if (t != "true" && t != "false") return false;
    v = t == "true";
    return true;
  }
  static void Store(const Value& v, void* p) { std::memcpy(p, &v, sizeof v); }
};

struct IntegerKind {
  static constexpr const char* kClass = "SampleParameterDialogInteger";
  static constexpr KelRmaValueKindId kId = KelRmaValueKindId::Integer;
  typedef int32_t Value;
  static Value Neutral() { return 0; }
  static bool Parse(const DefaultText& d, Value& v) {
    const std::string& t = d.text;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
    v = static_cast<Value>(n);
    return true;
  }
  static void Store(const Value& v, void* p) { std::memcpy(p, &v, sizeof v); }
};

template <KelRmaValueKindId Id>
struct FloatsKind {
  static constexpr KelRmaValueKindId kId = Id;
  static constexpr int N = KelRmaValueKindOf(Id).count;
  typedef std::array<float, N> Value;
  static bool Parse(DefaultText& d, Value& v) {
    if (d.readCount != N) {
      d.readOk = ParseFloats(d.text, d.reals.data(), N);
      d.readCount = N;
    }
    if (!d.readOk) return false;
    std::copy_n(d.reals.begin(), N, v.begin());
    return true;
  }
  static void Store(const Value& v, void* p) { std::memcpy(p, v.data(), sizeof(float) * N); }
};

struct ScalarKind : FloatsKind<KelRmaValueKindId::Scalar> {
  static constexpr const char* kClass = "SampleParameterDialogScalar";
  static Value Neutral() { return {{0.0f}}; }
};

struct ColorKind : FloatsKind<KelRmaValueKindId::Color> {
  static constexpr const char* kClass = "SampleParameterDialogColor";
  static Value Neutral() { return {{0.0f, 0.0f, 0.0f, 1.0f}}; }
};

struct VectorKind : FloatsKind<KelRmaValueKindId::Vector> {
  static constexpr const char* kClass = "SampleParameterDialogVector";
  static Value Neutral() { return {{0.0f, 0.0f, 0.0f}}; }
};

struct MatrixKind : FloatsKind<KelRmaValueKindId::Matrix> {
  static constexpr const char* kClass = "SampleParameterDialogMatrix";
  static Value Neutral() {
    Value m{};
    for (int i = 0; i < 4; ++i) m[i * 5] = 1.0f;
    return m;
  }
};

struct TextKind {
  typedef KelString Value;
  static Value Neutral() { return KelString(); }
  static bool Parse(const DefaultText& d, Value& v) {
    v = KelString(d.text);
    return true;
  }
  static void Store(const Value& v, void* p) { *static_cast<KelString*>(p) = v; }
};

struct StringKind : TextKind {
  static constexpr const char* kClass = "SampleParameterDialogString";
  static constexpr KelRmaValueKindId kId = KelRmaValueKindId::String;
};

struct TextureKind : TextKind {
  static constexpr const char* kClass = "SampleParameterDialogTexture";
  static constexpr KelRmaValueKindId kId = KelRmaValueKindId::Texture;
};

// --- one dialog class over the kinds ---

template <class Kind>
class SampleParameterDialog : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS_NAMED(SampleParameterDialog, Kind::kClass, KelRmaValueKindOf(Kind::kId).type,
                                    "SampleParameterDialogs")
 public:
  // Writes the default through `value`; E_FAIL only for a null pointer.
  HRESULT GetDefaultValue(void* value) {
    if (!value) return E_FAIL;
    typename Kind::Value v = Kind::Neutral();
    DefaultText* text = FindDefaultText(GetImpl());
    if (text && !Kind::Parse(*text, v)) v = Kind::Neutral();
    Kind::Store(v, value);
    return S_OK;
  }

  static KelBaseUnknown* CreateBinding(KelBaseUnknown* implementation, KelBaseUnknown*) {
    return KelCreateBinding<TIEKelIRmaParameterDialog<SampleParameterDialog>, KelIRmaParameterDialog>(implementation);
  }
};

template <class Kind>
struct Row {
  KelFillDictionary fill{SampleParameterDialog<Kind>::MetaObject(), KelIRmaParameterDialog::MetaObject(),
                         &SampleParameterDialog<Kind>::CreateBinding, nullptr, 1};
};

Row<BooleanKind> g_boolean;
Row<ColorKind> g_color;
Row<IntegerKind> g_integer;
Row<MatrixKind> g_matrix;
Row<ScalarKind> g_scalar;
Row<StringKind> g_string;
Row<TextureKind> g_texture;
Row<VectorKind> g_vector;

}  // namespace

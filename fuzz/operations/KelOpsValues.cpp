/*
 * Turns parameter values into forms the fuzzer's model can compare, print and pass through the
 * untyped pointers of SetValue and GetValue. A kind decides which member of Value is live, so each
 * switch has to pick the same member for the same kind. Expected values come from DefaultValue,
 * which starts neutral and is overwritten only by resource text that parses, or from StoredValue,
 * which narrows the attribute's doubles to floats. SameValue and Unchanged then compare them under
 * different NaN rules.
 */
#include "KelOpsValues.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/KelSystem.h"

namespace kel_fuzz {

// The range is tested before the cast because converting an out-of-range double to float is
// undefined in C++. 1e39 becomes infinity; a NaN fails both tests and stays NaN through the cast.
float StoredAsFloat(double d) {
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

namespace {

bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// `count` numbers separated by commas or blanks, and nothing else.
bool ReadFloats(std::string text, int count, std::vector<float>& out) {
  // strtof skips leading blanks but stops at a comma. Repeated separators therefore collapse:
  // "1,,2" reads as two numbers.
  for (char& c : text)
    if (c == ',') c = ' ';
  std::vector<float> read;
  const char* p = text.c_str();
  for (int n = 0; n < count; ++n) {
    char* end = nullptr;
    errno = 0;
    read.push_back(std::strtof(p, &end));
    // No progress means a number is missing; ERANGE rejects one such as "1e50" that does not fit a
    // float.
    if (end == p || errno == ERANGE) return false;
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return false;
  // Assigned only after the whole text parsed, so a failure leaves the caller's values intact.
  out = read;
  return true;
}

Value Neutral(const KindInfo& info) {
  Value v;
  v.f.assign(static_cast<size_t>(info.count), 0.0f);
  if (info.id == Kind::Color) v.f[3] = 1.0f;
  // Steps of 5 hit elements 0, 5, 10 and 15, the diagonal of a 4x4 matrix.
  if (info.id == Kind::Matrix)
    for (size_t n = 0; n < 16; n += 5) v.f[n] = 1.0f;
  return v;
}

}  // namespace

bool SameValue(Kind k, const Value& a, const Value& b) {
  switch (k) {
    case Kind::Boolean: return a.b == b.b;
    case Kind::Integer: return a.i == b.i;
    case Kind::String:
    case Kind::Texture: return a.s == b.s;
    default:
      if (a.f.size() != b.f.size()) return false;
      for (size_t n = 0; n < a.f.size(); ++n)
        if (!SameFloat(a.f[n], b.f[n])) return false;
      return true;
  }
}

bool Unchanged(Kind k, const Value& stored, const Value& next) {
  if (!IsTuple(k)) return SameValue(k, stored, next);
  // `stored` must hold at least as many floats as `next`, since sizes are not compared here. 0.0
  // and -0.0 count as unchanged.
  for (size_t n = 0; n < next.f.size(); ++n)
    if (!(stored.f[n] == next.f[n])) return false;
  return true;
}

std::string Describe(Kind k, const Value& v) {
  switch (k) {
    case Kind::Boolean: return v.b ? "true" : "false";
    case Kind::Integer: return std::to_string(v.i);
    case Kind::String:
    case Kind::Texture: return "\"" + v.s.substr(0, 60) + "\" (" + std::to_string(v.s.size()) + " bytes)";
    default: {
      std::string out;
      for (float x : v.f) out += std::to_string(x) + " ";
      return out;
    }
  }
}

HRESULT SetThrough(KelIRmaParameter* p, Kind k, const Value& v) {
  switch (k) {
    case Kind::Boolean: {
      const bool b = v.b;
      return p->SetValue(&b);
    }
    case Kind::Integer: {
      const int32_t i = v.i;
      return p->SetValue(&i);
    }
    case Kind::String:
    case Kind::Texture: {
      const KelString s(v.s);
      return p->SetValue(&s);
    }
    case Kind::Void: {
      float dummy[16] = {};
      return p->SetValue(dummy);
    }
    default: return p->SetValue(v.f.data());
  }
}

HRESULT GetThrough(KelIRmaParameter* p, const KindInfo& info, Value& v) {
  switch (info.id) {
    case Kind::Boolean: {
      bool b = false;
      HRESULT hr = p->GetValue(&b);
      v.b = b;
      return hr;
    }
    case Kind::Integer: return p->GetValue(&v.i);
    case Kind::String:
    case Kind::Texture: {
      KelString s;
      HRESULT hr = p->GetValue(&s);
      v.s = s.str();
      return hr;
    }
    case Kind::Void: {
      float dummy[16] = {};
      return p->GetValue(dummy);
    }
    // Sized before the call, so GetValue has room for `count` floats.
    default: v.f.assign(static_cast<size_t>(info.count), 0.0f); return p->GetValue(v.f.data());
  }
}

KelISpecAttrKey* ValueKey(Kind k, KelISpecAttrAccess* access) {
  const KelRmaKeyGetter get = KelRmaValueKey(KelRmaValueKindOf(k));
  return get ? get(access) : nullptr;
}

Value DefaultValue(const KindInfo& info, KelISpecObject* father, const std::string& name) {
  Value v = Neutral(info);
  KelString text;
  if (!father || !KelRscCatalog::BuildResource(father->GetTypeName().CastToCharPtr(), (name + ".Default").c_str(), text,
                                               nullptr, 0, nullptr))
    return v;
  const std::string t = text.str();
  switch (info.id) {
    case Kind::Boolean: v.b = t == "true"; break;
    case Kind::Integer: {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(t.c_str(), &end, 10);
      // Rejects empty text, trailing characters as in "12x", and numbers outside 32 bits, leaving
      // 0. The errno test matters where long has 32 bits, as strtol then clamps to a limit that
      // passes the range test.
      if (end != t.c_str() && !*end && errno != ERANGE && n >= INT32_MIN && n <= INT32_MAX)
        v.i = static_cast<int32_t>(n);
      break;
    }
    case Kind::String:
    case Kind::Texture: v.s = t; break;
    case Kind::Void: break;
    // The result can be ignored: on failure v.f keeps the neutral value.
    default: ReadFloats(t, info.count, v.f); break;
  }
  return v;
}

Value StoredValue(const KindInfo& info, KelISpecAttrAccess* access) {
  Value v;
  KelISpecAttrKey* key = ValueKey(info.id, access);
  // Tuple elements are read from index 1, a scalar at index 0.
  for (int n = 1; n <= info.count; ++n)
    v.f.push_back(StoredAsFloat(access->GetReal(key, info.id == Kind::Scalar ? 0 : n)));
  return v;
}

}  // namespace kel_fuzz

#include "documents/KelDocumentText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

#include "features/KelFeaturesInternal.h"

namespace kel_documents {

bool IsUtf8(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int n = KelUtf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string SpecialReal(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[32];
  // Padding to 16 digits gives the 22 characters DecodeReal insists on. A finite `v` would also
  // land here and be refused on reading, so callers must pass only infinities and NaNs.
  std::snprintf(buf, sizeof buf, "nan:0x%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

namespace {

// The powers of ten a double holds exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal ("0.001", "-12.5") of at most 15 digits, exactly: its
// digits make an integer below 2^53 and its scale a power of ten that a
// double holds exactly, so one division rounds correctly. False for any
// other form.
bool ShortDecimal(std::string_view text, double* v) {
  const char* p = text.data();
  const char* end = p + text.size();
  const bool negative = p < end && *p == '-';
  p += negative;
  if (p == end || end - p > 16) return false;
  uint64_t m = 0;
  int digits = 0, scale = -1;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      if (scale >= 0) ++scale;
    } else if (*p == '.' && scale < 0 && digits > 0) {
      scale = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15 || scale == 0) return false;
  const double magnitude = static_cast<double>(m) / kPowersOfTen[scale < 0 ? 0 : scale];
  *v = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

bool DecodeReal(std::string_view text, double* v) {
  if (ShortDecimal(text, v)) return true;
  if (text.rfind("nan:0x", 0) == 0) {
    uint64_t bits = 0;
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data() + 6, end, bits, 16);
    // from_chars accepts fewer digits, so the length is checked too: 6 for the prefix and 16
    // digits.
    if (r.ec != std::errc() || r.ptr != end || text.size() != 22) return false;
    std::memcpy(v, &bits, sizeof bits);
    // Bits of a finite or infinite value are refused, though `*v` has been overwritten by then.
    return std::isnan(*v);
  }
  if (text == "inf" || text == "-inf") {
    *v = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  const bool negative = !text.empty() && text[0] == '-';
  const char* p = text.data() + (negative ? 1 : 0);
  const char* end = text.data() + text.size();
  std::chars_format format = std::chars_format::general;
  // from_chars takes no "0x" prefix: "-0x1.8p+1" is parsed as "1.8p+1", which is 3, then negated.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    format = std::chars_format::hex;
  }
  // The sign is already consumed; from_chars would accept a second minus, as in "--1".
  if (p == end || *p == '-' || *p == '+') return false;
  double magnitude = 0.0;
  auto r = std::from_chars(p, end, magnitude, format);
  if (r.ec != std::errc() || r.ptr != end || std::isnan(magnitude)) return false;
  *v = negative ? -magnitude : magnitude;
  return true;
}

namespace {

int DecimalDigits(uint64_t m) {
  int n = 1;
  for (; m >= 10; m /= 10) ++n;
  return n;
}

// The digits of `m` at `out`, `width` of them (leading zeros written).
char* PutDigits(uint64_t m, int width, char* out) {
  for (int i = width - 1; i >= 0; --i, m /= 10) out[i] = static_cast<char>('0' + m % 10);
  return out + width;
}

// `a` (positive, finite) as the decimal m * 10^-k of the fewest places that
// reads back to it, written in fixed form when that form is the shortest;
// null where the general algorithm must decide (more than 15 significant
// digits, or an exponent form shorter).
char* ShortFixed(double a, char* out) {
  // K places give a 15-digit integer: 1e14 <= a * 10^K < 1e15. A real of
  // 15 digits or fewer reads back from that integer; its step to the next
  // real, scaled, is below a quarter, so no other integer of K places does
  // and it is one of the two around a * 10^K. Its trailing zeros dropped, it
  // is the decimal of the fewest places.
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int binary = static_cast<int>(bits >> 52) - 1023;  // a subnormal gives a large K: none
  int places = 14 - (binary * 1233 >> 12);                 // log10(2) ~ 1233 / 4096
  if (places < 0 || places > 23) return nullptr;
  if (places == 23 || a * kPowersOfTen[places] >= 1e15) --places;
  else if (a * kPowersOfTen[places] < 1e14) ++places;
  if (places < 0 || places > 22) return nullptr;
  const double scaled = a * kPowersOfTen[places];
  if (scaled >= 1e15 || scaled < 1e14) return nullptr;
  uint64_t m = static_cast<uint64_t>(scaled);
  if (static_cast<double>(m) / kPowersOfTen[places] != a && static_cast<double>(++m) / kPowersOfTen[places] != a)
    return nullptr;
  int k = places;
  // Constant divisors: each a multiplication.
  for (; k >= 8 && m % 100000000 == 0; k -= 8) m /= 100000000;
  for (; k >= 4 && m % 10000 == 0; k -= 4) m /= 10000;
  for (; k >= 2 && m % 100 == 0; k -= 2) m /= 100;
  for (; k >= 1 && m % 10 == 0; k -= 1) m /= 10;
  const int digits = DecimalDigits(m);
  if (k == 0) {
    // An integer: "100000" is longer than "1e+05".
    int significant = digits;
    for (uint64_t t = m; t % 10 == 0; t /= 10) --significant;
    if (digits > significant + (significant > 1) + 4) return nullptr;
    return PutDigits(m, digits, out);
  }
  if (digits > k) {  // a >= 1: the fixed form is never the longer one
    out = PutDigits(m / static_cast<uint64_t>(kPowersOfTen[k]), digits - k, out);
    *out++ = '.';
    return PutDigits(m % static_cast<uint64_t>(kPowersOfTen[k]), k, out);
  }
  // a < 1: "0.0001" is longer than "1e-04".
  const int exponent = k - digits + 1;
  if (2 + k > digits + (digits > 1) + 2 + (exponent >= 100 ? 3 : 2)) return nullptr;
  *out++ = '0';
  *out++ = '.';
  return PutDigits(m, k, out);
}

}  // namespace

char* ShortestReal(double v, char* out) {
  if (v == 0) {
    if (std::signbit(v)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  char* at = out + std::signbit(v);
  if (char* end = ShortFixed(std::fabs(v), at)) {
    if (at != out) *out = '-';
    return end;
  }
  return std::to_chars(out, out + 32, v).ptr;
}

bool JsonNumber(std::string_view text, double* v) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

char* EscapeJsonString(const char* data, size_t size, char* p) {
  *p++ = '"';
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *p++ = static_cast<char>(c);
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\n': *p++ = 'n'; break;
      case '\t': *p++ = 't'; break;
      case '\r': *p++ = 'r'; break;
      default:
        std::memcpy(p, "u00", 3);
        p[3] = kHex[c >> 4];
        p[4] = kHex[c & 15];
        p += 5;
    }
  }
  *p++ = '"';
  return p;
}

}  // namespace kel_documents

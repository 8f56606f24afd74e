// Private to the documents: the format's name and version, and the codecs
// of its values as text (hexadecimal bytes, UTF-8 checks, exact reals).
#ifndef KEL_PLATFORM_DOCUMENTS_KELDOCUMENTTEXT_H
#define KEL_PLATFORM_DOCUMENTS_KELDOCUMENTTEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace kel_documents {

inline constexpr const char* kFormat = "kelrma-document";
inline constexpr int kVersion = 3;  // written; 1, 2 and 3 are read

inline constexpr char kHex[] = "0123456789abcdef";

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes that `text` spells in hexadecimal; false when it is not
// an even run of hexadecimal digits.
template <class Bytes>
bool FromHex(std::string_view text, Bytes* out) {
  if (text.size() % 2) return false;
  out->reserve(out->size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<typename Bytes::value_type>(hi * 16 + lo));
  }
  return true;
}

// True when `size` bytes at `data` are valid UTF-8.
bool IsUtf8(const char* data, size_t size);

// A real that JSON numbers cannot carry, as a string: "inf", "-inf", or
// "nan:0x<the 64 bits>" so that a NaN's sign and payload survive.
std::string SpecialReal(double v);

// A real written as a string: the forms above, a decimal number ("0.1", as
// version 2 writes finite reals) or C99 hexadecimal notation ("-0x1.8p+1",
// as version 1 wrote them).
bool DecodeReal(std::string_view text, double* v);

// The value of a JSON number's text (well-formed); false for one beyond the
// range of doubles (1e400) or too small for its digits to survive (1e-400),
// as for a real written as a string.
bool JsonNumber(std::string_view text, double* v);

// Writes finite `v` at `out` as std::to_chars(out, out + 32, v) does (the
// shortest decimal that reads back to the same bits, fixed or exponent
// form, whichever is shorter); returns the end. Reals of a few decimal
// places, the usual ones, are written without the general algorithm.
char* ShortestReal(double v, char* out);

// True for a byte a JSON string holds as it is: printable ASCII other than
// the quote and the backslash (one load of a table).
struct PlainJsonBytes {
  bool plain[256];
  constexpr PlainJsonBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
inline constexpr PlainJsonBytes kPlainJsonBytes;
inline bool IsPlainJsonByte(char c) { return kPlainJsonBytes.plain[static_cast<unsigned char>(c)]; }

// Writes the `size` bytes of valid UTF-8 at `data` as a JSON string at `out`,
// which has room for size * 6 + 2 bytes; returns the end.
char* EscapeJsonString(const char* data, size_t size, char* out);

}  // namespace kel_documents

#endif

// Text types of the platform.
//
// KelString is 8-bit text (names, type names, string values at interfaces).
// KelUnicodeString is Unicode text held as UTF-8. Conversion between the two is
// byte-exact, so any UTF-8 text round-trips unchanged. Bytes that do not form
// valid UTF-8 are kept as they are (never dropped or replaced); for
// GetLengthInChar each such byte counts as one character.
//
// Value types that own their bytes; a pointer from CastToCharPtr belongs to
// the string. Not thread-safe beyond what std::string is.
#ifndef KEL_PLATFORM_KELSTRING_H
#define KEL_PLATFORM_KELSTRING_H

#include <string>

class KelString {
 public:
  KelString() = default;
  KelString(const char* text) : _text(text ? text : "") {}  // NOLINT: implicit by design
  KelString(const char* text, size_t length) : _text(text ? std::string(text, length) : std::string()) {}
  KelString(const std::string& text) : _text(text) {}        // NOLINT
  KelString(std::string&& text) : _text(std::move(text)) {}  // NOLINT

  // The text, never null; valid until the string is next modified.
  const char* CastToCharPtr() const { return _text.c_str(); }
  // Length in bytes.
  int GetLengthInChar() const { return static_cast<int>(_text.size()); }
  // True for the empty text.
  bool IsNull() const { return _text.empty(); }
  const std::string& str() const { return _text; }

  KelString& operator+=(const KelString& other) {
    _text += other._text;
    return *this;
  }
  friend KelString operator+(const KelString& a, const KelString& b) { return KelString(a._text + b._text); }
  friend bool operator==(const KelString& a, const KelString& b) { return a._text == b._text; }
  friend bool operator!=(const KelString& a, const KelString& b) { return a._text != b._text; }
  friend bool operator<(const KelString& a, const KelString& b) { return a._text < b._text; }

 private:
  std::string _text;
};

class KelUnicodeString {
 public:
  KelUnicodeString() = default;
  // From 8-bit text taken as UTF-8; a null pointer gives the empty string.
  explicit KelUnicodeString(const char* utf8) : _utf8(utf8 ? utf8 : "") {}
  KelUnicodeString(const char* utf8, size_t length) : _utf8(utf8 ? std::string(utf8, length) : std::string()) {}
  explicit KelUnicodeString(const std::string& utf8) : _utf8(utf8) {}
  explicit KelUnicodeString(const KelString& text) : _utf8(text.str()) {}

  // The UTF-8 form, never null.
  const char* CastToCharPtr() const { return _utf8.c_str(); }
  // Number of characters: code points of valid UTF-8 sequences, plus one per
  // byte that belongs to no valid sequence.
  int GetLengthInChar() const;
  // True for the empty text.
  bool IsNull() const { return _utf8.empty(); }
  const std::string& str() const { return _utf8; }

  KelUnicodeString& operator+=(const KelUnicodeString& other) {
    _utf8 += other._utf8;
    return *this;
  }
  friend bool operator==(const KelUnicodeString& a, const KelUnicodeString& b) { return a._utf8 == b._utf8; }
  friend bool operator!=(const KelUnicodeString& a, const KelUnicodeString& b) { return a._utf8 != b._utf8; }
  friend bool operator<(const KelUnicodeString& a, const KelUnicodeString& b) { return a._utf8 < b._utf8; }

 private:
  std::string _utf8;
};

// Length of the valid UTF-8 sequence starting at p (1..4), or 0 when the bytes
// at p do not start one. `end` bounds the read.
inline int KelUtf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  int n;
  unsigned int cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else return 0;
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

inline int KelUnicodeString::GetLengthInChar() const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(_utf8.data());
  const unsigned char* end = p + _utf8.size();
  int count = 0;
  while (p < end) {
    const int n = KelUtf8SequenceLength(p, end);
    p += n > 0 ? n : 1;
    ++count;
  }
  return count;
}

// `text` without the white space (spaces, tabs, line ends) at either end.
inline std::string KelTrim(const std::string& text) {
  const char* const blanks = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

#endif

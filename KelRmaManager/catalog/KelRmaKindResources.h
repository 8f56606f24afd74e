// How the "Usage" and "Version" resources of a shader kind are read.
//
// The manager reads them when it fills its registry, and a factory reads the
// same texts to stamp the shaders it initialises; both must agree, so the
// rules live here once. Header-only, no state, any thread. Used inside this
// tree (the library and the sample factories); not installed.
#ifndef KEL_CATALOG_KELRMAKINDRESOURCES_H
#define KEL_CATALOG_KELRMAKINDRESOURCES_H

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

// Usage flags from the words of a "Usage" resource: comma-separated,
// case-insensitive, blanks ignored wherever they stand; "material" adds 1,
// "texture" adds 2, "none" resets the flags to 256, other words add nothing.
inline int KelRmaParseUsage(const std::string& text) {
  int flags = 0;
  std::string word;
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    if (pos < text.size() && text[pos] != ',') {
      const unsigned char c = static_cast<unsigned char>(text[pos]);
      if (!std::isspace(c)) word += static_cast<char>(std::tolower(c));
      continue;
    }
    if (word == "material") flags |= 1;
    else if (word == "texture") flags |= 2;
    else if (word == "none") flags = 256;
    word.clear();
  }
  return flags;
}

// A version as "%d" reads it: leading blanks, an optional sign, digits; 1
// when the text does not begin with a number. Out-of-range values saturate.
inline int KelRmaParseVersion(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin) return 1;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

#endif

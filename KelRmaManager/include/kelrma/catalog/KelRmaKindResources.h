// How the "Usage" and "Version" resources of a shader kind are read.
//
// The resource catalog named after a shader kind's type gives its usage
// ("Usage": material, texture, none) and its current version ("Version").
// The shader manager reads them when it fills its registry, a factory reads
// them to stamp the shaders it initialises, and a host shows them; all must
// agree, so the rules are public and written here once.
//
// Header-only, no state. The Parse functions run on any thread; the Kind
// functions read resource catalogs, on the application thread only.
#ifndef KEL_CATALOG_KELRMAKINDRESOURCES_H
#define KEL_CATALOG_KELRMAKINDRESOURCES_H

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/KelString.h"
#include "platform/KelSystem.h"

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

// The usage flags of kind `type` (KelRmaParseUsage of its "Usage"
// resource); 0 when the resource is missing.
inline int KelRmaKindUsage(const char* type) {
  KelString text;
  return KelRscCatalog::BuildResource(type, "Usage", text, nullptr, 0, "") ? KelRmaParseUsage(text.str()) : 0;
}

// The current version of kind `type` (KelRmaParseVersion of its "Version"
// resource); 1 when the resource is missing.
inline int KelRmaKindVersion(const char* type) {
  KelString text;
  return KelRscCatalog::BuildResource(type, "Version", text, nullptr, 0, "") ? KelRmaParseVersion(text.str()) : 1;
}

#endif

// Parameter values of the kelrma host: one table, parsing and formatting.
#include "KelRmaValues.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/KelSpec.h"

namespace {

typedef KelKeySetKelRmaCatalog Keys;

const std::vector<KelRmaValueKind> kKinds = {
    {"KelRmaBoolean", KelRmaValueForm::Boolean, 1, &Keys::GetKeyKelRmaBooleanValue, "true or false"},
    {"KelRmaInteger", KelRmaValueForm::Integer, 1, &Keys::GetKeyKelRmaIntegerValue, "an integer"},
    {"KelRmaScalar", KelRmaValueForm::Reals, 1, &Keys::GetKeyKelRmaScalarValue, "a number"},
    {"KelRmaColor", KelRmaValueForm::Reals, 4, &Keys::GetKeyKelRmaColorValue, "4 numbers (r,g,b,a)"},
    {"KelRmaVector", KelRmaValueForm::Reals, 3, &Keys::GetKeyKelRmaColorValue, "3 numbers (x,y,z)"},
    {"KelRmaMatrix", KelRmaValueForm::Reals, 16, &Keys::GetKeyKelRmaColorValue, "16 numbers, row by row"},
    {"KelRmaString", KelRmaValueForm::Text, 1, &Keys::GetKeyKelRmaStringValue, "one text"},
    {"KelRmaTexture", KelRmaValueForm::Text, 1, &Keys::GetKeyKelRmaTextureValue, "a file name (\"\" for none)"},
    {"KelRmaVoid", KelRmaValueForm::None, 0, nullptr, "no value: link a node shader instead"},
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

[[noreturn]] void Bad(const KelRmaValueKind& kind, const std::string& name, const std::string& what) {
  throw KelRmaHostError("bad value for " + name + " (" + kind.type + ", takes " + kind.syntax + "): " + what);
}

std::string Quote(const std::string& word) { return "\"" + word + "\""; }

bool ParseFloat(const std::string& word, float& out) {
  if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool ParseInt(const std::string& word, int& out) {
  if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (end != word.c_str() + word.size() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

// The numbers of `words`: each word may hold several, separated by commas.
std::vector<std::string> SplitNumbers(const std::vector<std::string>& words) {
  std::vector<std::string> numbers;
  for (const std::string& word : words) {
    size_t start = 0;
    while (true) {
      const size_t comma = word.find(',', start);
      numbers.push_back(Trim(word.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return numbers;
}

std::string EscapeText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

const std::vector<KelRmaValueKind>& KelRmaValueKinds() { return kKinds; }

const KelRmaValueKind* KelRmaFindValueKind(const std::string& type) {
  for (const KelRmaValueKind& kind : kKinds)
    if (type == kind.type) return &kind;
  return nullptr;
}

void* KelRmaValue::Pointer(const KelRmaValueKind& kind) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return &boolean;
    case KelRmaValueForm::Integer: return &integer;
    case KelRmaValueForm::Reals: return reals;
    case KelRmaValueForm::Text: return &text;
    case KelRmaValueForm::None: break;
  }
  return nullptr;
}

KelRmaValue KelRmaParseValue(const KelRmaValueKind& kind, const std::vector<std::string>& words,
                             const std::string& name) {
  KelRmaValue value;
  if (kind.form == KelRmaValueForm::None)
    throw KelRmaHostError(name + " is a shader link (" + kind.type + "): use `kelrma link` to connect a node shader");
  if (words.empty()) Bad(kind, name, "no value given");
  if (kind.form != KelRmaValueForm::Reals && words.size() != 1)
    Bad(kind, name, std::to_string(words.size()) + " words given (quote a text that holds spaces)");

  switch (kind.form) {
    case KelRmaValueForm::Boolean: {
      const std::string word = Lower(Trim(words[0]));
      if (word == "true" || word == "1" || word == "yes" || word == "on") value.boolean = true;
      else if (word == "false" || word == "0" || word == "no" || word == "off") value.boolean = false;
      else Bad(kind, name, Quote(words[0]) + " is not true or false");
      break;
    }
    case KelRmaValueForm::Integer:
      if (!ParseInt(Trim(words[0]), value.integer)) Bad(kind, name, Quote(words[0]) + " is not a 32-bit integer");
      break;
    case KelRmaValueForm::Reals: {
      const std::vector<std::string> numbers = SplitNumbers(words);
      if (static_cast<int>(numbers.size()) != kind.count)
        Bad(kind, name, std::to_string(numbers.size()) + (numbers.size() == 1 ? " number" : " numbers") + " given");
      for (int i = 0; i < kind.count; ++i)
        if (!ParseFloat(numbers[static_cast<size_t>(i)], value.reals[i]))
          Bad(kind, name, Quote(numbers[static_cast<size_t>(i)]) + " is not a finite number");
      break;
    }
    case KelRmaValueForm::Text:
      value.text = KelString(words[0]);
      break;
    case KelRmaValueForm::None:
      break;
  }
  return value;
}

std::string KelRmaFormatFloat(float value) {
  char buffer[32];
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(buffer, nullptr) == value) break;
  }
  return buffer;
}

std::string KelRmaFormatValue(const KelRmaValueKind& kind, const KelRmaValue& value) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return value.boolean ? "true" : "false";
    case KelRmaValueForm::Integer: return std::to_string(value.integer);
    case KelRmaValueForm::Reals: {
      std::string text;
      for (int i = 0; i < kind.count; ++i) text += (i ? "," : "") + KelRmaFormatFloat(value.reals[i]);
      return text;
    }
    case KelRmaValueForm::Text: return EscapeText(value.text.str());
    case KelRmaValueForm::None: break;
  }
  return "";
}

bool KelRmaSameValue(const KelRmaValueKind& kind, const KelRmaValue& a, const KelRmaValue& b) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return a.boolean == b.boolean;
    case KelRmaValueForm::Integer: return a.integer == b.integer;
    case KelRmaValueForm::Reals: return std::memcmp(a.reals, b.reals, sizeof(float) * static_cast<size_t>(kind.count)) == 0;
    case KelRmaValueForm::Text: return a.text == b.text;
    case KelRmaValueForm::None: break;
  }
  return true;
}

bool KelRmaHasStoredValue(const KelRmaValueKind& kind, KelIRmaParameter* parameter) {
  if (!kind.key || !parameter) return false;
  KelISpecAttrAccess_var access(parameter->GetImpl());
  if (!access) return false;
  KelISpecAttrKey* key = kind.key(access);
  return key && access->HasAttribute(key) && access->IsValuated(key);
}

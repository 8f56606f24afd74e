// Parameter values of the kelrma host: one table, parsing and formatting.
#include "KelRmaValues.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "KelRmaText.h"
#include "platform/KelFeatureModeler.h"

namespace {

// Turns command-line words into a KelRmaValue and a KelRmaValue back into text, choosing by the
// kind's form which field of the holder is used. KelRmaParseValue reads a value, taking numbers
// through KelRmaReadFloats and ParseFloat and refusing through Bad, whose message says what the
// kind takes. Formatting ends in KelRmaAppendValue, which the string-returning and shortening
// functions build on. The last two functions ask for or take off what a parameter's feature
// stores, through the attribute key the kind gives.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void Bad(const KelRmaValueKind& kind, const std::string& name, const std::string& what) {
  throw KelRmaBadValue("bad value for " + name + " (" + kind.type + ", takes " + KelRmaValueSyntax(kind) +
                       "): " + what);
}

std::string Quote(const std::string& word) { return KelRmaNamed(word); }

enum class FloatText { Ok, NotANumber, NotFinite, OutOfRange };

// A float in the C locale's form, whatever the process locale; a leading '+'
// is taken as well.
FloatText ParseFloat(const std::string& word, float& out) {
  const char* first = word.c_str();
  const char* last = first + word.size();
  // from_chars takes no leading '+', so one is stepped over. It stays in "+-5" and in a lone "+",
  // which then fail as not a number; otherwise "+-5" would read as -5.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  float value = 0;
  const std::from_chars_result read = std::from_chars(first, last, value);
  // The end is tested before the range because from_chars stops past the whole pattern even when
  // the value doesn't fit: "1e99" goes on to OutOfRange, while "1e99x" is NotANumber.
  if (read.ptr != last || first == last) return FloatText::NotANumber;
  if (read.ec == std::errc::result_out_of_range) return FloatText::OutOfRange;
  if (read.ec != std::errc()) return FloatText::NotANumber;
  // from_chars reads "inf" and "nan" as numbers, so they are turned away here.
  if (!std::isfinite(value)) return FloatText::NotFinite;
  out = value;
  return FloatText::Ok;
}

bool ParseInt(const std::string& word, int& out) {
  // strtol would skip leading blanks, and for an empty word it stops at the word's end with 0,
  // which the end test below would accept.
  if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  // Where long has 32 bits an overflow shows only as ERANGE, where it has 64 only in the
  // comparison with the int limits; both are needed to refuse 2147483648 everywhere.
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
      // Empty pieces are kept: "1,,3" gives "1", "" and "3", so a doubled or trailing comma is
      // refused later, by the count or as not a number, and doesn't vanish.
      numbers.push_back(KelTrim(word.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return numbers;
}

}  // namespace

std::string KelRmaReadFloats(const std::vector<std::string>& words, float* out, int count) {
  const std::vector<std::string> numbers = SplitNumbers(words);
  // The count is checked before anything is written, so a wrong number of values leaves `out`
  // untouched. The words "0.1,0.2" and "0.3,1" together count as 4.
  if (static_cast<int>(numbers.size()) != count)
    return std::to_string(numbers.size()) + (numbers.size() == 1 ? " number" : " numbers") + " given";
  for (int i = 0; i < count; ++i) {
    const std::string& number = numbers[static_cast<size_t>(i)];
    switch (ParseFloat(number, out[i])) {
      case FloatText::Ok: break;
      case FloatText::NotANumber: return Quote(number) + " is not a number";
      case FloatText::NotFinite: return Quote(number) + " is not a finite number";
      case FloatText::OutOfRange:
        return Quote(number) + " is out of the float range (magnitudes about 1.4e-45 to 3.4e+38, and 0)";
    }
  }
  return "";
}

const char* KelRmaValueSyntax(const KelRmaValueKind& kind) {
  // Goes by id, not by form: a color and a vector are both read as reals but differ in the count
  // and order a person has to type.
  switch (kind.id) {
    case KelRmaValueKindId::Boolean: return "true or false";
    case KelRmaValueKindId::Integer: return "an integer";
    case KelRmaValueKindId::Scalar: return "a number";
    case KelRmaValueKindId::Color: return "4 numbers (r,g,b,a)";
    case KelRmaValueKindId::Vector: return "3 numbers (x,y,z)";
    case KelRmaValueKindId::Matrix: return "16 numbers, row by row";
    case KelRmaValueKindId::String: return "one text";
    case KelRmaValueKindId::Texture: return "a file name (\"\" for none)";
    case KelRmaValueKindId::Void: break;
  }
  return "no value: link a node shader instead";
}

KelRmaValue KelRmaParseValue(const KelRmaValueKind& kind, const std::vector<std::string>& words,
                             const std::string& name) {
  KelRmaValue value;
  // Comes before the word checks, so a shader link gets the hint to use `kelrma link` whatever
  // words were given.
  if (kind.form == KelRmaValueForm::None)
    throw KelRmaHostError(name + " is a shader link (" + kind.type + "): use `kelrma link` to connect a node shader");
  if (words.empty()) Bad(kind, name, "no value given");
  // Only reals may be spread over several words. An unquoted text with spaces arrives as several
  // words and is refused here, not joined by a guess at its blanks.
  if (kind.form != KelRmaValueForm::Reals && words.size() != 1)
    Bad(kind, name, std::to_string(words.size()) + " words given (quote a text that holds spaces)");

  switch (kind.form) {
    case KelRmaValueForm::Boolean: {
      const std::string word = Lower(KelTrim(words[0]));
      if (word == "true" || word == "1" || word == "yes" || word == "on") value.boolean = true;
      else if (word == "false" || word == "0" || word == "no" || word == "off") value.boolean = false;
      else Bad(kind, name, Quote(words[0]) + " is not true or false");
      break;
    }
    case KelRmaValueForm::Integer:
      // Base 10 only: "007" reads as 7, and "0x10" is refused because reading stops at the x.
      if (!ParseInt(KelTrim(words[0]), value.integer)) Bad(kind, name, Quote(words[0]) + " is not a 32-bit integer");
      break;
    case KelRmaValueForm::Reals: {
      const std::string why = KelRmaReadFloats(words, value.reals, kind.count);
      if (!why.empty()) Bad(kind, name, why);
      break;
    }
    // Taken as typed, without the trimming the other forms get, since blanks at either end can
    // belong to a text.
    case KelRmaValueForm::Text: value.text = KelString(words[0]); break;
    case KelRmaValueForm::None: break;
  }
  return value;
}

// Without a precision argument, to_chars gives the shortest text that reads back to the same
// float. It writes no terminating zero, so callers take the length from the returned end.
char* KelRmaWriteFloat(float value, char* out) { return std::to_chars(out, out + kKelRmaFloatRoom, value).ptr; }

std::string KelRmaFormatFloat(float value) {
  char buffer[kKelRmaFloatRoom];
  return std::string(buffer, KelRmaWriteFloat(value, buffer));
}

void KelRmaAppendValue(std::string& out, const KelRmaValueKind& kind, const KelRmaValue& value,
                       KelRmaShortestFloats* floats) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: out += value.boolean ? "true" : "false"; return;
    case KelRmaValueForm::Integer: {
      // The longest int, -2147483648, takes 11 characters.
      char buffer[16];
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.integer).ptr);
      return;
    }
    case KelRmaValueForm::Reals: {
      // At most 16 floats and the commas.
      char buffer[16 * (kKelRmaFloatRoom + 1)];
      char* at = buffer;
      // The bound of 16 keeps the writes inside `buffer` whatever count the kind has: a number and
      // its comma take at most 25 bytes, 400 in all.
      for (int i = 0; i < kind.count && i < 16; ++i) {
        if (i) *at++ = ',';
        if (!floats) {
          at = KelRmaWriteFloat(value.reals[i], at);
          continue;
        }
        // The view points into the table's entry, which a later Of may overwrite, so the text is
        // copied out before the next number is asked for.
        const std::string_view text = floats->Of(value.reals[i]);
        at = std::copy(text.begin(), text.end(), at);
      }
      out.append(buffer, at);
      return;
    }
    case KelRmaValueForm::Text: KelRmaAppendQuoted(out, value.text.str()); return;
    case KelRmaValueForm::None: break;
  }
}

std::string KelRmaFormatValue(const KelRmaValueKind& kind, const KelRmaValue& value) {
  std::string text;
  KelRmaAppendValue(text, kind, value);
  return text;
}

void KelRmaAppendShortenedValue(std::string& out, const KelRmaValueKind& kind, const KelRmaValue& value, size_t limit,
                                KelRmaShortestFloats* floats) {
  // The limit holds for texts alone; a matrix is written whole. A text of exactly `limit`
  // characters isn't cut.
  if (kind.form != KelRmaValueForm::Text || value.text.str().size() <= limit)
    KelRmaAppendValue(out, kind, value, floats);
  else out += KelRmaNamed(value.text.str(), limit);
}

std::string KelRmaShortenedValue(const KelRmaValueKind& kind, const KelRmaValue& value, size_t limit) {
  std::string text;
  KelRmaAppendShortenedValue(text, kind, value, limit);
  return text;
}

bool KelRmaSameValue(const KelRmaValueKind& kind, const KelRmaValue& a, const KelRmaValue& b) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return a.boolean == b.boolean;
    case KelRmaValueForm::Integer: return a.integer == b.integer;
    case KelRmaValueForm::Reals:
      for (int i = 0; i < kind.count; ++i)
        if (!(a.reals[i] == b.reals[i])) return false;
      return true;
    case KelRmaValueForm::Text: return a.text == b.text;
    case KelRmaValueForm::None: break;
  }
  // A kind without a value has nothing to compare, so two holders of it count as the same.
  return true;
}

bool KelRmaHasStoredValue(const KelRmaValueKind& kind, KelIRmaParameter* parameter) {
  const KelRmaKeyGetter getter = KelRmaValueKey(kind);
  // A kind can lack a key getter; it then counts as storing nothing.
  if (!getter || !parameter) return false;
  KelISpecAttrAccess_var access(parameter->GetImpl());
  if (!access) return false;
  KelISpecAttrKey* key = getter(access);
  return key && access->HasAttribute(key) && access->IsValuated(key);
}

bool KelRmaUnsetStoredValue(const KelRmaValueKind& kind, KelIRmaParameter* parameter) {
  const KelRmaKeyGetter getter = KelRmaValueKey(kind);
  // A null parameter, a missing getter or a missing interface each end in a null key, which makes
  // the answer false without a call to UnsetValue.
  KelISpecAttrAccess_var access(parameter ? parameter->GetImpl() : nullptr);
  KelISpecAttrKey* key = getter && access ? getter(access) : nullptr;
  // The success code alone isn't enough: the feature is asked again, and a value that is still
  // there makes the answer false.
  return key && KelSucceeded(access->UnsetValue(key)) && !KelRmaHasStoredValue(kind, parameter);
}

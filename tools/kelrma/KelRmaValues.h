// Parameter values as the kelrma host reads them from a command line and
// writes them for a person.
//
// Parsing, formatting and the "is a value stored" test are written once over
// the value kinds' table (catalog/KelRmaValueKinds.h).
//
// Parsing throws KelRmaHostError with a message that names the parameter and
// what is wrong; nothing else throws.
#ifndef KEL_TOOLS_KELRMAVALUES_H
#define KEL_TOOLS_KELRMAVALUES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaValueKinds.h"
#include "KelRmaHostError.h"
#include "platform/KelString.h"

// A float's shortest text (that reads back to the same float) at `out`,
// which has room for kKelRmaFloatRoom bytes; returns the end.
constexpr size_t kKelRmaFloatRoom = 24;  // "-1.17549435e-38" and more
char* KelRmaWriteFloat(float value, char* out);

// Texts of floats remembered by their bits in a small table, for a writer
// that meets the same values many times (`show` of a large document: the
// defaults above all): `Write` writes one at `out` (at most `Room` bytes)
// and returns the end; each is written the first time it is asked for and
// again only when another value took its place. 32 KiB; one per writer.
template <char* (*Write)(float, char*), size_t Room>
class KelRmaRealTexts {
 public:
  std::string_view Of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Entry& entry = _entries[(bits * 2654435761u) >> (32 - kBits)];
    if (!entry.size || entry.bits != bits) {
      entry.bits = bits;
      entry.size = static_cast<unsigned char>(Write(value, entry.text) - entry.text);
    }
    return std::string_view(entry.text, entry.size);
  }

 private:
  static constexpr int kBits = 10;
  static_assert(Room < 256, "a text's size is one byte");
  struct Entry {
    uint32_t bits = 0;
    unsigned char size = 0;  // 0: empty
    char text[Room];
  };
  Entry _entries[1 << kBits];
};
using KelRmaShortestFloats = KelRmaRealTexts<&KelRmaWriteFloat, kKelRmaFloatRoom>;

// What the command line takes for a value of `kind`, for messages.
const char* KelRmaValueSyntax(const KelRmaValueKind& kind);

// Reads `words` (the command-line words after the parameter name) as a value
// of `kind`: "true"/"false", "42", "0.25", "0.1,0.2,0.3,1" or four separate
// numbers, a file name, a text. `name` is used in the messages.
KelRmaValue KelRmaParseValue(const KelRmaValueKind& kind, const std::vector<std::string>& words,
                             const std::string& name);
// Reads `words` as exactly `count` floats, a word holding one or several
// separated by commas (blanks around a number allowed), in the C locale's
// form whatever the process locale. Empty when they read, else why not
// ("\"0x1p3\" is not a number", "2 numbers given"); `out` is then partly
// written. KelRmaParseValue reads numbers by it.
std::string KelRmaReadFloats(const std::vector<std::string>& words, float* out, int count);
// The value as a person reads it; floats are written in their shortest form
// that reads back to the same float, so the text can be given to `set` again.
std::string KelRmaFormatValue(const KelRmaValueKind& kind, const KelRmaValue& value);
// As KelRmaFormatValue, with a text longer than `limit` characters cut
// there: "\"abc\"... (5000 characters)".
std::string KelRmaShortenedValue(const KelRmaValueKind& kind, const KelRmaValue& value, size_t limit);
// The two appended to `out`: for output written into one buffer; with
// `floats`, the texts of reals are taken from it.
void KelRmaAppendValue(std::string& out, const KelRmaValueKind& kind, const KelRmaValue& value,
                       KelRmaShortestFloats* floats = nullptr);
void KelRmaAppendShortenedValue(std::string& out, const KelRmaValueKind& kind, const KelRmaValue& value, size_t limit,
                                KelRmaShortestFloats* floats = nullptr);
// How many characters of a text value `show` and `set` print.
constexpr size_t kKelRmaShownValueLimit = 200;
// Equality of two holders of `kind` as the parameters decide "unchanged":
// floats by ==, so -0 equals 0 and a NaN equals nothing.
bool KelRmaSameValue(const KelRmaValueKind& kind, const KelRmaValue& a, const KelRmaValue& b);

// Whether the parameter feature behind `parameter` stores a value of its
// own (false: GetValue falls back to the editor's default).
bool KelRmaHasStoredValue(const KelRmaValueKind& kind, KelIRmaParameter* parameter);
// Takes the stored value off the parameter feature behind `parameter`, so
// that it reads the editor's default again; false when it could not (it
// stores a value still).
bool KelRmaUnsetStoredValue(const KelRmaValueKind& kind, KelIRmaParameter* parameter);

// Shortest text of `value` that reads back to the same float.
std::string KelRmaFormatFloat(float value);

#endif

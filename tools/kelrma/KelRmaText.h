// Text of the kelrma host made safe and short for a person's terminal.
//
// Names and values come from documents, which anyone can craft: before one
// is printed, control characters (C0, DEL, the UTF-8 C1 range) and bytes
// that are not UTF-8 become visible escapes, so that a document cannot clear
// the terminal, set its title or break a line of the output. Pure functions,
// any thread.
#ifndef KEL_TOOLS_KELRMATEXT_H
#define KEL_TOOLS_KELRMATEXT_H

#include <cstddef>
#include <string>
#include <vector>

// `text` with \\ for a backslash, \n, \t, \r, and \xNN for every other
// control character or byte that is not part of well-formed UTF-8.
std::string KelRmaSafeText(const std::string& text);
// "text" with the escapes of KelRmaSafeText and \" for a quote.
std::string KelRmaQuoted(const std::string& text);
// The same appended to `out`: for output written into one buffer.
void KelRmaAppendSafeText(std::string& out, const std::string& text);
void KelRmaAppendQuoted(std::string& out, const std::string& text);
// `text` with the escapes of KelRmaSafeText except that a backslash stays
// one: for a message whose names were escaped already, as a last net.
std::string KelRmaSafeLine(const std::string& text);
// At most `limit` characters of `text` (UTF-8 characters, never a cut one),
// followed by "... (N characters)" when it was longer.
std::string KelRmaShortened(const std::string& text, size_t limit);
// The first `limit` characters of `text` (never a cut one).
std::string KelRmaPrefix(const std::string& text, size_t limit);
// `text` with every control character but tab (C0, DEL) and every byte that
// is not part of well-formed UTF-8 replaced by U+FFFD; `replaced` counts them.
std::string KelRmaReplaceControls(const std::string& text, size_t& replaced);
// Messages quote names and values from documents and files, which may be of
// any length, and list the alternatives there are, which may be many: one
// line stays readable whatever the input.
constexpr size_t kKelRmaNamedLimit = 200;  // characters of a quoted name or value
constexpr size_t kKelRmaListedLimit = 20;  // alternatives listed
// `text` quoted for a message: KelRmaQuoted of its first `limit` characters,
// followed by "... (N characters)" when it is longer.
std::string KelRmaNamed(const std::string& text, size_t limit = kKelRmaNamedLimit);
// `names` for a message, joined by ", ", each escaped and cut as
// KelRmaShortened(name, 200); of more than 20, the first 20 and
// ", ... (N in all)", or ", ... (N in all: HINT)" with a hint.
std::string KelRmaListed(const std::vector<std::string>& names, const std::string& hint = "");

// Length of the well-formed UTF-8 sequence at `text[at]` (1 to 4), 0 when
// the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included); then `*fitting`, when given, is how many of them begin
// one (0 for a byte that begins none, fewer than the lead byte asks for
// when the sequence is cut).
size_t KelRmaUtf8Sequence(const std::string& text, size_t at, size_t* fitting = nullptr);

// Number of characters of UTF-8 text (a byte that is not UTF-8 counts one).
size_t KelRmaCharacterCount(const std::string& text);

#endif

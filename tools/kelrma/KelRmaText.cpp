// Text of the kelrma host made safe and short.
#include "KelRmaText.h"

#include <algorithm>

#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at `text[at]`, 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included); then `*fitting`, when asked, is how many of them begin one
// (0 for a byte that begins none).
size_t SequenceLength(const std::string& text, size_t at, size_t* fitting = nullptr) {
  // Bytes are compared as unsigned: where plain char is signed, 0xc2 would read as a negative
  // number and pass for ASCII.
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // `at` must be below text.size(): at the end, operator[] yields the terminating null, which
  // would count as a one-byte character.
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  // Leads 0x80 to 0xc1 and 0xf5 up match no branch and leave `length` 0. 0xed must be tested
  // before the 0xe1 to 0xef range that contains it, or surrogates would pass.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead == 0xe0) length = 3, low = 0xa0;
  else if (lead == 0xed) length = 3, high = 0x9f;
  else if (lead >= 0xe1 && lead <= 0xef) length = 3;
  else if (lead == 0xf0) length = 4, low = 0x90;
  else if (lead == 0xf4) length = 4, high = 0x8f;
  else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
  // E2 82 at the end of the text gives length 3 but fit 2, so the result is 0 with `*fitting` 2.
  // ED A0 stops at fit 1, as A0 is above the 0x9f allowed there.
  size_t fit = length ? 1 : 0;
  if (fit && at + 1 < text.size() && byte(at + 1) >= low && byte(at + 1) <= high)
    for (fit = 2; fit < length && at + fit < text.size() && byte(at + fit) >= 0x80 && byte(at + fit) <= 0xbf;) ++fit;
  if (length && fit == length) return length;
  if (fitting) *fitting = fit;
  return 0;
}

void AppendHex(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
  out += buffer;
}

// The modes differ only in the backslash and the quote: Safe escapes the first, Quoted both,
// ControlsOnly neither.
enum class Mode { Safe, Quoted, ControlsOnly };

// Whether `c` is printed as it is in every mode: printable ASCII other than
// the backslash and the quote.
bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"'; }

void AppendEscaped(std::string& out, const std::string& text, Mode mode) {
  // Most names need no escape: they are copied as they are.
  if (std::all_of(text.begin(), text.end(), [](char c) { return Plain(static_cast<unsigned char>(c)); })) {
    out += text;
    return;
  }
  out.reserve(out.size() + text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = SequenceLength(text, at);
    // Only one byte is consumed, so a valid character right after a broken lead survives: E2 28
    // becomes \xe2 followed by "(".
    if (length == 0) {
      AppendHex(out, c);
      ++at;
      continue;
    }
    // These pairs are well-formed UTF-8, so this test has to come before the branch that copies
    // longer sequences unchanged. U+009B, stored as C2 9B, prints as \xc2\x9b.
    if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {  // C1 controls
      AppendHex(out, c);
      AppendHex(out, static_cast<unsigned char>(text[at + 1]));
      at += 2;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    ++at;
    // Doubling the backslash keeps a literal backslash and n in the text distinct from the escape
    // of a real newline.
    if (c == '\\' && mode != Mode::ControlsOnly) out += "\\\\";
    else if (c == '"' && mode == Mode::Quoted) out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) AppendHex(out, c);
    else out += static_cast<char>(c);
  }
}

std::string Escaped(const std::string& text, Mode mode) {
  std::string out;
  AppendEscaped(out, text, mode);
  return out;
}

}  // namespace

std::string KelRmaSafeText(const std::string& text) { return Escaped(text, Mode::Safe); }

void KelRmaAppendSafeText(std::string& out, const std::string& text) { AppendEscaped(out, text, Mode::Safe); }

std::string KelRmaQuoted(const std::string& text) {
  std::string quoted;
  KelRmaAppendQuoted(quoted, text);
  return quoted;
}

void KelRmaAppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  AppendEscaped(out, text, Mode::Quoted);
  out += '"';
}

size_t KelRmaUtf8Sequence(const std::string& text, size_t at, size_t* fitting) {
  return SequenceLength(text, at, fitting);
}

// Running this over text already escaped changes nothing, since no control or malformed byte is
// left in it and backslashes are not doubled.
std::string KelRmaSafeLine(const std::string& text) { return Escaped(text, Mode::ControlsOnly); }

std::string KelRmaReplaceControls(const std::string& text, size_t& replaced) {
  std::string out;
  out.reserve(text.size());
  replaced = 0;
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = SequenceLength(text, at);
    // Line feeds and carriage returns are replaced too. C1 controls have length 2 and pass
    // through, unlike in AppendEscaped.
    if (length == 0 || (length == 1 && ((c < 0x20 && c != '\t') || c == 0x7f))) {
      // One U+FFFD stands for each bad byte, not each broken sequence: a cut E2 82 adds two and
      // raises `replaced` by 2.
      out += "\xEF\xBF\xBD";
      ++replaced;
      ++at;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out;
}

size_t KelRmaCharacterCount(const std::string& text) {
  size_t count = 0;
  for (size_t at = 0; at < text.size(); ++count) {
    const size_t length = SequenceLength(text, at);
    // A malformed byte advances by one, which keeps the loop moving. KelRmaPrefix steps the same
    // way, so its limit and this count agree.
    at += length ? length : 1;
  }
  return count;
}

std::string KelRmaPrefix(const std::string& text, size_t limit) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < limit) {
    const size_t length = SequenceLength(text, at);
    at += length ? length : 1;
    ++count;
  }
  return text.substr(0, at);
}

std::string KelRmaShortened(const std::string& text, size_t limit) {
  std::string prefix = KelRmaPrefix(text, limit);
  // Equal byte sizes mean nothing was cut, so the full count is made only for text that needs the
  // suffix.
  if (prefix.size() == text.size()) return prefix;
  return prefix + "... (" + std::to_string(KelRmaCharacterCount(text)) + " characters)";
}

std::string KelRmaNamed(const std::string& text, size_t limit) {
  if (text.size() <= limit) return KelRmaQuoted(text);  // no more characters than bytes
  const std::string prefix = KelRmaPrefix(text, limit);
  // Reached by multi-byte text: 150 two-byte characters are 300 bytes, over a limit of 200, yet
  // fit whole.
  if (prefix.size() == text.size()) return KelRmaQuoted(text);
  // The cut comes before the escaping, so no escape is split; the printed form can therefore be
  // longer than `limit`.
  return KelRmaQuoted(prefix) + "... (" + std::to_string(KelRmaCharacterCount(text)) + " characters)";
}

std::string KelRmaListed(const std::vector<std::string>& names, const std::string& hint) {
  std::string text;
  // With 25 names and the hint "see help", 20 are listed, then ", ... (25 in all: see help)". No
  // names give an empty string.
  const size_t shown = std::min(names.size(), kKelRmaListedLimit);
  for (size_t i = 0; i < shown; ++i)
    text += (i ? ", " : "") + KelRmaSafeText(KelRmaShortened(names[i], kKelRmaNamedLimit));
  if (shown < names.size())
    text += ", ... (" + std::to_string(names.size()) + " in all" + (hint.empty() ? "" : ": " + hint) + ")";
  return text;
}

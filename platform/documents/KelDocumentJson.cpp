/*
 * Moves through the input in a buffer where _p is the next byte to take and _end the end of what
 * was read. The token methods start with _p on the token's first byte and call More when the token
 * reaches _end. More shifts the bytes from _p on to the buffer's start, so a scan keeps its place
 * as an offset from _p across that call. Errors go through Fail, which derives the reported place
 * from _p, so a method that finds a fault further on moves _p there first.
 */
#include "documents/KelDocumentJson.h"

#include <cerrno>

#include "platform/KelString.h"

namespace kel_documents {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unescape refuses lone surrogates and joins pairs before calling this, so none is encoded here.
// For example, 0x20ac takes the three-byte branch and gives e2 82 ac.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Four hexadecimal digits at p, or -1.
int32_t Hex4(const char* p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

bool JsonReader::Fail(const char* what) {
  _message = what;
  // _before counts the bytes already shifted out: with 16384 of them and _p 10 bytes into the
  // buffer, the place is 16395.
  _position = _before + static_cast<size_t>(_p - _buffer.get()) + 1;
  return false;
}

bool JsonReader::More() {
  if (_done) return false;
  char* base = _buffer.get();
  const size_t kept = static_cast<size_t>(_end - _p);
  // Either branch leaves at least half the buffer free, so Read is not asked for zero bytes, whose
  // result of 0 would pass for the end of the input.
  if (kept > _size / 2) {
    // A token longer than half the buffer: a buffer twice as large.
    std::unique_ptr<char[]> larger(new char[_size * 2 + 1]);
    std::memcpy(larger.get(), _p, kept);
    _before += static_cast<size_t>(_p - base);
    _buffer = std::move(larger);
    _size *= 2;
  } else {
    std::memmove(base, _p, kept);
    _before += static_cast<size_t>(_p - base);
  }
  base = _buffer.get();
  _p = base;
  _end = base + kept;
  for (;;) {
    const long n = _source.Read(base + kept, _size - kept);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) _readError = errno;
    // The end and a failed read both set _done; _readError tells them apart. The sentinel is
    // written here too, since the shift may have left old bytes at the new _end.
    if (n <= 0) {
      _done = true;
      *const_cast<char*>(_end) = '\0';
      return false;
    }
    _end += n;
    *const_cast<char*>(_end) = '\0';  // a sentinel: no token goes on through it
    return true;
  }
}

bool JsonReader::Literal(const char* word, size_t size) {
  while (static_cast<size_t>(_end - _p) < size)
    if (!More()) break;
  // What follows the word is not looked at: in "truex" the x is refused by Parse as an unexpected
  // byte after the value.
  if (static_cast<size_t>(_end - _p) < size || std::memcmp(_p, word, size) != 0) return Fail("expected a value");
  _p += size;
  return true;
}

// Takes the longest run of number bytes and lets the grammar judge it, so "1-2" is one token and
// is refused. _p stays put, because LongNumber still needs the token's start.
bool JsonReader::NumberToken(const char** end, bool* integral) {
  const char* e = _p;
  for (;;) {
    while (IsNumberByte(*e)) ++e;
    if (e != _end) break;
    const size_t offset = static_cast<size_t>(e - _p);
    // Even when More returns false it may have shifted the bytes, so e is rebuilt from the offset
    // in both cases.
    if (!More()) {
      e = _p + offset;
      break;
    }
    e = _p + offset;
  }
  if (const char* wrong = NumberGrammar(_p, e, integral)) return Fail(wrong);
  *end = e;
  return true;
}

const char* JsonReader::NumberGrammar(const char* p, const char* e, bool* integral) {
  const char* q = p;
  if (*q == '-') ++q;
  if (q == e || !IsDigit(*q)) return q == p ? "expected a value" : "expected a digit";
  // A leading zero stands alone: in "012" q stops at the 1 and the last check reports "not a
  // number".
  if (*q == '0') ++q;
  else
    while (q < e && IsDigit(*q)) ++q;
  *integral = true;
  if (q < e && *q == '.') {
    *integral = false;
    if (++q == e || !IsDigit(*q)) return "expected a digit after '.'";
    while (q < e && IsDigit(*q)) ++q;
  }
  if (q < e && (*q == 'e' || *q == 'E')) {
    *integral = false;
    ++q;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    if (q == e || !IsDigit(*q)) return "expected a digit in the exponent";
    while (q < e && IsDigit(*q)) ++q;
  }
  return q != e ? "not a number" : nullptr;
}

bool JsonReader::Member(std::string_view* key) {
  if (*_p != '"') return Fail("expected a member name");
  if (!String(key)) return false;
  if (!SkipSpace() || *_p != ':') return Fail("expected ':'");
  ++_p;
  if (!SkipSpace()) return Fail("unexpected end of the file");
  return true;
}

// The string at _p, checked in one pass up to its closing quote (reading
// more as needed), then unescaped when it has escapes.
bool JsonReader::String(std::string_view* text) {
  const char* e = _p + 1;
  bool escaped = false;
  for (;;) {
    while (kJsonStringBytes.kind[static_cast<unsigned char>(*e)] == 0) ++e;
    const uint8_t kind = kJsonStringBytes.kind[static_cast<unsigned char>(*e)];
    // Four bytes is the longest UTF-8 sequence; with fewer at hand, one cut by the block's end
    // could look invalid, so more is read first.
    const bool whole = _end - e >= 4 || _done;  // room for an escape's or a sequence's bytes
    if (kind == 1) break;
    // The sentinel is itself a control character; only e < _end tells a real one in the string
    // from the end of the bytes read.
    if (e < _end && whole) {
      if (kind == 3) {
        _p = e;
        return Fail("a control character in a string");
      }
      if (kind == 2) {
        if (_end - e < 2) return Fail("unexpected end of the file in a string");
        escaped = true;
        // Stepping over the escaped byte keeps an escaped quote from ending the string; whether
        // the escape is a known one is left to Unescape.
        e += 2;
        continue;
      }
      const int n = KelUtf8SequenceLength(reinterpret_cast<const unsigned char*>(e),
                                          reinterpret_cast<const unsigned char*>(_end));
      if (n == 0) {
        _p = e;
        return Fail("a string is not valid UTF-8");
      }
      e += n;
      continue;
    }
    const size_t offset = static_cast<size_t>(e - _p);
    // When More finds nothing but bytes remain after e, the loop goes on: _done now makes whole
    // true and they are judged as they are.
    if (!More() && offset >= static_cast<size_t>(_end - _p)) return Fail("unexpected end of the file in a string");
    e = _p + offset;
  }
  const char* from = _p + 1;
  // Unescaped text lives in _scratch and is overwritten by the next string with escapes.
  if (escaped) {
    if (!Unescape(from, e)) return false;
    *text = _scratch;
  } else {
    *text = std::string_view(from, static_cast<size_t>(e - from));
  }
  _p = e + 1;
  return true;
}

bool JsonReader::Unescape(const char* from, const char* to) {
  _scratch.clear();
  for (const char* q = from; q < to; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    auto fail = [&](const char* what) {
      _p = q;
      return Fail(what);
    };
    if (c >= 0x80) {
      const int n =
          KelUtf8SequenceLength(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(to));
      if (n == 0) return fail("a string is not valid UTF-8");
      _scratch.append(q, static_cast<size_t>(n));
      q += n - 1;
      continue;
    }
    if (c < 0x20) return fail("a control character in a string");
    if (c != '\\') {
      _scratch += static_cast<char>(c);
      continue;
    }
    // Cannot run past the end, since String stepped over each backslash together with the byte
    // after it before it found the closing quote.
    const char kind = *++q;
    switch (kind) {
      case '"':
      case '\\':
      case '/': _scratch += kind; break;
      case 'b': _scratch += '\b'; break;
      case 'f': _scratch += '\f'; break;
      case 'n': _scratch += '\n'; break;
      case 'r': _scratch += '\r'; break;
      case 't': _scratch += '\t'; break;
      case 'u': {
        int32_t cp = to - q > 4 ? Hex4(q + 1) : -1;
        if (cp < 0) return fail("expected four hexadecimal digits after \\u");
        q += 4;
        if (cp >= 0xdc00 && cp <= 0xdfff) return fail("a low surrogate without a high one");
        if (cp >= 0xd800 && cp <= 0xdbff) {
          const int32_t low = to - q > 6 && q[1] == '\\' && q[2] == 'u' ? Hex4(q + 3) : -1;
          if (low < 0xdc00 || low > 0xdfff) return fail("a high surrogate without a low one");
          // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          q += 6;
        }
        AppendUtf8(static_cast<uint32_t>(cp), _scratch);
        break;
      }
      default: return fail("an unknown escape in a string");
    }
  }
  return true;
}

}  // namespace kel_documents

// Private to the documents: a strict JSON reader (RFC 8259) over a file read
// in blocks, handing its events to a handler as they come.
//
// Written for the document files rather than taken from a JSON library: a
// document is a long run of short records, and reading it as a stream keeps
// the memory of a load to one block and one record while reading several
// times faster than a general-purpose event parser. A value's text (a
// string without escapes, a number) is handed over in place: a token that
// runs past the end of the block is moved to its start before more is read,
// so every token is whole in memory.
//
// Accepted: exactly one value with whitespace around it; strings of valid
// UTF-8 without control characters, their escapes (surrogate pairs joined);
// numbers of the JSON grammar. Integers come as int64 (negative) or uint64;
// one beyond those ranges, and every number with a fraction or an exponent,
// comes as its text. Anything else stops the reading with a message and the
// place of the offending byte (1-based).
#ifndef KEL_PLATFORM_DOCUMENTS_KELDOCUMENTJSON_H
#define KEL_PLATFORM_DOCUMENTS_KELDOCUMENTJSON_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KelString.h"

namespace kel_documents {

// Where the reader's bytes come from: fills `into` with up to `room` bytes,
// returns how many (0 at the end), or -1 with errno on a failure.
class JsonSource {
 public:
  virtual ~JsonSource() = default;
  virtual long Read(char* into, size_t room) = 0;
};

// What a byte is to a string: 0 plain, 1 the closing quote, 2 an escape, 3 a
// control character (the sentinel after the bytes read is one), 4 the start
// of a multi-byte sequence.
struct JsonStringBytes {
  uint8_t kind[256];
  constexpr JsonStringBytes() : kind() {
    for (int c = 0; c < 256; ++c) kind[c] = c < 0x20 ? 3 : c == '"' ? 1 : c == '\\' ? 2 : c >= 0x80 ? 4 : 0;
  }
};
inline constexpr JsonStringBytes kJsonStringBytes;

class JsonReader {
 public:
  static constexpr size_t kBlock = 1 << 14;

  // Reads in blocks of `block` bytes (a smaller input needs no larger one);
  // a token longer than half a block makes it grow.
  explicit JsonReader(JsonSource& source, size_t block = kBlock)
      : _source(source), _size(block < 64 ? 64 : block), _buffer(new char[_size + 1]) {}

  // Reads the whole input into `handler`: null(), boolean(b), integer(i),
  // unsigned_integer(u), number(text), string(text), key(text),
  // start_object(), end_object(), start_array(), end_array(). False on bad
  // JSON or a failed read (message(), position(), readError()). The handler
  // may throw; the exception goes through.
  //
  // Where a list begins, handler.flat_list() may return a sink: a list of
  // scalars and of lists of scalars, strings without escapes, is then read
  // in one pass, whole in the buffer, and its events go to the sink (the
  // same events, after sink.clear(start) with the place of its '['; texts
  // stay in the buffer, valid until the handler returns) and then
  // handler.flat_list_read() is called. Any other list, or a malformed one,
  // is read as usual, so what is accepted and every message stay the same.
  template <class Handler>
  bool Parse(Handler& handler);

  const std::string& message() const { return _message; }
  size_t position() const { return _position; }
  int readError() const { return _readError; }

 private:
  enum Open : uint8_t { kArray, kObject };

  bool Fail(const char* what);
  // More of the input after the bytes read, keeping those from _p on (moved
  // to the buffer's start, which grows when they fill half of it); false at
  // the end of the input or on a failed read.
  bool More();
  // Skips whitespace; false at the end of the input.
  bool SkipSpace() {
    for (;;) {
      while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
      if (_p < _end) return true;
      if (!More()) return false;
    }
  }
  template <class Handler>
  bool Value(Handler& handler);
  bool Member(std::string_view* key);
  bool String(std::string_view* text);
  bool Unescape(const char* from, const char* to);
  bool NumberToken(const char** end, bool* integral);
  template <class Handler>
  bool LongNumber(Handler& handler);
  // The JSON number grammar over [p, e): null when it holds, else what is
  // wrong; *integral when it has neither a fraction nor an exponent.
  static const char* NumberGrammar(const char* p, const char* e, bool* integral);
  enum Flat { kFlatRead, kFlatMore, kFlatOther };
  template <class Sink>
  bool FlatList(Sink& sink);
  template <class Sink>
  Flat ScanFlat(Sink& sink);
  static bool IsNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }
  bool Literal(const char* word, size_t size);

  JsonSource& _source;
  size_t _size;  // of the buffer, less the sentinel byte
  std::unique_ptr<char[]> _buffer;
  const char* _p = nullptr;    // next byte
  const char* _end = nullptr;  // end of the bytes read
  size_t _before = 0;          // bytes of the input before the buffer's start
  bool _done = false;          // the input is at its end
  std::vector<Open> _open;
  std::string _scratch;  // a string with escapes, unescaped
  std::string _message;
  size_t _position = 0;
  int _readError = 0;
};

template <class Handler>
bool JsonReader::Parse(Handler& handler) {
  _p = _end = _buffer.get();
  if (!SkipSpace()) return _readError ? Fail("cannot be read") : Fail("the file is empty");
  if (!Value(handler)) return false;
  for (;;) {
    // After a value: the end, or what the open list or object takes next.
    const bool more = SkipSpace();
    if (_readError) return Fail("cannot be read");
    if (_open.empty()) return more ? Fail("more after the end of the document") : true;
    if (!more) return Fail("unexpected end of the file");
    const bool object = _open.back() == kObject;
    if (*_p == ',') {
      ++_p;
      if (!SkipSpace()) return Fail("unexpected end of the file");
      if (object) {
        std::string_view key;
        if (!Member(&key)) return false;
        handler.key(key);
      }
      if (!Value(handler)) return false;
    } else if (*_p == (object ? '}' : ']')) {
      ++_p;
      if (object) handler.end_object();
      else handler.end_array();
      _open.pop_back();
    } else {
      return Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
}

// A value at _p (not whitespace). A list or an object is opened and its
// first element or member begun; Parse's loop reads the rest.
template <class Handler>
bool JsonReader::Value(Handler& handler) {
  for (;;) {
    switch (*_p) {
      case '[':
        if (auto* sink = handler.flat_list()) {
          if (FlatList(*sink)) {
            handler.flat_list_read();
            return true;
          }
          if (_readError) return Fail("cannot be read");
        }
        [[fallthrough]];
      case '{': {
        const bool object = *_p == '{';
        ++_p;
        if (object) handler.start_object();
        else handler.start_array();
        if (!SkipSpace()) return Fail("unexpected end of the file");
        if (*_p == (object ? '}' : ']')) {
          ++_p;
          if (object) handler.end_object();
          else handler.end_array();
          return true;
        }
        _open.push_back(object ? kObject : kArray);
        if (object) {
          std::string_view key;
          if (!Member(&key)) return false;
          handler.key(key);
        }
        continue;  // the first element, or the first member's value
      }
      case '"': {
        std::string_view text;
        if (!String(&text)) return false;
        handler.string(text);
        return true;
      }
      case 't':
        if (!Literal("true", 4)) return false;
        handler.boolean(true);
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        handler.boolean(false);
        return true;
      case 'n':
        if (!Literal("null", 4)) return false;
        handler.null();
        return true;
      default: {
        // An integer of up to 18 digits whole in the buffer, read in one pass.
        const char* digits = _p + (*_p == '-');
        const char* q = digits;
        uint64_t v = 0;
        while (*q >= '0' && *q <= '9' && q - digits < 18) v = v * 10 + static_cast<uint64_t>(*q++ - '0');
        if (q > digits && q < _end && !IsNumberByte(*q) && (*digits != '0' || q - digits == 1)) {
          if (*_p == '-') handler.integer(-static_cast<int64_t>(v));
          else handler.unsigned_integer(v);
          _p = q;
          return true;
        }
        return LongNumber(handler);
      }
    }
  }
}

// A flat list at _p, read whole: more of the input is read while the list
// runs past the buffer's end; false, with _p unchanged, where the usual
// reading must take it.
template <class Sink>
bool JsonReader::FlatList(Sink& sink) {
  for (;;) {
    const Flat flat = ScanFlat(sink);
    if (flat != kFlatMore) return flat == kFlatRead;
    if (!More()) return false;
  }
}

template <class Sink>
JsonReader::Flat JsonReader::ScanFlat(Sink& sink) {
  sink.clear(_p);
  sink.start_array();
  const char* q = _p + 1;
  auto space = [&q] {
    while (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t') ++q;
  };
  // Where the list cannot be read here: more input, or the usual reading.
  auto stop = [&q, this] { return q >= _end ? kFlatMore : kFlatOther; };
  space();
  if (*q == ']') {
    _p = q + 1;
    sink.end_array();
    return kFlatRead;
  }
  int depth = 1;
  for (;;) {
    // A value.
    space();
    switch (*q) {
      case '"': {
        const char* e = q + 1;
        for (;;) {
          while (kJsonStringBytes.kind[static_cast<unsigned char>(*e)] == 0) ++e;
          const uint8_t kind = kJsonStringBytes.kind[static_cast<unsigned char>(*e)];
          if (kind == 1) break;
          if (e >= _end) return kFlatMore;
          if (kind != 4) return kFlatOther;  // an escape, a control character
          if (_end - e < 4 && !_done) return kFlatMore;
          const int n = KelUtf8SequenceLength(reinterpret_cast<const unsigned char*>(e),
                                              reinterpret_cast<const unsigned char*>(_end));
          if (n == 0) return kFlatOther;
          e += n;
        }
        sink.string(std::string_view(q + 1, static_cast<size_t>(e - q - 1)));
        q = e + 1;
        break;
      }
      case '[':
        if (depth == 2) return kFlatOther;
        sink.start_array();
        ++depth;
        ++q;
        space();
        if (*q != ']') continue;  // its first element
        ++q;                      // an empty list
        sink.end_array();
        --depth;
        break;
      case 't':
      case 'f':
      case 'n': {
        const char* word = *q == 't' ? "true" : *q == 'f' ? "false" : "null";
        const size_t size = *q == 'f' ? 5 : 4;
        if (static_cast<size_t>(_end - q) < size) return _done ? kFlatOther : kFlatMore;
        if (std::memcmp(q, word, size) != 0) return kFlatOther;
        if (*q == 'n') sink.null();
        else sink.boolean(*q == 't');
        q += size;
        break;
      }
      default: {
        // An integer of up to 18 digits, as Value reads it; any other number
        // checked against the grammar.
        const char* digits = q + (*q == '-');
        const char* e = digits;
        uint64_t v = 0;
        for (unsigned d; (d = static_cast<unsigned>(*e) - '0') < 10 && e - digits < 18; ++e) v = v * 10 + d;
        if (e > digits && e < _end && !IsNumberByte(*e) && (*digits != '0' || e - digits == 1)) {
          if (*q == '-') sink.integer(-static_cast<int64_t>(v));
          else sink.unsigned_integer(v);
          q = e;
          break;
        }
        if (*q != '-' && (*q < '0' || *q > '9')) return stop();
        for (e = q; IsNumberByte(*e);) ++e;
        if (e >= _end) return kFlatMore;
        bool integral = false;
        // A longer integer is read as usual, against the 64-bit ranges.
        if (NumberGrammar(q, e, &integral) || integral) return kFlatOther;
        sink.number(std::string_view(q, static_cast<size_t>(e - q)));
        q = e;
        break;
      }
    }
    // After a value: ',' or the lists it ends.
    space();
    while (*q == ']') {
      ++q;
      sink.end_array();
      if (--depth == 0) {
        _p = q;
        return kFlatRead;
      }
      space();
    }
    if (*q != ',') return stop();
    ++q;
  }
}

// Any other number: its token found whole (reading more as needed) and
// checked against the grammar.
template <class Handler>
bool JsonReader::LongNumber(Handler& handler) {
  const char* end = nullptr;
  bool integral = false;
  if (!NumberToken(&end, &integral)) return false;
  const bool negative = *_p == '-';
  const char* digits = _p + negative;
  const size_t count = static_cast<size_t>(end - digits);
  // Up to 19 digits always fit 64 bits; 20 when not above UINT64_MAX.
  if (integral &&
      (count < 20 || (count == 20 && !negative && std::string_view(digits, 20) <= "18446744073709551615"))) {
    uint64_t v = 0;
    for (const char* d = digits; d < end; ++d) v = v * 10 + static_cast<uint64_t>(*d - '0');
    if (!negative || v <= static_cast<uint64_t>(INT64_MAX) + 1) {
      if (negative) handler.integer(v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v));
      else handler.unsigned_integer(v);
      _p = end;
      return true;
    }
  }
  handler.number(std::string_view(_p, static_cast<size_t>(end - _p)));
  _p = end;
  return true;
}

}  // namespace kel_documents

#endif

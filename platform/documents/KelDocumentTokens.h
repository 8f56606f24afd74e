// Private to the documents: places in a file (JSON pointers rendered only
// when reported), the error a load throws, and one JSON value gathered as
// a flat list of tokens.
#ifndef KEL_PLATFORM_DOCUMENTS_KELDOCUMENTTOKENS_H
#define KEL_PLATFORM_DOCUMENTS_KELDOCUMENTTOKENS_H

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel_documents {

// A member name as a step of a JSON pointer ("~" and "/" escaped).
std::string PointerStep(std::string_view name);

// A place in the file, as a JSON pointer rendered only when it is reported:
// a chain of member names and list indices on the stack.
struct Place {
  const Place* parent;
  std::string_view key;  // a member name, or empty with `isIndex`
  size_t index;
  bool isIndex;

  Place Member(std::string_view name) const { return Place{this, name, 0, false}; }
  Place At(size_t i) const { return Place{this, {}, i, true}; }
  std::string Render() const {
    if (!parent) return std::string();
    std::string s = parent->Render();
    s += '/';
    s += isIndex ? std::to_string(index) : PointerStep(key);
    return s;
  }
};

inline constexpr Place kTop{nullptr, {}, 0, false};

struct LoadError {
  std::string where;  // JSON pointer
  std::string what;
};

[[noreturn]] void Fail(const Place& where, const std::string& what);

// A list value holds one element or more: the model has no empty stored
// list (an emptied list holds no value), so `[]` would read as no value and
// vanish on the next save. No value is written `null`.
inline constexpr const char* kEmptyList = "an empty list (a list holds one value or more; no value is null)";

enum class Kind : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString, kKey, kObject, kArray };

struct TextSpan {
  uint32_t offset, size;  // in the gathered characters
};

struct Token {
  Kind kind;
  bool boolean;
  uint32_t next;  // the token after this value (after a key: its value)
  union {
    int64_t i;
    uint64_t u;
    TextSpan s;
  };
};

// A JSON value gathered from the parser's events. Its buffers are kept from
// one value to the next, so that reading a feature allocates nothing here.
class Tokens {
 public:
  void Clear() {
    _count = 0;
    _chars.clear();
    _open.clear();
    _base = nullptr;
  }
  // The texts that follow stay where they are, at `base` or after it, until
  // Clear(): none is copied.
  void Borrow(const char* base) { _base = base; }
  void Scalar(Kind kind) { Push(kind); }
  void Boolean(bool v) { Push(Kind::kBool).boolean = v; }
  void Integer(int64_t v) { Push(Kind::kInt).i = v; }
  void Unsigned(uint64_t v) { Push(Kind::kUint).u = v; }
  // A number with a fraction or an exponent, as written.
  void Real(std::string_view text) { Text(Kind::kFloat, text); }
  void Text(Kind kind, std::string_view text) {
    const size_t offset = _base ? static_cast<size_t>(text.data() - _base) : _chars.size();
    if (offset + text.size() > std::numeric_limits<uint32_t>::max()) TooLarge();
    Token& t = Push(kind);
    t.s.offset = static_cast<uint32_t>(offset);
    t.s.size = static_cast<uint32_t>(text.size());
    if (!_base) _chars += text;
  }
  void Open(Kind kind) {
    _open.push_back(_count);
    Push(kind);
  }
  // Closes the innermost open list or object; true when none is left open.
  bool Close() {
    _tokens[_open.back()].next = _count;
    _open.pop_back();
    return _open.empty();
  }

  const Token& operator[](uint32_t i) const { return _tokens[i]; }
  uint32_t Size() const { return _count; }
  std::string_view Chars(uint32_t i) const {
    return std::string_view((_base ? _base : _chars.data()) + _tokens[i].s.offset, _tokens[i].s.size);
  }
  bool IsString(uint32_t i) const { return _tokens[i].kind == Kind::kString; }
  bool IsInteger(uint32_t i) const { return _tokens[i].kind == Kind::kInt || _tokens[i].kind == Kind::kUint; }
  // The value of an integer token in the 64-bit range.
  bool Int64(uint32_t i, int64_t* v) const {
    if (_tokens[i].kind == Kind::kInt) *v = _tokens[i].i;
    else if (_tokens[i].kind == Kind::kUint &&
             _tokens[i].u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      *v = static_cast<int64_t>(_tokens[i].u);
    else return false;
    return true;
  }
  // Elements of a list: First(list), then Next(element), while < End(list).
  static uint32_t First(uint32_t i) { return i + 1; }
  uint32_t Next(uint32_t i) const { return _tokens[i].next; }
  uint32_t End(uint32_t i) const { return _tokens[i].next; }
  uint32_t Count(uint32_t list) const {
    uint32_t n = 0;
    for (uint32_t e = First(list); e < End(list); e = Next(e)) ++n;
    return n;
  }
  // The number shown in messages.
  std::string Dump(uint32_t i) const {
    if (_tokens[i].kind == Kind::kInt) return std::to_string(_tokens[i].i);
    if (_tokens[i].kind == Kind::kUint) return std::to_string(_tokens[i].u);
    return "?";
  }

 private:
  Token& Push(Kind kind) {
    // The tokens' room is kept from one value to the next: a push is a store.
    if (_count == _tokens.size()) Grow();
    Token& t = _tokens[_count++];
    t.kind = kind;
    t.boolean = false;
    t.next = _count;
    t.u = 0;
    return t;
  }

  [[noreturn]] __attribute__((noinline)) static void TooLarge() { throw std::length_error("a value is too large"); }
  __attribute__((noinline)) void Grow() {
    if (_tokens.size() >= std::numeric_limits<uint32_t>::max() / 2) TooLarge();
    _tokens.resize(_tokens.empty() ? 64 : _tokens.size() * 2);
  }

  std::vector<Token> _tokens;  // the first _count are the value's
  uint32_t _count = 0;
  std::string _chars;
  std::vector<uint32_t> _open;
  const char* _base = nullptr;  // of texts left in place
};

// The values of the members `names` of object `object` into `at` (0 for one
// not given); a member given twice is refused, as the reader would keep one
// of them and drop the other.
template <size_t N>
void MembersOnce(const Tokens& t, uint32_t object, const char* const (&names)[N], uint32_t (&at)[N],
                 const Place& where) {
  for (uint32_t& a : at) a = 0;
  for (uint32_t k = Tokens::First(object); k < t.End(object); k = t.Next(k + 1))
    for (size_t m = 0; m < N; ++m)
      if (t.Chars(k) == names[m]) {
        if (at[m]) Fail(where.Member(names[m]), "the member is given twice");
        at[m] = k + 1;
      }
}

// A text: a JSON string, or {"hex": "..."} with every byte. The bytes stay
// valid until the tokens or `scratch` change.
std::string_view DecodeHexText(const Tokens& t, uint32_t v, const Place& where, std::string* scratch);
inline std::string_view DecodeText(const Tokens& t, uint32_t v, const Place& where, std::string* scratch) {
  return t.IsString(v) ? t.Chars(v) : DecodeHexText(t, v, where, scratch);
}

// Appends value `v` as JSON: strings escaped and objects spaced as the writer
// writes its own; numbers as the parser gave them (the text of those with a
// fraction or an exponent, the value of integers).
void AppendJson(const Tokens& t, uint32_t v, std::string* out);

}  // namespace kel_documents

#endif

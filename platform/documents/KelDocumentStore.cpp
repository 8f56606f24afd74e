// Documents on disk: a versioned JSON text (see docs/documents.md).
//
// Saving streams the text into a new file beside the target, flushes it to
// the disk and renames it over the old one, so a failed save leaves the old
// file whole. Loading reads the file in chunks through the JSON library's
// event interface, checks the whole file while it builds a new document and
// throws the document away at the first problem, so nothing half-loaded is
// ever handed out.
//
// Version 2 (written) is compact: a table of start-ups and their attribute
// columns up front, then one array per feature whose position is its id.
// Version 1 (one object per feature, members by name) is still read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "features/KelFeaturesInternal.h"

namespace {

constexpr const char* kFormat = "kelrma-document";
constexpr int kVersion = 2;  // written; 1 and 2 are read

// --- values as text ---

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes that `text` spells in hexadecimal; false when it is not
// an even run of hexadecimal digits.
template <class Bytes>
bool FromHex(std::string_view text, Bytes* out) {
  if (text.size() % 2) return false;
  out->reserve(out->size() + text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<typename Bytes::value_type>(hi * 16 + lo));
  }
  return true;
}

bool IsUtf8(const char* data, size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + size;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int n = KelUtf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// A real that JSON numbers cannot carry, as a string: "inf", "-inf", or
// "nan:0x<the 64 bits>" so that a NaN's sign and payload survive.
std::string SpecialReal(double v) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "nan:0x%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

// A real written as a string: the forms above, a decimal number ("0.1", as
// version 2 writes finite reals) or C99 hexadecimal notation ("-0x1.8p+1",
// as version 1 wrote them).
bool DecodeReal(std::string_view text, double* v) {
  if (text.rfind("nan:0x", 0) == 0) {
    uint64_t bits = 0;
    const char* end = text.data() + text.size();
    auto r = std::from_chars(text.data() + 6, end, bits, 16);
    if (r.ec != std::errc() || r.ptr != end || text.size() != 22) return false;
    std::memcpy(v, &bits, sizeof bits);
    return std::isnan(*v);
  }
  if (text == "inf" || text == "-inf") {
    *v = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  const bool negative = !text.empty() && text[0] == '-';
  const char* p = text.data() + (negative ? 1 : 0);
  const char* end = text.data() + text.size();
  std::chars_format format = std::chars_format::general;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    format = std::chars_format::hex;
  }
  if (p == end || *p == '-' || *p == '+') return false;
  double magnitude = 0.0;
  auto r = std::from_chars(p, end, magnitude, format);
  if (r.ec != std::errc() || r.ptr != end || std::isnan(magnitude)) return false;
  *v = negative ? -magnitude : magnitude;
  return true;
}

// --- saving ---

int g_writeFaultAfter = -1;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The text of the new file, gathered in a block and handed to the file
// whenever the block is full. The first failure sticks; later writes only
// fill the block again.
class TextOut {
 public:
  static constexpr size_t kBlock = 1 << 16;

  TextOut(int fd, const std::string& path, const std::string& temp)
      : _fd(fd), _path(path), _temp(temp), _capacity(kBlock), _block(new char[kBlock]), _pos(_block.get()) {
    if (g_writeFaultAfter >= 0) {
      _faultAfter = static_cast<size_t>(g_writeFaultAfter);
      g_writeFaultAfter = -1;
    }
  }

  void Put(char c) {
    *Room(1) = c;
    ++_pos;
  }
  void Put(const char* data, size_t size) {
    std::memcpy(Room(size), data, size);
    _pos += size;
  }
  template <size_t N>
  void Put(const char (&literal)[N]) {
    Put(literal, N - 1);
  }
  void Number(int64_t v) {
    char* p = Room(24);
    _pos = std::to_chars(p, p + 24, v).ptr;
  }
  void Hex(const unsigned char* data, size_t size) {
    char* p = Room(size * 2);
    for (size_t i = 0; i < size; ++i) {
      *p++ = kHex[data[i] >> 4];
      *p++ = kHex[data[i] & 15];
    }
    _pos = p;
  }
  // `size` bytes of valid UTF-8 as a JSON string.
  void String(const char* data, size_t size) {
    char* p = Room(size * 6 + 2);
    *p++ = '"';
    for (size_t i = 0; i < size; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      if (c >= 0x20 && c != '"' && c != '\\') {
        *p++ = static_cast<char>(c);
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\n': *p++ = 'n'; break;
        case '\t': *p++ = 't'; break;
        case '\r': *p++ = 'r'; break;
        default:
          std::memcpy(p, "u00", 3);
          p[3] = kHex[c >> 4];
          p[4] = kHex[c & 15];
          p += 5;
      }
    }
    *p++ = '"';
    _pos = p;
  }
  // A text: a JSON string when it is valid UTF-8, else {"hex": "..."} with
  // every byte, so that no byte is lost or changed.
  void Text(const char* data, size_t size) {
    if (IsUtf8(data, size)) {
      String(data, size);
      return;
    }
    Put("{\"hex\": \"");
    Hex(reinterpret_cast<const unsigned char*>(data), size);
    Put("\"}");
  }
  // A real, exactly, as a string: the shortest decimal that reads back to
  // the same bits ("0.1", "-0", "5e-324"); infinities and NaNs spelt out.
  void Real(double v) {
    if (!std::isfinite(v)) {
      const std::string text = SpecialReal(v);
      String(text.data(), text.size());
      return;
    }
    char* p = Room(40);
    *p = '"';
    p = std::to_chars(p + 1, p + 39, v).ptr;
    *p++ = '"';
    _pos = p;
  }

  // Writes what is gathered; false once anything failed.
  bool Flush() {
    if (!_failure.empty()) {
      _pos = _block.get();
      return false;
    }
    size_t size = static_cast<size_t>(_pos - _block.get());
    _pos = _block.get();
    const bool seam = _faultAfter != kNoFault && _written + size > _faultAfter;
    if (seam) size = _faultAfter - _written;
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(_fd, _block.get() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        _failure = Errno(_path + ": writing " + _temp);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    _written += size;
    if (seam) _failure = SeamMessage();
    return _failure.empty();
  }

  // The end of the text: a save with the seam set fails even when the seam's
  // count was not reached.
  bool Finish() {
    if (!Flush()) return false;
    if (_faultAfter != kNoFault) _failure = SeamMessage();
    return _failure.empty();
  }

  const std::string& failure() const { return _failure; }

 private:
  static constexpr size_t kNoFault = std::numeric_limits<size_t>::max();

  // Room for `size` more bytes at _pos.
  char* Room(size_t size) {
    if (static_cast<size_t>(_block.get() + _capacity - _pos) < size) {
      Flush();
      if (size > _capacity) {
        _capacity = size;
        _block.reset(new char[_capacity]);
        _pos = _block.get();
      }
    }
    return _pos;
  }

  std::string SeamMessage() const {
    return _path + ": writing " + _temp + ": write failed after " + std::to_string(_written) + " bytes (test seam)";
  }

  int _fd;
  const std::string& _path;
  const std::string& _temp;
  size_t _capacity;
  std::unique_ptr<char[]> _block;
  char* _pos;
  size_t _faultAfter = kNoFault;
  size_t _written = 0;
  std::string _failure;
};

// The start-ups of the features saved, each with the attributes that some
// feature of it holds a value of (its columns, in slot order).
struct StartUpTable {
  struct Entry {
    KelFeature* startUp;
    std::vector<char> valued;  // by slot
    std::vector<int> columns;  // slots
  };
  std::vector<Entry> entries;
  std::unordered_map<const KelFeature*, uint32_t> index;
  const KelFeature* lastStartUp = nullptr;
  uint32_t lastIndex = 0;

  uint32_t Of(KelFeature* startUp) {
    if (startUp == lastStartUp) return lastIndex;
    auto placed = index.emplace(startUp, static_cast<uint32_t>(entries.size()));
    if (placed.second) entries.push_back(Entry{startUp, std::vector<char>(startUp->Def()->attributes.size(), 0), {}});
    lastStartUp = startUp;
    lastIndex = placed.first->second;
    return lastIndex;
  }
};

// Writes a document as version 2.
class Writer {
 public:
  Writer(KelDocument& document, TextOut& out) : _out(out) {
    for (const KelIContainer_var& c : document.GetImplementation()->containers)
      _containers.push_back(Container{KelFeatureContainer::From(c.get()), {}, {}});
  }

  void Write() {
    Number();
    _out.Put("{\"format\": ");
    _out.String(kFormat, std::strlen(kFormat));
    _out.Put(", \"version\": ");
    _out.Number(kVersion);
    _out.Put(",\n \"startUps\": [");
    for (size_t k = 0; k < _table.entries.size(); ++k) {
      const StartUpTable::Entry& e = _table.entries[k];
      const KelStartUpDef* def = e.startUp->Def();
      if (k) _out.Put(',');
      _out.Put("\n  {\"startUp\": ");
      _out.Text(def->name.data(), def->name.size());
      _out.Put(", \"catalog\": ");
      _out.Text(def->catalogFile.data(), def->catalogFile.size());
      _out.Put(", \"attributes\": [");
      for (size_t j = 0; j < e.columns.size(); ++j) {
        if (j) _out.Put(", ");
        const char* name = def->attributes[static_cast<size_t>(e.columns[j])].key->GetName();
        _out.Text(name, std::strlen(name));
      }
      _out.Put("]}");
    }
    _out.Put("],\n \"containers\": [");
    size_t next = 0;
    for (size_t k = 0; k < _containers.size(); ++k) {
      const Container& c = _containers[k];
      if (k) _out.Put(',');
      _out.Put("\n  {\"name\": ");
      const char* name = c.container->GetContainerName();
      _out.Text(name, std::strlen(name));
      _out.Put(", \"features\": [");
      for (size_t i = 0; i < c.members.size(); ++i) {
        if (i) _out.Put(',');
        _out.Put('\n');
        Feature(c.members[i], _entryOf[next++]);
      }
      _out.Put("]}");
    }
    _out.Put("]}\n");
  }

 private:
  struct Container {
    KelFeatureContainer* container;
    std::vector<KelFeature*> members;    // live, in order
    std::vector<uint32_t> idByIndex;     // by container index; kNone for holes
  };
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Numbers the features over all containers, and gathers the start-ups
  // and the attributes that hold values.
  void Number() {
    uint32_t next = 0;
    for (size_t k = 0; k < _containers.size(); ++k) {
      Container& c = _containers[k];
      _containerIndex.emplace(c.container, k);
      c.container->ForEachMember([&](KelFeature* f) { c.members.push_back(f); });
      // Members come in container order: the last has the largest index.
      if (!c.members.empty()) c.idByIndex.assign(c.members.back()->ContainerIndex() + 1, kNone);
      for (KelFeature* f : c.members) {
        c.idByIndex[f->ContainerIndex()] = next++;
        const uint32_t entry = _table.Of(f->StartUpFeature());
        _entryOf.push_back(entry);
        std::vector<char>& valued = _table.entries[entry].valued;
        for (size_t i = 0; i < valued.size(); ++i)
          if (f->SlotAt(static_cast<int>(i))->IsValued()) valued[i] = 1;
        KelFeature* r = f->ReferenceFeature();
        if (r && !r->IsRemoved() && r->IsStartUp()) _table.Of(r);
      }
    }
    for (StartUpTable::Entry& e : _table.entries)
      for (size_t i = 0; i < e.valued.size(); ++i)
        if (e.valued[i]) e.columns.push_back(static_cast<int>(i));
  }

  // The id of a live feature of the document, or -1.
  int64_t IdOf(const KelFeature* f) {
    KelFeatureContainer* c = f->Container();
    if (!c || f->IsRemoved()) return -1;
    if (c != _lastContainer) {
      auto it = _containerIndex.find(c);
      if (it == _containerIndex.end()) return -1;
      _lastContainer = c;
      _lastIds = &_containers[it->second].idByIndex;
    }
    const uint32_t index = f->ContainerIndex();
    return index < _lastIds->size() && (*_lastIds)[index] != kNone ? (*_lastIds)[index] : -1;
  }

  void Id(const KelFeature* f) {
    const int64_t id = IdOf(f);
    if (id < 0) throw std::runtime_error("a feature links one that is not in the document");
    _out.Number(id);
  }

  // [start-up, name, reference, father, values of the columns...]
  void Feature(KelFeature* f, uint32_t entry) {
    _out.Put('[');
    _out.Number(entry);
    _out.Put(',');
    const auto name = f->NameSpan();
    _out.Text(name.first, name.second);
    _out.Put(',');
    KelFeature* r = f->ReferenceFeature();
    const int64_t referenced = r ? IdOf(r) : -1;
    if (r && !r->IsRemoved() && r->IsStartUp()) _out.Number(-1 - static_cast<int64_t>(_table.Of(r)));
    else if (referenced >= 0) _out.Number(referenced);
    else _out.Put("null");
    _out.Put(',');
    if (f->Father()) Id(f->Father());
    else _out.Put("null");
    const std::vector<int>& columns = _table.entries[entry].columns;
    size_t last = columns.size();
    while (last > 0 && !f->SlotAt(columns[last - 1])->IsValued()) --last;
    for (size_t j = 0; j < last; ++j) {
      _out.Put(',');
      Value(*f->SlotAt(columns[j]));
    }
    _out.Put(']');
  }

  void Value(const KelSlot& s) {
    if (!s.IsValued()) {
      _out.Put("null");
      return;
    }
    switch (s.Type()) {
      case tk_integer: _out.Number(s.Load<int32_t>()); break;
      case tk_boolean:
        if (s.Load<bool>()) _out.Put("true");
        else _out.Put("false");
        break;
      case tk_double: _out.Real(s.Load<double>()); break;
      case tk_list_double: {
        _out.Put('[');
        const std::vector<double>& reals = *s.Reals();
        for (size_t k = 0; k < reals.size(); ++k) {
          if (k) _out.Put(',');
          _out.Real(reals[k]);
        }
        _out.Put(']');
        break;
      }
      case tk_string: {
        const auto text = s.TextSpan();
        _out.Text(text.first, text.second);
        break;
      }
      case tk_octet:
        _out.Put('"');
        _out.Hex(s.Octets()->data(), s.Octets()->size());
        _out.Put('"');
        break;
      case tk_specobject: Id(s.Link()); break;
      case tk_list_specobject: {
        _out.Put('[');
        const std::vector<KelFeature*>& links = *s.Links();
        for (size_t k = 0; k < links.size(); ++k) {
          if (k) _out.Put(',');
          Id(links[k]);
        }
        _out.Put(']');
        break;
      }
    }
  }

  TextOut& _out;
  std::vector<Container> _containers;
  std::unordered_map<const KelFeatureContainer*, size_t> _containerIndex;
  const KelFeatureContainer* _lastContainer = nullptr;
  const std::vector<uint32_t>* _lastIds = nullptr;
  StartUpTable _table;
  std::vector<uint32_t> _entryOf;  // table entry by id
};

// Writes the document to `path` through a new file in the same folder.
bool SaveReplacing(KelDocument& document, const std::string& path, std::string* error) {
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = Errno(path + ": cannot create " + temp);
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = what;
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  // The new file gets the old one's permissions, or the usual ones.
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  TextOut out(fd, path, temp);
  try {
    Writer(document, out).Write();
  } catch (const std::exception& e) {
    return fail(path + ": " + e.what());
  }
  if (!out.Finish()) return fail(out.failure());
  if (::fsync(fd) != 0) return fail(Errno(path + ": flushing " + temp));
  if (::close(fd) != 0) {
    *error = Errno(path + ": closing " + temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = Errno(path + ": renaming " + temp + " over it");
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// --- loading: places ---

// A member name as a step of a JSON pointer ("~" and "/" escaped).
std::string PointerStep(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (c == '~') s += "~0";
    else if (c == '/') s += "~1";
    else s += c;
  }
  return s;
}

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

const Place kTop{nullptr, {}, 0, false};

struct LoadError {
  std::string where;  // JSON pointer
  std::string what;
};

[[noreturn]] void Fail(const Place& where, const std::string& what) { throw LoadError{where.Render(), what}; }

// --- loading: one JSON value as a flat list of tokens ---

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
    double d;
    TextSpan s;
  };
};

// A JSON value gathered from the parser's events. Its buffers are kept from
// one value to the next, so that reading a feature allocates nothing here.
class Tokens {
 public:
  void Clear() {
    _tokens.clear();
    _chars.clear();
    _open.clear();
  }
  void Scalar(Kind kind) { Push(kind); }
  void Boolean(bool v) { Push(Kind::kBool).boolean = v; }
  void Integer(int64_t v) { Push(Kind::kInt).i = v; }
  void Unsigned(uint64_t v) { Push(Kind::kUint).u = v; }
  void Real(double v) { Push(Kind::kFloat).d = v; }
  void Text(Kind kind, const std::string& text) {
    if (_chars.size() + text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("a value is too large");
    Token& t = Push(kind);
    t.s.offset = static_cast<uint32_t>(_chars.size());
    t.s.size = static_cast<uint32_t>(text.size());
    _chars += text;
  }
  void Open(Kind kind) {
    _open.push_back(static_cast<uint32_t>(_tokens.size()));
    Push(kind);
  }
  // Closes the innermost open list or object; true when none is left open.
  bool Close() {
    _tokens[_open.back()].next = static_cast<uint32_t>(_tokens.size());
    _open.pop_back();
    return _open.empty();
  }

  const Token& operator[](uint32_t i) const { return _tokens[i]; }
  std::string_view Chars(uint32_t i) const { return std::string_view(_chars.data() + _tokens[i].s.offset, _tokens[i].s.size); }
  bool IsString(uint32_t i) const { return _tokens[i].kind == Kind::kString; }
  bool IsInteger(uint32_t i) const { return _tokens[i].kind == Kind::kInt || _tokens[i].kind == Kind::kUint; }
  // The value of an integer token in the 64-bit range.
  bool Int64(uint32_t i, int64_t* v) const {
    if (_tokens[i].kind == Kind::kInt) *v = _tokens[i].i;
    else if (_tokens[i].kind == Kind::kUint && _tokens[i].u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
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
  // The value of member `name` of an object, or 0 (never a member's index).
  uint32_t Find(uint32_t object, std::string_view name) const {
    for (uint32_t k = First(object); k < End(object); k = Next(k + 1))
      if (Chars(k) == name) return k + 1;
    return 0;
  }
  // The number shown in messages.
  std::string Dump(uint32_t i) const {
    if (_tokens[i].kind == Kind::kInt) return std::to_string(_tokens[i].i);
    if (_tokens[i].kind == Kind::kUint) return std::to_string(_tokens[i].u);
    return "?";
  }

 private:
  Token& Push(Kind kind) {
    _tokens.emplace_back();
    Token& t = _tokens.back();
    t.kind = kind;
    t.boolean = false;
    t.next = static_cast<uint32_t>(_tokens.size());
    t.u = 0;
    return t;
  }

  std::vector<Token> _tokens;
  std::string _chars;
  std::vector<uint32_t> _open;
};

// A text: a JSON string, or {"hex": "..."} with every byte. The bytes stay
// valid until the tokens or `scratch` change.
std::string_view DecodeText(const Tokens& t, uint32_t v, const Place& where, std::string* scratch) {
  if (t.IsString(v)) return t.Chars(v);
  // One member, "hex".
  if (t[v].kind == Kind::kObject && t.End(v) > v + 1 && t.Next(v + 2) == t.End(v) && t.Chars(v + 1) == "hex") {
    scratch->clear();
    if (t.IsString(v + 2) && FromHex(t.Chars(v + 2), scratch)) return *scratch;
  }
  Fail(where, "expected a text (a string, or {\"hex\": \"...\"})");
}

// --- loading: building the document ---

// Feature ids to the order in which the features were read: a plain array
// for the usual small ids, a hash for the others.
class IdTable {
 public:
  bool Add(int64_t id, uint32_t index) {
    if (Find(id) >= 0) return false;
    if (id >= 0 && id < static_cast<int64_t>(_dense.size()) + kSlack + 2 * static_cast<int64_t>(_count)) {
      if (id >= static_cast<int64_t>(_dense.size()))
        _dense.resize(std::max(static_cast<size_t>(id) + 1, _dense.size() * 2), kNone);
      _dense[static_cast<size_t>(id)] = index;
    } else {
      _sparse.emplace(id, index);
    }
    ++_count;
    return true;
  }
  int64_t Find(int64_t id) const {
    if (id >= 0 && id < static_cast<int64_t>(_dense.size()) && _dense[static_cast<size_t>(id)] != kNone)
      return _dense[static_cast<size_t>(id)];
    if (_sparse.empty()) return -1;
    auto it = _sparse.find(id);
    return it == _sparse.end() ? -1 : it->second;
  }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  static constexpr int64_t kSlack = 1024;
  std::vector<uint32_t> _dense;
  std::unordered_map<int64_t, uint32_t> _sparse;
  size_t _count = 0;
};

struct Loader {
  int version = 0;

  // A start-up listed in a version 2 file, with the slots of its columns.
  struct Listed {
    KelFeature* startUp;
    std::vector<int> slots;
  };
  std::vector<Listed> startUps;

  // Every feature read, in order; links, references to features and the
  // father wait here until every feature exists.
  enum : uint8_t { kFatherGiven = 1, kReferencesFeature = 2 };
  struct Made {
    KelFeature* feature;
    int64_t father;
    int64_t reference;
    uint8_t flags;
  };
  std::vector<Made> made;
  std::vector<uint32_t> containerStarts;  // index in `made` of each container's first feature
  // The links of one attribute of one feature: ids[first .. first + count).
  struct LinkRun {
    uint32_t feature;
    int32_t slot;
    int32_t element;  // version 2: its place in the feature's list
    uint32_t first, count;
    bool list;
  };
  std::vector<LinkRun> runs;
  std::vector<int64_t> ids;
  IdTable byId;
  std::unordered_map<std::string, KelFeature*> startUpByName;  // "catalog\nname"
  std::string key, scratch, scratch2;
  std::vector<char> given;  // slots given a value in the record being read

  KelFeature* FindStartUp(std::string_view catalog, std::string_view name, const Place& where) {
    key.assign(catalog);
    key += '\n';
    key.append(name);
    auto it = startUpByName.find(key);
    if (it != startUpByName.end()) return it->second;
    KelFeature* startUp = KelFeatureCatalogs::FindStartUp(std::string(catalog), std::string(name));
    if (!startUp)
      Fail(where, "unknown start-up '" + std::string(name) + "' of catalog '" + std::string(catalog) + "'");
    startUpByName.emplace(key, startUp);
    return startUp;
  }

  // {"startUp": name, "catalog": file} in `object` (a record or a reference).
  KelFeature* StartUpIn(const Tokens& t, uint32_t object, const Place& where) {
    const uint32_t su = t.Find(object, "startUp"), cat = t.Find(object, "catalog");
    if (!su) Fail(where, "\"startUp\" is missing");
    if (!cat) Fail(where, "\"catalog\" is missing");
    const Place suAt = where.Member("startUp");
    const std::string_view name = DecodeText(t, su, suAt, &scratch);
    const std::string_view catalog = DecodeText(t, cat, where.Member("catalog"), &scratch2);
    return FindStartUp(catalog, name, suAt);
  }

  static int SlotNamed(const KelStartUpDef* def, std::string_view name, const Place& where) {
    for (int i = 0; i < def->SlotCount(); ++i)
      if (name == def->attributes[static_cast<size_t>(i)].key->GetName()) return i;
    Fail(where, "start-up '" + def->name + "' has no attribute '" + std::string(name) + "'");
  }

  static double Real(const Tokens& t, uint32_t v, const Place& where) {
    switch (t[v].kind) {
      case Kind::kFloat: return t[v].d;
      case Kind::kInt: return static_cast<double>(t[v].i);
      case Kind::kUint: return static_cast<double>(t[v].u);
      case Kind::kString: {
        double d = 0.0;
        if (DecodeReal(t.Chars(v), &d)) return d;
        break;
      }
      default: break;
    }
    Fail(where, "expected a real (such as 0.5 or \"0x1.8p+1\")");
  }

  // A new feature of `startUp` in `into`, the last one read.
  KelFeature* Make(KelFeature* startUp, std::string_view name, KelFeatureContainer* into) {
    KelISpecObject_var handle(
        KelAdopt, KelFeature::NewFeature(startUp, KelUnicodeString(name.data(), name.size()))->AsSpec());
    KelFeature* f = static_cast<KelFeature*>(handle.get());
    into->Adopt(f);
    made.push_back(Made{f, 0, 0, 0});
    given.assign(static_cast<size_t>(f->Def()->SlotCount()), 0);
    return f;
  }

  // A value of slot `slot`; links are checked and kept for later.
  void Value(KelFeature* f, int slot, const Tokens& t, uint32_t v, const Place& where, int32_t element) {
    if (given[static_cast<size_t>(slot)]) Fail(where, "the attribute is given twice");
    given[static_cast<size_t>(slot)] = 1;
    KelSlot& s = *f->SlotAt(slot);
    switch (s.Type()) {
      case tk_integer: {
        int64_t i = 0;
        if (!t.IsInteger(v)) Fail(where, "expected an integer");
        if (!t.Int64(v, &i) || i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
          Fail(where, "integer out of range");
        s.Store(static_cast<int32_t>(i));
        break;
      }
      case tk_boolean:
        if (t[v].kind != Kind::kBool) Fail(where, "expected true or false");
        s.Store(t[v].boolean);
        break;
      case tk_double: s.Store(Real(t, v, where)); break;
      case tk_list_double: {
        if (t[v].kind != Kind::kArray) Fail(where, "expected a list of reals");
        auto reals = std::make_unique<std::vector<double>>();
        reals->reserve(t.Count(v));
        size_t i = 0;
        for (uint32_t e = Tokens::First(v); e < t.End(v); e = t.Next(e)) reals->push_back(Real(t, e, where.At(i++)));
        if (!reals->empty()) s.Store(reals.release());
        break;
      }
      case tk_string: {
        const std::string_view text = DecodeText(t, v, where, &scratch);
        s.SetText(text.data(), text.size());
        break;
      }
      case tk_octet: {
        auto octets = std::make_unique<std::vector<unsigned char>>();
        if (!t.IsString(v) || !FromHex(t.Chars(v), octets.get())) Fail(where, "expected octets as hexadecimal digits");
        s.Store(octets.release());
        break;
      }
      case tk_specobject:
      case tk_list_specobject: {
        const bool list = s.Type() == tk_list_specobject;
        LinkRun run{static_cast<uint32_t>(made.size() - 1), slot, element, static_cast<uint32_t>(ids.size()), 0, list};
        if (!list) {
          ids.push_back(Id(t, v, where));
          run.count = 1;
        } else {
          if (t[v].kind != Kind::kArray) Fail(where, "expected a list of feature ids");
          size_t i = 0;
          for (uint32_t e = Tokens::First(v); e < t.End(v); e = t.Next(e)) ids.push_back(Id(t, e, where.At(i++)));
          run.count = static_cast<uint32_t>(ids.size() - run.first);
        }
        if (run.count) runs.push_back(run);
        break;
      }
    }
  }

  static int64_t Id(const Tokens& t, uint32_t v, const Place& where) {
    int64_t id = 0;
    if (!t.Int64(v, &id)) Fail(where, t.IsInteger(v) ? "no feature has the id " + t.Dump(v) : "expected a feature id");
    return id;
  }

  // Version 1: {"id", "startUp", "catalog", "name", "reference", "father",
  // "values"}, in any order.
  void RecordV1(const Tokens& t, KelFeatureContainer* into, const Place& where) {
    if (t[0].kind != Kind::kObject) Fail(where, "expected an object");
    static const char* const kMembers[] = {"id", "startUp", "catalog", "name", "reference", "father", "values"};
    enum { kId, kStartUp, kCatalog, kName, kReference, kFather, kValues, kCount };
    uint32_t at[kCount] = {};
    for (uint32_t k = Tokens::First(0); k < t.End(0); k = t.Next(k + 1))
      for (int m = 0; m < kCount; ++m)
        if (t.Chars(k) == kMembers[m]) {
          if (at[m]) Fail(where.Member(kMembers[m]), "the member is given twice");
          at[m] = k + 1;
        }
    if (!at[kId]) Fail(where, "\"id\" is missing");
    const Place idAt = where.Member("id");
    int64_t id = 0;
    if (!t.Int64(at[kId], &id)) Fail(idAt, "expected an integer");
    KelFeature* startUp = StartUpIn(t, 0, where);
    std::string_view name;
    if (at[kName]) name = DecodeText(t, at[kName], where.Member("name"), &scratch);
    KelFeature* f = Make(startUp, name, into);
    if (!byId.Add(id, static_cast<uint32_t>(made.size() - 1))) Fail(idAt, "the id " + t.Dump(at[kId]) + " is used twice");
    Made& m = made.back();
    if (const uint32_t r = at[kReference]; r && t[r].kind != Kind::kNull) {
      const Place rAt = where.Member("reference");
      if (t[r].kind != Kind::kObject) Fail(rAt, "expected an object");
      if (const uint32_t target = t.Find(r, "feature")) {
        m.reference = Id(t, target, rAt.Member("feature"));
        m.flags |= kReferencesFeature;
      } else {
        f->SetReferenceFeature(StartUpIn(t, r, rAt));
      }
    }
    if (const uint32_t father = at[kFather]; father && t[father].kind != Kind::kNull) {
      m.father = Id(t, father, where.Member("father"));
      m.flags |= kFatherGiven;
    }
    if (const uint32_t values = at[kValues]) {
      const Place valuesAt = where.Member("values");
      if (t[values].kind != Kind::kObject) Fail(valuesAt, "expected an object");
      const KelStartUpDef* def = f->Def();
      for (uint32_t k = Tokens::First(values); k < t.End(values); k = t.Next(k + 1)) {
        const Place vAt = valuesAt.Member(t.Chars(k));
        Value(f, SlotNamed(def, t.Chars(k), vAt), t, k + 1, vAt, -1);
      }
    }
  }

  // Version 2: the start-up table, [{"startUp", "catalog", "attributes"}].
  void StartUps(const Tokens& t, const Place& where) {
    if (t[0].kind != Kind::kArray) Fail(where, "expected a list");
    size_t k = 0;
    for (uint32_t e = Tokens::First(0); e < t.End(0); e = t.Next(e), ++k) {
      const Place at = where.At(k);
      if (t[e].kind != Kind::kObject) Fail(at, "expected an object");
      Listed listed{StartUpIn(t, e, at), {}};
      const KelStartUpDef* def = listed.startUp->Def();
      if (const uint32_t attributes = t.Find(e, "attributes")) {
        const Place aAt = at.Member("attributes");
        if (t[attributes].kind != Kind::kArray) Fail(aAt, "expected a list");
        size_t j = 0;
        for (uint32_t a = Tokens::First(attributes); a < t.End(attributes); a = t.Next(a), ++j) {
          const std::string_view attribute = DecodeText(t, a, aAt.At(j), &scratch);
          const int slot = SlotNamed(def, attribute, aAt.At(j));
          if (std::find(listed.slots.begin(), listed.slots.end(), slot) != listed.slots.end())
            Fail(aAt.At(j), "the attribute '" + std::string(attribute) + "' is listed twice");
          listed.slots.push_back(slot);
        }
      }
      startUps.push_back(std::move(listed));
    }
  }

  KelFeature* ListedStartUp(int64_t index, const Place& where) const {
    if (index < 0 || index >= static_cast<int64_t>(startUps.size()))
      Fail(where, "no start-up " + std::to_string(index) + " is listed (there are " + std::to_string(startUps.size()) + ")");
    return startUps[static_cast<size_t>(index)].startUp;
  }

  // Version 2: [start-up, name, reference, father, values...]; its id is its
  // place among all features.
  void RecordV2(const Tokens& t, KelFeatureContainer* into, const Place& where) {
    if (t[0].kind != Kind::kArray || t.Count(0) < 4)
      Fail(where, "expected a list [start-up, name, reference, father, values...]");
    const uint32_t suAt = Tokens::First(0), nameAt = t.Next(suAt), refAt = t.Next(nameAt), fatherAt = t.Next(refAt);
    int64_t index = 0;
    if (!t.Int64(suAt, &index)) Fail(where.At(0), "expected the index of a listed start-up");
    ListedStartUp(index, where.At(0));
    const Listed& listed = startUps[static_cast<size_t>(index)];
    const std::string_view name = DecodeText(t, nameAt, where.At(1), &scratch);
    KelFeature* f = Make(listed.startUp, name, into);
    byId.Add(static_cast<int64_t>(made.size() - 1), static_cast<uint32_t>(made.size() - 1));
    Made& m = made.back();
    if (t[refAt].kind != Kind::kNull) {
      int64_t r = 0;
      if (!t.Int64(refAt, &r)) Fail(where.At(2), "expected a feature id, a listed start-up or null");
      if (r >= 0) {
        m.reference = r;
        m.flags |= kReferencesFeature;
      } else {
        f->SetReferenceFeature(ListedStartUp(-1 - r, where.At(2)));
      }
    }
    if (t[fatherAt].kind != Kind::kNull) {
      m.father = Id(t, fatherAt, where.At(3));
      m.flags |= kFatherGiven;
    }
    size_t column = 0;
    for (uint32_t e = t.Next(fatherAt); e < t.End(0); e = t.Next(e), ++column) {
      const Place at = where.At(4 + column);
      if (column >= listed.slots.size())
        Fail(at, "more values than the " + std::to_string(listed.slots.size()) + " listed attributes of its start-up");
      if (t[e].kind == Kind::kNull) continue;
      const int slot = listed.slots[column];
      try {
        Value(f, slot, t, e, at, static_cast<int32_t>(4 + column));
      } catch (LoadError& error) {
        error.what = AttributeNote(f, slot) + error.what;
        throw;
      }
    }
  }

  static std::string AttributeNote(const KelFeature* f, int slot) {
    return std::string("attribute '") + f->Def()->attributes[static_cast<size_t>(slot)].key->GetName() + "': ";
  }

  // Once every feature exists.
  void Finish() {
    size_t run = 0;
    for (uint32_t k = 0; k < made.size(); ++k) {
      const Made& m = made[k];
      if (m.flags & kReferencesFeature) {
        auto at = [&] { return RecordAt(k) + (version == 1 ? "/reference/feature" : "/2"); };
        m.feature->SetReferenceFeature(Linked(m.reference, at));
      }
      for (; run < runs.size() && runs[run].feature == k; ++run) Links(runs[run]);
    }
    for (uint32_t k = 0; k < made.size(); ++k) CheckFather(k);
  }

  // The JSON pointer of the k-th feature read.
  std::string RecordAt(uint32_t k) const {
    const size_t c = static_cast<size_t>(std::upper_bound(containerStarts.begin(), containerStarts.end(), k) -
                                         containerStarts.begin()) - 1;
    return "/containers/" + std::to_string(c) + "/features/" + std::to_string(k - containerStarts[c]);
  }

  template <class Where>
  KelFeature* Linked(int64_t id, Where where) const {
    const int64_t k = byId.Find(id);
    if (k < 0) throw LoadError{where(), "no feature has the id " + std::to_string(id)};
    return made[static_cast<size_t>(k)].feature;
  }

  void Links(const LinkRun& run) {
    KelFeature* f = made[run.feature].feature;
    const char* attribute = f->Def()->attributes[static_cast<size_t>(run.slot)].key->GetName();
    // Version 2 places are list positions: messages name the attribute.
    auto note = [&] { return version == 1 ? std::string() : AttributeNote(f, run.slot); };
    for (uint32_t i = 0; i < run.count; ++i) {
      auto where = [&] {
        std::string s = RecordAt(run.feature);
        s += version == 1 ? "/values/" + PointerStep(attribute) : "/" + std::to_string(run.element);
        if (run.list) s += "/" + std::to_string(i);
        return s;
      };
      const int64_t id = ids[run.first + i];
      const int64_t k = byId.Find(id);
      if (k < 0) throw LoadError{where(), note() + "no feature has the id " + std::to_string(id)};
      KelFeature* target = made[static_cast<size_t>(k)].feature;
      if (f->IsAggregatingSlot(run.slot) && target->Father() && !AggregatesBy(f, run.slot, target))
        throw LoadError{where(), note() + "feature " + std::to_string(id) + " is aggregated twice"};
      if (KelFailed(f->AddLink(run.slot, target, 0)))
        throw LoadError{where(), note() + "the link cannot be made (an aggregation would loop)"};
    }
  }

  // True when `target`'s father is `f` through slot `slot` (a list may name
  // a feature more than once; another attribute may not).
  static bool AggregatesBy(const KelFeature* f, int slot, const KelFeature* target) {
    if (target->Father() != f) return false;
    const KelBackRefs& backs = target->BackRefs();
    const uint32_t keyId = f->KeyIdOfSlot(slot);
    for (uint32_t i = 0; i < backs.Size(); ++i)
      if (backs.At(i).from == f && backs.At(i).keyId == keyId) return true;
    return false;
  }

  void CheckFather(uint32_t k) const {
    const Made& m = made[k];
    auto where = [&] { return RecordAt(k) + (version == 1 ? "/father" : "/3"); };
    const KelFeature* expected = (m.flags & kFatherGiven) ? Linked(m.father, where) : nullptr;
    if (m.feature->Father() != expected)
      throw LoadError{where(), expected ? "that feature does not aggregate this one"
                                        : "the feature is aggregated, yet no father is given"};
  }
};

// --- loading: the file ---

// The file in chunks, read as the parser asks for characters.
class FileChunks {
 public:
  static constexpr size_t kChunk = 1 << 16;

  explicit FileChunks(int fd) : _fd(fd), _buffer(new char[kChunk]) {}

  // Reads the next chunk; false at the end of the file or on an error.
  bool Refill() {
    if (_fd < 0) return false;
    for (;;) {
      const ssize_t n = ::read(_fd, _buffer.get(), kChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) _error = errno;
      if (n <= 0) {
        _fd = -1;
        return false;
      }
      cur = _buffer.get();
      lim = cur + n;
      return true;
    }
  }
  int error() const { return _error; }

  const char* cur = nullptr;
  const char* lim = nullptr;

 private:
  int _fd;
  std::unique_ptr<char[]> _buffer;
  int _error = 0;
};

// An input iterator over FileChunks; any two compare equal at the end.
struct ChunkIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  FileChunks* in;

  const char& operator*() const { return *in->cur; }
  ChunkIterator& operator++() {
    ++in->cur;
    return *this;
  }
  bool operator!=(const ChunkIterator&) const { return in->cur != in->lim || in->Refill(); }
  bool operator==(const ChunkIterator& other) const { return !(*this != other); }
};

// Follows the parser's events: the document's frame (format, version,
// start-ups, containers) event by event, and every other value gathered into
// tokens and handed over as soon as it closes, so memory holds one feature
// record at a time, not the whole file.
class DocumentReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  DocumentReader(Loader& loader, KelDocument& document) : _loader(loader), _document(document) {}

  bool null() { return Scalar([&] { _value.Scalar(Kind::kNull); }); }
  bool boolean(bool v) { return Scalar([&] { _value.Boolean(v); }); }
  bool number_integer(number_integer_t v) { return Scalar([&] { _value.Integer(v); }); }
  bool number_unsigned(number_unsigned_t v) { return Scalar([&] { _value.Unsigned(v); }); }
  bool number_float(number_float_t v, const string_t&) { return Scalar([&] { _value.Real(v); }); }
  bool string(string_t& v) { return Scalar([&] { _value.Text(Kind::kString, v); }); }
  bool binary(binary_t&) { return false; }  // not in JSON text

  bool start_object(std::size_t) { return Open(Kind::kObject); }
  bool start_array(std::size_t) { return Open(Kind::kArray); }
  bool key(string_t& k) {
    if (_gathering) {
      if (_keep) _value.Text(Kind::kKey, k);
    } else {
      _key = k;
    }
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    _errorByte = position;
    _errorText = e.what();
    return false;
  }

  size_t errorByte() const { return _errorByte; }
  const std::string& errorText() const { return _errorText; }

 private:
  enum Level { kRoot, kContainers, kContainer, kFeatures };
  // Places refer to their parents: this one lives as long as the reader.
  const Place _containersAt{&kTop, "containers", 0, false};

  Place ContainerPlace() const { return _containersAt.At(_containers - 1); }

  // A value starts outside the structural levels: gathered, and kept when
  // it means something here.
  void Gather(bool keep) {
    _gathering = true;
    _keep = keep;
    _depth = 0;
    _value.Clear();
  }

  // At a structural level, what a value of the current key opens.
  bool Structural(bool isArray) {
    if (_levels.empty()) {
      if (isArray) Fail(kTop, "expected an object");
      _levels.push_back(kRoot);
      return true;
    }
    switch (_levels.back()) {
      case kRoot:
        if (_key != "containers") break;
        if (!isArray) Fail(_containersAt, "expected a list");
        if (!_formatSeen || !_loader.version)
          Fail(_containersAt, "\"format\" and \"version\" must come before the containers");
        if (_loader.version >= 2 && !_startUpsSeen)
          Fail(_containersAt, "\"startUps\" must come before the containers");
        _containersSeen = true;
        _levels.push_back(kContainers);
        return true;
      case kContainers:
        ++_containers;
        if (isArray) Fail(ContainerPlace(), "expected an object");
        _container = nullptr;
        _featuresSeen = false;
        _levels.push_back(kContainer);
        return true;
      case kContainer:
        if (_key != "features") break;
        if (!isArray) Fail(ContainerPlace().Member("features"), "expected a list");
        if (!_container) Fail(ContainerPlace().Member("features"), "\"name\" must come before the features");
        _featuresSeen = true;
        _features = 0;
        _loader.containerStarts.push_back(static_cast<uint32_t>(_loader.made.size()));
        _levels.push_back(kFeatures);
        return true;
      case kFeatures: break;
    }
    return false;
  }

  // Whether the value of the current key is worth gathering.
  bool Kept() const {
    switch (_levels.back()) {
      case kRoot: return _key == "format" || _key == "version" || _key == "startUps" || _key == "containers";
      case kContainer: return _key == "name" || _key == "features";
      default: return true;
    }
  }

  bool Open(Kind kind) {
    if (!_gathering) {
      if (Structural(kind == Kind::kArray)) return true;
      if (_levels.back() == kFeatures) ++_features;
      Gather(Kept());
    }
    ++_depth;
    if (_keep) _value.Open(kind);
    return true;
  }

  bool Close() {
    if (_gathering) {
      if (_keep) _value.Close();
      if (--_depth == 0) Deliver();
      return true;
    }
    const Level level = _levels.back();
    _levels.pop_back();
    if (level == kRoot) {
      if (!_formatSeen) Fail(kTop, "\"format\" is missing");
      if (!_loader.version) Fail(kTop, "\"version\" is missing");
      if (!_containersSeen) Fail(kTop, "\"containers\" is missing");
    } else if (level == kContainer) {
      if (!_container) Fail(ContainerPlace(), "\"name\" is missing");
      if (!_featuresSeen) Fail(ContainerPlace(), "\"features\" is missing");
    }
    return true;
  }

  template <class Add>
  bool Scalar(Add add) {
    if (_gathering) {
      if (_keep) add();
      return true;
    }
    if (_levels.empty()) Fail(kTop, "expected an object");
    if (_levels.back() == kContainers) {
      ++_containers;
      Fail(ContainerPlace(), "expected an object");
    }
    if (_levels.back() == kFeatures) ++_features;
    Gather(Kept());
    if (_keep) add();
    Deliver();
    return true;
  }

  // A whole value outside the structural levels.
  void Deliver() {
    _gathering = false;
    if (!_keep) return;  // other members are ignored
    const Tokens& t = _value;
    switch (_levels.back()) {
      case kRoot:
        if (_key == "format") {
          if (!t.IsString(0) || t.Chars(0) != kFormat)
            Fail(kTop.Member("format"), std::string("not a document (expected \"") + kFormat + "\")");
          _formatSeen = true;
        } else if (_key == "version") {
          Version(t);
        } else if (_key == "startUps") {
          // Only version 2 has the table; earlier versions ignore the member.
          if (_loader.version >= 2) {
            if (_startUpsSeen) Fail(kTop.Member("startUps"), "the start-ups are given twice");
            _loader.StartUps(t, kTop.Member("startUps"));
            _startUpsSeen = true;
          } else if (!_loader.version) {
            _startUpsEarly = true;
          }
        } else if (_key == "containers") {
          Fail(_containersAt, "expected a list");
        }
        break;
      case kContainer:
        if (_key == "name") {
          const Place container = ContainerPlace(), at = container.Member("name");
          const std::string name(DecodeText(t, 0, at, &_loader.scratch));
          if (name.find('\0') != std::string::npos) Fail(at, "a container name has no NUL");
          if (!_containerNames.insert(name).second) Fail(at, "the container name '" + name + "' is used twice");
          _handle.Attach(_document.GetContainer(name.c_str()));
          _container = KelFeatureContainer::From(_handle);
        } else if (_key == "features") {
          Fail(ContainerPlace().Member("features"), "expected a list");
        }
        break;
      case kFeatures: {
        // A place names its parents: the chain lives here.
        const Place container = ContainerPlace(), features = container.Member("features");
        const Place at = features.At(_features - 1);
        if (_loader.version == 1) _loader.RecordV1(t, _container, at);
        else _loader.RecordV2(t, _container, at);
        break;
      }
      case kContainers: break;
    }
  }

  void Version(const Tokens& t) {
    const Place at = kTop.Member("version");
    int64_t v = 0;
    if (!t.Int64(0, &v)) Fail(at, t.IsInteger(0) ? "format version " + t.Dump(0) + " is newer than this program reads (" +
                                                       std::to_string(kVersion) + ")"
                                                 : "expected an integer");
    if (v > kVersion)
      Fail(at, "format version " + std::to_string(v) + " is newer than this program reads (" +
                   std::to_string(kVersion) + ")");
    if (v < 1) Fail(at, "unknown format version " + std::to_string(v));
    if (_loader.version) Fail(at, "the version is given twice");
    if (v >= 2 && _startUpsEarly) Fail(kTop.Member("startUps"), "\"version\" must come before the start-ups");
    _loader.version = static_cast<int>(v);
  }

  Loader& _loader;
  KelDocument& _document;
  std::vector<Level> _levels;
  std::string _key;
  Tokens _value;
  bool _gathering = false, _keep = false;
  size_t _depth = 0;
  bool _formatSeen = false, _containersSeen = false, _featuresSeen = false;
  bool _startUpsSeen = false, _startUpsEarly = false;
  size_t _containers = 0, _features = 0;
  KelIContainer_var _handle;
  KelFeatureContainer* _container = nullptr;
  std::set<std::string> _containerNames;
  size_t _errorByte = 0;
  std::string _errorText;
};

}  // namespace

void KelSetDocumentWriteFault(int afterBytes) { g_writeFaultAfter = afterBytes < 0 ? -1 : afterBytes; }

HRESULT KelSaveDocument(KelDocument& document, const std::string& path, std::string* error) {
  std::string message;
  try {
    if (SaveReplacing(document, path, &message)) return S_OK;
  } catch (const std::exception& e) {
    message = path + ": " + e.what();
  }
  if (error) *error = message;
  return E_FAIL;
}

KelDocument* KelLoadDocument(const std::string& path, std::string* error) {
  std::string message;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    message = Errno(path + ": cannot be read");
  } else {
    try {
      FileChunks chunks(fd);
      auto document = std::make_unique<KelDocument>();
      Loader loader;
      bool parsed = false;
      std::string errorText;
      size_t errorByte = 0;
      {
        DocumentReader reader(loader, *document);
        parsed = nlohmann::json::sax_parse(ChunkIterator{&chunks}, ChunkIterator{&chunks}, &reader);
        errorByte = reader.errorByte();
        errorText = reader.errorText();
      }
      if (chunks.error()) {
        errno = chunks.error();
        message = Errno(path + ": cannot be read");
      } else if (!parsed) {
        message = path + ": byte " + std::to_string(errorByte) + ": not a readable document (" + errorText + ")";
      } else {
        loader.Finish();
        ::close(fd);
        return document.release();
      }
    } catch (const LoadError& e) {
      message = path + ": " + (e.where.empty() ? "/" : e.where) + ": " + e.what;
    } catch (const std::exception& e) {
      message = path + ": " + e.what();
    }
    ::close(fd);
  }
  if (error) *error = message;
  return nullptr;
}

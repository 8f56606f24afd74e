// Documents on disk: a versioned JSON text (see docs/documents.md).
//
// Saving writes a new file beside the target, flushes it to the disk and
// renames it over the old one, so a failed save leaves the old file whole.
// Loading checks the whole file while it builds a new document and throws the
// document away at the first problem, so nothing half-loaded is ever handed
// out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unordered_map>

#include "spec/KelSpecInternal.h"

using nlohmann::json;

namespace {

// Saving writes this string as the "format" member, and loading refuses a file whose "format"
// differs in any character.
constexpr const char* kFormat = "kelrma-document";
// The number that saving writes and the highest one loading accepts. Loading reports a higher
// number as newer than the program and a number below 1 as unknown.
constexpr int kVersion = 1;

// --- values as text ---

const char kHex[] = "0123456789abcdef";

// Two lowercase digits a byte, high half first: the byte 75 gives "4b". FromHex turns the text
// back into the same bytes.
std::string ToHex(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Returns -1 for a character that is no hexadecimal digit, which FromHex tests for. Capitals are
// accepted although ToHex writes small letters.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Refuses an odd number of digits or a foreign character; empty text succeeds with no bytes. After
// a failure `out` may hold the bytes decoded so far, so callers use it only on success. "4b" gives
// 4 * 16 + 11 = 75.
bool FromHex(const std::string& text, std::vector<unsigned char>* out) {
  if (text.size() % 2) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

// Steps from sequence to sequence; a length of 0 marks bytes that form no valid one. Empty text
// counts as valid, so AppendText writes it as a plain string.
bool IsUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const int n = KelUtf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// A real, exactly: C99 hexadecimal notation for numbers ("-0x1.8p+1"),
// "inf" and "-inf", and "nan:0x<the 64 bits>" so that a NaN's sign and
// payload survive.
std::string EncodeReal(double v) {
  // NaN is taken out first because to_chars would write it without its payload bits. The six
  // characters of "nan:0x" and 16 zero-padded digits make the 22 characters that DecodeReal
  // insists on.
  if (std::isnan(v)) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[32];
    std::snprintf(buf, sizeof buf, "nan:0x%016llx", static_cast<unsigned long long>(bits));
    return buf;
  }
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // signbit also sees the sign of -0.0, which a comparison with 0 would miss, so that value
  // becomes "-0x0p+0". to_chars writes neither "0x" nor padding, hence the prefix here: -3.0
  // becomes "-0x" followed by "1.8p+1". Without a precision argument the digits are exact.
  std::string out = std::signbit(v) ? "-0x" : "0x";
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::hex);
  out.append(buf, r.ptr);
  return out;
}

// Reads back what EncodeReal writes, and plain decimal text such as "1.5" as well. The text must
// be used up to its last character; trailing characters make it fail.
bool DecodeReal(const std::string& text, double* v) {
  if (text.rfind("nan:0x", 0) == 0) {
    uint64_t bits = 0;
    const char* begin = text.data() + 6;
    auto r = std::from_chars(begin, text.data() + text.size(), bits, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.size() != 22) return false;
    std::memcpy(v, &bits, sizeof bits);
    // The bits must really be a NaN: "nan:0x3ff0000000000000" holds the bits of 1.0 and is
    // refused.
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
  // from_chars does not understand the "0x" prefix, so it is skipped and the format switched to
  // hexadecimal. A bare "0x" has no digits, stays in the decimal format and fails there because
  // the "x" is left over.
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    format = std::chars_format::hex;
  }
  // The sign was taken off above, and from_chars would accept a second minus. This test refuses
  // "--1" and "0x-1", as well as text with nothing after its sign.
  if (p == end || *p == '-' || *p == '+') return false;
  double magnitude = 0.0;
  auto r = std::from_chars(p, end, magnitude, format);
  // A number too large for a double, such as "1e999", ends here through `ec`. The isnan test
  // catches the word "nan", which from_chars accepts, so a NaN can be given by its bits alone.
  if (r.ec != std::errc() || r.ptr != end || std::isnan(magnitude)) return false;
  *v = negative ? -magnitude : magnitude;
  return true;
}

// --- saving ---

int g_writeFaultAfter = -1;

// Appends `text` as a JSON string; the caller makes sure it is valid UTF-8.
void AppendString(std::string& out, const std::string& text) {
  out += '"';
  // The bytes are read as unsigned so that those from 0x80 up are not negative and do not pass the
  // test for control characters; they go out unchanged as parts of UTF-8 sequences.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// A text: a JSON string when it is valid UTF-8, else {"hex": "..."} with
// every byte, so that no byte is lost or changed.
void AppendText(std::string& out, const std::string& text) {
  if (IsUtf8(text)) {
    AppendString(out, text);
  } else {
    out += "{\"hex\": \"";
    out += ToHex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    out += "\"}";
  }
}

// Writes the document as text, one feature a line.
struct Writer {
  // Filled by KelSaveDocument for all containers before the first feature is written, because a
  // link may point to a feature that comes later in the text.
  std::unordered_map<const KelFeature*, int64_t> ids;
  std::string out;

  // `at` throws when the feature has no id, that is, when it is no member of the document's
  // containers. KelSaveDocument catches this and fails before it touches the target file.
  void Id(const KelFeature* f) { out += std::to_string(ids.at(f)); }

  // A start-up is written by name and catalog so that loading can find it there again; a feature
  // of this document is written by its id. No reference, a removed one, or one that is neither of
  // these two becomes null.
  void Reference(const KelFeature* f) {
    KelFeature* r = f->ReferenceFeature();
    auto it = r && !r->IsRemoved() ? ids.find(r) : ids.end();
    if (r && !r->IsRemoved() && r->IsStartUp()) {
      out += "{\"startUp\": ";
      AppendString(out, r->Def()->name);
      out += ", \"catalog\": ";
      AppendString(out, r->Def()->catalogFile);
      out += "}";
    } else if (it != ids.end()) {
      out += "{\"feature\": " + std::to_string(it->second) + "}";
    } else {
      out += "null";
    }
  }

  void Values(KelFeature* f) {
    out += '{';
    const KelStartUpDef* def = f->Def();
    bool first = true;
    for (int i = 0; i < def->SlotCount(); ++i) {
      const KelSlot& s = *f->SlotAt(i);
      // A slot without a value is left out, and loading then leaves that slot as the new feature
      // has it. Because slots can be skipped, the comma depends on `first` and not on `i`: if slot
      // 0 is empty and slot 1 is not, slot 1 must come without a comma.
      if (!s.IsValued()) continue;
      if (!first) out += ", ";
      first = false;
      AppendString(out, def->attributes[static_cast<size_t>(i)].key->GetName());
      out += ": ";
      switch (s.Type()) {
        case tk_integer: out += std::to_string(s.Load<int32_t>()); break;
        case tk_boolean: out += s.Load<bool>() ? "true" : "false"; break;
        // Reals are written as JSON strings, since JSON numbers have no infinity or NaN and the
        // hexadecimal text keeps the exact value.
        case tk_double: AppendString(out, EncodeReal(s.Load<double>())); break;
        case tk_list_double: {
          out += '[';
          const std::vector<double>& reals = *s.Reals();
          for (size_t k = 0; k < reals.size(); ++k) {
            if (k) out += ", ";
            AppendString(out, EncodeReal(reals[k]));
          }
          out += ']';
          break;
        }
        case tk_string: AppendText(out, s.Text()); break;
        case tk_octet:
          out += '"';
          out += ToHex(s.Octets()->data(), s.Octets()->size());
          out += '"';
          break;
        case tk_specobject: Id(s.Link()); break;
        case tk_list_specobject: {
          out += '[';
          const std::vector<KelFeature*>& links = *s.Links();
          for (size_t k = 0; k < links.size(); ++k) {
            if (k) out += ", ";
            Id(links[k]);
          }
          out += ']';
          break;
        }
      }
    }
    out += '}';
  }

  void Feature(KelFeature* f, bool last) {
    out += "  {\"id\": ";
    Id(f);
    out += ", \"startUp\": ";
    AppendString(out, f->Def()->name);
    out += ", \"catalog\": ";
    AppendString(out, f->Def()->catalogFile);
    out += ", \"name\": ";
    AppendText(out, f->Name());
    out += ", \"reference\": ";
    Reference(f);
    out += ", \"father\": ";
    // The father is written although the aggregating links already imply it. Loading does not set
    // it from here but compares it with what the links produce, see Loader::CheckFather.
    if (f->Father()) Id(f->Father());
    else out += "null";
    out += ", \"values\": ";
    Values(f);
    out += last ? "}\n" : "},\n";
  }
};

// The pointers are borrowed: the document's own handles keep the containers alive, so the result
// must not outlive the document or a change to its container list.
std::vector<KelSpecContainer*> ContainersOf(KelDocument& document) {
  std::vector<KelSpecContainer*> out;
  for (const KelIContainer_var& c : document.GetImplementation()->containers)
    out.push_back(KelSpecContainer::From(c.get()));
  return out;
}

// Reads errno, so it must be called before any further system call can change it. WriteReplacing
// builds its messages before it closes or unlinks for this reason.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes `text` to `path` through a new file in the same folder.
bool WriteReplacing(const std::string& path, const std::string& text, std::string* error) {
  // The new file lies in the target's folder because rename cannot move a file across file
  // systems. mkstemp replaces the six X characters in place, so `temp` holds the real name
  // afterwards.
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = Errno(path + ": cannot create " + temp);
    return false;
  }
  // Ends the save while `fd` is open: it closes and deletes the new file and returns false, so
  // callers can return its result directly. The steps from the close onwards clean up for
  // themselves, since the descriptor must not be closed twice.
  auto fail = [&](const std::string& what) {
    *error = what;
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  // The new file gets the old one's permissions, or the usual ones.
  struct stat old;
  // mkstemp creates the file readable and writable for its owner alone, and rename keeps the new
  // file's mode, so the wanted mode has to be set here.
  if (::stat(path.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    // The mask can be read through umask only by setting it, so it is set to 0 and put back at
    // once. With a mask of 022 the new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  size_t limit = text.size();
  const bool faulty = g_writeFaultAfter >= 0;
  if (faulty) {
    // With a setting of 10 and a text of 1000 bytes, 10 bytes are written and the save then fails.
    // A text shorter than the setting is written whole and fails as well. The setting is cleared
    // here, so it serves one save.
    limit = std::min(limit, static_cast<size_t>(g_writeFaultAfter));
    g_writeFaultAfter = -1;
  }
  // write may take fewer bytes than asked for, so `done` moves on by what was taken. An
  // interrupted call is repeated; a result of 0 counts as a failure, because the loop would
  // otherwise not advance.
  for (size_t done = 0; done < limit;) {
    const ssize_t n = ::write(fd, text.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Errno(path + ": writing " + temp));
    done += static_cast<size_t>(n);
  }
  if (faulty)
    return fail(path + ": writing " + temp + ": write failed after " + std::to_string(limit) + " bytes (test seam)");
  // The contents must reach the disk before the rename does. In the other order a crash could
  // leave the target's name on a file whose bytes were not yet stored.
  if (::fsync(fd) != 0) return fail(Errno(path + ": flushing " + temp));
  if (::close(fd) != 0) {
    *error = Errno(path + ": closing " + temp);
    ::unlink(temp.c_str());
    return false;
  }
  // The point of no return: up to here the old file is untouched, and rename swaps the name in one
  // step, so a reader finds either the old file or the complete new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = Errno(path + ": renaming " + temp + " over it");
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const size_t slash = path.find_last_of('/');
  // "a/b" gives "a", "/b" gives "/", and "b" without a slash gives ".", the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // The result of this step does not change the return value, since the new file already stands
  // under its name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// --- loading ---

// A place in the file, as a JSON pointer rendered only when it is reported:
// a chain of member names and list indices on the stack.
struct Place {
  // The parent and the key are pointed to, not copied. A Place must not outlive the one it was
  // made from or the text of its key; temporaries chained within one call expression last until
  // that call returns.
  const Place* parent;
  const char* key;  // a member name, or null for a list index
  size_t index;

  Place Member(const char* name) const { return Place{this, name, 0}; }
  Place At(size_t i) const { return Place{this, nullptr, i}; }
  std::string Render() const {
    // The outermost place adds nothing and renders as empty text, which KelLoadDocument shows as
    // "/". A deeper one comes out like "/containers/0/features/2/id".
    if (!parent) return std::string();
    std::string s = parent->Render();
    s += '/';
    s += key ? std::string(key) : std::to_string(index);
    return s;
  }
};

// Carries finished text instead of a Place, because the chain of places is gone once the stack
// unwinds. It does not derive from std::exception, so KelLoadDocument catches it separately.
struct LoadError {
  std::string where;  // JSON pointer
  std::string what;
};

[[noreturn]] void Fail(const Place& where, const std::string& what) { throw LoadError{where.Render(), what}; }

const json& Member(const json& object, const char* name, const Place& where) {
  auto it = object.find(name);
  if (it == object.end()) Fail(where, std::string("\"") + name + "\" is missing");
  return *it;
}

std::string DecodeText(const json& value, const Place& where) {
  if (value.is_string()) return value.get<std::string>();
  // The counterpart of AppendText's fallback. "hex" must be the sole member, and a string that is
  // not proper hexadecimal falls through to the failure below.
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    std::vector<unsigned char> bytes;
    if (FromHex(value["hex"].get<std::string>(), &bytes)) return std::string(bytes.begin(), bytes.end());
  }
  Fail(where, "expected a text (a string, or {\"hex\": \"...\"})");
}

struct Loader {
  // Ids from the file. They need to be distinct integers but may have gaps and any order.
  std::unordered_map<int64_t, KelFeature*> byId;
  std::unordered_map<std::string, KelFeature*> startUps;  // "catalog\nname"
  // Where each feature is aggregated: one attribute of one father (a list
  // may name it more than once).
  std::unordered_map<KelFeature*, std::pair<KelFeature*, int>> aggregatedBy;
  // What waits until every feature exists: links, references to features
  // and the father, by feature.
  struct Pending {
    // Borrowed: the feature was adopted by its container before the entry is made.
    KelFeature* feature;
    json deferred;  // {"values": {links}, "reference": ..., "father": ...}
    // Positions in the file, from which Finish rebuilds the place for its messages once the
    // reader's own places are gone.
    size_t container, index;
  };
  std::vector<Pending> features;
  size_t containerCount = 0;

  KelFeature* StartUp(const json& record, const Place& where) {
    const Place su = where.Member("startUp"), cat = where.Member("catalog");
    const std::string name = DecodeText(Member(record, "startUp", where), su);
    const std::string catalog = DecodeText(Member(record, "catalog", where), cat);
    const std::string key = catalog + '\n' + name;
    auto it = startUps.find(key);
    // Many features usually share a start-up, so each pair of catalog and name is looked up in the
    // catalogs once and then answered from the map.
    if (it != startUps.end()) return it->second;
    KelFeature* startUp = KelSpecCatalogs::FindStartUp(catalog, name);
    if (!startUp) Fail(su, "unknown start-up '" + name + "' of catalog '" + catalog + "'");
    startUps.emplace(key, startUp);
    return startUp;
  }

  // Gives a dependable answer only after all records have been read, since until then an id
  // further down would look unknown. That is why links wait for Finish.
  KelFeature* Linked(const json& id, const Place& where) const {
    if (!id.is_number_integer()) Fail(where, "expected a feature id");
    auto it = byId.find(id.get<int64_t>());
    if (it == byId.end()) Fail(where, "no feature has the id " + id.dump());
    return it->second;
  }

  static double Real(const json& v, const Place& where) {
    double d = 0.0;
    if (v.is_number()) return v.get<double>();
    if (!v.is_string() || !DecodeReal(v.get_ref<const std::string&>(), &d))
      Fail(where, "expected a real (such as \"0x1.8p+1\")");
    return d;
  }

  void Link(KelFeature* f, int slot, const json& id, const Place& where) {
    KelFeature* target = Linked(id, where);
    if (f->IsAggregatingSlot(slot)) {
      // emplace leaves an existing entry alone and hands it back. If feature 5 is already in slot
      // 2 of feature 1, naming it there again passes, while slot 3 of feature 1 or a slot of
      // another feature is refused.
      auto placed = aggregatedBy.emplace(target, std::make_pair(f, slot));
      if (!placed.second && placed.first->second != std::make_pair(f, slot))
        Fail(where, "feature " + id.dump() + " is aggregated twice");
    }
    if (KelFailed(f->AddLink(slot, target, 0))) Fail(where, "the link cannot be made (an aggregation would loop)");
  }

  void Value(KelFeature* f, int slot, const json& v, const Place& where) {
    KelSlot& s = *f->SlotAt(slot);
    switch (s.Type()) {
      case tk_integer: {
        if (!v.is_number_integer()) Fail(where, "expected an integer");
        // The JSON parser stores a number without a minus as unsigned and one with a minus as
        // signed. Each kind is compared in its own type, so a value too large for int64_t is
        // refused before it could wrap: 2147483648 fails, -2147483648 passes.
        const bool negative = v.is_number_integer() && !v.is_number_unsigned();
        const int64_t i = negative ? v.get<int64_t>() : 0;
        if (!negative ? v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                      : i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
          Fail(where, "integer out of range");
        s.Store(static_cast<int32_t>(negative ? i : static_cast<int64_t>(v.get<uint64_t>())));
        break;
      }
      case tk_boolean:
        if (!v.is_boolean()) Fail(where, "expected true or false");
        s.Store(v.get<bool>());
        break;
      case tk_double: s.Store(Real(v, where)); break;
      case tk_list_double: {
        if (!v.is_array()) Fail(where, "expected a list of reals");
        // The list is owned here until the slot takes it, since Real throws on a bad element and
        // the elements read so far must then be freed.
        auto reals = std::make_unique<std::vector<double>>();
        reals->reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) reals->push_back(Real(v[i], where.At(i)));
        // An empty list stores nothing, so the slot stays as it was. Octets differ: empty text
        // there still stores an empty list of bytes.
        if (!reals->empty()) s.Store(reals.release());
        break;
      }
      case tk_string: {
        const std::string text = DecodeText(v, where);
        // The length is passed along because a text may contain NUL bytes.
        s.SetText(text.data(), text.size());
        break;
      }
      case tk_octet: {
        auto octets = std::make_unique<std::vector<unsigned char>>();
        if (!v.is_string() || !FromHex(v.get_ref<const std::string&>(), octets.get()))
          Fail(where, "expected octets as hexadecimal digits");
        s.Store(octets.release());
        break;
      }
      case tk_specobject: Link(f, slot, v, where); break;
      case tk_list_specobject:
        if (!v.is_array()) Fail(where, "expected a list of feature ids");
        for (size_t i = 0; i < v.size(); ++i) Link(f, slot, v[i], where.At(i));
        break;
    }
  }

  // A feature record as it is read: the feature is made and its plain
  // values written; the rest waits in `deferred`.
  void Feature(json& record, KelSpecContainer* into, size_t container, size_t index, const Place& where) {
    // This reference points into `record`. Parts of the record are moved away below, but not the
    // id, so it stays usable for the messages.
    const json& id = Member(record, "id", where);
    if (!id.is_number_integer()) Fail(where.Member("id"), "expected an integer");
    KelFeature* startUp = StartUp(record, where);
    std::string featureName;
    if (auto n = record.find("name"); n != record.end()) featureName = DecodeText(*n, where.Member("name"));
    KelISpecObject_var made(KelAdopt, KelFeature::NewFeature(startUp, KelUnicodeString(featureName))->AsSpec());
    KelFeature* f = static_cast<KelFeature*>(made.get());
    // Adopted before the id is checked. If the id is a duplicate, the failure discards the whole
    // document and this feature goes with it.
    into->Adopt(f);
    if (!byId.emplace(id.get<int64_t>(), f).second) Fail(where.Member("id"), "the id " + id.dump() + " is used twice");
    Pending pending{f, json::object(), container, index};
    if (auto r = record.find("reference"); r != record.end() && !r->is_null()) {
      const Place at = where.Member("reference");
      if (!r->is_object()) Fail(at, "expected an object");
      // A reference to a feature may name a record not read yet, so it waits. One to a start-up
      // depends on the catalogs alone and is set now.
      if (r->contains("feature")) pending.deferred["reference"] = std::move(*r);
      else f->SetReferenceFeature(StartUp(*r, at));
    }
    if (auto father = record.find("father"); father != record.end()) pending.deferred["father"] = std::move(*father);
    if (auto values = record.find("values"); values != record.end()) {
      const Place valuesAt = where.Member("values");
      if (!values->is_object()) Fail(valuesAt, "expected an object");
      const KelStartUpDef* def = f->Def();
      for (auto it = values->begin(); it != values->end(); ++it) {
        const Place at = valuesAt.Member(it.key().c_str());
        const int slot = SlotNamed(def, it.key(), at);
        // Link values wait because their targets may follow later in the file: feature 0 may link
        // to feature 3. Plain values are written at once and need not be kept in memory.
        if (KelSpecKeys::IsLinkType(f->SlotAt(slot)->Type())) pending.deferred["values"][it.key()] = std::move(it.value());
        else Value(f, slot, it.value(), at);
      }
    }
    features.push_back(std::move(pending));
  }

  // The position in the start-up's attribute list is the slot number, the same pairing that
  // Writer::Values uses. A name the start-up does not have stops the load instead of being
  // dropped.
  static int SlotNamed(const KelStartUpDef* def, const std::string& name, const Place& where) {
    for (int i = 0; i < def->SlotCount(); ++i)
      if (name == def->attributes[static_cast<size_t>(i)].key->GetName()) return i;
    Fail(where, "start-up '" + def->name + "' has no attribute '" + name + "'");
  }

  // Once every feature exists.
  void Links(const Pending& p, const Place& where) {
    const json& d = p.deferred;
    if (auto r = d.find("reference"); r != d.end())
      p.feature->SetReferenceFeature(Linked((*r)["feature"], where.Member("reference").Member("feature")));
    // The deferred members go through Value again. Feature put nothing but link types here, so
    // each of them now ends in Link.
    if (auto values = d.find("values"); values != d.end()) {
      const Place valuesAt = where.Member("values");
      for (auto it = values->begin(); it != values->end(); ++it) {
        const Place at = valuesAt.Member(it.key().c_str());
        Value(p.feature, SlotNamed(p.feature->Def(), it.key(), at), it.value(), at);
      }
    }
  }

  // The father comes about through AddLink on an aggregating slot, and the file's "father" is a
  // cross-check. Missing and null both mean that no father is expected. All links must be made
  // first.
  void CheckFather(const Pending& p, const Place& where) const {
    const json& record = p.deferred;
    auto father = record.find("father");
    const KelFeature* expected = nullptr;
    if (father != record.end() && !father->is_null()) expected = Linked(*father, where.Member("father"));
    if (p.feature->Father() != expected)
      Fail(where.Member("father"), expected ? "that feature does not aggregate this one"
                                            : "the feature is aggregated, yet no father is given");
  }

  void Finish() {
    const Place top{nullptr, nullptr, 0};
    const Place containersAt = top.Member("containers");
    // Two passes, because the feature that aggregates this one may stand later in the list.
    // Checking fathers within the first pass would refuse such a file.
    for (const Pending& p : features) Links(p, containersAt.At(p.container).Member("features").At(p.index));
    for (const Pending& p : features) CheckFather(p, containersAt.At(p.container).Member("features").At(p.index));
  }
};

// Reads the file as a stream of JSON events: the document's frame (format,
// version, containers) is followed event by event, and each feature record is
// gathered into a small JSON value and handed over as soon as it closes, so
// memory holds one record at a time, not the whole file.
class DocumentReader : public nlohmann::json_sax<json> {
 public:
  // Both objects are borrowed and must outlive the reader. The callbacks below return true to let
  // the parser go on; a fault in the document's structure leaves as a LoadError thrown through the
  // parser.
  DocumentReader(Loader& loader, KelDocument& document) : _loader(loader), _document(document) {}

  bool null() override { return Scalar(json(nullptr)); }
  bool boolean(bool v) override { return Scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return Scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(json(v)); }
  bool string(string_t& v) override { return Scalar(json(std::move(v))); }
  bool binary(binary_t& v) override { return Scalar(json::binary(v)); }

  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool key(string_t& k) override {
    // Keys inside a gathered value are kept apart, so `_key` still names the outer member when
    // Deliver looks at it after the value has closed.
    if (!_capture.empty()) _captureKey = std::move(k);
    else _key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  // Called for text that is not valid JSON. Returning false ends the parse, and KelLoadDocument
  // then builds its message from the position and text stored here.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    _errorByte = position;
    _errorText = e.what();
    return false;
  }

  size_t errorByte() const { return _errorByte; }
  const std::string& errorText() const { return _errorText; }

 private:
  enum Level { kRoot, kContainers, kContainer, kFeatures };
  // Places refer to their parents: these two live as long as the reader.
  const Place _top{nullptr, nullptr, 0};
  const Place _containersAt{&_top, "containers", 0};

  // `_containers` counts the current container too, so its index is one less; at least one must
  // have started. The parent is a member of the reader, so the result may be kept in a variable.
  Place ContainerPlace() const { return _containersAt.At(_containers - 1); }

  // A value starts. Structural ones open a level; any other is gathered.
  bool Open(json value) {
    if (!_capture.empty()) {
      // The pointer to the nested value stays valid while it is open, because its parent receives
      // no further element until this value has closed.
      _capture.push_back(&Insert(std::move(value)));
      return true;
    }
    const bool isArray = value.is_array();
    if (_levels.empty()) {
      if (isArray) Fail(_top, "expected an object");
      _levels.push_back(kRoot);
      return true;
    }
    switch (_levels.back()) {
      case kRoot:
        if (_key == "containers") {
          if (!isArray) Fail(_top.Member("containers"), "expected a list");
          // Features are created while the file is read, so the format and version must be known
          // to fit before the first container begins.
          if (!_formatSeen || !_versionSeen)
            Fail(_top.Member("containers"), "\"format\" and \"version\" must come before the containers");
          _containersSeen = true;
          _levels.push_back(kContainers);
          return true;
        }
        break;
      case kContainers:
        // Counted before the check, so that the message names the index of the faulty entry.
        ++_containers;
        if (isArray) Fail(ContainerPlace(), "expected an object");
        // Forget the previous container; otherwise features listed before this one's "name" would
        // end up in the wrong container.
        _container = nullptr;
        _featuresSeen = false;
        _levels.push_back(kContainer);
        return true;
      case kContainer:
        if (_key == "features") {
          if (!isArray) Fail(ContainerPlace().Member("features"), "expected a list");
          if (!_container) Fail(ContainerPlace().Member("features"), "\"name\" must come before the features");
          _featuresSeen = true;
          _features = 0;
          _levels.push_back(kFeatures);
          return true;
        }
        break;
      case kFeatures:
        ++_features;
        if (isArray) Fail(ContainerPlace().Member("features").At(_features - 1), "expected an object");
        break;
    }
    // Reached by feature records and by members that open no level, such as unknown ones. The
    // value becomes the root of the gathering and is handed on when it closes.
    _captured = std::move(value);
    _capture.push_back(&_captured);
    return true;
  }

  bool Close() {
    if (!_capture.empty()) {
      _capture.pop_back();
      // The last open value has closed, so it is complete. Gathering did not touch `_levels`, so
      // Deliver still sees the level that the value belongs to.
      if (_capture.empty()) Deliver(_captured);
      return true;
    }
    const Level level = _levels.back();
    _levels.pop_back();
    // A missing member can be noticed only when its object ends, so these checks sit here and not
    // where members are read.
    if (level == kRoot) {
      if (!_formatSeen) Fail(_top, "\"format\" is missing");
      if (!_versionSeen) Fail(_top, "\"version\" is missing");
      if (!_containersSeen) Fail(_top, "\"containers\" is missing");
    } else if (level == kContainer) {
      if (!_container) Fail(ContainerPlace(), "\"name\" is missing");
      if (!_featuresSeen) Fail(ContainerPlace(), "\"features\" is missing");
    }
    return true;
  }

  bool Scalar(json value) {
    if (!_capture.empty()) {
      Insert(std::move(value));
      return true;
    }
    if (_levels.empty()) Fail(_top, "expected an object");
    // The lists of containers and features take objects alone, so a scalar directly in them is an
    // error. It is counted first to get its index right.
    if (_levels.back() == kContainers) {
      ++_containers;
      Fail(ContainerPlace(), "expected an object");
    }
    if (_levels.back() == kFeatures) {
      ++_features;
      Fail(ContainerPlace().Member("features").At(_features - 1), "expected an object");
    }
    Deliver(value);
    return true;
  }

  json& Insert(json value) {
    json& parent = *_capture.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    // If a key occurs twice in one object, the later value replaces the earlier one.
    json& slot = parent[_captureKey];
    slot = std::move(value);
    return slot;
  }

  // A whole value outside the structural levels.
  void Deliver(json& value) {
    switch (_levels.back()) {
      case kRoot:
        if (_key == "format") {
          // A value that is not a string compares unequal, so it gets the same message as a wrong
          // string.
          if (value != kFormat) Fail(_top.Member("format"), std::string("not a document (expected \"") + kFormat + "\")");
          _formatSeen = true;
        } else if (_key == "version") {
          const Place at = _top.Member("version");
          if (!value.is_number_integer()) Fail(at, "expected an integer");
          if (value.get<int64_t>() > kVersion)
            Fail(at, "format version " + value.dump() + " is newer than this program reads (" +
                         std::to_string(kVersion) + ")");
          if (value.get<int64_t>() < 1) Fail(at, "unknown format version " + value.dump());
          _versionSeen = true;
        } else if (_key == "containers") {
          Fail(_top.Member("containers"), "expected a list");
        }
        break;  // other members are ignored
      case kContainer:
        if (_key == "name") {
          const std::string name = DecodeText(value, ContainerPlace().Member("name"));
          // The name is passed on as a C string below, which ends at the first NUL: two different
          // names that share the part before it would become the same container.
          if (name.find('\0') != std::string::npos) Fail(ContainerPlace().Member("name"), "a container name has no NUL");
          if (!_containerNames.insert(name).second)
            Fail(ContainerPlace().Member("name"), "the container name '" + name + "' is used twice");
          // `_handle` holds the container while its features are read; `_container` is the plain
          // pointer to the same object that Loader::Feature adopts into.
          _handle.Attach(_document.GetContainer(name.c_str()));
          _container = KelSpecContainer::From(_handle);
        } else if (_key == "features") {
          Fail(ContainerPlace().Member("features"), "expected a list");
        }
        break;
      case kFeatures:
        _loader.Feature(value, _container, _containers - 1, _features - 1,
                        ContainerPlace().Member("features").At(_features - 1));
        break;
      // Nothing arrives here: Open starts a container level for an object and fails on a list, and
      // Scalar fails on the rest.
      case kContainers:
        break;
    }
  }

  Loader& _loader;
  KelDocument& _document;
  std::vector<Level> _levels;
  std::string _key;
  json _captured;
  // The chain of open values from `_captured` down to the innermost. Empty means that the reader
  // is following the document's frame.
  std::vector<json*> _capture;
  std::string _captureKey;
  bool _formatSeen = false, _versionSeen = false, _containersSeen = false, _featuresSeen = false;
  size_t _containers = 0, _features = 0;
  KelIContainer_var _handle;
  KelSpecContainer* _container = nullptr;
  std::set<std::string> _containerNames;
  size_t _errorByte = 0;
  std::string _errorText;
};

}  // namespace

// A negative number turns the fault off; 0 makes the next save fail before its first byte. The
// setting lasts until a save reaches its writing step.
void KelSetDocumentWriteFault(int afterBytes) { g_writeFaultAfter = afterBytes < 0 ? -1 : afterBytes; }

HRESULT KelSaveDocument(KelDocument& document, const std::string& path, std::string* error) {
  std::string message;
  try {
    Writer writer;
    int64_t next = 0;
    const std::vector<KelSpecContainer*> containers = ContainersOf(document);
    // Ids run on across containers: with 3 and 2 features they are 0 to 2 and 3 to 4. They are
    // given afresh at each save and tie features together within one file.
    for (KelSpecContainer* c : containers) c->ForEachMember([&](KelFeature* f) { writer.ids[f] = next++; });
    std::string& out = writer.out;
    out.reserve(static_cast<size_t>(next) * 200 + 256);
    out += "{\"format\": \"";
    out += kFormat;
    out += "\", \"version\": " + std::to_string(kVersion) + ", \"containers\": [\n";
    for (size_t k = 0; k < containers.size(); ++k) {
      KelSpecContainer* c = containers[k];
      out += " {\"name\": ";
      AppendText(out, c->GetContainerName());
      out += ", \"features\": [\n";
      std::vector<KelFeature*> members;
      // The members are collected first because the last one must be known: it is written without
      // a comma.
      c->ForEachMember([&](KelFeature* f) { members.push_back(f); });
      for (size_t i = 0; i < members.size(); ++i) writer.Feature(members[i], i + 1 == members.size());
      out += k + 1 == containers.size() ? " ]}\n" : " ]},\n";
    }
    out += "]}\n";
    // The whole text exists before the disk is touched, so a failure while composing it leaves no
    // trace in the folder.
    if (WriteReplacing(path, out, &message)) return S_OK;
  } catch (const std::exception& e) {
    message = path + ": " + e.what();
  }
  // `error` may be null, and it is left unchanged when the save succeeds.
  if (error) *error = message;
  return E_FAIL;
}

// The caller owns the returned document and must delete it. On failure the result is null and
// `error`, if given, tells why.
KelDocument* KelLoadDocument(const std::string& path, std::string* error) {
  std::string message;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = path + ": cannot be read";
  } else {
    std::string text;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
      text.resize(static_cast<size_t>(size));
      in.read(&text[0], size);
      // Cut down to the bytes actually read, in case the file gave fewer than its size promised.
      text.resize(static_cast<size_t>(in.gcount()));
    }
    auto document = std::make_unique<KelDocument>();
    try {
      Loader loader;
      bool parsed = false;
      std::string errorText;
      size_t errorByte = 0;
      {
        // The reader lives in its own block, so its error details are copied out, and its hold on
        // the last container ends before Finish runs.
        DocumentReader reader(loader, *document);
        parsed = json::sax_parse(text, &reader);
        errorByte = reader.errorByte();
        errorText = reader.errorText();
      }
      if (!parsed) {
        message = path + ": byte " + std::to_string(errorByte) + ": not a readable document (" + errorText + ")";
      } else {
        loader.Finish();
        // Ownership is given up only after Finish has passed. When anything throws earlier,
        // `document` deletes the partly built document.
        return document.release();
      }
    } catch (const LoadError& e) {
      message = path + ": " + (e.where.empty() ? "/" : e.where) + ": " + e.what;
    } catch (const std::exception& e) {
      message = path + ": " + e.what();
    }
  }
  if (error) *error = message;
  return nullptr;
}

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
#include <sstream>
#include <unordered_map>

#include "spec/KelSpecInternal.h"

using nlohmann::json;

namespace {

constexpr const char* kFormat = "kelrma-document";
constexpr int kVersion = 1;

// --- values as text ---

const char kHex[] = "0123456789abcdef";

std::string ToHex(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

// A text: a JSON string when it is valid UTF-8, else {"hex": "..."} with
// every byte, so that no byte is lost or changed.
json EncodeText(const std::string& text) {
  if (IsUtf8(text)) return text;
  return json{{"hex", ToHex(reinterpret_cast<const unsigned char*>(text.data()), text.size())}};
}

// A real, exactly: C99 hexadecimal notation for numbers ("-0x1.8p+1"),
// "inf" and "-inf", and "nan:0x<the 64 bits>" so that a NaN's sign and
// payload survive.
std::string EncodeReal(double v) {
  if (std::isnan(v)) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[32];
    std::snprintf(buf, sizeof buf, "nan:0x%016llx", static_cast<unsigned long long>(bits));
    return buf;
  }
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  std::string out = std::signbit(v) ? "-0x" : "0x";
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::hex);
  out.append(buf, r.ptr);
  return out;
}

bool DecodeReal(const std::string& text, double* v) {
  if (text.rfind("nan:0x", 0) == 0) {
    uint64_t bits = 0;
    const char* begin = text.data() + 6;
    auto r = std::from_chars(begin, text.data() + text.size(), bits, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.size() != 22) return false;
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

struct Saver {
  std::unordered_map<const KelFeature*, int64_t> ids;

  json Reference(const KelFeature* f) const {
    KelFeature* r = f->ReferenceFeature();
    if (!r || r->IsRemoved()) return nullptr;
    if (r->IsStartUp()) return json{{"startUp", r->Def()->name}, {"catalog", r->Def()->catalogFile}};
    auto it = ids.find(r);
    return it == ids.end() ? json(nullptr) : json{{"feature", it->second}};
  }

  json Values(KelFeature* f) const {
    json values = json::object();
    const KelStartUpDef* def = f->Def();
    for (int i = 0; i < def->SlotCount(); ++i) {
      const KelSlot& s = *f->SlotAt(i);
      if (!s.IsValued()) continue;
      const char* name = def->attributes[static_cast<size_t>(i)].key->GetName();
      switch (s.Type()) {
        case tk_integer: values[name] = s.Load<int32_t>(); break;
        case tk_boolean: values[name] = s.Load<bool>(); break;
        case tk_double: values[name] = EncodeReal(s.Load<double>()); break;
        case tk_list_double: {
          json list = json::array();
          for (double v : *s.Reals()) list.push_back(EncodeReal(v));
          values[name] = std::move(list);
          break;
        }
        case tk_string: values[name] = EncodeText(s.Text()); break;
        case tk_octet: values[name] = ToHex(s.Octets()->data(), s.Octets()->size()); break;
        case tk_specobject: values[name] = ids.at(s.Link()); break;
        case tk_list_specobject: {
          json list = json::array();
          for (const KelFeature* t : *s.Links()) list.push_back(ids.at(t));
          values[name] = std::move(list);
          break;
        }
      }
    }
    return values;
  }
};

std::vector<KelSpecContainer*> ContainersOf(KelDocument& document) {
  std::vector<KelSpecContainer*> out;
  for (const KelIContainer_var& c : document.GetImplementation()->containers)
    out.push_back(KelSpecContainer::From(c.get()));
  return out;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes `text` to `path` through a new file in the same folder.
bool WriteReplacing(const std::string& path, const std::string& text, std::string* error) {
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
  size_t limit = text.size();
  const bool faulty = g_writeFaultAfter >= 0;
  if (faulty) {
    limit = std::min(limit, static_cast<size_t>(g_writeFaultAfter));
    g_writeFaultAfter = -1;
  }
  for (size_t done = 0; done < limit;) {
    const ssize_t n = ::write(fd, text.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Errno(path + ": writing " + temp));
    done += static_cast<size_t>(n);
  }
  if (faulty)
    return fail(path + ": writing " + temp + ": write failed after " + std::to_string(limit) + " bytes (test seam)");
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

// --- loading ---

struct LoadError {
  std::string where;  // JSON pointer
  std::string what;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw LoadError{where, what}; }

const json& Member(const json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) Fail(where, std::string("\"") + name + "\" is missing");
  return *it;
}

std::string DecodeText(const json& value, const std::string& where) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    std::vector<unsigned char> bytes;
    if (FromHex(value["hex"].get<std::string>(), &bytes)) return std::string(bytes.begin(), bytes.end());
  }
  Fail(where, "expected a text (a string, or {\"hex\": \"...\"})");
}

struct Loader {
  std::unordered_map<int64_t, KelFeature*> byId;
  struct Pending {
    KelFeature* feature;
    const json* record;
    std::string where;
  };
  std::vector<Pending> features;

  KelFeature* Linked(const json& id, const std::string& where) const {
    if (!id.is_number_integer()) Fail(where, "expected a feature id");
    auto it = byId.find(id.get<int64_t>());
    if (it == byId.end()) Fail(where, "no feature has the id " + id.dump());
    return it->second;
  }

  static double Real(const json& v, const std::string& where) {
    double d = 0.0;
    if (v.is_number()) return v.get<double>();
    if (!v.is_string() || !DecodeReal(v.get<std::string>(), &d)) Fail(where, "expected a real (such as \"0x1.8p+1\")");
    return d;
  }

  // Where each feature is aggregated: one attribute of one father (a list
  // may name it more than once).
  std::unordered_map<KelFeature*, std::pair<KelFeature*, int>> aggregatedBy;

  void Link(KelFeature* f, int slot, const json& id, const std::string& where) {
    KelFeature* target = Linked(id, where);
    if (f->IsAggregatingSlot(slot)) {
      auto placed = aggregatedBy.emplace(target, std::make_pair(f, slot));
      if (!placed.second && placed.first->second != std::make_pair(f, slot))
        Fail(where, "feature " + id.dump() + " is aggregated twice");
    }
    if (KelFailed(f->AddLink(slot, target, 0))) Fail(where, "the link cannot be made (an aggregation would loop)");
  }

  void Value(KelFeature* f, int slot, const json& v, const std::string& where) {
    KelSlot& s = *f->SlotAt(slot);
    switch (s.Type()) {
      case tk_integer: {
        if (!v.is_number_integer()) Fail(where, "expected an integer");
        const int64_t i = v.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
          Fail(where, "integer out of range");
        s.Store(static_cast<int32_t>(i));
        break;
      }
      case tk_boolean:
        if (!v.is_boolean()) Fail(where, "expected true or false");
        s.Store(v.get<bool>());
        break;
      case tk_double: s.Store(Real(v, where)); break;
      case tk_list_double: {
        if (!v.is_array()) Fail(where, "expected a list of reals");
        auto reals = std::make_unique<std::vector<double>>();
        for (size_t i = 0; i < v.size(); ++i) reals->push_back(Real(v[i], where + "/" + std::to_string(i)));
        if (!reals->empty()) s.Store(reals.release());
        break;
      }
      case tk_string: {
        const std::string text = DecodeText(v, where);
        s.SetText(text.data(), text.size());
        break;
      }
      case tk_octet: {
        auto octets = std::make_unique<std::vector<unsigned char>>();
        if (!v.is_string() || !FromHex(v.get<std::string>(), octets.get()))
          Fail(where, "expected octets as hexadecimal digits");
        s.Store(octets.release());
        break;
      }
      case tk_specobject: Link(f, slot, v, where); break;
      case tk_list_specobject:
        if (!v.is_array()) Fail(where, "expected a list of feature ids");
        for (size_t i = 0; i < v.size(); ++i) Link(f, slot, v[i], where + "/" + std::to_string(i));
        break;
    }
  }

  void Fill(const Pending& p) {
    const json& record = *p.record;
    KelFeature* f = p.feature;
    // Reference: a start-up, a feature of the document, or none (the start-up).
    if (auto r = record.find("reference"); r != record.end() && !r->is_null()) {
      const std::string where = p.where + "/reference";
      if (!r->is_object()) Fail(where, "expected an object");
      if (r->contains("feature")) {
        f->SetReferenceFeature(Linked((*r)["feature"], where + "/feature"));
      } else {
        const std::string name = DecodeText(Member(*r, "startUp", where), where + "/startUp");
        const std::string catalog = DecodeText(Member(*r, "catalog", where), where + "/catalog");
        KelFeature* startUp = KelSpecCatalogs::FindStartUp(catalog, name);
        if (!startUp) Fail(where, "unknown start-up '" + name + "' of catalog '" + catalog + "'");
        f->SetReferenceFeature(startUp);
      }
    }
    auto values = record.find("values");
    if (values == record.end()) return;
    if (!values->is_object()) Fail(p.where + "/values", "expected an object");
    const KelStartUpDef* def = f->Def();
    for (auto it = values->begin(); it != values->end(); ++it) {
      const std::string where = p.where + "/values/" + it.key();
      int slot = -1;
      for (int i = 0; i < def->SlotCount(); ++i)
        if (it.key() == def->attributes[static_cast<size_t>(i)].key->GetName()) slot = i;
      if (slot < 0) Fail(where, "start-up '" + def->name + "' has no attribute '" + it.key() + "'");
      Value(f, slot, it.value(), where);
    }
  }

  void CheckFather(const Pending& p) const {
    const json& record = *p.record;
    auto father = record.find("father");
    const KelFeature* expected = nullptr;
    if (father != record.end() && !father->is_null()) expected = Linked(*father, p.where + "/father");
    if (p.feature->Father() != expected)
      Fail(p.where + "/father", expected ? "that feature does not aggregate this one"
                                         : "the feature is aggregated, yet no father is given");
  }

  void Load(const json& root, KelDocument& document) {
    if (!root.is_object()) Fail("", "expected an object");
    const json& format = Member(root, "format", "");
    if (format != kFormat) Fail("/format", std::string("not a document (expected \"") + kFormat + "\")");
    const json& version = Member(root, "version", "");
    if (!version.is_number_integer()) Fail("/version", "expected an integer");
    if (version.get<int64_t>() > kVersion)
      Fail("/version", "format version " + version.dump() + " is newer than this program reads (" +
                           std::to_string(kVersion) + ")");
    if (version.get<int64_t>() < 1) Fail("/version", "unknown format version " + version.dump());
    const json& containers = Member(root, "containers", "");
    if (!containers.is_array()) Fail("/containers", "expected a list");
    for (size_t c = 0; c < containers.size(); ++c) {
      const std::string cw = "/containers/" + std::to_string(c);
      const json& container = containers[c];
      if (!container.is_object()) Fail(cw, "expected an object");
      const std::string name = DecodeText(Member(container, "name", cw), cw + "/name");
      KelIContainer_var handle(KelAdopt, document.GetContainer(name.c_str()));
      KelSpecContainer* into = KelSpecContainer::From(handle);
      const json& list = Member(container, "features", cw);
      if (!list.is_array()) Fail(cw + "/features", "expected a list");
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = cw + "/features/" + std::to_string(i);
        const json& record = list[i];
        if (!record.is_object()) Fail(where, "expected an object");
        const json& id = Member(record, "id", where);
        if (!id.is_number_integer()) Fail(where + "/id", "expected an integer");
        const std::string startUpName = DecodeText(Member(record, "startUp", where), where + "/startUp");
        const std::string catalog = DecodeText(Member(record, "catalog", where), where + "/catalog");
        KelFeature* startUp = KelSpecCatalogs::FindStartUp(catalog, startUpName);
        if (!startUp) Fail(where + "/startUp", "unknown start-up '" + startUpName + "' of catalog '" + catalog + "'");
        std::string featureName;
        if (record.contains("name")) featureName = DecodeText(record["name"], where + "/name");
        KelISpecObject_var made(KelAdopt, KelFeature::NewFeature(startUp, KelUnicodeString(featureName))->AsSpec());
        KelFeature* f = static_cast<KelFeature*>(made.get());
        into->Adopt(f);
        if (!byId.emplace(id.get<int64_t>(), f).second) Fail(where + "/id", "the id " + id.dump() + " is used twice");
        features.push_back(Pending{f, &record, where});
      }
    }
    for (const Pending& p : features) Fill(p);
    for (const Pending& p : features) CheckFather(p);
  }
};

}  // namespace

void KelSetDocumentWriteFault(int afterBytes) { g_writeFaultAfter = afterBytes < 0 ? -1 : afterBytes; }

HRESULT KelSaveDocument(KelDocument& document, const std::string& path, std::string* error) {
  std::string message;
  try {
    Saver saver;
    int64_t next = 0;
    const std::vector<KelSpecContainer*> containers = ContainersOf(document);
    for (KelSpecContainer* c : containers) c->ForEachMember([&](KelFeature* f) { saver.ids[f] = next++; });
    json list = json::array();
    for (KelSpecContainer* c : containers) {
      json features = json::array();
      c->ForEachMember([&](KelFeature* f) {
        json record = json::object();
        record["id"] = saver.ids.at(f);
        record["startUp"] = f->Def()->name;
        record["catalog"] = f->Def()->catalogFile;
        record["name"] = EncodeText(f->Name());
        record["reference"] = saver.Reference(f);
        record["father"] = f->Father() ? json(saver.ids.at(f->Father())) : json(nullptr);
        record["values"] = saver.Values(f);
        features.push_back(std::move(record));
      });
      list.push_back(json{{"name", EncodeText(c->GetContainerName())}, {"features", std::move(features)}});
    }
    const json root = {{"format", kFormat}, {"version", kVersion}, {"containers", std::move(list)}};
    if (WriteReplacing(path, root.dump(1) + "\n", &message)) return S_OK;
  } catch (const std::exception& e) {
    message = path + ": " + e.what();
  }
  if (error) *error = message;
  return E_FAIL;
}

KelDocument* KelLoadDocument(const std::string& path, std::string* error) {
  std::string message;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = path + ": cannot be read";
  } else {
    std::ostringstream text;
    text << in.rdbuf();
    auto document = std::make_unique<KelDocument>();
    try {
      const json root = json::parse(text.str());
      Loader().Load(root, *document);
      return document.release();
    } catch (const json::parse_error& e) {
      message = path + ": byte " + std::to_string(e.byte) + ": not a readable document (" + e.what() + ")";
    } catch (const LoadError& e) {
      message = path + ": " + (e.where.empty() ? "/" : e.where) + ": " + e.what;
    } catch (const std::exception& e) {
      message = path + ": " + e.what();
    }
  }
  if (error) *error = message;
  return nullptr;
}

// Saving a document: the text of the current format version streamed into
// a file, which KelReplaceFile makes beside the target and renames over it,
// so a failed save leaves the old file whole.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/KelDocumentKept.h"
#include "documents/KelDocumentText.h"
#include "features/KelFeaturesInternal.h"
#include "platform/KelReplaceFile.h"
#include "testing/KelFaults.h"

namespace {

using namespace kel_documents;

int g_writeFaultAfter = -1;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The text of the new file, gathered in a block and handed to the file
// whenever the block is full. The first failure sticks; later writes only
// fill the block again.
class TextOut {
 public:
  static constexpr size_t kBlock = 1 << 16;

  // `what` names the write in messages ("doc.kel: writing doc.kel.tmp-...").
  TextOut(int fd, std::string what)
      : _fd(fd),
        _what(std::move(what)),
        _capacity(kBlock),
        _block(new char[kBlock]),
        _pos(_block.get()),
        _limit(_pos + kBlock) {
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
  void String(const char* data, size_t size) { _pos = EscapeJsonString(data, size, Room(size * 6 + 2)); }
  // A text: a JSON string when it is valid UTF-8, else {"hex": "..."} with
  // every byte, so that no byte is lost or changed.
  void Text(const char* data, size_t size) {
    // Most texts are plain and short: printable ASCII without quotes or
    // escapes, copied as they are checked (what is copied of another is
    // written over).
    char* p = Room(size + 2) + 1;
    size_t plain = 0;
    for (; plain < size && IsPlainJsonByte(data[plain]); ++plain) p[plain] = data[plain];
    if (plain == size) {
      p[-1] = '"';
      p[size] = '"';
      _pos = p + size + 1;
      return;
    }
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
    p = ShortestReal(v, p + 1);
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
        _failure = Errno(_what);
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
    if (static_cast<size_t>(_limit - _pos) < size) MakeRoom(size);
    return _pos;
  }
  __attribute__((noinline)) void MakeRoom(size_t size) {
    Flush();
    if (size > _capacity) {
      _capacity = size;
      _block.reset(new char[_capacity]);
      _pos = _block.get();
      _limit = _pos + _capacity;
    }
  }

  std::string SeamMessage() const {
    return _what + ": write failed after " + std::to_string(_written) + " bytes (test seam)";
  }

  int _fd;
  const std::string _what;
  size_t _capacity;
  std::unique_ptr<char[]> _block;
  char* _pos;
  char* _limit;  // the block's end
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
    size_t unvalued;           // slots no feature has valued yet
    std::vector<int> columns;  // slots
    // A stand-in for a start-up no catalog declares: its columns are those
    // the file listed (none when the store does not know it).
    bool isOpaque;
    const KelDocumentKept::StartUp* opaque;
  };
  const KelDocumentKept* kept = nullptr;
  std::vector<Entry> entries;
  std::unordered_map<const KelFeature*, uint32_t> index;

  // A start-up's entry is asked for by every feature saved (its own and its
  // reference's): a small table of the last ones asked answers most.
  struct Recent {
    const KelFeature* startUp = nullptr;
    uint32_t index = 0;
  };
  Recent recent[64];

  uint32_t Of(KelFeature* startUp) {
    Recent& r = recent[(reinterpret_cast<uintptr_t>(startUp) >> 4) % 64];
    if (r.startUp == startUp) return r.index;
    r.startUp = startUp;
    r.index = Place(startUp);
    return r.index;
  }

  uint32_t Place(KelFeature* startUp) {
    // try_emplace makes no node for a start-up already placed (emplace would
    // make one and free it, for every feature).
    auto placed = index.try_emplace(startUp, static_cast<uint32_t>(entries.size()));
    if (placed.second) {
      const bool isOpaque = IsOpaqueDef(startUp->Def());
      const size_t slots = isOpaque ? 0 : startUp->Def()->attributes.size();
      entries.push_back(Entry{startUp,
                              std::vector<char>(slots, 0),
                              slots,
                              {},
                              isOpaque,
                              isOpaque && kept ? kept->StartUpOf(startUp) : nullptr});
    }
    return placed.first->second;
  }
};

// Writes a document in the current format version.
class Writer {
 public:
  Writer(KelDocument& document, TextOut& out) : _out(out), _kept(document.GetImplementation()->kept.get()) {
    _table.kept = _kept;
    for (const KelIContainer_var& c : document.GetImplementation()->containers)
      _containers.push_back(Container{KelFeatureContainer::From(c.get()), 0, {}});
  }

  void Write() {
    Number();
    _out.Put("{\"format\": ");
    _out.String(kFormat, std::strlen(kFormat));
    _out.Put(", \"version\": ");
    _out.Number(kVersion);
    if (_kept) Members(_kept->members, ",\n ");
    _out.Put(",\n \"startUps\": [");
    for (size_t k = 0; k < _table.entries.size(); ++k) {
      if (k) _out.Put(',');
      _out.Put("\n  ");
      TableEntry(_table.entries[k]);
    }
    _out.Put("],\n \"containers\": [");
    for (size_t k = 0; k < _containers.size(); ++k) {
      const Container& c = _containers[k];
      if (k) _out.Put(',');
      _out.Put("\n  {\"name\": ");
      const char* name = c.container->GetContainerName();
      _out.Text(name, std::strlen(name));
      if (_kept)
        for (const KelDocumentKept::ContainerMembers& m : _kept->containerMembers)
          if (m.container.get() == c.container) Members(m.members, ", ");
      _out.Put(", \"features\": [");
      bool first = true;
      c.container->ForEachMember([&](KelFeature* f) {
        if (!first) _out.Put(',');
        first = false;
        _out.Put('\n');
        Feature(f, _table.Of(f->StartUpFeature()));
      });
      _out.Put("]}");
    }
    _out.Put("]}\n");
  }

 private:
  // The ids of a container's features: a container without holes numbers
  // its members from `first` on in their order; one with holes has a table.
  struct Container {
    KelFeatureContainer* container;
    uint32_t first;
    std::vector<uint32_t> idByIndex;  // by container index; kNone for holes
  };
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Numbers the features over all containers, and gathers the start-ups
  // and the attributes that hold values. Nothing here takes memory by the
  // feature unless a container has holes.
  void Number() {
    uint32_t next = 0;
    for (size_t k = 0; k < _containers.size(); ++k) {
      Container& c = _containers[k];
      _containerIndex.emplace(c.container, k);
      c.first = next;
      if (c.container->HasHoles()) c.idByIndex.assign(c.container->MadeCount(), kNone);
      c.container->ForEachMember([&](KelFeature* f) {
        if (!c.idByIndex.empty()) c.idByIndex[f->ContainerIndex()] = next;
        ++next;
        const uint32_t entry = _table.Of(f->StartUpFeature());
        StartUpTable::Entry& e = _table.entries[entry];  // no slots for a stand-in
        // Once every slot is a column, the features after have nothing to add.
        for (size_t i = 0; e.unvalued && i < e.valued.size(); ++i)
          if (!e.valued[i] && f->SlotAt(static_cast<int>(i))->IsValued()) {
            e.valued[i] = 1;
            --e.unvalued;
          }
        KelFeature* r = f->ReferenceFeature();
        if (r && !r->IsRemoved() && r->IsStartUp()) _table.Of(r);
      });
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
      _last = &_containers[it->second];
    }
    const uint32_t index = f->ContainerIndex();
    if (_last->idByIndex.empty())
      return index < c->MadeCount() && c->MemberAt(index) == f ? int64_t{_last->first} + index : -1;
    return index < _last->idByIndex.size() && _last->idByIndex[index] != kNone ? _last->idByIndex[index] : -1;
  }

  void Id(const KelFeature* f) {
    const int64_t id = IdOf(f);
    if (id < 0) throw std::runtime_error("a feature links one that is not in the document");
    _out.Number(id);
  }

  // The features of an aggregation follow their father: the text of the
  // last father's id is kept for the next.
  void FatherId(const KelFeature* father) {
    if (father != _lastFather) {
      const int64_t id = IdOf(father);
      if (id < 0) throw std::runtime_error("a feature links one that is not in the document");
      _lastFatherSize =
          static_cast<size_t>(std::to_chars(_lastFatherText, _lastFatherText + 24, id).ptr - _lastFatherText);
      _lastFather = father;
    }
    _out.Put(_lastFatherText, _lastFatherSize);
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
    if (f->Father()) FatherId(f->Father());
    else _out.Put("null");
    if (_table.entries[entry].isOpaque) {
      if (const KelDocumentKept::Record* record = _kept ? _kept->RecordOf(f) : nullptr) OpaqueValues(*record);
      _out.Put(']');
      return;
    }
    const std::vector<int>& columns = _table.entries[entry].columns;
    size_t last = columns.size();
    while (last > 0 && !f->SlotAt(columns[last - 1])->IsValued()) --last;
    for (size_t j = 0; j < last; ++j) {
      _out.Put(',');
      Value(*f->SlotAt(columns[j]));
    }
    _out.Put(']');
  }

  // {"startUp", "catalog", "attributes": [columns], "types": [their types]}
  void TableEntry(const StartUpTable::Entry& e) {
    const KelStartUpDef* def = e.startUp->Def();
    _out.Put("{\"startUp\": ");
    _out.Text(def->name.data(), def->name.size());
    _out.Put(", \"catalog\": ");
    _out.Text(def->catalogFile.data(), def->catalogFile.size());
    _out.Put(", \"attributes\": [");
    std::vector<std::string> names, types;
    if (e.opaque) {
      names = e.opaque->attributes;
      types = e.opaque->types;
    }
    for (int slot : e.columns) {
      const KelFeatureAttribute& a = def->attributes[static_cast<size_t>(slot)];
      names.emplace_back(a.key->GetName());
      types.push_back(std::string(kel_feature_keys::TypeName(a.key->GetType())) +
                      (a.aggregating ? " aggregating" : ""));
    }
    for (size_t j = 0; j < names.size(); ++j) {
      if (j) _out.Put(", ");
      _out.Text(names[j].data(), names[j].size());
    }
    _out.Put(']');
    if (!types.empty()) {
      _out.Put(", \"types\": [");
      for (size_t j = 0; j < types.size(); ++j) {
        if (j) _out.Put(", ");
        _out.String(types[j].data(), types[j].size());
      }
      _out.Put(']');
    }
    _out.Put('}');
  }

  // Members the format does not know, as they were read.
  void Members(const std::vector<KelDocumentKept::Member>& members, const char* separator) {
    for (const KelDocumentKept::Member& m : members) {
      _out.Put(separator, std::strlen(separator));
      _out.String(m.key.data(), m.key.size());
      _out.Put(": ");
      _out.Put(m.json.data(), m.json.size());
    }
  }

  // The values of an opaque record as read, its links written with the ids
  // of today; a linked feature removed since is left out.
  void OpaqueValues(const KelDocumentKept::Record& record) {
    using Value = KelDocumentKept::Value;
    auto live = [&](const Value& v) {
      size_t n = 0;
      for (uint32_t i = 0; i < v.count; ++i) n += IdOf(KelFeature::Behind(record.targets[v.first + i].get())) >= 0;
      return n;
    };
    size_t last = record.values.size();
    while (last > 0 && (record.values[last - 1].kind == Value::kNull ||
                        (record.values[last - 1].kind != Value::kJson && live(record.values[last - 1]) == 0)))
      --last;
    for (size_t j = 0; j < last; ++j) {
      const Value& v = record.values[j];
      _out.Put(',');
      if (v.kind == Value::kJson) _out.Put(v.json.data(), v.json.size());
      else if (v.kind == Value::kNull || live(v) == 0) _out.Put("null");
      else OpaqueLinks(record, v);
    }
  }

  void OpaqueLinks(const KelDocumentKept::Record& record, const KelDocumentKept::Value& v) {
    if (v.kind == KelDocumentKept::Value::kLinks) _out.Put('[');
    bool first = true;
    for (uint32_t i = 0; i < v.count; ++i) {
      const int64_t id = IdOf(KelFeature::Behind(record.targets[v.first + i].get()));
      if (id < 0) continue;
      if (!first) _out.Put(',');
      first = false;
      _out.Number(id);
    }
    if (v.kind == KelDocumentKept::Value::kLinks) _out.Put(']');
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
        const auto reals = s.RealsSpan();
        for (size_t k = 0; k < reals.second; ++k) {
          if (k) _out.Put(',');
          _out.Real(reals.first[k]);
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
  const KelDocumentKept* _kept;
  std::vector<Container> _containers;
  std::unordered_map<const KelFeatureContainer*, size_t> _containerIndex;
  const KelFeatureContainer* _lastContainer = nullptr;
  const Container* _last = nullptr;
  const KelFeature* _lastFather = nullptr;
  char _lastFatherText[24];
  size_t _lastFatherSize = 0;
  StartUpTable _table;
};

// Writes the document's text to `fd`; false with *error set when it fails.
bool WriteText(KelDocument& document, int fd, std::string what, std::string* error) {
  TextOut out(fd, std::move(what));
  try {
    Writer(document, out).Write();
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (out.Finish()) return true;
  *error = out.failure();
  return false;
}

}  // namespace

void KelSetDocumentWriteFault(int afterBytes) { g_writeFaultAfter = afterBytes < 0 ? -1 : afterBytes; }

HRESULT KelSaveDocument(KelDocument& document, const std::string& path, std::string* error) {
  std::string message;
  try {
    KelReplaceFileOptions options;
    options.what = "the document";
    // The platform's save leaves the sweep of a killed save's temporary files
    // to the host (kelrma does it at each save); it costs a scan of the folder.
    options.removeStale = false;
    message = KelReplaceFile(
        path,
        [&](int fd, const std::string& temp, std::string& failure) {
          return WriteText(document, fd, "writing " + temp, &failure);
        },
        options);
    if (message.empty()) return S_OK;
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (error) *error = path + ": " + message;
  return E_FAIL;
}

HRESULT KelWriteDocument(KelDocument& document, int fd, const std::string& name, std::string* error) {
  std::string message;
  try {
    if (WriteText(document, fd, name + ": writing", &message)) return S_OK;
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (error) *error = message.rfind(name, 0) == 0 ? message : name + ": " + message;
  return E_FAIL;
}

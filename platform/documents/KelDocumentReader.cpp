// Loading a document: the file read in blocks through the JSON reader's
// events, checked whole while a new document is built, and the document
// thrown away at the first problem, so nothing half-loaded is ever handed
// out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "documents/KelDocumentJson.h"
#include "documents/KelDocumentLoader.h"
#include "documents/KelDocumentText.h"

namespace {

using namespace kel_documents;

// Reads errno at the moment of the call, so the failed call's code must still be in it;
// KelReadDocument puts a saved code back before it calls this.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The bytes of an open file, from its offset on.
class FileSource final : public JsonSource {
 public:
  // The descriptor is only borrowed: nothing here closes it, and KelLoadDocument does so after the
  // read.
  explicit FileSource(int fd) : _fd(fd) {}
  long Read(char* into, size_t room) override { return static_cast<long>(::read(_fd, into, room)); }

 private:
  int _fd;
};

// Follows the parser's events: the document's frame (format, version,
// start-ups, containers) event by event, and every other value gathered into
// tokens and handed over as soon as it closes, so memory holds one feature
// record at a time, not the whole file.
class DocumentReader {
 public:
  DocumentReader(Loader& loader, KelDocument& document) : _loader(loader), _document(document) {}

  void null() {
    Scalar([&] { _value.Scalar(Kind::kNull); });
  }
  void boolean(bool v) {
    Scalar([&] { _value.Boolean(v); });
  }
  void integer(int64_t v) {
    Scalar([&] { _value.Integer(v); });
  }
  void unsigned_integer(uint64_t v) {
    Scalar([&] { _value.Unsigned(v); });
  }
  void number(std::string_view text) {
    Scalar([&] { _value.Real(text); });
  }
  void string(std::string_view v) {
    Scalar([&] { _value.Text(Kind::kString, v); });
  }

  void start_object() { Open(Kind::kObject); }
  void start_array() { Open(Kind::kArray); }
  // Inside a gathered value a key is one more token. Outside, it goes into _key, which nested keys
  // leave alone, so Deliver still finds the name of the member whose value has just closed.
  void key(std::string_view k) {
    if (_gathering) _value.Text(Kind::kKey, k);
    else _key = k;
  }
  void end_object() { Close(); }
  void end_array() { Close(); }

  // A feature's record is read in one pass into the tokens, its texts left
  // in the reader's buffer.
  struct FlatSink {
    Tokens& t;
    void clear(const char* start) {
      t.Clear();
      t.Borrow(start);
    }
    void null() { t.Scalar(Kind::kNull); }
    void boolean(bool v) { t.Boolean(v); }
    void integer(int64_t v) { t.Integer(v); }
    void unsigned_integer(uint64_t v) { t.Unsigned(v); }
    void number(std::string_view text) { t.Real(text); }
    void string(std::string_view text) { t.Text(Kind::kString, text); }
    void start_array() { t.Open(Kind::kArray); }
    void end_array() { t.Close(); }
  };
  // Non-null only when the next value is a direct element of a "features" list. Everywhere else
  // the ordinary events must run, as they keep _levels and _depth right.
  FlatSink* flat_list() { return !_gathering && !_levels.empty() && _levels.back() == kFeatures ? &_flat : nullptr; }
  void flat_list_read() {
    // Counted before delivery because the record's place is _features - 1: the first record raises
    // the count to 1 and is reported as /features/0.
    ++_features;
    Deliver();
  }

 private:
  // _levels holds the path of open structural levels, at most these four deep. Values gathered
  // into tokens push nothing there; _depth follows their nesting instead.
  enum Level { kRoot, kContainers, kContainer, kFeatures };
  // Places refer to their parents: this one lives as long as the reader.
  const Place _containersAt{&kTop, "containers", 0, false};

  // _containers already counts the current container, hence the - 1. The result points at the
  // member _containersAt and so may be returned, but a place made from it by Member() points at it
  // in turn and must not outlive it.
  Place ContainerPlace() const { return _containersAt.At(_containers - 1); }

  // A value starts outside the structural levels: gathered whole.
  void Gather() {
    _gathering = true;
    _depth = 0;
    _value.Clear();
  }

  // At a structural level, what a value of the current key opens.
  bool Structural(bool isArray) {
    // No open level means this is the document's outermost value.
    if (_levels.empty()) {
      if (isArray) Fail(kTop, "expected an object");
      _levels.push_back(kRoot);
      return true;
    }
    switch (_levels.back()) {
      case kRoot:
        // Leaving the switch returns false, which tells Open to gather the value whole.
        if (_key != "containers") break;
        if (!isArray) Fail(_containersAt, "expected a list");
        // Records are turned into features as they arrive, and the version decides how each is
        // read, so it cannot come later.
        if (!_formatSeen || !_loader.version)
          Fail(_containersAt, "\"format\" and \"version\" must come before the containers");
        if (_loader.version >= 2 && !_startUpsSeen) Fail(_containersAt, "\"startUps\" must come before the containers");
        _containersSeen = true;
        _levels.push_back(kContainers);
        return true;
      case kContainers:
        // Raised before the check, so that a failure names this element and not the one before it.
        ++_containers;
        if (isArray) Fail(ContainerPlace(), "expected an object");
        _container = nullptr;
        _featuresSeen = false;
        _levels.push_back(kContainer);
        return true;
      case kContainer:
        if (_key != "features") break;
        if (!isArray) Fail(ContainerPlace().Member("features"), "expected a list");
        // Each feature goes into its container as soon as its record closes, so the container must
        // exist by now.
        if (!_container) Fail(ContainerPlace().Member("features"), "\"name\" must come before the features");
        // A second list would start a second range for the same container, while the loader finds
        // a feature by its distance from its range's start: the later features would be looked up
        // among the earlier ones.
        if (_featuresSeen) Fail(ContainerPlace().Member("features"), "the member is given twice");
        _featuresSeen = true;
        _features = 0;
        _loader.StartContainer(_container);
        _levels.push_back(kFeatures);
        return true;
      case kFeatures: break;
    }
    return false;
  }

  bool Open(Kind kind) {
    if (!_gathering) {
      if (Structural(kind == Kind::kArray)) return true;
      // Reached only for the outermost value of a record, as lists inside it arrive with
      // _gathering set. _levels is not empty here, since Structural either opens the root or
      // throws.
      if (_levels.back() == kFeatures) ++_features;
      Gather();
    }
    ++_depth;
    _value.Open(kind);
    return true;
  }

  bool Close() {
    if (_gathering) {
      _value.Close();
      // For a record [0,"a",null,null,[1,2]] the depth goes 1, 2, 1, 0, and only the last close
      // delivers it.
      if (--_depth == 0) Deliver();
      return true;
    }
    const Level level = _levels.back();
    _levels.pop_back();
    if (level == kRoot) {
      // Members may come in many orders, so what is missing is known only when the object closes.
      // A missing start-up table needs no test here: version 2 containers were refused without it.
      if (!_formatSeen) Fail(kTop, "\"format\" is missing");
      if (!_loader.version) Fail(kTop, "\"version\" is missing");
      if (!_containersSeen) Fail(kTop, "\"containers\" is missing");
    } else if (level == kContainer) {
      if (!_container) Fail(ContainerPlace(), "\"name\" is missing");
      if (!_featuresSeen) Fail(ContainerPlace(), "\"features\" is missing");
      if (!_containerMembers.empty()) {
        // Unknown members may come before "name", when _handle does not yet hold this container,
        // so they wait until it closes. The clear() gives the moved-from vector a known empty
        // state for the next container.
        KeptOf(_document).MembersOf(_handle).members = std::move(_containerMembers);
        _containerMembers.clear();
      }
    }
    return true;
  }

  template <class Add>
  bool Scalar(Add add) {
    if (_gathering) {
      add();
      return true;
    }
    if (_levels.empty()) Fail(kTop, "expected an object");
    if (_levels.back() == kContainers) {
      ++_containers;
      Fail(ContainerPlace(), "expected an object");
    }
    if (_levels.back() == kFeatures) ++_features;
    // A scalar outside any gathered value is complete at once, so it is delivered without touching
    // _depth.
    Gather();
    add();
    Deliver();
    return true;
  }

  // A whole value outside the structural levels.
  void Deliver() {
    // Cleared first, so that the next event is taken as structure again.
    _gathering = false;
    const Tokens& t = _value;
    switch (_levels.back()) {
      case kRoot: DeliverToRoot(t); break;
      case kContainer: DeliverToContainer(t); break;
      case kFeatures: {
        // A place names its parents: the chain lives here.
        const Place container = ContainerPlace(), features = container.Member("features");
        const Place at = features.At(_features - 1);
        if (_loader.version == 1) _loader.RecordV1(t, _container, at);
        else _loader.RecordV2(t, _container, at);
        break;
      }
      // Not reached by a value: an object opens a level, and a list or a scalar has already
      // failed.
      case kContainers: break;
    }
  }

  void DeliverToRoot(const Tokens& t) {
    if (_key == "format") {
      if (!t.IsString(0) || t.Chars(0) != kFormat)
        Fail(kTop.Member("format"), std::string("not a document (expected \"") + kFormat + "\")");
      _formatSeen = true;
    } else if (_key == "version") {
      Version(t);
    } else if (_key == "startUps") {
      // Only versions 2 and later have the table; version 1 ignores the member.
      if (_loader.version >= 2) {
        if (_startUpsSeen) Fail(kTop.Member("startUps"), "the start-ups are given twice");
        _loader.StartUps(t, kTop.Member("startUps"));
        _startUpsSeen = true;
      } else if (!_loader.version) {
        // Without a version it is not known whether the table counts. Its content is dropped here,
        // and Version() then refuses the file if it turns out to be version 2; version 1 goes on
        // without it.
        _startUpsEarly = true;
      }
    } else if (_key == "containers") {
      // Only a scalar gets this far, such as "containers": null; a list opens a level and an
      // object fails in Structural.
      Fail(_containersAt, "expected a list");
    } else {
      KeptOf(_document).members.push_back(Unknown(t));
    }
  }

  void DeliverToContainer(const Tokens& t) {
    if (_key == "name") {
      const Place container = ContainerPlace(), at = container.Member("name");
      // _container is reset when a container opens, so a non-null one means this container's name
      // was already read.
      if (_container) Fail(at, "the member is given twice");
      // Copied, because the decoded view lasts only until the tokens or the scratch text change.
      const std::string name(DecodeText(t, 0, at, &_loader.scratch));
      // GetContainer is given a C string: a name "a\0b" would arrive as "a" and could meet another
      // container of that name.
      if (name.find('\0') != std::string::npos) Fail(at, "a container name has no NUL");
      if (!_containerNames.insert(name).second) Fail(at, "the container name '" + name + "' is used twice");
      _handle.Attach(_document.GetContainer(name.c_str()));
      _container = KelFeatureContainer::From(_handle);
    } else if (_key == "features") {
      Fail(ContainerPlace().Member("features"), "expected a list");
    } else {
      _containerMembers.push_back(Unknown(t));
    }
  }

  // A member the format does not know, kept for the next save.
  KelDocumentKept::Member Unknown(const Tokens& t) const {
    KelDocumentKept::Member member{_key, {}};
    AppendJson(t, 0, &member.json);
    return member;
  }

  void Version(const Tokens& t) {
    const Place at = kTop.Member("version");
    int64_t v = 0;
    // An integer beyond the 64-bit range, such as 2^63, also fails here and is reported as too
    // new; any other kind of value is not an integer at all.
    if (!t.Int64(0, &v))
      Fail(at, t.IsInteger(0) ? "format version " + t.Dump(0) + " is newer than this program reads (" +
                                    std::to_string(kVersion) + ")"
                              : "expected an integer");
    if (v > kVersion)
      Fail(at, "format version " + std::to_string(v) + " is newer than this program reads (" +
                   std::to_string(kVersion) + ")");
    // Refusing 0 keeps it free to mean "no version read yet", which the order checks rely on.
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
  // Shares _value with the ordinary events, so Deliver finds a record in the same place whichever
  // way it was read.
  FlatSink _flat{_value};
  bool _gathering = false;
  size_t _depth = 0;
  bool _formatSeen = false, _containersSeen = false, _featuresSeen = false;
  bool _startUpsSeen = false, _startUpsEarly = false;
  size_t _containers = 0, _features = 0;
  KelIContainer_var _handle;
  KelFeatureContainer* _container = nullptr;
  std::set<std::string> _containerNames;
  std::vector<KelDocumentKept::Member> _containerMembers;  // of the container being read
};

}  // namespace

KelDocument* KelLoadDocument(const std::string& path, std::string* error) {
  // On success the caller owns the returned document; on failure the result is null and `error`,
  // if given, says why.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = Errno(path + ": cannot be read");
    return nullptr;
  }
  KelDocument* document = KelReadDocument(fd, path, error);
  ::close(fd);
  return document;
}

// Reads from the descriptor's current offset and leaves it open for the caller. `error` is written
// only on failure.
KelDocument* KelReadDocument(int fd, const std::string& path, std::string* error) {
  std::string message;
  try {
    FileSource source(fd);
    // A small file gets a block of its size: the load's memory stays close
    // to the document's own.
    struct stat st;
    size_t block = JsonReader::kBlock;
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    // A 300-byte file gets a block of 301 bytes. Pipes, empty files and files whose size cannot be
    // read keep the full block.
    if (sized && static_cast<uint64_t>(st.st_size) < block) block = static_cast<size_t>(st.st_size) + 1;
    JsonReader json(source, block);
    // Owned here until release(), so any exception or failed parse destroys the half-built
    // document.
    auto document = std::make_unique<KelDocument>();
    Loader loader(*document);
    bool parsed = false;
    {
      // The inner scope ends the reader, with its tokens and container handle, before Finish()
      // runs.
      DocumentReader reader(loader, *document);
      parsed = json.Parse(reader);
    }
    // Tested before `parsed`, since a failed read can also cut the text short and would then be
    // reported as bad JSON.
    if (json.readError()) {
      errno = json.readError();
      message = Errno(path + ": cannot be read");
    } else if (!parsed) {
      message =
          path + ": byte " + std::to_string(json.position()) + ": not a readable document (" + json.message() + ")";
    } else {
      // May still throw a LoadError, for instance for a link to an id that no feature has, so the
      // document is released only afterwards.
      loader.Finish();
      return document.release();
    }
  } catch (const LoadError& e) {
    // The top of the file renders as an empty pointer, shown as "/".
    message = path + ": " + (e.where.empty() ? "/" : e.where) + ": " + e.what;
  } catch (const std::bad_alloc&) {
    message = path + ": out of memory";
  } catch (const std::exception& e) {
    message = path + ": " + e.what();
  }
  if (error) *error = message;
  return nullptr;
}

// kelrma._kelrma: the host's functions for Python. The module `kelrma`
// (kelrma/__init__.py) gives them their Python shape; this file holds only
// what must be native: the document under its lock, values in and out of the
// host's value holders, the redraw observer, and the translation of the
// host's failures into exception classes.
//
// The library runs on one thread. While a document is open, every call from
// another thread than the one that opened it is refused; loading, saving,
// importing and waiting for a lock let go of the interpreter's lock, since
// nothing of Python is touched meanwhile.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelRmaDocumentFile.h"
#include "KelRmaHost.h"
#include "KelRmaJson.h"
#include "KelRmaMtlx.h"
#include "catalog/KelRmaShaderLists.h"
#include "platform/KelVisu.h"
#include "testing/KelFaults.h"

namespace py = pybind11;

namespace {

// --- one thread ---

// The thread that opened the documents that are open now.
struct ThreadRule {
  std::thread::id owner;
  int openDocuments = 0;
};
ThreadRule& Rule() {
  static ThreadRule rule;
  return rule;
}

class WrongThread : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void CheckThread() {
  const ThreadRule& rule = Rule();
  if (rule.openDocuments > 0 && rule.owner != std::this_thread::get_id())
    throw WrongThread(
        "kelrma runs on one thread: a document is open on another thread (close it there, or use one thread)");
}

// --- values ---

// A value of `kind` as Python sees it.
py::object ToPython(const KelRmaValueKind& kind, const KelRmaValue& value) {
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return py::bool_(value.boolean);
    case KelRmaValueForm::Integer: return py::int_(value.integer);
    case KelRmaValueForm::Reals: {
      if (kind.count == 1) return py::float_(value.reals[0]);
      py::tuple tuple(kind.count);
      for (int i = 0; i < kind.count; ++i) tuple[static_cast<size_t>(i)] = py::float_(value.reals[i]);
      return std::move(tuple);
    }
    case KelRmaValueForm::Text: return py::str(value.text.str());
    case KelRmaValueForm::None: break;
  }
  return py::none();
}

// The shortest text that reads back as the double `value` (Python's repr).
std::string NumberText(double value) {
  char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!text) throw py::error_already_set();
  std::string out(text);
  PyMem_Free(text);
  return out;
}

bool IsNumber(py::handle value) {
  return !PyBool_Check(value.ptr()) && (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()));
}

// `value` as the words the tool's value reader takes for `kind`, so that a
// value from Python meets the same rules and ranges as one from the command
// line. A value of the wrong Python type is a TypeError naming what `name`
// takes.
std::vector<std::string> WordsOf(const KelRmaValueKind& kind, const std::string& name, py::handle value) {
  const auto wrong = [&](const std::string& takes) {
    return py::type_error(name + " (" + kind.type + ") takes " + takes + ", not " +
                          std::string(Py_TYPE(value.ptr())->tp_name));
  };
  switch (kind.id) {
    case KelRmaValueKindId::Boolean:
      if (!PyBool_Check(value.ptr())) throw wrong("a bool");
      return {value.ptr() == Py_True ? "true" : "false"};
    case KelRmaValueKindId::Integer:
      if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) throw wrong("an int");
      return {py::str(value).cast<std::string>()};
    case KelRmaValueKindId::Scalar:
      if (!IsNumber(value)) throw wrong("a float");
      return {NumberText(value.cast<double>())};
    case KelRmaValueKindId::Color:
    case KelRmaValueKindId::Vector:
    case KelRmaValueKindId::Matrix: {
      const std::string takes = "a " + std::to_string(kind.count) + "-tuple of floats";
      if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || !PySequence_Check(value.ptr()))
        throw wrong(takes);
      const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
      if (static_cast<int>(items.size()) != kind.count)
        throw py::value_error(name + " (" + kind.type + ") takes " + std::to_string(kind.count) + " numbers, " +
                              std::to_string(items.size()) + " given");
      std::string text;
      for (const py::handle item : items) {
        if (!IsNumber(item)) throw wrong(takes);
        text += (text.empty() ? "" : ",") + NumberText(item.cast<double>());
      }
      return {text};
    }
    case KelRmaValueKindId::String:
    case KelRmaValueKindId::Texture: {
      std::string text;
      if (kind.id == KelRmaValueKindId::Texture && !PyUnicode_Check(value.ptr())) {
        py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(value.ptr()));
        if (!path) {
          PyErr_Clear();
          throw wrong("a file name (str or os.PathLike)");
        }
        if (!PyUnicode_Check(path.ptr())) throw wrong("a file name (str or os.PathLike)");
        text = path.cast<std::string>();
      } else {
        if (!PyUnicode_Check(value.ptr())) throw wrong("a str");
        text = value.cast<std::string>();
      }
      if (text.find('\0') != std::string::npos) throw py::value_error(name + ": a text cannot hold a NUL character");
      return {text};
    }
    case KelRmaValueKindId::Void: break;
  }
  throw py::type_error(name + " (" + kind.type + ") takes no value: link a node shader with Shader.link");
}

// The redraw events of one document's materials, handed to the callbacks.
class RedrawObserver : public KelModelObserver {
 public:
  explicit RedrawObserver(KelDocument* document) : _document(document) { KelAddModelObserver(this); }
  ~RedrawObserver() override { KelRemoveModelObserver(this); }
  RedrawObserver(const RedrawObserver&) = delete;
  RedrawObserver& operator=(const RedrawObserver&) = delete;

  // Redraws of this document's materials since the observer began.
  long Redraws() const { return _redraws; }
  void Add(py::function callback) { _callbacks.push_back(std::move(callback)); }

  void OnModelEvent(KelBaseUnknown*, const KelModelNotification& event) override {
    if (std::strcmp(event.GetEventName(), "KelModifyAttribut") != 0) return;
    const auto& modify = static_cast<const KelModifyAttribut&>(event);
    KelISpecObject_var material(modify.GetObject());
    if (!material || !InThisDocument(material)) return;
    ++_redraws;
    if (_callbacks.empty()) return;
    const std::string name = material->GetDisplayName().str();
    py::gil_scoped_acquire gil;
    for (const py::function& callback : std::vector<py::function>(_callbacks)) {
      try {
        callback(name);
      } catch (py::error_already_set& error) {
        // As with any callback of a notification: reported, the others still told.
        error.discard_as_unraisable("kelrma: a redraw callback");
      }
    }
  }

 private:
  bool InThisDocument(KelISpecObject* material) const {
    KelIContainer_var container(KelAdopt, material->GetContainer());
    return container && container->GetDocument() == _document;
  }

  KelDocument* _document;
  long _redraws = 0;
  std::vector<py::function> _callbacks;
};

// A copy of `document`, through its saved text (for dry runs).
std::unique_ptr<KelDocument> CopyOf(KelDocument& document) {
  const int fd = ::memfd_create("kelrma-copy", MFD_CLOEXEC);
  if (fd < 0) throw KelRmaHostError("cannot copy the document for a dry run: " + std::string(std::strerror(errno)));
  std::string error;
  std::unique_ptr<KelDocument> copy;
  if (KelSucceeded(KelWriteDocument(document, fd, "the document", &error)) && ::lseek(fd, 0, SEEK_SET) == 0)
    copy.reset(KelReadDocument(fd, "the document", &error));
  ::close(fd);
  if (!copy) throw KelRmaHostError("cannot copy the document for a dry run: " + error);
  return copy;
}

// A document open under its lock.
class Document {
 public:
  Document(const std::string& path, double wait, bool create, bool force) : _path(path) {
    CheckThread();
    KelRmaFileOptions options;
    options.waitSeconds = wait;
    options.force = force;
    {
      py::gil_scoped_release released;
      _file = std::make_unique<KelRmaDocumentFile>(path, options);
      if (create) {
        if (_file->Exists() && !force) throw KelRmaHostError(path + " exists already (give force=True to replace it)");
        _document = std::make_unique<KelDocument>();
        KelRmaDocumentContainer(*_document);
        _changed = true;
      } else {
        _document = _file->Load();
      }
      _index = std::make_unique<KelRmaMaterialIndex>(*_document);
    }
    _observer = std::make_unique<RedrawObserver>(_document.get());
    ThreadRule& rule = Rule();
    if (rule.openDocuments++ == 0) rule.owner = std::this_thread::get_id();
  }
  ~Document() { Close(); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::string& Path() const { return _path; }
  bool Changed() const { return _changed; }
  bool Closed() const { return !_document; }

  void Save() {
    KelDocument& document = Open();
    py::gil_scoped_release released;
    _file->Save(document);
    _changed = false;
  }
  void Close() {
    if (!_document) return;
    _observer.reset();
    _index.reset();
    _document.reset();
    _file.reset();
    --Rule().openDocuments;
  }

  std::vector<std::string> MaterialNames() {
    std::vector<std::string> names;
    for (const KelISpecObject_var& material : KelRmaListMaterials(Open()))
      names.push_back(material->GetDisplayName().str());
    return names;
  }
  bool HasMaterial(const std::string& name) {
    Open();
    return static_cast<bool>(_index->Find(name));
  }
  void AddMaterial(const std::string& name, const std::string& kind) {
    KelRmaAddMaterial(Open(), name, kind);
    _changed = true;
  }

  // (kind, label, version or None, output type, parameter names) of the
  // material's shader (`path` empty) or of the node linked by `path`.
  py::tuple Shader(const std::string& material, const std::string& path) {
    KelIRmaShader_var shader = ShaderAt(material, path);
    const KelRmaShaderView view = KelRmaViewShader(shader);
    std::vector<std::string> names;
    for (const KelRmaParameterView& parameter : view.parameters) names.push_back(parameter.name);
    return py::make_tuple(view.type, view.label, view.hasVersion ? py::object(py::int_(view.version)) : py::none(),
                          view.outputType, names);
  }
  // (name, type, label, value or None, stored, linked node kind or None).
  py::tuple Parameter(const std::string& material, const std::string& path) {
    const KelRmaParameterView view = KelRmaViewParameter(KelRmaFindParameter(ShaderAt(material, ""), path));
    py::object value = view.kind && view.readable ? ToPython(*view.kind, view.value) : py::none();
    py::object node = view.nodeType.empty() ? py::object(py::none()) : py::object(py::str(view.nodeType));
    return py::make_tuple(view.name, view.type, view.label, value, view.stored, node);
  }
  py::object Get(const std::string& material, const std::string& path) {
    KelIRmaParameter_var parameter = KelRmaFindParameter(ShaderAt(material, ""), path);
    KelString type;
    const KelRmaValueKind* kind = KelSucceeded(parameter->GetType(type)) ? KelRmaFindValueKind(type.str()) : nullptr;
    if (!kind) throw KelRmaHostError("parameter " + path + " has the unknown type \"" + type.str() + "\"");
    if (kind->form == KelRmaValueForm::None) return py::none();
    KelRmaValue value;
    if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) throw KelRmaHostError("cannot read " + path);
    return ToPython(*kind, value);
  }
  // Sets the parameter to the Python value `value` through the tool's value
  // reader; returns the value as stored, formatted. A value equal to the
  // stored one is no change: only a real change sends a redraw.
  std::string Set(const std::string& material, const std::string& path, py::handle value) {
    KelDocument& document = Open();
    const long redraws = _observer->Redraws();
    std::string shown = KelRmaSetParameterFrom(document, material, path,
                                               [&](const KelRmaValueKind& kind) { return WordsOf(kind, path, value); });
    if (_observer->Redraws() != redraws) _changed = true;
    return shown;
  }
  bool Unset(const std::string& material, const std::string& path) {
    const bool done = KelRmaUnsetParameter(Open(), material, path);
    _changed = _changed || done;
    return done;
  }
  void Link(const std::string& material, const std::string& path, const std::string& kind, bool replace) {
    KelRmaLinkParameter(Open(), material, path, kind, replace);
    _changed = true;
  }
  void Unlink(const std::string& material, const std::string& path) {
    KelRmaUnlinkParameter(Open(), material, path);
    _changed = true;
  }

  // The report of `kelrma upgrade --json` for this document.
  std::string Upgrade(bool dryRun, bool allowDowngrade) {
    KelDocument& document = Open();
    if (dryRun) {
      std::unique_ptr<KelDocument> copy = CopyOf(document);
      return KelRmaUpgradesJson(KelRmaUpgradeDocument(*copy, allowDowngrade), _path, false);
    }
    const std::vector<KelRmaShaderUpgrade> upgrades = KelRmaUpgradeDocument(document, allowDowngrade);
    const bool changed = KelRmaUpgradesChanged(upgrades);
    _changed = _changed || changed;
    return KelRmaUpgradesJson(upgrades, _path, false);
  }

  // The text report of `kelrma mtlx import`.
  std::string ImportMtlx(const std::string& file) {
    KelDocument& document = Open();
    std::vector<KelRmaMtlxMaterialReport> reports;
    {
      py::gil_scoped_release released;
      reports = KelRmaMtlxImport(document, file);
    }
    if (!reports.empty()) _changed = true;
    std::ostringstream out;
    KelRmaMtlxPrintImport(reports, out);
    return out.str();
  }
  std::string ExportMtlx(const std::string& file) {
    KelDocument& document = Open();
    KelRmaMtlxExportReport report;
    {
      py::gil_scoped_release released;
      report = KelRmaMtlxExport(document, file);
    }
    std::ostringstream out;
    KelRmaMtlxPrintExport(report, file, out);
    return out.str();
  }

  void OnRedraw(py::function callback) {
    Open();
    _observer->Add(std::move(callback));
  }

 private:
  KelDocument& Open() {
    CheckThread();
    if (!_document) throw KelRmaHostError(_path + " is closed");
    return *_document;
  }
  KelIRmaShader_var ShaderAt(const std::string& material, const std::string& path) {
    KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(Open(), material));
    if (path.empty()) return shader;
    KelIRmaParameter_var link = KelRmaFindParameter(shader, path);
    KelIRmaShader_var node = KelRmaNodeOf(link);
    if (!node) throw KelRmaHostError("parameter " + path + " is not linked to a node shader");
    return node;
  }

  std::string _path;
  std::unique_ptr<KelRmaDocumentFile> _file;
  std::unique_ptr<KelDocument> _document;
  // The materials by name, so that an edit does not walk the document.
  std::unique_ptr<KelRmaMaterialIndex> _index;
  std::unique_ptr<RedrawObserver> _observer;
  bool _changed = false;
};

py::list Kinds(const std::string& usage) {
  CheckThread();
  py::list kinds;
  for (const KelRmaKindInfo& kind :
       KelRmaListKinds(usage.empty() ? kKelRmaEveryUsage : KelRmaParseUsageMask(usage), ""))
    kinds.append(py::make_tuple(kind.type, kind.label, kind.version, KelRmaUsageText(kind.usage), kind.outputType,
                                kind.framework));
  return kinds;
}

}  // namespace

PYBIND11_MODULE(_kelrma, m) {
  m.doc() = "Native part of the kelrma module; use `import kelrma`.";

  // Exception classes: the host's one-line messages, by what failed.
  static py::exception<KelRmaHostError> error(m, "Error");
  static py::exception<KelRmaLockTimeout> lockTimeout(m, "LockTimeout", error.ptr());
  static py::exception<KelRmaDocumentError> documentError(m, "DocumentError", error.ptr());
  static py::exception<KelRmaKindNotInstalled> kindNotInstalled(m, "KindNotInstalled", error.ptr());
  static py::exception<WrongThread> wrongThread(m, "WrongThread", error.ptr());
  PyObject* valueBases = PyTuple_Pack(2, error.ptr(), PyExc_ValueError);
  static py::exception<KelRmaBadValue> badValue(m, "BadValue", valueBases);
  Py_DECREF(valueBases);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const KelRmaLockTimeout& e) {
      py::object instance = py::reinterpret_borrow<py::object>(lockTimeout.ptr())(e.what());
      instance.attr("pid") = e.Holder() ? py::object(py::int_(e.Holder())) : py::none();
      PyErr_SetObject(lockTimeout.ptr(), instance.ptr());
    } catch (const KelRmaBadValue& e) {
      badValue(e.what());
    } catch (const KelRmaDocumentError& e) {
      documentError(e.what());
    } catch (const KelRmaKindNotInstalled& e) {
      kindNotInstalled(e.what());
    } catch (const WrongThread& e) {
      wrongThread(e.what());
    } catch (const KelRmaHostError& e) {
      error(e.what());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    }
  });

  m.def("load_host", &KelRmaLoadHost, "Loads the library and the installed frameworks; returns their problems.");
  m.def("version_text", &KelRmaVersionText);
  m.def("kinds", &Kinds, py::arg("usage"));
  // For the tests: the platform's count of live components.
  m.def("live_components", [] { return KelBaseUnknown::LiveComponents(); });
  // For the tests: the members of documents read so far (KelMembersVisited).
  m.def("members_visited", [] { return KelMembersVisited(); });

  py::class_<Document>(m, "Document")
      .def(py::init<const std::string&, double, bool, bool>(), py::arg("path"), py::arg("wait"), py::arg("create"),
           py::arg("force"))
      .def_property_readonly("path", &Document::Path)
      .def_property_readonly("changed", &Document::Changed)
      .def_property_readonly("closed", &Document::Closed)
      .def("save", &Document::Save)
      .def("close", &Document::Close)
      .def("material_names", &Document::MaterialNames)
      .def("has_material", &Document::HasMaterial)
      .def("add_material", &Document::AddMaterial)
      .def("shader", &Document::Shader)
      .def("parameter", &Document::Parameter)
      .def("get", &Document::Get)
      .def("set", &Document::Set)
      .def("unset", &Document::Unset)
      .def("link", &Document::Link)
      .def("unlink", &Document::Unlink)
      .def("upgrade", &Document::Upgrade)
      .def("import_mtlx", &Document::ImportMtlx)
      .def("export_mtlx", &Document::ExportMtlx)
      .def("on_redraw", &Document::OnRedraw);
}

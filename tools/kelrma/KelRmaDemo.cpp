// `kelrma demo`: the typical request end to end, from the choice of a shader
// kind to the redrawn material, then a save, a reload and an upgrade to a
// newer version of the kind that keeps the user's values.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>

#include "KelRmaHost.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"

namespace {

// Prints the display's change events as they come back.
class RedrawObserver : public KelModelObserver {
 public:
  explicit RedrawObserver(std::ostream& out) : _out(out) { KelAddModelObserver(this); }
  ~RedrawObserver() override { KelRemoveModelObserver(this); }
  RedrawObserver(const RedrawObserver&) = delete;
  RedrawObserver& operator=(const RedrawObserver&) = delete;

  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override {
    ++_count;
    if (!_print) return;
    KelISpecObject_var feature(source);
    _out << "      redraw: " << event.GetEventName() << " on \""
         << (feature ? feature->GetDisplayName().str() : std::string("?")) << "\"\n";
  }
  // Whether each event is printed (otherwise only counted).
  void Print(bool print) { _print = print; }
  int TakeCount() {
    const int count = _count;
    _count = 0;
    return count;
  }

 private:
  std::ostream& _out;
  int _count = 0;
  bool _print = true;
};

// A file name in the temporary folder, removed when the holder goes.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* folder = KelGetEnv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/kelrma-demo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw KelRmaHostError("cannot make a temporary file from " + pattern);
    close(fd);
    _path = name.data();
  }
  ~TemporaryFile() { std::remove(_path.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return _path; }

 private:
  std::string _path;
};

// The kinds of which `root` ships resources: share/kelrma/rsc/<Kind>.rsc.
std::vector<std::string> KindsShippedIn(const std::string& root) {
  std::vector<std::string> kinds;
  const std::string folder = root + "/share/kelrma/rsc";
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rsc") == 0)
        kinds.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

// A value of each kind, the `index`-th of its kind, that differs from the
// samples' defaults and from the other parameters' values; a quantity a
// material person knows by its name gets a value of its own range.
std::vector<std::string> DemoWords(const std::string& name, const KelRmaValueKind& kind, int index) {
  if (name == "ior" && kind.form == KelRmaValueForm::Reals && kind.count == 1) return {"1.5"};  // glass, plastics
  switch (kind.form) {
    case KelRmaValueForm::Boolean: return {index % 2 ? "false" : "true"};
    case KelRmaValueForm::Integer: return {std::to_string(3 + index)};
    case KelRmaValueForm::Reals:
      if (kind.count == 1) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", 0.3 + 0.05 * index);
        return {text};
      }
      if (kind.count == 3) return {"0", "1", "0"};
      if (kind.count == 4) return {"0.1,0.2,0.3,1"};
      return {"2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1"};
    case KelRmaValueForm::Text: return {kind.id == KelRmaValueKindId::Texture ? "textures/oak.png" : "glossy"};
    case KelRmaValueForm::None: break;
  }
  return {};
}

void Heading(std::ostream& out, int step, const std::string& text) { out << "\n== " << step << ". " << text << '\n'; }

const char kMaterial[] = "Demo material";

// A value the demo gave, and what became of it.
struct SetValue {
  std::string name;
  std::string type;
  std::string value;  // formatted; for a link, the node kind
  std::vector<std::string> words;
};

// Names and types of a shader's parameters, in order.
std::vector<std::pair<std::string, std::string>> ParameterNames(KelIRmaShader* shader) {
  std::vector<std::pair<std::string, std::string>> names;
  KelListPtrKelBaseUnknown* list = nullptr;
  shader->ListParameters(list);
  if (!list) return names;
  for (KelBaseUnknown* item : *list) {
    KelIRmaParameter_var parameter(KelAdopt, static_cast<KelIRmaParameter*>(item));
    KelString name, type;
    parameter->GetName(name);
    parameter->GetType(type);
    names.emplace_back(name.str(), type.str());
  }
  delete list;
  return names;
}

// The version the registry gives `kind` among the kinds of `usage`, 0 when
// it is not one of them.
int RegisteredVersion(const std::string& kind, unsigned usage = 1 | 2 | 256) {
  for (const KelRmaKindInfo& info : KelRmaListKinds(usage, ""))
    if (info.type == kind) return info.version;
  return 0;
}

// The demo's steps, in the order Run takes them.
class Demo {
 public:
  Demo(std::ostream& out, std::string demoRoot) : _out(out), _demoRoot(std::move(demoRoot)), _observer(out) {}

  int Run() {
    ChooseKinds();
    ListMaterialKinds();
    CreateMaterial();
    SetEveryParameter();
    SaveAndReload();
    InstallTheDemoRoot();
    Upgrade();
    return CheckValues();
  }

 private:
  // The material kind of which the demo root ships another version, and a
  // node kind for the shader-link parameters: the first texture kind the
  // listing offers for the output type KelRmaVoid.
  void ChooseKinds() {
    const std::vector<std::string> shipped = KindsShippedIn(_demoRoot);
    const auto kind = std::find_if(shipped.begin(), shipped.end(),
                                   [](const std::string& type) { return RegisteredVersion(type, 1) != 0; });
    if (kind == shipped.end())
      throw KelRmaHostError("the demo root " + _demoRoot + " holds no version of an installed material shader kind");
    _kind = *kind;
    const std::vector<KelRmaKindInfo> nodes = KelRmaListKinds(2, "KelRmaVoid");
    const std::vector<KelRmaKindInfo> textures = KelRmaListKinds(2, "");
    _nodeKind = !nodes.empty() ? nodes.front().type : !textures.empty() ? textures.front().type : _kind;
  }

  void ListMaterialKinds() {
    Heading(_out, 1, "The shader kinds for a material (ListAvailableShaders, usage mask 1)");
    KelRmaPrintKinds(KelRmaListKinds(1, ""), _out);
  }

  void CreateMaterial() {
    Heading(_out, 2, "CreateShader(\"" + _kind + "\") and KelIRmaShaderSupport::SetShader on a new material");
    KelRmaAddMaterial(_document, kMaterial, _kind);
    _out << "   the display was told " << _observer.TakeCount() << " time(s)\n";
  }

  void SetEveryParameter() {
    Heading(_out, 3, "KelIRmaParameter::SetValue on each parameter; every real change redraws the material");
    KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(_document, kMaterial));
    std::map<std::string, int> counts;
    for (const auto& parameter : ParameterNames(shader)) {
      const KelRmaValueKind* valueKind = KelRmaFindValueKind(parameter.second);
      if (!valueKind) continue;
      if (valueKind->form == KelRmaValueForm::None) {
        _out << "   link " << parameter.first << " to a new " << _nodeKind << " node\n";
        KelRmaLinkParameter(_document, kMaterial, parameter.first, _nodeKind);
        _observer.TakeCount();
        _values.push_back({parameter.first, parameter.second, _nodeKind, {}});
        continue;
      }
      const std::vector<std::string> words = DemoWords(parameter.first, *valueKind, counts[valueKind->type]++);
      std::string joined;
      for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
      _out << "   set " << parameter.first << " = " << joined << '\n';
      const std::string stored = KelRmaSetParameter(_document, kMaterial, parameter.first, words);
      if (_observer.TakeCount() == 0) _out << "      (no event)\n";
      _values.push_back({parameter.first, parameter.second, stored, words});
    }
    const auto again = std::find_if(_values.begin(), _values.end(), [](const SetValue& v) { return !v.words.empty(); });
    if (again != _values.end()) {
      _out << "   set " << again->name << " to the same value again\n";
      KelRmaSetParameter(_document, kMaterial, again->name, again->words);
      const int events = _observer.TakeCount();
      _out << "      "
           << (events ? std::to_string(events) + " event(s)" : std::string("no event: the value did not change"))
           << '\n';
    }
    KelRmaShowDocument(_document, _out);
  }

  void SaveAndReload() {
    Heading(_out, 4, "Save, close and reload");
    KelRmaSaveDocument(_document, _file.Path());
    _out << "   saved to " << _file.Path() << '\n';
    _reloaded = KelRmaOpenDocument(_file.Path());
    _out << "   reloaded: " << _reloaded->FeatureCount() << " features\n";
  }

  // Adds the demo root and ends the manager, which read the old registry.
  void InstallTheDemoRoot() {
    Heading(_out, 5, "The root " + _demoRoot + " is installed");
    const int before = RegisteredVersion(_kind);
    KelAddRoot(_demoRoot);
    KelReloadCatalogs();
    KelRunExitCallbacks();
    KelRmaShaderManager::GetManager();
    const int after = RegisteredVersion(_kind);
    if (after < before)
      throw KelRmaHostError("the demo root " + _demoRoot + " holds version " + std::to_string(after) + " of " + _kind +
                            ", older than the installed version " + std::to_string(before) +
                            ": the upgrade would lower it");
    if (after > before) _out << "   " << _kind << " is now at version " << after << ", newer than " << before << '\n';
    else
      _out << "   " << _kind << " stays at version " << after
           << ": the root holds no newer version, so the upgrade has "
           << "nothing to do\n";
  }

  void Upgrade() {
    Heading(_out, 6, "UpgradeShader on the reloaded document");
    _observer.Print(false);
    _observer.TakeCount();
    const std::vector<KelRmaShaderUpgrade> upgrades = KelRmaUpgradeDocument(*_reloaded);
    _out << "   the upgrade told the display " << _observer.TakeCount() << " time(s) while it carried the values\n";
    KelRmaPrintUpgrades(upgrades, _out);
  }

  // What the value of the parameter named and typed as `value` now is:
  // the formatted value, or the kind of the linked node.
  static std::string Now(KelIRmaParameter* parameter, const SetValue& value) {
    if (value.type == "KelRmaVoid") {
      const KelIRmaShader_var linked = KelRmaNodeOf(parameter);
      KelString nodeType;
      if (linked) linked->GetType(nodeType);
      return nodeType.str();
    }
    const KelRmaValueKind* valueKind = KelRmaFindValueKind(value.type);
    KelRmaValue stored;
    if (valueKind && KelSucceeded(parameter->GetValue(stored.Pointer(*valueKind))))
      return KelRmaShortenedValue(*valueKind, stored, kKelRmaShownValueLimit);
    return "";
  }

  // Each value the demo set, after the upgrade: carried, not carried (the
  // new version renamed, retyped or dropped its parameter) or lost (the
  // parameter is there, with the same type, and does not give it).
  int CheckValues() {
    Heading(_out, 7, "The user's values after the upgrade");
    KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(*_reloaded, kMaterial));
    int lost = 0, carried = 0;
    std::vector<std::string> notCarried;
    for (const SetValue& value : _values) {
      KelIRmaParameter_var parameter;
      try {
        parameter = KelRmaFindParameter(shader, value.name);
      } catch (const KelRmaHostError&) {
      }
      KelString type;
      if (!parameter || KelFailed(parameter->GetType(type)) || type.str() != value.type) {
        _out << "   " << value.name << ": not carried, "
             << (parameter ? "the new version makes it a " + type.str()
                           : std::string("the new version has no ") + value.name)
             << " (was " << value.value << ")\n";
        notCarried.push_back(value.name);
        continue;
      }
      const std::string now = Now(parameter, value);
      const bool same = now == value.value;
      _out << "   " << value.name << ": " << (same ? "carried " : "LOST, now ") << (now.empty() ? "nothing" : now)
           << (same ? "" : " instead of " + value.value) << '\n';
      (same ? carried : lost) += 1;
    }
    std::string names;
    for (const std::string& name : notCarried) names += (names.empty() ? "" : ", ") + name;
    _out << "   " << carried << " carried, " << notCarried.size() << " not carried"
         << (names.empty() ? "" : " (" + names + ": renamed, retyped or dropped by the new version)") << ", " << lost
         << " lost\n";
    KelRmaShowDocument(*_reloaded, _out);
    return lost == 0 && carried > 0 ? 0 : 1;
  }

  std::ostream& _out;
  const std::string _demoRoot;
  std::string _kind, _nodeKind;
  RedrawObserver _observer;
  KelDocument _document;
  TemporaryFile _file;
  std::unique_ptr<KelDocument> _reloaded;
  std::vector<SetValue> _values;
};

}  // namespace

int KelRmaRunDemo(std::ostream& out, const std::string& demoRoot) { return Demo(out, demoRoot).Run(); }

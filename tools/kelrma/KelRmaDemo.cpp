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
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rsc") == 0) kinds.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

// A value of each kind, the `index`-th of its kind, that differs from the
// samples' defaults and from the other parameters' values.
std::vector<std::string> DemoWords(const KelRmaValueKind& kind, int index) {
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
    case KelRmaValueForm::Text:
      return {std::string(kind.type) == "KelRmaTexture" ? "textures/oak.png" : "glossy"};
    case KelRmaValueForm::None: break;
  }
  return {};
}

void Heading(std::ostream& out, int step, const std::string& text) { out << "\n== " << step << ". " << text << '\n'; }

struct SetValue {
  std::string name;
  std::string type;
  std::string value;  // formatted; for a link, the node kind
  std::vector<std::string> words;
};

}  // namespace

int KelRmaRunDemo(std::ostream& out, const std::string& demoRoot) {
  const std::vector<std::string> shipped = KindsShippedIn(demoRoot);
  std::vector<KelRmaKindInfo> all = KelRmaListKinds(1 | 2 | 256, "");
  auto registered = [&all](const std::string& type) {
    return std::any_of(all.begin(), all.end(), [&type](const KelRmaKindInfo& k) { return k.type == type; });
  };
  const auto kindIt = std::find_if(shipped.begin(), shipped.end(), registered);
  if (kindIt == shipped.end())
    throw KelRmaHostError("the demo root " + demoRoot + " holds no newer version of an installed shader kind");
  const std::string kind = *kindIt;

  Heading(out, 1, "The shader kinds for a material (ListAvailableShaders, usage mask 1)");
  KelRmaPrintKinds(KelRmaListKinds(1, ""), out);

  // A node kind for the shader-link parameters: the first texture kind that
  // the listing offers for the output type KelRmaVoid.
  const std::vector<KelRmaKindInfo> nodes = KelRmaListKinds(2, "KelRmaVoid");
  const std::vector<KelRmaKindInfo> textures = KelRmaListKinds(2, "");
  const std::string nodeKind = !nodes.empty() ? nodes.front().type : !textures.empty() ? textures.front().type : kind;

  RedrawObserver observer(out);
  KelDocument document;
  Heading(out, 2, "CreateShader(\"" + kind + "\") and KelIRmaShaderSupport::SetShader on a new material");
  KelRmaAddMaterial(document, "Demo material", kind);
  out << "   the display was told " << observer.TakeCount() << " time(s)\n";

  Heading(out, 3, "KelIRmaParameter::SetValue on each parameter; every real change redraws the material");
  std::vector<SetValue> values;
  {
    KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(document, "Demo material"));
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) {
      KelString name, type;
      parameter->GetName(name);
      parameter->GetType(type);
      parameters.emplace_back(name.str(), type.str());
    }
    std::map<std::string, int> counts;
    for (const auto& parameter : parameters) {
      const KelRmaValueKind* valueKind = KelRmaFindValueKind(parameter.second);
      if (!valueKind) continue;
      if (valueKind->form == KelRmaValueForm::None) {
        out << "   link " << parameter.first << " to a new " << nodeKind << " node\n";
        KelRmaLinkParameter(document, "Demo material", parameter.first, nodeKind);
        observer.TakeCount();
        values.push_back({parameter.first, parameter.second, nodeKind, {}});
        continue;
      }
      int& index = counts[valueKind->type];
      const std::vector<std::string> words = DemoWords(*valueKind, index++);
      std::string joined;
      for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
      out << "   set " << parameter.first << " = " << joined << '\n';
      const std::string stored = KelRmaSetParameter(document, "Demo material", parameter.first, words);
      if (observer.TakeCount() == 0) out << "      (no event)\n";
      values.push_back({parameter.first, parameter.second, stored, words});
    }
    if (!values.empty() && values.front().type != "KelRmaVoid") {
      const SetValue& again = values.front();
      out << "   set " << again.name << " to the same value again\n";
      KelRmaSetParameter(document, "Demo material", again.name, again.words);
      const int events = observer.TakeCount();
      out << "      " << (events ? std::to_string(events) + " event(s)" : std::string("no event: the value did not change"))
          << '\n';
    }
  }
  KelRmaShowDocument(document, out);

  Heading(out, 4, "Save, close and reload");
  TemporaryFile file;
  KelRmaSaveDocument(document, file.Path());
  out << "   saved to " << file.Path() << '\n';
  std::unique_ptr<KelDocument> reloaded = KelRmaOpenDocument(file.Path());
  out << "   reloaded: " << reloaded->FeatureCount() << " features\n";

  Heading(out, 5, "A newer version of " + kind + " is installed");
  KelAddRoot(demoRoot);
  KelReloadCatalogs();
  KelRunExitCallbacks();  // ends the manager, which read the old registry
  KelRmaShaderManager::GetManager();
  for (const KelRmaKindInfo& info : KelRmaListKinds(1 | 2 | 256, ""))
    if (info.type == kind) out << "   " << kind << " is now at version " << info.version << " (root " << demoRoot << ")\n";

  Heading(out, 6, "UpgradeShader on the reloaded document");
  observer.Print(false);
  observer.TakeCount();
  const std::vector<KelRmaShaderUpgrade> upgrades = KelRmaUpgradeDocument(*reloaded);
  out << "   the upgrade told the display " << observer.TakeCount() << " time(s) while it carried the values\n";
  KelRmaPrintUpgrades(upgrades, out);

  Heading(out, 7, "The user's values after the upgrade");
  int lost = 0, carried = 0, retired = 0;
  {
    KelIRmaShader_var shader = KelRmaMaterialShader(KelRmaFindMaterial(*reloaded, "Demo material"));
    for (const SetValue& value : values) {
      KelIRmaParameter_var parameter;
      try {
        parameter = KelRmaFindParameter(shader, value.name);
      } catch (const KelRmaHostError&) {
      }
      KelString type;
      if (!parameter || KelFailed(parameter->GetType(type)) || type.str() != value.type) {
        out << "   " << value.name << ": not in the new version under that name and type\n";
        ++retired;
        continue;
      }
      std::string now;
      if (value.type == "KelRmaVoid") {
        KelIRmaShader* node = nullptr;
        parameter->GetNode(&node);
        KelIRmaShader_var linked(KelAdopt, node);
        KelString nodeType;
        if (linked) linked->GetType(nodeType);
        now = nodeType.str();
      } else {
        const KelRmaValueKind* valueKind = KelRmaFindValueKind(value.type);
        KelRmaValue stored;
        if (valueKind && KelSucceeded(parameter->GetValue(stored.Pointer(*valueKind))))
          now = KelRmaFormatValue(*valueKind, stored);
      }
      const bool same = now == value.value;
      out << "   " << value.name << ": " << (same ? "carried " : "LOST, now ") << (now.empty() ? "nothing" : now)
          << (same ? "" : " instead of " + value.value) << '\n';
      (same ? carried : lost) += 1;
    }
  }
  out << "   " << carried << " carried, " << lost << " lost, " << retired << " no longer in the kind\n";
  KelRmaShowDocument(*reloaded, out);
  return lost == 0 && carried > 0 ? 0 : 1;
}

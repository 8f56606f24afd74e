// KelRmaShaderManager: lifecycle, meta-class identity and registry filling.
// Listing and creation are in KelRmaShaderManagerCreate.cpp, the upgrade in
// KelRmaShaderManagerUpgrade.cpp, page navigation in
// KelRmaShaderManagerDialogs.cpp.
#include "manager/KelRmaShaderManager.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/KelRmaKindResources.h"
#include "platform/KelSystem.h"

namespace {

// A kind without a label is not offered; the factory's data is told once
// per kind and process, naming the message file the label is missing from.
void ReportUnlabelled(const std::string& type) {
  static auto* told = new std::set<std::string>();
  if (!told->insert(type).second) return;
  const std::vector<std::string> files = KelFindDataFiles("msg", type + ".msg");
  KelAddDataDiagnostic((files.empty() ? "share/kelrma/msg/" + type + ".msg (in no root)" : files.front()) +
                       ": no Label: shader kind " + type + " is not offered (give it a line `Label = ...`)");
}

}  // namespace

KelRmaShaderManager* KelRmaShaderManager::_manager = nullptr;
const KelMetaClass* KelRmaShaderManager::meta_object = nullptr;

KelRmaShaderManager* KelRmaShaderManager::GetManager() {
  if (_manager) return _manager;
  try {
    // Set while it is filled: a factory that asks for the manager then gets
    // this one rather than starting another.
    _manager = new KelRmaShaderManager();
    _manager->Init();
  } catch (...) {
    // No half-filled singleton stays behind: the next call starts again.
    delete _manager;
    _manager = nullptr;
    return nullptr;
  }
  KelCallOnExit(&KelRmaShaderManager::CleanUp, 3);
  return _manager;
}

KelRmaShaderManager::KelRmaShaderManager() : KelCommand(nullptr, nullptr) {}

// Member-wise, the base first.
KelRmaShaderManager::KelRmaShaderManager(KelRmaShaderManager&) = default;
KelRmaShaderManager& KelRmaShaderManager::operator=(const KelRmaShaderManager&) = default;

// Destroying _factories releases the factory references.
KelRmaShaderManager::~KelRmaShaderManager() { CleanUp(); }

int KelRmaShaderManager::CleanUp(int) {
  if (_manager) {
    KelRmaShaderManager* manager = _manager;
    _manager = nullptr;
    // Deleted, not released: the factory extensions hold references on the
    // manager, so its count never drops to zero while the registry holds them.
    delete manager;
  }
  return 0;
}

void KelRmaShaderManager::CleanUp() {
  _dialogParent = nullptr;
  _currentDialog = nullptr;
  _backButton = nullptr;
  _forwardButton = nullptr;
}

const KelMetaClass* KelRmaShaderManager::MetaObject() {
  if (!meta_object)
    meta_object = fct_RetrieveMetaObject("KelRmaShaderManager", Implementation, KelCommand::MetaObject(), "KelNull",
                                         "RenderingMaterial", sizeof(KelRmaShaderManager));
  return meta_object;
}

const KelMetaClass* KelRmaShaderManager::GetMetaObject() const { return MetaObject(); }

const IID& KelRmaShaderManager::ClassId() { return MetaObject()->ClassId(); }

const char* KelRmaShaderManager::ClassName() { return MetaObject()->ClassName(); }

const char* KelRmaShaderManager::IsA() const { return ClassName(); }

int KelRmaShaderManager::IsAKindOf(const char* name) const { return MetaObject()->IsAKindOf(name); }

KelBaseUnknown* KelRmaShaderManager::CreateItself() { return nullptr; }

void KelRmaShaderManager::Init() {
  if (!_factories.IsEmpty()) return;
  KelBaseUnknown* self = GetImpl(0);
  const KelMetaClass* meta = self ? self->GetMetaObject() : nullptr;
  if (!meta) return;
  for (const KelSupportedInterface* record = meta->ListOfSupportedInterface(); record; record = record->GetNext()) {
    const char* name = record->GetInterfaceName();
    if (!name || std::strcmp(name, KelIRmaShaderFactory::ClassName()) == 0) continue;
    if (!KelQueryFramework("KelRmaShaderManager", name, 0)) continue;
    KelBaseUnknown_var answer(KelAdopt, QueryInterface(name));
    if (!answer || !answer->IsAKindOf(KelIRmaShaderFactory::ClassName())) continue;
    KelIRmaShaderFactory_var factory(answer.get());
    if (!factory) continue;

    KelListValKelString types, outputs;
    if (KelFailed(factory->ListShaders(types, outputs)) || types.Size() != outputs.Size()) continue;

    // Read once per process, when the lists of a factory are first accepted.
    static const bool allShaders = KelGetEnv("KelRdgAllShaders") != nullptr;

    for (int i = 1; i <= types.Size(); ++i) {
      const KelString& type = types[i];
      const char* catalog = type.CastToCharPtr();
      KelUnicodeString label = KelMsgCatalog::BuildMessage(catalog, "Label", nullptr, 0, KelUnicodeString());
      if (label.IsNull() && !allShaders) {
        ReportUnlabelled(type.str());
        continue;
      }

      const int usage = KelRmaKindUsage(catalog);
      const int version = KelRmaKindVersion(catalog);

      // The handle on the factory as it answered: a handle query for
      // KelBaseUnknown would give the manager's own identity instead.
      _factories.Append(answer);
      _shaderTypes.Append(type);
      _outputTypes.Append(outputs[i]);
      _usages.Append(usage);
      _labels.Append(label.IsNull() ? KelUnicodeString(type) : label);
      _versions.Append(version);
    }
  }
}

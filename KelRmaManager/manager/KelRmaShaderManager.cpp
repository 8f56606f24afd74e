// KelRmaShaderManager: lifecycle, meta-class identity and registry filling.
// Listing and creation are in KelRmaShaderManagerCreate.cpp, the upgrade in
// KelRmaShaderManagerUpgrade.cpp, page navigation in
// KelRmaShaderManagerDialogs.cpp.
#include "manager/KelRmaShaderManager.h"

#include "platform/KelSystem.h"

KelRmaShaderManager* KelRmaShaderManager::_manager = nullptr;
const KelMetaClass* KelRmaShaderManager::meta_object = nullptr;

KelRmaShaderManager* KelRmaShaderManager::GetManager() {
  if (_manager) return _manager;
  _manager = new KelRmaShaderManager();
  _manager->Init();
  KelCallOnExit(&KelRmaShaderManager::CleanUp, 3);
  return _manager;
}

KelRmaShaderManager::KelRmaShaderManager()
    : KelCommand(nullptr, nullptr),
      _dialogParent(nullptr),
      _currentDialog(nullptr),
      _backButton(nullptr),
      _forwardButton(nullptr),
      _dialogPosition(0) {}

KelRmaShaderManager::KelRmaShaderManager(KelRmaShaderManager& other)
    : KelCommand(other),
      _factories(other._factories),
      _shaderTypes(other._shaderTypes),
      _outputTypes(other._outputTypes),
      _labels(other._labels),
      _usages(other._usages),
      _versions(other._versions),
      _dialogParent(other._dialogParent),
      _currentDialog(other._currentDialog),
      _backButton(other._backButton),
      _forwardButton(other._forwardButton),
      _dialogPosition(other._dialogPosition),
      _dialogHistory(other._dialogHistory) {}

KelRmaShaderManager& KelRmaShaderManager::operator=(const KelRmaShaderManager& other) {
  if (this == &other) return *this;
  KelCommand::operator=(other);
  _factories = other._factories;
  _shaderTypes = other._shaderTypes;
  _outputTypes = other._outputTypes;
  _labels = other._labels;
  _usages = other._usages;
  _versions = other._versions;
  _dialogParent = other._dialogParent;
  _currentDialog = other._currentDialog;
  _backButton = other._backButton;
  _forwardButton = other._forwardButton;
  _dialogPosition = other._dialogPosition;
  _dialogHistory = other._dialogHistory;
  return *this;
}

// The members go in reverse order of declaration; destroying _factories
// releases the factory references.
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
    meta_object = fct_RetrieveMetaObject("KelRmaShaderManager", Implementation, KelCommand::MetaObject(),
                                         "KelNull", "RenderingMaterial", sizeof(KelRmaShaderManager));
  return meta_object;
}

const KelMetaClass* KelRmaShaderManager::GetMetaObject() const { return MetaObject(); }

const IID& KelRmaShaderManager::ClassId() { return MetaObject()->ClassId(); }

const char* KelRmaShaderManager::ClassName() { return MetaObject()->ClassName(); }

const char* KelRmaShaderManager::IsA() const { return ClassName(); }

int KelRmaShaderManager::IsAKindOf(const char* name) const { return MetaObject()->IsAKindOf(name); }

KelBaseUnknown* KelRmaShaderManager::CreateItself() { return nullptr; }

void KelRmaShaderManager::Init() {}

HRESULT KelRmaShaderManager::ListAvailableShaders(unsigned int, KelString&, KelListValKelString&,
                                                  KelListValKelUnicodeString&) {
  return E_FAIL;
}

HRESULT KelRmaShaderManager::CreateShader(KelIContainer_var&, KelString&, KelIRmaShader**) { return E_FAIL; }

HRESULT KelRmaShaderManager::UpgradeShader(KelIRmaShader*) { return E_FAIL; }

HRESULT KelRmaShaderManager::SetDialogParent(KelDialog*, KelDlgPushButton*, KelDlgPushButton*) { return E_FAIL; }

HRESULT KelRmaShaderManager::BuildCurrentDialog(KelIMaterialEditorDialog_var&) { return E_FAIL; }

HRESULT KelRmaShaderManager::BuildBackDialog() { return E_FAIL; }

HRESULT KelRmaShaderManager::BuildForwardDialog() { return E_FAIL; }

// KelRmaShaderManager: the process-wide shader manager.
//
// One instance per process, reached through GetManager, which creates it,
// discovers the shader factories that frameworks add to this class as
// extensions, and fills the registry of shader kinds (type name, output type,
// label, usage flags, current version, factory). The registry does not change
// afterwards. The manager is deleted by an exit callback at process end.
//
// Usage flags: 1 material, 2 texture, 256 none, 0 unrestricted.
// Statuses: S_OK, E_FAIL, or a status passed on from the operation that gave it.
// Threading: the host's application thread only; no locks, except the
// one-time reads of the environment variable KelRdgAllShaders.
#ifndef KEL_MANAGER_KELRMASHADERMANAGER_H
#define KEL_MANAGER_KELRMASHADERMANAGER_H

#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDialog.h"
#include "platform/KelLists.h"
#include "platform/KelFeatureModeler.h"

class KEL_EXPORT KelRmaShaderManager : public KelCommand {
 public:
  // The singleton, created and filled on the first call; null when filling
  // it threw (nothing is kept, and the next call tries again).
  static KelRmaShaderManager* GetManager();

  // A copy (of every member) is not the singleton.
  KelRmaShaderManager(KelRmaShaderManager& other);
  KelRmaShaderManager& operator=(const KelRmaShaderManager& other);

  static const IID& ClassId();
  static const char* ClassName();
  static const KelMetaClass* MetaObject();
  static KelBaseUnknown* CreateItself();
  const KelMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* name) const override;

  // Appends to `shaderTypes` and `labels` the registered kinds that pass the
  // usage mask and the required output type (empty: any). Always S_OK.
  virtual HRESULT ListAvailableShaders(unsigned int usageMask, KelString& outputType, KelListValKelString& shaderTypes,
                                       KelListValKelUnicodeString& labels);
  // A new shader of kind `shaderType` in `container`, filled by its factory,
  // with the kind's version and label; *shader receives it with one reference.
  virtual HRESULT CreateShader(KelIContainer_var& container, KelString& shaderType, KelIRmaShader** shader);
  // Rebuilds `shader`'s parameters as its kind's current version makes them,
  // carrying the values of parameters whose name and type did not change.
  // When the kind's factory fails (or throws), the shader keeps its own
  // parameters, values, output type, usage and version, and the factory's
  // status is returned.
  virtual HRESULT UpgradeShader(KelIRmaShader* shader);

  // Material editor page navigation.
  virtual HRESULT SetDialogParent(KelDialog* parent, KelDlgPushButton* backButton, KelDlgPushButton* forwardButton);
  virtual HRESULT BuildCurrentDialog(KelIMaterialEditorDialog_var& builder);
  virtual HRESULT BuildBackDialog();
  virtual HRESULT BuildForwardDialog();

  static KelRmaShaderManager* _manager;
  static const KelMetaClass* meta_object;

 protected:
  KelRmaShaderManager();
  ~KelRmaShaderManager() override;

  // Exit callback: deletes the singleton. Always 0.
  static int CleanUp(int);
  // Forgets the dialog pointers.
  virtual void CleanUp();
  // Fills the registry (once per manager).
  virtual void Init();

 private:
  KelListValKelBaseUnknown_var _factories;
  KelListValKelString _shaderTypes;
  KelListValKelString _outputTypes;
  KelListValKelUnicodeString _labels;
  KelRawCollint _usages;
  KelRawCollint _versions;
  KelDialog* _dialogParent = nullptr;
  KelDialog* _currentDialog = nullptr;
  KelDlgPushButton* _backButton = nullptr;
  KelDlgPushButton* _forwardButton = nullptr;
  int _dialogPosition = 0;
  KelListValKelBaseUnknown_var _dialogHistory;
};

#endif

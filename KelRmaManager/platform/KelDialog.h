// The command and dialog toolkit, reduced to what the library relies on.
//
// KelCommand is the base of commands and dialogs. RequestDelayedDestruction
// marks a command for destruction when the host next runs its pending
// destructions (KelCommand::RunPendingDestructions); asked twice, the command
// is destroyed once. Dialogs are not drawn: they record their sensitivity so
// that a host or a test can read the last value set.
#ifndef KEL_PLATFORM_KELDIALOG_H
#define KEL_PLATFORM_KELDIALOG_H

#include <string>

#include "platform/KelBaseUnknown.h"
#include "platform/KelMetaClass.h"

class KEL_EXPORT KelCommand : public KelBaseUnknown {
 public:
  explicit KelCommand(KelCommand* father = nullptr, const char* name = nullptr);
  KelCommand(const KelCommand& other);
  KelCommand& operator=(const KelCommand& other);

  const KelMetaClass* GetMetaObject() const override;
  static const KelMetaClass* MetaObject();
  static const char* ClassName() { return "KelCommand"; }
  KelExtensionTable** ExtensionSlot() override { return &_extensions; }

  KelCommand* GetFatherCommand() const { return _father; }
  const char* GetName() const { return _name.c_str(); }

  // The command goes away later, once; the caller forgets it at once.
  virtual void RequestDelayedDestruction();
  bool IsDestructionRequested() const { return _destructionRequested; }
  // Destroys (releases) every command whose destruction was requested; returns
  // how many.
  static int RunPendingDestructions();

 protected:
  ~KelCommand() override;

 private:
  KelCommand* _father;
  std::string _name;
  bool _destructionRequested = false;
  KelExtensionTable* _extensions = nullptr;
};

// Sensitivity values.
constexpr unsigned long KelDlgSensitive = 8;
constexpr unsigned long KelDlgInsensitive = 16;

class KEL_EXPORT KelDialog : public KelCommand {
 public:
  KelDialog(KelDialog* parent, const char* name);
  const KelMetaClass* GetMetaObject() const override;
  static const KelMetaClass* MetaObject();

  KelDialog* GetParentDialog() const { return _parent; }
  virtual void SetSensitivity(unsigned long state) { _sensitivity = state; ++_sensitivityCalls; }
  // Last value given to SetSensitivity (0 before the first), and how many calls.
  unsigned long GetSensitivity() const { return _sensitivity; }
  int GetSensitivityCallCount() const { return _sensitivityCalls; }

 protected:
  ~KelDialog() override = default;

 private:
  KelDialog* _parent;
  unsigned long _sensitivity = 0;
  int _sensitivityCalls = 0;
};

class KEL_EXPORT KelDlgPushButton : public KelDialog {
 public:
  KelDlgPushButton(KelDialog* parent, const char* name) : KelDialog(parent, name) {}
  const KelMetaClass* GetMetaObject() const override;
  static const KelMetaClass* MetaObject();

 protected:
  ~KelDlgPushButton() override = default;
};

#endif

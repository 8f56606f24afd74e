// The command and dialog toolkit, reduced to what the library relies on.
//
// KelCommand is the base of commands and dialogs. RequestDelayedDestruction
// marks a command for destruction when the host next runs its pending
// destructions (KelCommand::RunPendingDestructions, also run by the exit
// callbacks); asked twice, the command is destroyed once. These dialogs are
// not drawn: they record their sensitivity so that a host or a test can read
// the last value set. The mirrored backend (KelDlgMirror.h) derives dialogs
// that a remote page shows and acts on.
//
// Ownership: a command is reference-counted like any component; its creator's
// reference is the one that RequestDelayedDestruction hands to the pending
// list. Father commands and parent dialogs are plain pointers: a child does
// not keep its parent alive.
//
// Threading: application thread only.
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

  // The father given at construction (no reference), or null.
  KelCommand* GetFatherCommand() const { return _father; }
  // The name given at construction ("" for none); never null.
  const char* GetName() const { return _name.c_str(); }

  // The command goes away later, once; the caller forgets it at once (its
  // reference now belongs to the pending list). Asking again does nothing.
  virtual void RequestDelayedDestruction();
  bool IsDestructionRequested() const { return _destructionRequested; }
  // Releases the pending list's reference on every command whose destruction
  // was requested (a command still referenced elsewhere lives on), including
  // those requested meanwhile; returns how many.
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

  // The parent given at construction (no reference), or null.
  KelDialog* GetParentDialog() const { return _parent; }
  // Records `state` (KelDlgSensitive or KelDlgInsensitive).
  virtual void SetSensitivity(unsigned long state) {
    _sensitivity = state;
    ++_sensitivityCalls;
  }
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

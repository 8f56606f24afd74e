// Commands, dialogs and their delayed destruction.
#include "platform/KelDialog.h"

#include <algorithm>
#include <vector>

#include "platform/KelDictionary.h"
#include "platform/KelSystem.h"

namespace {

// Implements the base command, the dialog and the push button, and puts off the destruction of
// commands. RequestDelayedDestruction flags a command and appends it to one process-wide list;
// RunPendingDestructions later empties that list and releases each command once. The first request
// also registers an exit callback, which releases what is left at the end. Flag and list must
// change together, because the destructor searches the list only when the flag is set.
struct PendingDestructions {
  std::vector<KelCommand*> commands;
  bool exitCallbackRegistered = false;
};

PendingDestructions& Pending() {
  static auto* pending = new PendingDestructions();
  return *pending;
}

// Commands still pending when the process ends are destroyed then.
int RunPendingAtExit(int) {
  // Reset before the run, so that a request made by a command destroyed here registers the
  // callback again.
  Pending().exitCallbackRegistered = false;
  KelCommand::RunPendingDestructions();
  return 0;
}

}  // namespace

KelCommand::KelCommand(KelCommand* father, const char* name) : _father(father), _name(name ? name : "") {}

KelCommand::KelCommand(const KelCommand& other) : KelBaseUnknown(other), _father(other._father), _name(other._name) {}

KelCommand& KelCommand::operator=(const KelCommand& other) {
  // Flag and extension table stay as they are: a queued target is still in the list after the
  // assignment.
  if (this != &other) {
    _father = other._father;
    _name = other._name;
  }
  return *this;
}

KelCommand::~KelCommand() {
  if (_destructionRequested) {
    // Only reached when a reference was dropped too often; the list must not
    // keep a dangling pointer.
    auto& list = Pending().commands;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  KelDestroyExtensionTable(_extensions);
}

const KelMetaClass* KelCommand::MetaObject() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject("KelCommand", Implementation, KelBaseUnknown::MetaObject(),
                                                           "KelCommand", "KelPlatform", sizeof(KelCommand));
  return meta;
}
const KelMetaClass* KelCommand::GetMetaObject() const { return MetaObject(); }

void KelCommand::RequestDelayedDestruction() {
  if (_destructionRequested) return;
  _destructionRequested = true;
  PendingDestructions& pending = Pending();
  pending.commands.push_back(this);
  if (!pending.exitCallbackRegistered) {
    pending.exitCallbackRegistered = true;
    KelCallOnExit(RunPendingAtExit, 0);
  }
}

int KelCommand::RunPendingDestructions() {
  int count = 0;
  // Destroying a command may request the destruction of others: run until
  // the list stays empty.
  while (!Pending().commands.empty()) {
    std::vector<KelCommand*> batch;
    // The swap leaves the shared list empty, so requests made during the loop go there without
    // disturbing the iteration. If releasing A queues B, a second pass takes B and the count is 2.
    batch.swap(Pending().commands);
    for (KelCommand* command : batch) {
      // Cleared before Release, so that a command surviving this one dropped reference can be
      // queued again.
      command->_destructionRequested = false;
      command->Release();
      ++count;
    }
  }
  return count;
}

const KelMetaClass* KelDialog::MetaObject() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject("KelDialog", Implementation, KelCommand::MetaObject(),
                                                           "KelDialog", "KelPlatform", sizeof(KelDialog));
  return meta;
}
const KelMetaClass* KelDialog::GetMetaObject() const { return MetaObject(); }

KelDialog::KelDialog(KelDialog* parent, const char* name) : KelCommand(parent, name), _parent(parent) {}

const KelMetaClass* KelDlgPushButton::MetaObject() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject("KelDlgPushButton", Implementation, KelDialog::MetaObject(),
                                                           "KelDlgPushButton", "KelPlatform", sizeof(KelDlgPushButton));
  return meta;
}
const KelMetaClass* KelDlgPushButton::GetMetaObject() const { return MetaObject(); }

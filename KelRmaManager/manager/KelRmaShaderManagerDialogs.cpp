// KelRmaShaderManager: back and forward navigation between the shader pages
// of the material editor.
#include "manager/KelRmaShaderManager.h"

namespace {

// A handle on the builder pointer itself. Building a KelBaseUnknown_var from
// it would query for KelBaseUnknown and keep the extended object instead.
KelBaseUnknown_var KeepBuilder(KelIMaterialEditorDialog* builder) { return KelBaseUnknown_var(KelShare, builder); }

void SetButton(KelDlgPushButton* button, bool sensitive) {
  if (button) button->SetSensitivity(sensitive ? KelDlgSensitive : KelDlgInsensitive);
}

}  // namespace

HRESULT KelRmaShaderManager::SetDialogParent(KelDialog* parent, KelDlgPushButton* backButton,
                                             KelDlgPushButton* forwardButton) {
  _dialogParent = parent;
  _dialogPosition = 0;
  _dialogHistory.RemoveAll();
  if (!parent) {
    // The page shown is forgotten, not destroyed.
    _currentDialog = nullptr;
    _backButton = nullptr;
    _forwardButton = nullptr;
  } else {
    _backButton = backButton;
    _forwardButton = forwardButton;
  }
  return S_OK;
}

namespace {

// Asks the page shown to go away and forgets it.
void DropPage(KelDialog*& page) {
  if (page) page->RequestDelayedDestruction();
  page = nullptr;
}

}  // namespace

HRESULT KelRmaShaderManager::BuildCurrentDialog(KelIMaterialEditorDialog_var& builder) {
  if (!_dialogParent || !builder) return E_FAIL;
  DropPage(_currentDialog);
  _currentDialog = builder->BuildDialog(_dialogParent);
  for (int last = _dialogHistory.Size(); last > _dialogPosition; --last) _dialogHistory.RemovePosition(last);
  _dialogHistory.Append(KeepBuilder(builder));
  _dialogPosition = _dialogHistory.Size();
  SetButton(_backButton, _dialogPosition > 1);
  SetButton(_forwardButton, false);
  return S_OK;
}

HRESULT KelRmaShaderManager::BuildBackDialog() {
  if (!_dialogParent || _dialogHistory.Size() < 2 || _dialogPosition < 2) return E_FAIL;
  DropPage(_currentDialog);
  KelIMaterialEditorDialog_var builder(_dialogHistory[_dialogPosition - 1].get());
  if (!builder) return E_FAIL;
  _currentDialog = builder->BuildDialog(_dialogParent);
  --_dialogPosition;
  SetButton(_backButton, _dialogPosition > 1);
  SetButton(_forwardButton, true);
  return S_OK;
}

HRESULT KelRmaShaderManager::BuildForwardDialog() {
  const int size = _dialogHistory.Size();
  if (!_dialogParent || _dialogPosition >= size) return E_FAIL;
  DropPage(_currentDialog);
  KelIMaterialEditorDialog_var builder(_dialogHistory[_dialogPosition + 1].get());
  if (!builder) return E_FAIL;
  _currentDialog = builder->BuildDialog(_dialogParent);
  ++_dialogPosition;
  SetButton(_backButton, true);
  SetButton(_forwardButton, _dialogPosition < size);
  return S_OK;
}

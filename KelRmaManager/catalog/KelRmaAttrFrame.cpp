// The plain attribute operations shared by the library's extensions.
#include "catalog/KelRmaAttrFrame.h"

HRESULT KelRmaSetText(KelBaseUnknown* extension, KelRmaKeyGetter key, const KelString& text) {
  KelRmaAttrFrame frame(extension, key);
  if (!frame.IsOpen()) return E_FAIL;
  frame->SetString(frame.Key(), KelUnicodeString(text), 0);
  return S_OK;
}

HRESULT KelRmaGetText(KelBaseUnknown* extension, KelRmaKeyGetter key, KelString& text) {
  KelRmaAttrFrame frame(extension, key);
  if (!frame.IsValuated()) return E_FAIL;
  text = KelString(frame->GetString(frame.Key(), 0).str());
  return S_OK;
}

HRESULT KelRmaSetInteger(KelBaseUnknown* extension, KelRmaKeyGetter key, int value) {
  KelRmaAttrFrame frame(extension, key);
  if (!frame.IsOpen()) return E_FAIL;
  frame->SetInteger(frame.Key(), value, 0);
  return S_OK;
}

HRESULT KelRmaGetInteger(KelBaseUnknown* extension, KelRmaKeyGetter key, int& value) {
  KelRmaAttrFrame frame(extension, key);
  if (!frame.IsValuated()) return E_FAIL;
  value = frame->GetInteger(frame.Key(), 0);
  return S_OK;
}

HRESULT KelRmaGetTypeName(KelBaseUnknown* extension, KelString& type) {
  KelISpecObject_var feature(extension->GetImpl());
  if (!feature) return E_FAIL;
  type = KelString(feature->GetTypeName().str());
  return S_OK;
}

// The plain attribute operations shared by the library's extensions.
#include "catalog/KelRmaAttrFrame.h"

namespace {

HRESULT SetText(const KelRmaAttrFrame& frame, const KelString& text) {
  // Open is enough for a write: the attribute need not hold a value yet.
  if (!frame.IsOpen()) return E_FAIL;
  frame->SetString(frame.Key(), KelUnicodeString(text), 0);
  return S_OK;
}

HRESULT GetText(const KelRmaAttrFrame& frame, KelString& text) {
  // An attribute without a value fails here too, before `text` is assigned.
  if (!frame.IsValuated()) return E_FAIL;
  text = KelString(frame->GetString(frame.Key(), 0).str());
  return S_OK;
}

}  // namespace

HRESULT KelRmaSetText(KelISpecAttrAccess* access, KelRmaKeyGetter key, const KelString& text) {
  // The temporary frame lives to the end of the full expression, so it outlasts the write. The
  // constructor over an attribute access is the exact match here, so no reference is taken.
  return SetText(KelRmaAttrFrame(access, key), text);
}
HRESULT KelRmaGetText(KelISpecAttrAccess* access, KelRmaKeyGetter key, KelString& text) {
  return GetText(KelRmaAttrFrame(access, key), text);
}

HRESULT KelRmaSetInteger(KelISpecAttrAccess* access, KelRmaKeyGetter key, int value) {
  KelRmaAttrFrame frame(access, key);
  if (!frame.IsOpen()) return E_FAIL;
  frame->SetInteger(frame.Key(), value, 0);
  return S_OK;
}

HRESULT KelRmaGetInteger(KelISpecAttrAccess* access, KelRmaKeyGetter key, int& value) {
  KelRmaAttrFrame frame(access, key);
  if (!frame.IsValuated()) return E_FAIL;
  value = frame->GetInteger(frame.Key(), 0);
  return S_OK;
}

HRESULT KelRmaGetTypeName(KelBaseUnknown* extension, KelString& type) {
  // No attribute is read, so no key or frame is needed; the handle holds the feature until `type`
  // is assigned.
  KelISpecObject_var feature(extension->GetImpl());
  if (!feature) return E_FAIL;
  type = KelString(feature->GetTypeName().str());
  return S_OK;
}

#include "shader/KelRmaShaderFeature.h"

#include <memory>

#include "catalog/KelRmaAttrFrame.h"
#include "catalog/KelRmaStartUps.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

typedef KelKeySetKelRmaCatalog Keys;

HRESULT KelRmaShaderFeature::GetType(KelString& type) { return KelRmaGetTypeName(this, type); }

HRESULT KelRmaShaderFeature::SetOutputType(const KelString& outputType) {
  return KelRmaSetText(Access(), &Keys::GetKeyKelRmaShaderOutputType, outputType);
}

HRESULT KelRmaShaderFeature::GetOutputType(KelString& outputType) {
  return KelRmaGetText(Access(), &Keys::GetKeyKelRmaShaderOutputType, outputType);
}

HRESULT KelRmaShaderFeature::SetUsage(int usage) {
  return KelRmaSetInteger(Access(), &Keys::GetKeyKelRmaShaderUsage, usage);
}

HRESULT KelRmaShaderFeature::GetUsage(int& usage) {
  return KelRmaGetInteger(Access(), &Keys::GetKeyKelRmaShaderUsage, usage);
}

HRESULT KelRmaShaderFeature::SetVersion(int version) {
  return KelRmaSetInteger(Access(), &Keys::GetKeyKelRmaShaderVersion, version);
}

HRESULT KelRmaShaderFeature::GetVersion(int& version) {
  return KelRmaGetInteger(Access(), &Keys::GetKeyKelRmaShaderVersion, version);
}

HRESULT KelRmaShaderFeature::AddParameter(KelBaseUnknown* parameter) {
  return ChangeList(&Keys::GetKeyKelRmaShaderParameters, parameter, ListChange::Append);
}

HRESULT KelRmaShaderFeature::CreateParameter(const KelString& name, const KelString& type,
                                             KelIRmaParameter** parameter) {
  if (!parameter) return E_FAIL;
  *parameter = nullptr;
  KelRmaAttrFrame frame(Access(), &Keys::GetKeyKelRmaShaderParameters);
  if (!frame.IsOpen()) return E_FAIL;
  KelISpecObject* self = Feature();
  if (!self) return E_FAIL;
  KelIContainer_var container(KelAdopt, self->GetContainer());
  if (!container) return E_FAIL;

  KelISpecObject_var created;
  HRESULT hr = KelRmaInstanciate(type, container, KelUnicodeString(), created);
  // No feature is a failure, whatever the code said.
  if (!created) return KelFailed(hr) ? hr : E_FAIL;

  frame->SetSpecObject(frame.Key(), created, 0, false, 0);
  // The parameter stays in the list even when it cannot be queried or named,
  // but the caller gets it only named.
  KelIRmaParameter_var made;
  hr = created->QueryInterface(KelIRmaParameter::ClassId(), reinterpret_cast<void**>(made.Put()));
  if (!made) return KelFailed(hr) ? hr : E_FAIL;
  hr = made->SetName(name);
  if (KelSucceeded(hr)) {
    KelRmaParameterKeeper::Keep(made);
    *parameter = made.Detach();
  }
  return hr;
}

HRESULT KelRmaShaderFeature::ListParameters(KelListPtrKelBaseUnknown*& list) {
  return ListFeatures<KelIRmaParameter>(&Keys::GetKeyKelRmaShaderParameters, list);
}

HRESULT KelRmaShaderFeature::AddNode(KelBaseUnknown* node) {
  return ChangeList(&Keys::GetKeyKelRmaShaderNodes, node, ListChange::Append);
}

HRESULT KelRmaShaderFeature::RemoveNode(KelBaseUnknown* node) {
  return ChangeList(&Keys::GetKeyKelRmaShaderNodes, node, ListChange::Remove);
}

HRESULT KelRmaShaderFeature::ListNodes(KelListPtrKelBaseUnknown*& list) {
  return ListFeatures<KelIRmaShader>(&Keys::GetKeyKelRmaShaderNodes, list);
}

// An empty label is built again on the next GetAlias.
void KelRmaShaderFeature::SetAlias(const KelUnicodeString& alias) { _label = alias; }

KelUnicodeString KelRmaShaderFeature::GetAlias() {
  if (!_label.IsNull()) return _label;
  KelString type;
  if (KelFailed(GetType(type))) return _label;
  _label = KelMsgCatalog::BuildMessage(type.CastToCharPtr(), "Label", nullptr, 0, KelUnicodeString());
  if (_label.IsNull()) _label = KelUnicodeString(type);
  return _label;
}

// --- the extended feature ---

// The extension holds the feature: its interfaces are asked once and kept
// without a reference. A detached extension (the feature went first) has
// none.
KelISpecAttrAccess* KelRmaShaderFeature::Access() {
  LoadFeature();
  return _access;
}

KelISpecObject* KelRmaShaderFeature::Feature() {
  LoadFeature();
  return _feature;
}

void KelRmaShaderFeature::LoadFeature() {
  KelBaseUnknown* feature = GetImpl();
  if (feature == this) {
    _access = nullptr;
    _feature = nullptr;
    _featureLoaded = false;
    return;
  }
  if (_featureLoaded) return;
  _featureLoaded = true;
  _access = KelISpecAttrAccess_var(feature).get();
  _feature = KelISpecObject_var(feature).get();
}

// --- keeping made parameters ---

namespace {
KelRmaParameterKeeper* g_keeper = nullptr;  // the innermost living keeper
}  // namespace

KelRmaParameterKeeper::KelRmaParameterKeeper() : _outer(g_keeper) {
  g_keeper = this;
  try {
    _kept.reserve(32);  // a usual kind's parameters without a reallocation
  } catch (...) {
  }
}

KelRmaParameterKeeper::~KelRmaParameterKeeper() { g_keeper = _outer; }

void KelRmaParameterKeeper::Keep(KelIRmaParameter* parameter) {
  if (!g_keeper) return;
  try {
    g_keeper->_kept.emplace_back(KelShare, parameter);
  } catch (...) {
    // Keeping only saves work later: a parameter not kept is made again.
  }
}

// --- shared frames ---

// Appends the component's feature to the list attribute, or takes it off.
// No test for duplicates or presence: that is the feature modeler's.
HRESULT KelRmaShaderFeature::ChangeList(KelRmaKeyGetter key, KelBaseUnknown* component, ListChange change) {
  KelRmaAttrFrame frame(Access(), key);
  if (!frame.IsOpen()) return E_FAIL;
  KelISpecObject_var feature(component);
  if (!feature) return E_FAIL;
  if (change == ListChange::Remove) frame->RemoveSpecObject(frame.Key(), feature);
  else frame->SetSpecObject(frame.Key(), feature, 0, false, 0);
  return S_OK;
}

// Appends to `list` (created when null and something qualifies) the
// interface I of every linked feature that answers it, in list order.
template <class I>
HRESULT KelRmaShaderFeature::ListFeatures(KelRmaKeyGetter key, KelListPtrKelBaseUnknown*& list) {
  KelRmaAttrFrame frame(Access(), key);
  if (!frame.IsValuated()) return E_FAIL;
  std::unique_ptr<KelListValKelBaseUnknown_var> linked(frame->ListSpecObjects(frame.Key(), 0));
  if (!linked) return S_OK;
  for (int i = 1; i <= linked->Size(); ++i) {
    KelVar<I> element((*linked)[i].get());
    if (!element) continue;
    if (!list) list = new KelListPtrKelBaseUnknown();
    list->Append(element.Detach());  // the caller's reference
  }
  return S_OK;
}

#include "parameters/KelRmaParameterBase.h"

#include <memory>

#include "catalog/KelRmaAttrFrame.h"
#include "catalog/KelRmaMaterialEvent.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

KelRmaParameterBase::KelRmaParameterBase() = default;

KelRmaParameterBase::~KelRmaParameterBase() = default;

HRESULT KelRmaParameterBase::SetName(const KelString& name) {
  return KelRmaSetText(Access(), &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterName, name);
}

HRESULT KelRmaParameterBase::GetName(KelString& name) {
  return KelRmaGetText(Access(), &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterName, name);
}

HRESULT KelRmaParameterBase::GetType(KelString& type) { return KelRmaGetTypeName(this, type); }

HRESULT KelRmaParameterBase::SetValue(const void*) { return E_FAIL; }

HRESULT KelRmaParameterBase::GetValue(void*) { return E_FAIL; }

HRESULT KelRmaParameterBase::SetNode(KelIRmaShader* node) {
  KelRmaAttrFrame frame(this, &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode);
  if (!frame.IsOpen()) return E_FAIL;

  HRESULT result = E_FAIL;
  if (node) {
    // Connect: a node connected before is replaced, and stays in its shader.
    KelISpecObject_var nodeFeature(node);
    if (nodeFeature) {
      frame->SetSpecObject(frame.Key(), nodeFeature, 0, false, 0);
      result = S_OK;
    }
  } else {
    // Disconnect: once no parameter links the old node any more, its shader
    // no longer needs it.
    KelISpecObject_var oldNode(KelAdopt, frame->GetSpecObject(frame.Key(), 0));
    frame->UnsetValue(frame.Key());
    if (oldNode) {
      std::unique_ptr<KelListOfPointingAttributes> pointing(
          oldNode->ListPointingAttributes("KelIRmaParameter", KelUnicodeString(), KelUnicodeString()));
      // The platform answers "nothing links it" with no list at all.
      if (!pointing || pointing->Size() == 0) {
        KelISpecObject_var father(KelAdopt, oldNode->GetFather());
        KelIRmaShader_var fatherShader(father.get());
        if (fatherShader) {
          KelIRmaShader* oldShader = nullptr;
          result = oldNode->QueryInterface(KelIRmaShader::ClassId(), reinterpret_cast<void**>(&oldShader));
          KelIRmaShader_var oldShaderHandle(KelAdopt, oldShader);
          if (KelSucceeded(result)) result = fatherShader->RemoveNode(oldShaderHandle);
        }
      }
    }
  }
  NotifyChange();
  return result;
}

HRESULT KelRmaParameterBase::GetNode(KelIRmaShader** node) {
  if (!node) return E_FAIL;
  KelRmaAttrFrame frame(this, &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode);
  if (!frame.IsValuated()) return E_FAIL;
  KelISpecObject_var linked(KelAdopt, frame->GetSpecObject(frame.Key(), 0));
  if (!linked) return E_FAIL;
  return linked->QueryInterface(KelIRmaShader::ClassId(), reinterpret_cast<void**>(node));
}

// A parameter's label comes only from its shader's catalog or its name.
void KelRmaParameterBase::SetAlias(const KelUnicodeString&) {}

KelUnicodeString KelRmaParameterBase::GetAlias() {
  LoadLabel();
  return _label;
}

void KelRmaParameterBase::LoadLabel() {
  if (_labelLoaded) return;
  _labelLoaded = true;  // also when nothing is found: it is not looked for again

  // Label: "<name>.Label" in the catalog of the shader's type, else the name.
  KelISpecObject_var self(GetImpl());
  if (!self) return;
  KelISpecObject_var father(KelAdopt, self->GetFather());
  KelIRmaShader_var shader(father.get());
  KelString catalog, name;
  if (shader && KelSucceeded(shader->GetType(catalog)) && KelSucceeded(GetName(name))) {
    const KelString key = name + ".Label";
    _label = KelMsgCatalog::BuildMessage(catalog.CastToCharPtr(), key.CastToCharPtr(), nullptr, 0,
                                         KelUnicodeString(static_cast<const char*>(nullptr)));
    if (_label.IsNull()) _label = KelUnicodeString(name);
  }
}

void KelRmaParameterBase::LoadOwner() {
  if (_ownerLoaded) return;
  _ownerLoaded = true;  // also when nothing is found: it is not looked for again

  // The first feature above the parameter's own shader that answers
  // KelIRmaShaderSupport (the rendering material), through any number of
  // enclosing shaders.
  KelISpecObject_var self(GetImpl());
  if (!self) return;
  KelISpecObject_var current(KelAdopt, self->GetFather());
  if (!current) return;
  for (;;) {
    KelISpecObject_var next(KelAdopt, current->GetFather());
    if (!next) break;
    current = std::move(next);
    const KelIRmaShaderSupport_var support(current.get());
    if (!support) continue;
    _owner = KelRmaMaterialNotifier(support.get());
    break;
  }
}

void KelRmaParameterBase::NotifyChange() {
  LoadOwner();
  _owner.Notify();
}

KelISpecAttrAccess* KelRmaParameterBase::LoadAccess() {
  KelBaseUnknown* feature = GetImpl();
  if (feature == this) return nullptr;  // detached: the feature may be gone
  if (!_accessLoaded) {
    _accessLoaded = true;
    _access = KelISpecAttrAccess_var(feature).get();  // the feature outlives this object
  }
  return _access;
}

HRESULT KelRmaParameterBase::AskDefaultValue(void* value) {
  KelIRmaParameterDialog_var dialog(this);
  if (!dialog) return E_FAIL;
  return dialog->GetDefaultValue(value);
}

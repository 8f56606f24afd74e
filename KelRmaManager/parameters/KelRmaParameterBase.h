// KelRmaParameterBase: the behaviour every shader parameter shares.
//
// A data extension of a parameter feature. It serves the name, the type name
// and the sub-shader link of KelIRmaParameter, the display label of
// KelIAlias, and offers its subclasses NotifyChange, which tells the display
// that the material carrying the parameter changed.
//
// The label is built once per extension object, on the first GetAlias; the
// owning material is looked up once per object, on the first SetNode past its
// attribute test or NotifyChange, without building the label. What was not
// found then is not looked for again. The object holds references on the
// owner's KelIRmaShaderSupport and its events, and keeps the feature's attribute access
// (no reference: the extension holds the feature).
//
// Results: S_OK, E_FAIL, or a code passed on from the platform (SetNode,
// GetNode). The base's SetValue and GetValue always fail.
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_PARAMETERS_KELRMAPARAMETERBASE_H
#define KEL_PARAMETERS_KELRMAPARAMETERBASE_H

#include "catalog/KelRmaExtensionClass.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaMaterialEvent.h"
#include "platform/KelDictionary.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelString.h"

class KelRmaParameterBase : public KelDataExtension {
  KEL_RMA_DECLARE_CLASS(KelRmaParameterBase)

 public:
  KelRmaParameterBase();
  ~KelRmaParameterBase() override;

  // KelIRmaParameter
  virtual HRESULT SetName(const KelString& name);
  virtual HRESULT GetName(KelString& name);
  virtual HRESULT GetType(KelString& type);
  virtual HRESULT SetValue(const void* value);
  virtual HRESULT GetValue(void* value);
  virtual HRESULT SetNode(KelIRmaShader* node);
  virtual HRESULT GetNode(KelIRmaShader** node);
  // KelIAlias
  virtual void SetAlias(const KelUnicodeString& alias);
  virtual KelUnicodeString GetAlias();

 protected:
  // Builds the label, once per object.
  void LoadLabel();
  // Finds the owner, once per object.
  void LoadOwner();
  // Sends the graphic-material change event on the owner, if there is one.
  void NotifyChange();
  // The default value of the parameter's editor for a parameter without a
  // stored value: that call's result, or E_FAIL when there is no editor.
  HRESULT AskDefaultValue(void* value);
  // The attribute access of the extended feature, or null (no feature, or
  // the extension was detached from it); no reference for the caller.
  // Inline once found: an extension is attached to its feature once, for its
  // whole life, and holds the feature.
  KelISpecAttrAccess* Access() { return _access ? _access : LoadAccess(); }

 private:
  KelISpecAttrAccess* LoadAccess();

  bool _labelLoaded = false;
  bool _ownerLoaded = false;
  bool _accessLoaded = false;
  KelISpecAttrAccess* _access = nullptr;
  KelUnicodeString _label;
  KelRmaMaterialNotifier _owner;  // of the owner's KelIRmaShaderSupport
};

#endif

// Interfaces of the rendering-material framework.
//
// Served by this library: KelIRmaShader (shader features), KelIRmaParameter
// (parameter features), KelIRmaShaderSupport (rendering materials); KelIAlias
// is the base library's (platform/KelIAlias.h).
// Implemented by other frameworks and called by this library:
// KelIRmaShaderFactory, KelIRmaParameterDialog, KelIMaterialEditorDialog,
// KelIRenderingMaterial.
//
// Results: S_OK (0) or E_FAIL (0x80004005), or a code passed on from the
// platform. Interface pointers handed out through out arguments and lists
// carry one reference for the caller; lists are deleted by the caller.
//
// Each interface comes with its `_var` typedef and its binding template
// TIE<Interface><Impl>, which forwards every operation to the implementation's
// member of the same name.
#ifndef KEL_CATALOG_KELRMAINTERFACES_H
#define KEL_CATALOG_KELRMAINTERFACES_H

#include "platform/KelDialog.h"
#include "platform/KelDictionary.h"
#include "platform/KelIAlias.h"
#include "platform/KelLists.h"
#include "platform/KelString.h"
#include "platform/KelVar.h"

class KelIRmaParameter;

class KelIRmaShader : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShader)
 public:
  virtual HRESULT GetType(KelString& type) = 0;
  virtual HRESULT SetOutputType(const KelString& outputType) = 0;
  virtual HRESULT GetOutputType(KelString& outputType) = 0;
  virtual HRESULT SetUsage(int usage) = 0;
  virtual HRESULT GetUsage(int& usage) = 0;
  virtual HRESULT SetVersion(int version) = 0;
  virtual HRESULT GetVersion(int& version) = 0;
  virtual HRESULT AddParameter(KelBaseUnknown* parameter) = 0;
  virtual HRESULT CreateParameter(const KelString& name, const KelString& type,
                                  KelIRmaParameter** parameter) = 0;
  // Appends KelIRmaParameter pointers (one reference each) to `list`, creating
  // it when null.
  virtual HRESULT ListParameters(KelListPtrKelBaseUnknown*& list) = 0;
  virtual HRESULT AddNode(KelBaseUnknown* node) = 0;
  virtual HRESULT RemoveNode(KelBaseUnknown* node) = 0;
  // Appends KelIRmaShader pointers (one reference each) to `list`, creating it
  // when null.
  virtual HRESULT ListNodes(KelListPtrKelBaseUnknown*& list) = 0;
};

class KelIRmaParameter : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaParameter)
 public:
  virtual HRESULT SetName(const KelString& name) = 0;
  virtual HRESULT GetName(KelString& name) = 0;
  virtual HRESULT GetType(KelString& type) = 0;
  // The pointee type depends on the kind: bool (KelRmaBoolean), int
  // (KelRmaInteger), float (KelRmaScalar), KelString (KelRmaString, and the
  // file name of KelRmaTexture), float[4] (KelRmaColor), float[3]
  // (KelRmaVector), float[16] (KelRmaMatrix). KelRmaVoid has no value.
  virtual HRESULT SetValue(const void* value) = 0;
  virtual HRESULT GetValue(void* value) = 0;
  virtual HRESULT SetNode(KelIRmaShader* node) = 0;
  virtual HRESULT GetNode(KelIRmaShader** node) = 0;
};

class KelIRmaShaderSupport : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShaderSupport)
 public:
  virtual HRESULT SetShader(KelIRmaShader* shader) = 0;
  virtual HRESULT GetShader(KelIRmaShader** shader) = 0;
  virtual HRESULT UpdateStartUps() = 0;
};

// A family of shader kinds. Frameworks implement an interface derived from
// this one as an extension of the KelRmaShaderManager class.
class KelIRmaShaderFactory : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShaderFactory)
 public:
  // Appends, in step, the type names of the kinds provided and their output
  // types.
  virtual HRESULT ListShaders(KelListValKelString& shaderTypes, KelListValKelString& outputTypes) = 0;
  // Gives `shader` the parameters of its kind's current version.
  virtual HRESULT InitShader(KelIRmaShader* shader) = 0;
};

class KelIRmaParameterDialog : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaParameterDialog)
 public:
  // Writes a default of the parameter's value type through `value`.
  virtual HRESULT GetDefaultValue(void* value) = 0;
};

class KelIMaterialEditorDialog : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIMaterialEditorDialog)
 public:
  // Builds the page as a child of `parent` and returns it.
  virtual KelDialog* BuildDialog(KelDialog* parent) = 0;
};

class KelIRenderingMaterial : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRenderingMaterial)
 public:
  virtual HRESULT SetShader(KelIRmaShader* shader) = 0;
  // The material's shader with one reference for the caller, or null.
  virtual KelIRmaShader* GetShader() = 0;
};

typedef KelVar<KelIRmaShader> KelIRmaShader_var;
typedef KelVar<KelIRmaParameter> KelIRmaParameter_var;
typedef KelVar<KelIRmaShaderSupport> KelIRmaShaderSupport_var;
typedef KelVar<KelIRmaShaderFactory> KelIRmaShaderFactory_var;
typedef KelVar<KelIRmaParameterDialog> KelIRmaParameterDialog_var;
typedef KelVar<KelIMaterialEditorDialog> KelIMaterialEditorDialog_var;
typedef KelVar<KelIRenderingMaterial> KelIRenderingMaterial_var;

#define KEL_RMA_IID(n) {0x2c9d5e70, 0x4b1a, 0x4f3e, {0x8d, 0x22, 0x71, 0x0a, 0x00, 0x00, 0x00, n}}
KEL_DEFINE_INTERFACE(KelIRmaShader, KelBaseUnknown, KEL_RMA_IID(0x01))
KEL_DEFINE_INTERFACE(KelIRmaParameter, KelBaseUnknown, KEL_RMA_IID(0x02))
KEL_DEFINE_INTERFACE(KelIRmaShaderSupport, KelBaseUnknown, KEL_RMA_IID(0x03))
KEL_DEFINE_INTERFACE(KelIRmaShaderFactory, KelBaseUnknown, KEL_RMA_IID(0x04))
KEL_DEFINE_INTERFACE(KelIRmaParameterDialog, KelBaseUnknown, KEL_RMA_IID(0x05))
KEL_DEFINE_INTERFACE(KelIMaterialEditorDialog, KelBaseUnknown, KEL_RMA_IID(0x06))
KEL_DEFINE_INTERFACE(KelIRenderingMaterial, KelBaseUnknown, KEL_RMA_IID(0x07))
#undef KEL_RMA_IID

// --- bindings ---
#define KEL_TIE_IMPL(Impl) \
  Impl* impl() const { return static_cast<Impl*>(this->_implementation); }

template <class Impl>
class TIEKelIRmaShader : public KelTieBase<KelIRmaShader> {
 public:
  using KelTieBase<KelIRmaShader>::KelTieBase;
  HRESULT GetType(KelString& t) override { return impl()->GetType(t); }
  HRESULT SetOutputType(const KelString& t) override { return impl()->SetOutputType(t); }
  HRESULT GetOutputType(KelString& t) override { return impl()->GetOutputType(t); }
  HRESULT SetUsage(int u) override { return impl()->SetUsage(u); }
  HRESULT GetUsage(int& u) override { return impl()->GetUsage(u); }
  HRESULT SetVersion(int v) override { return impl()->SetVersion(v); }
  HRESULT GetVersion(int& v) override { return impl()->GetVersion(v); }
  HRESULT AddParameter(KelBaseUnknown* p) override { return impl()->AddParameter(p); }
  HRESULT CreateParameter(const KelString& n, const KelString& t, KelIRmaParameter** p) override {
    return impl()->CreateParameter(n, t, p);
  }
  HRESULT ListParameters(KelListPtrKelBaseUnknown*& l) override { return impl()->ListParameters(l); }
  HRESULT AddNode(KelBaseUnknown* n) override { return impl()->AddNode(n); }
  HRESULT RemoveNode(KelBaseUnknown* n) override { return impl()->RemoveNode(n); }
  HRESULT ListNodes(KelListPtrKelBaseUnknown*& l) override { return impl()->ListNodes(l); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaParameter : public KelTieBase<KelIRmaParameter> {
 public:
  using KelTieBase<KelIRmaParameter>::KelTieBase;
  HRESULT SetName(const KelString& n) override { return impl()->SetName(n); }
  HRESULT GetName(KelString& n) override { return impl()->GetName(n); }
  HRESULT GetType(KelString& t) override { return impl()->GetType(t); }
  HRESULT SetValue(const void* v) override { return impl()->SetValue(v); }
  HRESULT GetValue(void* v) override { return impl()->GetValue(v); }
  HRESULT SetNode(KelIRmaShader* n) override { return impl()->SetNode(n); }
  HRESULT GetNode(KelIRmaShader** n) override { return impl()->GetNode(n); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaShaderSupport : public KelTieBase<KelIRmaShaderSupport> {
 public:
  using KelTieBase<KelIRmaShaderSupport>::KelTieBase;
  HRESULT SetShader(KelIRmaShader* s) override { return impl()->SetShader(s); }
  HRESULT GetShader(KelIRmaShader** s) override { return impl()->GetShader(s); }
  HRESULT UpdateStartUps() override { return impl()->UpdateStartUps(); }

 private:
  KEL_TIE_IMPL(Impl)
};

// I is KelIRmaShaderFactory or an interface derived from it.
template <class Impl, class I = KelIRmaShaderFactory>
class TIEKelIRmaShaderFactory : public KelTieBase<I> {
 public:
  using KelTieBase<I>::KelTieBase;
  HRESULT ListShaders(KelListValKelString& t, KelListValKelString& o) override {
    return impl()->ListShaders(t, o);
  }
  HRESULT InitShader(KelIRmaShader* s) override { return impl()->InitShader(s); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaParameterDialog : public KelTieBase<KelIRmaParameterDialog> {
 public:
  using KelTieBase<KelIRmaParameterDialog>::KelTieBase;
  HRESULT GetDefaultValue(void* v) override { return impl()->GetDefaultValue(v); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIMaterialEditorDialog : public KelTieBase<KelIMaterialEditorDialog> {
 public:
  using KelTieBase<KelIMaterialEditorDialog>::KelTieBase;
  KelDialog* BuildDialog(KelDialog* parent) override { return impl()->BuildDialog(parent); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRenderingMaterial : public KelTieBase<KelIRenderingMaterial> {
 public:
  using KelTieBase<KelIRenderingMaterial>::KelTieBase;
  HRESULT SetShader(KelIRmaShader* s) override { return impl()->SetShader(s); }
  KelIRmaShader* GetShader() override { return impl()->GetShader(); }

 private:
  KEL_TIE_IMPL(Impl)
};

#undef KEL_TIE_IMPL

#endif

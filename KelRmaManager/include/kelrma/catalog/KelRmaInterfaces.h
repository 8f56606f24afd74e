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
// platform where a member says so. A member that fails changes nothing
// unless its comment says what it leaves behind.
//
// Ownership: an interface pointer handed out through an out argument, a
// return value or a list carries one reference for the caller (adopt it in a
// `_var`); lists are deleted by the caller (catalog/KelRmaShaderLists.h does
// both). On failure an out pointer is null, or untouched where a member says
// so, and carries nothing; an out value (text, number) is left as it was.
// Arguments given in are borrowed: the callee adds its own references.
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

// A shader feature: its kind (type), output type, usage, version, its
// parameters and its node shaders. The Set and Get members of one attribute
// fail with E_FAIL when the feature lacks that attribute (a feature made by
// an older catalog); a getter also fails when the attribute holds no value.
class KelIRmaShader : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShader)
 public:
  // The kind: the name of the feature's start-up. E_FAIL when the object is
  // no feature.
  virtual HRESULT GetType(KelString& type) = 0;
  // The type of what the shader computes, e.g. "KelRmaColor".
  virtual HRESULT SetOutputType(const KelString& outputType) = 0;
  virtual HRESULT GetOutputType(KelString& outputType) = 0;
  // Usage flags: 1 material, 2 texture, 256 none (see KelRmaParseUsage).
  virtual HRESULT SetUsage(int usage) = 0;
  virtual HRESULT GetUsage(int& usage) = 0;
  // The version of its kind the shader's parameters follow.
  virtual HRESULT SetVersion(int version) = 0;
  virtual HRESULT GetVersion(int& version) = 0;
  // Appends the feature of `parameter` to the parameters (no test for
  // duplicates). E_FAIL for a null pointer or an object that is no feature.
  virtual HRESULT AddParameter(KelBaseUnknown* parameter) = 0;
  // Makes a parameter feature of start-up `type` (in "KelRmaCatalog.feat") in
  // the shader's container, appends it to the parameters and names it; on
  // success *parameter is the new parameter with one reference for the
  // caller, on any failure null. Failures: E_FAIL for a null `parameter`
  // (nothing else happens), a shader without the attribute, container or
  // feature; the platform's code when the start-up cannot be made (nothing
  // is added). Once made, the feature stays in the parameters: when it does
  // not answer KelIRmaParameter, or naming it fails, that code is returned
  // and the caller gets no reference.
  virtual HRESULT CreateParameter(const KelString& name, const KelString& type, KelIRmaParameter** parameter) = 0;
  // Appends KelIRmaParameter pointers (one reference each) to `list`, in
  // order, creating the list when null and something is appended. E_FAIL,
  // `list` untouched, when the shader has no parameter list yet.
  virtual HRESULT ListParameters(KelListPtrKelBaseUnknown*& list) = 0;
  // Appends the feature of `node` to the node shaders / takes it off (no test
  // for duplicates or presence). E_FAIL for a null pointer or an object that
  // is no feature.
  virtual HRESULT AddNode(KelBaseUnknown* node) = 0;
  virtual HRESULT RemoveNode(KelBaseUnknown* node) = 0;
  // As ListParameters, with the KelIRmaShader pointers of the node shaders;
  // nodes that are no shaders are skipped.
  virtual HRESULT ListNodes(KelListPtrKelBaseUnknown*& list) = 0;
};

// A parameter feature of a shader: a name, a value of its kind, and the node
// shader it may be linked to.
class KelIRmaParameter : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaParameter)
 public:
  // E_FAIL when the feature lacks the "Name" attribute (GetName: or it holds
  // no name yet).
  virtual HRESULT SetName(const KelString& name) = 0;
  virtual HRESULT GetName(KelString& name) = 0;
  // The kind: the name of the feature's start-up, e.g. "KelRmaColor". E_FAIL
  // when the object is no feature.
  virtual HRESULT GetType(KelString& type) = 0;
  // The pointee type depends on the kind (catalog/KelRmaValueKinds.h): bool
  // (KelRmaBoolean), int (KelRmaInteger), float (KelRmaScalar), KelString
  // (KelRmaString, and the file name of KelRmaTexture), float[4]
  // (KelRmaColor), float[3] (KelRmaVector), float[16] (KelRmaMatrix).
  // KelRmaVoid has no value: both fail with E_FAIL.
  // SetValue writes only a value that differs from the stored one and then
  // tells the display to redraw the material; S_OK also when nothing
  // changed. E_FAIL, nothing written, for a null pointer or a feature
  // without the "Value" attribute.
  virtual HRESULT SetValue(const void* value) = 0;
  // The stored value; without one, the default the material editor gives
  // (KelIRmaParameterDialog), with that call's result (E_FAIL when no editor
  // serves the kind; a failing editor may have written through `value`).
  // E_FAIL, nothing written, for a null pointer, a feature without the
  // attribute, or a stored matrix that does not hold 16 numbers. Reals are
  // stored in double precision: one beyond the single-precision range reads
  // as an infinity of the same sign.
  virtual HRESULT GetValue(void* value) = 0;
  // Links the node shader `node` (replacing a linked one, which stays in its
  // shader); null unlinks. Linking: E_FAIL for an object that is no feature.
  // Unlinking: S_OK only when the old node, linked by no other parameter,
  // was taken back by its father shader (RemoveNode); otherwise the link is
  // cut all the same and E_FAIL (or a failed query's code) is returned. Both
  // tell the display to redraw the material; E_FAIL, nothing done, when the
  // feature lacks the "Node" attribute.
  virtual HRESULT SetNode(KelIRmaShader* node) = 0;
  // The linked node shader with one reference for the caller. E_FAIL, *node
  // untouched, for a null `node` or when nothing is linked; the query's code,
  // *node null, when the linked feature is no shader.
  virtual HRESULT GetNode(KelIRmaShader** node) = 0;
};

// The shader side of a rendering material.
class KelIRmaShaderSupport : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShaderSupport)
 public:
  // Gives the material `shader` (null: none) through its
  // KelIRenderingMaterial and tells the display to redraw it; S_OK whatever
  // the material answered. E_FAIL when the material does not answer
  // KelIRenderingMaterial.
  virtual HRESULT SetShader(KelIRmaShader* shader) = 0;
  // The material's shader with one reference for the caller; S_OK with null
  // when it has none. E_FAIL, *shader untouched, for a null `shader` or a
  // material that does not answer KelIRenderingMaterial.
  virtual HRESULT GetShader(KelIRmaShader** shader) = 0;
  // Rebinds the material's shader and its direct node shaders to the current
  // start-ups of their kinds (after a catalog was read again). E_FAIL when
  // the manager is not available, the material has no shader, or the
  // shader's start-up is not found; a node whose start-up is not found is
  // left as it is.
  virtual HRESULT UpdateStartUps() = 0;
};

// A family of shader kinds. Frameworks implement an interface derived from
// this one as an extension of the KelRmaShaderManager class.
class KelIRmaShaderFactory : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaShaderFactory)
 public:
  // Appends, in step, the type names of the kinds provided and their output
  // types. The manager takes nothing from a factory that fails or appends
  // lists of different lengths.
  virtual HRESULT ListShaders(KelListValKelString& shaderTypes, KelListValKelString& outputTypes) = 0;
  // Gives `shader` (borrowed) the output type, usage and parameters of its
  // kind's current version. A failure makes CreateShader delete the new
  // shader and UpgradeShader restore the shader as it was; both return the
  // factory's code.
  virtual HRESULT InitShader(KelIRmaShader* shader) = 0;
};

// The material editor's side of a parameter feature (an extension of the
// parameter kinds' start-ups).
class KelIRmaParameterDialog : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRmaParameterDialog)
 public:
  // Writes a default of the parameter's value type (as GetValue takes it)
  // through `value`. Its result is what KelIRmaParameter::GetValue returns for
  // a parameter without a stored value.
  virtual HRESULT GetDefaultValue(void* value) = 0;
};

// A page of the material editor.
class KelIMaterialEditorDialog : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIMaterialEditorDialog)
 public:
  // Builds the page as a child of `parent` and returns it; the dialog tree
  // owns it (the manager asks for its delayed destruction when it shows
  // another page). Null when no page could be built.
  virtual KelDialog* BuildDialog(KelDialog* parent) = 0;
};

// The rendering-material feature's own framework: where the material keeps
// its shader.
class KelIRenderingMaterial : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIRenderingMaterial)
 public:
  // Links the shader's feature (null unlinks). E_FAIL, nothing changed, when
  // the material cannot hold a shader or `shader` is no feature.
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

#define KEL_RMA_IID(n)                                                          \
  {                                                                             \
    0x2c9d5e70, 0x4b1a, 0x4f3e, { 0x8d, 0x22, 0x71, 0x0a, 0x00, 0x00, 0x00, n } \
  }
KEL_DEFINE_INTERFACE(KelIRmaShader, KelBaseUnknown, KEL_RMA_IID(0x01))
KEL_DEFINE_INTERFACE(KelIRmaParameter, KelBaseUnknown, KEL_RMA_IID(0x02))
KEL_DEFINE_INTERFACE(KelIRmaShaderSupport, KelBaseUnknown, KEL_RMA_IID(0x03))
KEL_DEFINE_INTERFACE(KelIRmaShaderFactory, KelBaseUnknown, KEL_RMA_IID(0x04))
KEL_DEFINE_INTERFACE(KelIRmaParameterDialog, KelBaseUnknown, KEL_RMA_IID(0x05))
KEL_DEFINE_INTERFACE(KelIMaterialEditorDialog, KelBaseUnknown, KEL_RMA_IID(0x06))
KEL_DEFINE_INTERFACE(KelIRenderingMaterial, KelBaseUnknown, KEL_RMA_IID(0x07))
#undef KEL_RMA_IID

// --- bindings ---
// Each operation forwards to the implementation; an exception it throws
// becomes E_FAIL (or the null a pointer result allows) at the binding.
// `Impl` is a type name, which parentheses would break.
#define KEL_TIE_IMPL(Impl) \
  Impl* impl() const { return static_cast<Impl*>(this->_implementation); }  // NOLINT(bugprone-macro-parentheses)
#define KEL_TIE_CALL(call) KelNoThrow(E_FAIL, [&] { return impl()->call; })

template <class Impl>
class TIEKelIRmaShader : public KelTieBase<KelIRmaShader> {
 public:
  using KelTieBase<KelIRmaShader>::KelTieBase;
  HRESULT GetType(KelString& t) override { return KEL_TIE_CALL(GetType(t)); }
  HRESULT SetOutputType(const KelString& t) override { return KEL_TIE_CALL(SetOutputType(t)); }
  HRESULT GetOutputType(KelString& t) override { return KEL_TIE_CALL(GetOutputType(t)); }
  HRESULT SetUsage(int u) override { return KEL_TIE_CALL(SetUsage(u)); }
  HRESULT GetUsage(int& u) override { return KEL_TIE_CALL(GetUsage(u)); }
  HRESULT SetVersion(int v) override { return KEL_TIE_CALL(SetVersion(v)); }
  HRESULT GetVersion(int& v) override { return KEL_TIE_CALL(GetVersion(v)); }
  HRESULT AddParameter(KelBaseUnknown* p) override { return KEL_TIE_CALL(AddParameter(p)); }
  HRESULT CreateParameter(const KelString& n, const KelString& t, KelIRmaParameter** p) override {
    return KEL_TIE_CALL(CreateParameter(n, t, p));
  }
  HRESULT ListParameters(KelListPtrKelBaseUnknown*& l) override { return KEL_TIE_CALL(ListParameters(l)); }
  HRESULT AddNode(KelBaseUnknown* n) override { return KEL_TIE_CALL(AddNode(n)); }
  HRESULT RemoveNode(KelBaseUnknown* n) override { return KEL_TIE_CALL(RemoveNode(n)); }
  HRESULT ListNodes(KelListPtrKelBaseUnknown*& l) override { return KEL_TIE_CALL(ListNodes(l)); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaParameter : public KelTieBase<KelIRmaParameter> {
 public:
  using KelTieBase<KelIRmaParameter>::KelTieBase;
  HRESULT SetName(const KelString& n) override { return KEL_TIE_CALL(SetName(n)); }
  HRESULT GetName(KelString& n) override { return KEL_TIE_CALL(GetName(n)); }
  HRESULT GetType(KelString& t) override { return KEL_TIE_CALL(GetType(t)); }
  HRESULT SetValue(const void* v) override { return KEL_TIE_CALL(SetValue(v)); }
  HRESULT GetValue(void* v) override { return KEL_TIE_CALL(GetValue(v)); }
  HRESULT SetNode(KelIRmaShader* n) override { return KEL_TIE_CALL(SetNode(n)); }
  HRESULT GetNode(KelIRmaShader** n) override { return KEL_TIE_CALL(GetNode(n)); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaShaderSupport : public KelTieBase<KelIRmaShaderSupport> {
 public:
  using KelTieBase<KelIRmaShaderSupport>::KelTieBase;
  HRESULT SetShader(KelIRmaShader* s) override { return KEL_TIE_CALL(SetShader(s)); }
  HRESULT GetShader(KelIRmaShader** s) override { return KEL_TIE_CALL(GetShader(s)); }
  HRESULT UpdateStartUps() override { return KEL_TIE_CALL(UpdateStartUps()); }

 private:
  KEL_TIE_IMPL(Impl)
};

// I is KelIRmaShaderFactory or an interface derived from it.
template <class Impl, class I = KelIRmaShaderFactory>
class TIEKelIRmaShaderFactory : public KelTieBase<I> {
 public:
  using KelTieBase<I>::KelTieBase;
  HRESULT ListShaders(KelListValKelString& t, KelListValKelString& o) override {
    return KEL_TIE_CALL(ListShaders(t, o));
  }
  HRESULT InitShader(KelIRmaShader* s) override { return KEL_TIE_CALL(InitShader(s)); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRmaParameterDialog : public KelTieBase<KelIRmaParameterDialog> {
 public:
  using KelTieBase<KelIRmaParameterDialog>::KelTieBase;
  HRESULT GetDefaultValue(void* v) override { return KEL_TIE_CALL(GetDefaultValue(v)); }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIMaterialEditorDialog : public KelTieBase<KelIMaterialEditorDialog> {
 public:
  using KelTieBase<KelIMaterialEditorDialog>::KelTieBase;
  KelDialog* BuildDialog(KelDialog* parent) override {
    return KelNoThrow<KelDialog*>(nullptr, [&] { return impl()->BuildDialog(parent); });
  }

 private:
  KEL_TIE_IMPL(Impl)
};

template <class Impl>
class TIEKelIRenderingMaterial : public KelTieBase<KelIRenderingMaterial> {
 public:
  using KelTieBase<KelIRenderingMaterial>::KelTieBase;
  HRESULT SetShader(KelIRmaShader* s) override { return KEL_TIE_CALL(SetShader(s)); }
  KelIRmaShader* GetShader() override {
    return KelNoThrow<KelIRmaShader*>(nullptr, [&] { return impl()->GetShader(); });
  }

 private:
  KEL_TIE_IMPL(Impl)
};

#undef KEL_TIE_IMPL
#undef KEL_TIE_CALL

#endif

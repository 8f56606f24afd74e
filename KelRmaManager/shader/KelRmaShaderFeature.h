// KelRmaShaderFeature: the behaviour of shader features (late type
// "KelRmaShader").
//
// A data extension that serves KelIRmaShader (usage, version, output type,
// parameters and nodes, all kept in the feature's attributes) and KelIAlias
// (the display label, cached in the object: "Label" of the message catalog
// named after the shader's type, else the type name).
//
// Results and ownership are those of KelIRmaShader (catalog/KelRmaInterfaces.h).
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_SHADER_KELRMASHADERFEATURE_H
#define KEL_SHADER_KELRMASHADERFEATURE_H

#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaExtensionClass.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDictionary.h"
#include "platform/KelString.h"

class KelRmaShaderFeature final : public KelDataExtension {
  KEL_RMA_DECLARE_CLASS(KelRmaShaderFeature)

 public:
  KelRmaShaderFeature() = default;
  ~KelRmaShaderFeature() override = default;

  // KelIRmaShader
  virtual HRESULT GetType(KelString& type);
  virtual HRESULT SetOutputType(const KelString& outputType);
  virtual HRESULT GetOutputType(KelString& outputType);
  virtual HRESULT SetUsage(int usage);
  virtual HRESULT GetUsage(int& usage);
  virtual HRESULT SetVersion(int version);
  virtual HRESULT GetVersion(int& version);
  virtual HRESULT AddParameter(KelBaseUnknown* parameter);
  virtual HRESULT CreateParameter(const KelString& name, const KelString& type, KelIRmaParameter** parameter);
  virtual HRESULT ListParameters(KelListPtrKelBaseUnknown*& list);
  virtual HRESULT AddNode(KelBaseUnknown* node);
  virtual HRESULT RemoveNode(KelBaseUnknown* node);
  virtual HRESULT ListNodes(KelListPtrKelBaseUnknown*& list);
  // KelIAlias
  virtual void SetAlias(const KelUnicodeString& alias);
  virtual KelUnicodeString GetAlias();

 private:
  enum class ListChange { Append, Remove };
  HRESULT ChangeList(KelRmaKeyGetter key, KelBaseUnknown* component, ListChange change);
  template <class I>
  HRESULT ListFeatures(KelRmaKeyGetter key, KelListPtrKelBaseUnknown*& list);
  // The extended feature's attribute access and its KelISpecObject, or null
  // (no feature, or the extension was detached from it); no reference for
  // the caller.
  KelISpecAttrAccess* Access();
  KelISpecObject* Feature();
  void LoadFeature();

  KelUnicodeString _label;
  bool _featureLoaded = false;
  KelISpecAttrAccess* _access = nullptr;  // the feature outlives this object
  KelISpecObject* _feature = nullptr;
};

// While one lives, every parameter that a shader's CreateParameter hands out
// is also held here, so that its extension and binding outlive the caller's
// reference: a caller that lists the parameters again before the keeper goes
// finds them made instead of making them anew. Keepers nest; the innermost
// one holds. Scoped to one operation of the host's thread.
class KelRmaParameterKeeper {
 public:
  KelRmaParameterKeeper();
  ~KelRmaParameterKeeper();
  KelRmaParameterKeeper(const KelRmaParameterKeeper&) = delete;
  KelRmaParameterKeeper& operator=(const KelRmaParameterKeeper&) = delete;

  // Takes a reference on `parameter` when a keeper lives.
  static void Keep(KelIRmaParameter* parameter);

 private:
  KelRmaParameterKeeper* _outer;
  std::vector<KelIRmaParameter_var> _kept;
};

#endif

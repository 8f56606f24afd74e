// KelRmaShaderSupport: the shader seen from the rendering material that
// carries it (late type "RenderingMaterial").
//
// A data extension without state: the shader is the material's, reached
// through its KelIRenderingMaterial. SetShader tells the display that the
// material's graphic attributes changed. UpdateStartUps re-binds the shader
// and its direct nodes to the start-ups "KelRmaCatalog.feat" now holds for
// their types.
//
// Results: S_OK or E_FAIL. GetShader's pointer carries one reference for the
// caller.
//
// Internal to the library; not installed. Threading: the host's thread.
#ifndef KEL_SUPPORT_KELRMASHADERSUPPORT_H
#define KEL_SUPPORT_KELRMASHADERSUPPORT_H

#include "catalog/KelRmaExtensionClass.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDictionary.h"

class KelRmaShaderSupport final : public KelDataExtension {
  KEL_RMA_DECLARE_CLASS(KelRmaShaderSupport)

 public:
  KelRmaShaderSupport() = default;
  ~KelRmaShaderSupport() override = default;

  // KelIRmaShaderSupport
  virtual HRESULT SetShader(KelIRmaShader* shader);
  virtual HRESULT GetShader(KelIRmaShader** shader);
  // E_FAIL without manager, when the material is no feature or has no
  // shader, or when the shader's start-up is not found (nothing re-bound);
  // S_OK otherwise. A node whose start-up is not found is left as it is.
  virtual HRESULT UpdateStartUps();
};

#endif

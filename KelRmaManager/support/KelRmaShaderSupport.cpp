#include "support/KelRmaShaderSupport.h"

#include "catalog/KelRmaMaterialEvent.h"
#include "catalog/KelRmaShaderLists.h"
#include "catalog/KelRmaStartUps.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelFeatureModeler.h"

namespace {

// The start-up of type `type` in "KelRmaCatalog.feat", or null.
KelISpecObject_var FindStartUp(const KelString& type) { return KelISpecObject_var(KelShare, KelRmaFindStartUp(type)); }

// The feature takes `startUp` as its start-up, then as its reference.
bool Rebind(KelBaseUnknown* component, KelISpecObject* startUp) {
  KelISpecObject_var feature(component);
  if (!feature) return false;
  KelSpecChangeStartUp(feature, startUp);
  KelSpecObjServices::ChangeReference(feature, startUp, 1);
  return true;
}

}  // namespace

HRESULT KelRmaShaderSupport::SetShader(KelIRmaShader* shader) {
  KelIRenderingMaterial_var material(GetImpl());
  if (!material) return E_FAIL;
  material->SetShader(shader);
  KelRmaNotifyMaterialChange(GetImpl());
  return S_OK;
}

HRESULT KelRmaShaderSupport::GetShader(KelIRmaShader** shader) {
  if (!shader) return E_FAIL;
  KelIRenderingMaterial_var material(GetImpl());
  if (!material) return E_FAIL;
  *shader = material->GetShader();
  return S_OK;
}

HRESULT KelRmaShaderSupport::UpdateStartUps() {
  if (!KelRmaShaderManager::GetManager()) return E_FAIL;
  KelISpecObject_var self(GetImpl());
  if (!self) return E_FAIL;
  KelIRmaShader_var shader;
  if (KelFailed(GetShader(shader.Put())) || !shader) return E_FAIL;

  KelString type;
  shader->GetType(type);  // on failure the name stays empty and nothing is found
  KelISpecObject_var startUp = FindStartUp(type);
  if (!startUp || !Rebind(shader, startUp)) return E_FAIL;

  // Only the direct nodes: their own nodes and the parameters are not visited.
  for (const KelIRmaShader_var& node : KelRmaNodesOf(shader)) {
    KelString nodeType;
    node->GetType(nodeType);
    KelISpecObject_var nodeStartUp = FindStartUp(nodeType);
    if (nodeStartUp) Rebind(node, nodeStartUp);
  }
  return S_OK;
}

// KelRmaShaderManager: listing of the registered kinds and creation of shaders.
#include "manager/KelRmaShaderManager.h"

#include "catalog/KelRmaStartUps.h"
#include "platform/KelSystem.h"

// Matches are appended to both lists in step, so a type and its label share a position; earlier
// entries stay, and finding no match still gives S_OK.
HRESULT KelRmaShaderManager::ListAvailableShaders(unsigned int usageMask, KelString& outputType,
                                                  KelListValKelString& shaderTypes,
                                                  KelListValKelUnicodeString& labels) {
  // Read once per process, apart from the read made by Init.
  static const bool allShaders = KelGetEnv("KelRdgAllShaders") != nullptr;
  static const KelString voidType("KelRmaVoid");
  static const KelString vectorType("KelRmaVector");

  // A null output type, or the environment variable being set, turns off the output test only; the
  // usage test still applies.
  const bool testOutput = !allShaders && !outputType.IsNull();
  // Asking for void also accepts vector kinds, but asking for vector does not accept void ones.
  const bool voidWanted = testOutput && outputType == voidType;
  for (int i = 1; i <= _shaderTypes.Size(); ++i) {
    const unsigned int usage = static_cast<unsigned int>(_usages[i]);
    // Usage 0 passes every mask. With mask 3, usage 6 is kept (6 & 3 = 2) and usage 4 is skipped
    // (4 & 3 = 0).
    if (usage != 0 && (usage & usageMask) == 0) continue;
    if (testOutput) {
      const KelString& output = _outputTypes[i];
      if (output != outputType && !(voidWanted && output == vectorType)) continue;
    }
    shaderTypes.Append(_shaderTypes[i]);
    labels.Append(_labels[i]);
  }
  return S_OK;
}

HRESULT KelRmaShaderManager::CreateShader(KelIContainer_var& container, KelString& shaderType, KelIRmaShader** shader) {
  if (!container || !shader) return E_FAIL;
  // Positions start at 1, so 0 means unregistered; the same index then selects the factory,
  // version and label.
  const int i = _shaderTypes.Locate(shaderType);
  if (i == 0) return E_FAIL;

  KelISpecObject_var startUp;
  HRESULT status = KelRmaInstanciate(shaderType, container, KelUnicodeString(), startUp);
  if (!startUp) return status;

  // The start-up feature stays in the container whatever happens below.
  KelISpecObject_var feature(KelAdopt, startUp->Instanciate(KelUnicodeString("Shader"), container, nullptr));
  if (!feature) return E_FAIL;

  KelIRmaShader_var created;
  status = feature->QueryInterface(KelIRmaShader::ClassId(), reinterpret_cast<void**>(created.Put()));
  if (created) {
    KelIRmaShaderFactory_var factory(_factories[i].get());
    if (factory) {
      // The version is written only once the factory has succeeded.
      status = factory->InitShader(created);
      if (KelSucceeded(status)) status = created->SetVersion(_versions[i]);
    }
  }
  if (KelFailed(status)) {
    LifeCycleObject_var life(feature.get());
    if (life) life->Remove(0);
    *shader = nullptr;
    return status;
  }
  // A shader without KelIAlias is still returned; Detach hands its reference to the caller.
  KelIAlias_var alias(created.get());
  if (alias) alias->SetAlias(_labels[i]);
  *shader = created.Detach();
  return status;
}

// KelRmaShaderManager: bringing a stored shader up to its kind's current
// version while keeping, by name and type, the values its parameters hold.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaShaderLists.h"
#include "catalog/KelRmaValueKinds.h"
#include "manager/KelRmaShaderManager.h"

namespace {

// Carries the values of `oldParameters` into the new parameters of the same
// name and type. A name matches the first new parameter that carries it.
// Returns the first failure of a value write, S_OK when there was none; an
// old parameter that gives no value (none stored, no default) has nothing to
// carry.
HRESULT CarryValues(const std::vector<KelIRmaParameter_var>& oldParameters,
                    const std::vector<KelIRmaParameter_var>& newParameters) {
  std::unordered_map<std::string, KelIRmaParameter*> byName;
  byName.reserve(newParameters.size());
  KelString name;
  for (const KelIRmaParameter_var& parameter : newParameters) {
    if (parameter && KelSucceeded(parameter->GetName(name))) byName.emplace(name.str(), parameter.get());
  }

  HRESULT firstFailure = S_OK;
  KelString oldType, newType;
  for (const KelIRmaParameter_var& oldParameter : oldParameters) {
    if (!oldParameter || KelFailed(oldParameter->GetName(name))) continue;
    const auto found = byName.find(name.str());
    if (found == byName.end()) continue;
    KelIRmaParameter* newParameter = found->second;
    if (KelFailed(oldParameter->GetType(oldType)) || KelFailed(newParameter->GetType(newType)) ||
        oldType != newType)
      continue;
    const KelRmaValueKind* kind = KelRmaFindValueKind(oldType.CastToCharPtr());
    if (!kind || kind->form == KelRmaValueForm::None) continue;
    KelRmaValue holder;
    void* value = holder.Pointer(*kind);
    if (KelFailed(oldParameter->GetValue(value))) continue;
    const HRESULT written = newParameter->SetValue(value);
    if (KelFailed(written) && KelSucceeded(firstFailure)) firstFailure = written;
  }
  return firstFailure;
}

void RemoveFeature(KelBaseUnknown* feature) {
  LifeCycleObject_var life(feature);
  if (life) life->Remove(0);
}

// Takes every feature off the "Parameters" attribute of `shader` and hands
// them to `detached`, alive and without father: UnsetValue's status, E_FAIL
// when the shader has no such attribute.
HRESULT DetachParameters(KelIRmaShader* shader, std::vector<KelISpecObject_var>& detached) {
  KelISpecAttrAccess_var access(shader);
  if (!access) return E_FAIL;
  KelISpecAttrKey_var key(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderParameters(access));
  if (!key) return E_FAIL;
  const std::unique_ptr<KelListValKelBaseUnknown_var> held(access->ListSpecObjects(key));
  const HRESULT status = access->UnsetValue(key);
  if (KelFailed(status) || !held) return status;
  for (const KelBaseUnknown_var& element : *held) {
    KelISpecObject_var feature(element.get());
    if (feature) detached.push_back(std::move(feature));
  }
  return status;
}

// Deletes those of `features` that no father took, rather than leaving them
// behind in the document.
void RemoveFatherless(const std::vector<KelISpecObject_var>& features) {
  for (const KelISpecObject_var& feature : features) {
    KelISpecObject_var father(KelAdopt, feature->GetFather());
    if (!father) RemoveFeature(feature);
  }
}

// Puts `shader` back as it was before the kind's factory failed on it: its
// own parameter features (with their values and links) in their order, and
// the output type and usage that `copy` kept. What the factory made goes.
void RestoreShader(KelIRmaShader* shader, KelIRmaShader* copy, const std::vector<KelISpecObject_var>& own) {
  std::vector<KelISpecObject_var> made;
  DetachParameters(shader, made);
  RemoveFatherless(made);
  for (const KelISpecObject_var& parameter : own) shader->AddParameter(parameter);

  KelISpecAttrAccess_var access(shader);
  KelString outputType;
  if (KelSucceeded(copy->GetOutputType(outputType)))
    shader->SetOutputType(outputType);
  else if (access)
    access->UnsetValue(KelISpecAttrKey_var(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderOutputType(access)));
  int usage = 0;
  if (KelSucceeded(copy->GetUsage(usage)))
    shader->SetUsage(usage);
  else if (access)
    access->UnsetValue(KelISpecAttrKey_var(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderUsage(access)));
}

}  // namespace

HRESULT KelRmaShaderManager::UpgradeShader(KelIRmaShader* shader) {
  if (!shader) return E_FAIL;
  KelString type;
  HRESULT status = shader->GetType(type);
  if (KelFailed(status)) return status;
  const int i = _shaderTypes.Locate(type);
  if (i == 0) return E_FAIL;

  KelIAlias_var alias(shader);
  if (alias) alias->SetAlias(_labels[i]);

  int version = 0;
  status = shader->GetVersion(version);
  if (KelFailed(status)) return status;
  if (version == _versions[i]) return S_OK;

  // The copy keeps the old parameters while the shader gets its new ones.
  KelBaseUnknown_var copy(KelAdopt, InstanciateForCopy(KelISpecObject_var(shader), KelUnicodeString(""),
                                                        KelIContainer_var(), "KelISpecObject", nullptr));
  if (!copy) return E_FAIL;
  KelIRmaShader_var oldShader(copy.get());
  if (!oldShader) {
    // Asked before the shader is emptied, so that a failure leaves it whole.
    RemoveFeature(copy);
    return E_FAIL;
  }
  // A list that could not be emptied would take the new parameters after the
  // old ones: the shader is left whole instead.
  std::vector<KelISpecObject_var> own;
  status = DetachParameters(shader, own);
  if (KelFailed(status)) {
    RemoveFeature(copy);
    return status;
  }
  KelIRmaShaderFactory_var factory(_factories[i].get());
  status = factory ? factory->InitShader(shader) : S_OK;
  if (KelFailed(status)) {
    // The user's values are not given up for a kind that cannot be built.
    RestoreShader(shader, oldShader, own);
    oldShader = nullptr;
    RemoveFeature(copy);
    return status;
  }
  RemoveFatherless(own);

  HRESULT carried = S_OK;
  {
    const std::vector<KelIRmaParameter_var> newParameters = KelRmaParametersOf(shader);
    const std::vector<KelIRmaParameter_var> oldParameters = KelRmaParametersOf(oldShader);
    if (!newParameters.empty() && !oldParameters.empty()) carried = CarryValues(oldParameters, newParameters);
  }
  oldShader = nullptr;
  RemoveFeature(copy);

  status = shader->SetVersion(_versions[i]);
  return KelFailed(carried) ? carried : status;
}

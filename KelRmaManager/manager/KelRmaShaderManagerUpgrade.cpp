// KelRmaShaderManager: bringing a stored shader up to its kind's current
// version while keeping, by name and type, the values its parameters hold.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaShaderLists.h"
#include "catalog/KelRmaValueKinds.h"
#include "manager/KelRmaShaderManager.h"
#include "shader/KelRmaShaderFeature.h"

namespace {

// A value an old parameter gave, waiting for the new parameter of the same
// name and type.
struct HeldValue {
  KelString name;
  KelString type;
  const KelRmaValueKind* kind = nullptr;
  KelRmaValue value;
};

// The values `parameters` give, in list order, read while they are still on
// their shader (a parameter without a stored value gives its editor's
// default, found through the shader). A parameter that gives no value (none
// stored, no default) or whose kind has none has nothing to carry.
std::vector<HeldValue> ReadValues(const std::vector<KelIRmaParameter_var>& parameters) {
  std::vector<HeldValue> held;
  held.reserve(parameters.size());
  for (const KelIRmaParameter_var& parameter : parameters) {
    HeldValue& h = held.emplace_back();
    if (KelSucceeded(parameter->GetName(h.name)) && KelSucceeded(parameter->GetType(h.type)))
      h.kind = KelRmaFindValueKind(h.type.CastToCharPtr());
    if (!h.kind || h.kind->form == KelRmaValueForm::None || KelFailed(parameter->GetValue(h.value.Pointer(*h.kind))))
      held.pop_back();  // nothing to carry
  }
  return held;
}

// The new parameters by name: each name read once, and a name found at the
// first parameter, in list order, that carries it (an open-addressing table
// of positions, twice as large as the list: no allocation per name).
class ParametersByName {
 public:
  explicit ParametersByName(const std::vector<KelIRmaParameter_var>& parameters) : _parameters(parameters) {
    _names.resize(parameters.size());
    size_t size = 2;
    while (size < 2 * parameters.size()) size *= 2;
    _slots.assign(size, kEmpty);
    for (size_t k = 0; k < parameters.size(); ++k) {
      if (KelFailed(parameters[k]->GetName(_names[k]))) continue;
      size_t& slot = Slot(_names[k]);
      if (slot == kEmpty) slot = k;  // a later parameter of the name is never found
    }
  }
  // The first parameter named `name`, or null.
  KelIRmaParameter* Find(const KelString& name) {
    const size_t k = Slot(name);
    return k == kEmpty ? nullptr : _parameters[k].get();
  }

 private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  // The slot that holds `name`, or the empty slot where it would go.
  size_t& Slot(const KelString& name) {
    const size_t mask = _slots.size() - 1;
    for (size_t i = std::hash<std::string>()(name.str()) & mask;; i = (i + 1) & mask)
      if (_slots[i] == kEmpty || _names[_slots[i]] == name) return _slots[i];
  }
  const std::vector<KelIRmaParameter_var>& _parameters;
  std::vector<KelString> _names;  // by position; empty where the name could not be read
  std::vector<size_t> _slots;     // positions, kEmpty where free
};

// Writes `held` into the new parameters of the same name and type. A name
// matches the first new parameter that carries it. Returns the first failure
// of a value write, S_OK when there was none.
HRESULT CarryValues(std::vector<HeldValue>& held, const std::vector<KelIRmaParameter_var>& newParameters) {
  ParametersByName byName(newParameters);
  HRESULT firstFailure = S_OK;
  KelString newType;
  for (HeldValue& h : held) {
    KelIRmaParameter* newParameter = byName.Find(h.name);
    if (!newParameter) continue;
    if (KelFailed(newParameter->GetType(newType)) || h.type != newType) continue;
    const HRESULT written = newParameter->SetValue(h.value.Pointer(*h.kind));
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

// What the kind's factory may change besides the parameters: the output
// type and usage, each with whether it was set.
struct ShaderSettings {
  HRESULT outputRead = E_FAIL;
  KelString outputType;
  HRESULT usageRead = E_FAIL;
  int usage = 0;
};

ShaderSettings ReadSettings(KelIRmaShader* shader) {
  ShaderSettings settings;
  settings.outputRead = shader->GetOutputType(settings.outputType);
  settings.usageRead = shader->GetUsage(settings.usage);
  return settings;
}

// Puts `shader` back as it was before the kind's factory failed on it: its
// own parameter features (with their values and links) in their order, and
// the output type and usage of `settings`. What the factory made goes.
void RestoreShader(KelIRmaShader* shader, const ShaderSettings& settings, const std::vector<KelISpecObject_var>& own) {
  std::vector<KelISpecObject_var> made;
  DetachParameters(shader, made);
  RemoveFatherless(made);
  for (const KelISpecObject_var& parameter : own) shader->AddParameter(parameter);

  KelISpecAttrAccess_var access(shader);
  if (KelSucceeded(settings.outputRead)) shader->SetOutputType(settings.outputType);
  else if (access)
    access->UnsetValue(KelISpecAttrKey_var(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderOutputType(access)));
  if (KelSucceeded(settings.usageRead)) shader->SetUsage(settings.usage);
  else if (access) access->UnsetValue(KelISpecAttrKey_var(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderUsage(access)));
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

  // The shader must be the feature it names as its own.
  if (!KelIRmaShader_var(KelISpecObject_var(shader).get())) return E_FAIL;

  // The old values are read while the old parameters still sit on the
  // shader, and go to the new parameters once the factory made them.
  std::vector<HeldValue> held = ReadValues(KelRmaParametersOf(shader));
  const ShaderSettings settings = ReadSettings(shader);
  // A list that could not be emptied would take the new parameters after the
  // old ones: the shader is left whole instead.
  std::vector<KelISpecObject_var> own;
  status = DetachParameters(shader, own);
  if (KelFailed(status)) return status;
  HRESULT carried = S_OK;
  {
    // The parameters the factory makes stay made until their values are
    // written: listing them again finds them instead of making them anew.
    const KelRmaParameterKeeper keeper;
    KelIRmaShaderFactory_var factory(_factories[i].get());
    status = factory ? factory->InitShader(shader) : S_OK;
    if (KelFailed(status)) {
      // The user's values are not given up for a kind that cannot be built.
      RestoreShader(shader, settings, own);
      return status;
    }
    RemoveFatherless(own);

    if (!held.empty()) {
      const std::vector<KelIRmaParameter_var> newParameters = KelRmaParametersOf(shader);
      if (!newParameters.empty()) carried = CarryValues(held, newParameters);
    }
  }

  status = shader->SetVersion(_versions[i]);
  return KelFailed(carried) ? carried : status;
}

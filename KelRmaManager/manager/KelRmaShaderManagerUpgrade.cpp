// KelRmaShaderManager: bringing a stored shader up to its kind's current
// version while keeping, by name and type, the values its parameters hold.
//
// A shader of this library is read through its features: the parameters'
// names, types and stored values come from their attributes, as the
// parameters' own operations read them, so no parameter extension is made
// for reading; a parameter without a stored value is asked for its editor's
// default, and every value is written through the new parameter's SetValue.
// Any other implementation of the shader is read through its interfaces.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaAttrFrame.h"
#include "catalog/KelRmaShaderLists.h"
#include "catalog/KelRmaValueKinds.h"
#include "manager/KelRmaShaderManager.h"
#include "parameters/KelRmaParameters.h"
#include "shader/KelRmaShaderFeature.h"

namespace {

typedef KelKeySetKelRmaCatalog Keys;

// A value an old parameter gave, waiting for the new parameter of the same
// name and type. Only the types of value kinds carry values, so two types
// are the same when their kinds are.
struct HeldValue {
  KelString name;
  const KelRmaValueKind* kind = nullptr;  // of the old parameter's type
  KelRmaValue value;
};

// The values `parameters` give, in list order, read while they are still on
// their shader (a parameter without a stored value gives its editor's
// default, found through the shader). A parameter that gives no value (none
// stored, no default) or whose kind has none has nothing to carry.
std::vector<HeldValue> ReadValues(const std::vector<KelIRmaParameter_var>& parameters) {
  std::vector<HeldValue> held;
  held.reserve(parameters.size());
  KelString type;
  for (const KelIRmaParameter_var& parameter : parameters) {
    HeldValue& h = held.emplace_back();
    if (KelSucceeded(parameter->GetName(h.name)) && KelSucceeded(parameter->GetType(type)))
      h.kind = KelRmaFindValueKind(type.CastToCharPtr());
    if (!h.kind || h.kind->form == KelRmaValueForm::None || KelFailed(parameter->GetValue(h.value.Pointer(*h.kind))))
      held.pop_back();  // nothing to carry
  }
  return held;
}

// The value kind of `feature`'s type (the type a parameter's GetType gives),
// or null when it is none. A feature's late type stands for its type's name
// for the whole process, so the kinds of the first few types met are kept by
// late type and not looked up by name again.
const KelRmaValueKind* KindOf(KelISpecObject* feature) {
  struct Known {
    const KelLateType* type;
    const KelRmaValueKind* kind;
  };
  static Known known[16];
  static int count = 0;
  const KelLateType* type = feature->GetLateType();
  for (int k = 0; k < count; ++k)
    if (known[k].type == type) return known[k].kind;
  const KelRmaValueKind* kind = KelRmaFindValueKind(feature->GetTypeName().CastToCharPtr());
  if (type && count < 16) known[count++] = {type, kind};
  return kind;
}

// The same values as ReadValues gives for the parameters of a shader of
// this library, read from its parameter features (`features`, in list
// order): what GetName, GetType and GetValue read, each from its attribute.
std::vector<HeldValue> ReadFeatureValues(const std::vector<KelISpecObject_var>& features) {
  std::vector<HeldValue> held;
  held.reserve(features.size());
  for (const KelISpecObject_var& feature : features) {
    HeldValue& h = held.emplace_back();
    h.kind = KindOf(feature);
    KelISpecAttrAccess_var access(feature.get());
    bool carried = h.kind && h.kind->form != KelRmaValueForm::None && access &&
                   KelSucceeded(KelRmaGetText(access, &Keys::GetKeyKelRmaParameterName, h.name));
    if (carried) {
      void* value = h.value.Pointer(*h.kind);
      switch (KelRmaReadStoredValue(access, *h.kind, value)) {
        case KelRmaStored::Value: break;
        case KelRmaStored::Unreadable: carried = false; break;
        case KelRmaStored::None: {
          // The editor's default, which only the parameter knows.
          const KelIRmaParameter_var parameter(feature.get());
          carried = parameter && KelSucceeded(parameter->GetValue(value));
          break;
        }
      }
    }
    if (!carried) held.pop_back();
  }
  return held;
}

// A parameter of the new list as the transfer sees it: its name, and either
// its interface or, on a shader of this library, its feature, whose kind is
// known and whose interface is asked for only when a value goes to it.
struct Target {
  KelString name;
  bool named = false;
  KelIRmaParameter_var parameter;
  KelISpecObject* feature = nullptr;      // held by the caller's list
  const KelRmaValueKind* kind = nullptr;  // with `feature`: its kind
};

// The new list of the interfaces' reading: ListParameters of `shader`.
std::vector<Target> TargetsOf(KelIRmaShader* shader) {
  std::vector<Target> targets;
  for (KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) {
    Target& t = targets.emplace_back();
    t.named = KelSucceeded(parameter->GetName(t.name));
    t.parameter = std::move(parameter);
  }
  return targets;
}

// The same list for a shader of this library, from its parameter features
// (`features`, in list order). A feature of a type that is no value kind is
// taken as ListParameters takes it: through its interface, if it has one.
std::vector<Target> TargetsOf(const std::vector<KelISpecObject_var>& features) {
  std::vector<Target> targets;
  targets.reserve(features.size());
  for (const KelISpecObject_var& feature : features) {
    if (const KelRmaValueKind* kind = KindOf(feature)) {
      Target& t = targets.emplace_back();
      KelISpecAttrAccess_var access(feature.get());
      t.named = access && KelSucceeded(KelRmaGetText(access, &Keys::GetKeyKelRmaParameterName, t.name));
      t.feature = feature.get();
      t.kind = kind;
    } else if (KelIRmaParameter_var parameter{feature.get()}) {
      Target& t = targets.emplace_back();
      t.named = KelSucceeded(parameter->GetName(t.name));
      t.parameter = std::move(parameter);
    }
  }
  return targets;
}

// The targets by name, a name found at the first target, in list order, that
// carries it: an open-addressing table of positions, twice as large as the
// list, so that no name is copied or allocated again.
class TargetsByName {
 public:
  explicit TargetsByName(std::vector<Target>& targets) : _targets(targets) {
    size_t size = 2;
    while (size < 2 * targets.size()) size *= 2;
    _slots.assign(size, kEmpty);
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!targets[k].named) continue;
      size_t& slot = Slot(targets[k].name);
      if (slot == kEmpty) slot = k;  // a later target of the name is never found
    }
  }
  // The first target named `name`, or null.
  Target* Find(const KelString& name) {
    const size_t k = Slot(name);
    return k == kEmpty ? nullptr : &_targets[k];
  }

 private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  // The slot that holds `name`, or the empty slot where it would go.
  size_t& Slot(const KelString& name) {
    const size_t mask = _slots.size() - 1;
    for (size_t i = std::hash<std::string>()(name.str()) & mask;; i = (i + 1) & mask)
      if (_slots[i] == kEmpty || _targets[_slots[i]].name == name) return _slots[i];
  }
  std::vector<Target>& _targets;
  std::vector<size_t> _slots;  // positions in _targets, kEmpty where free
};

// Writes `held` into the new parameters of the same name and type. A name
// matches the first new parameter that carries it. Returns the first failure
// of a value write, S_OK when there was none.
HRESULT CarryValues(std::vector<HeldValue>& held, std::vector<Target>& targets) {
  TargetsByName byName(targets);
  HRESULT firstFailure = S_OK;
  KelString newType;
  for (HeldValue& h : held) {
    Target* target = byName.Find(h.name);
    if (!target) continue;
    if (target->feature) {
      if (target->kind != h.kind) continue;
      // The factory's parameters are still made (the keeper holds them):
      // this finds the interface rather than making it.
      if (!target->parameter) target->parameter = KelIRmaParameter_var(target->feature);
      if (!target->parameter) continue;
    } else if (KelFailed(target->parameter->GetType(newType)) ||
               KelRmaFindValueKind(newType.CastToCharPtr()) != h.kind) {
      continue;
    }
    const HRESULT written = target->parameter->SetValue(h.value.Pointer(*h.kind));
    if (KelFailed(written) && KelSucceeded(firstFailure)) firstFailure = written;
  }
  return firstFailure;
}

// The features on `key` (the "Parameters" attribute) of `access`, in list
// order.
std::vector<KelISpecObject_var> ListedFeatures(KelISpecAttrAccess* access, KelISpecAttrKey* key) {
  std::vector<KelISpecObject_var> features;
  const std::unique_ptr<KelListValKelBaseUnknown_var> listed(access->ListSpecObjects(key));
  if (!listed) return features;
  features.reserve(static_cast<size_t>(listed->Size()));
  for (const KelBaseUnknown_var& element : *listed) {
    KelISpecObject_var feature(element.get());
    if (feature) features.push_back(std::move(feature));
  }
  return features;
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
  KelISpecAttrKey_var key(Keys::GetKeyKelRmaShaderParameters(access));
  if (!key) return E_FAIL;
  std::vector<KelISpecObject_var> features = ListedFeatures(access, key);
  const HRESULT status = access->UnsetValue(key);
  if (KelSucceeded(status)) detached = std::move(features);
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
  // This library's own shader lists exactly its features' parameters.
  const bool ours = dynamic_cast<TIEKelIRmaShader<KelRmaShaderFeature>*>(shader) != nullptr;

  KelISpecAttrAccess_var access(shader);
  KelISpecAttrKey_var key(access ? Keys::GetKeyKelRmaShaderParameters(access) : nullptr);
  if (!key) return E_FAIL;
  // The shader's own parameter features, which the factory's replace.
  const std::vector<KelISpecObject_var> own = ListedFeatures(access, key);
  // The old values are read while the old parameters still sit on the
  // shader, and go to the new parameters once the factory made them.
  std::vector<HeldValue> held = ours ? ReadFeatureValues(own) : ReadValues(KelRmaParametersOf(shader));
  const ShaderSettings settings = ReadSettings(shader);
  // A list that could not be emptied would take the new parameters after the
  // old ones: the shader is left whole instead.
  status = access->UnsetValue(key);
  if (KelFailed(status)) return status;

  HRESULT carried = S_OK;
  {
    // The parameters the factory makes stay made until their values are
    // written: the transfer finds them instead of making them anew.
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
      const std::vector<KelISpecObject_var> made =
          ours ? ListedFeatures(access, key) : std::vector<KelISpecObject_var>();
      std::vector<Target> targets = ours ? TargetsOf(made) : TargetsOf(shader);
      if (!targets.empty()) carried = CarryValues(held, targets);
    }
  }

  status = shader->SetVersion(_versions[i]);
  return KelFailed(carried) ? carried : status;
}

// `upgrade`: every shader of a document through the manager's UpgradeShader,
// and the report of what each parameter became.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "KelRmaHostSupport.h"
#include "KelRmaProgress.h"
#include "KelRmaText.h"
#include "catalog/KelRmaKindResources.h"
#include "manager/KelRmaShaderManager.h"

using namespace kelrma_host;

namespace {

// Names and types from the document, as the report prints them.
std::string Safe(const std::string& text) { return KelRmaSafeText(text); }
// A value as the report prints it, a long text shortened.
std::string Shown(const KelRmaValueKind& kind, const KelRmaValue& value) {
  return KelRmaShortenedValue(kind, value, kKelRmaShownValueLimit);
}

}  // namespace

namespace {

struct ParameterState {
  std::string name;
  std::string type;
  const KelRmaValueKind* kind = nullptr;
  bool stored = false;
  bool readable = false;
  KelRmaValue value;
  KelIRmaShader_var node;
};

std::vector<ParameterState> Snapshot(KelIRmaShader* shader) {
  std::vector<ParameterState> states;
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    ParameterState state;
    state.name = NameOf(parameter);
    state.type = TypeOf(parameter);
    state.kind = KelRmaFindValueKind(state.type);
    if (state.kind && state.kind->form != KelRmaValueForm::None) {
      state.stored = KelRmaHasStoredValue(*state.kind, parameter);
      state.readable = KelSucceeded(parameter->GetValue(state.value.Pointer(*state.kind)));
    }
    state.node = LinkedNode(parameter);
    states.push_back(std::move(state));
  }
  return states;
}

// "0.3", "its default", "a link to a KelSampleBump node".
std::string Was(const ParameterState& state) {
  std::string text = state.kind && state.stored ? Shown(*state.kind, state.value) : "its default";
  if (state.kind && state.kind->form == KelRmaValueForm::None) text = "no link";
  if (state.node) {
    const std::string link = "a link to a " + Safe(TypeOf(state.node)) + " node";
    text = state.kind && state.kind->form == KelRmaValueForm::None ? link : text + " and " + link;
  }
  return text;
}

const ParameterState* FirstNamed(const std::vector<ParameterState>& states, const std::string& name) {
  for (const ParameterState& state : states)
    if (state.name == name) return &state;
  return nullptr;
}

// The report line of a parameter that kept its value and its link: the
// user's value ("base = 0.6"), the old version's default stored because the
// new version's differs ("old default kept: base = 0.8"), or the default,
// the same in both versions ("base (default)").
std::string KeptText(const ParameterState& old, const ParameterState& now) {
  const bool valueless = !now.kind || now.kind->form == KelRmaValueForm::None;
  std::string text = Safe(now.name);
  if (!valueless && old.stored) text += " = " + Shown(*now.kind, now.value);
  else if (!valueless && now.stored) text = "old default kept: " + text + " = " + Shown(*now.kind, now.value);
  else if (!valueless) text += " (default)";
  if (now.node) text += " (linked to its " + Safe(TypeOf(now.node)) + " node)";
  return text;
}

// What became of each parameter, from the states before and after the
// upgrade: kept, from its default (new, renamed, retyped, not carried) or
// dropped.
void Account(const std::vector<ParameterState>& before, const std::vector<ParameterState>& after,
             KelRmaShaderUpgrade& report) {
  std::vector<bool> accounted(before.size(), false);
  for (size_t i = 0; i < before.size(); ++i) accounted[i] = FirstNamed(after, before[i].name) != nullptr;

  for (size_t j = 0; j < after.size(); ++j) {
    const ParameterState& now = after[j];
    const ParameterState* old = FirstNamed(before, now.name);
    if (!old) {
      // Same place and type as an old parameter whose name is gone: renamed.
      if (j < before.size() && !accounted[j] && before[j].type == now.type) {
        accounted[j] = true;
        report.fromDefault.push_back(Safe(now.name) + " (renamed from " + Safe(before[j].name) + ", which was " +
                                     Was(before[j]) + ")");
      } else {
        report.fromDefault.push_back(Safe(now.name) + " (new)");
      }
      continue;
    }
    if (old->type != now.type) {
      report.fromDefault.push_back(Safe(now.name) + " (retyped from " + Safe(old->type) + " to " + Safe(now.type) +
                                   ", was " + Was(*old) + ")");
      continue;
    }
    const bool linkKept = Identity(old->node) == Identity(now.node);
    const bool valueless = !now.kind || now.kind->form == KelRmaValueForm::None;
    // A parameter left at its default may come out of the upgrade with that
    // default stored: what counts is the value it gives.
    const bool valueKept = valueless ||
                           (old->readable && now.readable && KelRmaSameValue(*now.kind, old->value, now.value)) ||
                           (!old->readable && !now.readable);
    if (valueKept && linkKept) {
      report.kept.push_back(KeptText(*old, now));
    } else {
      report.fromDefault.push_back(Safe(now.name) + " (not carried, was " + Was(*old) + ")");
    }
  }
  for (size_t i = 0; i < before.size(); ++i)
    if (!accounted[i]) {
      std::string text = Safe(before[i].name) + " (was " + Was(before[i]) + ")";
      if (before[i].node) text += "; the node stays in the shader, unlinked";
      report.dropped.push_back(text);
    }
}

// A parameter of the upgraded shader made what it must be, and its state
// then. The upgrade carries values, not node links: a parameter that kept
// its name and type gets its link back. And an upgrade never changes how a
// material looks: the library carries every value, a default as much as a
// value the user set; a parameter the user left unset is unset again here,
// so that it follows its kind from then on, and keeps the old version's
// default as a value of its own only where the new version's default
// differs.
ParameterState Settle(const std::vector<ParameterState>& before, KelIRmaParameter* parameter) {
  ParameterState now;
  now.name = NameOf(parameter);
  now.type = TypeOf(parameter);
  now.kind = KelRmaFindValueKind(now.type);
  const ParameterState* old = FirstNamed(before, now.name);
  const bool sameType = old && old->type == now.type;
  now.node = LinkedNode(parameter);
  if (sameType && old->node && !now.node) {
    parameter->SetNode(old->node);
    now.node = LinkedNode(parameter);
  }
  if (!now.kind || now.kind->form == KelRmaValueForm::None) return now;
  now.stored = KelRmaHasStoredValue(*now.kind, parameter);
  if (sameType && !old->stored && old->readable && now.stored) {
    if (KelRmaUnsetStoredValue(*now.kind, parameter)) {
      now.stored = false;  // the unset succeeded only when nothing is stored
      now.readable = KelSucceeded(parameter->GetValue(now.value.Pointer(*now.kind)));
      // The new default differs: the old one is kept as a value of its own.
      if (now.readable && KelRmaSameValue(*now.kind, old->value, now.value)) return now;
      KelRmaValue carried = old->value;
      parameter->SetValue(carried.Pointer(*now.kind));
      now.stored = KelRmaHasStoredValue(*now.kind, parameter);
    } else {
      now.stored = KelRmaHasStoredValue(*now.kind, parameter);
    }
  }
  now.readable = KelSucceeded(parameter->GetValue(now.value.Pointer(*now.kind)));
  return now;
}

void Upgrade(KelIRmaShader* shader, KelRmaShaderUpgrade& report) {
  report.type = TypeOf(shader);
  if (KelFailed(shader->GetVersion(report.oldVersion))) report.oldVersion = 0;
  const std::vector<ParameterState> before = Snapshot(shader);

  const HRESULT status = Manager()->UpgradeShader(shader);
  if (KelFailed(status)) {
    const std::vector<std::string> kinds = RegisteredKinds();
    if (std::find(kinds.begin(), kinds.end(), report.type) == kinds.end())
      throw KelRmaHostError("cannot upgrade " + report.where + ": shader kind " + KelRmaNamed(report.type) +
                            " is not installed");
    throw KelRmaHostError("cannot upgrade " + report.where + " (" + Safe(report.type) + ", status " + Hex(status) +
                          ")");
  }
  if (KelFailed(shader->GetVersion(report.newVersion))) report.newVersion = 0;
  if (report.newVersion == report.oldVersion) return;

  std::vector<ParameterState> after;
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) after.push_back(Settle(before, parameter));
  Account(before, after, report);
}

struct ShaderPlace {
  std::string where;
  KelIRmaShader_var shader;  // null for a shader whose kind is not installed
  std::string missingKind;
};

// The shader and its nodes, depth first, each once: linked nodes under the
// name of their parameter, then the nodes no parameter links.
void CollectShaders(KelIRmaShader* shader, const std::string& where, std::vector<ShaderPlace>& places,
                    std::set<const void*>& seen) {
  if (!shader || !seen.insert(Identity(shader)).second) return;
  places.push_back({where, KelIRmaShader_var(shader), ""});
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    // The place is named only for a parameter that leads to a node.
    const auto at = [&] { return where + ", node of " + Safe(NameOf(parameter)); };
    std::string missing;
    if (KelIRmaShader_var node = LinkedNode(parameter, &missing)) CollectShaders(node, at(), places, seen);
    else if (!missing.empty()) places.push_back({at(), KelIRmaShader_var(), std::move(missing)});
  }
  for (const KelIRmaShader_var& node : Nodes(shader)) CollectShaders(node, where + ", unlinked node", places, seen);
}

// The shaders of every material, or of the material named `only` when given.
std::vector<ShaderPlace> DocumentShaders(KelDocument& document, const std::string* only = nullptr) {
  std::vector<ShaderPlace> places;
  std::set<const void*> seen;
  std::vector<KelISpecObject_var> materials;
  if (only) materials.push_back(KelRmaFindMaterial(document, *only));
  else materials = KelRmaListMaterials(document);
  for (const KelISpecObject_var& material : materials) {
    KelIRmaShader_var shader = KelRmaShaderOf(material);
    const std::string where = "material " + KelRmaNamed(material->GetDisplayName().str());
    if (!shader && !MissingShaderKind(material).empty())
      places.push_back({where, KelIRmaShader_var(), MissingShaderKind(material)});
    CollectShaders(shader, where, places, seen);
  }
  return places;
}

// A shader saved by a newer version of its installed kind than the
// installed one: its place, type and the two versions.
struct NewerShader {
  const ShaderPlace* place;
  std::string type;
  int stored, current;
};

std::vector<NewerShader> NewerShaders(const std::vector<ShaderPlace>& places) {
  std::vector<NewerShader> newer;
  if (places.empty()) return newer;
  const std::vector<std::string> registered = RegisteredKinds();
  const std::unordered_set<std::string> installed(registered.begin(), registered.end());
  // The installed version of each kind met, looked up once per kind.
  std::unordered_map<std::string, int> versions;
  for (const ShaderPlace& place : places) {
    if (!place.shader) continue;
    std::string type = TypeOf(place.shader);
    int stored = 0;
    if (!installed.count(type) || KelFailed(place.shader->GetVersion(stored)))
      continue;  // not installed: said as such elsewhere
    auto version = versions.find(type);
    if (version == versions.end()) version = versions.emplace(type, KelRmaKindVersion(type.c_str())).first;
    const int current = version->second;
    if (stored > current) newer.push_back({&place, std::move(type), stored, current});
  }
  return newer;
}

// The library brings a shader to its kind's version whichever way; going
// down drops what only the newer version has, so the host refuses that
// before anything changed unless it is asked to.
void RefuseDowngrades(const std::vector<ShaderPlace>& places) {
  for (const NewerShader& shader : NewerShaders(places))
    throw KelRmaHostError(shader.place->where + ": " + Safe(shader.type) + " was saved by version " +
                          std::to_string(shader.stored) + " of its kind, newer than the installed version " +
                          std::to_string(shader.current) + "; going down to it would drop what only version " +
                          std::to_string(shader.stored) + " has (give --allow-downgrade to do so)");
}

std::vector<KelRmaShaderUpgrade> UpgradeAll(const std::vector<ShaderPlace>& places, bool allowDowngrade) {
  if (!allowDowngrade) RefuseDowngrades(places);
  std::vector<KelRmaShaderUpgrade> reports;
  KelRmaProgress progress("upgrading the shaders", places.size());
  for (const ShaderPlace& place : places) {
    progress.Step(reports.size());
    KelRmaShaderUpgrade report;
    report.where = place.where;
    if (place.shader) {
      Upgrade(place.shader, report);
    } else {
      report.type = Safe(place.missingKind);
      report.kindNotInstalled = true;
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace

std::vector<KelRmaShaderUpgrade> KelRmaUpgradeDocument(KelDocument& document, bool allowDowngrade) {
  return UpgradeAll(DocumentShaders(document), allowDowngrade);
}

std::vector<KelRmaShaderUpgrade> KelRmaUpgradeMaterial(KelDocument& document, const std::string& material,
                                                       bool allowDowngrade) {
  return UpgradeAll(DocumentShaders(document, &material), allowDowngrade);
}

namespace {

// Whether the document may hold a shader saved by a newer version of its
// installed kind: false when no feature of the document whose type is an
// installed kind is such a shader, a look at every feature that costs far
// less than walking every shader's parameters for its nodes. A shader's type
// is its feature's type name, so every shader the walk would meet is among
// those looked at. The installed kinds are asked for only where the walk
// would ask, when a material has a shader (or one of a kind not installed).
bool MayHoldNewerShaders(KelDocument& document) {
  const std::vector<KelISpecObject_var> materials = KelRmaListMaterials(document);
  if (std::none_of(materials.begin(), materials.end(), [](const KelISpecObject_var& material) {
        return KelRmaShaderOf(material) || !MissingShaderKind(material).empty();
      }))
    return false;
  const std::vector<std::string> registered = RegisteredKinds();
  const std::unordered_set<std::string> installed(registered.begin(), registered.end());
  std::unordered_map<std::string, int> versions;  // the installed version of each kind met
  bool newer = false;
  KelRmaWalkDocument(document, [&](KelISpecObject* member) {
    const KelUnicodeString typeName = member->GetTypeName();
    const std::string& type = typeName.str();
    if (!installed.count(type)) return true;
    KelIRmaShader_var shader(member);
    int stored = 0;
    if (!shader || KelFailed(shader->GetVersion(stored))) return true;
    auto version = versions.find(type);
    if (version == versions.end()) version = versions.emplace(type, KelRmaKindVersion(type.c_str())).first;
    newer = stored > version->second;
    return !newer;
  });
  return newer;
}

}  // namespace

std::vector<std::string> KelRmaNewerShaders(KelDocument& document, const std::string* material) {
  if (!material && !MayHoldNewerShaders(document)) return {};
  const std::vector<ShaderPlace> places = DocumentShaders(document, material);
  std::vector<std::string> lines;
  std::set<std::string> kinds;
  for (const NewerShader& shader : NewerShaders(places)) {
    if (!kinds.insert(shader.type).second) continue;
    const std::string current = std::to_string(shader.current);
    lines.push_back(shader.place->where + ": its shader is version " + std::to_string(shader.stored) + " of " +
                    Safe(shader.type) + "; version " + current +
                    " is installed: defaults and labels shown are version " + current + "'s");
  }
  return lines;
}

bool KelRmaUpgradesChanged(const std::vector<KelRmaShaderUpgrade>& upgrades) {
  return std::any_of(upgrades.begin(), upgrades.end(), [](const KelRmaShaderUpgrade& upgrade) {
    return !upgrade.kindNotInstalled && upgrade.newVersion != upgrade.oldVersion;
  });
}

void KelRmaPrintUpgrades(const std::vector<KelRmaShaderUpgrade>& upgrades, std::ostream& out) {
  if (upgrades.empty()) out << "no shader to upgrade\n";
  // Each shader's lines are made in one text and written at once; its table
  // is PrintTable's: the word column padded to its widest word and two
  // spaces, the line's trailing blanks taken off.
  std::string text;
  for (const KelRmaShaderUpgrade& upgrade : upgrades) {
    text.assign(upgrade.where).append(": ").append(upgrade.type);
    if (upgrade.kindNotInstalled) {
      text.append(", kind not installed: kept as it is\n");
    } else {
      text.append(", version ").append(std::to_string(upgrade.oldVersion));
      if (upgrade.oldVersion == upgrade.newVersion) {
        text.append(", up to date\n");
      } else {
        text.append(" -> ").append(std::to_string(upgrade.newVersion)).append("\n");
        const struct {
          const char* word;
          const std::vector<std::string>& lines;
        } groups[] = {{"kept", upgrade.kept}, {"default", upgrade.fromDefault}, {"dropped", upgrade.dropped}};
        size_t width = 0;
        for (const auto& group : groups)
          if (!group.lines.empty()) width = std::max(width, std::strlen(group.word));
        for (const auto& group : groups)
          for (const std::string& line : group.lines) {
            text.append("  ").append(group.word).append(width - std::strlen(group.word) + 2, ' ').append(line);
            while (text.back() == ' ') text.pop_back();
            text += '\n';
          }
      }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

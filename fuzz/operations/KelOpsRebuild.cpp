// The steps of the operation fuzzer that rebuild or copy features: an
// upgrade, a copy, and any step while attribute writes fail.
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "KelFuzzSupport.h"
#include "KelOpsHarness.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"
#include "testing/KelFaults.h"

namespace kel_fuzz {

// What an upgrade carries from each old parameter it can match by name: the
// value it gives (its own, or the editor's default), in the old list's order.
std::vector<Harness::Carried> Harness::ValuesToCarry(ShaderModel& s, std::vector<KelISpecObject_var>& oldFeatures) {
  std::vector<Carried> old;
  for (const KelIRmaParameter_var& param : KelRmaParametersOf(s.shader)) {
    int index = FindParam(param);
    if (index < 0) {
      Track(param);
      index = static_cast<int>(_params.size() - 1);
    }
    ParamModel& p = _params[static_cast<size_t>(index)];
    Settle(p);
    oldFeatures.push_back(p.feature);
    if (!p.nameKnown) {  // learnt again after a failing write
      KelString name;
      p.nameKnown = KelSucceeded(p.param->GetName(name));
      p.name = name.str();
    }
    if (!p.nameKnown) continue;  // the upgrade cannot match it either
    Carried o{p.name, p.info, false, p.value};
    if (p.info->id != Kind::Void && p.state == State::Known) {
      o.gives = true;
    } else if (p.info->id != Kind::Void && p.state == State::Unvalued) {
      KelISpecObject_var father(KelAdopt, p.feature->GetFather());
      o.gives = true;
      o.value = DefaultValue(*p.info, father, p.name);
    }
    old.push_back(o);
  }
  return old;
}

// An upgrade to the kind's version rebuilds the shader's parameters and
// carries, by name and type, every value an old parameter gives into the
// first new parameter of that name; each carried value that changes the new
// parameter sends one event. At the current version nothing is rebuilt.
void Harness::Upgrade(ShaderModel& s) {
  std::vector<KelISpecObject_var> oldFeatures;
  const bool removed = IsRemoved(s.feature);
  const std::vector<Carried> old = removed ? std::vector<Carried>() : ValuesToCarry(s, oldFeatures);
  int before = 0;
  const bool hadVersion = KelSucceeded(s.shader->GetVersion(before));
  const HRESULT hr = KelRmaShaderManager::GetManager()->UpgradeShader(s.shader);
  int after = 0;
  s.versionKnown = KelSucceeded(s.shader->GetVersion(after));
  s.version = after;
  // The kind's factory sets the usage and the output type again.
  KelString output;
  s.usageKnown = KelSucceeded(s.shader->GetUsage(s.usage));
  s.outputKnown = KelSucceeded(s.shader->GetOutputType(output));
  s.output = output.str();
  _eventsChecked = true;
  if (removed || !hadVersion || before == after) {
    KEL_FUZZ_CHECK(_events.sources.empty(), "an upgrade that rebuilt nothing sent %zu events", _events.sources.size());
    CheckLinks();
    return;
  }
  KEL_FUZZ_CHECK(hr == S_OK, "UpgradeShader gave 0x%x", static_cast<unsigned>(hr));
  for (const KelISpecObject_var& f : oldFeatures)
    KEL_FUZZ_CHECK(IsRemoved(f), "a parameter the upgrade replaced is still in the document");
  ExpectCarried(s, old);
  CheckLinks();
}

// Tracks the new parameters of an upgraded shader, each holding what the
// carry leaves in it, and checks the carry's events and values.
void Harness::ExpectCarried(ShaderModel& s, const std::vector<Carried>& old) {
  std::vector<size_t> fresh;
  std::unordered_map<std::string, size_t> byName;  // first new parameter of each name
  for (const KelIRmaParameter_var& param : KelRmaParametersOf(s.shader)) {
    KEL_FUZZ_CHECK(FindParam(param) < 0, "an upgrade kept an old parameter in the shader's list");
    ParamModel& n = Track(param);
    n.state = State::Unvalued;
    fresh.push_back(_params.size() - 1);
    if (n.nameKnown) byName.emplace(n.name, _params.size() - 1);
  }
  std::vector<KelBaseUnknown*> expected;
  for (const Carried& o : old) {
    const auto found = byName.find(o.name);
    if (found == byName.end() || !o.gives) continue;
    ParamModel& n = _params[found->second];
    if (n.info != o.info) continue;
    const bool changes = n.state != State::Known || !Unchanged(o.info->id, n.value, o.value);
    if (o.info->id == Kind::Texture && o.value.s.empty()) {
      n.state = State::Unvalued;
    } else if (changes) {
      n.state = State::Known;
      n.value = o.value;
    }
    if (!changes) continue;
    // The upgrade's own handles settle the owner of the parameter object it
    // writes through; released after it, that object goes, and the model's
    // handle has a new one, not settled yet.
    if (KelISpecObject_var owner = ExpectedOwner(n.feature)) expected.push_back(Identity(owner));
  }
  ExpectEvents(expected, "UpgradeShader");
  for (size_t index : fresh) CheckValue(_params[index], "after UpgradeShader");
}

// A copy of a shader, a material or a parameter; what it aggregates is
// copied with it and holds the same values.
void Harness::Copy() {
  const int what = _in.ConsumeIntegralInRange<int>(0, 2);
  KelISpecObject_var original;
  if (what == 0 && !_shaders.empty()) original = Pick(_shaders).feature;
  else if (what == 1 && !_materials.empty()) original = Pick(_materials).feature;
  else if (what == 2 && !_params.empty()) original = Pick(_params).feature;
  if (!original) return;
  const std::vector<KelISpecObject_var> originals = Subtree(original);
  KelBaseUnknown_var copy(
      KelAdopt, InstanciateForCopy(original, KelUnicodeString(""), KelIContainer_var(), "KelISpecObject", nullptr));
  if (IsRemoved(original)) return;
  KEL_FUZZ_CHECK(copy, "InstanciateForCopy of a live feature gave null");
  const std::vector<KelISpecObject_var> copies = Subtree(KelISpecObject_var(copy.get()));
  KEL_FUZZ_CHECK(copies.size() == originals.size(), "a copy has %zu features, its original %zu", copies.size(),
                 originals.size());
  for (size_t n = 0; n < copies.size(); ++n) {
    KelISpecObject* from = originals[n];
    KelISpecObject* to = copies[n];
    if (KelIRmaShader_var shader = KelIRmaShader_var(to)) {
      for (ShaderModel& s : _shaders)
        if (Identity(s.feature) == Identity(from)) {
          ShaderModel c = s;
          c.shader = shader;
          c.feature = to;
          c.nodesKnown = false;  // the copy's nodes are copies: learnt from it
          c.nodes.clear();
          _shaders.push_back(c);
          break;
        }
    } else if (KelIRmaParameter_var param = KelIRmaParameter_var(to)) {
      const int index = FindParam(from);
      if (index < 0) continue;
      ParamModel c = _params[static_cast<size_t>(index)];
      c.param = param;
      c.feature = to;
      c.ownerResolved = false;
      c.owner = nullptr;
      c.nodeKnown = false;  // links inside the copied tree follow the copy
      _paramIndex[Identity(to)] = _params.size();
      _params.push_back(c);
      CheckValue(_params.back(), "in a copy");
      CheckName(_params.back());
    } else if (KelIRmaShaderSupport_var support = KelIRmaShaderSupport_var(to)) {
      MaterialModel m;
      m.support = support;
      m.feature = to;
      m.shaderKnown = false;
      _materials.push_back(m);
    }
  }
  CheckLinks();
}

// The feature and what it aggregates (shader parameters and nodes, a
// material's shader), breadth first, each feature once.
std::vector<KelISpecObject_var> Harness::Subtree(const KelISpecObject_var& root) {
  std::vector<KelISpecObject_var> out{root};
  std::unordered_set<KelBaseUnknown*> seen{Identity(root)};
  auto add = [&out, &seen](KelBaseUnknown* element) {
    KelISpecObject_var child(element);
    if (child && seen.insert(Identity(child)).second) out.push_back(child);
  };
  for (size_t next = 0; next < out.size() && out.size() < 100000; ++next) {
    KelISpecObject_var f = out[next];
    if (KelIRmaShader_var shader = KelIRmaShader_var(f.get())) {
      KelFuzzVisitShaderLists(shader, add);
    } else if (KelIRmaShaderSupport_var support = KelIRmaShaderSupport_var(f.get())) {
      KelIRmaShader_var shader;
      support->GetShader(shader.Put());
      add(shader);
    }
  }
  return out;
}

// One operation while the next few attribute writes fail (or a save fails
// part-way). Nothing may crash or leak, and a failed save leaves the file
// saved before byte for byte; what the operation stored is then unknown to
// the model, which reads it again. The owners the operation may have settled
// are learnt afterwards, so that the events of the rest of the input are
// checked exactly.
void Harness::FailingWrites() {
  _eventsChecked = true;  // what the failing operation sends is not modelled
  std::vector<size_t> touched;
  const int failing = _in.ConsumeIntegralInRange<int>(1, 12);
  const int what = _in.ConsumeIntegralInRange<int>(0, 7);
  KelFailAttributeWrites(failing);
  ShaderModel* upgraded = FailingOperation(what, failing, touched);
  KelFailAttributeWrites(0);
  if (upgraded) {
    // The values it carried may have settled the owners of the parameters
    // it made.
    TrackParameters(*upgraded);
    for (size_t p = 0; p < _params.size(); ++p) {
      KelISpecObject_var father(KelAdopt, _params[p].feature->GetFather());
      if (Identity(father) == Identity(upgraded->feature)) touched.push_back(p);
    }
  }
  for (size_t index : touched) LearnOwner(_params[index]);
  for (ParamModel& p : _params) {
    p.state = State::Unknown;
    p.nameKnown = p.nodeKnown = false;
  }
  for (ShaderModel& s : _shaders) s.usageKnown = s.versionKnown = s.outputKnown = s.nodesKnown = false;
  for (MaterialModel& m : _materials) m.shaderKnown = false;
  CheckLinks();
}

// The operation `what` of FailingWrites; `touched` receives the parameters
// whose owner it may have settled. Returns the shader it upgraded, if any.
ShaderModel* Harness::FailingOperation(int what, int failing, std::vector<size_t>& touched) {
  static const char* const kWhat[] = {"SetValue", "SetNode",         "UpgradeShader", "SetShader",
                                      "AddNode",  "CreateParameter", "CreateShader",  "a save"};
  if (KelGetEnv("KEL_FUZZ_TRACE")) std::fprintf(stderr, "  %s while %d writes fail\n", kWhat[what], failing);
  switch (what) {
    case 0:
      if (!_params.empty()) {
        const size_t p = _in.ConsumeIntegralInRange<size_t>(0, _params.size() - 1);
        SetThrough(_params[p].param, _params[p].info->id, NewValue(*_params[p].info));
        touched.push_back(p);
      }
      break;
    case 1:
      if (!_params.empty()) {
        const size_t p = _in.ConsumeIntegralInRange<size_t>(0, _params.size() - 1);
        ShaderModel* s = PickShaderOrNull();
        _params[p].param->SetNode(s ? s->shader.get() : nullptr);
        touched.push_back(p);
      }
      break;
    case 2:
      if (!_shaders.empty()) {
        ShaderModel* upgraded = &Pick(_shaders);
        KelRmaShaderManager::GetManager()->UpgradeShader(upgraded->shader);
        return upgraded;
      }
      break;
    case 3:
      if (!_materials.empty()) {
        ShaderModel* s = PickShaderOrNull();
        Pick(_materials).support->SetShader(s ? s->shader.get() : nullptr);
      }
      break;
    case 4:
      if (!_shaders.empty()) Pick(_shaders).shader->AddNode(Pick(_shaders).shader);
      break;
    case 5:
      if (!_shaders.empty()) {
        KelIRmaParameter_var p;
        const KelString type(kKinds[_in.ConsumeIntegralInRange<size_t>(0, kKindCount - 1)].type);
        Pick(_shaders).shader->CreateParameter(KelString(Text()), type, p.Put());
      }
      break;
    case 6: {
      KelIRmaShader_var shader;
      KelString kind(Kinds()[_in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)]);
      KelRmaShaderManager::GetManager()->CreateShader(_container, kind, shader.Put());
      break;
    }
    default: FailingSave(); break;
  }
  return nullptr;
}

void Harness::FailingSave() {
  KelFailAttributeWrites(0);
  std::string error;
  const std::string path = KelFuzzScratchRoot() + "/failing.kdoc";
  KEL_FUZZ_CHECK(KelSaveDocument(*_document, path, &error) == S_OK, "KelSaveDocument failed: %s", error.c_str());
  std::ifstream in(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (!_shaders.empty()) Pick(_shaders).shader->SetVersion(_in.ConsumeIntegral<int>());  // a change to save
  KelSetDocumentWriteFault(_in.ConsumeIntegralInRange<int>(0, static_cast<int>(before.size())));
  const HRESULT hr = KelSaveDocument(*_document, path, &error);
  KelSetDocumentWriteFault(-1);
  std::ifstream again(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  if (KelFailed(hr)) {
    KEL_FUZZ_CHECK(after == before, "a save that failed part-way changed the file saved before");
    KEL_FUZZ_CHECK(error.find(path) != std::string::npos, "a failed save's error names no file: %s", error.c_str());
  }
}

}  // namespace kel_fuzz

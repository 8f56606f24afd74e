// The model's checks of the operation fuzzer: what each read must give back,
// the events a step sends, and the links that must hold after every step.
#include "KelFuzzSupport.h"
#include "KelOpsHarness.h"

namespace kel_fuzz {

namespace {

void EraseAll(std::vector<KelISpecObject_var>& list, bool (*drop)(KelISpecObject*, KelISpecObject*),
              KelISpecObject* arg) {
  for (auto it = list.begin(); it != list.end();) it = drop(*it, arg) ? list.erase(it) : it + 1;
}

}  // namespace

KelISpecObject_var ExpectedOwner(KelISpecObject* param) {
  KelISpecObject_var current(KelAdopt, param->GetFather());
  if (!current) return nullptr;
  for (int depth = 0; depth < 100000; ++depth) {
    KelISpecObject_var father(KelAdopt, current->GetFather());
    if (!father) return nullptr;
    if (KelIRmaShaderSupport_var(father.get())) return father;
    current = father;
  }
  KelFuzzFail("the father chain of a parameter does not end");
}

// The owner is settled by the first change event of the parameter object
// (the extension behind a handle, alive while a handle is held: the model
// holds one), from where the parameter is then.
void Harness::ResolveOwner(ParamModel& p) {
  if (p.ownerResolved) return;
  p.owner = ExpectedOwner(p.feature);
  p.ownerResolved = true;
}

// Every SetNode notifies, and settles the owner if it was not: linking the
// node the parameter has again (or none again) changes nothing else, and its
// event names the owner. The model so learns the owner of a parameter that an
// operation outside the model may have settled.
void Harness::LearnOwner(ParamModel& p) {
  p.ownerResolved = true;
  p.owner = nullptr;
  if (IsRemoved(p.feature)) return;  // it never notifies
  KelIRmaShader_var node;
  p.param->GetNode(node.Put());
  _events.sources.clear();
  p.param->SetNode(node);
  KEL_FUZZ_CHECK(_events.sources.size() <= 1, "a SetNode sent %zu change events", _events.sources.size());
  if (!_events.sources.empty()) p.owner = KelISpecObject_var(_events.sources[0]);
  _events.sources.clear();
}

void Harness::CheckEvents(ParamModel& p, bool notifies, const char* what) {
  _eventsChecked = true;
  if (!notifies) {
    ExpectEvents({}, what);
    return;
  }
  ResolveOwner(p);
  if (p.owner && IsRemoved(p.owner)) return;  // what a removed material dispatches is the platform's
  std::vector<KelBaseUnknown*> expected;
  if (p.owner) expected.push_back(Identity(p.owner));
  ExpectEvents(expected, what);
}

void Harness::ExpectEvents(const std::vector<KelBaseUnknown*>& expected, const char* what) {
  _eventsChecked = true;
  KEL_FUZZ_CHECK(_events.sources.size() == expected.size(), "%s sent %zu change events, expected %zu", what,
                 _events.sources.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n)
    KEL_FUZZ_CHECK(_events.sources[n] == expected[n], "%s notified a feature that is not the parameter's material",
                   what);
}

// Brings an Unknown state in line with what the feature holds: Unvalued, or
// Known when GetValue reads it (a float list of another length stays Unknown).
void Harness::Settle(ParamModel& p) {
  if (p.state != State::Unknown || IsRemoved(p.feature)) return;
  Value v;
  const bool valued = Valued(p);
  if (valued && KelSucceeded(GetThrough(p.param, *p.info, v))) {
    p.state = State::Known;
    p.value = v;
  } else if (!valued) {
    p.state = State::Unvalued;
  }
}

bool Harness::Valued(ParamModel& p) {
  KelISpecAttrAccess_var access(p.feature.get());
  KelISpecAttrKey* key = access ? ValueKey(p.info->id, access) : nullptr;
  return key && access->IsValuated(key);
}

// SetValue writes, and notifies, unless the stored value is unchanged by the
// library's rule; a settled parameter that GetValue cannot read compares with
// what is stored as it is.
bool Harness::Notifies(ParamModel& p, const Value& next) {
  if (!Valued(p)) return true;
  if (p.state == State::Known) return !Unchanged(p.info->id, p.value, next);
  KelISpecAttrAccess_var access(p.feature.get());
  return !Unchanged(p.info->id, StoredValue(*p.info, access), next);
}

void Harness::CheckValue(ParamModel& p, const char* when) {
  Value v;
  const HRESULT hr = GetThrough(p.param, *p.info, v);
  if (p.info->id == Kind::Void || IsRemoved(p.feature)) {
    KEL_FUZZ_CHECK(hr == E_FAIL, "GetValue on a %s parameter gave 0x%x",
                   IsRemoved(p.feature) ? "removed" : "KelRmaVoid", static_cast<unsigned>(hr));
    return;
  }
  if (p.state == State::Unknown) return;
  if (p.state == State::Unvalued) {
    KEL_FUZZ_CHECK(!Valued(p), "%s: an unset %s holds a value", when, p.info->type);
    if (!p.nameKnown) return;
    KEL_FUZZ_CHECK(hr == S_OK, "GetValue of an unset %s gave 0x%x", p.info->type, static_cast<unsigned>(hr));
    KelISpecObject_var father(KelAdopt, p.feature->GetFather());
    const Value expected = DefaultValue(*p.info, father, p.name);
    KEL_FUZZ_CHECK(SameValue(p.info->id, v, expected), "%s: an unset %s reads %s, its default is %s", when,
                   p.info->type, Describe(p.info->id, v).c_str(), Describe(p.info->id, expected).c_str());
    return;
  }
  KEL_FUZZ_CHECK(hr == S_OK, "GetValue of a set %s gave 0x%x", p.info->type, static_cast<unsigned>(hr));
  KEL_FUZZ_CHECK(SameValue(p.info->id, v, p.value), "%s: %s reads %s, last set %s", when, p.info->type,
                 Describe(p.info->id, v).c_str(), Describe(p.info->id, p.value).c_str());
}

void Harness::CheckName(ParamModel& p) {
  KelString name;
  const HRESULT hr = p.param->GetName(name);
  if (IsRemoved(p.feature)) {
    KEL_FUZZ_CHECK(hr == E_FAIL, "GetName on a removed parameter gave 0x%x", static_cast<unsigned>(hr));
    return;
  }
  if (!p.nameKnown) return;
  KEL_FUZZ_CHECK(hr == S_OK && name.str() == p.name, "GetName gives \"%s\", last set \"%s\"", name.CastToCharPtr(),
                 p.name.c_str());
}

void Harness::CheckNode(ParamModel& p) {
  KelIRmaShader_var node;
  const HRESULT hr = p.param->GetNode(node.Put());
  KEL_FUZZ_CHECK(KelSucceeded(hr) == (node.get() != nullptr), "GetNode gave 0x%x with node %p",
                 static_cast<unsigned>(hr), static_cast<void*>(node.get()));
  if (node) KEL_FUZZ_CHECK(!IsRemoved(KelISpecObject_var(node.get())), "a parameter links a removed node");
  if (!p.nodeKnown || IsRemoved(p.feature)) return;
  KEL_FUZZ_CHECK(Identity(node) == Identity(p.node), "GetNode does not give the node last set");
}

void Harness::CheckShader(ShaderModel& s) {
  if (IsRemoved(s.feature)) return;
  KelString type;
  KEL_FUZZ_CHECK(s.shader->GetType(type) == S_OK && type.str() == s.type, "GetType gives \"%s\", not \"%s\"",
                 type.CastToCharPtr(), s.type.c_str());
  int usage = 0, version = 0;
  KelString output;
  if (s.usageKnown)
    KEL_FUZZ_CHECK(s.shader->GetUsage(usage) == S_OK && usage == s.usage, "GetUsage %d, set %d", usage, s.usage);
  if (s.versionKnown)
    KEL_FUZZ_CHECK(s.shader->GetVersion(version) == S_OK && version == s.version, "GetVersion %d, set %d", version,
                   s.version);
  if (s.outputKnown)
    KEL_FUZZ_CHECK(s.shader->GetOutputType(output) == S_OK && output.str() == s.output,
                   "GetOutputType \"%s\", set \"%s\"", output.CastToCharPtr(), s.output.c_str());
}

// The shader's node list is the model's (learnt when the model lost it); a
// removed shader lists nothing.
void Harness::CheckNodes(ShaderModel& s) {
  std::vector<KelISpecObject_var> actual;
  KelListPtrKelBaseUnknown* list = nullptr;
  const HRESULT hr = s.shader->ListNodes(list);
  if (IsRemoved(s.feature)) {
    KEL_FUZZ_CHECK(hr == E_FAIL && !list, "listing a removed shader succeeded");
    return;
  }
  if (list) {
    for (KelBaseUnknown* element : *list) {
      KelBaseUnknown_var held(KelAdopt, element);
      actual.emplace_back(element);
      KEL_FUZZ_CHECK(actual.back() && !IsRemoved(actual.back()), "a shader lists a removed node");
    }
    delete list;
  }
  if (!s.nodesKnown) {
    s.nodes = actual;
    s.nodesKnown = true;
    return;
  }
  KEL_FUZZ_CHECK(actual.size() == s.nodes.size(), "a %s lists %zu nodes, the model %zu", s.type.c_str(), actual.size(),
                 s.nodes.size());
  for (size_t n = 0; n < actual.size(); ++n)
    KEL_FUZZ_CHECK(Identity(actual[n]) == Identity(s.nodes[n]), "node %zu of a %s is not the one the model has", n + 1,
                   s.type.c_str());
}

void Harness::CheckMaterial(MaterialModel& m) {
  KelIRmaShader_var shader;
  const HRESULT hr = m.support->GetShader(shader.Put());
  KEL_FUZZ_CHECK(hr == S_OK || IsRemoved(m.feature), "GetShader on a material failed: 0x%x", static_cast<unsigned>(hr));
  if (shader) KEL_FUZZ_CHECK(!IsRemoved(KelISpecObject_var(shader.get())), "a material carries a removed shader");
  if (m.shaderKnown && !IsRemoved(m.feature))
    KEL_FUZZ_CHECK(Identity(shader) == Identity(m.shader), "a material's shader is not the one last given");
}

// No live feature links a removed one; removed features fail cleanly; the
// node lists, links, names and shader attributes are the model's.
void Harness::CheckLinks() {
  for (ShaderModel& s : _shaders) {
    KelListPtrKelBaseUnknown* list = nullptr;
    const HRESULT hr = s.shader->ListParameters(list);
    if (IsRemoved(s.feature)) KEL_FUZZ_CHECK(hr == E_FAIL && !list, "listing a removed shader succeeded");
    if (list) {
      for (KelBaseUnknown* element : *list) {
        KelBaseUnknown_var held(KelAdopt, element);
        KEL_FUZZ_CHECK(element && !IsRemoved(KelISpecObject_var(element)), "a shader lists a removed parameter");
      }
      delete list;
    }
    CheckShader(s);
    CheckNodes(s);
  }
  for (ParamModel& p : _params) {
    CheckNode(p);
    CheckName(p);
  }
  for (MaterialModel& m : _materials) CheckMaterial(m);
}

// A feature has one father: aggregating it somewhere moves it out of the
// material that carried it.
void Harness::Reparented() {
  for (MaterialModel& m : _materials) {
    if (!m.shaderKnown || !m.shader) continue;
    KelISpecObject_var father(KelAdopt, m.shader->GetFather());
    if (Identity(father) != Identity(m.feature)) m.shader = nullptr;
  }
}

// `node` moved to another father: no node list of the model holds it.
void Harness::TakeOffNodeLists(KelISpecObject* node, KelISpecObject* except) {
  for (ShaderModel& s : _shaders)
    if (s.nodesKnown && (!except || Identity(s.feature) != Identity(except)))
      EraseAll(
          s.nodes, [](KelISpecObject* f, KelISpecObject* n) { return Identity(f) == Identity(n); }, node);
}

// Removing a feature cuts every link to it and to what it aggregated.
void Harness::ForgetRemovedLinks() {
  for (ParamModel& p : _params)
    if (p.nodeKnown && p.node && IsRemoved(p.node)) p.node = nullptr;
  for (MaterialModel& m : _materials)
    if (m.shaderKnown && m.shader && IsRemoved(m.shader)) m.shader = nullptr;
  for (ShaderModel& s : _shaders)
    if (s.nodesKnown)
      EraseAll(
          s.nodes, [](KelISpecObject* f, KelISpecObject*) { return IsRemoved(f); }, nullptr);
}

}  // namespace kel_fuzz

// Operation-sequence fuzzer of the library.
//
// The input chooses a sequence of calls on one document: shaders of the
// sample kinds, parameters of every kind, values (NaN, infinities, doubles
// beyond float range written by another client, empty, long and non-UTF-8
// strings and file names), node links, node lists, copies and removals,
// materials and their shaders, start-up re-binding, upgrades, and save and
// reload. A small model kept here says what each read must give back:
//   - a value read back is the last one set (a float stored as double and
//     read back as float; NaN compares as NaN);
//   - one change event per real change, sent on the parameter's material
//     (its owner), none for a value set to what it already is;
//   - no link (node, node list, parameter list, material shader) leads to a
//     removed feature, and a removed feature's operations fail cleanly;
//   - saving and loading keeps every value, name, link and shader attribute;
//   - the live component count returns to its start once the document is
//     closed and the handles released.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "KelFuzzSupport.h"
#include "catalog/KelRmaInterfaces.h"
#include "manager/KelRmaShaderManager.h"
#include "testing/KelFaults.h"
#include "platform/KelIAlias.h"
#include "platform/KelSpec.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"

namespace {

// --- value kinds ---

enum class Kind { Boolean, Integer, Scalar, String, Color, Vector, Matrix, Texture, Void, None };

struct KindInfo {
  Kind kind;
  const char* type;  // start-up name
  int floats;        // components of a float tuple, else 0
};

const KindInfo kKinds[] = {
    {Kind::Boolean, "KelRmaBoolean", 0}, {Kind::Integer, "KelRmaInteger", 0},
    {Kind::Scalar, "KelRmaScalar", 1},   {Kind::String, "KelRmaString", 0},
    {Kind::Color, "KelRmaColor", 4},     {Kind::Vector, "KelRmaVector", 3},
    {Kind::Matrix, "KelRmaMatrix", 16},  {Kind::Texture, "KelRmaTexture", 0},
    {Kind::Void, "KelRmaVoid", 0},
};

const KindInfo* InfoOfType(const std::string& type) {
  for (const KindInfo& info : kKinds)
    if (type == info.type) return &info;
  return nullptr;
}

bool IsTuple(Kind k) { return k == Kind::Scalar || k == Kind::Color || k == Kind::Vector || k == Kind::Matrix; }

// A value as the interface exchanges it.
struct Value {
  bool b = false;
  int32_t i = 0;
  std::vector<float> f;
  std::string s;
};

// Same value for a read-back check: NaN matches NaN.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool SameValue(Kind k, const Value& a, const Value& b) {
  switch (k) {
    case Kind::Boolean: return a.b == b.b;
    case Kind::Integer: return a.i == b.i;
    case Kind::String:
    case Kind::Texture: return a.s == b.s;
    default:
      if (a.f.size() != b.f.size()) return false;
      for (size_t n = 0; n < a.f.size(); ++n)
        if (!SameFloat(a.f[n], b.f[n])) return false;
      return true;
  }
}

// The library's "unchanged" rule: floats by ==, so a NaN always changes.
bool Unchanged(Kind k, const Value& stored, const Value& next) {
  if (!IsTuple(k)) return SameValue(k, stored, next);
  for (size_t n = 0; n < next.f.size(); ++n)
    if (!(stored.f[n] == next.f[n])) return false;
  return true;
}

std::string Describe(Kind k, const Value& v) {
  switch (k) {
    case Kind::Boolean: return v.b ? "true" : "false";
    case Kind::Integer: return std::to_string(v.i);
    case Kind::String:
    case Kind::Texture: return "\"" + v.s.substr(0, 60) + "\" (" + std::to_string(v.s.size()) + " bytes)";
    default: {
      std::string out;
      for (float x : v.f) out += std::to_string(x) + " ";
      return out;
    }
  }
}

// Calls SetValue or GetValue with a holder of the kind's pointee type.
HRESULT SetThrough(KelIRmaParameter* p, Kind k, const Value& v) {
  switch (k) {
    case Kind::Boolean: { const bool b = v.b; return p->SetValue(&b); }
    case Kind::Integer: { const int32_t i = v.i; return p->SetValue(&i); }
    case Kind::String:
    case Kind::Texture: { const KelString s(v.s); return p->SetValue(&s); }
    case Kind::Void: { float dummy[16] = {}; return p->SetValue(dummy); }
    default: return p->SetValue(v.f.data());
  }
}

HRESULT GetThrough(KelIRmaParameter* p, Kind k, int floats, Value& v) {
  switch (k) {
    case Kind::Boolean: { bool b = false; HRESULT hr = p->GetValue(&b); v.b = b; return hr; }
    case Kind::Integer: return p->GetValue(&v.i);
    case Kind::String:
    case Kind::Texture: { KelString s; HRESULT hr = p->GetValue(&s); v.s = s.str(); return hr; }
    case Kind::Void: { float dummy[16] = {}; return p->GetValue(dummy); }
    default: v.f.assign(static_cast<size_t>(floats), 0.0f); return p->GetValue(v.f.data());
  }
}

// --- events ---

KelBaseUnknown* Identity(KelBaseUnknown* component) { return component ? component->GetImpl(0) : nullptr; }

class EventLog : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override {
    const auto* modify = dynamic_cast<const KelModifyAttribut*>(&event);
    if (!modify || modify->GetInterfaceId() != IID_KelIGraphicMaterial()) return;
    sources.push_back(Identity(source));
  }
  std::vector<KelBaseUnknown*> sources;
};

// --- the model ---

enum class State { Unvalued, Known, Unknown };

bool IsRemoved(KelISpecObject* feature) {
  KelIContainer_var container(KelAdopt, feature->GetContainer());
  return !container;
}

struct ParamModel {
  KelIRmaParameter_var param;
  KelISpecObject_var feature;
  const KindInfo* info = nullptr;
  State state = State::Unvalued;
  Value value;
  bool nameKnown = false;
  std::string name;
  // The node link: known target (null handle: none), or not known.
  bool nodeKnown = true;
  KelISpecObject_var node;
  // The owner the parameter's extension settled on, once it did.
  bool ownerResolved = false;
  KelISpecObject_var owner;
  // The extension may have settled on an owner the model could not follow.
  bool ownerUncertain = false;
};

struct ShaderModel {
  KelIRmaShader_var shader;
  KelISpecObject_var feature;
  std::string type;
  bool usageKnown = false, versionKnown = false, outputKnown = false;
  int usage = 0, version = 0;
  std::string output;
};

struct MaterialModel {
  KelIRmaShaderSupport_var support;
  KelISpecObject_var feature;
  bool shaderKnown = true;
  KelISpecObject_var shader;  // null: none
};

// The catalogs the runs use; their start-ups and keys live for the process.
void LoadCatalogs() {
  std::string error;
  for (const char* catalog : {"KelRmaCatalog.feat", "RenderingMaterial.feat"})
    if (KelLoadFeatureCatalog(catalog, &error) != S_OK) KelFuzzFail("%s", error.c_str());
}

class Harness {
 public:
  explicit Harness(FuzzedDataProvider& input) : _in(input) {}

  void Run() {
    _document.reset(new KelDocument());
    _container.Attach(_document->GetContainer());
    KelAddModelObserver(&_events);
    if (_in.ConsumeBool()) {
      // Most runs start from a material carrying a shader, whose parameters
      // notify their material.
      NewMaterial();
      NewShader(Kinds()[_in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)]);
      if (!_shaders.empty()) AttachShader(_materials.back(), &_shaders.back());
    }
    for (int step = 0; step < 64 && _in.remaining_bytes() > 0; ++step) Step(_in.ConsumeIntegralInRange<int>(0, 22));
    CheckLinks();
    KelRemoveModelObserver(&_events);
    _params.clear();
    _shaders.clear();
    _materials.clear();
    _container = nullptr;
    _document.reset();
  }

  // Every kind of operation once, so that every key, start-up and catalog
  // that a run can reach is made before the live count is taken.
  void WarmUp() {
    _document.reset(new KelDocument());
    _container.Attach(_document->GetContainer());
    for (const std::string& kind : Kinds()) NewShader(kind);
    KEL_FUZZ_CHECK(!_shaders.empty(), "no shader kind can be created");
    for (const KindInfo& info : kKinds) CreateParameter(0, info.type, "warm");
    NewMaterial();
    _materials[0].support->SetShader(_shaders[0].shader);
    _materials[0].shaderKnown = false;
    for (size_t p = 0; p < _params.size(); ++p) {
      Value v;
      v.s = "warm";
      v.f.assign(static_cast<size_t>(_params[p].info->floats), 0.5f);
      SetThrough(_params[p].param, _params[p].info->kind, v);
      GetThrough(_params[p].param, _params[p].info->kind, _params[p].info->floats, v);
      KelIAlias_var alias(_params[p].param.get());
      if (alias) alias->GetAlias();
    }
    KelIAlias_var alias(_shaders[0].shader.get());
    if (alias) alias->GetAlias();
    _materials[0].support->UpdateStartUps();
    _shaders[0].shader->SetVersion(-1);
    KelRmaShaderManager::GetManager()->UpgradeShader(_shaders[0].shader);
    SaveReload();
    _params.clear();
    _shaders.clear();
    _materials.clear();
    _container = nullptr;
    _document.reset();
  }

  static const std::vector<std::string>& Kinds() {
    static const std::vector<std::string> kinds = [] {
      KelListValKelString types;
      KelListValKelUnicodeString labels;
      KelString any;
      KelRmaShaderManager::GetManager()->ListAvailableShaders(0xFFFFFFFFu, any, types, labels);
      std::vector<std::string> out;
      for (const KelString& t : types) out.push_back(t.str());
      if (out.empty()) KelFuzzFail("no shader kind registered: the sample frameworks did not load");
      return out;
    }();
    return kinds;
  }

 private:
  // --- input ---

  template <class T>
  T& Pick(std::vector<T>& items) { return items[_in.ConsumeIntegralInRange<size_t>(0, items.size() - 1)]; }

  std::string Text() {
    static const std::string kTexts[] = {
        "", "a", "roughness", "gloss", "diffuse", "specular", "bump", "tint", "grain",
        "texture.png", "C:\\maps\\wood grain.tif", "../../etc/passwd", "/tmp/x y/z.jpg",
        "\xff\xfe\x80", "caf\xc3\xa9", "\xe6\x9c\xa8\xe7\x9b\xae", "line\nbreak\ttab", "quote\"back\\slash",
        "#comment", "= equals", "%s%n%x", std::string("nul\0inside", 10),
    };
    switch (_in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return std::string(_in.ConsumeIntegralInRange<size_t>(200, 5000), 'L');
      case 1: return _in.ConsumeRandomLengthString(64);  // any byte, zero included
      default: return kTexts[_in.ConsumeIntegralInRange<size_t>(0, sizeof kTexts / sizeof *kTexts - 1)];
    }
  }

  float Float() {
    static const float kFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 0.25f,
                                    std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    if (_in.ConsumeBool()) {
      const uint32_t bits = _in.ConsumeIntegral<uint32_t>();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    return kFloats[_in.ConsumeIntegralInRange<size_t>(0, sizeof kFloats / sizeof *kFloats - 1)];
  }

  double Double() {
    static const double kDoubles[] = {1e300, -1e300, 0.1, std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::min(), 1e-320, 3.4028235677973366e38,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::infinity()};
    if (_in.ConsumeBool()) {
      const uint64_t bits = _in.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    return kDoubles[_in.ConsumeIntegralInRange<size_t>(0, sizeof kDoubles / sizeof *kDoubles - 1)];
  }

  Value NewValue(const KindInfo& info) {
    Value v;
    switch (info.kind) {
      case Kind::Boolean: v.b = _in.ConsumeBool(); break;
      case Kind::Integer: {
        static const int32_t kInts[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
        v.i = _in.ConsumeBool() ? _in.ConsumeIntegral<int32_t>() : kInts[_in.ConsumeIntegralInRange<size_t>(0, 4)];
        break;
      }
      case Kind::String:
      case Kind::Texture: v.s = Text(); break;
      default:
        for (int n = 0; n < info.floats; ++n) v.f.push_back(Float());
    }
    return v;
  }

  // --- steps ---

  void Step(int op) {
    static const bool trace = KelGetEnv("KEL_FUZZ_TRACE") != nullptr;
    static const char* const kNames[] = {"NewShader", "NewMaterial", "CreateParameter", "SetValue", "SetValue",
                                         "GetValue", "RawWrite", "Rename", "SetNode", "AddNode", "RemoveNode",
                                         "ShaderAttributes", "AttachShader", "CheckMaterial", "UpdateStartUps",
                                         "Upgrade", "Copy", "Remove", "SaveReload", "AddParameter", "ReloadCatalogs",
                                         "FailingWrites", "CheckLinks"};
    if (trace) std::fprintf(stderr, "step %s (%zu shaders, %zu parameters, %zu materials)\n", kNames[op],
                            _shaders.size(), _params.size(), _materials.size());
    _events.sources.clear();
    switch (op) {
      case 0: NewShader(Kinds()[_in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)]); break;
      case 1: NewMaterial(); break;
      case 2:
        if (!_shaders.empty()) {
          const size_t shader = _in.ConsumeIntegralInRange<size_t>(0, _shaders.size() - 1);
          const char* type = _in.ConsumeBool() ? kKinds[_in.ConsumeIntegralInRange<size_t>(0, 8)].type : "KelRmaNoSuchType";
          CreateParameter(shader, type, Text());
        }
        break;
      case 3: case 4: if (!_params.empty()) SetValue(Pick(_params)); break;
      case 5: if (!_params.empty()) CheckValue(Pick(_params), "read back"); break;
      case 6: if (!_params.empty()) RawWrite(Pick(_params)); break;
      case 7: if (!_params.empty()) Rename(Pick(_params)); break;
      case 8: if (!_params.empty()) SetNode(Pick(_params)); break;
      case 9: if (_shaders.size() >= 1) NodeList(true); break;
      case 10: if (_shaders.size() >= 1) NodeList(false); break;
      case 11: if (!_shaders.empty()) ShaderAttributes(Pick(_shaders)); break;
      case 12: if (!_materials.empty()) AttachShader(Pick(_materials)); break;
      case 13: if (!_materials.empty()) CheckMaterial(Pick(_materials)); break;
      case 14: if (!_materials.empty()) UpdateStartUps(Pick(_materials)); break;
      case 15: if (!_shaders.empty()) Upgrade(Pick(_shaders)); break;
      case 16: Copy(); break;
      case 17: Remove(); break;
      case 18: SaveReload(); break;
      case 19: if (!_shaders.empty() && !_params.empty()) AddParameter(); break;
      case 20: ReloadCatalogs(); break;
      case 21: FailingWrites(); break;
      default: CheckLinks(); break;
    }
  }

  void NewShader(const std::string& kind) {
    KelIRmaShader_var shader;
    KelString type(kind);
    const HRESULT hr = KelRmaShaderManager::GetManager()->CreateShader(_container, type, shader.Put());
    KEL_FUZZ_CHECK(KelSucceeded(hr) == (shader.get() != nullptr), "CreateShader(%s) gave 0x%x with shader %p",
                   kind.c_str(), static_cast<unsigned>(hr), static_cast<void*>(shader.get()));
    if (!shader) return;
    ShaderModel model;
    model.shader = shader;
    model.feature = KelISpecObject_var(shader.get());
    model.type = kind;
    model.versionKnown = KelSucceeded(shader->GetVersion(model.version));
    _shaders.push_back(model);
    TrackParameters(_shaders.back());
  }

  // Adds the parameters of `shader` that the model does not follow yet.
  void TrackParameters(const ShaderModel& shader) {
    KelListPtrKelBaseUnknown* list = nullptr;
    shader.shader->ListParameters(list);
    if (!list) return;
    for (KelBaseUnknown* element : *list) {
      KelIRmaParameter_var param(KelAdopt, static_cast<KelIRmaParameter*>(element));
      if (FindParam(param) < 0) Track(param);
    }
    delete list;
  }

  ParamModel& Track(const KelIRmaParameter_var& param) {
    ParamModel model;
    model.param = param;
    model.feature = KelISpecObject_var(param.get());
    KelString type, name;
    param->GetType(type);
    model.info = InfoOfType(type.str());
    KEL_FUZZ_CHECK(model.info, "parameter of unknown type \"%s\"", type.CastToCharPtr());
    model.nameKnown = KelSucceeded(param->GetName(name));
    model.name = name.str();
    _params.push_back(model);
    return _params.back();
  }

  int FindParam(KelBaseUnknown* component) const {
    for (size_t n = 0; n < _params.size(); ++n)
      if (Identity(_params[n].param) == Identity(component)) return static_cast<int>(n);
    return -1;
  }

  void NewMaterial() {
    KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                            KelUnicodeString("RenderingMaterial.feat"));
    KelISpecObject_var feature;
    handler.Instanciate(feature, _container, KelUnicodeString("Material"));
    KEL_FUZZ_CHECK(feature, "no RenderingMaterial start-up in RenderingMaterial.feat");
    MaterialModel model;
    model.feature = feature;
    model.support = KelIRmaShaderSupport_var(feature.get());
    KEL_FUZZ_CHECK(model.support, "a rendering material does not answer KelIRmaShaderSupport");
    _materials.push_back(model);
  }

  void CreateParameter(size_t shaderIndex, const char* type, const std::string& name) {
    ShaderModel& shader = _shaders[shaderIndex];
    KelIRmaParameter_var param;
    const HRESULT hr = shader.shader->CreateParameter(KelString(name), KelString(type), param.Put());
    if (IsRemoved(shader.feature)) {
      KEL_FUZZ_CHECK(KelFailed(hr) && !param, "CreateParameter on a removed shader succeeded");
      return;
    }
    if (!InfoOfType(type)) {
      KEL_FUZZ_CHECK(KelFailed(hr) && !param, "CreateParameter of the unknown type %s succeeded", type);
      return;
    }
    KEL_FUZZ_CHECK(hr == S_OK && param, "CreateParameter(%s) failed: 0x%x", type, static_cast<unsigned>(hr));
    ParamModel& model = Track(param);
    KEL_FUZZ_CHECK(model.nameKnown && model.name == name, "a new %s parameter is named \"%s\", not \"%s\"", type,
                   model.name.c_str(), name.c_str());
  }

  // The material the parameter's extension must settle on: climbing from its
  // father's father, the first feature that answers KelIRmaShaderSupport.
  static KelISpecObject_var ExpectedOwner(KelISpecObject* param) {
    KelISpecObject_var current(KelAdopt, param->GetFather());
    if (!current) return nullptr;
    for (int depth = 0; depth < 10000; ++depth) {
      KelISpecObject_var father(KelAdopt, current->GetFather());
      if (!father) return nullptr;
      if (KelIRmaShaderSupport_var(father.get())) return father;
      current = father;
    }
    KelFuzzFail("the father chain of a parameter does not end");
  }

  // Checks the events of an operation that notified `notified` times in the
  // model's view (0 or 1), settling the owner on first notification.
  void CheckEvents(ParamModel& p, bool notifies, const char* what) {
    if (p.ownerUncertain) {
      KEL_FUZZ_CHECK(_events.sources.size() <= 1, "%s sent %zu change events", what, _events.sources.size());
      return;
    }
    if (!notifies) {
      KEL_FUZZ_CHECK(_events.sources.empty(), "%s sent %zu change events for no change", what, _events.sources.size());
      return;
    }
    if (!p.ownerResolved) {
      p.owner = ExpectedOwner(p.feature);
      p.ownerResolved = true;
    }
    if (p.owner && IsRemoved(p.owner)) return;  // what a removed material dispatches is the platform's
    const size_t expected = p.owner ? 1 : 0;
    KEL_FUZZ_CHECK(_events.sources.size() == expected, "%s sent %zu change events, expected %zu", what,
                   _events.sources.size(), expected);
    if (expected)
      KEL_FUZZ_CHECK(_events.sources[0] == Identity(p.owner), "%s notified a feature that is not the parameter's material",
                     what);
  }

  // Brings an Unknown state in line with what the feature holds.
  void Settle(ParamModel& p) {
    if (p.state != State::Unknown || IsRemoved(p.feature)) return;
    Value v;
    const bool valued = Valued(p);
    if (valued && KelSucceeded(GetThrough(p.param, p.info->kind, p.info->floats, v))) {
      p.state = State::Known;
      p.value = v;
    } else if (!valued) {
      p.state = State::Unvalued;
    }
  }

  bool Valued(ParamModel& p) {
    KelISpecAttrAccess_var access(p.feature.get());
    KelISpecAttrKey* key = access ? ValueKey(p.info->kind, access) : nullptr;
    return key && access->IsValuated(key);
  }

  static KelISpecAttrKey* ValueKey(Kind k, KelISpecAttrAccess* access) {
    static KelSpecAttrKeyServices records[] = {
        {"KelRmaCatalog", "KelRmaBoolean", "Value", nullptr}, {"KelRmaCatalog", "KelRmaInteger", "Value", nullptr},
        {"KelRmaCatalog", "KelRmaScalar", "Value", nullptr},  {"KelRmaCatalog", "KelRmaString", "Value", nullptr},
        {"KelRmaCatalog", "KelRmaColor", "Value", nullptr},   {"KelRmaCatalog", "KelRmaTexture", "Value", nullptr},
    };
    int index;
    switch (k) {
      case Kind::Boolean: index = 0; break;
      case Kind::Integer: index = 1; break;
      case Kind::Scalar: index = 2; break;
      case Kind::String: index = 3; break;
      case Kind::Color: case Kind::Vector: case Kind::Matrix: index = 4; break;
      case Kind::Texture: index = 5; break;
      default: return nullptr;
    }
    KelSpecAttrKeyServices& record = records[index];
    return record._key ? record._key : KelSpecAttrKeyServices::Get(record, access);
  }

  void SetValue(ParamModel& p) {
    const Kind k = p.info->kind;
    if (_in.ConsumeIntegralInRange<int>(0, 15) == 0) {
      KEL_FUZZ_CHECK(p.param->SetValue(nullptr) == E_FAIL, "SetValue(null) did not fail");
      KEL_FUZZ_CHECK(p.param->GetValue(nullptr) == E_FAIL, "GetValue(null) did not fail");
      KEL_FUZZ_CHECK(_events.sources.empty(), "a null value sent an event");
      return;
    }
    Settle(p);
    // Setting the value held already must change nothing: often tried.
    const Value next = p.state == State::Known && _in.ConsumeIntegralInRange<int>(0, 3) == 0 ? p.value : NewValue(*p.info);
    const HRESULT hr = SetThrough(p.param, k, next);
    if (k == Kind::Void || IsRemoved(p.feature)) {
      KEL_FUZZ_CHECK(hr == E_FAIL, "SetValue on a %s parameter gave 0x%x", IsRemoved(p.feature) ? "removed" : "KelRmaVoid",
                     static_cast<unsigned>(hr));
      CheckEvents(p, false, "a failed SetValue");
      return;
    }
    KEL_FUZZ_CHECK(hr == S_OK, "SetValue(%s) on %s gave 0x%x", Describe(k, next).c_str(), p.info->type,
                   static_cast<unsigned>(hr));
    bool changed;
    if (p.state == State::Unknown) {
      // What was stored could not be read; only the count's bound holds.
      KEL_FUZZ_CHECK(_events.sources.size() <= 1, "SetValue sent %zu events", _events.sources.size());
      changed = false;
      if (!p.ownerResolved) p.ownerUncertain = true;
    } else {
      changed = p.state == State::Unvalued || !Unchanged(k, p.value, next);
      CheckEvents(p, changed, "SetValue");
    }
    if (k == Kind::Texture && next.s.empty()) {
      p.state = State::Unvalued;
    } else if (p.state == State::Unknown || changed) {
      p.state = State::Known;
      p.value = next;
    }
    CheckValue(p, "after SetValue");
  }

  void CheckValue(ParamModel& p, const char* when) {
    Value v;
    const HRESULT hr = GetThrough(p.param, p.info->kind, p.info->floats, v);
    if (p.info->kind == Kind::Void || IsRemoved(p.feature)) {
      KEL_FUZZ_CHECK(hr == E_FAIL, "GetValue on a %s parameter gave 0x%x", IsRemoved(p.feature) ? "removed" : "KelRmaVoid",
                     static_cast<unsigned>(hr));
      return;
    }
    if (p.state != State::Known) return;  // the default of the editor: not modelled
    KEL_FUZZ_CHECK(hr == S_OK, "GetValue of a set %s gave 0x%x", p.info->type, static_cast<unsigned>(hr));
    KEL_FUZZ_CHECK(SameValue(p.info->kind, v, p.value), "%s: %s reads %s, last set %s", when, p.info->type,
                   Describe(p.info->kind, v).c_str(), Describe(p.info->kind, p.value).c_str());
  }

  // Another client writes doubles straight into the feature.
  void RawWrite(ParamModel& p) {
    const Kind k = p.info->kind;
    if (!IsTuple(k) || IsRemoved(p.feature)) return;
    KelISpecAttrAccess_var access(p.feature.get());
    KelISpecAttrKey* key = ValueKey(k, access);
    KEL_FUZZ_CHECK(key, "no Value key for %s", p.info->type);
    // The model follows the write's result: a position beyond the stored
    // list's end + 1 is refused and leaves the value as it was.
    if (k == Kind::Scalar) {
      const double d = Double();
      if (access->SetReal(key, d, 0) == S_OK) {
        p.state = State::Known;
        p.value.f.assign(1, static_cast<float>(d));
      }
    } else {
      Settle(p);
      if (p.state != State::Known) return;
      const int position = _in.ConsumeIntegralInRange<int>(1, p.info->floats);
      const double d = Double();
      if (access->SetReal(key, d, position) == S_OK) p.value.f[static_cast<size_t>(position - 1)] = static_cast<float>(d);
    }
    KEL_FUZZ_CHECK(_events.sources.empty(), "a raw attribute write sent an event");
    CheckValue(p, "after a double written by another client");
  }

  void Rename(ParamModel& p) {
    const std::string name = Text();
    const HRESULT hr = p.param->SetName(KelString(name));
    if (IsRemoved(p.feature)) {
      KEL_FUZZ_CHECK(hr == E_FAIL, "SetName on a removed parameter gave 0x%x", static_cast<unsigned>(hr));
    } else {
      KEL_FUZZ_CHECK(hr == S_OK, "SetName failed: 0x%x", static_cast<unsigned>(hr));
      p.nameKnown = true;
      p.name = name;
    }
    KEL_FUZZ_CHECK(_events.sources.empty(), "SetName sent an event");
    CheckName(p);
    KelIAlias_var alias(p.param.get());
    if (alias) alias->GetAlias();
  }

  void CheckName(ParamModel& p) {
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

  ShaderModel* PickShaderOrNull() {
    if (_shaders.empty() || _in.ConsumeIntegralInRange<int>(0, 3) == 0) return nullptr;
    return &Pick(_shaders);
  }

  // Connect, replace or disconnect a parameter's node.
  void SetNode(ParamModel& p) {
    ShaderModel* node = PickShaderOrNull();
    const HRESULT hr = p.param->SetNode(node ? node->shader.get() : nullptr);
    if (IsRemoved(p.feature)) {
      KEL_FUZZ_CHECK(hr == E_FAIL, "SetNode on a removed parameter gave 0x%x", static_cast<unsigned>(hr));
      CheckEvents(p, false, "a failed SetNode");
      return;
    }
    if (node && !IsRemoved(node->feature))
      KEL_FUZZ_CHECK(hr == S_OK, "connecting SetNode gave 0x%x", static_cast<unsigned>(hr));
    CheckEvents(p, true, "SetNode");
    // A removed node cannot be linked: the link stays as it was.
    if (!node || !IsRemoved(node->feature)) {
      p.nodeKnown = true;
      p.node = node ? node->feature : nullptr;
    }
    CheckNode(p);
  }

  void CheckNode(ParamModel& p) {
    KelIRmaShader_var node;
    const HRESULT hr = p.param->GetNode(node.Put());
    KEL_FUZZ_CHECK(KelSucceeded(hr) == (node.get() != nullptr), "GetNode gave 0x%x with node %p",
                   static_cast<unsigned>(hr), static_cast<void*>(node.get()));
    if (node) KEL_FUZZ_CHECK(!IsRemoved(KelISpecObject_var(node.get())), "a parameter links a removed node");
    if (!p.nodeKnown || IsRemoved(p.feature)) return;
    KEL_FUZZ_CHECK(Identity(node) == Identity(p.node), "GetNode does not give the node last set");
  }

  void NodeList(bool add) {
    ShaderModel& shader = Pick(_shaders);
    ShaderModel& node = Pick(_shaders);
    const HRESULT hr = add ? shader.shader->AddNode(node.shader) : shader.shader->RemoveNode(node.shader);
    if (IsRemoved(shader.feature))
      KEL_FUZZ_CHECK(hr == E_FAIL, "%s on a removed shader gave 0x%x", add ? "AddNode" : "RemoveNode",
                     static_cast<unsigned>(hr));
    else
      KEL_FUZZ_CHECK(hr == S_OK, "%s gave 0x%x", add ? "AddNode" : "RemoveNode", static_cast<unsigned>(hr));
    KEL_FUZZ_CHECK(shader.shader->AddNode(nullptr) == E_FAIL, "AddNode(null) did not fail");
    KEL_FUZZ_CHECK(_events.sources.empty(), "a node list change sent an event");
    Reparented();
    CheckLinks();
  }

  void ShaderAttributes(ShaderModel& s) {
    const bool removed = IsRemoved(s.feature);
    const HRESULT expected = removed ? E_FAIL : S_OK;
    switch (_in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        const int usage = _in.ConsumeIntegral<int>();
        KEL_FUZZ_CHECK(s.shader->SetUsage(usage) == expected, "SetUsage");
        if (!removed) { s.usageKnown = true; s.usage = usage; }
        break;
      }
      case 1: {
        const int version = _in.ConsumeIntegralInRange<int>(-2, 3);
        KEL_FUZZ_CHECK(s.shader->SetVersion(version) == expected, "SetVersion");
        if (!removed) { s.versionKnown = true; s.version = version; }
        break;
      }
      default: {
        const std::string output = Text();
        KEL_FUZZ_CHECK(s.shader->SetOutputType(KelString(output)) == expected, "SetOutputType");
        if (!removed) { s.outputKnown = true; s.output = output; }
      }
    }
    KEL_FUZZ_CHECK(_events.sources.empty(), "a shader attribute write sent an event");
    CheckShader(s);
  }

  void CheckShader(ShaderModel& s) {
    if (IsRemoved(s.feature)) return;
    KelString type;
    KEL_FUZZ_CHECK(s.shader->GetType(type) == S_OK && type.str() == s.type, "GetType gives \"%s\", not \"%s\"",
                   type.CastToCharPtr(), s.type.c_str());
    int usage = 0, version = 0;
    KelString output;
    if (s.usageKnown) KEL_FUZZ_CHECK(s.shader->GetUsage(usage) == S_OK && usage == s.usage, "GetUsage %d, set %d", usage, s.usage);
    if (s.versionKnown)
      KEL_FUZZ_CHECK(s.shader->GetVersion(version) == S_OK && version == s.version, "GetVersion %d, set %d", version, s.version);
    if (s.outputKnown)
      KEL_FUZZ_CHECK(s.shader->GetOutputType(output) == S_OK && output.str() == s.output,
                     "GetOutputType \"%s\", set \"%s\"", output.CastToCharPtr(), s.output.c_str());
  }

  void AttachShader(MaterialModel& m) { AttachShader(m, PickShaderOrNull()); }

  void AttachShader(MaterialModel& m, ShaderModel* shader) {
    _events.sources.clear();
    const HRESULT hr = m.support->SetShader(shader ? shader->shader.get() : nullptr);
    if (IsRemoved(m.feature)) {
      m.shaderKnown = false;
      return;  // what a removed material answers is the platform's
    }
    KEL_FUZZ_CHECK(hr == S_OK, "SetShader on a material gave 0x%x", static_cast<unsigned>(hr));
    KEL_FUZZ_CHECK(_events.sources.size() == 1 && _events.sources[0] == Identity(m.feature),
                   "SetShader sent %zu events, not one on the material", _events.sources.size());
    m.shaderKnown = !(shader && IsRemoved(shader->feature));
    m.shader = shader && m.shaderKnown ? shader->feature : nullptr;
    Reparented();
    CheckMaterial(m);
  }

  // A feature has one father: aggregating it somewhere moves it out of the
  // material that carried it.
  void Reparented() {
    for (MaterialModel& m : _materials) {
      if (!m.shaderKnown || !m.shader) continue;
      KelISpecObject_var father(KelAdopt, m.shader->GetFather());
      if (Identity(father) != Identity(m.feature)) m.shader = nullptr;
    }
  }

  void CheckMaterial(MaterialModel& m) {
    KelIRmaShader_var shader;
    const HRESULT hr = m.support->GetShader(shader.Put());
    KEL_FUZZ_CHECK(hr == S_OK || IsRemoved(m.feature), "GetShader on a material failed: 0x%x", static_cast<unsigned>(hr));
    if (shader) KEL_FUZZ_CHECK(!IsRemoved(KelISpecObject_var(shader.get())), "a material carries a removed shader");
    if (m.shaderKnown && !IsRemoved(m.feature))
      KEL_FUZZ_CHECK(Identity(shader) == Identity(m.shader), "a material's shader is not the one last given");
  }

  void UpdateStartUps(MaterialModel& m) {
    m.support->UpdateStartUps();
    CheckMaterial(m);
    for (ParamModel& p : _params) CheckValue(p, "after UpdateStartUps");
    for (ShaderModel& s : _shaders) CheckShader(s);
  }

  void Upgrade(ShaderModel& s) {
    // The values the upgrade must carry, in the old list's order.
    struct Old { std::string name; const KindInfo* info; State state; Value value; };
    std::vector<Old> old;
    KelListPtrKelBaseUnknown* list = nullptr;
    s.shader->ListParameters(list);
    if (list) {
      for (KelBaseUnknown* element : *list) {
        KelIRmaParameter_var param(KelAdopt, static_cast<KelIRmaParameter*>(element));
        const int index = FindParam(param);
        KEL_FUZZ_CHECK(index >= 0, "a shader lists a parameter that was never made");
        ParamModel& p = _params[static_cast<size_t>(index)];
        Settle(p);
        if (p.nameKnown) old.push_back({p.name, p.info, p.state, p.value});
      }
      delete list;
    }
    int before = 0;
    const bool hadVersion = KelSucceeded(s.shader->GetVersion(before));
    const size_t known = _params.size();
    KelRmaShaderManager::GetManager()->UpgradeShader(s.shader);
    KEL_FUZZ_CHECK(_params.size() == known, "the model changed during the upgrade");
    int after = 0;
    s.versionKnown = KelSucceeded(s.shader->GetVersion(after));
    s.version = after;
    // The kind's factory sets the usage and the output type again.
    KelString output;
    s.usageKnown = KelSucceeded(s.shader->GetUsage(s.usage));
    s.outputKnown = KelSucceeded(s.shader->GetOutputType(output));
    s.output = output.str();
    if (IsRemoved(s.feature) || !hadVersion || before == after) {
      CheckShader(s);
      return;  // nothing was rebuilt
    }
    // Parameters of the shader now, and what each must hold.
    std::vector<size_t> fresh;
    list = nullptr;
    s.shader->ListParameters(list);
    if (list) {
      for (KelBaseUnknown* element : *list) {
        KelIRmaParameter_var param(KelAdopt, static_cast<KelIRmaParameter*>(element));
        int index = FindParam(param);
        if (index < 0) {
          Track(param);
          index = static_cast<int>(_params.size() - 1);
        }
        fresh.push_back(static_cast<size_t>(index));
      }
      delete list;
    }
    for (size_t index : fresh) _params[index].state = State::Unknown;
    for (const Old& o : old) {
      for (size_t index : fresh) {
        ParamModel& n = _params[index];
        if (!n.nameKnown || n.name != o.name) continue;
        if (n.info == o.info && o.state == State::Known && o.info->kind != Kind::String && o.info->kind != Kind::Void) {
          n.state = State::Known;
          n.value = o.value;
        }
        break;
      }
    }
    for (size_t index : fresh) CheckValue(_params[index], "after UpgradeShader");
    CheckLinks();
  }

  void AddParameter() {
    ShaderModel& s = Pick(_shaders);
    ParamModel& p = Pick(_params);
    const HRESULT hr = s.shader->AddParameter(p.param);
    KEL_FUZZ_CHECK(IsRemoved(s.feature) ? hr == E_FAIL : hr == S_OK, "AddParameter gave 0x%x", static_cast<unsigned>(hr));
    KEL_FUZZ_CHECK(s.shader->AddParameter(nullptr) == E_FAIL, "AddParameter(null) did not fail");
    CheckLinks();
  }

  // A copy of a shader, a material or a parameter; what it aggregates is
  // copied with it and holds the same values.
  void Copy() {
    const int what = _in.ConsumeIntegralInRange<int>(0, 2);
    KelISpecObject_var original;
    if (what == 0 && !_shaders.empty()) original = Pick(_shaders).feature;
    else if (what == 1 && !_materials.empty()) original = Pick(_materials).feature;
    else if (what == 2 && !_params.empty()) original = Pick(_params).feature;
    if (!original) return;
    std::map<KelBaseUnknown*, size_t> before;
    for (size_t n = 0; n < _params.size(); ++n) before[Identity(_params[n].feature)] = n;
    const std::vector<KelISpecObject_var> originals = Subtree(original);
    KelBaseUnknown_var copy(KelAdopt, InstanciateForCopy(original, KelUnicodeString(""), KelIContainer_var(),
                                                         "KelISpecObject", nullptr));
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
            _shaders.push_back(c);
            break;
          }
      } else if (KelIRmaParameter_var param = KelIRmaParameter_var(to)) {
        auto found = before.find(Identity(from));
        if (found == before.end()) continue;
        ParamModel c = _params[found->second];
        c.param = param;
        c.feature = to;
        c.ownerResolved = false;
        c.ownerUncertain = false;
        c.owner = nullptr;
        c.nodeKnown = false;  // links inside the copied tree follow the copy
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
  }

  // The feature and what it aggregates (shader parameters and nodes, a
  // material's shader), breadth first, each feature once.
  static std::vector<KelISpecObject_var> Subtree(const KelISpecObject_var& root) {
    std::vector<KelISpecObject_var> out{root};
    auto add = [&out](KelBaseUnknown* element) {
      KelISpecObject_var child(element);
      if (!child) return;
      for (const KelISpecObject_var& seen : out)
        if (Identity(seen) == Identity(child)) return;
      out.push_back(child);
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

  void Remove() {
    KelISpecObject_var victim;
    const int what = _in.ConsumeIntegralInRange<int>(0, 2);
    if (what == 0 && !_shaders.empty()) victim = Pick(_shaders).feature;
    else if (what == 1 && !_materials.empty()) victim = Pick(_materials).feature;
    else if (what == 2 && !_params.empty()) victim = Pick(_params).feature;
    if (!victim) return;
    LifeCycleObject_var life(victim.get());
    KEL_FUZZ_CHECK(life, "a feature does not answer LifeCycleObject");
    life->Remove(0);
    KEL_FUZZ_CHECK(IsRemoved(victim), "a removed feature still has a container");
    for (ParamModel& p : _params)
      if (p.nodeKnown && p.node && IsRemoved(p.node)) p.node = nullptr;
    for (MaterialModel& m : _materials)
      if (m.shaderKnown && m.shader && IsRemoved(m.shader)) m.shader = nullptr;
    CheckLinks();
  }

  // No live feature links a removed one; removed features fail cleanly.
  void CheckLinks() {
    for (ShaderModel& s : _shaders) {
      for (bool nodes : {false, true}) {
        KelListPtrKelBaseUnknown* list = nullptr;
        const HRESULT hr = nodes ? s.shader->ListNodes(list) : s.shader->ListParameters(list);
        if (IsRemoved(s.feature)) KEL_FUZZ_CHECK(hr == E_FAIL && !list, "listing a removed shader succeeded");
        if (!list) continue;
        for (KelBaseUnknown* element : *list) {
          KelBaseUnknown_var held(KelAdopt, element);
          KEL_FUZZ_CHECK(element && !IsRemoved(KelISpecObject_var(element)), "a shader lists a removed %s",
                         nodes ? "node" : "parameter");
        }
        delete list;
      }
      CheckShader(s);
    }
    for (ParamModel& p : _params) {
      CheckNode(p);
      CheckName(p);
    }
    for (MaterialModel& m : _materials) CheckMaterial(m);
  }

  // One operation while the next few attribute writes fail (or a save fails
  // part-way). Nothing may crash or leak, and a failed save leaves the file
  // saved before byte for byte; what the operation stored is then unknown to
  // the model, which learns it again from later reads and writes.
  void FailingWrites() {
    KelFailAttributeWrites(_in.ConsumeIntegralInRange<int>(1, 12));
    switch (_in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        if (!_params.empty()) {
          ParamModel& p = Pick(_params);
          SetThrough(p.param, p.info->kind, NewValue(*p.info));
        }
        break;
      case 1:
        if (!_params.empty()) {
          ShaderModel* s = PickShaderOrNull();
          Pick(_params).param->SetNode(s ? s->shader.get() : nullptr);
        }
        break;
      case 2:
        if (!_shaders.empty()) KelRmaShaderManager::GetManager()->UpgradeShader(Pick(_shaders).shader);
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
          const KelString type(kKinds[_in.ConsumeIntegralInRange<size_t>(0, 8)].type);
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
    KelFailAttributeWrites(0);
    for (ParamModel& p : _params) {
      p.state = State::Unknown;
      p.nameKnown = p.nodeKnown = false;
      if (!p.ownerResolved) p.ownerUncertain = true;
    }
    for (ShaderModel& s : _shaders) s.usageKnown = s.versionKnown = s.outputKnown = false;
    for (MaterialModel& m : _materials) m.shaderKnown = false;
    CheckLinks();
  }

  void FailingSave() {
    KelFailAttributeWrites(0);
    std::string error;
    const std::string path = KelFuzzScratchRoot() + "/failing-" + std::to_string(getpid()) + ".kdoc";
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

  // The catalogs are read again: features keep their old start-ups until
  // UpdateStartUps re-binds a material's shader and nodes to the new ones.
  void ReloadCatalogs() {
    KelForgetFeatureCatalogs();
    KelReloadCatalogs();
    LoadCatalogs();
    for (ParamModel& p : _params) CheckValue(p, "after the catalogs were read again");
    CheckLinks();
  }

  // --- save and reload ---

  struct Place { std::string container; int index; };

  static std::map<KelBaseUnknown*, Place> Places(KelDocument& document) {
    std::map<KelBaseUnknown*, Place> places;
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (int c = 1; containers && c <= containers->Size(); ++c) {
      KelIContainer_var container((*containers)[c].get());
      std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
      for (int m = 1; members && m <= members->Size(); ++m)
        places[Identity((*members)[m])] = Place{container->GetContainerName(), m};
    }
    return places;
  }

  static KelISpecObject_var At(KelDocument& document, const Place& place) {
    KelIContainer_var container(KelAdopt, document.GetContainer(place.container.c_str()));
    std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
    KEL_FUZZ_CHECK(members && place.index <= members->Size(), "a reloaded container lacks member %d of \"%s\"",
                   place.index, place.container.c_str());
    return KelISpecObject_var((*members)[place.index].get());
  }

  void SaveReload() {
    static const std::string path = KelFuzzScratchRoot() + "/document-" + std::to_string(getpid()) + ".kdoc";
    std::string error;
    KEL_FUZZ_CHECK(KelSaveDocument(*_document, path, &error) == S_OK, "KelSaveDocument failed: %s", error.c_str());
    std::unique_ptr<KelDocument> loaded(KelLoadDocument(path, &error));
    KEL_FUZZ_CHECK(loaded, "KelLoadDocument of a saved document failed: %s", error.c_str());
    KEL_FUZZ_CHECK(loaded->FeatureCount() == _document->FeatureCount(), "a reloaded document has %d features, saved %d",
                   loaded->FeatureCount(), _document->FeatureCount());
    const std::map<KelBaseUnknown*, Place> places = Places(*_document);
    auto moved = [&](const KelISpecObject_var& old) -> KelISpecObject_var {
      if (!old) return nullptr;
      auto found = places.find(Identity(old));
      return found == places.end() ? nullptr : At(*loaded, found->second);
    };
    std::vector<ShaderModel> shaders;
    for (ShaderModel& s : _shaders) {
      KelISpecObject_var f = moved(s.feature);
      if (!f) continue;
      s.feature = f;
      s.shader = KelIRmaShader_var(f.get());
      KEL_FUZZ_CHECK(s.shader, "a reloaded shader does not answer KelIRmaShader");
      shaders.push_back(s);
    }
    std::vector<ParamModel> params;
    for (ParamModel& p : _params) {
      KelISpecObject_var f = moved(p.feature);
      if (!f) continue;
      p.feature = f;
      p.param = KelIRmaParameter_var(f.get());
      KEL_FUZZ_CHECK(p.param, "a reloaded parameter does not answer KelIRmaParameter");
      if (p.nodeKnown && p.node) p.node = moved(p.node);
      p.ownerResolved = false;
      p.ownerUncertain = false;
      p.owner = nullptr;
      params.push_back(p);
    }
    std::vector<MaterialModel> materials;
    for (MaterialModel& m : _materials) {
      KelISpecObject_var f = moved(m.feature);
      if (!f) continue;
      m.feature = f;
      m.support = KelIRmaShaderSupport_var(f.get());
      if (m.shaderKnown && m.shader) m.shader = moved(m.shader);
      materials.push_back(m);
    }
    _shaders.swap(shaders);
    _params.swap(params);
    _materials.swap(materials);
    shaders.clear();
    params.clear();
    materials.clear();
    _container.Attach(loaded->GetContainer());
    _document = std::move(loaded);
    for (ParamModel& p : _params) CheckValue(p, "after save and reload");
    CheckLinks();
  }

  FuzzedDataProvider& _in;
  std::unique_ptr<KelDocument> _document;
  KelIContainer_var _container;
  EventLog _events;
  std::vector<ShaderModel> _shaders;
  std::vector<ParamModel> _params;
  std::vector<MaterialModel> _materials;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelAddRoot(KEL_BUILD_ROOT "/samples/upgrade-root");
  KelFuzzLoadFrameworks();
  LoadCatalogs();
  uint8_t none = 0;
  FuzzedDataProvider empty(&none, 0);
  Harness(empty).WarmUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long live = KelBaseUnknown::LiveComponents();
  {
    FuzzedDataProvider input(data, size);
    Harness(input).Run();
  }
  const long now = KelBaseUnknown::LiveComponents();
  KEL_FUZZ_CHECK(now == live, "%ld components left alive after the document was closed", now - live);
  return 0;
}

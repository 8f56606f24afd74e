// The steps of the operation fuzzer: what the input chooses and the calls it
// makes, each followed by the model's checks.
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>

#include "KelFuzzSupport.h"
#include "KelOpsHarness.h"
#include "catalog/KelKeySetKelRmaCatalog.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelIAlias.h"
#include "platform/KelSystem.h"
#include "testing/KelFaults.h"

namespace kel_fuzz {

// Anything other than S_OK from either catalog ends the run with the reader's own message, since
// no later step could create features. LLVMFuzzerInitialize calls this before the warm-up, and
// ReloadCatalogs calls it again in the middle of a run.
void LoadCatalogs() {
  std::string error;
  for (const char* catalog : {"KelRmaCatalog.feat", "RenderingMaterial.feat"})
    if (KelLoadFeatureCatalog(catalog, &error) != S_OK) KelFuzzFail("%s", error.c_str());
}

// Keeps only attribute changes sent under the KelIGraphicMaterial interface; other notifications
// are dropped and never count against a step. The source is stored as its Identity, the same form
// ExpectEvents compares, because two interface pointers to one component may differ.
void EventLog::OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) {
  const auto* modify = dynamic_cast<const KelModifyAttribut*>(&event);
  if (!modify || modify->GetInterfaceId() != IID_KelIGraphicMaterial()) return;
  sources.push_back(Identity(source));
}

// The list is built on the first call and kept, so reading the catalogs again does not change it.
// An empty list must stop here: callers draw an index up to size() - 1, which would wrap around to
// a huge number.
const std::vector<std::string>& Harness::Kinds() {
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

void Harness::Run() {
  _document.reset(new KelDocument());
  _container.Attach(_document->GetContainer());
  KelAddModelObserver(&_events);
  if (_in.ConsumeBool()) {
    // Most runs start from a material carrying a shader, whose parameters
    // notify their material.
    NewMaterial();
    NewShader(Kinds()[_in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)]);
    // NewShader adds nothing when the manager refuses the kind, hence the test. The pointer into
    // _shaders holds for the call, as AttachShader adds no shader.
    if (!_shaders.empty()) AttachShader(_materials.back(), &_shaders.back());
  }
  // A run ends after 256 steps or once the input is used up. The last step may run dry halfway;
  // the provider then answers each ranged draw with its lower bound, so the step still completes
  // the same way each time.
  for (int step = 0; step < 256 && _in.remaining_bytes() > 0; ++step) Step();
  CheckLinks();
  // The observer goes first, so that nothing sent while the document closes is logged. The models
  // hold handles on features of the document and are dropped before the container and the
  // document, since the caller counts the live components right after this run. _params and
  // _paramIndex must be cleared together, as the index stores positions in _params.
  KelRemoveModelObserver(&_events);
  _params.clear();
  _paramIndex.clear();
  _shaders.clear();
  _materials.clear();
  _container = nullptr;
  _document.reset();
}

// Exercises each shader kind, each parameter kind, a material, an upgrade and a save with no input
// to draw from, so that what is made on first use exists before reference counts are compared. The
// keys it meets go to the caller, which records their counts at rest. A new key of the library has
// to be touched and pushed here to be watched.
void Harness::WarmUp(std::vector<KelISpecAttrKey*>& keys) {
  _document.reset(new KelDocument());
  _container.Attach(_document->GetContainer());
  for (const std::string& kind : Kinds()) NewShader(kind);
  KEL_FUZZ_CHECK(!_shaders.empty(), "no shader kind can be created");
  for (const KindInfo& info : kKinds) CreateParameter(0, info.type, "warm");
  NewMaterial();
  _materials[0].support->SetShader(_shaders[0].shader);
  // SetShader was called directly and not through AttachShader, so the model does not know what
  // the material carries, and CheckMaterial must not compare it.
  _materials[0].shaderKnown = false;
  for (ParamModel& p : _params) {
    Value v;
    // One value serves each kind in the loop: the text and the floats are both filled, and
    // SetThrough is told by the kind which to use. GetThrough then overwrites v.
    v.s = "warm";
    v.f.assign(static_cast<size_t>(p.info->count), 0.5f);
    SetThrough(p.param, p.info->id, v);
    GetThrough(p.param, *p.info, v);
    p.state = State::Unknown;  // written outside the model
    KelIAlias_var alias(p.param.get());
    if (alias) alias->GetAlias();
    KelISpecAttrAccess_var access(p.param.get());
    // A kind without a value key adds none. The three getters below run for each parameter, so the
    // list may hold the same key several times; that does no harm, as TakeKeys stores one count
    // per entry.
    if (KelISpecAttrKey* key = ValueKey(p.info->id, access)) keys.push_back(key);
    for (KelRmaKeyGetter get :
         {&KelKeySetKelRmaCatalog::GetKeyKelRmaParameterName, &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterGroup,
          &KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode})
      keys.push_back(get(access));
  }
  KelISpecAttrAccess_var access(_shaders[0].shader.get());
  for (KelRmaKeyGetter get :
       {&KelKeySetKelRmaCatalog::GetKeyKelRmaShaderUsage, &KelKeySetKelRmaCatalog::GetKeyKelRmaShaderVersion,
        &KelKeySetKelRmaCatalog::GetKeyKelRmaShaderParameters, &KelKeySetKelRmaCatalog::GetKeyKelRmaShaderNodes,
        &KelKeySetKelRmaCatalog::GetKeyKelRmaShaderOutputType})
    keys.push_back(get(access));
  KelIAlias_var alias(_shaders[0].shader.get());
  if (alias) alias->GetAlias();
  _materials[0].support->UpdateStartUps();
  _shaders[0].shader->SetVersion(-1);
  KelRmaShaderManager::GetManager()->UpgradeShader(_shaders[0].shader);
  SaveReload();
  _params.clear();
  _paramIndex.clear();
  _shaders.clear();
  _materials.clear();
  _container = nullptr;
  _document.reset();
}

// --- input ---

std::string Harness::Text() {
  // The entry with a zero byte inside states its length, 10 (3 letters, the zero, 6 letters),
  // because a plain literal would be cut at the zero and become "nul".
  static const std::string kTexts[] = {
      "",
      "a",
      "roughness",
      "gloss",
      "diffuse",
      "specular",
      "bump",
      "tint",
      "grain",
      "texture.png",
      "C:\\maps\\wood grain.tif",
      "../../etc/passwd",
      "/tmp/x y/z.jpg",
      "\xff\xfe\x80",
      "caf\xc3\xa9",
      "\xe6\x9c\xa8\xe7\x9b\xae",
      "line\nbreak\ttab",
      "quote\"back\\slash",
      "#comment",
      "= equals",
      "%s%n%x",
      std::string("nul\0inside", 10),
  };
  // Draws 2 and 3 both fall to the table, so about half of the texts come from it. With the input
  // used up the draw is 0 and the length its minimum, which gives a text of 200 letters.
  switch (_in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return std::string(_in.ConsumeIntegralInRange<size_t>(200, 5000), 'L');
    case 1: return _in.ConsumeRandomLengthString(64);  // any byte, zero included
    default: return kTexts[_in.ConsumeIntegralInRange<size_t>(0, sizeof kTexts / sizeof *kTexts - 1)];
  }
}

namespace {

// Raw bits half of the time (any value the type can hold), else one of the
// values that matter at the type's edges.
template <class T, class Bits, size_t N>
T BitsOrEdge(FuzzedDataProvider& in, const T (&edges)[N]) {
  // The copy below fills the value byte for byte, so both types must have one size. Copying bits,
  // and not converting a number, is what reaches each NaN pattern and denormal, and memcpy does it
  // without breaking the aliasing rules.
  static_assert(sizeof(T) == sizeof(Bits), "the bits fill the value");
  if (in.ConsumeBool()) {
    const Bits bits = in.ConsumeIntegral<Bits>();
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return edges[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

}  // namespace

float Harness::Float() {
  // Both zeros and both signs of NaN are listed since they differ in their bits though not in
  // ordinary comparisons: -0 equals 0, and NaN does not equal even itself. That is why reads are
  // compared through SameValue and not with ==.
  static const float kFloats[] = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  0.1f,
                                  0.25f,
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN()};
  return BitsOrEdge<float, uint32_t>(_in, kFloats);
}

double Harness::Double() {
  // Values that do not survive the way to a float: 1e300 is far above the largest float (about
  // 3.4e38), 1e-320 is far below the smallest, and 0.1 has a different nearest float.
  // 3.4028235677973366e38 lies exactly halfway between the largest float and 2^128, the point from
  // which rounding to nearest gives infinity.
  static const double kDoubles[] = {1e300,
                                    -1e300,
                                    0.1,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::min(),
                                    1e-320,
                                    3.4028235677973366e38,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::infinity()};
  return BitsOrEdge<double, uint64_t>(_in, kDoubles);
}

Value Harness::NewValue(const KindInfo& info) {
  Value v;
  switch (info.id) {
    case Kind::Boolean: v.b = _in.ConsumeBool(); break;
    case Kind::Integer: {
      static const int32_t kInts[] = {0, 1, -1, std::numeric_limits<int32_t>::max(),
                                      std::numeric_limits<int32_t>::min()};
      // The bound 4 is the last index of kInts and is written by hand, so it has to change along
      // with the table.
      v.i = _in.ConsumeBool() ? _in.ConsumeIntegral<int32_t>() : kInts[_in.ConsumeIntegralInRange<size_t>(0, 4)];
      break;
    }
    case Kind::String:
    case Kind::Texture: v.s = Text(); break;
    default:
      // The other kinds take info.count floats; a kind whose count is zero leaves the list empty
      // and draws nothing.
      for (int n = 0; n < info.count; ++n) v.f.push_back(Float());
  }
  return v;
}

// Null stands for "disconnect" or "detach" in the callers. It comes back without a draw when there
// is no shader, and otherwise for one draw in four. The pointer is into _shaders and is lost when
// a shader is added.
ShaderModel* Harness::PickShaderOrNull() {
  if (_shaders.empty() || _in.ConsumeIntegralInRange<int>(0, 3) == 0) return nullptr;
  return &Pick(_shaders);
}

// --- steps ---

namespace {

// The values index kSteps, so a new step needs its row at the same position there and a case in
// Step. kOpCount must stay last, as it sizes the table.
enum Op {
  kNewShader,
  kNewMaterial,
  kCreateParameter,
  kSetValue,
  kGetValue,
  kRawWrite,
  kRename,
  kSetNode,
  kAddNode,
  kRemoveNode,
  kShaderAttributes,
  kAttachShader,
  kCheckMaterial,
  kUpdateStartUps,
  kUpgrade,
  kCopy,
  kRemove,
  kSaveReload,
  kAddParameter,
  kReloadCatalogs,
  kFailingWrites,
  kCheckLinks,
  kOpCount
};

// How often the input picks each step: the calls on values and links often,
// the costly saves and catalog reads seldom.
struct StepRow {
  const char* name;
  int weight;
};
// Rows follow the order of Op. The weights add up to 58, so SetValue is picked for 10 draws in 58
// and SaveReload for one. A missing row would compile as a null name with weight 0, a step that is
// never picked.
constexpr StepRow kSteps[kOpCount] = {
    {"NewShader", 3},     {"NewMaterial", 2},    {"CreateParameter", 4},  {"SetValue", 10},
    {"GetValue", 2},      {"RawWrite", 3},       {"Rename", 2},           {"SetNode", 4},
    {"AddNode", 4},       {"RemoveNode", 2},     {"ShaderAttributes", 2}, {"AttachShader", 3},
    {"CheckMaterial", 1}, {"UpdateStartUps", 2}, {"Upgrade", 3},          {"Copy", 2},
    {"Remove", 2},        {"SaveReload", 1},     {"AddParameter", 2},     {"ReloadCatalogs", 1},
    {"FailingWrites", 2}, {"CheckLinks", 1},
};

constexpr int TotalWeight() {
  int total = 0;
  for (const StepRow& row : kSteps) total += row.weight;
  return total;
}

// Walks the rows, taking each weight off the draw until the draw fits. A draw of 12 becomes 9, 7
// and 3 after the first three rows (3, 2 and 4), and 3 is below 10, so it gives SetValue. The draw
// is always below the total, so the loop returns before the last line.
Op PickOp(FuzzedDataProvider& in) {
  int draw = in.ConsumeIntegralInRange<int>(0, TotalWeight() - 1);
  for (int op = 0; op < kOpCount; ++op) {
    if (draw < kSteps[op].weight) return static_cast<Op>(op);
    draw -= kSteps[op].weight;
  }
  return kCheckLinks;
}

}  // namespace

void Harness::Step() {
  // The environment is read once per process; with the variable set, each step prints its name
  // before it runs, so the last line shown names the step that failed.
  static const bool trace = KelGetEnv("KEL_FUZZ_TRACE") != nullptr;
  const Op op = PickOp(_in);
  if (trace)
    std::fprintf(stderr, "step %s (%zu shaders, %zu parameters, %zu materials)\n", kSteps[op].name, _shaders.size(),
                 _params.size(), _materials.size());
  // Starts a fresh event log for the step. ExpectEvents, CheckEvents and AttachShader set
  // _eventsChecked when they take charge of the events; the end of this method judges the steps
  // that did not.
  _events.sources.clear();
  _eventsChecked = false;
  // A bounded document: the checks after a step visit all of it, and faults
  // need long sequences of steps far more than many features.
  const bool room = _shaders.size() < 16 && _params.size() < 160 && _materials.size() < 8;
  // Only steps that create features ask for room. It is tested before the step, so a shader that
  // brings several parameters can carry the count past 160. A step whose list is empty does
  // nothing, which is no failure.
  switch (op) {
    case kNewShader:
      if (room) NewShader(Kinds()[_in.ConsumeIntegralInRange<size_t>(0, Kinds().size() - 1)]);
      break;
    case kNewMaterial:
      if (room) NewMaterial();
      break;
    case kCreateParameter:
      if (room && !_shaders.empty()) {
        const size_t shader = _in.ConsumeIntegralInRange<size_t>(0, _shaders.size() - 1);
        // Half of the draws name a type that does not exist, which CreateParameter must refuse.
        const char* type =
            _in.ConsumeBool() ? kKinds[_in.ConsumeIntegralInRange<size_t>(0, kKindCount - 1)].type : "KelRmaNoSuchType";
        CreateParameter(shader, type, Text());
      }
      break;
    case kSetValue:
      if (!_params.empty()) SetValue(Pick(_params));
      break;
    case kGetValue:
      if (!_params.empty()) CheckValue(Pick(_params), "read back");
      break;
    case kRawWrite:
      if (!_params.empty()) RawWrite(Pick(_params));
      break;
    case kRename:
      if (!_params.empty()) Rename(Pick(_params));
      break;
    case kSetNode:
      if (!_params.empty()) SetNode(Pick(_params));
      break;
    case kAddNode:
      if (!_shaders.empty()) NodeList(true);
      break;
    case kRemoveNode:
      if (!_shaders.empty()) NodeList(false);
      break;
    case kShaderAttributes:
      if (!_shaders.empty()) ShaderAttributes(Pick(_shaders));
      break;
    case kAttachShader:
      if (!_materials.empty()) AttachShader(Pick(_materials));
      break;
    case kCheckMaterial:
      if (!_materials.empty()) CheckMaterial(Pick(_materials));
      break;
    case kUpdateStartUps:
      if (!_materials.empty()) UpdateStartUps(Pick(_materials));
      break;
    case kUpgrade:
      if (!_shaders.empty()) Upgrade(Pick(_shaders));
      break;
    case kCopy:
      if (room) Copy();
      break;
    case kRemove: Remove(); break;
    case kSaveReload: SaveReload(); break;
    case kAddParameter:
      if (!_shaders.empty() && !_params.empty()) AddParameter();
      break;
    case kReloadCatalogs: ReloadCatalogs(); break;
    case kFailingWrites: FailingWrites(); break;
    default: CheckLinks(); break;
  }
  // A step that did not state which events it expects must have sent none. A new step that changes
  // a value or a node has to call CheckEvents, or it fails here.
  if (!_eventsChecked)
    KEL_FUZZ_CHECK(_events.sources.empty(), "%s, which writes no value, sent %zu change events", kSteps[op].name,
                   _events.sources.size());
}

void Harness::NewShader(const std::string& kind) {
  KelIRmaShader_var shader;
  KelString type(kind);
  const HRESULT hr = KelRmaShaderManager::GetManager()->CreateShader(_container, type, shader.Put());
  KEL_FUZZ_CHECK(KelSucceeded(hr) == (shader.get() != nullptr), "CreateShader(%s) gave 0x%x with shader %p",
                 kind.c_str(), static_cast<unsigned>(hr), static_cast<void*>(shader.get()));
  // A refused kind is accepted as long as the result code and the pointer agree; the model then
  // stays as it was.
  if (!shader) return;
  ShaderModel model;
  model.shader = shader;
  model.feature = KelISpecObject_var(shader.get());
  model.type = kind;
  // The version is learnt from the shader itself. Usage and output type are compared only once
  // ShaderAttributes has set them.
  model.versionKnown = KelSucceeded(shader->GetVersion(model.version));
  _shaders.push_back(model);
  TrackParameters(_shaders.back());
  CheckNodes(_shaders.back());  // learns the new shader's list
}

// Adds the parameters of `shader` that the model does not follow yet.
void Harness::TrackParameters(const ShaderModel& shader) {
  // Elements that do not answer KelIRmaParameter are passed over. A parameter already followed is
  // left alone: a second entry would redirect the index and lose the value, node and owner the
  // model has learnt.
  KelFuzzVisitShaderLists(shader.shader, [this](KelBaseUnknown* element) {
    KelIRmaParameter_var param(element);
    if (param && FindParam(param) < 0) Track(param);
  });
}

ParamModel& Harness::Track(const KelIRmaParameter_var& param) {
  ParamModel model;
  model.param = param;
  model.feature = KelISpecObject_var(param.get());
  KelString type, name;
  param->GetType(type);
  model.info = InfoOfType(type.str());
  // Later checks read p.info without testing it, so a parameter whose type is not in the table
  // must stop here.
  KEL_FUZZ_CHECK(model.info, "parameter of unknown type \"%s\"", type.CastToCharPtr());
  model.nameKnown = KelSucceeded(param->GetName(name));
  model.name = name.str();
  // A new parameter holds no value (the factories make them unset), unless
  // it is not new: then what it holds is read.
  model.state = State::Unknown;
  // The position is taken before the push, so it is that of the new entry. The reference returned
  // below is good until the next parameter is tracked.
  _paramIndex[Identity(param)] = _params.size();
  _params.push_back(model);
  Settle(_params.back());
  return _params.back();
}

// Looks up by Identity, so that any interface of a component finds its entry; -1 means not
// followed. The positions stay right because Remove leaves the model of a removed parameter in the
// list.
int Harness::FindParam(KelBaseUnknown* component) const {
  const auto found = _paramIndex.find(Identity(component));
  return found == _paramIndex.end() ? -1 : static_cast<int>(found->second);
}

void Harness::NewMaterial() {
  KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                          KelUnicodeString("RenderingMaterial.feat"));
  KelISpecObject_var feature;
  handler.Instanciate(feature, _container, KelUnicodeString("Material"));
  KEL_FUZZ_CHECK(feature, "no RenderingMaterial start-up in RenderingMaterial.feat");
  MaterialModel model;
  // Two handles on one component: the feature serves the father and removal checks, the support
  // interface the calls on shaders and start-ups.
  model.feature = feature;
  model.support = KelIRmaShaderSupport_var(feature.get());
  KEL_FUZZ_CHECK(model.support, "a rendering material does not answer KelIRmaShaderSupport");
  _materials.push_back(model);
}

void Harness::CreateParameter(size_t shaderIndex, const char* type, const std::string& name) {
  ShaderModel& shader = _shaders[shaderIndex];
  KelIRmaParameter_var param;
  const HRESULT hr = shader.shader->CreateParameter(KelString(name), KelString(type), param.Put());
  // The call is made first and judged afterwards. A removed shader refuses each type, so that case
  // comes before the unknown type, and neither leaves anything to track.
  if (IsRemoved(shader.feature)) {
    KEL_FUZZ_CHECK(KelFailed(hr) && !param, "CreateParameter on a removed shader succeeded");
    return;
  }
  if (!InfoOfType(type)) {
    KEL_FUZZ_CHECK(KelFailed(hr) && !param, "CreateParameter of the unknown type %s succeeded", type);
    return;
  }
  KEL_FUZZ_CHECK(hr == S_OK && param, "CreateParameter(%s) failed: 0x%x", type, static_cast<unsigned>(hr));
  // Track settles the state from the feature itself, so Unvalued here proves that the factory
  // wrote no value. CheckValue then compares the read with the default for this kind, name and
  // father.
  ParamModel& model = Track(param);
  KEL_FUZZ_CHECK(model.state == State::Unvalued, "a new %s parameter holds a value", type);
  KEL_FUZZ_CHECK(model.nameKnown && model.name == name, "a new %s parameter is named \"%s\", not \"%s\"", type,
                 model.name.c_str(), name.c_str());
  CheckValue(model, "a new parameter");
}

void Harness::SetValue(ParamModel& p) {
  const Kind k = p.info->id;
  if (_in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    KEL_FUZZ_CHECK(p.param->SetValue(nullptr) == E_FAIL, "SetValue(null) did not fail");
    KEL_FUZZ_CHECK(p.param->GetValue(nullptr) == E_FAIL, "GetValue(null) did not fail");
    return;  // and no event: the step checks it
  }
  // An Unknown state is read now, so that the value held already can be chosen again and Notifies
  // has something to compare with.
  Settle(p);
  // Setting the value held already must change nothing: often tried.
  const Value next =
      p.state == State::Known && _in.ConsumeIntegralInRange<int>(0, 3) == 0 ? p.value : NewValue(*p.info);
  const bool removed = IsRemoved(p.feature);
  // Has to be worked out before the write, since Notifies compares the new value with the one
  // still stored.
  const bool notifies = !removed && k != Kind::Void && Notifies(p, next);
  const HRESULT hr = SetThrough(p.param, k, next);
  if (k == Kind::Void || removed) {
    KEL_FUZZ_CHECK(hr == E_FAIL, "SetValue on a %s parameter gave 0x%x", removed ? "removed" : "KelRmaVoid",
                   static_cast<unsigned>(hr));
    CheckEvents(p, false, "a failed SetValue");
    return;
  }
  KEL_FUZZ_CHECK(hr == S_OK, "SetValue(%s) on %s gave 0x%x", Describe(k, next).c_str(), p.info->type,
                 static_cast<unsigned>(hr));
  CheckEvents(p, notifies, "SetValue");
  // An empty texture name unsets the parameter, so the read that follows must give the default and
  // not an empty text. Otherwise the model takes the new value only if a write was expected; when
  // Unchanged finds the two alike, the older value stays stored and stays in the model.
  if (k == Kind::Texture && next.s.empty()) {
    p.state = State::Unvalued;
  } else if (notifies) {
    p.state = State::Known;
    p.value = next;
  }
  CheckValue(p, "after SetValue");
}

// Another client writes doubles straight into the feature; the model follows
// the write's result (a position beyond the stored list's end + 1 is refused
// and leaves the value as it was).
void Harness::RawWrite(ParamModel& p) {
  const Kind k = p.info->id;
  // Only kinds made of floats are stored as reals. The write goes past KelIRmaParameter and no
  // event is claimed here, so Step requires that none was sent.
  if (!IsTuple(k) || IsRemoved(p.feature)) return;
  KelISpecAttrAccess_var access(p.feature.get());
  KelISpecAttrKey* key = ValueKey(k, access);
  KEL_FUZZ_CHECK(key, "no Value key for %s", p.info->type);
  if (k == Kind::Scalar) {
    const double d = Double();
    if (access->SetReal(key, d, 0) == S_OK) {
      p.state = State::Known;
      p.value.f.assign(1, StoredAsFloat(d));
    }
  } else {
    // A single component is replaced, so the others must be known first; a list that cannot be
    // read is left alone. Positions in the feature count from 1 and the model's from 0: writing
    // position 3 changes f[2].
    Settle(p);
    if (p.state != State::Known) return;
    const int position = _in.ConsumeIntegralInRange<int>(1, p.info->count);
    const double d = Double();
    if (access->SetReal(key, d, position) == S_OK) p.value.f[static_cast<size_t>(position - 1)] = StoredAsFloat(d);
  }
  CheckValue(p, "after a double written by another client");
}

void Harness::Rename(ParamModel& p) {
  const std::string name = Text();
  const HRESULT hr = p.param->SetName(KelString(name));
  if (IsRemoved(p.feature)) {
    KEL_FUZZ_CHECK(hr == E_FAIL, "SetName on a removed parameter gave 0x%x", static_cast<unsigned>(hr));
  } else {
    KEL_FUZZ_CHECK(hr == S_OK, "SetName failed: 0x%x", static_cast<unsigned>(hr));
    p.nameKnown = true;
    p.name = name;
  }
  CheckName(p);
  KelIAlias_var alias(p.param.get());
  if (alias) alias->GetAlias();
  CheckValue(p, "after SetName");  // the default follows the name
}

// Connect, replace or disconnect a parameter's node. Disconnecting the last
// parameter from a node takes the node off its shader's node list.
void Harness::SetNode(ParamModel& p) {
  ShaderModel* node = PickShaderOrNull();
  const bool removed = IsRemoved(p.feature);
  KelIRmaShader_var oldNode;
  // The old node matters only when disconnecting. Replacing a node leaves old null, and the model
  // then expects the previous node to stay on its list. Node and father are both read before the
  // call, which may take the node away from that father.
  if (!node && !removed) p.param->GetNode(oldNode.Put());
  const KelISpecObject_var old(oldNode.get());
  const KelISpecObject_var oldFather(KelAdopt, old ? old->GetFather() : nullptr);
  const HRESULT hr = p.param->SetNode(node ? node->shader.get() : nullptr);
  if (removed) {
    KEL_FUZZ_CHECK(hr == E_FAIL, "SetNode on a removed parameter gave 0x%x", static_cast<unsigned>(hr));
    CheckEvents(p, false, "a failed SetNode");
    return;
  }
  if (node && !IsRemoved(node->feature))
    KEL_FUZZ_CHECK(hr == S_OK, "connecting SetNode gave 0x%x", static_cast<unsigned>(hr));
  // An event is expected even when the node is removed and the link does not change, as each
  // SetNode on a live parameter notifies.
  CheckEvents(p, true, "SetNode");
  // A removed node cannot be linked: the link stays as it was.
  if (!node || !IsRemoved(node->feature)) {
    p.nodeKnown = true;
    p.node = node ? node->feature : nullptr;
  }
  if (old && oldFather && !IsRemoved(old)) {
    // Asks the old node whether a parameter still points to it. If none does, the model takes it
    // off the list of the shader that was its father, the first entry only, as a list may repeat a
    // node. A list the model does not know is skipped, and CheckNodes learns it later.
    std::unique_ptr<KelListOfPointingAttributes> pointing(
        old->ListPointingAttributes("KelIRmaParameter", KelUnicodeString(), KelUnicodeString()));
    if (!pointing || pointing->Size() == 0)
      for (ShaderModel& s : _shaders) {
        if (!s.nodesKnown || Identity(s.feature) != Identity(oldFather)) continue;
        for (auto it = s.nodes.begin(); it != s.nodes.end(); ++it)
          if (Identity(*it) == Identity(old)) {
            s.nodes.erase(it);
            break;
          }
      }
  }
  CheckNode(p);
  CheckLinks();
}

// The father chain of `feature` reaches `ancestor` (or is it).
static bool Below(KelISpecObject* feature, KelISpecObject* ancestor) {
  // Counts the feature itself as below, which makes adding a shader to its own list a cycle in
  // NodeList. The depth limit ends the walk should the fathers form a loop.
  KelISpecObject_var current(feature);
  for (int depth = 0; current && depth < 100000; ++depth) {
    if (Identity(current) == Identity(ancestor)) return true;
    current = KelISpecObject_var(KelAdopt, current->GetFather());
  }
  return false;
}

void Harness::NodeList(bool add) {
  // Both picks may give the same shader, and either may be removed.
  ShaderModel& shader = Pick(_shaders);
  ShaderModel& node = Pick(_shaders);
  const bool removed = IsRemoved(shader.feature);
  // What the feature modeler does: a node is appended (repeats allowed) and
  // taken out of any other father; a node that would hold its own father
  // (a cycle) or is removed is not linked; RemoveNode takes off the first.
  const bool links = add && !removed && !IsRemoved(node.feature) && !Below(shader.feature, node.feature);
  // Read before the call, because linking the node changes its father.
  KelISpecObject_var oldFather(KelAdopt, node.feature->GetFather());
  // The result depends only on whether the shader is removed: a node refused as a cycle, or as
  // removed, still gives S_OK, and only the list shows that nothing was linked.
  const HRESULT hr = add ? shader.shader->AddNode(node.shader) : shader.shader->RemoveNode(node.shader);
  if (removed)
    KEL_FUZZ_CHECK(hr == E_FAIL, "%s on a removed shader gave 0x%x", add ? "AddNode" : "RemoveNode",
                   static_cast<unsigned>(hr));
  else KEL_FUZZ_CHECK(hr == S_OK, "%s gave 0x%x", add ? "AddNode" : "RemoveNode", static_cast<unsigned>(hr));
  KEL_FUZZ_CHECK(shader.shader->AddNode(nullptr) == E_FAIL, "AddNode(null) did not fail");
  if (links) {
    // A node that comes from another father leaves each list first. One that is already under this
    // shader is simply appended again: A, B becomes A, B, A. Removing A then takes the first entry
    // and leaves B, A.
    if (Identity(oldFather) != Identity(shader.feature)) TakeOffNodeLists(node.feature, nullptr);
    if (shader.nodesKnown) shader.nodes.push_back(node.feature);
  } else if (!add && !removed && shader.nodesKnown) {
    for (auto it = shader.nodes.begin(); it != shader.nodes.end(); ++it)
      if (Identity(*it) == Identity(node.feature)) {
        shader.nodes.erase(it);
        break;
      }
  }
  // The node may have been the shader of a material, which then no longer carries it.
  Reparented();
  CheckLinks();
}

void Harness::ShaderAttributes(ShaderModel& s) {
  const bool removed = IsRemoved(s.feature);
  // Each setter follows one rule: a removed shader refuses, and the model changes only when the
  // shader is live.
  const HRESULT expected = removed ? E_FAIL : S_OK;
  switch (_in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
      const int usage = _in.ConsumeIntegral<int>();
      KEL_FUZZ_CHECK(s.shader->SetUsage(usage) == expected, "SetUsage");
      if (!removed) {
        s.usageKnown = true;
        s.usage = usage;
      }
      break;
    }
    case 1: {
      const int version = _in.ConsumeIntegralInRange<int>(-2, 3);
      KEL_FUZZ_CHECK(s.shader->SetVersion(version) == expected, "SetVersion");
      if (!removed) {
        s.versionKnown = true;
        s.version = version;
      }
      break;
    }
    default: {
      const std::string output = Text();
      KEL_FUZZ_CHECK(s.shader->SetOutputType(KelString(output)) == expected, "SetOutputType");
      if (!removed) {
        s.outputKnown = true;
        s.output = output;
      }
    }
  }
  CheckShader(s);
}

void Harness::AttachShader(MaterialModel& m) { AttachShader(m, PickShaderOrNull()); }

void Harness::AttachShader(MaterialModel& m, ShaderModel* shader) {
  // Run calls this outside of any step, so the log is emptied here too; otherwise events of
  // earlier calls would be counted.
  _events.sources.clear();
  _eventsChecked = true;
  const HRESULT hr = m.support->SetShader(shader ? shader->shader.get() : nullptr);
  if (IsRemoved(m.feature)) {
    m.shaderKnown = false;
    return;  // what a removed material answers is the platform's
  }
  KEL_FUZZ_CHECK(hr == S_OK, "SetShader on a material gave 0x%x", static_cast<unsigned>(hr));
  // One event is expected in each case, also when the shader is detached or is the one already
  // carried.
  KEL_FUZZ_CHECK(_events.sources.size() == 1 && _events.sources[0] == Identity(m.feature),
                 "SetShader sent %zu events, not one on the material", _events.sources.size());
  // After a removed shader is passed, the model makes no claim about what the material carries.
  // Null is different: it is known to leave the material without a shader.
  m.shaderKnown = !(shader && IsRemoved(shader->feature));
  m.shader = shader && m.shaderKnown ? shader->feature : nullptr;
  if (m.shader) TakeOffNodeLists(m.shader, nullptr);  // it moved under the material
  // A shader taken from another material leaves that one empty, which the model has to follow
  // before the checks.
  Reparented();
  CheckMaterial(m);
  CheckLinks();
}

// Start-ups are bound again; values, lists and links stay, and no event.
void Harness::UpdateStartUps(MaterialModel& m) {
  m.support->UpdateStartUps();
  CheckMaterial(m);
  for (ParamModel& p : _params) CheckValue(p, "after UpdateStartUps");
  CheckLinks();
}

void Harness::AddParameter() {
  ShaderModel& s = Pick(_shaders);
  ParamModel& p = Pick(_params);
  const HRESULT hr = s.shader->AddParameter(p.param);
  // Only the shader decides the result; a removed parameter does not make the call fail. The
  // model's owner is left untouched, so a parameter whose owner was settled before the move is
  // still expected to notify that owner.
  KEL_FUZZ_CHECK(IsRemoved(s.feature) ? hr == E_FAIL : hr == S_OK, "AddParameter gave 0x%x", static_cast<unsigned>(hr));
  KEL_FUZZ_CHECK(s.shader->AddParameter(nullptr) == E_FAIL, "AddParameter(null) did not fail");
  CheckValue(p, "after AddParameter");  // the default follows the father
  CheckLinks();
}

void Harness::Remove() {
  KelISpecObject_var victim;
  // If the list drawn is empty the step does nothing and does not try another list.
  const int what = _in.ConsumeIntegralInRange<int>(0, 2);
  if (what == 0 && !_shaders.empty()) victim = Pick(_shaders).feature;
  else if (what == 1 && !_materials.empty()) victim = Pick(_materials).feature;
  else if (what == 2 && !_params.empty()) victim = Pick(_params).feature;
  if (!victim) return;
  LifeCycleObject_var life(victim.get());
  KEL_FUZZ_CHECK(life, "a feature does not answer LifeCycleObject");
  life->Remove(0);
  KEL_FUZZ_CHECK(IsRemoved(victim), "a removed feature still has a container");
  // The model has to drop its links before the checks, or CheckLinks would look for nodes and
  // shaders that went with the victim. The victim's own model stays, so that later steps also call
  // methods on removed features and check that they fail.
  ForgetRemovedLinks();
  CheckLinks();
}

// The catalogs are read again: features keep their old start-ups until
// UpdateStartUps re-binds a material's shader and nodes to the new ones.
void Harness::ReloadCatalogs() {
  KelForgetFeatureCatalogs();
  KelReloadCatalogs();
  LoadCatalogs();
  // No value is written by reading catalogs, so each parameter must read as before, unset ones
  // included, whose default must not change either.
  for (ParamModel& p : _params) CheckValue(p, "after the catalogs were read again");
  CheckLinks();
}

}  // namespace kel_fuzz

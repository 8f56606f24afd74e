// Parameters and shaders of the library, each operation beside the raw
// platform operations it is made of, on the same features: a parameter of
// each kind in a shader on a material watched by one observer.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include <malloc.h>

#include "KelBenchHeap.h"
#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDocLink.h"
#include "platform/KelIAlias.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"

namespace {

// Every benchmark write that sends an event reaches this one receiver, so the timings include
// delivery. Counting is all it does, which keeps its own share small.
class NullObserver : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown*, const KelModelNotification&) override { ++count; }
  long count = 0;
};

// One document for every benchmark; never destroyed (the process ends).
struct Scene {
  // Loading the framework comes first, because the features below are instantiated from it. A
  // throw leaves the static in TheScene uninitialized, so the next call tries the whole set-up
  // again.
  Scene() {
    std::string error;
    if (KelFailed(KelLoadFramework("SampleMaterial", &error))) throw std::runtime_error(error);
    document = new KelDocument();
    container.Attach(document->GetContainer());
    material = NewFeature("RenderingMaterial", "RenderingMaterial.feat");
    shader = KelIRmaShader_var(NewFeature("KelRmaShader", "KelRmaCatalog.feat").get());
    KelIRenderingMaterial_var(material.get())->SetShader(shader);
    // Registered last, so the events of the set-up above are not counted. The observer is a member
    // of a scene that is never destroyed, so its address stays valid for the rest of the process.
    KelAddModelObserver(&observer);
  }
  KelISpecObject_var NewFeature(const char* startUp, const char* catalog) {
    KelOsmSUHandler handler(KelUnicodeString(startUp), KelUnicodeString(""), KelUnicodeString(catalog));
    KelISpecObject_var feature;
    handler.Instanciate(feature, container, KelUnicodeString(startUp));
    return feature;
  }
  // The returned handle takes over the reference that CreateParameter hands out. Callers that
  // ignore the result, as ListFixture does, leave the parameter held through its shader only.
  KelIRmaParameter_var NewParameter(KelIRmaShader* owner, const char* name, const char* type) {
    KelIRmaParameter_var parameter;
    owner->CreateParameter(name, type, parameter.Put());
    return parameter;
  }
  KelDocument* document;
  KelIContainer_var container;
  KelISpecObject_var material;
  KelIRmaShader_var shader;
  NullObserver observer;
};

// Built at the first call, so the framework loads when a benchmark first needs the scene and not
// during static initialization. The pointer is never deleted, so no destructor runs at exit.
Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

// The raw display event the library sends on a write.
void RawNotify(KelBaseUnknown* material) {
  KelIModelEvents_var events(material);
  KelModifyAttribut event(material, KelBaseUnknown_var(material), IID_KelIGraphicMaterial(), KelAttributKindAll,
                          KelPathElement(nullptr));
  events->Dispatch(event);
}

// Heap blocks made per iteration since `before` (KelBenchHeap.h).
void ReportAllocations(benchmark::State& state, long long before) {
  // kAvgIterations divides the difference by the iteration count: 3,000 blocks over 1,000
  // iterations are reported as 3. Callers must read `before` after their fixture exists, or its
  // set-up would be counted too.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(kel_bench_heap::Allocations() - before),
                                                benchmark::Counter::kAvgIterations);
}

// --- the kinds: two values, and the raw read and write of the attribute ---

struct ScalarKind {
  static constexpr const char* kType = "KelRmaScalar";
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaScalarValue;
  // SetValue and GetValue receive only the address of a T, so T must have the memory layout the
  // library uses for this parameter type. The same holds for the other kinds.
  typedef float T;
  static T A() { return 0.25f; }
  static T B() { return 0.5f; }
  // The attribute stores a real that is wider than float. 0.25 and 0.5 are exact in binary, so the
  // round trip returns the same float. Index 0 addresses a single value; TupleKind uses 1 to N.
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) { return static_cast<float>(a->GetReal(k, 0)); }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) { a->SetReal(k, v, 0); }
};
struct IntegerKind {
  static constexpr const char* kType = "KelRmaInteger";
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaIntegerValue;
  typedef int32_t T;
  static T A() { return 1; }
  static T B() { return 2; }
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetInteger(k, 0); }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) { a->SetInteger(k, v, 0); }
};
struct BooleanKind {
  static constexpr const char* kType = "KelRmaBoolean";
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaBooleanValue;
  typedef bool T;
  static T A() { return true; }
  static T B() { return false; }
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) { return a->GetBoolean(k, 0); }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) { a->SetBoolean(k, v, 0); }
};
struct StringKind {
  static constexpr const char* kType = "KelRmaString";
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaStringValue;
  typedef KelString T;
  static T A() { return "brushed"; }
  static T B() { return "polished"; }
  // The attribute holds a Unicode string while T is a KelString, so the raw rows of this kind
  // include a conversion in each direction.
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) { return KelString(a->GetString(k, 0).str()); }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) {
    a->SetString(k, KelUnicodeString(v), 0);
  }
};
struct TextureKind {
  static constexpr const char* kType = "KelRmaTexture";
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaTextureValue;
  typedef KelString T;
  // Both names have 12 characters, so alternating between them never changes the length of the
  // stored name.
  static T A() { return "maps/oak.png"; }
  static T B() { return "maps/elm.png"; }
  // The platform's in-place forms (KelDocLink.h); TextureOctetsKind below
  // goes through octet sequences.
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) {
    KelString name;
    KelGetLinkedFileName(a, k, name);
    return name;
  }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) {
    KelSetLinkedFileName(a, k, v.CastToCharPtr(), v.str().size(), "KelUnloadable");
  }
};
// Inherits the type name, key and values of TextureKind and hides its two raw functions. The
// functions are static, so this works only because the templates call them through Kind. As a
// separate type it also gets its own fixture and parameter.
struct TextureOctetsKind : TextureKind {
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) {
    return KelString(GetFileFromName_B(a->GetOctets(k, 0)).str());
  }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) {
    a->SetOctets(k, GetDocumentLinkableName(KelUnicodeString(v), KelUnicodeString("KelUnloadable")), 0);
  }
};
template <int N>
struct TupleKind {
  static constexpr KelRmaKeyGetter kKey = &KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue;
  typedef std::array<float, N> T;
  static T A() {
    T v;
    v.fill(0.25f);
    return v;
  }
  static T B() {
    T v;
    v.fill(0.5f);
    return v;
  }
  static T RawRead(KelISpecAttrAccess* a, KelISpecAttrKey* k) {
    T v;
    // The array counts from 0 and the attribute from 1, so v[0] is element 1 and v[N - 1] is
    // element N.
    for (int i = 0; i < N; ++i) v[i] = static_cast<float>(a->GetReal(k, i + 1));
    return v;
  }
  static void RawWrite(KelISpecAttrAccess* a, KelISpecAttrKey* k, const T& v) {
    // One SetReal call per element, so a matrix takes 16 and a color 4. The caller still sends a
    // single event for the whole value.
    for (int i = 0; i < N; ++i) a->SetReal(k, v[i], i + 1);
  }
};
struct ColorKind : TupleKind<4> {
  static constexpr const char* kType = "KelRmaColor";
};
struct VectorKind : TupleKind<3> {
  static constexpr const char* kType = "KelRmaVector";
};
struct MatrixKind : TupleKind<16> {
  static constexpr const char* kType = "KelRmaMatrix";
};

template <class Kind>
struct KindFixture {
  // `access` is a second interface on the parameter's own feature. The raw rows use it to reach
  // the same attribute that SetValue writes, and the key is looked up once here so that no row
  // times the lookup.
  KindFixture() {
    Scene& scene = TheScene();
    parameter = scene.NewParameter(scene.shader, "p", Kind::kType);
    access = KelISpecAttrAccess_var(parameter.get());
    key = Kind::kKey(access);
    a = Kind::A();
    b = Kind::B();
    // Gives the attribute a value. Without one, the IsValuated tests in the raw rows would fail
    // and their loops would time nothing but the tests.
    parameter->SetValue(&a);
  }
  KelIRmaParameter_var parameter;
  KelISpecAttrAccess_var access;
  KelISpecAttrKey* key;
  typename Kind::T a, b;
};
// One fixture per kind, made at the first call and shared by all rows of that kind. A value left
// behind by one row is therefore what the next one starts from.
template <class Kind>
KindFixture<Kind>& Fixture() {
  static KindFixture<Kind>* f = new KindFixture<Kind>();
  return *f;
}

template <class Kind>
void BM_SetValueNew(benchmark::State& state) {
  auto& f = Fixture<Kind>();
  bool flip = false;
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    // Flipped before use, so from a stored `a` the writes go b, a, b and so on, and each one
    // differs from the value before it.
    flip = !flip;
    benchmark::DoNotOptimize(f.parameter->SetValue(flip ? &f.b : &f.a));
  }
  ReportAllocations(state, before);
}
template <class Kind>
void BM_RawSetValueNew(benchmark::State& state) {
  auto& f = Fixture<Kind>();
  KelBaseUnknown* material = TheScene().material;
  bool flip = false;
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    flip = !flip;
    if (f.access->HasAttribute(f.key) && f.access->IsValuated(f.key)) {
      // The read value has no other use here. DoNotOptimize keeps the compiler from dropping the
      // read, which belongs to the cost of a write that first looks at the stored value.
      const typename Kind::T stored = Kind::RawRead(f.access, f.key);
      benchmark::DoNotOptimize(stored);
      Kind::RawWrite(f.access, f.key, flip ? f.b : f.a);
      RawNotify(material);
    }
  }
  ReportAllocations(state, before);
  // The last raw write may have left `b`, so this puts `a` back for the rows that follow. It comes
  // after the report so that its own allocations are not counted.
  f.parameter->SetValue(&f.a);
}
template <class Kind>
void BM_SetValueStored(benchmark::State& state) {
  auto& f = Fixture<Kind>();
  // Stores `a` before the count starts, so that every timed call writes the value already there.
  f.parameter->SetValue(&f.a);
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) benchmark::DoNotOptimize(f.parameter->SetValue(&f.a));
  ReportAllocations(state, before);
}
template <class Kind>
void BM_GetValue(benchmark::State& state) {
  auto& f = Fixture<Kind>();
  typename Kind::T v{};
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.parameter->GetValue(&v));
    // The result kept above is only the status. This makes the compiler treat the memory of `v` as
    // used, so the value written there counts as needed in each iteration.
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
// What both the unchanged SetValue and GetValue are made of.
template <class Kind>
void BM_RawGetValue(benchmark::State& state) {
  auto& f = Fixture<Kind>();
  typename Kind::T v{};
  const long long before = kel_bench_heap::Allocations();
  for (auto _ : state) {
    if (f.access->HasAttribute(f.key) && f.access->IsValuated(f.key)) v = Kind::RawRead(f.access, f.key);
    benchmark::DoNotOptimize(v);
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}

// Registers the library rows beside their raw floors: SetValueNew compares with RawSetValueNew,
// while SetValueStored and GetValue both compare with RawGetValue. The last line ends in a
// semicolon, so uses of the macro need none.
#define KEL_BENCH_KIND(Kind)                   \
  BENCHMARK_TEMPLATE(BM_SetValueNew, Kind);    \
  BENCHMARK_TEMPLATE(BM_RawSetValueNew, Kind); \
  BENCHMARK_TEMPLATE(BM_SetValueStored, Kind); \
  BENCHMARK_TEMPLATE(BM_GetValue, Kind);       \
  BENCHMARK_TEMPLATE(BM_RawGetValue, Kind);

KEL_BENCH_KIND(BooleanKind)
KEL_BENCH_KIND(IntegerKind)
KEL_BENCH_KIND(ScalarKind)
KEL_BENCH_KIND(StringKind)
KEL_BENCH_KIND(TextureKind)
// The octet-sequence path of the same kind: its raw rows only.
BENCHMARK_TEMPLATE(BM_RawSetValueNew, TextureOctetsKind);
BENCHMARK_TEMPLATE(BM_RawGetValue, TextureOctetsKind);
KEL_BENCH_KIND(ColorKind)
KEL_BENCH_KIND(VectorKind)
KEL_BENCH_KIND(MatrixKind)

// --- label ---

void BM_GetAlias(benchmark::State& state) {
  KelIAlias_var alias(Fixture<ScalarKind>().parameter.get());
  // An untimed first call, so that any work done only once for the label stays out of the loop.
  alias->GetAlias();
  for (auto _ : state) benchmark::DoNotOptimize(alias->GetAlias());
}
BENCHMARK(BM_GetAlias);

void BM_RawGetAlias(benchmark::State& state) {
  const KelUnicodeString label("p");
  for (auto _ : state) {
    // GetAlias returns its string by value, so one copy of an existing label is the least it can
    // cost.
    KelUnicodeString copy(label);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RawGetAlias);

// --- node link: connect then disconnect; a second parameter keeps the node
// linked, so it stays in its shader ---

struct NodeFixture {
  NodeFixture() {
    Scene& scene = TheScene();
    node = KelIRmaShader_var(scene.NewFeature("KelRmaShader", "KelRmaCatalog.feat").get());
    scene.shader->AddNode(node);
    parameter = scene.NewParameter(scene.shader, "link", "KelRmaVoid");
    keeper = scene.NewParameter(scene.shader, "keeper", "KelRmaVoid");
    // This second link stays for the whole run, so the node is still in use each time the
    // benchmarks disconnect `parameter`.
    keeper->SetNode(node);
    access = KelISpecAttrAccess_var(parameter.get());
    key = KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(access);
    nodeFeature = KelISpecObject_var(node.get());
  }
  KelIRmaShader_var node;
  KelIRmaParameter_var parameter, keeper;
  KelISpecAttrAccess_var access;
  KelISpecAttrKey* key;
  KelISpecObject_var nodeFeature;
};
NodeFixture& Nodes() {
  static NodeFixture* f = new NodeFixture();
  return *f;
}

// An iteration ends with the parameter unlinked, so the next one connects anew. The time reported
// is that of the pair, not of one call.
void BM_SetNodeConnectDisconnect(benchmark::State& state) {
  NodeFixture& f = Nodes();
  for (auto _ : state) {
    f.parameter->SetNode(f.node);
    f.parameter->SetNode(nullptr);
  }
}
BENCHMARK(BM_SetNodeConnectDisconnect);

void BM_RawSetNodeConnectDisconnect(benchmark::State& state) {
  NodeFixture& f = Nodes();
  KelBaseUnknown* material = TheScene().material;
  for (auto _ : state) {
    if (f.access->HasAttribute(f.key)) {
      f.access->SetSpecObject(f.key, f.nodeFeature, 0, false, 0);
      RawNotify(material);
    }
    if (f.access->HasAttribute(f.key)) {
      // The node must be fetched before UnsetValue, since the link is the way to it and its
      // pointing attributes are listed afterwards. KelAdopt takes over the returned reference
      // without adding another.
      KelISpecObject_var old(KelAdopt, f.access->GetSpecObject(f.key, 0));
      f.access->UnsetValue(f.key);
      // Asks which parameters still point at the node, which decides whether it may leave its
      // shader. The caller owns the list. With `keeper` linked the node stays, so no removal is
      // timed.
      std::unique_ptr<KelListOfPointingAttributes> pointing(
          old->ListPointingAttributes("KelIRmaParameter", KelUnicodeString(), KelUnicodeString()));
      benchmark::DoNotOptimize(pointing.get());
      RawNotify(material);
    }
  }
}
BENCHMARK(BM_RawSetNodeConnectDisconnect);

// --- listing the parameters of a 20-parameter shader ---

struct ListFixture {
  ListFixture() {
    Scene& scene = TheScene();
    shader = KelIRmaShader_var(scene.NewFeature("KelRmaShader", "KelRmaCatalog.feat").get());
    // The handles are dropped at once, so nothing here holds the parameters between listings.
    // Anything ListParameters has to make for them again is part of its time.
    for (int i = 0; i < 20; ++i) scene.NewParameter(shader, ("p" + std::to_string(i)).c_str(), "KelRmaScalar");
    access = KelISpecAttrAccess_var(shader.get());
    key = KelKeySetKelRmaCatalog::GetKeyKelRmaShaderParameters(access);
  }
  KelIRmaShader_var shader;
  KelISpecAttrAccess_var access;
  KelISpecAttrKey* key;
};

ListFixture* Lists() {
  static ListFixture* f = new ListFixture();
  return f;
}

void BM_ListParameters20(benchmark::State& state) {
  ListFixture* f = Lists();
  for (auto _ : state) {
    KelListPtrKelBaseUnknown* list = nullptr;
    f->shader->ListParameters(list);
    // The caller owns the list and one reference on each element. Deleting the list does not
    // release the elements, so that is done first.
    for (KelBaseUnknown* p : *list) p->Release();
    delete list;
  }
}
BENCHMARK(BM_ListParameters20);

void BM_RawListParameters20(benchmark::State& state) {
  ListFixture* f = Lists();
  for (auto _ : state) {
    KelListPtrKelBaseUnknown* list = new KelListPtrKelBaseUnknown();
    if (f->access->HasAttribute(f->key) && f->access->IsValuated(f->key)) {
      std::unique_ptr<KelListValKelBaseUnknown_var> linked(f->access->ListSpecObjects(f->key, 0));
      // This list is indexed from 1 to Size(). Detach gives the handle's reference to the new
      // list, where the Release loop below balances it; `linked` drops its own references when it
      // goes out of scope.
      for (int i = 1; i <= linked->Size(); ++i) list->Append(KelIRmaParameter_var((*linked)[i].get()).Detach());
    }
    for (KelBaseUnknown* p : *list) p->Release();
    delete list;
  }
}
BENCHMARK(BM_RawListParameters20);

// --- memory: 10k shaders of 20 scalar parameters made through the library ---

// Heap bytes in use per parameter (mallinfo2: blocks with their headers)
// after the parameters are created and named, and after a value is set on
// each through SetValue, over everything the document and the library keep.
void BM_BytesPerScalarParameter10kShaders(benchmark::State& state) {
  const int shaders = 10000, width = 20;
  // Fetched before the first heap reading, so the framework and the shared scene are not charged
  // to the parameters. The shaders themselves go into a separate document that each iteration can
  // delete.
  Scene& scene = TheScene();
  double created = 0.0, valued = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* document = new KelDocument();
    KelIContainer_var container(KelAdopt, document->GetContainer());
    state.ResumeTiming();
    const size_t before = mallinfo2().uordblks;
    // The features only are held here, as a document holds them.
    std::vector<KelISpecObject_var> made;
    made.reserve(shaders);
    for (int s = 0; s < shaders; ++s) {
      KelOsmSUHandler handler(KelUnicodeString("KelRmaShader"), KelUnicodeString(""),
                              KelUnicodeString("KelRmaCatalog.feat"));
      KelISpecObject_var feature;
      handler.Instanciate(feature, container, KelUnicodeString("Shader"));
      made.push_back(feature);
      const KelIRmaShader_var shader(feature.get());
      for (int p = 0; p < width; ++p) scene.NewParameter(shader, ("p" + std::to_string(p)).c_str(), "KelRmaScalar");
    }
    // Divides by 10,000 x 20 = 200,000 parameters. The growth includes the shader features and the
    // `made` vector, so each parameter also carries a twentieth of its shader.
    created = static_cast<double>(mallinfo2().uordblks - before) / (shaders * width);
    const float value = 0.75f;
    for (const KelISpecObject_var& feature : made) {
      const KelIRmaShader_var shader(feature.get());
      KelListPtrKelBaseUnknown* list = nullptr;
      shader->ListParameters(list);
      for (KelBaseUnknown* p : *list) {
        // The cast adds no reference, so the Release below gives back the one that came with the
        // list.
        static_cast<KelIRmaParameter*>(p)->SetValue(&value);
        p->Release();
      }
      delete list;
    }
    // Measured from the same baseline as `created`, so it includes that figure; the cost of the
    // values alone is the difference between the two.
    valued = static_cast<double>(mallinfo2().uordblks - before) / (shaders * width);
    state.PauseTiming();
    // The features go first, then the container, then the document that holds them. Each iteration
    // overwrites both figures, so those reported come from the last one.
    made.clear();
    container = nullptr;
    delete document;
    state.ResumeTiming();
  }
  state.counters["bytes/parameter created"] = created;
  state.counters["bytes/parameter valued"] = valued;
}
// The count is fixed because every iteration builds 200,000 parameters; otherwise the benchmark
// library would choose it from the elapsed time.
BENCHMARK(BM_BytesPerScalarParameter10kShaders)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

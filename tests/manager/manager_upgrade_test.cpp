// Upgrade of stored shaders: values kept by name and type, up and down,
// and the result of a transfer with failing writes.
#include <array>

#include "KelManagerTestSupport.h"
#include "catalog/KelKeySetKelRmaCatalog.h"
#include "catalog/KelRmaValueKinds.h"
#include "testing/KelFaults.h"

using namespace kel_test;

namespace {

typedef std::array<float, 4> Color;
typedef std::array<float, 3> Vector;
typedef std::array<float, 16> Matrix;

// Replaces the parameters of `shader` with `parameters` (name, type), as an
// older version of its kind would have made them.
void Rebuild(KelIRmaShader* shader, std::initializer_list<std::pair<const char*, const char*>> parameters) {
  KelISpecAttrAccess_var access(shader);
  ASSERT_NE(access, nullptr);
  access->UnsetValue(KelKeySetKelRmaCatalog::GetKeyKelRmaShaderParameters(access));
  for (const auto& p : parameters) {
    KelIRmaParameter_var created;
    ASSERT_EQ(shader->CreateParameter(KelString(p.first), KelString(p.second), created.Put()), S_OK);
  }
}

// Identities of the parameter features of `shader`.
std::vector<KelBaseUnknown*> ParameterFeatures(KelIRmaShader* shader) {
  std::vector<KelBaseUnknown*> features;
  for (const KelIRmaParameter_var& p : Parameters(shader)) features.push_back(KelISpecObject_var(p.get()).get());
  return features;
}

// The manager is made again, reading the kinds' versions from the roots as
// they are now.
void RestartManager() { KelRunExitCallbacks(); }

class UpgradeTest : public DocumentTest {
 protected:
  UpgradeTest()
      : DocumentTest(
            {"SampleSurfaceShaders", "SampleTextureShaders", "SampleParameterDialogs", "KelFixtureFactories"}) {}
  void SetUp() override {
    _buildRoot = KelInstallRoots().back();
    DocumentTest::SetUp();
  }
  std::string _buildRoot;
};

const Color kDiffuse = {0.1f, 0.2f, 0.3f, 0.4f};
const Vector kOffset = {1.f, 2.f, 3.f};
const Matrix kPlacement = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The plastic kind's version 2 renames roughness to gloss, makes specular a
// colour, drops legacy and adds clearcoat; the other parameters, one of each
// kind, keep name and type.
void SetUserValues(KelIRmaShader* shader) {
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "diffuse", kDiffuse));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "twoSided", true));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "layers", 7));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "ior", 1.33f));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "finish", KelString("mirror")));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "grain", KelString("/textures/oak grain.png")));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "normalOffset", kOffset));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "placement", kPlacement));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "roughness", 0.9f));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "specular", 0.75f));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "legacy", false));
}

void ExpectKeptValues(KelIRmaShader* shader) {
  EXPECT_EQ(ValueOf<Color>(shader, "diffuse"), kDiffuse);
  EXPECT_EQ(ValueOf<bool>(shader, "twoSided"), true);
  EXPECT_EQ(ValueOf<int>(shader, "layers"), 7);
  EXPECT_EQ(ValueOf<float>(shader, "ior"), 1.33f);
  EXPECT_EQ(ValueOf<KelString>(shader, "finish"), KelString("mirror"));
  EXPECT_EQ(ValueOf<KelString>(shader, "grain"), KelString("/textures/oak grain.png"));
  EXPECT_EQ(ValueOf<Vector>(shader, "normalOffset"), kOffset);
  EXPECT_EQ(ValueOf<Matrix>(shader, "placement"), kPlacement);
}

}  // namespace

TEST_F(UpgradeTest, UpAndDownKeepValuesOfParametersWhoseNameAndTypeStayed) {
  KelIRmaShader_var shader = Create(_container, "KelSamplePlastic");
  ASSERT_NE(shader, nullptr);
  ASSERT_NO_FATAL_FAILURE(SetUserValues(shader));

  KelAddRoot(KEL_SAMPLE_UPGRADE_ROOT);  // version 2 becomes current
  RestartManager();
  ASSERT_EQ(Upgrade(shader), S_OK);
  EXPECT_EQ(VersionOf(shader), 2);
  EXPECT_EQ(LabelOf(shader), "Plastic");
  EXPECT_EQ(ParameterNames(shader),
            (std::vector<std::string>{"diffuse", "twoSided", "layers", "ior", "gloss", "finish", "grain",
                                      "normalOffset", "placement", "bump", "specular", "clearcoat"}));
  ExpectKeptValues(shader);
  EXPECT_EQ(ValueOf<float>(shader, "gloss"), 0.5f);                                  // renamed: default
  EXPECT_EQ(ValueOf<Color>(shader, "specular"), (Color{0.25f, 0.25f, 0.25f, 1.f}));  // retyped: default
  EXPECT_EQ(ValueOf<float>(shader, "clearcoat"), 0.f);                               // added: default

  KelAddRoot(_buildRoot);  // back to version 1: a newer stored version goes down
  RestartManager();
  ASSERT_EQ(Upgrade(shader), S_OK);
  EXPECT_EQ(VersionOf(shader), 1);
  EXPECT_EQ(ParameterNames(shader),
            (std::vector<std::string>{"diffuse", "twoSided", "layers", "ior", "roughness", "finish", "grain",
                                      "normalOffset", "placement", "bump", "specular", "legacy"}));
  ExpectKeptValues(shader);
  EXPECT_EQ(ValueOf<float>(shader, "roughness"), 0.5f);  // the 0.9 was lost with the rename
  EXPECT_EQ(ValueOf<float>(shader, "specular"), 0.25f);
  EXPECT_EQ(ValueOf<bool>(shader, "legacy"), true);
}

TEST_F(UpgradeTest, UpgradeLeavesNoCopyBehind) {
  KelIRmaShader_var shader = Create(_container, "KelSamplePlastic");
  ASSERT_NE(shader, nullptr);
  const int features = _document->FeatureCount();
  ASSERT_EQ(shader->SetVersion(0), S_OK);
  ASSERT_EQ(Upgrade(shader), S_OK);
  EXPECT_EQ(_document->FeatureCount(), features);
}

TEST_F(UpgradeTest, CurrentVersionOnlyReappliesTheLabel) {
  KelIRmaShader_var shader = Create(_container, "KelSampleMetal");
  ASSERT_NE(shader, nullptr);
  KelIAlias_var(shader.get())->SetAlias(KelUnicodeString("my metal"));
  const std::vector<KelBaseUnknown*> before = ParameterFeatures(shader);
  EXPECT_EQ(Upgrade(shader), S_OK);
  EXPECT_EQ(LabelOf(shader), "Metal");
  EXPECT_EQ(ParameterFeatures(shader), before);
}

TEST_F(UpgradeTest, AnyOtherStoredVersionIsRebuilt) {
  for (const int stored : {0, 5}) {
    SCOPED_TRACE(stored);
    KelIRmaShader_var shader = Create(_container, "KelSampleMetal");
    ASSERT_NE(shader, nullptr);
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "reflectivity", 0.125f));
    ASSERT_EQ(shader->SetVersion(stored), S_OK);
    const std::vector<KelBaseUnknown*> before = ParameterFeatures(shader);
    EXPECT_EQ(Upgrade(shader), S_OK);
    EXPECT_EQ(VersionOf(shader), 1);
    EXPECT_NE(ParameterFeatures(shader), before);
    EXPECT_EQ(ValueOf<float>(shader, "reflectivity"), 0.125f);
  }
}

TEST_F(UpgradeTest, OnlyTheFirstNewParameterOfANameReceivesTheValue) {
  KelIRmaShader_var shader = Create(_container, "KelFixtureDuplicate");
  ASSERT_NE(shader, nullptr);
  ASSERT_NO_FATAL_FAILURE(Rebuild(shader, {{"amount", "KelRmaScalar"}}));
  ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "amount", 0.9f));
  ASSERT_EQ(shader->SetVersion(0), S_OK);
  ASSERT_EQ(Upgrade(shader), S_OK);
  const std::vector<KelIRmaParameter_var> parameters = Parameters(shader);
  ASSERT_EQ(parameters.size(), 3u);  // amount, amount, KelFixtureMain
  float first = 0, second = 0;
  EXPECT_EQ(parameters[0]->GetValue(&first), S_OK);
  EXPECT_EQ(parameters[1]->GetValue(&second), S_OK);
  EXPECT_EQ(first, 0.9f);
  EXPECT_EQ(second, 0.5f);
}

TEST_F(UpgradeTest, RefusedShadersAreLeftUnchanged) {
  EXPECT_EQ(Upgrade(nullptr), E_FAIL);

  // A shader of a kind that no factory registers.
  KelOsmSUHandler handler(KelUnicodeString("KelRmaShader"), KelUnicodeString(""),
                          KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var feature;
  ASSERT_EQ(handler.Instanciate(feature, _container, KelUnicodeString("plain")), S_OK);
  KelIRmaShader_var plain(feature.get());
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->SetVersion(9), S_OK);
  KelIAlias_var(plain.get())->SetAlias(KelUnicodeString("mine"));
  const int features = _document->FeatureCount();
  EXPECT_EQ(Upgrade(plain), E_FAIL);
  EXPECT_EQ(VersionOf(plain), 9);
  EXPECT_EQ(LabelOf(plain), "mine");
  EXPECT_EQ(_document->FeatureCount(), features);
}

// A kind whose factory fails (before it changed anything, after it made its
// parameters, or by throwing after that) leaves the stored shader as it was:
// its own parameters with their values and node, its output type, usage and
// version; the factory's status is returned and nothing is left behind.
TEST_F(UpgradeTest, FailingFactoryLeavesTheShaderAsItWas) {
  for (const char* kind : {"KelFixtureFailingEarly", "KelFixtureFailingInit", "KelFixtureThrowingInit"}) {
    SCOPED_TRACE(kind);
    KelOsmSUHandler handler(KelUnicodeString(kind), KelUnicodeString(""), KelUnicodeString("KelRmaCatalog.feat"));
    KelISpecObject_var feature;
    ASSERT_EQ(handler.Instanciate(feature, _container, KelUnicodeString("stored")), S_OK);
    KelIRmaShader_var shader(feature.get());
    ASSERT_NE(shader, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        Rebuild(shader, {{"amount", "KelRmaScalar"}, {"count", "KelRmaInteger"}, {"bump", "KelRmaVoid"}}));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "amount", 0.25f));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "count", 7));
    KelIRmaShader_var node = Create(_container, "KelSampleBump");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(Parameter(shader, "bump")->SetNode(node), S_OK);
    ASSERT_EQ(shader->SetOutputType(KelString("KelRmaVector")), S_OK);
    ASSERT_EQ(shader->SetUsage(2), S_OK);
    ASSERT_EQ(shader->SetVersion(0), S_OK);
    const std::vector<KelBaseUnknown*> before = ParameterFeatures(shader);
    const int features = _document->FeatureCount();

    EXPECT_EQ(Upgrade(shader), E_FAIL);
    EXPECT_EQ(ParameterFeatures(shader), before);
    EXPECT_EQ(ValueOf<float>(shader, "amount"), 0.25f);
    EXPECT_EQ(ValueOf<int>(shader, "count"), 7);
    KelIRmaShader* linked = nullptr;
    EXPECT_EQ(Parameter(shader, "bump")->GetNode(&linked), S_OK);
    EXPECT_EQ(KelIRmaShader_var(KelAdopt, linked)->GetImpl(), node->GetImpl());
    KelString output;
    int usage = 0;
    EXPECT_EQ(shader->GetOutputType(output), S_OK);
    EXPECT_EQ(output, KelString("KelRmaVector"));
    EXPECT_EQ(shader->GetUsage(usage), S_OK);
    EXPECT_EQ(usage, 2);
    EXPECT_EQ(VersionOf(shader), 0);
    EXPECT_EQ(_document->FeatureCount(), features);
  }
}

namespace {

// A parameter that forwards to a real one but refuses every SetValue.
class RefusingParameter : public KelIRmaParameter {
 public:
  explicit RefusingParameter(KelIRmaParameter* real) : _real(real) {}
  HRESULT SetName(const KelString& n) override { return _real->SetName(n); }
  HRESULT GetName(KelString& n) override { return _real->GetName(n); }
  HRESULT GetType(KelString& t) override { return _real->GetType(t); }
  HRESULT SetValue(const void*) override { return E_INVALIDARG; }
  HRESULT GetValue(void* v) override { return _real->GetValue(v); }
  HRESULT SetNode(KelIRmaShader* n) override { return _real->SetNode(n); }
  HRESULT GetNode(KelIRmaShader** n) override { return _real->GetNode(n); }

 private:
  KelIRmaParameter_var _real;
};

// What a FaultyShader does differently from the real shader it forwards to.
struct Faults {
  HRESULT getType = S_OK;     // returned by GetType when negative
  HRESULT getVersion = S_OK;  // returned by GetVersion when negative
  HRESULT setVersion = S_OK;  // returned by SetVersion when negative (nothing written)
  // Answers KelISpecObject with this feature instead of the shader's own
  // (null: the shader's own).
  KelBaseUnknown* identity = nullptr;
  bool noFeature = false;         // answers no KelISpecObject at all
  const char* refused = nullptr;  // the parameter of that name refuses writes
};

// A shader that forwards to a real one (its other interfaces are the real
// feature's), with the faults it is given.
class FaultyShader : public KelIRmaShader {
 public:
  FaultyShader(KelIRmaShader* real, const Faults& faults) : _real(real), _faults(faults) {}
  using KelBaseUnknown::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** ppv) override {
    if (ppv && iid == KelIRmaShader::ClassId()) {
      AddRef();
      *ppv = static_cast<KelIRmaShader*>(this);
      return S_OK;
    }
    if (ppv && iid == KelISpecObject::ClassId()) {
      if (_faults.noFeature) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      if (_faults.identity) return _faults.identity->QueryInterface(iid, ppv);
    }
    return _real->QueryInterface(iid, ppv);
  }
  HRESULT GetType(KelString& t) override { return KelFailed(_faults.getType) ? _faults.getType : _real->GetType(t); }
  HRESULT SetOutputType(const KelString& t) override { return _real->SetOutputType(t); }
  HRESULT GetOutputType(KelString& t) override { return _real->GetOutputType(t); }
  HRESULT SetUsage(int u) override { return _real->SetUsage(u); }
  HRESULT GetUsage(int& u) override { return _real->GetUsage(u); }
  HRESULT SetVersion(int v) override {
    return KelFailed(_faults.setVersion) ? _faults.setVersion : _real->SetVersion(v);
  }
  HRESULT GetVersion(int& v) override {
    return KelFailed(_faults.getVersion) ? _faults.getVersion : _real->GetVersion(v);
  }
  HRESULT AddParameter(KelBaseUnknown* p) override { return _real->AddParameter(p); }
  HRESULT CreateParameter(const KelString& n, const KelString& t, KelIRmaParameter** p) override {
    return _real->CreateParameter(n, t, p);
  }
  HRESULT ListParameters(KelListPtrKelBaseUnknown*& list) override {
    for (const KelIRmaParameter_var& p : Parameters(_real)) {
      if (!list) list = new KelListPtrKelBaseUnknown();
      KelString name;
      p->GetName(name);
      if (_faults.refused && name == KelString(_faults.refused)) {
        list->Append(static_cast<KelIRmaParameter*>(new RefusingParameter(p)));
      } else {
        list->Append(KelIRmaParameter_var(KelShare, p.get()).Detach());  // one reference, handed over
      }
    }
    return S_OK;
  }
  HRESULT AddNode(KelBaseUnknown* n) override { return _real->AddNode(n); }
  HRESULT RemoveNode(KelBaseUnknown* n) override { return _real->RemoveNode(n); }
  HRESULT ListNodes(KelListPtrKelBaseUnknown*& l) override { return _real->ListNodes(l); }

 private:
  KelIRmaShader_var _real;
  Faults _faults;
};

}  // namespace

TEST_F(UpgradeTest, FailedWriteIsReportedWhereverItStandsAfterTheRestWasCarried) {
  const Color one = {0.1f, 0.2f, 0.3f, 1.f}, two = {0.4f, 0.5f, 0.6f, 1.f};
  for (const char* refused : {"color1", "color2", "scale"}) {
    SCOPED_TRACE(refused);
    KelIRmaShader_var real = Create(_container, "KelSampleChecker");
    ASSERT_NE(real, nullptr);
    ASSERT_NO_FATAL_FAILURE(SetValueOf(real, "color1", one));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(real, "color2", two));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(real, "scale", 4.f));
    ASSERT_EQ(real->SetVersion(0), S_OK);
    const int features = _document->FeatureCount();

    Faults faults;
    faults.refused = refused;
    KelIRmaShader_var shader(KelAdopt, new FaultyShader(real, faults));
    EXPECT_EQ(Upgrade(shader), E_INVALIDARG);
    EXPECT_EQ(VersionOf(real), 1);
    const std::string r = refused;
    const Color white = {1, 1, 1, 1}, black = {0, 0, 0, 1};  // the defaults
    EXPECT_EQ(ValueOf<Color>(real, "color1"), r == "color1" ? white : one);
    EXPECT_EQ(ValueOf<Color>(real, "color2"), r == "color2" ? black : two);
    EXPECT_EQ(ValueOf<float>(real, "scale"), r == "scale" ? 1.f : 4.f);
    // The replaced parameters are gone, also the one the shader
    // lists through a stand-in.
    EXPECT_EQ(_document->FeatureCount(), features);
  }
}

TEST_F(UpgradeTest, EachFailureReturnsItsStatusAndLeavesTheShaderAsFarAsItGot) {
  struct Case {
    const char* what;
    HRESULT Faults::*fault;  // the failing operation, or null
    bool noFeature;          // answers no KelISpecObject
    bool featureIsNoShader;  // its KelISpecObject is a parameter feature
    bool emptyingFails;      // the first attribute write, emptying the list, fails
    HRESULT status;
    bool labelled;  // the registry label was applied
    bool rebuilt;   // the shader got new parameters
  };
  const HRESULT kFault = static_cast<HRESULT>(0x80070005u);
  const Case cases[] = {
      {"GetType fails", &Faults::getType, false, false, false, kFault, false, false},
      {"GetVersion fails", &Faults::getVersion, false, false, false, kFault, true, false},
      {"no feature", nullptr, true, false, false, E_FAIL, true, false},
      {"its feature answers no KelIRmaShader", nullptr, false, true, false, E_FAIL, true, false},
      {"parameter list not emptied", nullptr, false, false, true, E_FAIL, true, false},
      {"SetVersion fails", &Faults::setVersion, false, false, false, kFault, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KelIRmaShader_var real = Create(_container, "KelSampleMetal");
    ASSERT_NE(real, nullptr);
    ASSERT_NO_FATAL_FAILURE(SetValueOf(real, "reflectivity", 0.125f));
    ASSERT_EQ(real->SetVersion(0), S_OK);
    KelIAlias_var(real.get())->SetAlias(KelUnicodeString("mine"));
    const std::vector<KelBaseUnknown*> before = ParameterFeatures(real);
    const int features = _document->FeatureCount();

    Faults faults;
    if (c.fault) faults.*c.fault = kFault;
    faults.noFeature = c.noFeature;
    KelIRmaParameter_var tint = Parameter(real, "tint");
    if (c.featureIsNoShader) faults.identity = tint;
    KelIRmaShader_var shader(KelAdopt, new FaultyShader(real, faults));
    if (c.emptyingFails) KelFailAttributeWrites(1);
    EXPECT_EQ(Upgrade(shader), c.status);
    KelFailAttributeWrites(0);

    EXPECT_EQ(VersionOf(real), 0);
    EXPECT_EQ(ParameterNames(real), (std::vector<std::string>{"tint", "reflectivity"}));
    EXPECT_EQ(LabelOf(real), c.labelled ? "Metal" : "mine");
    EXPECT_EQ(ParameterFeatures(real) != before, c.rebuilt);
    EXPECT_EQ(ValueOf<float>(real, "reflectivity"), 0.125f);
    EXPECT_EQ(_document->FeatureCount(), features);  // nothing left behind
  }
}

namespace {

// Each parameter of `shader` as "name type: value", the value's bytes as
// GetValue gives them and whether it is stored ("default" when not, "-" when
// GetValue fails).
std::vector<std::string> Described(KelIRmaShader* shader) {
  std::vector<std::string> described;
  for (const KelIRmaParameter_var& p : Parameters(shader)) {
    KelString name, type;
    p->GetName(name);
    p->GetType(type);
    std::string line = name.str() + " " + type.str() + ":";
    const KelRmaValueKind* kind = KelRmaFindValueKind(type.CastToCharPtr());
    if (kind && kind->form != KelRmaValueForm::None) {
      KelRmaValue value;
      if (KelFailed(p->GetValue(value.Pointer(*kind)))) {
        line += " -";
      } else {
        KelISpecAttrAccess_var access(p.get());
        const bool stored = access->IsValuated(KelRmaValueKey(*kind)(access)) != 0;
        line += stored ? " stored" : " default";
        line += " " + std::to_string(value.boolean) + " " + std::to_string(value.integer) + " " + value.text.str();
        for (int k = 0; k < kind->count && kind->form == KelRmaValueForm::Reals; ++k)
          line += " " + std::to_string(value.reals[k]);
      }
    }
    described.push_back(line);
  }
  return described;
}

}  // namespace

// The library reads a shader of its own through its features and any other
// through its interfaces: both upgrade alike, also where a parameter holds no
// value (its editor's default is carried) or a value GetValue refuses.
TEST_F(UpgradeTest, ItsOwnShaderAndAStandInForItUpgradeAlike) {
  std::vector<KelIRmaShader_var> shaders;
  for (int k = 0; k < 2; ++k) {
    KelIRmaShader_var shader = Create(_container, "KelSamplePlastic");
    ASSERT_NE(shader, nullptr);
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "diffuse", kDiffuse));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "layers", 7));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "finish", KelString("mirror")));
    ASSERT_NO_FATAL_FAILURE(SetValueOf(shader, "roughness", 0.9f));
    // A placement of three numbers, which a matrix's GetValue refuses.
    KelISpecAttrAccess_var placement(Parameter(shader, "placement").get());
    ASSERT_NE(placement, nullptr);
    for (const double v : {1.0, 2.0, 3.0})
      placement->SetReal(KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue(placement), v, 0);
    shaders.push_back(shader);
  }
  KelAddRoot(KEL_SAMPLE_UPGRADE_ROOT);
  RestartManager();
  ASSERT_EQ(Upgrade(shaders[0]), S_OK);
  KelIRmaShader_var standIn(KelAdopt, new FaultyShader(shaders[1], Faults()));
  ASSERT_EQ(Upgrade(standIn), S_OK);

  const std::vector<std::string> own = Described(shaders[0]);
  EXPECT_EQ(own, Described(shaders[1]));
  EXPECT_EQ(own[3], "ior KelRmaScalar: stored 0 0  1.500000");  // the editor's default, carried
  EXPECT_EQ(own[8],
            "placement KelRmaMatrix: default 0 0  "
            "1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
            "0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000");
}

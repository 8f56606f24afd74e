// The operation fuzzer's harness: it reads a sequence of calls from the
// input, makes them on one document, and keeps a model of what each read
// must give back (the checks are in KelOpsChecks.cpp, the calls in
// KelOpsDriver.cpp):
//   - a value reads back as last set (a float stored as double and read back
//     as float; NaN compares as NaN); an unset parameter reads the editor's
//     default and stays unset across save and reload;
//   - exactly one change event per real change, sent on the parameter's
//     material (its owner, settled once per parameter object), none for a
//     value set to what it already is, none from a step that writes no value;
//     an upgrade sends one per carried value;
//   - a shader's node list holds what was added, in order, repeats kept, less
//     what was taken off, moved elsewhere or removed;
//   - no link (node, node list, parameter list, material shader) leads to a
//     removed feature, and a removed feature's operations fail cleanly;
//   - saving and loading keeps every value, name, link, list (members, order,
//     repeats) and shader attribute.
//
// Threading: libFuzzer's one thread only.
#ifndef KEL_FUZZ_OPERATIONS_KELOPSHARNESS_H
#define KEL_FUZZ_OPERATIONS_KELOPSHARNESS_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "KelOpsValues.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

namespace kel_fuzz {

// The identity of a component (its implementation object), null for null.
inline KelBaseUnknown* Identity(KelBaseUnknown* component) { return component ? component->GetImpl(0) : nullptr; }

inline bool IsRemoved(KelISpecObject* feature) {
  KelIContainer_var container(KelAdopt, feature->GetContainer());
  return !container;
}

// The change events about graphic materials, by the identity of their source.
class EventLog : public KelModelObserver {
 public:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override;
  std::vector<KelBaseUnknown*> sources;
};

// The material a parameter's object settles on when it first notifies:
// climbing from its father's father, the first feature that answers
// KelIRmaShaderSupport; null when there is none.
KelISpecObject_var ExpectedOwner(KelISpecObject* param);

enum class State { Unvalued, Known, Unknown };

struct ParamModel {
  KelIRmaParameter_var param;
  KelISpecObject_var feature;
  const KindInfo* info = nullptr;
  State state = State::Unvalued;  // Unknown: a failing write left it unread
  Value value;
  bool nameKnown = false;
  std::string name;
  // The node link: known target (null handle: none), or not known.
  bool nodeKnown = true;
  KelISpecObject_var node;
  // The owner the parameter's extension settled on (null: none), once it did.
  bool ownerResolved = false;
  KelISpecObject_var owner;
};

struct ShaderModel {
  KelIRmaShader_var shader;
  KelISpecObject_var feature;
  std::string type;
  bool usageKnown = false, versionKnown = false, outputKnown = false;
  int usage = 0, version = 0;
  std::string output;
  // The node list, in order with repeats; learnt again from the shader when
  // not known.
  bool nodesKnown = false;
  std::vector<KelISpecObject_var> nodes;
};

struct MaterialModel {
  KelIRmaShaderSupport_var support;
  KelISpecObject_var feature;
  bool shaderKnown = true;
  KelISpecObject_var shader;  // null: none
};

// Reads the catalogs the runs use; their start-ups and keys live for the
// process.
void LoadCatalogs();

class Harness {
 public:
  explicit Harness(FuzzedDataProvider& input) : _in(input) {}

  // Runs the input's steps on a new document, then closes it.
  void Run();
  // Every kind of operation once, so that every key, start-up and catalog
  // that a run can reach is made before the live count is taken; `keys`
  // receives the attribute keys the runs use.
  void WarmUp(std::vector<KelISpecAttrKey*>& keys);
  // The shader kinds the manager registered.
  static const std::vector<std::string>& Kinds();

 private:
  // --- input (KelOpsDriver.cpp) ---
  template <class T>
  T& Pick(std::vector<T>& items) {
    return items[_in.ConsumeIntegralInRange<size_t>(0, items.size() - 1)];
  }
  std::string Text();
  float Float();
  double Double();
  Value NewValue(const KindInfo& info);
  ShaderModel* PickShaderOrNull();

  // --- steps (KelOpsDriver.cpp) ---
  void Step();
  void NewShader(const std::string& kind);
  void TrackParameters(const ShaderModel& shader);
  ParamModel& Track(const KelIRmaParameter_var& param);
  int FindParam(KelBaseUnknown* component) const;
  void NewMaterial();
  void CreateParameter(size_t shaderIndex, const char* type, const std::string& name);
  void SetValue(ParamModel& p);
  void RawWrite(ParamModel& p);
  void Rename(ParamModel& p);
  void SetNode(ParamModel& p);
  void NodeList(bool add);
  void ShaderAttributes(ShaderModel& s);
  void AttachShader(MaterialModel& m);
  void AttachShader(MaterialModel& m, ShaderModel* shader);
  void UpdateStartUps(MaterialModel& m);
  struct Carried {
    std::string name;
    const KindInfo* info;
    bool gives;
    Value value;
  };
  std::vector<Carried> ValuesToCarry(ShaderModel& s, std::vector<KelISpecObject_var>& oldFeatures);
  void Upgrade(ShaderModel& s);
  void ExpectCarried(ShaderModel& s, const std::vector<Carried>& old);
  void AddParameter();
  void Copy();
  void Remove();
  void FailingWrites();
  ShaderModel* FailingOperation(int what, int failing, std::vector<size_t>& touched);
  void FailingSave();
  void ReloadCatalogs();
  void SaveReload();
  static std::vector<KelISpecObject_var> Subtree(const KelISpecObject_var& root);

  // --- model upkeep and checks (KelOpsChecks.cpp) ---
  void ResolveOwner(ParamModel& p);
  void LearnOwner(ParamModel& p);
  void CheckEvents(ParamModel& p, bool notifies, const char* what);
  void ExpectEvents(const std::vector<KelBaseUnknown*>& expected, const char* what);
  void Settle(ParamModel& p);
  bool Valued(ParamModel& p);
  bool Notifies(ParamModel& p, const Value& next);
  void CheckValue(ParamModel& p, const char* when);
  void CheckName(ParamModel& p);
  void CheckNode(ParamModel& p);
  void CheckShader(ShaderModel& s);
  void CheckNodes(ShaderModel& s);
  void CheckMaterial(MaterialModel& m);
  void CheckLinks();
  void Reparented();
  void TakeOffNodeLists(KelISpecObject* node, KelISpecObject* except);
  void ForgetRemovedLinks();

  FuzzedDataProvider& _in;
  std::unique_ptr<KelDocument> _document;
  KelIContainer_var _container;
  EventLog _events;
  bool _eventsChecked = false;  // the step checked its events itself
  std::vector<ShaderModel> _shaders;
  std::vector<ParamModel> _params;
  std::unordered_map<KelBaseUnknown*, size_t> _paramIndex;  // by identity
  std::vector<MaterialModel> _materials;
};

}  // namespace kel_fuzz

#endif

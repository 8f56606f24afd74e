// Save and reload in the operation fuzzer: the document is saved, loaded
// into a new document, and the model moves over to the loaded features by
// their places (container and position). Every shader's parameter and node
// lists (members, order, repeats) must be the same after the reload.
#include <map>
#include <unordered_map>

#include "KelFuzzSupport.h"
#include "KelOpsHarness.h"

namespace kel_fuzz {

namespace {

struct Place {
  std::string container;
  size_t index;  // among the container's members
};

// Where every feature of a document is, and the members of each container.
class Layout {
 public:
  explicit Layout(KelDocument& document) {
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
    for (int c = 1; containers && c <= containers->Size(); ++c) {
      KelIContainer_var container((*containers)[c].get());
      const std::string name = container->GetContainerName();
      std::vector<KelBaseUnknown_var>& members = _members[name];
      std::unique_ptr<KelListValKelBaseUnknown_var> listed(container->ListMembers());
      for (int m = 1; listed && m <= listed->Size(); ++m) {
        _places.emplace(Identity((*listed)[m]), Place{name, members.size()});
        members.push_back((*listed)[m]);
      }
    }
  }

  const Place* PlaceOf(KelBaseUnknown* feature) const {
    const auto found = _places.find(Identity(feature));
    return found == _places.end() ? nullptr : &found->second;
  }

  KelBaseUnknown* At(const Place& place) const {
    const auto found = _members.find(place.container);
    KEL_FUZZ_CHECK(found != _members.end() && place.index < found->second.size(),
                   "a reloaded document lacks member %zu of container \"%s\"", place.index + 1,
                   place.container.c_str());
    return found->second[place.index];
  }

  // The places of the parameters, then of the nodes, of every shader, by
  // the shader's place; a listed feature outside the document is "nowhere".
  // A listed feature is (container's rank among the names + 1, position);
  // (0, 0) is nowhere, and the nodes follow a (-1, 0).
  std::map<std::pair<std::string, size_t>, std::vector<std::pair<size_t, size_t>>> ShaderLists() const {
    std::unordered_map<std::string, size_t> rank;
    for (const auto& entry : _members) rank.emplace(entry.first, rank.size() + 1);
    std::map<std::pair<std::string, size_t>, std::vector<std::pair<size_t, size_t>>> out;
    for (const auto& [name, members] : _members)
      for (size_t m = 0; m < members.size(); ++m) {
        KelIRmaShader_var shader(members[m].get());
        if (!shader) continue;
        auto& lists = out[{name, m}];
        for (bool nodes : {false, true}) {
          if (nodes) lists.emplace_back(static_cast<size_t>(-1), 0);
          KelListPtrKelBaseUnknown* list = nullptr;
          if (nodes) shader->ListNodes(list);
          else shader->ListParameters(list);
          if (!list) continue;
          for (KelBaseUnknown* element : *list) {
            KelBaseUnknown_var held(KelAdopt, element);
            const Place* place = PlaceOf(element);
            lists.emplace_back(place ? rank[place->container] : 0, place ? place->index : 0);
          }
          delete list;
        }
      }
    return out;
  }

 private:
  std::unordered_map<KelBaseUnknown*, Place> _places;
  std::map<std::string, std::vector<KelBaseUnknown_var>> _members;
};

}  // namespace

void Harness::SaveReload() {
  static const std::string path = KelFuzzScratchRoot() + "/document.kdoc";
  std::string error;
  KEL_FUZZ_CHECK(KelSaveDocument(*_document, path, &error) == S_OK, "KelSaveDocument failed: %s", error.c_str());
  std::unique_ptr<KelDocument> loaded(KelLoadDocument(path, &error));
  KEL_FUZZ_CHECK(loaded, "KelLoadDocument of a saved document failed: %s", error.c_str());
  KEL_FUZZ_CHECK(loaded->FeatureCount() == _document->FeatureCount(), "a reloaded document has %d features, saved %d",
                 loaded->FeatureCount(), _document->FeatureCount());
  const Layout saved(*_document), reloaded(*loaded);
  KEL_FUZZ_CHECK(saved.ShaderLists() == reloaded.ShaderLists(),
                 "a reloaded shader lists other parameters or nodes than the saved one (members, order or repeats)");
  auto moved = [&](const KelISpecObject_var& old) -> KelISpecObject_var {
    const Place* place = old ? saved.PlaceOf(old) : nullptr;
    return place ? KelISpecObject_var(reloaded.At(*place)) : nullptr;
  };
  std::vector<ShaderModel> shaders;
  for (ShaderModel& s : _shaders) {
    KelISpecObject_var f = moved(s.feature);
    if (!f) continue;
    s.feature = f;
    s.shader = KelIRmaShader_var(f.get());
    KEL_FUZZ_CHECK(s.shader, "a reloaded shader does not answer KelIRmaShader");
    for (KelISpecObject_var& node : s.nodes) node = moved(node);
    shaders.push_back(s);
  }
  std::vector<ParamModel> params;
  std::unordered_map<KelBaseUnknown*, size_t> index;
  for (ParamModel& p : _params) {
    KelISpecObject_var f = moved(p.feature);
    if (!f) continue;
    p.feature = f;
    p.param = KelIRmaParameter_var(f.get());
    KEL_FUZZ_CHECK(p.param, "a reloaded parameter does not answer KelIRmaParameter");
    if (p.nodeKnown && p.node) p.node = moved(p.node);
    p.ownerResolved = false;
    p.owner = nullptr;
    index[Identity(f)] = params.size();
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
  _paramIndex.swap(index);
  _materials.swap(materials);
  shaders.clear();
  params.clear();
  materials.clear();
  _container.Attach(loaded->GetContainer());
  _document = std::move(loaded);
  for (ParamModel& p : _params) CheckValue(p, "after save and reload");
  CheckLinks();
}

}  // namespace kel_fuzz

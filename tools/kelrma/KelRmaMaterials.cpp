// Materials of a document in memory: listing, finding and adding them, their
// shaders and parameters.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "KelRmaHostSupport.h"
#include "KelRmaText.h"
#include "platform/KelSystem.h"

using namespace kelrma_host;

// Lists, finds and creates the materials of an open document and reaches their shaders and
// parameters. KelRmaDocumentMembers flattens the document's containers into one list,
// KelRmaListMaterials keeps the materials in it, and finding and adding by name search that
// result. Nothing is cached, so each call walks the document again. Creation goes in a fixed
// order, material, shader, then link, and is undone when a later step fails.
KelIContainer_var KelRmaDocumentContainer(KelDocument& document) {
  return KelIContainer_var(KelAdopt, document.GetContainer());
}

namespace {

bool IsMaterial(KelISpecObject* feature) { return static_cast<bool>(KelIRenderingMaterial_var(feature)); }

// Calls `each` with every member of the document in container order, no
// reference added, until it returns false; false when it stopped the walk.
template <class Fn>
bool WalkDocument(KelDocument& document, Fn each) {
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
  if (!containers) return true;
  bool stopped = false;
  for (const KelBaseUnknown_var& item : *containers) {
    KelIContainer_var container(item.get());
    if (!container) continue;
    KelWalkMembers(container.get(), 0, [&](KelISpecObject* member) {
      stopped = !each(member);
      return !stopped;
    });
    if (stopped) return false;
  }
  return true;
}

// The material named `name` by a walk over the document, up to the one
// found. The name is compared first: asking a feature whether it is a
// material costs more, and is asked only of the features of that name.
KelISpecObject_var WalkToMaterial(KelDocument& document, const std::string& name) {
  KelISpecObject_var found;
  WalkDocument(document, [&](KelISpecObject* member) {
    if (member->GetDisplayName().str() != name || !IsMaterial(member)) return true;
    found = KelISpecObject_var(KelShare, member);
    return false;
  });
  return found;
}

// --- the name indexes of documents that callers keep open ---

// Where a material is: the container's rank in the document, and the
// member's position in it.
struct Place {
  uint32_t container;
  uint32_t position;
};

// The indexes in use, by document; one lock, since the editor's sessions may
// belong to other threads than the scripts' documents.
struct Indexes {
  std::mutex lock;
  std::unordered_map<const KelDocument*, KelRmaMaterialIndex*> byDocument;
};
Indexes& TheIndexes() {
  static Indexes* indexes = new Indexes();  // never destroyed: an index may go after static destruction began
  return *indexes;
}
KelRmaMaterialIndex* IndexOf(const KelDocument& document) {
  Indexes& indexes = TheIndexes();
  std::lock_guard<std::mutex> held(indexes.lock);
  const auto it = indexes.byDocument.find(&document);
  return it == indexes.byDocument.end() ? nullptr : it->second;
}

}  // namespace

struct KelRmaMaterialIndex::State {
  // How far a container was read: the members from `next` on are new, while
  // its layout is `layout`.
  struct Cursor {
    KelIContainer_var container;
    unsigned long layout;
    size_t next;
  };
  KelDocument* document;
  bool registered = false;
  std::vector<Cursor> cursors;
  // The materials of each name in document order; almost always one.
  std::unordered_map<std::string, std::vector<Place>> byName;

  // Reads the members added since the last look: every container from where
  // it was read to. When a container's members moved (it closed up its
  // gaps), the index is read anew.
  void CatchUp() {
    std::unique_ptr<KelListValKelBaseUnknown_var> containers(document->ListContainers());
    const size_t count = containers ? static_cast<size_t>(containers->Size()) : 0;
    for (size_t i = 0; i < count; ++i) {
      KelIContainer_var container((*containers)[static_cast<int>(i) + 1].get());
      const unsigned long layout = KelMembersLayout(container.get());
      if (i < cursors.size() && (cursors[i].layout != layout || cursors[i].container.get() != container.get())) {
        byName.clear();
        cursors.clear();
        return CatchUpFromScratch(*containers);
      }
      if (i == cursors.size()) cursors.push_back({container, layout, 0});
      Read(i);
    }
  }
  void CatchUpFromScratch(const KelListValKelBaseUnknown_var& containers) {
    for (const KelBaseUnknown_var& item : containers) {
      KelIContainer_var container(item.get());
      cursors.push_back({container, KelMembersLayout(container.get()), 0});
      Read(cursors.size() - 1);
    }
  }
  void Read(size_t rank) {
    Cursor& cursor = cursors[rank];
    cursor.next = KelWalkMembers(cursor.container.get(), cursor.next, [&](KelISpecObject* member, size_t position) {
      if (IsMaterial(member))
        Add(member->GetDisplayName().str(), {static_cast<uint32_t>(rank), static_cast<uint32_t>(position)});
      return true;
    });
  }
  // In document order: a container read again after a later one comes before it.
  void Add(const std::string& name, Place place) {
    std::vector<Place>& places = byName[name];
    auto at = places.end();
    while (at != places.begin() && (at - 1)->container > place.container) --at;
    places.insert(at, place);
  }

  KelISpecObject_var Find(const std::string& name) {
    CatchUp();
    const auto it = byName.find(name);
    if (it == byName.end()) return KelISpecObject_var();
    std::vector<Place>& places = it->second;
    // A place whose member went holds nothing: positions do not move while
    // the layout is the same. A member that is no longer a material (its
    // start-up changed) is passed over too.
    for (auto place = places.begin(); place != places.end(); place = places.erase(place))
      if (KelISpecObject* member = KelMemberAt(cursors[place->container].container.get(), place->position))
        if (IsMaterial(member)) return KelISpecObject_var(KelShare, member);
    byName.erase(it);
    return KelISpecObject_var();
  }
};

KelRmaMaterialIndex::KelRmaMaterialIndex(KelDocument& document) : _state(new State()) {
  _state->document = &document;
  Indexes& indexes = TheIndexes();
  std::lock_guard<std::mutex> held(indexes.lock);
  _state->registered = indexes.byDocument.emplace(&document, this).second;
}

KelRmaMaterialIndex::~KelRmaMaterialIndex() {
  if (!_state->registered) return;
  Indexes& indexes = TheIndexes();
  std::lock_guard<std::mutex> held(indexes.lock);
  indexes.byDocument.erase(_state->document);
}

KelISpecObject_var KelRmaMaterialIndex::Find(const std::string& name) { return _state->Find(name); }

void KelRmaWalkDocument(KelDocument& document, const std::function<bool(KelISpecObject*)>& each) {
  WalkDocument(document, each);
}

std::vector<KelISpecObject_var> KelRmaDocumentMembers(KelDocument& document) {
  std::vector<KelISpecObject_var> members;
  WalkDocument(document, [&](KelISpecObject* member) {
    members.emplace_back(KelShare, member);
    return true;
  });
  return members;
}

std::vector<KelISpecObject_var> KelRmaListMaterials(KelDocument& document) {
  std::vector<KelISpecObject_var> materials;
  WalkDocument(document, [&](KelISpecObject* member) {
    if (IsMaterial(member)) materials.emplace_back(KelShare, member);
    return true;
  });
  return materials;
}

namespace {

// The material named `name`: through the document's index when a caller
// keeps one, else by a walk.
KelISpecObject_var MaterialNamed(KelDocument& document, const std::string& name) {
  if (KelRmaMaterialIndex* index = IndexOf(document)) return index->Find(name);
  return WalkToMaterial(document, name);
}

}  // namespace

KelISpecObject_var KelRmaFindMaterial(KelDocument& document, const std::string& name) {
  if (KelISpecObject_var found = MaterialNamed(document, name)) return found;
  std::vector<std::string> names;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document))
    names.push_back(material->GetDisplayName().str());
  throw KelRmaHostError(
      "no material named " + KelRmaNamed(name) + " (" +
      (names.empty() ? std::string("the document has no material") : "materials: " + KelRmaListed(names)) + ")");
}

KelISpecObject_var KelRmaAddMaterial(KelDocument& document, const std::string& name, const std::string& kind) {
  if (MaterialNamed(document, name)) throw KelRmaHostError("a material named " + KelRmaNamed(name) + " exists already");
  return KelRmaAddNewMaterial(document, name, kind);
}

KelISpecObject_var KelRmaAddNewMaterial(KelDocument& document, const std::string& name, const std::string& kind) {
  if (name.empty()) throw KelRmaHostError("a material needs a name");
  RequireOffered(kind, 1, "", "the shader of a material");

  std::string error;
  if (KelFailed(KelLoadFeatureCatalog("RenderingMaterial.feat", &error)))
    throw KelRmaHostError("cannot read the material catalog RenderingMaterial.feat: " +
                          (error.empty() ? std::string("is the SampleMaterial framework installed?") : error));
  KelIContainer_var container = KelRmaDocumentContainer(document);
  KelOsmSUHandler handler(KelUnicodeString("RenderingMaterial"), KelUnicodeString(""),
                          KelUnicodeString("RenderingMaterial.feat"));
  KelISpecObject_var material;
  if (KelFailed(handler.Instanciate(material, container, KelUnicodeString(name))) || !material)
    throw KelRmaHostError("cannot create a RenderingMaterial from RenderingMaterial.feat");
  try {
    KelIRmaShader_var shader = CreateShaderOf(container, kind);
    KelIRmaShaderSupport_var support(material.get());
    if (!support) {
      DeleteShaderFeature(shader);
      throw KelRmaHostError("the material does not answer KelIRmaShaderSupport: is the library loaded?");
    }
    HRESULT status = support->SetShader(shader);
    // The material reports success once it asked for the link: check it holds.
    if (KelSucceeded(status) && Identity(KelRmaShaderOf(material)) != Identity(shader)) status = E_FAIL;
    if (KelFailed(status)) {
      DeleteShaderFeature(shader);
      throw KelRmaHostError("cannot give the shader to the material (status " + Hex(status) + ")");
    }
  } catch (...) {
    LifeCycleObject_var(material.get())->Remove(0);
    throw;
  }
  return material;
}

KelIRmaShader_var KelRmaMaterialShader(KelISpecObject* material) {
  KelIRmaShader_var shader = KelRmaShaderOf(material);
  if (!shader) {
    const std::string missing = MissingShaderKind(material);
    if (!missing.empty())
      throw KindNotInstalled("the shader of material " + KelRmaNamed(DisplayName(material)), missing);
    throw KelRmaHostError("material " + KelRmaNamed(DisplayName(material)) + " has no shader");
  }
  return shader;
}

KelIRmaParameter_var KelRmaFindParameter(KelIRmaShader* shader, const std::string& path) {
  return FindPlace(shader, path).parameter;
}

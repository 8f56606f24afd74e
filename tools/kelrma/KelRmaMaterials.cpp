// Materials of a document in memory: listing, finding and adding them, their
// shaders and parameters.
#include "KelRmaHostSupport.h"
#include "KelRmaText.h"
#include "platform/KelSystem.h"

using namespace kelrma_host;

KelIContainer_var KelRmaDocumentContainer(KelDocument& document) {
  return KelIContainer_var(KelAdopt, document.GetContainer());
}

std::vector<KelISpecObject_var> KelRmaDocumentMembers(KelDocument& document) {
  std::vector<KelISpecObject_var> members;
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
  if (!containers) return members;
  for (const KelBaseUnknown_var& item : *containers) {
    KelIContainer_var container(item.get());
    std::unique_ptr<KelListValKelBaseUnknown_var> list(container ? container->ListMembers() : nullptr);
    if (list)
      for (const KelBaseUnknown_var& member : *list) members.emplace_back(member.get());
  }
  return members;
}

std::vector<KelISpecObject_var> KelRmaListMaterials(KelDocument& document) {
  std::vector<KelISpecObject_var> materials;
  for (KelISpecObject_var& member : KelRmaDocumentMembers(document))
    if (KelIRenderingMaterial_var(member.get())) materials.push_back(std::move(member));
  return materials;
}

KelISpecObject_var KelRmaFindMaterial(KelDocument& document, const std::string& name) {
  // The members are read as they are listed, up to the one found, and the
  // name is compared first: asking a feature whether it is a material costs
  // more, and is asked only of the features of that name.
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
  if (containers)
    for (const KelBaseUnknown_var& item : *containers) {
      KelIContainer_var container(item.get());
      std::unique_ptr<KelListValKelBaseUnknown_var> list(container ? container->ListMembers() : nullptr);
      if (!list) continue;
      for (const KelBaseUnknown_var& member : *list) {
        KelISpecObject_var object(member.get());
        if (object && object->GetDisplayName().str() == name && KelIRenderingMaterial_var(object.get())) return object;
      }
    }
  std::vector<std::string> names;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document))
    names.push_back(material->GetDisplayName().str());
  throw KelRmaHostError(
      "no material named " + KelRmaNamed(name) + " (" +
      (names.empty() ? std::string("the document has no material") : "materials: " + KelRmaListed(names)) + ")");
}

KelISpecObject_var KelRmaAddMaterial(KelDocument& document, const std::string& name, const std::string& kind) {
  for (const KelISpecObject_var& material : KelRmaListMaterials(document))
    if (material->GetDisplayName().str() == name)
      throw KelRmaHostError("a material named " + KelRmaNamed(name) + " exists already");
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

// KelIRenderingMaterial on features of late type "RenderingMaterial": the
// material's shader is the feature linked (and aggregated) by its "Shader"
// attribute.
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"
#include "platform/KelFeatureModeler.h"

namespace {

KelSpecAttrKeyServices g_shaderKey = {"RenderingMaterial", "RenderingMaterial", "Shader", nullptr};

class SampleRenderingMaterial : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS(SampleRenderingMaterial, "RenderingMaterial", "SampleMaterial")
 public:
  // Links the shader's feature; null unlinks. E_FAIL when the material has
  // no "Shader" attribute or the shader is no feature.
  HRESULT SetShader(KelIRmaShader* shader) {
    KelISpecAttrAccess_var access(GetImpl());
    KelISpecAttrKey* key = access ? Key(access) : nullptr;
    if (!key || !access->HasAttribute(key)) return E_FAIL;
    KelISpecObject_var feature(shader);
    if (shader && !feature) return E_FAIL;
    return access->SetSpecObject(key, feature, 0, false, 0);
  }

  // The linked shader with one reference, or null.
  KelIRmaShader* GetShader() {
    KelISpecAttrAccess_var access(GetImpl());
    KelISpecAttrKey* key = access ? Key(access) : nullptr;
    if (!key || !access->HasAttribute(key)) return nullptr;
    KelISpecObject_var linked(KelAdopt, access->GetSpecObject(key, 0));
    return KelIRmaShader_var(linked.get()).Detach();
  }

 private:
  static KelISpecAttrKey* Key(KelISpecAttrAccess* access) {
    return g_shaderKey._key ? g_shaderKey._key : KelSpecAttrKeyServices::Get(g_shaderKey, access);
  }
};

}  // namespace

extern "C" KEL_EXPORT KelBaseUnknown* CreateTIEKelIRenderingMaterialSampleRenderingMaterial(
    KelBaseUnknown* implementation, KelBaseUnknown*) noexcept {
  return KelCreateBinding<TIEKelIRenderingMaterial<SampleRenderingMaterial>, KelIRenderingMaterial>(implementation);
}

static KelFillDictionary g_row(SampleRenderingMaterial::MetaObject(), KelIRenderingMaterial::MetaObject(),
                               &CreateTIEKelIRenderingMaterialSampleRenderingMaterial, nullptr, 1);

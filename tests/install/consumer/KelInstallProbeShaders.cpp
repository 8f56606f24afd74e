// KelInstallProbeShaders: one shader kind, "KelInstallProbe", from a factory
// that uses only the installed public headers.
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelDictionary.h"
#include "platform/KelExtensionClass.h"

// Adds no methods: it gives the factory's dictionary row an identifier of its own while deriving
// from KelIRmaShaderFactory.
class KelIInstallProbeFactory : public KelIRmaShaderFactory {
  KEL_DECLARE_INTERFACE(KelIInstallProbeFactory)
};
KEL_DEFINE_INTERFACE(KelIInstallProbeFactory, KelIRmaShaderFactory,
                     {0x7e11a0b5, 0x22c1, 0x4d0e, {0x8f, 0x31, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x01}})

namespace {

class KelInstallProbeFactory : public KelDataExtension {
  KEL_DECLARE_EXTENSION_CLASS(KelInstallProbeFactory, "KelRmaShaderManager", "KelInstallProbeShaders")
 public:
  // The two lists go in step: the output type, the same one that InitShader sets, takes the
  // position of its kind, so a further kind needs an entry in both.
  HRESULT ListShaders(KelListValKelString& types, KelListValKelString& outputs) {
    types.Append(KelString("KelInstallProbe"));
    outputs.Append(KelString("KelRmaColor"));
    return S_OK;
  }
  HRESULT InitShader(KelIRmaShader* shader) {
    if (!shader) return E_FAIL;
    shader->SetOutputType(KelString("KelRmaColor"));
    shader->SetUsage(1);
    // Receives the created parameter and gives its reference back on return; the result of the
    // creation becomes that of InitShader.
    KelIRmaParameter_var tint;
    return shader->CreateParameter(KelString("tint"), KelString("KelRmaColor"), tint.Put());
  }
};

KelBaseUnknown* CreateTIEKelIInstallProbeFactoryKelInstallProbeFactory(KelBaseUnknown* implementation,
                                                                       KelBaseUnknown*) {
  return KelCreateBinding<TIEKelIRmaShaderFactory<KelInstallProbeFactory, KelIInstallProbeFactory>,
                          KelIInstallProbeFactory>(implementation);
}

// Entered during static initialisation, so no explicit call has to register the factory.
KelFillDictionary row(KelInstallProbeFactory::MetaObject(), KelIInstallProbeFactory::MetaObject(),
                      &CreateTIEKelIInstallProbeFactoryKelInstallProbeFactory, nullptr, 1);

}  // namespace

// KelISampleTextureFactory: the factory of the sample texture shader kinds
// (framework "SampleTextureShaders"), served on the shader manager's class.
#ifndef KEL_SAMPLES_KELISAMPLETEXTUREFACTORY_H
#define KEL_SAMPLES_KELISAMPLETEXTUREFACTORY_H

#include "catalog/KelRmaInterfaces.h"

class KelISampleTextureFactory : public KelIRmaShaderFactory {
  KEL_DECLARE_INTERFACE(KelISampleTextureFactory)
};
typedef KelVar<KelISampleTextureFactory> KelISampleTextureFactory_var;
KEL_DEFINE_INTERFACE(KelISampleTextureFactory, KelIRmaShaderFactory,
                     {0x51a7e001, 0x0c4d, 0x4e21, {0xb0, 0x5a, 0x11, 0x00, 0x00, 0x00, 0x00, 0x02}})

#endif

// KelISampleSurfaceFactory: the factory of the sample material shader kinds
// (framework "SampleSurfaceShaders"), served on the shader manager's class.
#ifndef KEL_SAMPLES_KELISAMPLESURFACEFACTORY_H
#define KEL_SAMPLES_KELISAMPLESURFACEFACTORY_H

#include "catalog/KelRmaInterfaces.h"

class KelISampleSurfaceFactory : public KelIRmaShaderFactory {
  KEL_DECLARE_INTERFACE(KelISampleSurfaceFactory)
};
typedef KelVar<KelISampleSurfaceFactory> KelISampleSurfaceFactory_var;
KEL_DEFINE_INTERFACE(KelISampleSurfaceFactory, KelIRmaShaderFactory,
                     {0x51a7e001, 0x0c4d, 0x4e21, {0xb0, 0x5a, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01}})

#endif

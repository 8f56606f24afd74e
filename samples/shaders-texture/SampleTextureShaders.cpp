// SampleTextureShaders: the factory of the sample texture kinds; the kinds
// themselves are data (rsc/SampleTextureShaders.rsc and one catalog per kind).
#include "KelISampleTextureFactory.h"
#include "KelSampleShaderFactory.h"

KEL_SAMPLE_SHADER_FACTORY(KelSampleTextureFactory, KelISampleTextureFactory, "SampleTextureShaders",
                          "SampleTextureShaders");

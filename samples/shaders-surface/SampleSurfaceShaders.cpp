// SampleSurfaceShaders: the factory of the sample material kinds; the kinds
// themselves are data (rsc/SampleSurfaceShaders.rsc and one catalog per kind).
#include "KelISampleSurfaceFactory.h"
#include "KelSampleShaderFactory.h"

KEL_SAMPLE_SHADER_FACTORY(KelSampleSurfaceFactory, KelISampleSurfaceFactory, "SampleSurfaceShaders",
                          "SampleSurfaceShaders");

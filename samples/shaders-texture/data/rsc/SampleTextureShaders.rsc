# Kinds of the sample texture shader factory.
Shaders = KelSampleChecker, KelSampleBump, KelSampleImage, KelSampleBlank

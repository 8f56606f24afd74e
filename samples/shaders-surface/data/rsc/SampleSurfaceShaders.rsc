# Kinds of the sample material shader factory.
Shaders = KelSamplePlastic, KelSampleMetal

# Plastic: version 2 renames roughness to gloss, makes specular a colour,
# drops legacy and adds clearcoat.
Usage = material
Version = 1
OutputType = KelRmaColor
Parameters.1 = diffuse:KelRmaColor, twoSided:KelRmaBoolean, layers:KelRmaInteger, ior:KelRmaScalar, roughness:KelRmaScalar, finish:KelRmaString, grain:KelRmaTexture, normalOffset:KelRmaVector, placement:KelRmaMatrix, bump:KelRmaVoid, specular:KelRmaScalar, legacy:KelRmaBoolean
Parameters.2 = diffuse:KelRmaColor, twoSided:KelRmaBoolean, layers:KelRmaInteger, ior:KelRmaScalar, gloss:KelRmaScalar, finish:KelRmaString, grain:KelRmaTexture, normalOffset:KelRmaVector, placement:KelRmaMatrix, bump:KelRmaVoid, specular:KelRmaColor, clearcoat:KelRmaScalar
diffuse.Default = 0.8 0.8 0.8 1
twoSided.Default = false
layers.Default = 1
ior.Default = 1.5
roughness.Default = 0.5
gloss.Default = 0.5
finish.Default = satin
normalOffset.Default = 0 0 1
placement.Default = 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1
specular.Default = 0.25
legacy.Default = true
clearcoat.Default = 0
# The editor's hints: hard limits (uimin, uimax), the slider's range
# (uisoftmin, uisoftmax), choice lists (enum), folders (uifolder) and what is
# shown only on demand (uiadvanced).
diffuse.uifolder = Surface
ior.uimin = 1
ior.uisoftmax = 3
ior.uifolder = Surface
roughness.uimin = 0
roughness.uimax = 1
roughness.uifolder = Surface
gloss.uimin = 0
gloss.uimax = 1
gloss.uifolder = Surface
specular.uimin = 0
specular.uimax = 1
specular.uifolder = Surface
clearcoat.uimin = 0
clearcoat.uimax = 1
clearcoat.uifolder = Surface
layers.uimin = 1
layers.uisoftmax = 8
legacy.uiadvanced = true

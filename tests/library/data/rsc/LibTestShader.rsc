# Defaults of the library tests' parameters ("default<Kind>"), read by the
# sample parameter editor.
defaultBoolean.Default = true
defaultInteger.Default = 42
defaultScalar.Default = 0.25
defaultString.Default = brushed
defaultTexture.Default = wood.png
defaultColor.Default = 0.1,0.2,0.3,1
defaultVector.Default = 1 2 3
defaultMatrix.Default = 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1
badColor.Default = 0.1,zz
tinyScalar.Default = 1e-40
hugeScalar.Default = 1e39

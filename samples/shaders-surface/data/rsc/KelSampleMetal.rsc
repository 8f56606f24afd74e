Usage = material
Version = 1
OutputType = KelRmaColor
Parameters.1 = tint:KelRmaColor, reflectivity:KelRmaScalar
tint.Default = 0.9 0.9 0.92 1
reflectivity.Default = 0.7
reflectivity.uimin = 0
reflectivity.uimax = 1

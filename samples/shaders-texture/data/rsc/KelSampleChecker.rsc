Usage = texture
Version = 1
OutputType = KelRmaColor
Parameters.1 = color1:KelRmaColor, color2:KelRmaColor, scale:KelRmaScalar
color1.Default = 1 1 1 1
color2.Default = 0 0 0 1
scale.Default = 1

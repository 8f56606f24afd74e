Usage = texture
Version = 1
OutputType = KelRmaColor
Parameters.1 = file:KelRmaTexture, repeat:KelRmaBoolean, tiles:KelRmaInteger
repeat.Default = true
tiles.Default = 1

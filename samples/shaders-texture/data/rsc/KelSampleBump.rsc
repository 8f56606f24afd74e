Usage = texture
Version = 1
OutputType = KelRmaVector
Parameters.1 = height:KelRmaScalar, direction:KelRmaVector
height.Default = 0.1
direction.Default = 0 0 1

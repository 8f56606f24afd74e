Usage = material
Version = 1

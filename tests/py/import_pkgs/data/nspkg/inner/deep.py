from .. import mod
W = mod.Z * 2

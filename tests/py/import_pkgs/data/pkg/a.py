from .sub import b
VAL = b.Y + 1

from . import y
X = "x"


def other():
    return y.Y

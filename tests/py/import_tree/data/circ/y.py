from . import x
Y = "y"


def other():
    return x.X

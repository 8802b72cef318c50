pub = 1
_priv = 2
def helper():
    return "helped"

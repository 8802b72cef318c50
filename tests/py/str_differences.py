# Where this system's text differs from CPython on purpose (the expected output is in the .exp).

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__, e)

show("center odd", lambda: "ab".center(5))
show("rsplit None n", lambda: "a b c".rsplit(None, 1))
show("step slice", lambda: "abcd"[::2])
show("bytes step slice", lambda: b"abcd"[::2])
show("upper non-ASCII", lambda: "é".upper())
show("isalpha non-ASCII", lambda: "é".isalpha())
show("format attribute", lambda: "{0.real}".format(1))

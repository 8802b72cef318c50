# Where the runtime deliberately differs from CPython: its own error texts, and deleting a
# missing global raising the dictionary's KeyError.

def msg(f):
    try:
        f()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"

def delete_missing():
    global nothing_here
    del nothing_here

five = 5
print(msg(delete_missing))
print(msg(lambda: undefined_name))
print(msg(lambda: 1 + "a"))
print(msg(lambda: -"s"))
print(msg(lambda: five()))
print(msg(lambda: five.nothing))
print(msg(lambda: int.nothing))
print(msg(lambda: hash([])))
print(msg(lambda: 1 >> -1))
print(msg(lambda: 7 // 0))
print(msg(lambda: iter(five)))
print(msg(lambda: next(five)))
print(msg(lambda: max([])))
print(msg(lambda: chr(0x110000)))
print(msg(lambda: ord("ab")))
print(msg(lambda: sorted([1], abs)))
print(msg(lambda: pow(2, 3, 5)))

def unpack2(seq):
    x, y = seq
print(msg(lambda: unpack2([1, 2, 3])))
print(msg(lambda: unpack2(iter([1]))))

def match_five():
    try:
        raise ValueError
    except five:
        pass
print(msg(match_five))

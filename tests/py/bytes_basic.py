# bytes: construction, operators, methods of the shared set, hex/fromhex, formatting.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

print(bytes(), bytes(3), bytes([1, 2, 255]), bytes(range(3)), bytes(b"xy"), bytes("é", "utf-8"), bytes((65,)))
show("str without encoding", lambda: bytes("abc"))
show("out of range", lambda: bytes([1, 256]))
show("negative", lambda: bytes(-1))
show("two ints", lambda: bytes(1, 2))
b = b"a\xe9b\x00"
print(len(b), b[0], b[-1], b[1:3], b[::1], list(b), b + b"!", b * 2, 3 * b"ab", b"" * 5, b"e" in b"abc", 98 in b"abc")
print(b < b"b", b"ab" < b"abc", b"ab" == b"ab", b"a" == "a", b.find(b"b"), b.count(b""), b.startswith(b"a\xe9"))
show("index out", lambda: b[10])
show("concat str", lambda: b"a" + "b")
show("in str", lambda: "a" in b"abc")
print(b"x y  z".split(), b"x,y".split(b","), b"a-b-c".rsplit(b"-", 1), b"-".join([b"a", b"b"]), b" x ".strip())
print(b"aXbX".replace(b"X", b"--"), b"ab".center(6), b"Hello".upper(), b"Hello".lower(), b"a=b".partition(b"="))
print(b"ab".isalpha(), b"12".isdigit(), b" ".isspace(), b"AB".isupper(), b"ab1".islower(), b"".isalpha())
show("str arg", lambda: b"x,y".split(","))
print(b"ab".hex(), b"ab".hex(":"), b"".hex(), bytes.fromhex("61 62"), bytes.fromhex(" 6a6B "), bytes.fromhex(""))
show("lone digit", lambda: bytes.fromhex("6"))
show("split pair", lambda: bytes.fromhex("6 1"))
print(b"\xc3\xa9".decode(), b"abc".decode("utf-8"), str(b"x\xff"), repr(b"\t\n\\"))
print(b"%s-%d-%x" % (b"ab", 3, 255), b"%c%c" % (65, b"B"), b"%5s|%-3d|" % (b"a", 1))
it = iter(b"hi")
print(next(it), next(it))
print(hash(b"abc") == hash(b"ab" + b"c"), {b"k": 1}[b"k"])

# Text is UTF-8 underneath: lengths, indexes, slices and iteration count code points.

s = "aébc€😀"
print(len(s), s[1], s[-1], s[-2], s[1:3], s[-3:], s[3:1], s[-100:100], s[:0], list(s))
for i in [0, 1, 5, -6]:
    print(i, s[i], ord(s[i]))
for i in [6, -7, 10**20]:
    try:
        s[i]
    except IndexError:
        print(i, "IndexError")
try:
    s["x"]
except TypeError:
    print("TypeError")
print(s.find("€"), s.index("c"), s.rfind(""), s.count(""), "😀" in s, s.encode(), len(s.encode()))
print(repr("'"), repr('"'), repr("\"'"), repr("a\\b\n\r\t\x01\x7f\x9f"), repr("\u2028\u00e9\u00ad\u200b\uffff"))
print(repr("\U0001ffff\U0001f600\u00a0\u00a1"), repr("é"))
print(str(b"\xe9'"), repr(b"\xe9\x7f'\""), repr(b"a'"), repr(b'"'))
print("é".replace("", "-"), "€x".replace("", "|", 2))
t = "héllo wörld"
print(t.split("ö"), t.partition("é"), t.strip("hd"), t.center(15, "·"), "·".join(t[:3]))
print(hash("abc") == hash("ab" + "c"), "abc" == "ab" + "c", "é" < "z", "z" < "é", sorted(["b", "é", "a", "B"]))
print(str(b"abc", "utf-8"), bytes("é", "utf-8"), "é".encode("utf-8").decode())
try:
    b"\xff\xfe".decode()
except UnicodeError:
    print("UnicodeError")
try:
    str(b"\xc3", "utf-8")
except UnicodeError:
    print("UnicodeError")

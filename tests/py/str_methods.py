# str methods: splitting, joining, searching, stripping, replacing, padding, case and classes.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

for text in ["a,b,,c", "", ",", "a,", ",a,"]:
    print(repr(text), text.split(","), text.rsplit(",", 1), text.split(",", 1))
for text in ["  a  b c  ", "", "   ", "a\tb\nc\r\x0bd\x0ce"]:
    print(repr(text), text.split(), text.split(None, 1), text.split(maxsplit=2))
show("empty sep", lambda: "abc".split(""))
show("rsplit empty sep", lambda: "abc".rsplit("", 1))
for text in ["a\nb\r\nc\rd\n", "\n\n", "", "no end"]:
    print(repr(text), text.splitlines(), text.splitlines(True), text.splitlines(keepends=True))

print("-".join(["a", "b", "c"]), "".join(()), ", ".join(x for x in "xyz"), "+".join(map(str, range(4))))
show("join mixed", lambda: "-".join(["a", 1]))
show("join bytes", lambda: "-".join([b"a"]))

for needle in ["b", "é", "", "z", "bé"]:
    s = "aébéc"
    print(repr(needle), s.find(needle), s.rfind(needle), s.count(needle), s.find(needle, 2), s.rfind(needle, 0, 3),
          s.find(needle, -2), needle in s)
show("index", lambda: "abc".index("z"))
show("rindex", lambda: "abcabc".rindex("c", 0, 4))
print("aaaa".count("aa"), "abc".count("", 1), "abc".count("", 10))
print("hello".startswith("he"), "hello".startswith("el", 1), "hello".endswith(("x", "lo")),
      "hello".endswith("hel", 0, 3), "hello".startswith(""), "".endswith("a"))

print(repr("  \t x y \n".strip()), repr("xxhixx".lstrip("x")), repr("xxhixx".rstrip("x")),
      repr("éaé".strip("é")), repr("üxü".strip("é")), repr("abc".strip("")), repr("   ".strip()))
for args in [("a", "bb"), ("a", "b", 2), ("a", "b", 0), ("", "-"), ("", "-", 2), ("bc", ""), ("zz", "y")]:
    print(args, repr("aabcbc".replace(*args)), repr("é€".replace(*args[:1] + args[1:])))

print(repr("ab".center(6)), repr("abc".center(2)), repr("é".center(3, "*")), repr("ab".ljust(4, ".")),
      repr("ab".rjust(4)), repr("-42".zfill(6)), repr("+7".zfill(4)), repr("42".zfill(1)))
show("fill too long", lambda: "a".center(5, "ab"))

for text in ["Hello World", "hELLO wORLD", "hello world-wide 2nd", "", "123", "ABC1", "abc 1", " \t\n", "AbC"]:
    print(repr(text), text.lower(), text.upper(), text.swapcase(), text.capitalize(), text.title(),
          text.isspace(), text.isalpha(), text.isdigit(), text.isalnum(), text.isupper(), text.islower())

print("a=b=c".partition("="), "a=b=c".rpartition("="), "abc".partition("="), "abc".rpartition("="))
show("partition empty", lambda: "abc".partition(""))

# tessra-run: --drive fresh
# print's options, input() at the end of input, open() modes, and in-memory text streams that
# always hold whole characters.
import io
import sys


def show(label, f):
    try:
        print(label, repr(f()))
    except OSError as e:
        print(label, "OSError", e.errno)  # CPython names a subclass for some numbers
    except Exception as e:
        print(label, type(e).__name__)


# print: sep and end (None means the default), an empty print, flush, file.
print(1, 2, sep=None, end=None)
print("a", "b", "c", sep="", end="|\n")
print("x", None, [1, "y"], (), sep=" -- ")
print()
print(sep="ignored", end="only the end\n")
print("flushed", flush=True)
print("to stdout", file=sys.stdout, flush=True)
print("to none", file=None)
out = io.StringIO()
print("é", 1, 2.5, sep=", ", end=";", file=out, flush=True)
print(3, file=out)
print(repr(out.getvalue()))
show("sep not a str", lambda: print(1, 2, sep=5))
show("end not a str", lambda: print(1, end=b"x"))
show("unknown keyword", lambda: print(1, bogus=1))

# input() at the end of standard input raises EOFError, every time; the prompt is printed.
for attempt in range(2):
    try:
        input("prompt> ")
    except EOFError:
        print("EOFError")
show("sys.stdin.read at the end", lambda: sys.stdin.read())

# open(): modes, text and binary reads, appending, exclusive creation, r+ and w+.
def write(mode, data):
    with open("f.txt", mode) as f:
        return f.write(data)


def read(mode, *n):
    with open("f.txt", mode) as f:
        return f.read(*n)


show("w", lambda: write("w", "line1\nline2\n"))
show("r", lambda: read("r"))
show("rt", lambda: read("rt", 7))
show("rb", lambda: read("rb"))
show("a", lambda: write("a", "more"))
show("r after a", lambda: read("r"))
show("wb", lambda: write("wb", b"\x00\xff"))
show("ab", lambda: write("ab", b"z"))
show("rb after ab", lambda: read("rb"))
show("x on an existing file", lambda: open("f.txt", "x"))
show("x on a new file", lambda: open("new.txt", "x").close())
show("r+ reads", lambda: open("f.txt", "r+b").read())
show("w+ empties", lambda: open("f.txt", "w+").read())
show("missing file", lambda: open("missing.txt"))
for mode in ("", "q", "rw", "rr", "rbt", "r++", "bw"):
    show("mode " + repr(mode), lambda: open("f.txt", mode).close())
with open("f.txt", "w") as f:
    f.write("a\nb\nc")
with open("f.txt") as f:
    print(list(f))
with open("f.txt") as f:
    print(repr(f.readline()), f.readlines())

# StringIO positions count characters and its text stays whole characters.
s = io.StringIO("héllo")
print(repr(s.read(2)), s.tell(), repr(s.read(1)), repr(s.readline()))
for start, text in ((2, "Z"), (1, "€€"), (5, "!"), (7, "far")):
    s = io.StringIO("h€llo")
    s.seek(start)
    s.write(text)
    print(start, repr(s.getvalue()), s.tell())
s = io.StringIO("€\né")
print([line for line in s], repr(s.read()))
show("bytes into StringIO", lambda: io.StringIO().write(b"\xff"))
show("bytes as StringIO text", lambda: io.StringIO(b"\xff"))

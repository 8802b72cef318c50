# open() on the files beside the test: text and binary reads, lines, seeking, errors.
with open("data/io_sample.txt") as f:
    print(repr(f.read(5)), repr(f.readline()), f.readlines())
with open("data/io_sample.txt", "rb") as f:
    print(f.read(3), f.seek(-4, 2), f.read(), f.seek(0), f.tell())
    print(list(f))
f = open("data/io_sample.txt", "r")
print([line for line in f])
f.close()
f.close()  # a second close is harmless
try:
    f.read()
except ValueError:
    print("closed")
buf = bytearray(6)
with open("data/io_sample.txt", "rb") as f:
    print(f.readinto(buf), buf)
for path in ("data/missing.txt", "../outside.txt", "data"):
    try:
        open(path)
        print(path, "opened")
    except OSError as e:
        print(path, "OSError")
for mode in ("rw", "rbt", "q", "r++", ""):
    try:
        open("data/io_sample.txt", mode)
        print(mode, "opened")
    except ValueError:
        print(repr(mode), "ValueError")

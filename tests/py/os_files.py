# tessra-run: --drive fresh
# File and directory operations with relative paths, compared with CPython in an empty folder.
import os

os.mkdir("t")
os.chdir("t")
for name, data in [("a.txt", "alpha\nbeta\n"), ("b.bin", "x" * 1500)]:
    with open(name, "w") as f:
        print(f.write(data))
print(sorted(os.listdir()))
with open("a.txt") as f:
    print(f.readline(), f.read())
with open("b.bin", "rb") as f:
    f.seek(1000)
    print(f.tell(), len(f.read()), f.seek(-10, 2), f.read(3))
with open("a.txt", "a") as f:
    f.write("gamma\n")
print(open("a.txt").readlines())
print(os.stat("a.txt")[0] & 0xF000 == 0x8000, os.stat("a.txt")[6])
os.mkdir("sub")
print(os.stat("sub")[0] & 0xF000 == 0x4000)
os.rename("a.txt", "sub/c.txt")
print(sorted(os.listdir()), os.listdir("sub"))
with open("new", "w") as f:
    f.write("n")
os.rename("new", "b.bin")  # replaces an existing file
print(open("b.bin").read())
for name, arg in [("remove", "missing"), ("rmdir", "missing"), ("mkdir", "sub"), ("listdir", "missing")]:
    try:
        getattr(os, name)(arg)
    except OSError as e:
        print(name, arg, e.args[0])
try:
    open("x", "x").close()
    open("x", "x")
except OSError as e:
    print("x mode", e.args[0])
os.remove("sub/c.txt")
os.rmdir("sub")
print(sorted(os.listdir(".")))
os.chdir("..")
print(sorted(os.listdir("t")))

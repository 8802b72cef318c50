# tessra-run: --drive fresh
# Where importing differs from CPython on purpose: paths are built in a 96-byte buffer (one
# that does not fit raises ImportError, never a cut), __path__ is a string, __file__ is the
# path as found on sys.path, and a missing module is a plain ImportError.
import os
import sys

os.mkdir("d")
sys.path.insert(0, "d")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def try_import(label, name):
    try:
        m = __import__(name)
        print(label, "imported", m.__name__[:12])
    except ImportError as e:
        print(label, type(e).__name__, e)


# "d/" + name + ".py": 95 bytes fit beside the terminating zero, 96 do not.
for total in (95, 96):
    name = "m" + "x" * (total - len("d/.py") - 1)
    write("d/" + name + ".py", "")
    try_import(total, name)

# A longer name is refused, not cut down to a file that happens to match its first bytes.
long_name = "t" * 120
write(("d/" + long_name)[:92] + ".py", "print('the cut name was imported')\n")
try_import("cut", long_name)

# The package's __init__ file counts too: "d/" + name + "/__init__.py".
for total in (95, 96):
    name = "p" + "z" * (total - len("d//__init__.py") - 1)
    os.mkdir("d/" + name)
    write("d/" + name + "/__init__.py", "")
    try_import(total, name)

os.mkdir("d/pkg")
write("d/pkg/__init__.py", "")
write("d/pkg/mod.py", "")
import pkg.mod

print(repr(pkg.__path__), repr(pkg.__file__), repr(pkg.mod.__file__))
print(pkg)
try:
    import no_such_module
except Exception as e:
    print(type(e).__name__, e)

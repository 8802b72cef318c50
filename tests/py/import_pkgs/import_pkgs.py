# Importing from files: packages, namespace packages, relative imports, from-imports, failures.
import sys

sys.path.insert(0, "data")

import pkg
print(pkg.NAME, pkg.a.VAL, pkg.a.b.Y)
print(sorted([k for k in sys.modules if k.startswith("pkg")]))

import pkg.sub.c
print(pkg.sub.c.SUM, pkg.sub.c.parent_a is pkg.a)

from pkg import lazy
print(lazy.LAZY, pkg.lazy is lazy)

from pkg.sub import b as bb
print(bb.Y, bb is pkg.sub.b)

import pkg.sub.b as alias
print(alias is bb)

# A directory without __init__ is a namespace package; its modules import normally.
import nspkg.mod
import nspkg.inner.deep
print(nspkg.mod.Z, nspkg.inner.deep.W, hasattr(nspkg, "__path__"))

# A module file beside a directory without __init__ wins.
import both
print(both.WHICH)

# The source is taken when a compiled file of the same name sits beside it.
import pref
print(pref.WHICH)

# A module is loaded once; later imports return the same object.
import once
import once as again
import counter
print(counter.hits, once is again)

# A failing module leaves sys.modules again, and a retry runs it again.
for attempt in range(2):
    try:
        import failing
    except RuntimeError as e:
        print("failed:", e, "failing" in sys.modules)

try:
    import rel_top
except ImportError:
    print("relative import at top level: ImportError", "rel_top" in sys.modules)

try:
    import no_such_module_here
except ImportError:
    print("missing: ImportError")

try:
    from pkg import no_such_name
except ImportError:
    print("missing name: ImportError")

try:
    import pkg.no_such_sub
except ImportError:
    print("missing submodule: ImportError")

from star import *
print(pub, helper(), "_priv" in globals())

m = __import__("pkg.sub.b")
print(m is pkg)
m = __import__("pkg.sub.b", None, None, ["Y"])
print(m is bb)
try:
    __import__("pkg", None, None, None, -1)
except ValueError:
    print("negative level: ValueError")
try:
    __import__("")
except ValueError:
    print("empty name: ValueError")

# Import trees against CPython: packages, namespace packages, relative imports, star imports
# with and without __all__, circular imports, modules that fail half-way, module attributes.
import sys

sys.path.insert(0, "data")


def show(label, f):
    try:
        print(label, f())
    except Exception as e:
        print(label, "ImportError" if isinstance(e, ImportError) else type(e).__name__)


def import_(name):
    __import__(name)
    return name in sys.modules


# Relative imports up and across a package tree; a package runs its __init__ once.
import app.core

print(app.core.engine.run(), app.core.run_it is app.core.engine.run, app.core.twice(4))
print(app.core.util is app.util, app.TRACE, sorted(k for k in sys.modules if k.startswith("app")))
print(app.__name__, app.core.__name__, app.core.engine.__name__, app.util.helpers.__name__)
show("beyond the top", lambda: import_("app.util.too_far"))
print("app.util.too_far" in sys.modules, hasattr(app.util, "too_far"))
show("missing sibling", lambda: import_("app.util.sibling"))
print("app.util.sibling" in sys.modules, "app.util.helpers" in sys.modules)

# A namespace package (no __init__) has a __path__ and no file; relative imports work inside.
import nsroot.inner.leaf

print(nsroot.inner.leaf.LEAF, hasattr(nsroot, "__path__"), getattr(nsroot, "__file__", None))
print(hasattr(nsroot.inner.leaf, "__path__"), nsroot.inner.leaf.__file__.endswith("leaf.py"))
print(app.core.__file__.endswith("__init__.py"), hasattr(app.core, "__path__"))

# Star imports: __all__ decides (a listed private name too, a listed submodule is imported);
# without it every name not starting with an underscore.
ns = {}
exec("from app.util import *", ns)
print(sorted(k for k in ns if k != "__builtins__"), ns["helpers"] is app.util.helpers)
ns = {}
exec("from noall import *", ns)
print(sorted(k for k in ns if k != "__builtins__"))

# Circular imports between two modules of a package, from either side.
import circ.x

print(circ.x.other(), circ.y.other(), circ.x.y is circ.y)

# A module that fails half-way leaves sys.modules; what it imported stays; a retry runs it again.
import half

for attempt in range(2):
    try:
        import half.broken
    except ValueError as e:
        print(attempt, e, "half.broken" in sys.modules, "half.ok" in sys.modules, half.RUNS)
print(hasattr(half, "broken"), hasattr(half, "ok"))

# from-import of a submodule the package never imported itself.
from app.util import helpers as hh

print(hh is sys.modules["app.util.helpers"])
show("name missing from a package", lambda: exec("from app.util import nothing_here", {}))
show("module that is not a package", lambda: import_("app.util.helpers.deeper"))
show("empty component", lambda: import_("app..util"))

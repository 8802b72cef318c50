# eval, exec and compile: modes, globals and locals, code objects.
print(eval("1+2"), eval(b"2*3"), eval(bytearray(b"7-1")))
d = {}
print(exec("x = 5", d), d["x"])
g = {"a": 10}
l = {}
exec("b = a + 1", g, l)
print(l, "b" in g)
print(eval("a * 2", g), eval("a + k", g, {"k": 1}))

def scope():
    return eval("a_global + 1")
a_global = 3
print(scope())

c = compile("x", "f", "exec")
print(type(c).__name__, eval(c, {"x": 1}))
c = compile("x * 2", "f", "eval")
print(eval(c, {"x": 21}))
exec(compile("z = 7", "f", "single"), d)
print(d["z"])

for bad in ("bogus", "EXEC", ""):
    try:
        compile("x", "f", bad)
    except ValueError:
        print("ValueError for mode", repr(bad))

for args in ((1,), ([],), ):
    try:
        eval("1", *args)
    except TypeError:
        print("TypeError for globals", type(args[0]).__name__)
try:
    eval("1", {}, 5)
except TypeError:
    print("TypeError for locals")
try:
    exec(5)
except TypeError:
    print("TypeError for source")
try:
    eval("1 +")
except SyntaxError:
    print("SyntaxError")

# One code object run under two globals: each run's functions keep their own globals.
c = compile("def f():\n    return g\n", "m", "exec")
d1 = {"g": 1}
d2 = {"g": 2}
exec(c, d1)
f1 = d1["f"]
exec(c, d2)
print(f1(), d2["f"](), d1["f"]())

# An exception inside exec leaves the caller's globals in place.
try:
    exec("def h(): pass\nraise KeyError('k')", {})
except KeyError:
    print("KeyError; globals intact:", "scope" in globals())

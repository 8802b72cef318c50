# Lookups down every search path of the tables: small tables of names searched whole, larger
# ones probed, flash tables, str keys built at run time against interned ones, and all of
# these after removals have left deleted slots behind.


class Bag:
    pass


def attrs_after_removals(n):
    bag = Bag()
    names = ["a%d" % i for i in range(n)]
    for i, name in enumerate(names):
        setattr(bag, name, i)
    for name in names[::3]:
        delattr(bag, name)
    for name in names[1::3]:
        setattr(bag, name, -1)  # a removed neighbour must not hide a live name
    found = [getattr(bag, name, None) for name in names]
    missing = [hasattr(bag, "b%d" % i) for i in range(n)]
    return found, any(missing)


for n in (1, 2, 5, 11, 12, 13, 30, 200):
    print(n, attrs_after_removals(n))


def str_keys(n):
    # Keys made at run time (not interned) looked up by equal strings made another way.
    d = {}
    for i in range(n):
        d["k" + str(i)] = i
    hits = sum(d["k%d" % i] for i in range(n))
    for i in range(0, n, 2):
        del d["k%d" % i]
    after = [d.get("".join(["k", str(i)]), "-") for i in range(n)]
    return hits, after[:12], len(d), sum(v for v in d.values())


for n in (3, 12, 60, 300):
    print(n, str_keys(n))

# Strings equal to names the system itself knows, made at run time.
known = {"".join(["app", "end"]): 1, "__in" + "it__": 2, "utf" + "-8": 3, "x" * 300: 4}
print(known["append"], known["__init__"], known["utf-8"], known["x" * 300], "appen" in known)
grown = []
getattr(grown, "".join(["app", "end"]))(4)
print(grown, hasattr(str, "spl" + "it"), hasattr(str, "splot"))

# Names through a class chain: every class's table is small, and most lookups miss in it.
class L0:
    v0 = 0

    def m(self):
        return "m0"


class L1(L0):
    v1 = 1


class L2(L1):
    def m(self):
        return "m2"


x = L2()
x.own = 5
print(x.v0, x.v1, x.own, x.m(), L1().m(), hasattr(x, "v2"), getattr(L2, "v1"))
del L1.v1
print(hasattr(x, "v1"), x.v0)

# Built-in names are found in the builtins' flash table after missing the globals.
print(len(range(7)), abs(-3), max(1, 9, 4), isinstance(3, int), sorted([3, 1, 2]))

# Sorting: small ints compared directly, mixed with big ints and floats the slow way.
data = [(i * 7919) % 1009 - 500 for i in range(300)]
print(sorted(data)[:5], sorted(data, reverse=True)[:5])
mixed = [3, 2**40, -2**35, 1.5, -7, 0, 2**31, -1]
print(sorted(mixed), sorted(mixed, key=lambda v: -v))
print(sorted(["pear", "fig", "apple", "fig"]), sorted([True, 2, False, -1]))

# dict, OrderedDict and set/frozenset methods and operators.
# Table order differs from CPython, so unordered results are printed sorted; dict.popitem,
# set.pop, OrderedDict repr, dict == OrderedDict, move_to_end on a plain dict and unhashable
# keys looked up in a dict of only string keys are left out (they differ on purpose).
from collections import OrderedDict


def exc(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"


# ---- dict: construction and access ----
d = {}
for i in range(13):
    d["k%d" % i] = i
print(len(d), sorted(d.items()) == [("k%d" % i, i) for i in sorted(range(13), key=lambda i: "k%d" % i)])
print(sorted(dict([(1, 2), [3, 4]], x=5).items(), key=str))
print(sorted(dict(a=1, b=2).items()), dict({1: 2}) == {1: 2})
print(d["k3"], d.get("k3"), d.get("zz"), d.get("zz", 7))
print("k3" in d, "zz" in d, "k3" not in d)
print(exc(lambda: d["zz"]), exc(lambda: {}["x"]))
try:
    {}[(1, 2)]
except KeyError as e:
    print("KeyError", e.args)

# ---- dict: changes ----
e = {1: "a", 2: "b", 3: "c"}
del e[2]
print(sorted(e), exc(lambda: e.pop(2)), e.pop(2, "dflt"), e.pop(1))
print(e.setdefault(3, "x"), e.setdefault(4), e.setdefault(5, "y"), sorted(e.items(), key=str))
e.clear()
print(e, len(e), bool(e), bool({0: 0}))
print(exc(lambda: {}.popitem()))
p = {1: 2}
print(p.popitem(), p)
for i in range(100):
    e[i] = i * i
for i in range(0, 100, 2):
    del e[i]
for i in range(0, 100, 4):
    e[i] = -i
print(len(e), sum(e.keys()), sum(e.values()))

# ---- dict: update, |, |=, copy, fromkeys ----
u = {1: 1}
u.update(u)
print(u)
u.update({2: 2}, three=3)
u.update([(4, 4)])
u.update(five=5)
print(sorted(u.items(), key=str))
print(exc(lambda: u.update([(1, 2, 3)])), exc(lambda: u.update([(1,)])), exc(lambda: u.update({}, {})))
print(exc(lambda: u.update(5)))
v = u.copy()
v[1] = "changed"
print(u[1], v[1], v == u, v != u)
m = {1: 1, 2: 2} | {2: "two", 3: 3}
print(sorted(m.items()))
m |= [(4, 4)]
m |= {5: 5}
print(sorted(m.items(), key=str))
print(exc(lambda: {1: 1} | [(2, 2)]))
print(sorted(dict.fromkeys("ab").items()), sorted(dict.fromkeys([1, 2], 0).items()))
print(sorted(dict.fromkeys(range(5), []).keys()))
print(dict.fromkeys([]))

# ---- dict: equality and views ----
print({1: 2, 3: 4} == {3: 4, 1: 2}, {1: 2} == {1: 3}, {1: 2} == {1: 2, 3: 4}, {} == [])
print({"a": [1, 2]} == {"a": [1, 2]}, {1: 2} != {1: 2})
w = {"x": 1, "y": 2}
print(sorted(w.keys()), sorted(w.values()), sorted(w.items()))
print(len(w.keys()), len(w.items()), "x" in w.keys(), 1 in w.values(), ("x", 1) in w.items())
print(list(w.keys()) == list(w), [k for k in w] == [k for k, _ in w.items()])
print(list(zip(w.keys(), w.values())) == list(w.items()))
print(exc(lambda: hash({})), exc(lambda: hash(w.keys())), exc(lambda: hash(w.items())))
print(exc(lambda: {[1]: 2}), exc(lambda: {{}: 2}))
print({1: "int", 1.0: "float", True: "bool"})
print({(1, 2): "t"}[(1, 2)], {frozenset([1]): "f"}[frozenset([1])])

# ---- OrderedDict ----
o = OrderedDict()
for k in "dbca":
    o[k] = ord(k)
del o["b"]
o["b"] = 0
print(list(o), list(o.values()), list(o.items())[0])
o.move_to_end("d")
print(list(o))
o.move_to_end("b", last=False)
print(list(o))
o.move_to_end("c", False)
print(list(o))
print(exc(lambda: o.move_to_end("zz")))
print(o.popitem(), list(o))
print(OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(1, 2), (3, 4)]))
print(OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(3, 4), (1, 2)]))
print(list(OrderedDict.fromkeys("hello")), type(OrderedDict.fromkeys("x")).__name__)
oc = o.copy()
oc["new"] = 1
print(list(o), list(oc), type(oc).__name__)
print(isinstance(o, dict), len(OrderedDict(a=1, b=2)))

# ---- set and frozenset ----
s = {3, 1, 2}
t = set([2, 3, 4, 4])
print(sorted(s | t), sorted(s & t), sorted(s - t), sorted(s ^ t))
print(sorted(s.union([9], (8,))), sorted(s.intersection([1, 2, 7], {2})), sorted(s.difference([1], [2])))
print(sorted(s.symmetric_difference([3, 3, 5])), s.isdisjoint([7, 8]), s.isdisjoint(t))
print(s.issubset([1, 2, 3, 4]), s.issubset(t), s.issuperset([1]), s.issuperset({1, 5}))
print(s < {1, 2, 3, 4}, s < {1, 2, 3}, s <= {1, 2, 3}, s > {1}, s >= {1, 2, 3}, s > s)
print(s == {1, 2, 3}, s == frozenset([1, 2, 3]), frozenset([1, 2, 3]) == s, s != {1}, s == [1, 2, 3])
print(2 in s, 7 in s, 7 not in s, len(s), bool(set()), bool(s))
a = set()
a.add(1)
a.add(1)
a.update([2, 3], {4})
a.discard(9)
a.remove(4)
print(sorted(a), exc(lambda: a.remove(9)))
try:
    a.remove(9)
except KeyError as err:
    print("KeyError", err.args)
b = a.copy()
b.add(100)
print(sorted(a), sorted(b))
popped = sorted([a.pop(), a.pop(), a.pop()])
print(popped, a, exc(lambda: a.pop()))
c = {1, 2, 3, 4}
c.intersection_update([2, 3, 5], {3, 2})
print(sorted(c))
c.difference_update([3])
print(sorted(c))
c.symmetric_difference_update([2, 7, 7])
print(sorted(c))
c |= {8}
c &= {7, 8, 9}
c -= {9}
c ^= {1, 8}
print(sorted(c))
c.clear()
print(c, len(c))
d1 = {1, 2}
d1.difference_update(d1)
print(d1)
d2 = {1, 2}
d2.symmetric_difference_update(d2)
print(d2)
print(exc(lambda: {1} | [1]), exc(lambda: {1} < [1]), exc(lambda: {[1]}), exc(lambda: set(5)))
print(set(), frozenset(), repr(set()), repr(frozenset()), {5}, frozenset([5]))
f = frozenset([1, 2, 3])
g = frozenset([3, 2, 1])
print(hash(f) == hash(g), f == g, type(f | {4}).__name__, type({4} | f).__name__)
fi = f
fi |= {9}
print(sorted(fi), sorted(f), fi is f)
print(exc(lambda: hash(set())), exc(lambda: f.add(1)), f.copy() == f)
print(sorted({frozenset([1]), frozenset([1]), frozenset([2])}, key=sorted))
big = set(range(1000))
for i in range(0, 1000, 3):
    big.discard(i)
print(len(big), sum(big), 999 in big, 998 in big, 0 in big)
print(sorted(set("mississippi")), sorted({x % 7 for x in range(50)}))

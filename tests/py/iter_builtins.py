# enumerate, zip, map, filter, reversed and iteration through __getitem__.
print(list(enumerate("abc")), list(enumerate([1, 2], 5)), list(enumerate([1], start=-3)))
print(list(enumerate([1, 2], 2 ** 30 - 1)))
print(list(zip()), list(zip([1, 2, 3], "ab")), list(zip(range(3), range(10, 13), "xyz")))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a + b, [1, 2], [3])), list(map(str, range(3))))
print(list(filter(None, [0, 1, "", "a", None, [], [0]])), list(filter(lambda x: x % 2, range(10))))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed(range(4))), list(reversed("abc")), list(reversed([])))
class Rev:
    def __reversed__(self):
        return iter("custom")
print(list(reversed(Rev())))
class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(Seq()), 20 in Seq(), 5 in Seq())
class StopSeq:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return i
print(list(StopSeq()))
it = iter([1, 2])
print(next(it), next(it), next(it, "end"))
e = enumerate([7])
print(iter(e) is e, next(e))
z = zip([1], [2])
print(iter(z) is z)
l = [1, 2]
for x in l:
    if x < 4:
        l.append(x + 2)
print(l)

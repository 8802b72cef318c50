# Sorting: ascending, reverse, with keys; values are distinct where stability would show.
r = [(i * 7919) % 1009 for i in range(300)]
l = list(r)
l.sort()
print(l == sorted(r), l[:10])
l.sort(reverse=True)
print(l[:10])
words = ["pear", "fig", "banana", "kiwifruit", "apple"]
words.sort(key=len)
print(words)
words.sort(key=lambda w: w[-1], reverse=True)
print(words)
l = [3, 1, 2]
print(l.sort(), l)
l = [3, 1, 2]
l.sort(reverse=True)
print(l)
l = [1, 1, 1, 0, 0, 2]
l.sort()
print(l)
l = []
l.sort()
print(l)
try:
    [2, 1].sort(key=lambda x: 1 / 0)
except ZeroDivisionError:
    print("ZeroDivisionError")
try:
    [2, "a", 1].sort()
except TypeError:
    print("TypeError")
m = [3, 1, 2]
def key(x):
    m.append(x)
    return x
try:
    m.sort(key=key)
except ValueError as e:
    print("ValueError", e)
print(m)
try:
    [1, 2].sort(True)
except TypeError:
    print("TypeError")

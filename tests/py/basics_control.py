# Control flow: if/elif/else, while and for with else, break/continue, finally on every exit path.

def classify(n):
    if n < 0:
        return "negative"
    elif n == 0:
        return "zero"
    elif n < 10:
        return "small"
    else:
        return "large"


print([classify(n) for n in (-5, 0, 3, 42)])

i = 0
while i < 10:
    i += 1
    if i % 2:
        continue
    if i > 6:
        break
    print("while", i)
else:
    print("not reached")

n = 0
while n < 3:
    n += 1
else:
    print("while-else ran", n)

for x in range(3):
    pass
else:
    print("for-else ran", x)

for x in range(10):
    if x == 4:
        print("found", x)
        break
else:
    print("not found")

for a in range(3):
    for b in range(3):
        if b > a:
            break
        if (a + b) % 2:
            continue
        print("pair", a, b)


def finally_paths():
    log = []
    for k in range(4):
        try:
            if k == 1:
                continue
            if k == 3:
                break
            log.append(("body", k))
        finally:
            log.append(("finally", k))
    return log


print(finally_paths())


def return_in_finally():
    try:
        return "try"
    finally:
        print("finally runs before the return")


print(return_in_finally())


def finally_overrides():
    try:
        return 1
    finally:
        return 2  # noqa: the finally's return wins


print(finally_overrides())


def nested_finally():
    out = []
    try:
        try:
            out.append(1)
            raise KeyError("k")
        finally:
            out.append(2)
    except KeyError:
        out.append(3)
    finally:
        out.append(4)
    return out


print(nested_finally())

# Short-circuit and the values the boolean operators return.
calls = []


def t(v):
    calls.append(v)
    return v


print(t(0) and t(1), t(2) or t(3), not t(""), t(None) or t([]) or t("x"))
print(calls)
print(1 < 2 < 3, 1 < 3 < 2, 3 > 2 == 2, 1 == 1.0 != 2)
print("yes" if [] else "no", "yes" if [0] else "no")
print(5 in [1, 5], 5 not in (1, 2), "b" in "abc", None is None, calls is not None)

# Chained comparisons evaluate the middle operand once.
count = [0]


def mid():
    count[0] += 1
    return 5


print(1 < mid() < 10, count[0])

try:
    assert 1 + 1 == 3, "arithmetic"
except AssertionError as e:
    print("assert:", e)
assert True

x = 0
while True:
    x += 1
    if x >= 5:
        break
print("loop ended at", x)

# time: the monotonic clocks, sleep and struct_time, where CPython behaves the same.
import time

# Clocks never run backwards, and sleep waits at least as long as asked.
a = time.monotonic_ns()
t0 = time.monotonic()
time.sleep(0.05)
time.sleep(0)
b = time.monotonic_ns()
print(type(a) is int, type(t0) is float, b >= a, b - a >= 40000000, time.monotonic() >= t0)

# struct_time from any nine-item sequence: a tuple with named fields.
names = ["tm_year", "tm_mon", "tm_mday", "tm_hour", "tm_min", "tm_sec", "tm_wday", "tm_yday", "tm_isdst"]
for seq in [(2024, 2, 29, 12, 30, 45, 3, 60, 0), [2000, 1, 1, 0, 0, 0, 5, 1, -1], range(9)]:
    st = time.struct_time(seq)
    print(tuple(st), [getattr(st, n) for n in names], len(st), st[-1], st[2:4])
    print(isinstance(st, tuple), st == tuple(seq), st.index(st[3]), st.count(st[0]))
    print(list(st) == list(seq), tuple(st) + (1,))

# sleep refuses what is not a non-negative number.
for bad in [-1, -0.5, "1"]:
    try:
        time.sleep(bad)
        print("slept", bad)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)

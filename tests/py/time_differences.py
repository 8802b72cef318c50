# time without a real-time clock: localtime and mktime count from 2000 in UTC, over the 1970-2099 calendar.
import time

for bad in [(), (None,)]:
    for f in (time.time, time.localtime):
        try:
            f(*bad) if f is time.localtime else f()
        except RuntimeError as e:
            print("RuntimeError:", e)

# The first second of 2000, leap days, the last second of 2099; a float is truncated first.
for secs in [946684800, 951782400, 951868799, 1234567890, 1709210096.75, 4102444799]:
    t = time.localtime(secs)
    print(t)
    print(time.mktime(t))

# Before 2000 or after 2099, and arguments that are not numbers.
for secs in [946684799, 0, -1, 4102444800, 2**70, "x"]:
    try:
        print(time.localtime(secs))
    except (OverflowError, TypeError) as e:
        print(type(e).__name__ + ":", e)

# mktime normalises every field, in both directions.
for fields in [(2000, 13, 1, 0, 0, 0, 0, 0, -1), (2001, 1, 1, 0, 0, 0, 0, 0, -1), (2000, 3, 0, 0, 0, 0, 0, 0, 0),
               (2001, 1, 0, 24, 0, -1, 0, 0, 0), (2000, 1, 1, 0, 0, 2**31 - 1, 0, 0, 0), (2010, -5, 400, -30, 0, 0, 0, 0, 0)]:
    print(fields, time.mktime(fields))
print(time.mktime(time.struct_time((2020, 2, 29, 23, 59, 59, 0, 0, 0))))

# mktime's refusals: before 2000, carried past 2099, the wrong shape.
for bad in [(1999, 12, 31, 23, 59, 59, 0, 0, 0), (2099, 12, 31, 23, 59, 60, 0, 0, 0), (2000,) * 8, (2000,) * 10,
            [2000, 1, 1, 0, 0, 0, 0, 0, 0], 946684800]:
    try:
        print(time.mktime(bad))
    except (OverflowError, TypeError) as e:
        print(type(e).__name__ + ":", e)

# struct_time takes exactly nine items.
for bad in [(1, 2, 3), tuple(range(10))]:
    try:
        time.struct_time(bad)
    except ValueError as e:
        print("ValueError:", e)

# sleep: NaN and infinity are refused instead of becoming an undefined wait.
for bad in [float("nan"), float("inf"), -float("inf"), -1]:
    try:
        time.sleep(bad)
    except (ValueError, OverflowError) as e:
        print(type(e).__name__ + ":", e)

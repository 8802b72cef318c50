# The % operator and str.format with the format-spec mini-language.

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, "raises", type(e).__name__)

print("%5.2f|%-4d|%x %X %#x %#o|%05d|%+d % d" % (3.25, 7, 255, 255, 255, 8, -42, 5, 5))
print("%d %i %u" % (3.75, -2.5, 7), "%.3d" % 5, "%*d|%-*d|" % (4, 1, 3, 2), "%.*s" % (2, "abcdef"))
print("%s|%r|%.2s|%5s|%-5s|" % ("a", "b", "xyz", "é", "x"), "%c%c%c" % (65, "é", 0x20ac))
print("%(a)s-%(b)d-%(a)r" % {"a": "x", "b": 2}, "100%%" % (), "%s" % [1, 2], "%s" % {"k": 1})
print("%s %s" % (None, True), "%d" % True, "%x" % 2**40, "%d" % -2**70)
print("%e %E %g %G %f %F" % (0.5, 0.5, 0.5, 0.5, 0.5, 0.5))
for fmt, args in [("%s", (1, 2)), ("%s %s", ("a",)), ("%", ()), ("%(a", {"a": 1}), ("%(a)s", 1), ("%y", 1),
                  ("%c", "ab"), ("%c", 1.5), ("%d", "x"), ("abc", 5)]:
    show(repr(fmt), lambda: fmt % args)

print("{}-{}".format("a", 1), "{1}{0}{1}".format("a", "b"), "{{}}{}".format(1), "{x}{y}".format(x=1, y="z"))
print("{:>5}|{:<5}|{:^6}|{:*^7}|{:x<4}|".format("ab", "cd", "ef", "gh", 7))
print("{:05}|{:,}|{:08,}|{:_b}|{:_}|".format(-42, 1234567, 1234, 255, 10**7))
print("{:#x} {:X} {:o} {:#o} {:b} {:#b} {:c}".format(255, 255, 8, 8, 5, 5, 97))
print("{:+d} {: d} {:-d} {:=+6d} {:^+7d}".format(5, 5, -5, 42, 3))
print("{!r:^7}|{!s}|{!r}".format("a", "b", 1))
print("{:.3f} {:.1e} {:.1%} {:g} {:%} {:.0f}".format(2.5, 0.5, 0.25, 0.0001, 0.5, 2.75))
print("{} {:5} {:.3} {:>8.2f}".format(1.5, 1.0, 2.25, -0.25))
print("{:{}}|{:>{w}}|".format("a", 3, "b", w=4), "{:.2}".format("abc"), "{:5}|{:<5}|".format(True, 7))
print("{} {}".format(True, None), "{:d}".format(True), "{0}{0}".format("x"))
print(format(-42, "05"), format(255, "#06x"), format("ab", ">4"), format(3), format("x"), format(0.5, ""))
for fmt, args in [("{}{0}", ("a",)), ("{0}{}", ("a",)), ("{1}", ("a",)), ("{", ()), ("a}", ()), ("{!x}", (1,)),
                  ("{!rx}", (1,)), ("{:s}", (1,)), ("{:d}", ("a",)), ("{:+}", ("a",)), ("{:+c}", (65,)),
                  ("{:=5}", ("a",)), ("{:5q}", (1,)), ("{:.2d}", (1,)), ("{z}", ())]:
    show(repr(fmt), lambda: fmt.format(*args))

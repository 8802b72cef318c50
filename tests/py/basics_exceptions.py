# Exceptions: raising, matching, the hierarchy, finally order, chaining, with statements, str(e).

# Built-in errors are compared by type: their texts are this system's own.
def attempt(fn):
    try:
        fn()
        print("no exception")
    except Exception as e:
        print(type(e).__name__, len(e.args))


attempt(lambda: 1 // 0)
attempt(lambda: [][1])
attempt(lambda: {}["key"])
attempt(lambda: int("x"))
attempt(lambda: undefined_name)  # noqa: F821
attempt(lambda: None.attr)
attempt(lambda: 1 + "a")
attempt(lambda: (_ for _ in ()).throw(ValueError("thrown")))


class AppError(Exception):
    pass


class DetailedError(AppError):
    def __init__(self, code, text):
        super().__init__(code, text)
        self.code = code

    def __str__(self):
        return "error %d: %s" % (self.code, self.args[1])


for exc in (AppError("plain"), DetailedError(7, "detail"), AppError(), AppError(1, 2)):
    try:
        raise exc
    except AppError as e:
        print(type(e).__name__, str(e), repr(e.args), isinstance(e, Exception))

try:
    raise DetailedError(3, "x")
except (KeyError, AppError) as e:
    print("tuple match", e.code)

try:
    raise KeyError
except LookupError as e:
    print("class raised", type(e).__name__, e.args)

print(issubclass(ZeroDivisionError, ArithmeticError), issubclass(KeyError, LookupError),
      issubclass(KeyboardInterrupt, Exception), issubclass(SystemExit, BaseException),
      issubclass(IndentationError, SyntaxError), issubclass(NotImplementedError, RuntimeError))

order = []
try:
    try:
        order.append("try")
        raise ValueError("v")
    except TypeError:
        order.append("wrong handler")
    else:
        order.append("else")
    finally:
        order.append("inner finally")
except ValueError:
    order.append("outer handler")
print(order)

try:
    pass
except Exception:
    print("not reached")
else:
    print("else runs without an exception")


def reraise():
    try:
        raise ValueError("original")
    except ValueError:
        raise


try:
    reraise()
except ValueError as e:
    print("re-raised:", e)

try:
    try:
        raise KeyError("first")
    except KeyError as first:
        raise ValueError("second") from first
except ValueError as e:
    print("cause:", type(e.__cause__).__name__, e.__cause__.args, "suppress:", e.__suppress_context__)

try:
    try:
        raise KeyError("first")
    except KeyError:
        raise ValueError("during handling")
except ValueError as e:
    print("context:", type(e.__context__).__name__, e.__context__.args, "cause:", e.__cause__)

try:
    try:
        raise KeyError("hidden")
    except KeyError:
        raise ValueError("from none") from None
except ValueError as e:
    print("from None:", e.__cause__, e.__suppress_context__)

# The name bound by "as" is removed when the handler ends.
try:
    raise ValueError
except ValueError as gone:
    pass
try:
    gone  # noqa: F821
except NameError:
    print("handler name unbound")


class Resource:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        print("enter", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", self.name, exc_type.__name__ if exc_type else None)
        return self.suppress


with Resource("a") as r:
    print("inside", r.name)

with Resource("outer"), Resource("inner"):
    print("two managers")

with Resource("quiet", suppress=True):
    raise KeyError("swallowed")
print("after suppressed exception")

try:
    with Resource("loud"):
        raise IndexError("escapes")
except IndexError as e:
    print("escaped:", e)


def in_with_return():
    with Resource("ret"):
        return "value"


print(in_with_return())


def deep(n):
    if n == 0:
        raise RuntimeError("bottom")
    deep(n - 1)


try:
    deep(20)
except RuntimeError as e:
    print("from deep:", e)

try:
    raise StopIteration(42)
except StopIteration as e:
    print("StopIteration value", e.value)

e = ValueError("kept")
print(str(e), e.args, str(ValueError()), KeyError("k").args)


def handler_in_loop():
    results = []
    for v in [1, 0, 2, "x"]:
        try:
            results.append(10 // v)
        except ZeroDivisionError:
            results.append("div0")
            continue
        except TypeError:
            results.append("type")
            break
        finally:
            results.append("f")
    return results


print(handler_in_loop())

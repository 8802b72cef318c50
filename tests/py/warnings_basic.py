# warnings: the filter's error and ignore actions and the category check, where CPython behaves the same.
import warnings


class AppWarning(Warning):
    pass


class Deeper(AppWarning):
    pass


warnings.simplefilter("error")
for category in [Warning, AppWarning, Deeper]:
    try:
        warnings.warn("careful", category)
        print("not raised")
    except Warning as e:
        print(type(e).__name__, e.args, isinstance(e, category))
try:
    warnings.warn("plain")
except Warning as e:
    print(type(e).__name__ in ("Warning", "UserWarning"), e.args)

warnings.simplefilter("ignore")
warnings.warn("quiet", AppWarning)
print("ignored")

# A category that is not a Warning type is refused, whatever the filter.
for bad in [int, ValueError, 5, "Warning"]:
    try:
        warnings.warn("x", bad)
        print("accepted", bad)
    except TypeError:
        print("TypeError")

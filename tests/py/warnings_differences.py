# warnings: the message goes to the console as "Category: text", and the filter's own texts.
import warnings


class AppWarning(Warning):
    pass


warnings.warn("default category")
warnings.warn("own category", AppWarning)
warnings.warn(42, AppWarning)
warnings.simplefilter("always")
warnings.warn("again", category=AppWarning)
warnings.simplefilter("ignore")
warnings.warn("silent")
warnings.simplefilter("error")
try:
    warnings.warn("raised", AppWarning)
except AppWarning as e:
    print("AppWarning", e.args)

# Only "error", "ignore" and "always" are actions here; the filter stays as it was.
for bad in ["default", "once", "module", "bogus"]:
    try:
        warnings.simplefilter(bad)
    except ValueError as e:
        print("ValueError", e.args)
try:
    warnings.warn("still an error")
except Warning as e:
    print("Warning", e.args)

try:
    warnings.warn("x", int)
except TypeError as e:
    print("TypeError:", e)

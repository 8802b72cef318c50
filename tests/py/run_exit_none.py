# SystemExit without a value, or with None, is a normal end (status 0).
import sys

try:
    sys.exit(None)
except SystemExit as e:
    print("args", e.args)
print("now for real")
raise SystemExit

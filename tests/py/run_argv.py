# The script sees its own name as sys.argv[0] and no further arguments.
import sys

print(len(sys.argv), sys.argv[0].endswith("run_argv.py"), sys.argv[1:])

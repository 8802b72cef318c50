# The script sees its own name as sys.argv[0] and no further arguments (the corpus also runs
# from compiled files, whose name ends in .zob).
import sys

name = sys.argv[0]
print(len(sys.argv), name.endswith("run_argv.py") or name.endswith("run_argv.zob"), sys.argv[1:])

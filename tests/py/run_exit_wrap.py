# Only the low 8 bits of a SystemExit value reach the shell: 263 ends the run with status 7.
import sys

print("exit 263")
sys.exit(263)

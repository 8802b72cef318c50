# The exit status follows SystemExit: output before it is kept, the value becomes the status.
import sys

print("before exit")
sys.stdout.write("written directly\n")
try:
    sys.exit(5)
except SystemExit as e:
    print("caught SystemExit", e.args)
print("exiting with 3")
sys.exit(3)
print("not reached")

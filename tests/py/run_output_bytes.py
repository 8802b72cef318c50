# Standard output carries the program's bytes unchanged: no CR is added, a CR is kept, and
# text written without a line end at the very end still arrives.
import sys

print("plain line")
print("cr inside\rand crlf\r")
print("tab\tand UTF-8: \u00e9\u4e2d")
sys.stdout.write("no newline at the end")

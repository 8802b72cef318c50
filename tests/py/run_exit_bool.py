# A bool is an int: SystemExit(True) ends with status 1 and prints nothing.
print("exit True")
raise SystemExit(True)

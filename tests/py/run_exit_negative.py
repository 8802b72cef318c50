# A negative SystemExit value wraps to the low 8 bits: -1 is status 255.
raise SystemExit(-1)

# An uncaught exception ends the run with status 1 after the output printed before it.
def fail():
    raise ValueError("uncaught on purpose")


print("output before the exception")
fail()
print("not reached")

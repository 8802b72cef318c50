# SystemExit with a text: the text goes to standard error and the status is 1.
print("about to exit")
raise SystemExit("a message, not a number")

# Output far larger than any buffer arrives whole and in order.
for i in range(20000):
    print(i, "x" * (i % 50))
print("done")

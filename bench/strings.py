# Strings: building, joining, splitting, searching, slicing and formatting.

def run(rounds):
    total = 0
    words = ["alpha", "beta", "gamma", "delta", "epsilon"]
    for r in range(rounds):
        line = " ".join(words) + " %d" % r
        parts = line.split()
        total += len(parts) + len(line)
        total += line.find("delta") + line.count("a")
        up = line.upper()
        total += up.startswith("ALPHA") + ("GAMMA" in up)
        s = ""
        for w in words:
            s += w[1:3]
        total += len(s) + len(line.replace("a", "aa"))
        total += len("{}-{}-{}".format(r, words[r % 5], r * 2))
        total += int(str(r * 7)) & 0xFF
    return total


print("checksum", run(100000))

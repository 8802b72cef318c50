# tessra-run: --port-heap 8M
# io.StringIO building a 1 MB text from short lines, then reading it back line by line.
import io

TARGET_BYTES = 1 << 20


def run():
    buf = io.StringIO()
    n = 0
    size = 0
    while size < TARGET_BYTES:
        line = "line %d: %s\n" % (n, "abcdefghij"[: n % 10])
        buf.write(line)
        size += len(line)
        n += 1
    text = buf.getvalue()
    total = len(text) + text.count("e") + n
    reader = io.StringIO(text)
    lines = 0
    for line in reader:
        lines += 1
        total += len(line) & 7
    return total + lines


print("checksum", run())

# struct: packing and unpacking records of mixed fields in a loop, into new bytes and into a buffer.
import struct

FMT = "<IhHbBqBf4s"
ROUNDS = 20000

size = struct.calcsize(FMT)
buf = bytearray(size * 4)
total = 0
for r in range(ROUNDS):
    rec = struct.pack(FMT, r * 2654435761 & 0xFFFFFFFF, (r % 65536) - 32768, r & 0xFFFF, (r % 256) - 128, r & 0xFF,
                      r * 1000003 - 2**40, r & 1, (r & 1023) * 0.25, b"ab%02d" % (r % 100))
    struct.pack_into(FMT, buf, (r & 3) * size, *struct.unpack(FMT, rec))
    a, b, c, d, e, f, g, h, s = struct.unpack_from(FMT, buf, (r & 3) * size)
    total = (total + a + b + c + d + e + (f & 0xFFFF) + g + int(h * 4) + s[3]) & 0xFFFFFFFF
print("checksum", size, total)

# zlib.decompress's own results: a bytearray, and ValueError carrying the decoder's status
# (-3 malformed or truncated, -4 checksum mismatch, -5 reference before the output's start).
import zlib

out = zlib.decompress(bytes.fromhex("789ccb48cdc9c957c8402701680308b1"))
print(type(out).__name__, out)
print(type(zlib.decompress(bytes.fromhex("789c030000000001"))).__name__)
out.append(33) # the result is an ordinary, growable bytearray
print(out)

def status(data, wbits=0):
    try:
        zlib.decompress(bytes.fromhex(data), wbits)
    except ValueError as e:
        return e.args
    return "no error"

print(status("789ccb48cdc9c957c8402701680308b2"))      # Adler-32 off by one
print(status("789ccb48cdc9c957c840"))                  # truncated
print(status(""))                                      # empty
print(status("cb48cdc9c957c8402701"))                  # raw data read as zlib
print(status("030200", -15))                           # distance 1 with nothing decoded
print(status("0700", -15))                             # reserved block type
print(status("789ccb48cdc9c957c8402701680308b1", 31))  # zlib read as gzip
print(status("1f8b080000000000000303000100000000000000", 31)) # gzip CRC-32 mismatch
print(status("1f8b0800000000000003cb48cdc9c957c8402701e3513d8d17000000", 16)) # 16 means gzip

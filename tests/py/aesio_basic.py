# aesio: every key size in ECB, CBC (chained across calls) and CTR (split across calls), rekey,
# the mode attribute, and the texts of its errors. Expected output comes from
# python3-cryptography (tests/tools/gen_aesio_exp.py).
import aesio

def msg(f):
    try:
        f()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"

def show(label, buf):
    print(label, bytes(buf).hex())

print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)
iv = bytes(range(100, 116))
for n in (16, 24, 32):
    key = bytes(range(n))
    c = aesio.AES(key)
    out = bytearray(16)
    c.encrypt_into(bytes(range(16)), out)
    show("ecb", out)
    c.decrypt_into(out, out)
    show("ecb back", out)

    c = aesio.AES(key, aesio.MODE_CBC, iv)
    msg48 = bytes(range(48))
    o1 = bytearray(32)
    o2 = bytearray(16)
    c.encrypt_into(msg48[:32], o1)
    c.encrypt_into(msg48[32:], o2)
    show("cbc", o1 + o2)
    d = aesio.AES(key, mode=aesio.MODE_CBC, IV=iv)
    back = bytearray(48)
    d.decrypt_into(o1 + o2, back)
    show("cbc back", back)

    plain = bytes(range(200, 220))
    for parts in ((20,), (16, 4), (4, 16), (5, 5, 5, 5), (1, 19)):
        c = aesio.AES(key, aesio.MODE_CTR, iv)
        out = bytearray()
        pos = 0
        for p in parts:
            o = bytearray(p)
            c.encrypt_into(plain[pos:pos + p], o)
            out += o
            pos += p
        show("ctr %s" % (parts,), out)

c = aesio.AES(bytes(16), aesio.MODE_CBC, iv)
print(c.mode)
a = bytearray(16)
c.encrypt_into(bytes(16), a)
c.rekey(bytes(16)) # the IV returns to zeros
b = bytearray(16)
c.encrypt_into(bytes(16), b)
c.mode = aesio.MODE_ECB
e = bytearray(16)
c.encrypt_into(bytes(16), e)
print(c.mode, b == e, a == b)
c.rekey(bytes(range(32)), iv)
c.mode = aesio.MODE_CBC
c.encrypt_into(bytes(16), a)
show("rekeyed", a)

print(msg(lambda: aesio.AES(bytes(15))))
print(msg(lambda: aesio.AES(bytes(16), 3)))
print(msg(lambda: aesio.AES(bytes(16), aesio.MODE_CBC, bytes(8))))
print(msg(lambda: aesio.AES(bytes(16)).encrypt_into(bytes(32), bytearray(32))))
print(msg(lambda: aesio.AES(bytes(16), 2).encrypt_into(bytes(20), bytearray(20))))
print(msg(lambda: aesio.AES(bytes(16), 6).encrypt_into(bytes(5), bytearray(6))))
print(msg(lambda: aesio.AES(bytes(16)).rekey(bytes(20))))
def set_mode():
    aesio.AES(bytes(16)).mode = 4
print(msg(set_mode))

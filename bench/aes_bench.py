# aesio: AES-128-CTR over 1 MiB in 4 KiB calls; CPython, which has no aesio, computes the same stream with python3-cryptography.
import hashlib

KEY = bytes(range(16))
IV = bytes(range(100, 116))
CHUNK = 4096  # a multiple of the block: the keystream runs on across calls
CHUNKS = 256

try:
    import aesio

    def make_encrypt():
        cipher = aesio.AES(KEY, aesio.MODE_CTR, IV)
        out = bytearray(CHUNK)

        def encrypt(src):
            cipher.encrypt_into(src, out)
            return out
        return encrypt
except ImportError:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    def make_encrypt():
        return Cipher(algorithms.AES(KEY), modes.CTR(IV)).encryptor().update

src = bytearray(CHUNK)
for i in range(CHUNK):
    src[i] = (i * 13 + 5) & 0xFF
encrypt = make_encrypt()
h = hashlib.new("sha256")
for c in range(CHUNKS):
    src[c] = c & 0xFF
    h.update(encrypt(src))
print("checksum", h.digest().hex())

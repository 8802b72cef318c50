"""Writes tests/py/aesio_basic.exp: runs aesio_basic.py over a stand-in aesio module built
on python3-cryptography, so the expected ciphertexts come from an independent AES.

The stand-in keeps the module's contract: CBC continues its chain across calls; CTR starts
every call at a fresh keystream block, each block begun (even partly used) advancing the
128-bit big-endian counter; rekey returns the IV to zeros unless one is given.
Run: /usr/bin/python3 tests/tools/gen_aesio_exp.py
"""
import contextlib
import io
import os
import sys
import types

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "py", "aesio_basic.py")


class AES:
    def __init__(self, key, mode=1, IV=None, counter=None, segment_size=8):
        self._check_mode(mode)
        self.rekey(key, IV)
        self._mode = mode

    @staticmethod
    def _check_mode(mode):
        if mode not in (1, 2, 6):
            raise NotImplementedError("Requested AES mode is unsupported")

    def rekey(self, key, IV=None):
        if len(key) not in (16, 24, 32):
            raise ValueError("Key must be 16, 24, or 32 bytes long")
        if IV is not None and len(IV) != 16:
            raise ValueError("IV length must be 16")
        self._key = bytes(key)
        self._iv = bytes(IV) if IV is not None else bytes(16)

    @property
    def mode(self):
        return self._mode

    @mode.setter
    def mode(self, m):
        self._check_mode(m)
        self._mode = m

    def _check(self, src, dest):
        if len(src) != len(dest):
            raise ValueError("Source and destination buffers must be the same length")
        if self._mode == 1 and len(src) != 16:
            raise ValueError("ECB only operates on 16 bytes at a time")
        if self._mode == 2 and len(src) % 16:
            raise ValueError("CBC blocks must be multiples of 16 bytes")

    def _run(self, src, dest, encrypt):
        self._check(src, dest)
        src = bytes(src)
        alg = algorithms.AES(self._key)
        if self._mode == 1:
            c = Cipher(alg, modes.ECB())
            out = (c.encryptor() if encrypt else c.decryptor()).update(src)
        elif self._mode == 2:
            c = Cipher(alg, modes.CBC(self._iv))
            out = (c.encryptor() if encrypt else c.decryptor()).update(src)
            if src:
                self._iv = (out if encrypt else src)[-16:]
        else:
            out = Cipher(alg, modes.CTR(self._iv)).encryptor().update(src)
            n = int.from_bytes(self._iv, "big") + (len(src) + 15) // 16
            self._iv = (n % (1 << 128)).to_bytes(16, "big")
        dest[:] = out

    def encrypt_into(self, src, dest):
        self._run(src, dest, True)

    def decrypt_into(self, src, dest):
        self._run(src, dest, False)


def main():
    aesio = types.ModuleType("aesio")
    aesio.AES = AES
    aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR = 1, 2, 6
    aesio.block_size = 16
    aesio.key_size = (16, 24, 32)
    sys.modules["aesio"] = aesio
    out = io.StringIO()
    with open(PROGRAM) as f, contextlib.redirect_stdout(out):
        exec(compile(f.read(), PROGRAM, "exec"), {"__name__": "__main__"})
    with open(PROGRAM[: -len(".py")] + ".exp", "w") as f:
        f.write(out.getvalue())


if __name__ == "__main__":
    main()

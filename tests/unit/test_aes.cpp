// Unit tests of the AES cipher and its modes: the published known-answer vectors, then
// python3-cryptography as the oracle over every key size, mode and length, with chaining
// across calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared-module/aesio/aes.h"
#include "vm_fixture.h"

using vm_fixture::Bytes;
using vm_fixture::from_hex;
using vm_fixture::run_python;
using vm_fixture::to_hex;

namespace {

// FIPS 197 appendix C: one block under each key size.
TEST(Aes, BlockKnownAnswers) {
    struct Case {
        const char *key, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case &c : cases) {
        Bytes key = from_hex(c.key);
        aes_ctx_t ctx;
        aes_init_ctx(&ctx, key.data(), key.size());
        Bytes block = from_hex("00112233445566778899aabbccddeeff");
        aes_encrypt_block(&ctx, block.data());
        EXPECT_EQ(to_hex(block), c.cipher) << "key " << c.key;
        aes_decrypt_block(&ctx, block.data());
        EXPECT_EQ(to_hex(block), "00112233445566778899aabbccddeeff");
    }
}

// SP 800-38A F.2.1 and F.5.1: the first two blocks of CBC and CTR under the example key,
// given in two calls so that the chain and the counter carry over.
TEST(Aes, ModesKnownAnswersAcrossCalls) {
    Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes p1 = from_hex("6bc1bee22e409f96e93d7e117393172a");
    Bytes p2 = from_hex("ae2d8a571e03ac9c9eb76fac45af8e51");
    aes_ctx_t ctx;

    aes_init_ctx(&ctx, key.data(), key.size());
    aes_ctx_set_iv(&ctx, from_hex("000102030405060708090a0b0c0d0e0f").data());
    Bytes b1 = p1, b2 = p2;
    aes_cbc_encrypt_buffer(&ctx, b1.data(), 16);
    aes_cbc_encrypt_buffer(&ctx, b2.data(), 16);
    EXPECT_EQ(to_hex(b1), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(to_hex(b2), "5086cb9b507219ee95db113a917678b2");
    aes_ctx_set_iv(&ctx, from_hex("000102030405060708090a0b0c0d0e0f").data());
    aes_cbc_decrypt_buffer(&ctx, b1.data(), 16);
    aes_cbc_decrypt_buffer(&ctx, b2.data(), 16);
    EXPECT_EQ(b1, p1);
    EXPECT_EQ(b2, p2);

    aes_init_ctx(&ctx, key.data(), key.size());
    aes_ctx_set_iv(&ctx, from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff").data());
    b1 = p1;
    b2 = p2;
    aes_ctr_xcrypt_buffer(&ctx, b1.data(), 16);
    aes_ctr_xcrypt_buffer(&ctx, b2.data(), 16);
    EXPECT_EQ(to_hex(b1), "874d6191b620e3261bef6864990db6ce");
    EXPECT_EQ(to_hex(b2), "9806f66b7970fdff8617187bb9fffdff");
}

// The counter is a 128-bit big-endian number: it carries through every byte and wraps.
TEST(Aes, CounterCarriesAndWraps) {
    Bytes key(16, 7);
    aes_ctx_t ctx;
    aes_init_ctx(&ctx, key.data(), key.size());
    aes_ctx_set_iv(&ctx, from_hex("00ffffffffffffffffffffffffffffff").data());
    Bytes buf(32, 0);
    aes_ctr_xcrypt_buffer(&ctx, buf.data(), buf.size());
    EXPECT_EQ(to_hex(Bytes(ctx.iv, ctx.iv + 16)), "01000000000000000000000000000001");
    aes_ctx_set_iv(&ctx, from_hex("ffffffffffffffffffffffffffffffff").data());
    aes_ctr_xcrypt_buffer(&ctx, buf.data(), 16);
    EXPECT_EQ(to_hex(Bytes(ctx.iv, ctx.iv + 16)), "00000000000000000000000000000000");
}

// A partly used keystream block is not used again: the next call starts at the next counter.
// So 4 + 16 bytes in two calls differ from 20 in one, while 16 + 4 agree with it.
TEST(Aes, CtrNeverReusesKeystreamAcrossCalls) {
    Bytes key(16, 1);
    auto run = [&](std::vector<size_t> parts) {
        aes_ctx_t ctx;
        aes_init_ctx(&ctx, key.data(), key.size());
        Bytes out(20, 0);
        size_t off = 0;
        for (size_t n : parts) {
            aes_ctr_xcrypt_buffer(&ctx, out.data() + off, n);
            off += n;
        }
        return out;
    };
    Bytes whole = run({20});
    EXPECT_EQ(run({16, 4}), whole);
    Bytes split = run({4, 16});
    EXPECT_EQ(Bytes(split.begin(), split.begin() + 4), Bytes(whole.begin(), whole.begin() + 4));
    EXPECT_NE(Bytes(split.begin() + 4, split.end()), Bytes(whole.begin() + 4, whole.end()));
    // The second call's 16 bytes are exactly the keystream of counter 1.
    aes_ctx_t ctx;
    aes_init_ctx(&ctx, key.data(), key.size());
    Bytes block(16, 0);
    block[15] = 1;
    aes_encrypt_block(&ctx, block.data());
    EXPECT_EQ(Bytes(split.begin() + 4, split.end()), block);
}

// The oracle encrypts the same messages, each call in CTR starting from the counter the
// previous call left (one block further for every block begun), each CBC call continuing
// the chain.
const char *const oracle_script = R"PY(
import random
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
rnd = random.Random(3)
def rb(n): return bytes(rnd.randrange(256) for _ in range(n))
for keylen in (16, 24, 32):
    for trial in range(6):
        key, iv = rb(keylen), rb(16)
        lens = [rnd.choice((1, 5, 15, 16, 17, 31, 32, 48, 100)) for _ in range(3)]
        msgs = [rb(n) for n in lens]
        out = []
        ctr = int.from_bytes(iv, "big")
        for m in msgs:
            e = Cipher(algorithms.AES(key), modes.CTR(ctr.to_bytes(16, "big"))).encryptor()
            out.append(e.update(m) + e.finalize())
            ctr = (ctr + (len(m) + 15) // 16) % (1 << 128)
        print("ctr", key.hex(), iv.hex(), " ".join(m.hex() for m in msgs), " ".join(o.hex() for o in out))
        msgs = [rb(16 * rnd.randrange(1, 4)) for _ in range(3)]
        e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        out = [e.update(m) for m in msgs]
        print("cbc", key.hex(), iv.hex(), " ".join(m.hex() for m in msgs), " ".join(o.hex() for o in out))
        m = rb(16)
        e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        print("ecb", key.hex(), iv.hex(), m.hex(), (e.update(m) + e.finalize()).hex())
)PY";

std::vector<std::string> split_words(const std::string &line) {
    std::vector<std::string> w;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t sp = line.find(' ', pos);
        if (sp == std::string::npos) {
            sp = line.size();
        }
        w.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    return w;
}

TEST(Aes, AgreesWithTheReferenceInEveryMode) {
    std::string out = run_python(std::string("-c '") + oracle_script + "'");
    ASSERT_FALSE(HasFailure()) << "the oracle did not run";
    size_t pos = 0, lines = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::vector<std::string> w = split_words(out.substr(pos, eol - pos));
        pos = eol + 1;
        ++lines;
        Bytes key = from_hex(w[1]), iv = from_hex(w[2]);
        size_t n_msgs = (w.size() - 3) / 2;
        aes_ctx_t enc, dec;
        aes_init_ctx(&enc, key.data(), key.size());
        aes_ctx_set_iv(&enc, iv.data());
        dec = enc;
        for (size_t i = 0; i < n_msgs; ++i) {
            Bytes plain = from_hex(w[3 + i]);
            Bytes data = plain;
            if (w[0] == "ctr") {
                aes_ctr_xcrypt_buffer(&enc, data.data(), data.size());
            } else if (w[0] == "cbc") {
                aes_cbc_encrypt_buffer(&enc, data.data(), data.size());
            } else {
                aes_encrypt_block(&enc, data.data());
            }
            ASSERT_EQ(to_hex(data), w[3 + n_msgs + i]) << w[0] << " key " << w[1] << " message " << i;
            if (w[0] == "ctr") {
                aes_ctr_xcrypt_buffer(&dec, data.data(), data.size());
            } else if (w[0] == "cbc") {
                aes_cbc_decrypt_buffer(&dec, data.data(), data.size());
            } else {
                aes_decrypt_block(&dec, data.data());
            }
            ASSERT_EQ(data, plain) << w[0] << " decrypting message " << i;
        }
    }
    EXPECT_EQ(lines, 54u);
}

} // namespace

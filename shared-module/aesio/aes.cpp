// AES: the S-boxes derived at compile time, key expansion, the rounds and the three modes.
#include "shared-module/aesio/aes.h"

#include <cstring>

// ---- Field arithmetic and the S-boxes ----

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
static constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication, with XOR as the addition. For 0x80 times 0x03, r becomes 0x80, a
// doubles to 0x1B, and the second set bit gives r = 0x9B.
static constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The cast drops the bits shifted past the byte: 0x81 rotated by 1 gives 0x102 | 0x01, cut to
// 0x03. n must stay within 0 to 8; the callers use 1 to 4.
static constexpr uint8_t rotl8(uint8_t b, int n) { return static_cast<uint8_t>((b << n) | (b >> (8 - n))); }

struct aes_sboxes_t {
    uint8_t fwd[256];
    uint8_t inv[256];
};
// The S-box is the multiplicative inverse (a^254; 0 maps to 0) followed by the affine map.
static constexpr aes_sboxes_t make_sboxes() {
    aes_sboxes_t s{};
    for (int i = 0; i < 256; ++i) {
        uint8_t a = static_cast<uint8_t>(i);
        uint8_t inv = 1;
        // Every nonzero field element satisfies a^255 = 1, so 254 multiplications by a leave its
        // inverse.
        for (int k = 0; k < 254; ++k) {
            inv = gf_mul(inv, a);
        }
        if (a == 0) {
            inv = 0;
        }
        uint8_t v = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        s.fwd[i] = v;
        // The forward map is a permutation, so this one pass fills each entry of the inverse table
        // exactly once.
        s.inv[v] = a;
    }
    return s;
}
static constexpr aes_sboxes_t sbox = make_sboxes();
// Stops the build if the derivation breaks: the checks cover the zero case, a nonzero inverse and
// the reverse table.
static_assert(sbox.fwd[0x00] == 0x63 && sbox.fwd[0x53] == 0xED && sbox.inv[0x63] == 0x00);

// ---- Rounds ----
// The state is 16 bytes in column order: byte r + 4c is row r of column c.

static void add_round_key(uint8_t *s, const uint8_t *rk) {
    for (int i = 0; i < AES_BLOCK_LEN; ++i) {
        s[i] ^= rk[i];
    }
}

// The caller picks the direction by passing sbox.fwd or sbox.inv.
static void sub_bytes(uint8_t *s, const uint8_t *box) {
    for (int i = 0; i < AES_BLOCK_LEN; ++i) {
        s[i] = box[s[i]];
    }
}

// Row r moves r columns left (right when inverting).
static void shift_rows(uint8_t *s, bool inverse) {
    // A separate copy is needed because sources are read after their places would have been
    // overwritten: in row 1 going forward, t[1] takes s[5] and t[13] takes s[1].
    uint8_t t[AES_BLOCK_LEN];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Adding 4 keeps the left operand of % from going negative: column 0 of row 1 comes
            // from column 3 when inverting.
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    }
    memcpy(s, t, AES_BLOCK_LEN);
}

static void mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = s + 4 * c;
        // The old values are saved first, since col[3] still needs a0 after col[0] has been
        // replaced.
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        // 2a + 3b + c + d = a + all + 2(a + b), and likewise round the column.
        col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(a0 ^ a1));
        col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(a1 ^ a2));
        col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(a2 ^ a3));
        col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(a3 ^ a0));
    }
}

// Multiplies each column by the inverse matrix, whose row 0E 0B 0D 09 shifts one place right for
// each output byte. These factors have several bits set, hence gf_mul rather than the single xtime
// of the forward step.
static void inv_mix_columns(uint8_t *s) {
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = gf_mul(a0, 0x0E) ^ gf_mul(a1, 0x0B) ^ gf_mul(a2, 0x0D) ^ gf_mul(a3, 0x09);
        col[1] = gf_mul(a0, 0x09) ^ gf_mul(a1, 0x0E) ^ gf_mul(a2, 0x0B) ^ gf_mul(a3, 0x0D);
        col[2] = gf_mul(a0, 0x0D) ^ gf_mul(a1, 0x09) ^ gf_mul(a2, 0x0E) ^ gf_mul(a3, 0x0B);
        col[3] = gf_mul(a0, 0x0B) ^ gf_mul(a1, 0x0D) ^ gf_mul(a2, 0x09) ^ gf_mul(a3, 0x0E);
    }
}

// n may be less than a block: CTR passes the length of its final piece.
static void xor_block(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] ^= src[i];
    }
}

// Adds one to the block as a 128-bit big-endian number (wrapping at 2^128).
static void increment_counter(uint8_t *block) {
    for (int i = AES_BLOCK_LEN - 1; i >= 0; --i) {
        // A byte that wraps to zero carries into the one before it: an ending of 00 FF becomes 01
        // 00, and the loop stops there.
        if (++block[i] != 0) {
            break;
        }
    }
}

// ---- Entry points ----

void aes_init_ctx(aes_ctx_t *ctx, const uint8_t *key, size_t key_len) {
    // This also wipes the IV, so aes_ctx_set_iv must come after it.
    memset(ctx, 0, sizeof(*ctx));
    const int nk = static_cast<int>(key_len / 4); // key words
    // A 16-byte key gives nk = 4, 10 rounds and 44 words (176 bytes); a 32-byte key gives nk = 8,
    // 14 rounds and 60 words, which fill round_key's 240 bytes exactly.
    ctx->rounds = static_cast<uint8_t>(nk + 6);
    const int total_words = 4 * (ctx->rounds + 1);
    uint8_t *w = ctx->round_key;
    memcpy(w, key, key_len);
    uint8_t rcon = 1;
    for (int i = nk; i < total_words; ++i) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            uint8_t first = t[0]; // RotWord, SubWord, then the round constant
            t[0] = static_cast<uint8_t>(sbox.fwd[t[1]] ^ rcon);
            t[1] = sbox.fwd[t[2]];
            t[2] = sbox.fwd[t[3]];
            t[3] = sbox.fwd[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            for (int k = 0; k < 4; ++k) {
                t[k] = sbox.fwd[t[k]];
            }
        }
        // Each new word is the word nk places back XORed with t, so the words must be made in
        // ascending order.
        for (int k = 0; k < 4; ++k) {
            w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - nk) + k] ^ t[k]);
        }
    }
}

void aes_ctx_set_iv(aes_ctx_t *ctx, const uint8_t *iv) { memcpy(ctx->iv, iv, AES_BLOCK_LEN); }

// Uses round key 0 before the first round and one more key per round. The context is const, so
// chaining is left to the mode functions.
void aes_encrypt_block(const aes_ctx_t *ctx, uint8_t *block) {
    add_round_key(block, ctx->round_key);
    for (int round = 1; round < ctx->rounds; ++round) {
        sub_bytes(block, sbox.fwd);
        shift_rows(block, false);
        mix_columns(block);
        add_round_key(block, ctx->round_key + AES_BLOCK_LEN * round);
    }
    // The last round has no mix_columns, which is why it stands outside the loop;
    // aes_decrypt_block relies on the same layout.
    sub_bytes(block, sbox.fwd);
    shift_rows(block, false);
    add_round_key(block, ctx->round_key + AES_BLOCK_LEN * ctx->rounds);
}

void aes_decrypt_block(const aes_ctx_t *ctx, uint8_t *block) {
    add_round_key(block, ctx->round_key + AES_BLOCK_LEN * ctx->rounds);
    for (int round = ctx->rounds - 1; round > 0; --round) {
        shift_rows(block, true);
        sub_bytes(block, sbox.inv);
        // The key must be removed before the columns are unmixed, because the schedule is the one
        // used for encryption and has not been transformed for decryption.
        add_round_key(block, ctx->round_key + AES_BLOCK_LEN * round);
        inv_mix_columns(block);
    }
    shift_rows(block, true);
    sub_bytes(block, sbox.inv);
    add_round_key(block, ctx->round_key);
}

// Works on whole blocks only: with len 20 the first 16 bytes are encrypted and the last 4 stay as
// they were.
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    for (size_t off = 0; off + AES_BLOCK_LEN <= len; off += AES_BLOCK_LEN) {
        xor_block(buf + off, ctx->iv, AES_BLOCK_LEN);
        aes_encrypt_block(ctx, buf + off);
        memcpy(ctx->iv, buf + off, AES_BLOCK_LEN);
    }
}

void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t cipher[AES_BLOCK_LEN];
    for (size_t off = 0; off + AES_BLOCK_LEN <= len; off += AES_BLOCK_LEN) {
        memcpy(cipher, buf + off, AES_BLOCK_LEN); // decrypted in place: keep it for the chain
        aes_decrypt_block(ctx, buf + off);
        // ctx->iv still holds the previous ciphertext block here, so it may be replaced only after
        // this XOR.
        xor_block(buf + off, ctx->iv, AES_BLOCK_LEN);
        memcpy(ctx->iv, cipher, AES_BLOCK_LEN);
    }
}

void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len) {
    uint8_t keystream[AES_BLOCK_LEN];
    for (size_t off = 0; off < len; off += AES_BLOCK_LEN) {
        // The counter is encrypted in a copy, so ctx->iv keeps its plain value for the increment.
        memcpy(keystream, ctx->iv, AES_BLOCK_LEN);
        aes_encrypt_block(ctx, keystream);
        increment_counter(ctx->iv);
        // For len 20 the pieces are 16 and 4 bytes and the counter advances twice. The loop
        // condition keeps off below len, so the subtraction cannot wrap.
        size_t n = len - off < AES_BLOCK_LEN ? len - off : AES_BLOCK_LEN;
        xor_block(buf + off, keystream, n);
    }
}

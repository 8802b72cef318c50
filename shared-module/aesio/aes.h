// AES block cipher (FIPS 197, 128-, 192- and 256-bit keys) and its ECB, CBC and CTR modes
// (NIST SP 800-38A), over caller buffers and without allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#define AES_BLOCK_LEN (16)
#define AES_MAX_ROUNDS (14)                                  // for a 256-bit key
#define AES_ROUND_KEYS_LEN (AES_BLOCK_LEN * (AES_MAX_ROUNDS + 1)) // 240 bytes

// The expanded key, then the block that CBC chains through (the IV, replaced by the last
// ciphertext block after each call) or CTR counts with (a 128-bit big-endian counter).
struct aes_ctx_t {
    uint8_t round_key[AES_ROUND_KEYS_LEN];
    uint8_t iv[AES_BLOCK_LEN];
    uint8_t rounds; // 10, 12 or 14
};
static_assert(sizeof(aes_ctx_t) == AES_ROUND_KEYS_LEN + AES_BLOCK_LEN + 1);

// Key lengths the cipher takes.
inline bool aes_key_len_valid(size_t len) { return len == 16 || len == 24 || len == 32; }

// Clears the context and expands key (key_len must be valid); the IV becomes all zeros.
void aes_init_ctx(aes_ctx_t *ctx, const uint8_t *key, size_t key_len);
void aes_ctx_set_iv(aes_ctx_t *ctx, const uint8_t *iv);

// One block in place.
void aes_encrypt_block(const aes_ctx_t *ctx, uint8_t *block);
void aes_decrypt_block(const aes_ctx_t *ctx, uint8_t *block);

// Whole buffers in place. CBC takes a multiple of 16 bytes and leaves the last ciphertext
// block in ctx->iv, so the next call continues the chain. CTR takes any length; each
// keystream block (the last one of a call too, even when only partly used) advances the
// counter, so no keystream byte is ever used twice and the next call starts at a fresh block.
void aes_cbc_encrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);
void aes_ctr_xcrypt_buffer(aes_ctx_t *ctx, uint8_t *buf, size_t len);

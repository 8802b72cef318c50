// aesio.AES objects: a cipher context, the chaining mode and the stored counter argument.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

// The mode numbers Python sees.
enum aesio_mode_t : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    zo_obj_base_t base;
    aes_ctx_t ctx;
    aesio_mode_t mode;
    zo_obj_t counter; // accepted and kept; the cipher counts in ctx.iv
};

extern const zo_obj_type_t aesio_aes_type;

// key_len must be 16, 24 or 32 and iv (or null for zeros) 16 bytes: the binding checks.
void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv,
                                       aesio_mode_t mode, zo_obj_t counter);
void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv);
void shared_module_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode);
// Transforms buf in place under the object's mode; the binding has checked the length.
void shared_module_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void shared_module_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);

// aesio.AES: keying and the dispatch of each call to its mode.
#include "shared-module/aesio/__init__.h"

// Keeps the key schedule and chaining block in the object's context and routes each in-place
// transform to the cipher function for the current mode. Construction goes through rekey, which
// resets the context before storing an IV, so a null iv restarts from zeros instead of continuing
// the old chain.
void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    aes_init_ctx(&self->ctx, key, key_len);
    if (iv != nullptr) {
        aes_ctx_set_iv(&self->ctx, iv);
    }
}

void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len, const uint8_t *iv,
                                       aesio_mode_t mode, zo_obj_t counter) {
    shared_module_aesio_aes_rekey(self, key, key_len, iv);
    self->mode = mode;
    self->counter = counter;
}

// Only the mode changes: the key and the current ctx.iv stay, so the new mode starts from whatever
// block the last call left there.
void shared_module_aesio_aes_set_mode(aesio_aes_obj_t *self, aesio_mode_t mode) { self->mode = mode; }

void shared_module_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            // ECB handles exactly one 16-byte block per call and does not look at len.
            aes_encrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            aes_cbc_encrypt_buffer(&self->ctx, buf, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt_buffer(&self->ctx, buf, len);
            break;
    }
}

void shared_module_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
        case AES_MODE_ECB:
            aes_decrypt_block(&self->ctx, buf);
            break;
        case AES_MODE_CBC:
            aes_cbc_decrypt_buffer(&self->ctx, buf, len);
            break;
        case AES_MODE_CTR:
            aes_ctr_xcrypt_buffer(&self->ctx, buf, len); // the keystream undoes itself
            break;
    }
}

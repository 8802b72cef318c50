// hashlib over the PSA Crypto interface: setup, update and digest of a cloned state.
#include "shared-module/hashlib/__init__.h"

#include <cstring>

// Starting the library is idempotent, but it also seeds its random generator: once is enough.
static bool psa_started = false;

psa_algorithm_t shared_module_hashlib_algorithm_of(const char *name, size_t len) {
    if (len == 4 && memcmp(name, "sha1", 4) == 0) {
        return PSA_ALG_SHA_1;
    }
    if (len == 6 && memcmp(name, "sha256", 6) == 0) {
        return PSA_ALG_SHA_256;
    }
    return 0;
}

bool shared_module_hashlib_hash_init(hashlib_hash_obj_t *self, psa_algorithm_t alg) {
    if (!psa_started) {
        if (psa_crypto_init() != PSA_SUCCESS) {
            return false;
        }
        psa_started = true;
    }
    self->alg = alg;
    self->op = psa_hash_operation_init();
    return psa_hash_setup(&self->op, alg) == PSA_SUCCESS;
}

bool shared_module_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    return psa_hash_update(&self->op, data, len) == PSA_SUCCESS;
}

size_t shared_module_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self) { return PSA_HASH_LENGTH(self->alg); }

bool shared_module_hashlib_hash_digest(const hashlib_hash_obj_t *self, uint8_t *out) {
    psa_hash_operation_t copy = psa_hash_operation_init();
    if (psa_hash_clone(&self->op, &copy) != PSA_SUCCESS) {
        return false;
    }
    size_t size = shared_module_hashlib_hash_get_digest_size(self);
    size_t written = 0;
    bool ok = psa_hash_finish(&copy, out, size, &written) == PSA_SUCCESS && written == size;
    psa_hash_abort(&copy); // releases the copy even when finishing failed
    return ok;
}

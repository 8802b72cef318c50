// hashlib Hash objects: a PSA hash operation and its algorithm.
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

// The operation state is plain data (the built-in SHA contexts hold no pointers and own no
// memory), so a Hash object that is collected without finishing leaks nothing.
struct hashlib_hash_obj_t {
    zo_obj_base_t base;
    psa_algorithm_t alg;
    psa_hash_operation_t op;
};

extern const zo_obj_type_t hashlib_hash_type;

// The PSA algorithm of a name: "sha1" and "sha256" only; 0 for anything else.
psa_algorithm_t shared_module_hashlib_algorithm_of(const char *name, size_t len);
// Each false means the crypto library refused the operation.
[[nodiscard]] bool shared_module_hashlib_hash_init(hashlib_hash_obj_t *self, psa_algorithm_t alg);
[[nodiscard]] bool shared_module_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
size_t shared_module_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self);
// Finishes a copy of the running state into out (digest_size bytes); self may go on.
[[nodiscard]] bool shared_module_hashlib_hash_digest(const hashlib_hash_obj_t *self, uint8_t *out);

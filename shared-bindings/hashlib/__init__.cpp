// The hashlib module: new(name, data=None) and the Hash type (update, digest, digest_size).
#include "py/runtime.h"
#include "shared-bindings/hashlib/__init__.h"
#include "shared-module/hashlib/__init__.h"

// Exposes hashing to Python: new() looks up the algorithm by name, creates a Hash and may feed it
// first data, after which update() adds more and digest() returns the result. The work is done by
// the shared-module functions on the state kept in the Hash object, so it must be initialised
// before any other call. Those functions report failure as false, and this helper turns that into
// one RuntimeError for all of them. Argument mistakes raise TypeError or ValueError instead.
[[noreturn]] static void hashlib_raise_failed() {
    zo_raise_RuntimeError(ZO_ERROR_TEXT("hash operation failed"));
}

static zo_obj_t hashlib_hash_update(zo_obj_t self_in, zo_obj_t data) {
    hashlib_hash_obj_t *self = ZO_OBJ_TO_PTR<hashlib_hash_obj_t>(self_in);
    zo_buffer_info_t bufinfo;
    // Anything that offers a readable buffer is accepted; other objects raise here, before the
    // running hash is touched.
    zo_get_buffer_raise(data, &bufinfo, ZO_BUFFER_READ);
    if (!shared_module_hashlib_hash_update(self, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len)) {
        hashlib_raise_failed();
    }
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static zo_obj_t hashlib_hash_digest(zo_obj_t self_in) {
    hashlib_hash_obj_t *self = ZO_OBJ_TO_PTR<hashlib_hash_obj_t>(self_in);
    // Sized for the largest digest the PSA library is built for, so any algorithm fits on the
    // stack without an allocation.
    uint8_t out[PSA_HASH_MAX_SIZE];
    if (!shared_module_hashlib_hash_digest(self, out)) {
        hashlib_raise_failed();
    }
    // Only the algorithm's own length is passed on: for a 32-byte digest, the first 32 bytes of
    // out, and the unset rest never reaches Python.
    return zo_obj_new_bytes(out, shared_module_hashlib_hash_get_digest_size(self));
}
static ZO_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static void hashlib_hash_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    // digest_size answers reads only. On a store or delete dest[0] is not null, so neither branch
    // acts and the runtime sees the request as not handled.
    if (attr == ZO_QSTR_digest_size && dest[0] == ZO_OBJ_NULL) {
        hashlib_hash_obj_t *self = ZO_OBJ_TO_PTR<hashlib_hash_obj_t>(self_in);
        dest[0] = ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(shared_module_hashlib_hash_get_digest_size(self)));
        return;
    }
    if (dest[0] == ZO_OBJ_NULL) {
        dest[1] = ZO_OBJ_SENTINEL; // the methods are in the locals
    }
}

static const zo_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_update), ZO_ROM_PTR(&hashlib_hash_update_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_digest), ZO_ROM_PTR(&hashlib_hash_digest_obj)},
};
static ZO_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

// With no make_new slot, and no entry in the module table, a Hash is obtained from new() and not
// by calling the type.
ZO_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, ZO_QSTR_Hash, ZO_TYPE_FLAG_NONE, attr, hashlib_hash_attr, locals_dict,
                         &hashlib_hash_locals_dict);

static zo_obj_t hashlib_new(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_name, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_data, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);

    zo_obj_t name_in = vals[ARG_name].u_obj;
    if (!zo_obj_is_str(name_in)) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), ZO_QSTR_name, ZO_QSTR_str,
                                zo_obj_get_type_qstr(name_in));
    }
    size_t name_len;
    const char *name = zo_obj_str_get_data(name_in, &name_len);
    // The name goes with its length, and 0 is the answer for a name that is not known.
    psa_algorithm_t alg = shared_module_hashlib_algorithm_of(name, name_len);
    if (alg == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("Unsupported hash algorithm"));
    }
    // Allocated only once the name has been accepted, so a bad name costs no heap.
    hashlib_hash_obj_t *self = zo_obj_malloc<hashlib_hash_obj_t>(&hashlib_hash_type);
    if (!shared_module_hashlib_hash_init(self, alg)) {
        hashlib_raise_failed();
    }
    // Only None skips this step; an empty bytes object still goes through update.
    if (vals[ARG_data].u_obj != zo_const_none) {
        // Reuses the Python-level method, so first data gets the same buffer check and the same
        // error as a later update() call.
        hashlib_hash_update(ZO_OBJ_FROM_PTR(self), vals[ARG_data].u_obj);
    }
    return ZO_OBJ_FROM_PTR(self);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const zo_rom_map_elem_t hashlib_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_hashlib)},
    {ZO_ROM_QSTR(ZO_QSTR_new), ZO_ROM_PTR(&hashlib_new_obj)},
};
static ZO_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

const zo_obj_module_t zo_module_hashlib = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&hashlib_module_globals)};

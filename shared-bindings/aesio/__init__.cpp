// The aesio module: the AES type (construction, encrypt_into, decrypt_into, rekey, mode) and
// its constants.
#include "py/runtime.h"
#include "shared-bindings/aesio/__init__.h"
#include "shared-module/aesio/__init__.h"

// ---- Argument checks ----

static void aesio_get_key(zo_obj_t key_in, zo_buffer_info_t *key) {
    // The result points into the caller's buffer, so key is only good while that object stays
    // alive and unchanged.
    zo_get_buffer_raise(key_in, key, ZO_BUFFER_READ);
    // The length is tested after the buffer is fetched and before any AES object is touched, so a
    // 20-byte key raises here and an existing key stays in place.
    if (!aes_key_len_valid(key->len)) {
        zo_raise_ValueError(ZO_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
}

// The IV's bytes, or null for None (the block then stays all zeros).
static const uint8_t *aesio_get_iv(zo_obj_t iv_in) {
    // Leaving the argument out gives the same result as passing None, since the tables below
    // default it to None.
    if (iv_in == zo_const_none) {
        return nullptr;
    }
    zo_buffer_info_t iv;
    zo_get_buffer_raise(iv_in, &iv, ZO_BUFFER_READ);
    // An IV has to be exactly one block: an empty buffer is refused here and does not count as
    // None.
    zo_arg_validate_length(iv.len, AES_BLOCK_LEN, ZO_QSTR_IV);
    // The local iv record dies on return, but the pointer in it refers to the caller's object and
    // not to this stack frame.
    return static_cast<const uint8_t *>(iv.buf);
}

// Both the constructor and the `mode` setter go through here. The test is on the full integer,
// before the cast, so a large value cannot be narrowed into a valid mode.
static aesio_mode_t aesio_validate_mode(zo_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return static_cast<aesio_mode_t>(mode);
}

// ---- The AES type ----

static zo_obj_t aesio_aes_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // These indexes must follow the order of allowed_args, since the parser fills vals by table
    // position.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_mode, ZO_ARG_INT, {.u_int = AES_MODE_ECB}},
        {ZO_QSTR_IV, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_counter, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_segment_size, ZO_ARG_INT, {.u_int = 8}}, // accepted for compatibility; no mode uses it
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all_kw_array(n_args, n_kw, args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);

    // All three checks can raise, so they run before the allocation and a refused argument leaves
    // no half-built object behind.
    zo_buffer_info_t key;
    aesio_get_key(vals[ARG_key].u_obj, &key);
    aesio_mode_t mode = aesio_validate_mode(vals[ARG_mode].u_int);
    const uint8_t *iv = aesio_get_iv(vals[ARG_IV].u_obj);

    aesio_aes_obj_t *self = zo_obj_malloc<aesio_aes_obj_t>(type);
    shared_module_aesio_aes_construct(self, static_cast<const uint8_t *>(key.buf), key.len, iv, mode,
                                      vals[ARG_counter].u_obj);
    return ZO_OBJ_FROM_PTR(self);
}

static zo_obj_t aesio_aes_rekey(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_key, ARG_IV };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_IV, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    // args[0] is self, which is why the parser below gets n_args - 1 and args + 1.
    aesio_aes_obj_t *self = ZO_OBJ_TO_PTR<aesio_aes_obj_t>(args[0]);
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args - 1, args + 1, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);

    zo_buffer_info_t key;
    aesio_get_key(vals[ARG_key].u_obj, &key);
    const uint8_t *iv = aesio_get_iv(vals[ARG_IV].u_obj);
    // The mode is not an argument here; Python changes it through the `mode` attribute. An omitted
    // IV arrives as null, just as in the constructor.
    shared_module_aesio_aes_rekey(self, static_cast<const uint8_t *>(key.buf), key.len, iv);
    return zo_const_none;
}
// The minimum of 2 counts self and the key.
static ZO_DEFINE_CONST_FUN_OBJ_KW(aesio_aes_rekey_obj, 2, aesio_aes_rekey);

// Checks the pair against the mode and copies src into dest, which is then transformed in
// place (memmove: the two may be the same buffer or overlap).
static uint8_t *aesio_prepare(aesio_aes_obj_t *self, zo_obj_t src_in, zo_obj_t dest_in, size_t *len) {
    zo_buffer_info_t src, dest;
    zo_get_buffer_raise(src_in, &src, ZO_BUFFER_READ);
    zo_get_buffer_raise(dest_in, &dest, ZO_BUFFER_WRITE);
    // Equal lengths let the whole of dest be overwritten and then transformed with a single
    // length.
    if (src.len != dest.len) {
        zo_raise_ValueError(ZO_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    switch (self->mode) {
        case AES_MODE_ECB:
            // Exactly one block: 0 and 32 bytes are both refused, so a longer message takes one
            // call per block.
            if (src.len != AES_BLOCK_LEN) {
                zo_raise_ValueError(ZO_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
            }
            break;
        case AES_MODE_CBC:
            // Whole blocks only: 32 bytes pass, 20 leave a remainder of 4 and raise. Zero is a
            // multiple too, so an empty pair gets through.
            if (src.len % AES_BLOCK_LEN != 0) {
                zo_raise_ValueError(ZO_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
            }
            break;
        // Counter mode works as a stream, so any length is accepted.
        case AES_MODE_CTR:
            break;
    }
    // The copy comes after every check, so a refused call leaves dest as it was.
    memmove(dest.buf, src.buf, src.len);
    *len = dest.len;
    return static_cast<uint8_t *>(dest.buf);
}

static zo_obj_t aesio_aes_encrypt_into(zo_obj_t self_in, zo_obj_t src, zo_obj_t dest) {
    aesio_aes_obj_t *self = ZO_OBJ_TO_PTR<aesio_aes_obj_t>(self_in);
    size_t len;
    uint8_t *buf = aesio_prepare(self, src, dest, &len);
    // Only dest's bytes are handed on; src is left alone unless it shares memory with dest.
    shared_module_aesio_aes_encrypt(self, buf, len);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

// Takes the same path as encrypt_into, with the same length rules per mode; only the final
// transform differs.
static zo_obj_t aesio_aes_decrypt_into(zo_obj_t self_in, zo_obj_t src, zo_obj_t dest) {
    aesio_aes_obj_t *self = ZO_OBJ_TO_PTR<aesio_aes_obj_t>(self_in);
    size_t len;
    uint8_t *buf = aesio_prepare(self, src, dest, &len);
    shared_module_aesio_aes_decrypt(self, buf, len);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

// `mode` reads and writes through the attribute slot; everything else is in the locals.
static void aesio_aes_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    // The sentinel in dest[1] tells the runtime to go on and look the name up in the locals table,
    // where the methods are.
    if (attr != ZO_QSTR_mode) {
        dest[1] = ZO_OBJ_SENTINEL;
        return;
    }
    aesio_aes_obj_t *self = ZO_OBJ_TO_PTR<aesio_aes_obj_t>(self_in);
    // An empty dest[0] means a read, answered by filling it. Otherwise it is a store with the new
    // value in dest[1], or a delete when dest[1] is null.
    if (dest[0] == ZO_OBJ_NULL) {
        dest[0] = ZO_OBJ_NEW_SMALL_INT(self->mode);
    } else if (dest[1] != ZO_OBJ_NULL) {
        // Validation runs first, so an unsupported number raises and the old mode stays.
        shared_module_aesio_aes_set_mode(self, aesio_validate_mode(zo_obj_get_int(dest[1])));
        // Clearing dest[0] reports the store as done. A delete never gets here, so it is reported
        // as not handled.
        dest[0] = ZO_OBJ_NULL;
    }
}

static const zo_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_encrypt_into), ZO_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_decrypt_into), ZO_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rekey), ZO_ROM_PTR(&aesio_aes_rekey_obj)},
};
static ZO_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

ZO_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, ZO_QSTR_AES, ZO_TYPE_FLAG_NONE, make_new, aesio_aes_make_new, attr,
                         aesio_aes_attr, locals_dict, &aesio_aes_locals_dict);

// ---- The module ----

static const zo_rom_obj_tuple_t<3> aesio_key_size_obj = {
    {&zo_type_tuple}, 3, {ZO_ROM_INT(16), ZO_ROM_INT(24), ZO_ROM_INT(32)}};

static const zo_rom_map_elem_t aesio_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_aesio)},
    {ZO_ROM_QSTR(ZO_QSTR_AES), ZO_ROM_PTR(&aesio_aes_type)},
    {ZO_ROM_QSTR(ZO_QSTR_MODE_ECB), ZO_ROM_INT(AES_MODE_ECB)},
    {ZO_ROM_QSTR(ZO_QSTR_MODE_CBC), ZO_ROM_INT(AES_MODE_CBC)},
    {ZO_ROM_QSTR(ZO_QSTR_MODE_CTR), ZO_ROM_INT(AES_MODE_CTR)},
    {ZO_ROM_QSTR(ZO_QSTR_block_size), ZO_ROM_INT(AES_BLOCK_LEN)},
    {ZO_ROM_QSTR(ZO_QSTR_key_size), ZO_ROM_PTR(&aesio_key_size_obj)},
};
static ZO_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

// The cast only fits the const table to the field's pointer type; the table itself is constant and
// must not be written through it.
const zo_obj_module_t zo_module_aesio = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&aesio_module_globals)};

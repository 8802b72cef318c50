// The msgpack module: one MessagePack value written to or read from a stream per call.
#pragma once

#include "py/obj.h"

// An extension value: a type code and its bytes. Codes made in Python are 0..127; a decoded
// value keeps whatever signed code byte the stream held, so it packs back unchanged.
struct mod_msgpack_extype_obj_t {
    zo_obj_base_t base;
    int32_t code;
    zo_obj_t data;
};
extern const zo_obj_type_t mod_msgpack_exttype_type;

// Deeper than real data nests, and this many frames of the packer or unpacker fit the
// board's C stack with room to spare; a value nested deeper (or a list holding itself)
// raises the recursion error instead of overrunning the stack.
#define ZO_MSGPACK_MAX_DEPTH (64)

// Writes obj to stream (which must support writing). default_fn, unless null, converts a
// value that has no encoding; its result is packed without it.
void shared_module_msgpack_pack(zo_obj_t obj, zo_obj_t stream, zo_obj_t default_fn);
// Reads one value from stream (which must support reading). ext_hook, unless null, is called
// with (code, data) for each extension value; use_list false makes arrays tuples.
zo_obj_t shared_module_msgpack_unpack(zo_obj_t stream, zo_obj_t ext_hook, bool use_list);

extern const zo_obj_module_t zo_module_msgpack;

// The byte-array family: array.array, bytearray and memoryview, one representation.
//
// All three are a zo_obj_array_t: an element code, a count and a pointer to element storage.
// An array or bytearray owns its storage (allocated as data, never scanned by the collector)
// and keeps `free` spare element slots after `len`, growing 8 elements at a time. A
// memoryview owns nothing: `items` is the start of the storage of the object it views (so
// the collector keeps that block alive by its exact address) and `free` is the offset, in
// elements, of the view's first element. Bit 7 of `typecode` is a flag: on a memoryview it
// means writable; on an array or bytearray it means the storage must not change size,
// because a memoryview has been made of it (or it wraps storage it does not own). Views
// cannot be counted as they die, so the flag stays: resizing such an object raises
// RuntimeError instead of leaving a view pointing at moved or freed storage.
#pragma once

#include "py/obj.h"

struct zo_obj_array_t {
    zo_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24; // array/bytearray: spare slots; memoryview: offset in elements
    size_t len;       // elements
    void *items;
};
static_assert(sizeof(zo_obj_array_t) == 4 * sizeof(void *));

// A memoryview also holds the object it was made from, which keeps a buffer that is not a
// heap block of its own (bytes data in flash or inside another object) alive.
struct zo_obj_memoryview_t {
    zo_obj_array_t array;
    zo_obj_t obj; // null for views made over raw storage
};

enum : uint8_t {
    ZO_ARRAY_CODE_MASK = 0x7F,
    ZO_ARRAY_FIXED_SIZE = 0x80,     // array/bytearray: refuse resizing
    ZO_MEMORYVIEW_WRITABLE = 0x80,  // memoryview: stores allowed
};
// Largest memoryview offset (the `free` field).
#define ZO_ARRAY_FREE_MAX ((size_t{1} << 24) - 1)

zo_obj_t zo_obj_new_bytearray(size_t n, const void *items); // copies
zo_obj_t zo_obj_new_bytearray_of_zeros(size_t n);
// Wraps storage the caller owns; the result can never change size.
zo_obj_t zo_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of nitems elements of code typecode (bit 7: writable) at items, which must be the
// start of a heap block or static storage.
zo_obj_t zo_obj_new_memoryview(byte typecode, size_t nitems, void *items);
// append for any array or bytearray (RuntimeError when a view pins its size).
zo_obj_t zo_obj_array_append(zo_obj_t self_in, zo_obj_t arg);

extern const zo_obj_module_t zo_module_array;

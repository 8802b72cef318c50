// zlib decompression: the output buffer's growth, the error mapping and the bytearray result.
#include "shared-module/zlib/__init__.h"

#include "lib/inflate/inflate.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/runtime.h"

// The first guess at the output's size is the input's, rounded up to this (heap blocks are
// 16 bytes); the buffer then grows by half its size at a time, so a stream that expands a
// lot costs a number of copies logarithmic in its output.
#define ZLIB_OUTPUT_ROUNDING (16)
// Smallest growth step: below this a reallocation costs more than the bytes it adds.
#define ZLIB_MIN_GROWTH (256)

size_t shared_module_zlib_next_size(size_t alloc, size_t needed) {
    size_t min_step = needed > ZLIB_MIN_GROWTH ? needed : ZLIB_MIN_GROWTH;
    return zo_size_add(alloc, alloc / 2 > min_step ? alloc / 2 : min_step);
}

// Asks for the next size; when the heap cannot give that much, settles for smaller steps
// down to what the decoder needs now, so the output can fill the heap before MemoryError
// ends it.
static bool zlib_grow(inflate_state_t *d, size_t needed) {
    size_t used = static_cast<size_t>(d->dest - d->dest_start);
    size_t alloc = static_cast<size_t>(d->dest_end - d->dest_start);
    size_t step = shared_module_zlib_next_size(alloc, needed) - alloc;
    for (;;) {
        size_t new_alloc = zo_size_add(alloc, step);
        byte *p = new_alloc == SIZE_MAX ? nullptr : static_cast<byte *>(m_realloc_maybe(d->dest_start, new_alloc, true));
        if (p != nullptr) {
            d->dest_start = p;
            d->dest = p + used;
            d->dest_end = p + new_alloc;
            return true;
        }
        if (step == needed) {
            return false;
        }
        step = step / 2 > needed ? step / 2 : needed;
    }
}

static inflate_format_t zlib_format_of_wbits(zo_int_t wbits) {
    if (wbits >= 16) {
        return INFLATE_FORMAT_GZIP;
    }
    if (wbits >= 0) {
        return INFLATE_FORMAT_ZLIB;
    }
    return INFLATE_FORMAT_RAW;
}

zo_obj_t shared_module_zlib_decompress(const byte *data, size_t len, zo_int_t wbits) {
    size_t initial = zo_size_add(len, ZLIB_OUTPUT_ROUNDING - 1) & ~size_t{ZLIB_OUTPUT_ROUNDING - 1};
    if (initial == 0) {
        initial = ZLIB_OUTPUT_ROUNDING;
    }
    // Output bytes hold no pointers: the block is not scanned.
    byte *out = static_cast<byte *>(m_malloc_maybe_without_collect(initial));
    if (out == nullptr) {
        m_malloc_fail(initial);
    }
    // The state stays on the C stack, where the collector sees the output block's address
    // while grow reallocates it.
    inflate_state_t d;
    inflate_init(&d, data, len, out, initial, zlib_grow, nullptr);
    inflate_status_t st = inflate_decompress(&d, zlib_format_of_wbits(wbits));
    size_t out_len = static_cast<size_t>(d.dest - d.dest_start);
    if (st != INFLATE_OK) {
        size_t attempted = static_cast<size_t>(d.dest_end - d.dest_start);
        m_free(d.dest_start);
        if (st == INFLATE_NO_MEMORY) {
            m_malloc_fail(attempted);
        }
        zo_raise_type_arg(&zo_type_ValueError, ZO_OBJ_NEW_SMALL_INT(st));
    }
    // Give back the spare room (in place; if that fails the block simply stays larger).
    byte *kept = static_cast<byte *>(m_realloc_maybe(d.dest_start, out_len > 0 ? out_len : 1, false));
    if (kept != nullptr) {
        d.dest_start = kept;
    }
    zo_obj_array_t *result = zo_obj_malloc<zo_obj_array_t>(&zo_type_bytearray);
    result->typecode = ZO_BYTEARRAY_TYPECODE;
    result->free = 0;
    result->len = out_len;
    result->items = d.dest_start;
    return ZO_OBJ_FROM_PTR(result);
}

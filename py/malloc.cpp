// Allocation wrappers (keeps the m_malloc family and the object allocator over the collected heap).
#include "py/gc.h"
#include "py/runtime.h"
#include "py/zostate.h"

// gc_alloc flags for a wrapper's flag word.
static unsigned gc_flags_of(uint8_t flags) {
    unsigned gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    // The sense flips here: a caller opts in to scanning, the collector is told to opt out, so a
    // flag word of 0 yields GC_ALLOC_FLAG_DO_NOT_COLLECT.
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT; // data: never scanned for pointers
    }
    return gc_flags;
}

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    void *ptr = gc_alloc(num_bytes, gc_flags_of(flags));
    // Null for a zero-byte request is not a failure and goes back to the caller even with
    // M_MALLOC_RAISE_ERROR.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT); }

void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_COLLECT); }

// A pointer kept only in such a block does not keep its target alive.
void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR); }

void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }

// The heap always hands out zeroed memory.
void *m_malloc0(size_t num_bytes) { return m_malloc(num_bytes); }

void *m_realloc(void *ptr, size_t new_num_bytes) {
    // The block may move, so callers must replace every copy of ptr with the result.
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// Reports failure by returning null instead of raising, so the caller must keep ptr until it has
// checked the result.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        zo_raise_msg(&zo_type_MemoryError, ZO_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // A table size that overflowed in map.cpp arrives as SIZE_MAX, which a 32-bit size_t prints as
    // 4294967295.
    zo_raise_msg_varg(&zo_type_MemoryError, ZO_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      static_cast<unsigned>(num_bytes));
}

// ---- Objects ----

static void *zo_obj_malloc_flags(size_t num_bytes, const zo_obj_type_t *type, uint8_t flags) {
    // Passing this check also means the size is not zero, so with M_MALLOC_RAISE_ERROR set, as
    // both callers do, the header write below never meets a null pointer.
    if (num_bytes < sizeof(zo_obj_base_t)) {
        zo_internal_error("object smaller than its header");
    }
    zo_obj_base_t *obj = static_cast<zo_obj_base_t *>(m_malloc_helper(num_bytes, flags));
    obj->type = type;
    return obj;
}

void *zo_obj_malloc_helper(size_t num_bytes, const zo_obj_type_t *type) {
    return zo_obj_malloc_flags(num_bytes, type, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}

void *zo_obj_malloc_with_finaliser_helper(size_t num_bytes, const zo_obj_type_t *type) {
    return zo_obj_malloc_flags(num_bytes, type, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

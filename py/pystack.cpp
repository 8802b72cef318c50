// The Python frame stack (keeps frames and call-argument arrays in stack order, off the heap).
#include "py/gc.h"
#include "py/runtime.h"
#include "py/zostate.h"

// Blocks are rounded to 8 bytes so that every block starts 8-byte aligned, as frames
// holding doubles or 64-bit counters need on the board.
static constexpr size_t PYSTACK_ALIGN = 8;

void zo_pystack_init(void *start, void *end) {
    ZO_STATE_THREAD(pystack_start) = static_cast<byte *>(start);
    ZO_STATE_THREAD(pystack_end) = static_cast<byte *>(end);
    ZO_STATE_THREAD(pystack_cur) = static_cast<byte *>(start);
}

void *zo_pystack_alloc(size_t n_bytes) {
    size_t n = zo_size_add(n_bytes, PYSTACK_ALIGN - 1) & ~(PYSTACK_ALIGN - 1);
    byte *cur = ZO_STATE_THREAD(pystack_cur);
    size_t room = static_cast<size_t>(ZO_STATE_THREAD(pystack_end) - cur);
    if (n > room || n < n_bytes) {
        zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT("pystack exhausted"));
    }
    ZO_STATE_THREAD(pystack_cur) = cur + n;
    return cur;
}

void zo_pystack_free(void *ptr) {
    byte *p = static_cast<byte *>(ptr);
    if (p < ZO_STATE_THREAD(pystack_start) || p > ZO_STATE_THREAD(pystack_cur)) {
        zo_internal_error("pystack: free outside the used region");
    }
    ZO_STATE_THREAD(pystack_cur) = p;
}

size_t zo_pystack_usage() { return static_cast<size_t>(ZO_STATE_THREAD(pystack_cur) - ZO_STATE_THREAD(pystack_start)); }

size_t zo_pystack_limit() { return static_cast<size_t>(ZO_STATE_THREAD(pystack_end) - ZO_STATE_THREAD(pystack_start)); }

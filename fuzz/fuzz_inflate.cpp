// Fuzz target of zlib.decompress: arbitrary bytes decoded as raw DEFLATE, zlib and gzip
// streams under an exception handler.
//
// A bad stream must end in ValueError carrying a decoder status (-3, -4 or -5), and output
// that outgrows the heap in MemoryError; anything else, a crash or a hang stops the run. A
// stream that decodes must give a bytearray that owns every byte of its length.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-module/zlib/__init__.h"

// Four times the board's first heap area: enough for outputs to grow through several
// reallocations before MemoryError bounds them.
#define FUZZ_HEAP_SIZE (32 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];

static bool is_decoder_status(zo_obj_t exc) {
    zo_obj_exception_t *e = ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc);
    if (e->args->len != 1 || !zo_obj_is_small_int(e->args->items[0])) {
        return false;
    }
    zo_int_t st = ZO_OBJ_SMALL_INT_VALUE(e->args->items[0]);
    return st == -3 || st == -4 || st == -5;
}

// Kept apart from the entry point, whose frame is the top of the scanned stack: pointers
// held here lie below it and are seen by the collector.
__attribute__((noinline)) static void decompress_input(const uint8_t *data, size_t size, zo_int_t wbits) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t out = shared_module_zlib_decompress(data, size, wbits);
        zo_obj_array_t *a = ZO_OBJ_TO_PTR<zo_obj_array_t>(out);
        if (a->base.type != &zo_type_bytearray || (a->len > 0 && a->items == nullptr)) {
            __builtin_trap();
        }
        // Touch every byte: the sanitizer catches a result that does not own its length.
        volatile byte sum = 0;
        for (size_t i = 0; i < a->len; ++i) {
            sum = sum + static_cast<byte *>(a->items)[i];
        }
        nlr_pop();
    } else {
        const zo_obj_type_t *type = static_cast<zo_obj_base_t *>(nlr.ret_val)->type;
        if (type == &zo_type_MemoryError) {
            return;
        }
        if (type != &zo_type_ValueError || !is_decoder_status(static_cast<zo_obj_t>(nlr.ret_val))) {
            __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_init();
    for (zo_int_t wbits : {-15, 15, 31}) {
        decompress_input(data, size, wbits);
        gc_collect();
    }
    gc_deinit();
    return 0;
}

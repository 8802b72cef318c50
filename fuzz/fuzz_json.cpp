// Fuzz target of the JSON decoder: arbitrary bytes are decoded, and what decodes is encoded
// again, under an exception handler.
//
// Bad input must end in a value or an orderly exception, never in a crash or a hang. The
// exceptions that may leave are ValueError (malformed text), MemoryError (a value that does
// not fit the heap) and RuntimeError (encoding a value nested deeper than the C stack allows).
// A string that decodes must be valid UTF-8, whatever escapes or raw bytes made it.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/map.h"
#include "py/objstr.h"
#include "py/runtime.h"

extern const zo_obj_module_t zo_module_json;

// The board's heap is 8 KiB; more lets inputs reach the container growth paths before
// MemoryError ends them.
#define FUZZ_HEAP_SIZE (64 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
alignas(16) static byte fuzz_pystack[2048];

static bool orderly(const zo_obj_type_t *type) {
    return type == &zo_type_ValueError || type == &zo_type_MemoryError || type == &zo_type_RuntimeError;
}

static zo_obj_t json_fun(const char *name) {
    zo_map_elem_t *e = zo_map_lookup(&zo_module_json.globals->map, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    return e->value;
}

// Kept apart from the entry point, whose frame is the top of the scanned stack: pointers
// held here lie below it and are seen by the collector.
__attribute__((noinline)) static void decode_input(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t text = zo_obj_new_bytes(data, size);
        zo_obj_t value = zo_call_function_1(json_fun("loads"), text);
        if (zo_obj_is_str(value)) {
            size_t len;
            const char *s = zo_obj_str_get_data(value, &len);
            if (!utf8_check(reinterpret_cast<const byte *>(s), len)) {
                __builtin_trap();
            }
        }
        zo_call_function_1(json_fun("dumps"), value);
        nlr_pop();
    } else if (!orderly(static_cast<zo_obj_base_t *>(nlr.ret_val)->type)) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    zo_init();
    decode_input(data, size);
    gc_deinit();
    return 0;
}

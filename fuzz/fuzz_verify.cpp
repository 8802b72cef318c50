// Fuzz target of the bytecode verifier: arbitrary bytes as a function's prelude and code.
//
// The compiled-file loader hands the verifier functions read from the drive, so any input
// must end in a verdict: no crash, no read outside the given bytes, no exception. The first
// input bytes size the constant tables, so operands are checked against varied limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py/bc.h"
#include "py/gc.h"
#include "py/runtime.h"

#define FUZZ_HEAP_SIZE (64 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
static uint16_t fuzz_qstrs[256];
static zo_obj_t fuzz_objs[256];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_module_constants_t constants{fuzz_qstrs, fuzz_objs, data[0], data[1]};
    zo_raw_code_t child{};
    child.kind = ZO_CODE_BYTECODE;
    const zo_raw_code_t *children[4] = {&child, &child, &child, &child};

    // an exact-size heap copy, so that reading past the end is caught by the sanitizer
    size_t len = size - 3;
    byte *copy = static_cast<byte *>(malloc(len == 0 ? 1 : len));
    memcpy(copy, data + 3, len);
    zo_raw_code_t rc{};
    rc.kind = ZO_CODE_BYTECODE;
    rc.flags = data[2] & ZO_RAW_CODE_FLAG_GENERATOR;
    rc.fun_data = copy;
    rc.fun_data_len = len;
    rc.children = children;
    rc.n_children = data[2] >> 6;

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        (void)zo_bytecode_verify(&rc, &constants);
        nlr_pop();
    } else {
        __builtin_trap(); // the verifier must answer, not raise
    }
    free(copy);
    gc_deinit();
    return 0;
}

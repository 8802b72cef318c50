// Fuzz target of the compiled-file loader: arbitrary bytes are loaded as a .zob file.
//
// A file either loads, and then every function in it has passed the verifier, or raises one
// of the loader's errors: ValueError (bad structure or constant text), UnicodeError (a
// name or string that is not UTF-8), RuntimeError for an over-deep nesting caught by the
// stack check, or MemoryError. Anything else, a crash or a hang stops the run. Loaded code
// is never run here: a verified function may still loop for ever.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

// Room for the tables and functions of a small module, as on the board.
#define FUZZ_HEAP_SIZE (64 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
alignas(8) static byte fuzz_pystack[2048];

// Kept apart from the entry point, whose frame is the top of the scanned stack.
__attribute__((noinline)) static void load_input(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_reader_t reader;
        zo_reader_new_mem(&reader, data, size, 0);
        zo_compiled_module_t cm;
        cm.context = m_new<zo_module_context_t>(1);
        cm.context->module.base.type = &zo_type_module;
        cm.context->module.globals = zo_globals_get();
        cm.context->constants = zo_module_constants_t{};
        zo_raw_code_load(&reader, &cm);
        if (zo_bytecode_verify(cm.rc, &cm.context->constants) != nullptr) {
            __builtin_trap(); // loaded unchecked code
        }
        nlr_pop();
    } else {
        const zo_obj_type_t *type = static_cast<zo_obj_base_t *>(nlr.ret_val)->type;
        if (type != &zo_type_ValueError && type != &zo_type_UnicodeError && type != &zo_type_MemoryError &&
            type != &zo_type_RuntimeError) {
            __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int stack_top;
    zo_stack_ctrl_init();
    zo_stack_set_top(&stack_top);
    zo_stack_set_limit(64 * 1024);
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    zo_init();
    load_input(data, size);
    gc_deinit();
    return 0;
}

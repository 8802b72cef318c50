// Fuzz target of the lexer: arbitrary bytes are lexed to the end under an exception handler.
//
// Bad input must end in error tokens, never in a crash, a hang or a stray exception. Only
// two exceptions may leave the lexer: NotImplementedError for a \N{...} escape and
// MemoryError when a token does not fit the heap. Anything else, and a text that needs
// more tokens than it could possibly hold, stops the run.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/runtime.h"

// The board's heap is 8 KiB; a little more lets long tokens reach the paths past the
// first growth before MemoryError ends them.
#define FUZZ_HEAP_SIZE (32 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];

// Every token consumes at least one byte, except the INDENT/DEDENT runs (bounded by the
// lines) and the replayed f-string call (bounded by the fields): four per byte is ample.
static size_t token_budget(size_t len) { return 4 * len + 64; }

// Kept apart from the entry point, whose frame is the top of the scanned stack: pointers
// held here lie below it and are seen by the collector.
__attribute__((noinline)) static void lex_input(const uint8_t *data, size_t size) {
    zo_lexer_t *volatile lex = nullptr;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex = zo_lexer_new_from_str_len(ZO_QSTRnull, reinterpret_cast<const char *>(data), size, 0);
        size_t n = 0;
        while (lex->tok_kind != ZO_TOKEN_END) {
            if (++n > token_budget(size)) {
                __builtin_trap(); // the lexer does not advance
            }
            zo_lexer_to_next(lex);
        }
        nlr_pop();
    } else {
        const zo_obj_type_t *type = static_cast<zo_obj_base_t *>(nlr.ret_val)->type;
        if (type != &zo_type_NotImplementedError && type != &zo_type_MemoryError) {
            __builtin_trap();
        }
    }
    zo_lexer_free(lex);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_init();
    lex_input(data, size);
    gc_deinit();
    return 0;
}

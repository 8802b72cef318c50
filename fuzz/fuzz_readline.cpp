// Fuzz target of the line editor: arbitrary console bytes typed at a continuation prompt.
//
// Whatever arrives (broken UTF-8, stray or cut escape sequences, control bytes, very long
// lines), the editor must neither crash nor touch the earlier lines of the statement, and
// every line must end at a carriage return. The lines entered fill the history, and the
// earlier line makes automatic indentation and completion run too. Only MemoryError, when a
// line outgrows the heap, may leave the editor.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"

// Room for the lines and the history of one input.
#define FUZZ_HEAP_SIZE (32 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];

// The echo goes nowhere; input comes straight from the fuzzer's bytes.
static size_t discard_write(const char *, size_t len) { return len; }
static uint32_t no_input() { return 0; }
static int no_byte() { return -1; }
static bool connected() { return true; }
static const serial_port_t fuzz_port = {discard_write, no_input, no_byte, connected};

static const char EARLIER[] = "if x:\n";

// Closes an escape sequence or a partial character, then ends the line.
static const char LINE_END[] = "ZZ\r";

__attribute__((noinline)) static void edit_input(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_t line;
        vstr_init(&line, 32);
        size_t i = 0;
        while (i < size) {
            vstr_reset(&line);
            vstr_add_str(&line, EARLIER);
            readline_init(&line, "... ");
            int r = READLINE_NEED_MORE;
            for (; i < size && r == READLINE_NEED_MORE; i++) {
                r = readline_process_char(data[i]);
                if (line.len < sizeof(EARLIER) - 1 || memcmp(line.buf, EARLIER, sizeof(EARLIER) - 1) != 0) {
                    __builtin_trap(); // an earlier line was edited
                }
                if (r < READLINE_NEED_MORE || r > READLINE_CTRL_E) {
                    __builtin_trap();
                }
            }
            if (r == READLINE_NEED_MORE) {
                for (const char *p = LINE_END; *p != '\0'; p++) {
                    r = readline_process_char(static_cast<byte>(*p));
                }
                if (r != READLINE_ENTER) {
                    __builtin_trap(); // the line did not end at a carriage return
                }
            }
        }
        nlr_pop();
    } else if (static_cast<zo_obj_base_t *>(nlr.ret_val)->type != &zo_type_MemoryError) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_init();
    readline_init0();
    serial_set_console(&fuzz_port);
    edit_input(data, size);
    gc_deinit();
    return 0;
}

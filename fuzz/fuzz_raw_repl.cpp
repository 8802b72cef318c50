// Fuzz target of the raw prompt: arbitrary bytes arrive on the console as a host tool would send them.
//
// The prompts read the input one byte at a time through the console layer, as on the board
// (zo_hal_stdin_rx_chr over a serial port record), so the framed runs, the raw-paste upload with
// its window credits, Ctrl-A/B/C/D/E, the switch to the friendly prompt and back, and whatever
// the programs sent do with the console are all reached. A Ctrl-C that arrives while code runs
// interrupts it, as the console's receive path makes it do. Past the end of the input the
// console sends Ctrl-C and Ctrl-D in turn, which ends every state of both prompts: a prompt that
// keeps reading them stops the run, as do a crash and a hang. A program that runs too long is
// interrupted, and interrupted again at every check until it has ended, so a loop that catches
// KeyboardInterrupt ends as well. Only the modules the prompts reach without the hardware are
// linked (no time, storage or microcontroller), so a program can neither sleep nor reset the
// board on purpose; a reset (the safe-mode reset after a fault) stops the run.
//
// To see what the board answered to an input (a crash artifact, say), run the target on it with
// FUZZ_RAW_REPL_ECHO set in the environment: the console output then goes to standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// Room for a program and its run; the board starts at 8 KiB and grows from there.
#define FUZZ_HEAP_SIZE (64 * 1024)
// The C stack the recursion check allows, well inside the fuzzer's own stack.
#define FUZZ_C_STACK_LIMIT (256 * 1024)
// Pending-work checks a run may take before it is interrupted: a few thousand loop turns.
#define FUZZ_RUN_CHECKS 20000
// Bytes of the Ctrl-C / Ctrl-D tail a prompt may read outside a run before it counts as stuck.
#define FUZZ_PROMPT_TAIL_MAX 64
// Tail bytes in all: programs that read the console take some too, but never this many.
#define FUZZ_TAIL_MAX 1000000
// Switches between the prompts one input may cause (each Ctrl-A or Ctrl-B is one).
#define FUZZ_SWITCHES_MAX 100000

static constexpr uint8_t CHAR_CTRL_C = 0x03;
static constexpr uint8_t CHAR_CTRL_D = 0x04;

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
alignas(16) static byte fuzz_pystack[2048];

// ---- The console: the input, then the tail ----

static const uint8_t *input;
static size_t input_len;
static size_t input_pos;
static size_t tail_reads;
static size_t prompt_tail_reads;

static bool code_running() { return __atomic_load_n(&zo_interrupt_char, __ATOMIC_RELAXED) == CHAR_CTRL_C; }

static bool echo_output;

static size_t console_write(const char *data, size_t len) {
    if (echo_output) {
        fwrite(data, 1, len, stderr);
    }
    return len;
}
static uint32_t console_available() { return 1; }
static bool console_connected() { return true; }

static int console_read() {
    for (;;) {
        if (input_pos < input_len) {
            uint8_t c = input[input_pos++];
            if (c == CHAR_CTRL_C && code_running()) {
                // What the receive path does with the interrupt character: no byte, an interrupt.
                zo_sched_keyboard_interrupt();
                continue;
            }
            return c;
        }
        if (++tail_reads > FUZZ_TAIL_MAX) {
            __builtin_trap(); // a program or prompt that never ends
        }
        if (!code_running() && ++prompt_tail_reads > FUZZ_PROMPT_TAIL_MAX) {
            __builtin_trap(); // a prompt state that Ctrl-C and Ctrl-D do not end
        }
        return tail_reads % 2 == 1 ? CHAR_CTRL_C : CHAR_CTRL_D;
    }
}

static const serial_port_t fuzz_console = {console_write, console_available, console_read, console_connected};

// ---- The run budget: a background callback that runs at every pending-work check ----

static background_callback_t budget_cb;
static size_t run_checks;

static void budget_check(void *) {
    background_callback_add(&budget_cb, budget_check, nullptr); // again at the next check
    if (!code_running()) {
        run_checks = 0;
        return;
    }
    // A Ctrl-C next in the input arrives while the code runs.
    if (input_pos < input_len && input[input_pos] == CHAR_CTRL_C) {
        input_pos++;
        zo_sched_keyboard_interrupt();
    }
    if (++run_checks > FUZZ_RUN_CHECKS) {
        zo_sched_keyboard_interrupt();
    }
}

// A board reset would replace this process; there is no way on from here.
static void reset_reached() {
    fputs("fuzz_raw_repl: the board reset\n", stderr);
    __builtin_trap();
}

// Kept apart from the entry point, whose frame is the top of the scanned stack.
__attribute__((noinline)) static void run_prompts() {
    pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
    // Switches return 0 to the run cycle, which starts the other prompt; anything else ends a
    // prompt for good only once the input is used up.
    for (size_t switches = 0;; switches++) {
        if (switches > FUZZ_SWITCHES_MAX) {
            __builtin_trap();
        }
        int code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
        if (code != 0 && input_pos == input_len && tail_reads > 0) {
            return;
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        port_heap_init();
        (void)platform_at_shutdown(reset_reached);
        serial_set_console(&fuzz_console);
        echo_output = getenv("FUZZ_RAW_REPL_ECHO") != nullptr;
        started = true;
    }
    input = data;
    input_len = size;
    input_pos = 0;
    tail_reads = 0;
    prompt_tail_reads = 0;
    run_checks = 0;
    zo_hal_set_interrupt_char(-1);

    zo_stack_ctrl_init();
    zo_stack_set_limit(FUZZ_C_STACK_LIMIT);
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    zo_init();
    readline_init0();
    background_callback_add(&budget_cb, budget_check, nullptr);
    run_prompts();
    gc_deinit();
    return 0;
}

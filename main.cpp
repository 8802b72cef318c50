// The firmware's entry: brings up the port services, the console and a VM, then an interactive prompt.

#include "platform/console.h"
#include "platform/log.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr char BANNER[] = ZO_FIRMWARE_VERSION " on " ZO_BOARD_NAME " with " ZO_MCU_NAME
                          "\r\nThe Python prompt; Ctrl-D on an empty line ends the board program.\r\n";
// Long enough for the notice to reach a terminal before the process ends.
constexpr uint32_t EXIT_FLUSH_MS = 200;

void *vm_heap;
void *vm_pystack;
bool vm_heap_ready; // gc_init done
bool vm_ready;      // zo_init done

// One VM as a run gets it: C-stack bounds, the frame stack and the first GC heap area from
// the port heap, then the interpreter state.
bool start_vm() {
    zo_stack_ctrl_init();
    char *top = port_stack_get_top();
    char *limit = port_stack_get_limit();
    zo_stack_set_top(top);
    zo_stack_set_limit(size_t(top - limit) - ZO_CSTACK_RESERVE);

    vm_pystack = port_malloc(ZO_DEFAULT_PYSTACK_SIZE, false);
    vm_heap = port_malloc(ZO_DEFAULT_HEAP_START_SIZE, false);
    if (vm_pystack == nullptr || vm_heap == nullptr) {
        printk("main: no room for the VM's heap\n");
        return false;
    }
    zo_pystack_init(vm_pystack, static_cast<char *>(vm_pystack) + ZO_DEFAULT_PYSTACK_SIZE);
    gc_init(vm_heap, static_cast<char *>(vm_heap) + ZO_DEFAULT_HEAP_START_SIZE);
    vm_heap_ready = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        printk("main: the VM failed to start\n");
        return false;
    }
    zo_init();
    nlr_pop();
    vm_ready = true;
    return true;
}

void stop_vm() {
    if (vm_ready) {
        zo_deinit();
    }
    if (vm_heap_ready) {
        gc_deinit();
    }
    vm_ready = vm_heap_ready = false;
    port_free(vm_heap);
    port_free(vm_pystack);
    vm_heap = nullptr;
    vm_pystack = nullptr;
}

// The interactive prompt the board offers until its full run cycle (boot.py, code.py, the
// drive, auto-reload, the raw prompt) is built on the pieces below it.
void interim_prompt() {
    readline_init0();
    vstr_t line;
    vstr_init(&line, 32);
    for (;;) {
        vstr_reset(&line);
        int r = readline(&line, ">>> ");
        if (r == READLINE_CTRL_D) {
            break;
        }
        if (r == READLINE_CTRL_C) {
            zo_hal_stdout_tx_str("\r\nKeyboardInterrupt\r\n");
            continue;
        }
        if (r != READLINE_ENTER || line.len == 0) {
            continue;
        }
        readline_push_history(vstr_null_terminated_str(&line));
        while (zo_repl_continue_with_input(vstr_null_terminated_str(&line))) {
            vstr_add_byte(&line, '\n');
            r = readline(&line, "... ");
            if (r != READLINE_ENTER) {
                break;
            }
        }
        if (r == READLINE_CTRL_C) {
            zo_hal_stdout_tx_str("\r\nKeyboardInterrupt\r\n");
            continue;
        }
        parse_compile_execute(&line, ZO_PARSE_SINGLE_INPUT, PYEXEC_FLAG_FROM_TEXT | PYEXEC_FLAG_INTERACTIVE, nullptr);
    }
    vstr_clear(&line);
}

} // namespace

void tessra_main() {
    (void)port_init();
    port_heap_init();
    serial_early_init();
    serial_init();
    if (!start_vm()) {
        printk("main: no VM, nothing to run\n");
        platform_console_flush(EXIT_FLUSH_MS);
        return;
    }
    zo_hal_stdout_tx_str(BANNER);
    // A MemoryError or a stray exception outside any run must not end the prompt.
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            interim_prompt();
            nlr_pop();
            break;
        }
        zo_obj_print_exception(&zo_plat_print, static_cast<zo_obj_t>(nlr.ret_val));
    }
    zo_hal_stdout_tx_str("\r\n");
    stop_vm();
    platform_console_flush(EXIT_FLUSH_MS);
}

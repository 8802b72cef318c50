// The firmware's entry: brings up the port services, the console and a VM, then the prompts.

#include "platform/console.h"
#include "platform/log.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/usb/usb_disk.h"

namespace {

// Printed once before the first prompt, while Ctrl-D still ends the board program.
constexpr char NOTICE[] = "\r\nThe Python prompt; Ctrl-D on an empty line ends the board program.\r\n";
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

// The prompt the current mode asks for, in the VM that is running. A MemoryError or a stray
// exception outside any run must not end the board program: it is reported and gives 0.
int run_prompt() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
        nlr_pop();
        return code;
    }
    zo_obj_print_exception(&zo_plat_print, static_cast<zo_obj_t>(nlr.ret_val));
    return 0;
}

// The prompts the board offers until its full run cycle (boot.py, code.py, the drive,
// auto-reload) is built on the pieces below it. As in the run cycle, every prompt gets a fresh
// VM: a switch between the friendly and the raw prompt starts a new one, and so does Ctrl-D
// at the raw prompt (a soft reboot back into raw mode). Ctrl-D at the friendly prompt will run
// the main script again once the run cycle lands; until then it ends the board program.
void interim_prompts() {
    for (;;) {
        if (!start_vm()) {
            printk("main: no VM, nothing to run\n");
            stop_vm();
            return;
        }
        readline_init0();
        int code = run_prompt();
        stop_vm();
        if ((code & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) == 0) {
            continue;
        }
        if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
            return;
        }
        zo_hal_stdout_tx_str("soft reboot\r\n");
    }
}

} // namespace

void tessra_main() {
    (void)port_init();
    port_heap_init();
    serial_early_init();
    serial_init();
    // The drive: mounted (made afresh on a blank chip), the host's to write, served to it.
    if (filesystem_init(true, false)) {
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
    }
    usb_msc_start();
    zo_hal_stdout_tx_str(NOTICE);
    interim_prompts();
    platform_console_flush(EXIT_FLUSH_MS);
}

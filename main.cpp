// The firmware's entry: brings up the port services and a VM, then, until the run cycle lands, a notice.

#include "platform/console.h"
#include "platform/log.h"
#include "platform/system.h"
#include "port/supervisor/port.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"

namespace {

constexpr int CHAR_CTRL_C = 0x03;
constexpr int CHAR_CTRL_D = 0x04;
constexpr char NO_INTERPRETER_NOTICE[] = "Tessra: the firmware has no interpreter yet. Press Ctrl-C or Ctrl-D to exit.\r\n";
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

} // namespace

void tessra_main() {
    (void)port_init();
    port_heap_init();
    if (!start_vm()) {
        printk("main: going on without a VM\n");
    }
    (void)platform_console_write(NO_INTERPRETER_NOTICE, sizeof(NO_INTERPRETER_NOTICE) - 1);
    for (;;) {
        int c = platform_console_read_byte(PLATFORM_FOREVER);
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D || c == PLATFORM_CONSOLE_CLOSED) {
            break;
        }
    }
    stop_vm();
    platform_console_flush(EXIT_FLUSH_MS);
}

// Port start-up, reset, stack bounds and the saved word.

#include "port/supervisor/port.h"

#include "platform/kernel.h"
#include "platform/system.h"
#include "py/gc.h"

// Thread priorities do not exist for an unprivileged host process; the timer thread stands
// in for the board's timer interrupt, which pre-empts the main thread either way.
safe_mode_t port_init() {
    port_tick_init();
    return SAFE_MODE_NONE;
}

void reset_cpu() { platform_reboot(); }

void reset_port() {}

void reset_port_early() {}

void port_boot_info() {}

void port_gc_collect() {}

uint32_t port_get_saved_word() { return platform_saved_word(); }

void port_set_saved_word(uint32_t word) { platform_set_saved_word(word); }

bool port_boot_button_pressed() { return platform_boot_button_pressed(); }

char *port_stack_get_limit() {
    char *limit, *top;
    platform_thread_stack_bounds(&limit, &top);
    return limit;
}

char *port_stack_get_top() {
    char *limit, *top;
    platform_thread_stack_bounds(&limit, &top);
    return top;
}

size_t gc_get_max_new_split() { return port_heap_get_largest_free_size(); }

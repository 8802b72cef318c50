// Chip-level operations on this port: delays, the nesting interrupt lock, reset, the next run mode, driver errors.
#include "shared-bindings/microcontroller/__init__.h"

#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/system.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

// The lock belongs to whoever holds the mask; the count is only changed with it held.
static uint32_t nesting_count = 0;

void common_hal_mcu_delay_us(uint32_t us) { (void)us; }

// On the host the contexts that stand for interrupts (timer, drive and console threads)
// queue their work under the background queue's critical section, so holding it is the mask.
void common_hal_mcu_disable_interrupts() {
    if (nesting_count == 0) {
        background_callback_begin_critical_section();
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count--;
    if (nesting_count == 0) {
        background_callback_end_critical_section();
    }
}

uint32_t common_hal_mcu_interrupt_nesting() { return nesting_count; }

void common_hal_mcu_on_next_reset(mcu_runmode_t run_mode) {
    if (run_mode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset() {
    filesystem_flush();
    platform_reboot();
}

// ---- Driver errors ----

struct error_name_t {
    int number;
    const char *name;
};

// The board's errno numbering, which the drivers return negated.
static const error_name_t error_names[] = {
    {5, "EIO"},           {22, "EINVAL"},           {88, "ENOSYS"},         {112, "EADDRINUSE"},
    {120, "EALREADY"},    {121, "EDESTADDRREQ"},    {122, "EMSGSIZE"},      {123, "EPROTONOSUPPORT"},
    {125, "EADDRNOTAVAIL"}, {126, "ENETRESET"},     {127, "EISCONN"},       {128, "ENOTCONN"},
    {134, "ENOTSUP"},
};

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *name = nullptr;
    for (const error_name_t &e : error_names) {
        if (-err == e.number) {
            name = e.name;
        }
    }
    if (name != nullptr) {
        printk("%s\n", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    // A positive code from a careless caller still raises, with its own number.
    zo_raise_OSError(err < 0 ? -err : err);
}

// Safe mode: the current reason, the request kept across a reset, and the reset into it.
#include "supervisor/shared/safe_mode.h"

#include "platform/log.h"
#include "port/supervisor/port.h"

// The saved word carries a request as guard bytes around the reason (bits 8-15), so that
// a word left by something else, or garbage after a power cut, never reads as a request.
static constexpr uint32_t SAFE_MODE_GUARD = 0xAD0000AD;
static constexpr uint32_t SAFE_MODE_GUARD_MASK = 0xFF0000FF;

static safe_mode_t current_safe_mode = SAFE_MODE_NONE;

safe_mode_t get_safe_mode() { return current_safe_mode; }

void set_safe_mode(safe_mode_t safe_mode) { current_safe_mode = safe_mode; }

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_GUARD | (static_cast<uint32_t>(reason) << 8));
}

// The request left by the previous run, consumed so it is used once (the start-up check).
safe_mode_t safe_mode_take_request() {
    uint32_t word = port_get_saved_word();
    uint8_t reason = (word >> 8) & 0xFF;
    if ((word & SAFE_MODE_GUARD_MASK) != SAFE_MODE_GUARD || reason == SAFE_MODE_NONE) {
        return SAFE_MODE_NONE;
    }
    port_set_saved_word(SAFE_MODE_GUARD);
    return static_cast<safe_mode_t>(reason);
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (current_safe_mode <= SAFE_MODE_BROWNOUT || reason <= SAFE_MODE_BROWNOUT) {
        safe_mode_on_next_reset(reason);
        reset_cpu();
    }
    // A second fault while already in safe mode: resetting again could loop for ever.
    printk("Already in safe mode\n");
    printk("Reason: %d\n", reason);
    printk("Current safe mode: %d\n", current_safe_mode);
    for (;;) {
        port_idle_until_interrupt();
    }
}

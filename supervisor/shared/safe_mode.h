// Safe mode: the reasons the supervisor refuses to run user code, and the reset into it.
#pragma once

#include <cstdint>

// The reasons, in their fixed order (the number is stored across a reset).
enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT,
    SAFE_MODE_FLASH_WRITE_FAIL,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM,
    SAFE_MODE_HARD_FAULT,
    SAFE_MODE_INTERRUPT_ERROR,
    SAFE_MODE_MANUAL,
    SAFE_MODE_NLR_JUMP_FAIL,
    SAFE_MODE_NO_VELLOX,
    SAFE_MODE_NO_HEAP,
    SAFE_MODE_PROGRAMMATIC,
    SAFE_MODE_SAFEMODE_PY_ERROR,
    SAFE_MODE_SDK_FATAL_ERROR,
    SAFE_MODE_STACK_OVERFLOW,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES,
    SAFE_MODE_USER,
    SAFE_MODE_WATCHDOG,
};
static_assert(SAFE_MODE_WATCHDOG == 18);

safe_mode_t get_safe_mode();
void set_safe_mode(safe_mode_t safe_mode);
safe_mode_t wait_for_safe_mode_reset();
void safe_mode_on_next_reset(safe_mode_t reason);
// The request a reset left in the saved word (used once), or SAFE_MODE_NONE.
safe_mode_t safe_mode_take_request();
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);
void print_safe_mode_message(safe_mode_t reason);

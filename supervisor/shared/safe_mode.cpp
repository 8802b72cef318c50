// Safe mode: the current reason, the request kept across a reset, and the reset into it.
#include "supervisor/shared/safe_mode.h"

#include "platform/log.h"
#include "port/supervisor/port.h"
#include "supervisor/shared/run_cycle.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"

// Where the crash explanation sends people with their program.
#define SAFE_MODE_ISSUE_TRACKER "https://tessra.example/issues"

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

// ---- The start-up check ----

// The reset reason, from the microcontroller code when linked (its enumeration's values).
extern int common_hal_mcu_processor_get_reset_reason() __attribute__((weak));

namespace {

constexpr int RESET_REASON_BROWNOUT = 1;
constexpr int RESET_REASON_WATCHDOG = 5;
constexpr int RESET_REASON_UNKNOWN = 6;
constexpr int RESET_REASON_RESCUE_DEBUG = 7;

// The blink of the window: on for half of every quarter second.
constexpr uint32_t WINDOW_BLINK_PERIOD_MS = 250;
constexpr uint32_t WINDOW_BLINK_ON_MS = 125;
constexpr uint32_t DEFAULT_WINDOW_MS = 1000;
constexpr zo_float_t MAX_WINDOW_SECONDS = 4294967296.0f; // 2^32

uint32_t safe_mode_window_ms() {
    zo_float_t seconds = 1.0f;
    if (settings_get_float("VELLOX_SAFE_MODE_DELAY", &seconds) != SETTINGS_OK) {
        return DEFAULT_WINDOW_MS;
    }
    if (!(seconds >= 0.0f && seconds <= MAX_WINDOW_SECONDS)) {
        return DEFAULT_WINDOW_MS;
    }
    // Very long windows are cut to what the millisecond count can hold.
    double ms = double(seconds) * 1000.0;
    return ms >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(ms);
}

} // namespace

safe_mode_t wait_for_safe_mode_reset() {
    uint32_t saved = port_get_saved_word();
    safe_mode_t request = safe_mode_take_request();
    if (request != SAFE_MODE_NONE) {
        current_safe_mode = request;
        return request;
    }
    current_safe_mode = SAFE_MODE_NONE;
    int reason = common_hal_mcu_processor_get_reset_reason != nullptr ? common_hal_mcu_processor_get_reset_reason()
                                                                        : RESET_REASON_UNKNOWN;
    if (reason == RESET_REASON_BROWNOUT || reason == RESET_REASON_WATCHDOG || reason == RESET_REASON_RESCUE_DEBUG) {
        return SAFE_MODE_NONE;
    }
    // A reset while the window is open comes back in user safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    uint32_t window = safe_mode_window_ms();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= window) {
            break;
        }
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        uint32_t phase = uint32_t(elapsed % WINDOW_BLINK_PERIOD_MS);
        bool on = phase < WINDOW_BLINK_ON_MS;
        new_status_color(on ? STATUS_COLOR_SAFE_MODE : 0);
        uint64_t to_edge = on ? WINDOW_BLINK_ON_MS - phase : WINDOW_BLINK_PERIOD_MS - phase;
        uint64_t to_end = window - elapsed;
        uint64_t wake = to_edge < to_end ? to_edge : to_end;
        // Milliseconds to raw ticks, rounded up so the sleep reaches the edge.
        port_interrupt_after_ticks(uint32_t((wake * PORT_RAW_TICKS_PER_SECOND + 999) / 1000));
        port_idle_until_interrupt();
    }
    new_status_color(0);
    status_led_deinit();
    if (pressed) {
        current_safe_mode = SAFE_MODE_USER;
        return SAFE_MODE_USER;
    }
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

// ---- The explanation ----

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(ZO_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    zo_rom_error_text_t own = ZO_ERROR_TEXT_NULL;
    switch (reason) {
        case SAFE_MODE_BROWNOUT: own = ZO_ERROR_TEXT("Power dipped. Make sure you are providing enough power."); break;
        case SAFE_MODE_NO_VELLOX: own = ZO_ERROR_TEXT("VELLOX drive could not be found or created."); break;
        case SAFE_MODE_PROGRAMMATIC:
            own = ZO_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
            break;
        case SAFE_MODE_STACK_OVERFLOW: own = ZO_ERROR_TEXT("Stack overflow. Increase stack size."); break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            own = ZO_ERROR_TEXT("Boot device must be first (interface #0).");
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            own = ZO_ERROR_TEXT("USB devices need more endpoints than are available.");
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            own = ZO_ERROR_TEXT("USB devices specify too many interface names.");
            break;
        case SAFE_MODE_USER: own = ZO_ERROR_TEXT("You pressed the reset button during boot."); break;
        case SAFE_MODE_WATCHDOG: own = ZO_ERROR_TEXT("Internal watchdog timer expired."); break;
        default: break;
    }
    if (own != ZO_ERROR_TEXT_NULL) {
        serial_write_compressed(own);
    } else {
        zo_rom_error_text_t crash;
        switch (reason) {
            case SAFE_MODE_FLASH_WRITE_FAIL: crash = ZO_ERROR_TEXT("Failed to write internal flash."); break;
            case SAFE_MODE_GC_ALLOC_OUTSIDE_VM: crash = ZO_ERROR_TEXT("Heap allocation when VM not running."); break;
            case SAFE_MODE_HARD_FAULT: crash = ZO_ERROR_TEXT("Hard fault: memory access or instruction error."); break;
            case SAFE_MODE_INTERRUPT_ERROR: crash = ZO_ERROR_TEXT("Interrupt error."); break;
            case SAFE_MODE_NLR_JUMP_FAIL: crash = ZO_ERROR_TEXT("NLR jump failed. Likely memory corruption."); break;
            case SAFE_MODE_NO_HEAP: crash = ZO_ERROR_TEXT("Unable to allocate to the heap."); break;
            case SAFE_MODE_SDK_FATAL_ERROR: crash = ZO_ERROR_TEXT("Third-party firmware fatal error."); break;
            default: crash = ZO_ERROR_TEXT("Unknown reason."); break;
        }
        serial_write_compressed(ZO_ERROR_TEXT("Tessra core code crashed hard. Whoops!\r\n"));
        serial_write_compressed(crash);
        serial_write_compressed(ZO_ERROR_TEXT("\r\nPlease file an issue with your program at "));
        serial_write(SAFE_MODE_ISSUE_TRACKER);
        serial_write(".");
    }
    serial_write_compressed(ZO_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}

// The status LED pin: one supervisor-owned digital output on P1_09 and a ring of the colours it showed.
#include "supervisor/shared/status_led.h"

#include "port/common-hal/digitalio/DigitalInOut.h"
#include "supervisor/shared/tick.h"

// Outside the GC heap: the LED is driven between runs, with no VM.
static digitalio_digitalinout_obj_t status_led;
static bool status_led_held = false;

static status_led_change_t history[STATUS_LED_HISTORY];
static size_t history_count = 0; // changes recorded in all; the ring keeps the newest

void status_led_set(uint32_t rgb) {
    history[history_count % STATUS_LED_HISTORY] = {supervisor_ticks_ms64(), rgb};
    history_count++;
    if (rgb == 0) {
        if (status_led_held) {
            // Releasing leaves a pin as it was, so the LED is put out first.
            common_hal_digitalio_digitalinout_set_value(&status_led, false);
            common_hal_digitalio_digitalinout_deinit(&status_led);
            status_led_held = false;
        }
        return;
    }
    if (!status_led_held) {
        if (common_hal_digitalio_digitalinout_construct(&status_led, &pin_P1_09) != DIGITALINOUT_OK) {
            return;
        }
        status_led_held = true;
        (void)common_hal_digitalio_digitalinout_switch_to_output(&status_led, true, DRIVE_MODE_PUSH_PULL);
    }
    common_hal_digitalio_digitalinout_set_value(&status_led, true);
}

size_t status_led_history(status_led_change_t *out, size_t max) {
    size_t kept = history_count < STATUS_LED_HISTORY ? history_count : STATUS_LED_HISTORY;
    size_t n = kept < max ? kept : max;
    size_t first = history_count - kept;
    for (size_t i = 0; i < n; i++) {
        out[i] = history[(first + i) % STATUS_LED_HISTORY];
    }
    return n;
}

void status_led_history_clear() { history_count = 0; }

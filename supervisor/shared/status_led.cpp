// The status LED pin: one supervisor-owned digital output on P1_09.
#include "supervisor/shared/status_led.h"

#include "port/common-hal/digitalio/DigitalInOut.h"

// Outside the GC heap: the LED is driven between runs, with no VM.
static digitalio_digitalinout_obj_t status_led;
static bool status_led_held = false;

void status_led_set(uint32_t rgb) {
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

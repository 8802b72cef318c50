// The status LED pin: the board's single-colour LED on P1_09, lit for any non-black colour, with a history for tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Shows an already brightness-scaled 0xRRGGBB colour: the pin is taken as a push-pull output
// on first use and driven high for any non-zero colour; 0 puts the LED out and releases the pin.
void status_led_set(uint32_t rgb);

// One change the LED saw: the time in ms and the colour shown.
struct status_led_change_t {
    uint64_t time_ms;
    uint32_t rgb;
};
// Number of changes kept; older ones are dropped.
inline constexpr size_t STATUS_LED_HISTORY = 64;
// Changes recorded since the last clear, oldest first, at most max.
size_t status_led_history(status_led_change_t *out, size_t max);
void status_led_history_clear();

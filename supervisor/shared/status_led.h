// The status LED pin: the board's single-colour LED on P1_09, lit for any non-black colour.
#pragma once

#include <cstdint>

// Shows an already brightness-scaled 0xRRGGBB colour: the pin is taken as a push-pull output
// on first use and driven high for any non-zero colour; 0 puts the LED out and releases the
// pin. What the LED showed is seen at the pin (the GPIO stand-in keeps its history).
void status_led_set(uint32_t rgb);

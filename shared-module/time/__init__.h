// The time module's clock: uptime from the supervisor's tick, and delays that keep background work running.
#pragma once

#include <cstdint>

// Milliseconds since power-up.
uint64_t common_hal_time_monotonic_ms();
// Nanoseconds since power-up, from raw ticks (1/1024 s) and subticks (1/32768 s).
uint64_t common_hal_time_monotonic_ns();
// Waits ms milliseconds (any 64-bit count); returns early once an exception is pending.
void common_hal_time_delay_ms(uint64_t ms);

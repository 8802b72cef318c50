// The time module's clock: uptime in milliseconds and nanoseconds, and long delays.
#include "shared-module/time/__init__.h"

#include "port/supervisor/port.h"
#include "py/zostate.h"
#include "supervisor/shared/tick.h"

// 10^9 / 1024 = 976562.5 ns a raw tick: the half is added as ticks / 2.
#define NS_PER_TICK (976562u)
// 10^9 / 32768 = 30517.6 ns a subtick, rounded.
#define NS_PER_SUBTICK (30518u)

uint64_t common_hal_time_monotonic_ms() { return supervisor_ticks_ms64(); }

uint64_t common_hal_time_monotonic_ns() {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // ticks x 976562 stays below 2^64 for more than 500 years of uptime.
    return ticks * NS_PER_TICK + ticks / 2 + static_cast<uint64_t>(subticks) * NS_PER_SUBTICK;
}

void common_hal_time_delay_ms(uint64_t ms) {
    // The supervisor's delay takes 32 bits; a longer wait is a series of them, each of which
    // ends at once when an exception (Ctrl-C, a reload) arrives.
    while (ms > 0) {
        uint32_t chunk = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
        zo_hal_delay_ms(chunk);
        ms -= chunk;
        if (__atomic_load_n(&ZO_STATE_THREAD(zo_pending_exception), __ATOMIC_SEQ_CST) != ZO_OBJ_NULL) {
            return;
        }
    }
}

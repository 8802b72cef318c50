// The port's time base, the supervisor tick timer, and idling the main thread until woken.

#include "port/supervisor/port.h"

#include "platform/kernel.h"

// The supervisor's tick lives with the background work. A weak reference: in a program
// without it (a unit test of the port alone) the tick timer runs and does nothing.
extern void supervisor_tick() __attribute__((weak));

namespace {

constexpr platform_ticks_t KERNEL_TICKS_PER_RAW_TICK = PLATFORM_CLOCK_HZ / PORT_RAW_TICKS_PER_SECOND;
static_assert(KERNEL_TICKS_PER_RAW_TICK == PORT_SUBTICKS_PER_TICK, "a subtick is one kernel tick");

// The one event bit of main_needed.
constexpr uint32_t MAIN_WAKE = 1;

platform_timer_t tick_timer;
// Zero-initialised is a valid event with no bit set, so a wake before port_init is kept.
platform_event_t main_needed;
// The next idle's deadline in kernel ticks (main thread only).
platform_ticks_t next_timeout = PLATFORM_FOREVER;

void tick_function(platform_timer_t *) {
    if (supervisor_tick != nullptr) {
        supervisor_tick();
    }
}

} // namespace

void port_tick_init() { platform_timer_init(&tick_timer, tick_function, nullptr); }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    platform_ticks_t now = platform_clock_ticks();
    if (subticks != nullptr) {
        *subticks = uint8_t(now % KERNEL_TICKS_PER_RAW_TICK);
    }
    return now / KERNEL_TICKS_PER_RAW_TICK;
}

void port_enable_tick() {
    platform_timer_start(&tick_timer, KERNEL_TICKS_PER_RAW_TICK, KERNEL_TICKS_PER_RAW_TICK);
}

void port_disable_tick() { platform_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    // In 64 bits: a 32-bit product would wrap for waits over two minutes and wake far early.
    platform_ticks_t deadline = platform_deadline_after(platform_ticks_t(ticks) * KERNEL_TICKS_PER_RAW_TICK);
    if (deadline < next_timeout) {
        next_timeout = deadline;
    }
}

void port_idle_until_interrupt() {
    (void)platform_event_wait_any(&main_needed, MAIN_WAKE, true, next_timeout);
    next_timeout = PLATFORM_FOREVER;
}

void port_wake_main_task() { platform_event_set(&main_needed, MAIN_WAKE); }

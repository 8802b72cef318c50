// The supervisor's time base, its 1024 Hz tick of periodic housekeeping, and delays that keep
// that housekeeping running.
//
// Time is counted in the port's raw ticks (1/1024 s) and subticks (1/32 of a raw tick). The
// tick runs only while something needs it (a pending drive flush, a display refreshing on
// its own); each tick counts down the delayed flush and queues one background tick, so
// however many ticks pass while the main thread is busy, it runs the periodic work once.
#pragma once

#include <cstdint>

// Milliseconds since power-up: raw ticks x 1000 / 1024, rounded down.
uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();

// Counted switch of the tick: it runs while enables outnumber disables. Any thread.
void supervisor_enable_tick();
void supervisor_disable_tick();
// Whether the tick is running (for tests and diagnostics).
bool supervisor_tick_is_enabled();

// The tick's work, called by the port's timer once a raw tick (declared in port.h too).
void supervisor_tick();
// The periodic work on the main thread: display refreshes, the drive flush when due.
void supervisor_background_tick();
// Raw ticks at the end of the last background tick.
uint64_t supervisor_last_finished_tick();

// Waits ms milliseconds, running background work meanwhile. Returns early once an exception
// (Ctrl-C, a reload) is pending, without raising it: the caller's next check does.
void zo_hal_delay_ms(uint32_t ms);

// Reload requests, the run reason, and the auto-reload trigger with its quiet delay.
#include "supervisor/shared/reload.h"

#include <atomic>

#include "py/runtime.h"
#include "supervisor/shared/tick.h"

// The words below are written from the USB drive's thread as well as the main thread.
static std::atomic<supervisor_run_reason_t> run_reason{RUN_REASON_STARTUP};
static std::atomic<bool> autoreload_enabled{false};
static std::atomic<uint32_t> autoreload_suspended{0};
// Milliseconds of the last trigger; 0 means none is pending, so a trigger at time 0 is kept as 1.
static std::atomic<uint32_t> last_autoreload_trigger{0};

// ---- Functions other files call ----

void supervisor_set_run_reason(supervisor_run_reason_t reason) { run_reason.store(reason); }

supervisor_run_reason_t supervisor_get_run_reason() { return run_reason.load(); }

void reload_initiate(supervisor_run_reason_t reason) {
    run_reason.store(reason);
    zo_obj_exception_t *exc = &ZO_STATE_VM(zo_reload_exception);
    // Each request starts with an empty traceback, so one caught earlier shows no old frames.
    exc->traceback = const_cast<zo_obj_traceback_t *>(&zo_const_empty_traceback_obj);
    zo_sched_exception(ZO_OBJ_FROM_PTR(exc)); // also wakes the main thread
}

void autoreload_trigger() {
    if (!autoreload_enabled.load() || autoreload_suspended.load() != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t previous = last_autoreload_trigger.exchange(now == 0 ? 1 : now);
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready() {
    uint32_t last = last_autoreload_trigger.load();
    if (last == 0 || autoreload_suspended.load() != 0) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t elapsed = now - last; // modular, so exact across a wrap of the 32-bit clock
    return elapsed > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending() { return last_autoreload_trigger.load() != 0; }

void autoreload_reset() { last_autoreload_trigger.store(0); }

void autoreload_enable() {
    autoreload_enabled.store(true);
    last_autoreload_trigger.store(0);
}

void autoreload_disable() { autoreload_enabled.store(false); }

bool autoreload_is_enabled() { return autoreload_enabled.load(); }

void autoreload_suspend(uint32_t mask) { autoreload_suspended.fetch_or(mask); }

void autoreload_resume(uint32_t mask) { autoreload_suspended.fetch_and(~mask); }

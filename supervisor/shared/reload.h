// Reload requests and auto-reload: restarting the user's program shortly after the drive changes.
//
// A reload is an exception: the request stores the reason for the next run, makes the VM's
// preallocated reload exception pending and wakes the main thread; the interpreter raises it
// at its next check and the run cycle restarts the program. Auto-reload turns the USB host's
// writes into such requests. The first trigger stops the program at once; each later one
// moves the trigger time forward, and the run cycle starts the program again only once the
// writes have been quiet for AUTORELOAD_DELAY_MS.
#pragma once

#include <cstdint>

// Why the current run started; kept across runs, readable from Python.
enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

// Reasons auto-reload is held off (bits; several may be set at once).
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1, // the REPL is running
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4, // the USB host is writing to the drive
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Long enough that a host saving a file in several writes restarts the program once, short
// enough that the restart feels immediate.
inline constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

void supervisor_set_run_reason(supervisor_run_reason_t reason);
supervisor_run_reason_t supervisor_get_run_reason();

// Stores the reason and makes the reload exception pending. Any context.
void reload_initiate(supervisor_run_reason_t run_reason);

// A change on the drive: requests a reload unless auto-reload is off or suspended. Any context.
void autoreload_trigger();
// A trigger is pending, nothing suspends, and the writes have been quiet for the delay.
bool autoreload_ready();
bool autoreload_pending();
// Forgets a pending trigger.
void autoreload_reset();
// Turns auto-reload on and forgets a pending trigger.
void autoreload_enable();
// Turns it off; a pending trigger stays.
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);

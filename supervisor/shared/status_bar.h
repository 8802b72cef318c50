// Status bar: a one-line summary of what the board is doing, written as the terminal's title.
#pragma once

#include "py/obj.h"

// The object behind supervisor.status_bar: where the status bar is shown.
struct supervisor_status_bar_obj_t {
    zo_obj_base_t base;
    bool console; // on the serial console
    bool display; // on the display terminal's status line
    bool updated; // written at least once
};

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

// Provided by the run cycle: writes the current activity (file name, "REPL", the place of the
// last exception, or "Done") with serial_write.
void supervisor_execution_status() __attribute__((weak));
// Provided by the display terminal when linked: empties its status line.
void supervisor_terminal_clear_status_bar() __attribute__((weak));

void supervisor_status_bar_init();
// Writes the status bar now (or records that an update is due while suspended).
void supervisor_status_bar_update();
// Queues an update for the main thread; with force_dirty the update happens even if nothing
// else asked for one. Any context.
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();
// Writes an empty title (unless suspended).
void supervisor_status_bar_clear();

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);

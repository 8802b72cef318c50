// Background work queue: one-shot callbacks that any context may add and the main thread runs.
//
// Interrupt handlers, timer callbacks and driver threads may not run Python or touch the VM.
// When they have work for the main thread they queue a record here; the main thread runs the
// queue at its safe points (the interpreter's pending checks, the console wait, delays, the
// run cycle's idle loop). Records belong to whoever queues them (a static, or a field of a
// long-lived object), so queueing never allocates and is safe from any context.
#pragma once

#include <cstddef>

typedef void (*background_callback_fun_t)(void *data);

// Both links are null while the record is not queued. Only the queue writes them.
struct background_callback_t {
    background_callback_fun_t fun; // may be null: nothing is called
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Stores fun and data in cb and queues it.
void background_callback_add(background_callback_t *cb, background_callback_fun_t fun, void *data);
// Queues cb with the fun and data it holds, unless it is already queued, and wakes the main
// thread. Any context.
void background_callback_add_core(background_callback_t *cb);
// Runs every callback queued so far (main thread only). Returns at once when called from
// inside a callback; records queued while the queue runs wait for the next run.
void background_callback_run_all();
// Whether anything is queued.
bool background_callback_pending();
// Between runs: forgets queued records that live in the GC heap or whose data does.
void background_callback_reset();
// GC root hook: marks the data of every queued record (and of a batch being run).
void background_callback_gc_collect();

// The critical section that guards the queue and the supervisor's other shared words: the
// interrupt mask on the board, a lock word on the host. Nestable within one context; keep it
// short and never hold it across a non-local return. Ending one more time than it was
// begun is a firmware fault and resets into safe mode.
void background_callback_begin_critical_section();
void background_callback_end_critical_section();

// Background work queue: one-shot callbacks that any context may add and the main thread runs.
//
// Only the entry point the object core needs is declared here so far; the queue itself (its
// record type, add, reset, lock and unlock) joins this header with the background-work code.
#pragma once

// Runs every callback queued so far (main thread only). Returns at once when called from
// inside a callback.
void background_callback_run_all();

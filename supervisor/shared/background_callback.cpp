// Background work queue: the list of queued callback records, its critical section, and running it.
#include "supervisor/shared/background_callback.h"

#include <atomic>
#include <thread>

#include "port/supervisor/port.h"
#include "py/gc.h"
#include "supervisor/shared/safe_mode.h"

// ---- The critical section ----
//
// On the board the contexts that queue work are interrupts, and masking them is the lock.
// Here they are threads (timer, drive, console), so one lock word stands for the mask and
// each thread counts its own nesting, as a masked CPU would. Holders keep it for a handful of
// pointer stores, so a waiter only yields its time slice and tries again.

static std::atomic<bool> critical_section_taken{false};
// Nesting depth of the calling thread; zero-initialised, so no start-up code is needed.
static thread_local unsigned critical_section_depth = 0;

// ---- Queue state (links and the prevention count change only inside the critical section) ----

static background_callback_t *callback_head = nullptr;
static background_callback_t *callback_tail = nullptr;
// Non-zero while the queue runs: callbacks never nest.
static int background_prevention_count = 0;
// The rest of the batch being run: taken off the queue but not yet called, so the collector
// must still see it (a callback may allocate and collect).
static background_callback_t *running_rest = nullptr;

static bool is_queued(const background_callback_t *cb) { return cb->prev != nullptr || callback_head == cb; }

// ---- Functions other files call ----

void background_callback_begin_critical_section() {
    if (critical_section_depth++ == 0) {
        bool expected = false;
        while (!critical_section_taken.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
            expected = false;
            std::this_thread::yield();
        }
    }
}

void background_callback_end_critical_section() {
    if (critical_section_depth == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    if (--critical_section_depth == 0) {
        critical_section_taken.store(false, std::memory_order_release);
    }
}

void background_callback_add(background_callback_t *cb, background_callback_fun_t fun, void *data) {
    // Stored inside the section: the main thread may be reading a queued record right now.
    background_callback_begin_critical_section();
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
    background_callback_end_critical_section();
}

void background_callback_add_core(background_callback_t *cb) {
    background_callback_begin_critical_section();
    if (is_queued(cb)) {
        background_callback_end_critical_section();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    }
    if (callback_head == nullptr) {
        callback_head = cb;
    }
    callback_tail = cb;
    background_callback_end_critical_section();
    port_wake_main_task(); // a main thread idling in port_idle_until_interrupt runs it now
}

bool background_callback_pending() { return __atomic_load_n(&callback_head, __ATOMIC_ACQUIRE) != nullptr; }

void background_callback_run_all() {
    if (!background_callback_pending()) {
        return;
    }
    background_callback_begin_critical_section();
    if (background_prevention_count != 0) {
        background_callback_end_critical_section();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_fun_t fun = cb->fun;
        void *data = cb->data;
        background_callback_t *next = cb->next;
        // From here the record may be queued again; that queues it for the next run.
        cb->next = nullptr;
        cb->prev = nullptr;
        running_rest = next;
        background_callback_end_critical_section();
        if (fun != nullptr) {
            fun(data);
        }
        background_callback_begin_critical_section();
        cb = running_rest; // a reset from inside a callback may have emptied the batch
    }
    running_rest = nullptr;
    if (background_prevention_count > 0) { // a reset from a callback has cleared it already
        background_prevention_count -= 1;
    }
    background_callback_end_critical_section();
}

void background_callback_reset() {
    background_callback_begin_critical_section();
    // The rest of a batch being run when the VM ends is dropped with it: its records are
    // no longer linked anywhere.
    for (background_callback_t *cb = running_rest; cb != nullptr;) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        cb = next;
    }
    running_rest = nullptr;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = callback_tail;
            if (callback_tail != nullptr) {
                callback_tail->next = cb;
            } else {
                callback_head = cb;
            }
            callback_tail = cb;
        }
        cb = next;
    }
    background_prevention_count = 0;
    background_callback_end_critical_section();
}

void background_callback_gc_collect() {
    // Only the main thread (this one) removes records, so a record read here stays linked;
    // other contexts only append, which the section orders against the reads of next.
    for (int list = 0; list < 2; list++) {
        background_callback_begin_critical_section();
        background_callback_t *cb = list == 0 ? callback_head : running_rest;
        while (cb != nullptr) {
            void *data = cb->data;
            background_callback_end_critical_section();
            // Marking may take long, so it runs outside the section. A record that is itself
            // a heap block is kept too.
            gc_collect_ptr(data);
            gc_collect_ptr(cb);
            background_callback_begin_critical_section();
            cb = cb->next;
        }
        background_callback_end_critical_section();
    }
}

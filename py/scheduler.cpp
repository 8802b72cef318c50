// Pending exceptions: Ctrl-C and reload requests handed to the interpreter from other contexts.
//
// Another context (the console receive path, the auto-reload timer) only ever writes one
// word, the pending exception, and wakes the main thread; the interpreter takes the word at
// its next check. The exceptions put there are preallocated, so nothing is allocated from
// interrupt context. Taking the word is one atomic exchange, which is what disabling
// interrupts around the read and the clear would achieve, without a lock.
#include "py/runtime.h"

// Port service (port/supervisor): ends the main thread's current or next sleep at once.
void port_wake_main_task();

static void set_pending(zo_obj_t exc) {
    __atomic_store_n(&ZO_STATE_THREAD(zo_pending_exception), exc, __ATOMIC_SEQ_CST);
}

void zo_sched_exception(zo_obj_t exc) {
    set_pending(exc);
    port_wake_main_task();
}

void zo_sched_keyboard_interrupt() {
    // each interrupt starts with an empty traceback, so entries of an earlier one never show
    ZO_STATE_VM(zo_kbd_exception).traceback = const_cast<zo_obj_traceback_t *>(&zo_const_empty_traceback_obj);
    zo_sched_exception(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception)));
}

void zo_handle_pending_internal(zo_handle_pending_behaviour_t behaviour) {
    // This build queues no Python callbacks, so behaviour 0 has nothing to do.
    if (behaviour == ZO_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    zo_obj_t exc = __atomic_exchange_n(&ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL, __ATOMIC_SEQ_CST);
    if (exc != ZO_OBJ_NULL && behaviour == ZO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_raise(exc);
    }
}

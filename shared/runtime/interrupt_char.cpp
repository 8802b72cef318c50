// The interrupt character and the check for a pending interrupt.

#include "shared/runtime/interrupt_char.h"

#include "py/zostate.h"

// Written by the main thread, read by the console receive path: one aligned word.
int zo_interrupt_char = -1;

void zo_hal_set_interrupt_char(int c) { __atomic_store_n(&zo_interrupt_char, c, __ATOMIC_RELAXED); }

bool zo_hal_is_interrupted() {
    return __atomic_load_n(&ZO_STATE_THREAD(zo_pending_exception), __ATOMIC_RELAXED) != ZO_OBJ_NULL;
}

// C-stack depth control (keeps the stack top the collector scans to and the recursion check).
#include "py/gc.h"
#include "py/runtime.h"
#include "py/zostate.h"

// The address of a local of the calling frame: how deep the C stack is right now.
static inline __attribute__((always_inline)) char *stack_here() {
    return static_cast<char *>(__builtin_frame_address(0));
}

// The top is this function's own frame: everything its caller calls afterwards lies below
// it and is scanned, while the caller itself must hold no heap pointer of its own (the run
// cycle calls this first and then sets the real top with zo_stack_set_top).
__attribute__((noinline)) void zo_stack_ctrl_init() { ZO_STATE_THREAD(stack_top) = stack_here(); }

void zo_stack_set_top(void *top) { ZO_STATE_THREAD(stack_top) = static_cast<char *>(top); }

void zo_stack_set_limit(size_t limit) { ZO_STATE_THREAD(stack_limit) = limit; }

size_t zo_stack_usage() {
    // The stack grows down from its top.
    return static_cast<size_t>(ZO_STATE_THREAD(stack_top) - stack_here());
}

void zo_cstack_check() {
    // A limit of 0 means none was set (no run has started): nothing to check against.
    size_t limit = ZO_STATE_THREAD(stack_limit);
    if (limit != 0 && zo_stack_usage() >= limit) {
        zo_raise_recursion_depth();
    }
}

// Non-local return, the portable half: linking records, jump callbacks and the jump itself.
#include "py/nlr.h"

#include "py/zostate.h"
#include "supervisor/shared/safe_mode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// The C stack grows downwards: a node pushed after a record lies below it.
static bool lies_deeper(const void *node, const void *record) {
    return reinterpret_cast<uintptr_t>(node) < reinterpret_cast<uintptr_t>(record);
}

extern "C" unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    nlr->prev = ZO_STATE_THREAD(nlr_top);
    nlr->pystack = ZO_STATE_THREAD(pystack_cur);
    ZO_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop() {
    ZO_STATE_THREAD(nlr_top) = ZO_STATE_THREAD(nlr_top)->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = ZO_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    ZO_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = ZO_STATE_THREAD(nlr_jump_callback_top);
    ZO_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *node;
    while ((node = ZO_STATE_THREAD(nlr_jump_callback_top)) != nullptr && lies_deeper(node, nlr)) {
        // unlink first: a callback that raises must not find itself again
        ZO_STATE_THREAD(nlr_jump_callback_top) = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = ZO_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    ZO_STATE_THREAD(pystack_cur) = static_cast<byte *>(top->pystack);
    ZO_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // the frames between here and the record are abandoned: forget their poisoned redzones
    __asan_handle_no_return();
#endif
    nlr_jump_resume(top);
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

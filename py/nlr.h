// Non-local return: handler records on the C stack and the jump that unwinds to them.
//
// Code that can handle an exception pushes a record; raising stores the exception in the
// newest record and resumes where it was pushed, as setjmp/longjmp do. The resume context
// is a plain 10-word array filled by our own register capture (no reliance on the layout of
// the C library's jmp_buf): the return address, the callee-saved registers and the stack
// pointer. Nothing with a non-trivial destructor and no held lock may be live across a push
// and the jump that returns to it.
#pragma once

#include <cstddef>
#include <cstdint>

#define NLR_REG_COUNT (10)

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the exception delivered
    uintptr_t regs[NLR_REG_COUNT];
    void *pystack;
};
static_assert(sizeof(nlr_buf_t) == 13 * sizeof(void *), "a handler record is 13 words");

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(nlr_jump_callback_node_t *ctx);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};
struct nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    void *globals; // zo_obj_dict_t *
    void *locals;
};
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};

// Saves the resume context. Returns 0 on the push, 1 when resumed by a jump.
extern "C" unsigned int nlr_push_tail(nlr_buf_t *buf);
extern "C" unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
void nlr_pop();
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val); // no handler: the port restarts into safe mode

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// Raise through the newest handler (py/nlr.cpp checks that one exists).
#define nlr_raise(val) (nlr_jump(ZO_OBJ_TO_PTR<void>(val)))

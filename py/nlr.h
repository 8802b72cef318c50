// Non-local return: handler records on the C stack and the jump that unwinds to them.
//
// Code that can handle an exception pushes a record; raising stores the exception in the
// newest record and resumes where it was pushed, as setjmp/longjmp do. The resume context
// is a plain 10-word array filled by our own register capture (no reliance on the layout of
// the C library's jmp_buf): the return address, the callee-saved registers and the stack
// pointer. Nothing with a non-trivial destructor and no held lock may be live across a push
// and the jump that returns to it.
//
// nlr_push is a bare function written in assembly for each processor (py/nlr_x86.cpp,
// py/nlr_thumb.cpp): it stores the caller's registers into the record without building a
// frame of its own, then tail-jumps to nlr_push_tail, which links the record and returns 0
// straight to the caller. A jump restores those registers and makes the same call return 1.
// Locals of the pushing function that change after the push and are read after a jump must
// be volatile, as with setjmp.
#pragma once

#include <cstddef>
#include <cstdint>

#define NLR_REG_COUNT (10)

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val; // the exception delivered
    uintptr_t regs[NLR_REG_COUNT];
    void *pystack; // the frame-stack top at push time, restored by a jump
#if defined(__ARM_PCS_VFP)
    // With the hard-float call convention s16-s31 are callee-saved too: a jump skips the
    // epilogues that would restore them, so the record must carry them.
    uint32_t fp_regs[16];
#endif
};
#if defined(__ARM_PCS_VFP)
static_assert(sizeof(nlr_buf_t) == 29 * sizeof(void *), "a handler record is 13 words plus s16-s31");
#else
static_assert(sizeof(nlr_buf_t) == 13 * sizeof(void *), "a handler record is 13 words");
#endif
// The assembly in the processor files addresses these fields by offset.
static_assert(offsetof(nlr_buf_t, ret_val) == 4 && offsetof(nlr_buf_t, regs) == 8 && offsetof(nlr_buf_t, pystack) == 48);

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
extern "C" unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
// Second half of nlr_push (links the record); only the assembly of nlr_push calls it.
extern "C" __attribute__((visibility("hidden"))) unsigned int nlr_push_tail(nlr_buf_t *buf);
void nlr_pop();
[[noreturn]] void nlr_jump(void *val);
[[noreturn]] void nlr_jump_fail(void *val); // no handler: the port restarts into safe mode
// Processor part of a jump: reloads the registers saved in buf; nlr_push then returns 1.
[[noreturn]] void nlr_jump_resume(nlr_buf_t *buf);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);

// Raise through the newest handler (py/nlr.cpp checks that one exists).
#define nlr_raise(val) (nlr_jump(ZO_OBJ_TO_PTR<void>(val)))

// Non-local return for ARM Thumb-2 (Cortex-M4F): capture and restore of the resume context.
//
// regs[] layout: 0 return address (lr, Thumb bit set), 1-8 r4-r11, 9 sp. With the hard-float
// call convention s16-s31 go to fp_regs as well.
#include "py/nlr.h"

#if defined(__thumb2__)

static_assert(offsetof(nlr_buf_t, regs) == 8, "the assembly addresses regs at offset 8");
#if defined(__ARM_PCS_VFP)
static_assert(offsetof(nlr_buf_t, fp_regs) == 52, "the assembly addresses fp_regs at offset 52");
#endif

// No frame of its own: r0 (buf) and lr still hold the caller's values when it tail-branches
// to nlr_push_tail, which therefore returns 0 straight to the caller.
extern "C" __attribute__((naked)) unsigned int nlr_push(nlr_buf_t *buf) {
    (void)buf;
    __asm__ volatile(
        "str lr, [r0, #8]\n"
        "str r4, [r0, #12]\n"
        "str r5, [r0, #16]\n"
        "str r6, [r0, #20]\n"
        "str r7, [r0, #24]\n"
        "str r8, [r0, #28]\n"
        "str r9, [r0, #32]\n"
        "str r10, [r0, #36]\n"
        "str r11, [r0, #40]\n"
        "mov r1, sp\n"
        "str r1, [r0, #44]\n"
#if defined(__ARM_PCS_VFP)
        "add r1, r0, #52\n"
        "vstmia r1, {s16-s31}\n"
#endif
        "b nlr_push_tail\n");
}

void nlr_jump_resume(nlr_buf_t *buf) {
    __asm__ volatile(
        "mov r0, %0\n"
#if defined(__ARM_PCS_VFP)
        "add r1, r0, #52\n"
        "vldmia r1, {s16-s31}\n"
#endif
        "ldr r4, [r0, #12]\n"
        "ldr r5, [r0, #16]\n"
        "ldr r6, [r0, #20]\n"
        "ldr r7, [r0, #24]\n"
        "ldr r8, [r0, #28]\n"
        "ldr r9, [r0, #32]\n"
        "ldr r10, [r0, #36]\n"
        "ldr r11, [r0, #40]\n"
        "ldr r1, [r0, #44]\n"
        "mov sp, r1\n"
        "ldr lr, [r0, #8]\n"
        "movs r0, #1\n"
        "bx lr\n"
        :
        : "r"(buf)
        : "memory");
    __builtin_unreachable();
}

#endif

// Non-local return for i386: capture and restore of the resume context in assembly.
//
// regs[] layout: 0 return address, 1 ebp, 2 esp as it is after nlr_push returns, 3 ebx,
// 4 edi, 5 esi (the cdecl callee-saved set); the remaining words are unused here.
#include "py/nlr.h"

#if defined(__i386__)

// Offsets into nlr_buf_t used by the assembly below (regs start at byte 8).
static_assert(offsetof(nlr_buf_t, regs) == 8, "the assembly addresses regs at offset 8");

// No frame of its own, so the registers stored are exactly the caller's. The tail jump
// leaves the caller's return address and argument in place: nlr_push_tail returns 0 to
// the caller directly.
extern "C" __attribute__((naked)) unsigned int nlr_push(nlr_buf_t *buf) {
    (void)buf;
    __asm__ volatile(
        "movl 4(%esp), %edx\n"  // buf
        "movl (%esp), %eax\n"   // return address
        "movl %eax, 8(%edx)\n"
        "movl %ebp, 12(%edx)\n"
        "leal 4(%esp), %eax\n"  // the stack pointer once the return has popped the address
        "movl %eax, 16(%edx)\n"
        "movl %ebx, 20(%edx)\n"
        "movl %edi, 24(%edx)\n"
        "movl %esi, 28(%edx)\n"
        "jmp nlr_push_tail\n");
}

void nlr_jump_resume(nlr_buf_t *buf) {
    // Jump, rather than return, to the saved address: the word below the saved stack pointer
    // where the call had put it has long been reused by the caller's later calls.
    __asm__ volatile(
        "movl 12(%%edx), %%ebp\n"
        "movl 16(%%edx), %%esp\n"
        "movl 20(%%edx), %%ebx\n"
        "movl 24(%%edx), %%edi\n"
        "movl 28(%%edx), %%esi\n"
        "movl $1, %%eax\n"
        "jmp *8(%%edx)\n"
        :
        : "d"(buf)
        : "memory");
    __builtin_unreachable();
}

#endif

// Register capture for the collector (keeps the per-processor assembly and the stack scan).
#include "py/gc_regs.h"

#include "py/gc.h"
#include "py/zostate.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// The conservative scan reads every stack word, including uninitialised ones and the
// sanitizer's red zones around locals: it must not be instrumented, and it reads through a
// volatile pointer so that the compiler cannot reason about those words either.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address)) static void gc_scan_words(const uintptr_t *from, const uintptr_t *to) {
    for (const volatile uintptr_t *p = from; p < to; ++p) {
        gc_collect_ptr(reinterpret_cast<void *>(*p));
    }
}
#endif

// Scans one word found on the stack. When the sanitizer keeps locals on its "fake stack"
// (detect_stack_use_after_return), a real-stack word that points into a fake frame stands
// for that frame, whose words are scanned as well.
__attribute__((no_sanitize_address)) static void gc_scan_stack_word(uintptr_t word, void *fake_stack) {
    gc_collect_ptr(reinterpret_cast<void *>(word));
#if defined(__SANITIZE_ADDRESS__)
    void *beg = nullptr;
    void *end = nullptr;
    if (fake_stack != nullptr &&
        __asan_addr_is_in_fake_stack(fake_stack, reinterpret_cast<void *>(word), &beg, &end) != nullptr) {
        gc_scan_words(static_cast<const uintptr_t *>(beg), static_cast<const uintptr_t *>(end));
    }
#else
    (void)fake_stack;
#endif
}

__attribute__((no_sanitize_address)) static void gc_scan_stack(const uintptr_t *from, const uintptr_t *to) {
#if defined(__SANITIZE_ADDRESS__)
    void *fake_stack = __asan_get_current_fake_stack();
#else
    void *fake_stack = nullptr;
#endif
    for (const volatile uintptr_t *p = from; p < to; ++p) {
        gc_scan_stack_word(*p, fake_stack);
    }
}

__attribute__((noinline)) void gc_helper_get_regs(gc_helper_regs_t regs) {
    for (size_t i = 0; i < GC_HELPER_REGS_COUNT; ++i) {
        regs[i] = 0;
    }
#if defined(__i386__)
    // cdecl's callee-saved registers, then the stack pointer.
    __asm__ volatile("movl %%ebx, 0(%0)\n\t"
                     "movl %%esi, 4(%0)\n\t"
                     "movl %%edi, 8(%0)\n\t"
                     "movl %%ebp, 12(%0)\n\t"
                     "movl %%esp, 16(%0)\n\t"
                     :
                     : "a"(regs) // a caller-saved base, so no callee-saved value is displaced
                     : "memory");
#elif defined(__arm__) && defined(__thumb2__)
    // AAPCS callee-saved r4-r11; sp cannot be in a Thumb-2 store list, so it goes through r12.
    // The base is pinned to caller-saved r0, so no callee-saved value is displaced.
    register uintptr_t *base __asm__("r0") = regs;
    __asm__ volatile("stmia %0, {r4-r11}\n\t"
                     "mov r12, sp\n\t"
                     "str r12, [%0, #32]\n\t"
                     :
                     : "r"(base)
                     : "r12", "memory");
#else
#error "register capture for the collector is not written for this processor"
#endif
}

void gc_helper_scan_regs_and_stack(const uintptr_t *regs) {
    // The stack grows down: the capture is the lowest live data, the top is above it.
    gc_scan_stack(regs, reinterpret_cast<const uintptr_t *>(ZO_STATE_THREAD(stack_top)));
}

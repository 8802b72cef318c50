// Register capture for the collector: the callee-saved registers and the stack pointer as words.
//
// A caller further up the C stack may hold its only reference to a heap object in a
// callee-saved register. Copying those registers into an array on the stack and scanning
// from that array up to the stack top covers them and the whole stack in one pass. The
// capture is our own inline assembly: a C library jmp_buf may mangle the values it keeps.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the largest register set we capture (Thumb-2: r4-r11 and sp, nine words).
#define GC_HELPER_REGS_COUNT (10)
typedef uintptr_t gc_helper_regs_t[GC_HELPER_REGS_COUNT];

// Fills regs with the callee-saved registers and the stack pointer; unused words are zero.
// The collector captures them first thing, before its own work leaves heap addresses in
// those registers (a stale one would keep a dead object alive).
void gc_helper_get_regs(gc_helper_regs_t regs);

// Scans, as roots, every word from `regs` (a capture in a local array of the caller, which
// must keep its locals on the real stack) up to ZO_STATE_THREAD(stack_top): the registers,
// then the whole C stack above. Called by gc_collect between start and end.
void gc_helper_scan_regs_and_stack(const uintptr_t *regs);

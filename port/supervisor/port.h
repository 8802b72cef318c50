// Port services: the port heap, the raw time base and tick, sleep and wake of the main thread,
// the main thread's stack bounds, reset and the word kept across a reset.
//
// The port heap holds what lives outside a run's collected heap: each run's GC heap areas
// and Python frame stack, and supervisor data kept across runs. It is a TLSF allocator
// over the board's free RAM, with the system allocator behind it for when TLSF is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// ---- Start-up and reset ----

// Sets up the tick timer. Always no safe mode on this port.
safe_mode_t port_init();
// Resets the board (does not return).
[[noreturn]] void reset_cpu();
// Hooks of the run cycle: nothing to do on this port.
void reset_port();
void reset_port_early();
void port_boot_info();
void port_gc_collect();

// A word that survives reset_cpu (a power cycle clears it).
uint32_t port_get_saved_word();
void port_set_saved_word(uint32_t word);
bool port_boot_button_pressed();

// ---- Port heap ----

void port_heap_init();
// Host tools only, before port_heap_init: a port heap of size bytes in place of the board's
// (a larger one comes from the host). False when the host has no room.
[[nodiscard]] bool port_heap_set_region_size(size_t size);
// Null when neither TLSF nor the system allocator has room. dma_capable has no effect here:
// all RAM is reachable by DMA on this chip.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
// On failure returns null and keeps the old block.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request the port heap is sure to satisfy now (65536 without a TLSF pool).
size_t port_heap_get_largest_free_size();
// Bytes currently taken from TLSF, counting each block's real size.
size_t port_heap_get_used_size();
// Whether ptr lies in the TLSF region (as opposed to the system allocator's memory).
bool port_heap_in_pool(const void *ptr);

// Frees an object that may live in either heap: the GC heap while it can allocate, the port
// heap otherwise. None does nothing.
void vellox_free_obj(zo_obj_t obj);

// ---- Time ----

// Raw ticks are 1/1024 s; subticks (0-31) are 1/32768 s within the current raw tick.
inline constexpr uint32_t PORT_RAW_TICKS_PER_SECOND = 1024;
inline constexpr uint32_t PORT_SUBTICKS_PER_TICK = 32;

// subticks may be null.
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Sets up the tick timer (part of port_init).
void port_tick_init();
// Calls supervisor_tick() once a raw tick while enabled.
void port_enable_tick();
void port_disable_tick();
// The supervisor's tick work; runs on the timer thread.
void supervisor_tick();

// Asks the next idle to end within ticks raw ticks; the earliest request before an idle wins.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps until woken or until the requested deadline, then forgets the deadline.
void port_idle_until_interrupt();
// Ends the current idle, or the next one at once if none is in progress. Any thread.
void port_wake_main_task();

// ---- Stack ----

// The calling thread's stack: lowest address, and the top below which frames grow.
char *port_stack_get_limit();
char *port_stack_get_top();

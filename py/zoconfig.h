// Build configuration: the board's sizes and the switches that shape the core.
#pragma once

#include <cstddef>
#include <cstdint>

// The value word is one machine word; the firmware is built only for 32-bit targets.
static_assert(sizeof(void *) == 4, "Tessra is a 32-bit firmware: build with -m32 on the host");

// Heap blocks are 16 bytes: large enough for a small object with its type word,
// small enough that short strings and tuples waste little.
#define ZO_BYTES_PER_GC_BLOCK (16)

// The board's RAM plan (overridable by host tools through explicit options).
#define ZO_PORT_HEAP_SIZE (188376)        // free RAM after the statically used part
#define ZO_DEFAULT_HEAP_START_SIZE (8192) // the first GC heap area of a run
#define ZO_DEFAULT_PYSTACK_SIZE (2048)    // the Python frame stack of a run

// Mark stack entries: bounded memory for the collector; overflow is recovered by a rescan.
#define ZO_GC_STACK_SIZE (64)

// Reserve kept below the C-stack limit so the error path itself has room to run, and the
// calls a check point leads to (printing an item, say) before the next check. Sanitizer
// redzones make every frame several times larger, so those builds keep more.
#if defined(TESSRA_SANITIZE)
#define ZO_CSTACK_RESERVE (8192)
#else
#define ZO_CSTACK_RESERVE (1024)
#endif

#ifndef ZO_GC_COLLECT_EVERY_ALLOC
#define ZO_GC_COLLECT_EVERY_ALLOC (0) // test build: collect before every allocation
#endif

#ifndef ZO_GC_POISON_FREED
#define ZO_GC_POISON_FREED (0) // test build: fill freed blocks so stale readers fail loudly
#endif

// Firmware version text shown in banners and the status bar.
#define ZO_FIRMWARE_VERSION "Tessra 0.1.0"
#define ZO_BOARD_NAME "Vellox nRF52840"
#define ZO_MCU_NAME "nRF52840"
// The build's identification line: the prompt's banner and the first line of boot_out.txt.
#define ZO_BUILD_IDENTIFICATION ZO_FIRMWARE_VERSION " on " __DATE__ "; " ZO_BOARD_NAME " with " ZO_MCU_NAME
// The product's web site, named by help().
#define ZO_PRODUCT_WEBSITE "https://tessra.example/"

#ifndef ZO_VERIFY_COMPILED_CODE
#define ZO_VERIFY_COMPILED_CODE (0) // test builds: every compiled function passes the bytecode verifier
#endif

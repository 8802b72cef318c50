// The board as a host process: its arguments, its state directory, reset and the word kept across it.
#pragma once

#include <cstdint>

// The firmware's entry, run on the firmware thread (defined by the firmware's main.cpp).
void tessra_main();

// Remembers the process arguments for a reset (argv must live as long as the process) and
// takes over the saved word a reset left behind. Called first, before any thread starts:
// from then on SIGUSR1, and the shutdown, write the flash counters file (flash.h) for host
// tools.
void platform_process_init(int argc, char **argv);

// The directory holding the board's flash images, log and sockets ("" until set).
void platform_set_state_dir(const char *path);
const char *platform_state_dir();

// Work that must happen before the process image is replaced or ends (restoring the
// terminal, say). Returns false when the table of hooks is full.
typedef void (*platform_shutdown_hook_t)();
[[nodiscard]] bool platform_at_shutdown(platform_shutdown_hook_t hook);
// Runs the hooks once (later calls do nothing).
void platform_shutdown();

// Resets the board: runs the shutdown hooks and starts the firmware afresh by replacing
// the process image with the same program and arguments. Only the saved word survives.
[[noreturn]] void platform_reboot();

// A word that survives platform_reboot (not a power cycle: a fresh start reads 0).
uint32_t platform_saved_word();
void platform_set_saved_word(uint32_t word);

// The boot button, pressed by a test or tool through the control interface.
bool platform_boot_button_pressed();
void platform_set_boot_button(bool pressed);

// The console stand-in: the process's terminal in raw mode, or its standard streams when piped.
//
// A reader thread moves input bytes into a receive queue; output goes into a buffer that a
// writer thread drains, so writing never blocks the firmware. When the buffer is full (the
// terminal is paused and nobody reads) further output is dropped, as a serial port with no
// listener would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"

// Results of platform_console_read_byte besides a byte.
inline constexpr int PLATFORM_CONSOLE_TIMEOUT = -1;
inline constexpr int PLATFORM_CONSOLE_CLOSED = -2; // input ended and everything was read

// Puts a terminal into raw mode (restored at shutdown and on fatal signals) and starts the
// reader and writer threads. False if the threads cannot start.
[[nodiscard]] bool platform_console_start();
// Writes out what is buffered (waiting at most a short real time) and restores the terminal.
void platform_console_stop();
bool platform_console_is_terminal();

// Queues bytes for output; returns how many were taken (the rest were dropped).
size_t platform_console_write(const void *data, size_t len);
// Waits until the output buffer is empty, at most timeout_ms of real time.
void platform_console_flush(uint32_t timeout_ms);

// A byte of input, or TIMEOUT when the deadline passes first, or CLOSED.
int platform_console_read_byte(platform_ticks_t deadline);
size_t platform_console_rx_available();

// Sees every input byte before the queue does (the interrupt character, for instance);
// returns true when it consumed the byte. Runs on the reader thread.
typedef bool (*platform_console_rx_hook_t)(uint8_t byte);
void platform_console_set_rx_hook(platform_console_rx_hook_t hook);

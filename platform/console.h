// The board's serial lines on the host: the console (the terminal, piped standard streams or a
// pseudo-terminal) and the data port (a pseudo-terminal).
//
// Each line has a reader thread that moves input into a receive queue and a writer thread
// that drains an output buffer, so writing never blocks the firmware. When the output buffer
// is full (the terminal is paused, nobody reads) further output is dropped, as a serial port
// with no listener would drop it. When the receive queue is full the reader stops reading,
// so input is held back at its source, never lost.
//
// A pseudo-terminal line publishes its path in the state directory (PLATFORM_CONSOLE_PTY_FILE,
// PLATFORM_DATA_PTY_FILE: the path and a line feed) for a serial terminal program to open.
// Peers may come and go: while nobody has the terminal open its output is dropped, and the
// next peer finds it as the board set it up (raw mode, no stale output waiting). The console's
// pseudo-terminal survives a reset of the board, so a connected peer stays connected.
#pragma once

#include <cstddef>
#include <cstdint>

enum platform_line_t : uint8_t {
    PLATFORM_LINE_CONSOLE = 0,
    PLATFORM_LINE_DATA = 1,
};

enum class platform_console_kind_t : uint8_t {
    STDIO, // the process's standard streams: a terminal in raw mode (restored on every exit), or pipes
    PTY,   // a pseudo-terminal of its own
};

inline constexpr const char PLATFORM_CONSOLE_PTY_FILE[] = "console.pty";
inline constexpr const char PLATFORM_CONSOLE_PTY_LINK[] = "console"; // a symbolic link to the same path
inline constexpr const char PLATFORM_DATA_PTY_FILE[] = "data.pty";

// ---- The console ----

// Chooses the console before platform_console_start (standard streams by default).
void platform_console_set_kind(platform_console_kind_t kind);
// Opens the console (with PTY: publishes its path in the state directory and names it on
// standard error) and starts its threads. False when that fails.
[[nodiscard]] bool platform_console_start();
// Writes out what is buffered on every line (waiting at most a short real time), restores
// the terminal and withdraws the published paths.
void platform_console_stop();
bool platform_console_is_terminal();

// Queues bytes for console output; returns how many were taken (the rest were dropped).
size_t platform_console_write(const void *data, size_t len);
// Waits until the console's output buffer is empty, at most timeout_ms of real time.
void platform_console_flush(uint32_t timeout_ms);

// ---- The data port ----

// Opens the data port's pseudo-terminal, publishes its path and starts its threads. Once a
// power-up; later calls return true. False when that fails.
[[nodiscard]] bool platform_data_port_start();

// ---- Either line ----

// Queues bytes for output; the count taken (0 for a line not started).
size_t platform_line_write(platform_line_t line, const void *data, size_t len);
// Takes up to len received bytes without waiting; the count taken.
size_t platform_line_read(platform_line_t line, void *buf, size_t len);
size_t platform_line_rx_available(platform_line_t line);

// Called on the line's reader thread after bytes arrived, and when the receive queue is full
// and the reader is about to wait for room. It runs with no lock of the line held.
typedef void (*platform_line_rx_notify_t)(void *arg);
void platform_line_set_rx_notify(platform_line_t line, platform_line_rx_notify_t notify, void *arg);

// The pseudo-terminal's path, or null when the line is not one (or not started).
const char *platform_line_pty_path(platform_line_t line);

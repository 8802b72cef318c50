// The control socket: tests and tools press the board's buttons, drive and read its pins, read the status LED's history, move virtual time and reset the board.
//
// A Unix stream socket in the state directory takes one text command a line and answers
// each with zero or more data lines and then one line "ok" or "error <reason>" (the
// protocol is described in platform/README.md). Its thread touches only platform state (the
// GPIO stand-in, the clock, the buttons, the LED's history), never the firmware, so a
// command works whatever the firmware is doing and cannot disturb it beyond what a person
// at the board could do.
#pragma once

#include <cstddef>
#include <cstdint>

// File name of the socket in the state directory.
inline constexpr const char PLATFORM_CONTROL_SOCKET_NAME[] = "control.sock";
// Longest command line, without its line end. Every command is far shorter; a longer line
// is answered with an error and skipped.
inline constexpr size_t PLATFORM_CONTROL_LINE_MAX = 128;
// Longest advance of virtual time one command may ask for: a day, in milliseconds.
inline constexpr uint64_t PLATFORM_CONTROL_ADVANCE_MAX_MS = 86400000;

// Where the replies go, a whole line (with its "\n") at a time.
struct platform_control_out_t {
    void *ctx;
    void (*write)(void *ctx, const char *text, size_t len);
};

// One client's line in the making.
struct platform_control_session_t {
    char line[PLATFORM_CONTROL_LINE_MAX];
    size_t len;
    bool overlong; // the line outgrew the buffer: the rest of it is skipped
};

void platform_control_session_init(platform_control_session_t *session);

// What the server must do once the replies written so far have gone out.
enum class platform_control_next_t : uint8_t {
    CARRY_ON,
    RESET, // the board must be reset, and the server answers "ok"; nothing after it was read
};

// Takes bytes a client sent: each complete line ("\n", with or without a "\r" before it) is
// run as one command and answered; an unfinished line waits for more bytes. Any bytes are
// safe: the parser of the socket's commands, for the server and the fuzzer alike.
platform_control_next_t platform_control_feed(platform_control_session_t *session, const uint8_t *data, size_t len,
                                              const platform_control_out_t *out);

// Opens the socket in the state directory and serves it on a thread of its own until the
// board shuts down. False when the socket cannot be opened (the reason is logged).
bool platform_control_start();
// Stops serving (also the shutdown hook): connected clients are dropped, the socket removed.
void platform_control_stop();

// Console routing: every byte of console output fanned out to its destinations, and console input.
//
// Output reaches the display terminal (when one exists) and the serial console, each of which
// can be muted; while the start-up script runs it is also captured into the boot text. Input
// comes from the serial console alone. The serial console is reached through a small record
// of operations (serial_port_t) so that the USB serial object and a test's scripted console
// are interchangeable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/errtext.h"
#include "py/misc.h"

// ---- The serial console port ----

// One serial port as the routing layer sees it. read returns a byte, or -1 when none waits.
struct serial_port_t {
    size_t (*write)(const char *data, size_t len);
    uint32_t (*rx_available)();
    int (*read)();
    bool (*connected)();
};

// Replaces the console port (null: no console). serial_init installs the USB console's
// serial object (supervisor/shared/usb/usb.h) through it; tests install their own.
void serial_set_console(const serial_port_t *port);

// A host tool that owns the process's output (the run tool) receives every console write here
// instead, unconverted, with the stream it was meant for (1 standard output, 2 errors).
typedef void (*serial_host_output_t)(int fd, const char *str, size_t len);
void serial_set_host_output(serial_host_output_t out);

// ---- Output ----

// While set (by the run cycle around the start-up script), every raw console write is also
// appended here, up to BOOT_OUTPUT_MAX bytes including the truncation notice.
extern vstr_t *boot_output;
inline constexpr size_t BOOT_OUTPUT_MAX = 512; // boot_out.txt must fit one small file

// The one raw write path: boot capture, then serial_write_substring.
void zo_hal_stdout_tx_strn(const char *str, size_t len);
void zo_hal_stdout_tx_str(const char *str);
// Writes len bytes to the console, sending each line feed that is not directly preceded by a
// carriage return in the same call (or that starts the call) as CR LF.
void zo_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// The same for sys.stderr: the console on the board; a host tool may keep it apart from the
// normal output.
void zo_hal_stderr_tx_strn_cooked(const char *str, size_t len);

// Direct writes to the destinations (not captured). Return the count the first destination
// took (the full length when a destination is muted or absent).
uint32_t serial_write(const char *text);
uint32_t serial_write_substring(const char *text, uint32_t length);
// Mute switches; each returns its previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
// Prints a compressed message text on sys.stdout, expanded.
void serial_write_compressed(zo_rom_error_text_t text);

// ---- Input ----

// Waits for one byte, running background work and raising a pending exception meanwhile.
int zo_hal_stdin_rx_chr();
// The read flag (1) when it is asked for and a byte waits, else 0.
inline constexpr uintptr_t ZO_STREAM_POLL_RD = 0x0001;
uintptr_t zo_hal_stdio_poll(uintptr_t flags);
// A waiting byte, or 0xFF when there is none.
char serial_read();
uint32_t serial_bytes_available();
bool serial_connected();

// ---- Set-up ----

void serial_early_init();
// Installs the console's serial object as the USB set-up made it (none when the console port
// is off): after the set-up, once a power-up.
void serial_init();

// ---- Display terminal (provided by the terminal code when linked) ----

// True while the display terminal exists; writes text to it and returns the count taken.
bool supervisor_terminal_started() __attribute__((weak));
size_t supervisor_terminal_write(const char *data, size_t len) __attribute__((weak));

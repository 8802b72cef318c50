// Console output paths shared by the printers and the supervisor.
//
// Only the cooked write used by the console printer is declared here so far; the serial
// routing (raw write, boot-output capture, input) joins this header with the console code.
#pragma once

#include <cstddef>

// Writes len bytes to the console, sending each line feed that is not directly preceded by a
// carriage return in the same call (or that starts the call) as CR LF.
void zo_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// The same for sys.stderr: the console on the board; a host tool may keep it apart from the
// normal output.
void zo_hal_stderr_tx_strn_cooked(const char *str, size_t len);

// The supervisor module's operations over the run cycle's state: the next-code configuration and the kept traceback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Whether path names an existing file or directory (made absolute against the current directory).
bool shared_module_supervisor_path_exists(const char *path);
// Replaces the next-code configuration. An empty file name with no options clears it; a lack
// of room raises the memory error and leaves the old one in force.
void shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                 const char *working_directory, size_t working_directory_len,
                                                 uint8_t options);
// The kept traceback as a str over the kept text itself, or None.
zo_obj_t shared_module_supervisor_get_previous_traceback();
// (monotonic milliseconds + 0x1FFF0000) mod 2^29: a small integer that wraps early, so
// programs meet the wrap in testing.
zo_int_t shared_module_supervisor_ticks_ms(uint64_t monotonic_ms);

// The settings file: top-level `key = value` lines of /settings.toml, read on every lookup.
//
// A small line reader for a subset of TOML: strings (basic, one line, with escapes),
// integers, floats and booleans, keys before the first table header. There is no cache:
// each lookup opens the file, scans it from the start and closes it, so an edit counts from
// the next lookup. The typed lookups need no VM and no heap (the supervisor reads sizes
// before a VM exists); every problem with the file is a result code, never an exception.
//
// The file is reached through an opener, so the reader does not depend on the file system:
// the drive installs one that opens /settings.toml on the internal drive; tests and the fuzz
// target read a buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

enum settings_err_t : uint8_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,      // no internal drive, or the file cannot be opened
    SETTINGS_ERR_UNICODE = 2,   // a \u or \U escape that is no Unicode scalar value
    SETTINGS_ERR_LENGTH = 3,    // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
};

// The settings file opened for one lookup.
struct settings_file_t {
    void *data;
    // The next byte into *byte; false at the end of the file or on a read error.
    bool (*read_byte)(void *data, uint8_t *byte);
    // True once the end is reached or a read failed; a read then keeps returning false.
    bool (*at_end)(void *data);
    void (*close)(void *data);
};

// Opens the settings file into *file; false when there is no drive or no file.
typedef bool (*settings_open_fn_t)(settings_file_t *file);

// Where lookups read from; null (the start) means no internal drive yet.
void settings_set_opener(settings_open_fn_t open);
// Reads the settings from the len bytes at data (kept by the caller while in use), for
// tests and host tools.
void settings_set_memory_file(const uint8_t *data, size_t len);

// The core lookup: appends the value's text to vstr (a fixed-buffer vstr only counts what
// does not fit) and reports whether it was a quoted string. A heap vstr that cannot grow
// gives SETTINGS_ERR_LENGTH.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// The same without the quoted flag (os.getenv returns the raw text).
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);

// Where the typed lookups print their reports: the console (a test may redirect it).
extern const zo_print_t *settings_error_print;

// Typed lookups. These three print a line on the console for a value that is present but
// unusable; a missing file or key is silent.
// A quoted string, NUL-terminated into buffer of size bytes.
settings_err_t settings_get_str(const char *key, char *buffer, size_t size);
// An unquoted integer of at most 15 characters, with C base prefixes (0x hex, leading 0 octal).
settings_err_t settings_get_int(const char *key, zo_int_t *value);
settings_err_t settings_get_float(const char *key, zo_float_t *value);
// Silent: exactly true or false, unquoted.
settings_err_t settings_get_bool(const char *key, bool *value);

// The value as a str, bool, int or float object (VM running). Silent.
settings_err_t settings_get_obj(const char *key, zo_obj_t *value);

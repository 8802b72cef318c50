// Code execution: source text to a finished run, classified into an exit code for the run cycle.
//
// parse_compile_execute lexes, parses, compiles and runs one source (a text, a byte reader or
// a file) under an exception handler and folds the way it ended into one int: 0 for a normal
// end, otherwise a SystemExit value in the low 8 bits and the flags below. The run cycle and
// the prompts decide what to do next from that code alone.
#pragma once

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

// Exit-code flags; the low 8 bits are free for a SystemExit value.
enum : int {
    PYEXEC_EXIT_VALUE_MASK = 0xFF, // the bits below the flags: a SystemExit value
    PYEXEC_EXIT_FORCED = 0x100,    // SystemExit, or Ctrl-D at an empty prompt
    PYEXEC_EXIT_EXCEPTION = 0x200, // any other uncaught exception
    PYEXEC_EXIT_RELOAD = 0x800,    // stopped by the VM's reload request
};

// Bits of exec_flags.
enum : unsigned {
    PYEXEC_FLAG_MARK_END = 0x01,       // 0x04 after the normal and again after the error output
    PYEXEC_FLAG_DEBUG_ALLOWED = 0x02,  // passed by the friendly prompt; no effect in this build
    PYEXEC_FLAG_INTERACTIVE = 0x04,    // an expression statement's value is printed
    PYEXEC_FLAG_COMPILE_ONLY = 0x08,   // host tools: parse and compile, do not run
    PYEXEC_FLAG_FROM_TEXT = 0x10,      // source is a vstr_t
    PYEXEC_FLAG_FROM_FILE = 0x20,      // source is a NUL-terminated path
    PYEXEC_FLAG_FROM_READER = 0x40,    // source is a zo_reader_t
    PYEXEC_FLAG_NO_CTRL_C = 0x80,      // Ctrl-C stays ordinary input while the code runs
};

// The name the file name of a traceback entry is cut to, NUL included.
inline constexpr size_t PYEXEC_EXCEPTION_FILENAME_SIZE = 33;

struct pyexec_result_t {
    int return_code;      // 0 for a normal end, else the exit code
    zo_obj_t exception;   // the exception when return_code is non-zero
    int exception_line;   // line of the innermost traceback entry, -1 when none
    char exception_filename[PYEXEC_EXCEPTION_FILENAME_SIZE]; // its file, always NUL-terminated
};

// Where tracebacks and other error text go: the console unless a host tool points it
// elsewhere (the run tool sends it to its standard error).
extern const zo_print_t *pyexec_error_print;

// Prints exc and its traceback, as an uncaught exception is reported. Printing can run user
// code (the __str__ of an argument); should that raise, a notice ends the message instead and
// nothing leaves, so the caller needs no handler of its own.
void pyexec_print_exception(const zo_print_t *print, zo_obj_t exc);

// source is a vstr_t *, a zo_reader_t * or a const char * path, as exec_flags says. The
// reader is closed in every case. result may be null.
int parse_compile_execute(const void *source, zo_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result);

// Runs the file as a module (the run cycle's boot.py, code.py, repl.py).
int pyexec_file(const char *filename, pyexec_result_t *result);

// ---- The prompts ----
//
// The friendly prompt is for people (line editing, continuation lines, paste mode); the raw
// prompt is a byte protocol for host tools (no echo, output framed by 0x04, and a
// flow-controlled upload). Each returns an exit code to the run cycle: 0 after a switch to the
// other prompt (the mode below says which), PYEXEC_EXIT_FORCED for Ctrl-D at an empty prompt
// or a SystemExit, PYEXEC_EXIT_RELOAD for a reload request.

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};

// Which prompt the run cycle offers next; survives VM restarts.
extern pyexec_mode_kind_t pyexec_mode_kind;

// State of one raw-paste upload: the console read as a source, a window of bytes at a time.
struct zo_reader_stdin_t {
    bool eof;              // the host ended the upload (or it was abandoned)
    uint16_t window_max;   // bytes per flow-control window
    uint16_t window_remain; // bytes the host may still send in the current window
};

int pyexec_friendly_repl();
int pyexec_raw_repl();

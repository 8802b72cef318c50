// Code execution and the prompts: run one source under a handler and classify how it ended;
// the friendly prompt with paste mode, and the raw prompt with its raw-paste upload.

#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// The end-of-output mark of the raw REPL's framing.
static constexpr char MARK_END_BYTE[] = "\x04";
// The interrupt character while compiled code runs.
static constexpr int CHAR_CTRL_C = 0x03;

// Console control bytes the prompts act on.
enum : int {
    CHAR_CTRL_A = 0x01,
    CHAR_CTRL_B = 0x02,
    CHAR_CTRL_D = 0x04,
    CHAR_CTRL_E = 0x05,
    CHAR_CR = 0x0D,
};

// Room reserved in a prompt's line buffer; it grows as needed.
static constexpr size_t REPL_LINE_RESERVE = 32;
// Bytes per raw-paste flow-control window, announced to the host as 16 bits little-endian.
static constexpr uint16_t RAW_PASTE_WINDOW = 128;
// Stands for a message whose own printing raised (an argument with a failing __str__).
static constexpr char PRINT_FAILED_NOTICE[] = "<exception str() failed>";

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

const zo_print_t *pyexec_error_print = &zo_plat_print;

// Prints the str form of value, which may run user code; what that raises is dropped, as the
// value is only being reported.
static void print_str_guarded(const zo_print_t *print, zo_obj_t value) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_print_helper(print, value, PRINT_STR);
        nlr_pop();
    }
}

static void write_mark_end(unsigned exec_flags) {
    if (exec_flags & PYEXEC_FLAG_MARK_END) {
        zo_print_strn(&zo_plat_print, MARK_END_BYTE, 1, 0, 0, 0);
    }
}

static zo_lexer_t *make_lexer(const void *source, unsigned exec_flags) {
    if (exec_flags & PYEXEC_FLAG_FROM_TEXT) {
        const vstr_t *text = static_cast<const vstr_t *>(source);
        return zo_lexer_new_from_str_len(ZO_QSTR__lt_stdin_gt_, text->buf, text->len, 0);
    }
    if (exec_flags & PYEXEC_FLAG_FROM_READER) {
        return zo_lexer_new(ZO_QSTR__lt_stdin_gt_, *static_cast<const zo_reader_t *>(source));
    }
    return zo_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
}

// The exit code of an exception that left the code: SystemExit carries its own value.
static int classify_exception(zo_obj_t exc) {
    if (zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_SystemExit))) {
        zo_obj_t value = zo_obj_exception_get_value(exc);
        int code;
        if (value == zo_const_none) {
            code = 0;
        } else if (zo_obj_is_bool(value)) {
            code = value == zo_const_true; // a bool is an int, though not held as one
        } else if (zo_obj_is_int(value)) {
            code = static_cast<int>(zo_obj_int_get_truncated(value));
        } else {
            print_str_guarded(pyexec_error_print, value);
            zo_print_str(pyexec_error_print, "\n");
            code = 1;
        }
        // Only the low 8 bits are the value's: sys.exit(0x800) or sys.exit(-1) must not read as
        // a reload or an uncaught exception.
        return (code & PYEXEC_EXIT_VALUE_MASK) | PYEXEC_EXIT_FORCED;
    }
    if (exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception))) {
        return PYEXEC_EXIT_RELOAD;
    }
    pyexec_print_exception(pyexec_error_print, exc);
    return PYEXEC_EXIT_EXCEPTION;
}

static void record_exception(pyexec_result_t *result, int code, zo_obj_t exc) {
    result->return_code = code;
    result->exception = exc;
    result->exception_line = -1;
    if (!zo_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    zo_obj_exception_get_traceback(exc, &n, &values);
    if (n < 3) {
        return;
    }
    // The first entry stored is the frame that raised.
    result->exception_line = static_cast<int>(values[1]);
    size_t len;
    const byte *name = qstr_data(static_cast<qstr>(values[0]), &len);
    if (len > PYEXEC_EXCEPTION_FILENAME_SIZE - 1) {
        len = PYEXEC_EXCEPTION_FILENAME_SIZE - 1;
    }
    memcpy(result->exception_filename, name, len);
    result->exception_filename[len] = '\0';
}

void pyexec_print_exception(const zo_print_t *print, zo_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_print_exception(print, exc);
        nlr_pop();
        return;
    }
    // The message was being printed when user code raised; the line is ended as it would be.
    zo_print_str(print, PRINT_FAILED_NOTICE);
    zo_print_str(print, "\r\n");
}

int parse_compile_execute(const void *source, zo_parse_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_lexer_t *lex = make_lexer(source, exec_flags);
        qstr source_name = lex->source_name;
        if (input_kind == ZO_PARSE_FILE_INPUT) {
            zo_store_global(ZO_QSTR___file__, ZO_OBJ_NEW_QSTR(source_name));
        }
        zo_parse_tree_t tree = zo_parse(lex, input_kind);
        zo_obj_t module_fun = zo_compile(&tree, source_name, exec_flags & PYEXEC_FLAG_INTERACTIVE);
        if (!(exec_flags & PYEXEC_FLAG_COMPILE_ONLY)) {
            if (input_kind == ZO_PARSE_FILE_INPUT) {
                gc_collect(); // a module starts with the heap the compiler left behind cleared
            }
            if (!(exec_flags & PYEXEC_FLAG_NO_CTRL_C)) {
                zo_hal_set_interrupt_char(CHAR_CTRL_C);
            }
            zo_call_function_0(module_fun);
            zo_hal_set_interrupt_char(-1);
            // A Ctrl-C that arrived at the very end is still reported.
            zo_handle_pending(true);
        }
        nlr_pop();
        write_mark_end(exec_flags);
        ret = 0;
    } else {
        zo_hal_set_interrupt_char(-1);
        zo_handle_pending(false);
        // A reader source was closed by the lexer, which owns it from the moment it is made.
        write_mark_end(exec_flags);
        zo_obj_t exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
        ret = classify_exception(exc);
        if (result != nullptr) {
            record_exception(result, ret, exc);
        }
    }
    if (result != nullptr && ret == 0) {
        result->return_code = 0;
    }
    write_mark_end(exec_flags);
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_FILE, result);
}

// ---- Console helpers of the prompts ----

static void tx_bytes(const char *data, size_t len) { zo_hal_stdout_tx_strn(data, len); }

static void tx_byte(char c) { zo_hal_stdout_tx_strn(&c, 1); }

// Waits for a console byte. A pending exception raised out of the wait (an interrupt or a
// reload request) is returned instead, so no prompt is ever left by a stray jump.
static int rx_chr_caught(zo_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = zo_hal_stdin_rx_chr();
        nlr_pop();
        return c;
    }
    *exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    return -1;
}

static int readline_caught(vstr_t *line, const char *prompt, zo_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = readline(line, prompt);
        nlr_pop();
        return r;
    }
    *exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    return -1;
}

// Appends a byte; false when the heap has no room for it (the MemoryError is returned).
static bool add_byte_caught(vstr_t *line, int c, zo_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_add_byte(line, static_cast<byte>(c));
        nlr_pop();
        return true;
    }
    *exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    return false;
}

// An exception that arrived while a prompt waited for input: reported, and the prompt goes on.
static void report_wait_exception(zo_obj_t exc) {
    zo_handle_pending(false);
    zo_hal_stdout_tx_str("\r\n");
    pyexec_print_exception(pyexec_error_print, exc);
}

// Code that left the heap locked must not lock the prompt out of it.
static void release_gc_lock() {
    if (ZO_STATE_THREAD(gc_lock_depth) != 0) {
        ZO_STATE_THREAD(gc_lock_depth) = 0;
    }
}

static bool ends_the_repl(int code) { return (code & (PYEXEC_EXIT_FORCED | PYEXEC_EXIT_RELOAD)) != 0; }

// ---- Friendly prompt ----

static void write_banner() {
    zo_hal_stdout_tx_str("\r\n" ZO_BUILD_IDENTIFICATION "\r\n");
}

// Whether the statement needs another line; when it does, its line end is added. -1 when the
// heap has no room for that (the MemoryError is returned).
static int continue_caught(vstr_t *line, zo_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool more = zo_repl_continue_with_input(vstr_null_terminated_str(line));
        if (more) {
            vstr_add_byte(line, '\n');
        }
        nlr_pop();
        return more;
    }
    *exc = ZO_OBJ_FROM_PTR(nlr.ret_val);
    return -1;
}

// Continuation lines of a statement. False when Ctrl-C dropped it; Ctrl-D ends the asking and
// what was typed runs.
static bool read_continuation(vstr_t *line) {
    for (;;) {
        zo_obj_t exc = ZO_OBJ_NULL;
        int more = continue_caught(line, &exc);
        if (more < 0) {
            report_wait_exception(exc);
            return false;
        }
        if (more == 0) {
            return true;
        }
        size_t start = line->len;
        for (;;) {
            int r = readline_caught(line, "... ", &exc);
            if (r < 0) {
                report_wait_exception(exc);
                return false;
            }
            if (r == READLINE_CTRL_C) {
                zo_hal_stdout_tx_str("\r\n");
                return false;
            }
            if (r == READLINE_CTRL_D) {
                return true;
            }
            if (r == READLINE_ENTER) {
                break;
            }
            // Ctrl-A, Ctrl-B and Ctrl-E mean nothing inside a statement: ask for the line
            // again, with the automatic indentation it had.
            vstr_cut_tail_bytes(line, line->len - start);
            zo_hal_stdout_tx_str("\r\n");
        }
    }
}

static int execute_friendly(vstr_t *line, zo_parse_input_kind_t input_kind) {
    return parse_compile_execute(line, input_kind,
                                 PYEXEC_FLAG_FROM_TEXT | PYEXEC_FLAG_INTERACTIVE | PYEXEC_FLAG_DEBUG_ALLOWED,
                                 nullptr);
}

// Paste mode: raw bytes up to Ctrl-D run as one module; Ctrl-C cancels. Returns true when the
// text should run.
static bool read_paste(vstr_t *line) {
    zo_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    // Set when the text outgrew the heap: the rest of the paste is dropped up to its end, so
    // none of it reaches the prompt as typed lines, and the error is reported there.
    zo_obj_t overflow = ZO_OBJ_NULL;
    for (;;) {
        zo_obj_t exc = ZO_OBJ_NULL;
        int c = rx_chr_caught(&exc);
        if (c < 0) {
            report_wait_exception(exc);
            return false;
        }
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            if (overflow != ZO_OBJ_NULL) {
                report_wait_exception(overflow);
                return false;
            }
            zo_hal_stdout_tx_str("\r\n");
            return c == CHAR_CTRL_D;
        }
        if (overflow != ZO_OBJ_NULL) {
            continue;
        }
        if (!add_byte_caught(line, c, &exc)) {
            overflow = exc;
            continue;
        }
        if (c == CHAR_CR) {
            zo_hal_stdout_tx_str("\r\n=== ");
        } else {
            tx_byte(static_cast<char>(c));
        }
    }
}

// ---- Raw-paste upload: the console as the compiler's source ----

static uintptr_t stdin_reader_readbyte(void *data) {
    auto *reader = static_cast<zo_reader_stdin_t *>(data);
    if (reader->eof) {
        return ZO_READER_EOF;
    }
    int c = zo_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        tx_byte(CHAR_CTRL_D); // acknowledges the end of the data
        if (c == CHAR_CTRL_C) {
            // The upload is abandoned; the interrupt is reported like any other.
            zo_obj_exception_t *kbd = &ZO_STATE_VM(zo_kbd_exception);
            kbd->traceback = const_cast<zo_obj_traceback_t *>(&zo_const_empty_traceback_obj);
            nlr_raise(ZO_OBJ_FROM_PTR(kbd));
        }
        return ZO_READER_EOF;
    }
    if (--reader->window_remain == 0) {
        tx_byte(CHAR_CTRL_A); // the host may send another window
        reader->window_remain = reader->window_max;
    }
    return static_cast<uintptr_t>(c);
}

// The compiler stopped before the end of the upload (a syntax error, for instance): tell the
// host, then drop the rest of what it sends up to its end mark. This can run while a jump is
// under way, so it waits without raising; a pending exception stays pending.
static void stdin_reader_close(void *data) {
    auto *reader = static_cast<zo_reader_stdin_t *>(data);
    if (reader->eof) {
        return;
    }
    reader->eof = true;
    tx_byte(CHAR_CTRL_D);
    for (;;) {
        background_callback_run_all();
        if (serial_bytes_available() == 0) {
            continue;
        }
        char c = serial_read();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

// Answers a raw-paste request (0x05 then the byte given) and, when it is accepted, runs the
// upload. Returns the exit code, 0 when refused.
static int raw_paste(char request) {
    if (request != 'A') {
        tx_bytes("R\x00", 2); // this kind of raw paste is not offered
        return 0;
    }
    const char accept[] = {'R', CHAR_CTRL_A, static_cast<char>(RAW_PASTE_WINDOW & 0xFF),
                           static_cast<char>(RAW_PASTE_WINDOW >> 8), CHAR_CTRL_A};
    tx_bytes(accept, sizeof(accept));
    zo_reader_stdin_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    zo_reader_t reader = {&state, stdin_reader_readbyte, stdin_reader_close};
    return parse_compile_execute(&reader, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_READER | PYEXEC_FLAG_MARK_END,
                                 nullptr);
}

// ---- The prompts ----

int pyexec_friendly_repl() {
    // Released before the line buffer is made, too: that allocation would fail under the lock.
    release_gc_lock();
    vstr_t line;
    vstr_init(&line, REPL_LINE_RESERVE);
    write_banner();
    for (;;) {
        release_gc_lock();
        vstr_reset(&line);
        zo_obj_t exc = ZO_OBJ_NULL;
        int r = readline_caught(&line, ">>> ", &exc);
        if (r < 0) {
            // A line the user did not finish is dropped, not run.
            report_wait_exception(exc);
            continue;
        }
        zo_parse_input_kind_t input_kind = ZO_PARSE_SINGLE_INPUT;
        switch (r) {
        case READLINE_CTRL_A:
            zo_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        case READLINE_CTRL_B:
            zo_hal_stdout_tx_str("\r\n");
            write_banner();
            continue;
        case READLINE_CTRL_C:
            zo_hal_stdout_tx_str("\r\n");
            continue;
        case READLINE_CTRL_D:
            zo_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_EXIT_FORCED;
        case READLINE_CTRL_E:
            if (!read_paste(&line)) {
                continue;
            }
            input_kind = ZO_PARSE_FILE_INPUT;
            break;
        default:
            if (line.len == 0 || !read_continuation(&line)) {
                continue;
            }
            break;
        }
        int code = execute_friendly(&line, input_kind);
        if (ends_the_repl(code)) {
            vstr_clear(&line);
            return code;
        }
    }
}

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, REPL_LINE_RESERVE);
    for (;;) {
        zo_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");
        bool restart = false;
        while (!restart) {
            release_gc_lock();
            vstr_reset(&line);
            // Set when the program text outgrew the heap: its end is answered with the error.
            zo_obj_t overflow = ZO_OBJ_NULL;
            zo_hal_stdout_tx_str(">");
            for (;;) {
                zo_obj_t exc = ZO_OBJ_NULL;
                int c = rx_chr_caught(&exc);
                if (c < 0) {
                    // Nothing may be printed into a framed session; only a reload ends it.
                    zo_handle_pending(false);
                    if (exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception))) {
                        vstr_clear(&line);
                        return PYEXEC_EXIT_RELOAD;
                    }
                    continue;
                }
                if (c == CHAR_CTRL_A) {
                    if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                        int code = raw_paste(line.buf[1]);
                        if (code & PYEXEC_EXIT_FORCED) {
                            vstr_clear(&line);
                            return code;
                        }
                        break; // a fresh ">"
                    }
                    restart = true;
                    break;
                }
                if (c == CHAR_CTRL_B) {
                    zo_hal_stdout_tx_str("\r\n");
                    vstr_clear(&line);
                    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                    return 0;
                }
                if (c == CHAR_CTRL_C) {
                    vstr_reset(&line);
                    overflow = ZO_OBJ_NULL;
                    continue;
                }
                if (c == CHAR_CTRL_D) {
                    zo_hal_stdout_tx_str("OK");
                    if (overflow != ZO_OBJ_NULL) {
                        // Framed as a run that failed at once.
                        tx_byte(CHAR_CTRL_D);
                        pyexec_print_exception(pyexec_error_print, overflow);
                        tx_byte(CHAR_CTRL_D);
                        break;
                    }
                    if (line.len == 0) {
                        zo_hal_stdout_tx_str("\r\n");
                        vstr_clear(&line);
                        return PYEXEC_EXIT_FORCED;
                    }
                    int code = parse_compile_execute(&line, ZO_PARSE_FILE_INPUT,
                                                     PYEXEC_FLAG_FROM_TEXT | PYEXEC_FLAG_MARK_END, nullptr);
                    if (ends_the_repl(code)) {
                        vstr_clear(&line);
                        return code;
                    }
                    break;
                }
                if (overflow == ZO_OBJ_NULL && !add_byte_caught(&line, c, &exc)) {
                    overflow = exc;
                }
            }
        }
    }
}

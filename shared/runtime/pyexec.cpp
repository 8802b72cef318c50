// Code execution: parse, compile and run one source under a handler, and classify how it ended.

#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/runtime/interrupt_char.h"

// The end-of-output mark of the raw REPL's framing.
static constexpr char MARK_END_BYTE[] = "\x04";
// The interrupt character while compiled code runs.
static constexpr int CHAR_CTRL_C = 0x03;

const zo_print_t *pyexec_error_print = &zo_plat_print;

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
            zo_obj_print_helper(pyexec_error_print, value, PRINT_STR);
            zo_print_str(pyexec_error_print, "\n");
            code = 1;
        }
        // Not masked: a value with bits among the flags sets those flags too.
        return code | PYEXEC_EXIT_FORCED;
    }
    if (exc == ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception))) {
        return PYEXEC_EXIT_RELOAD;
    }
    zo_obj_print_exception(pyexec_error_print, exc);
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

// The traceback module: print_exception and format_exception over the traceback printer.
#include "py/runtime.h"
#include "py/zoprint.h"

// Arguments after the positional-only exception.
enum { ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };
// The rows must stay in the order of the ARG_ enum, because the parsed values are read back by
// those indices. For tb, null and None differ: null keeps the exception's own traceback, None
// hides it.
static const zo_arg_t traceback_allowed_args[] = {
    {ZO_QSTR_value, ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}}, // null: not given
    {ZO_QSTR_tb, ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
    {ZO_QSTR_limit, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    {ZO_QSTR_file, ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
    {ZO_QSTR_chain, ZO_ARG_BOOL, {.u_bool = true}},
};

// Writes through a stream's write method; data is the loaded (method, self) pair.
static void file_print_strn(void *data, const char *str, size_t len) {
    // The pair sits in the caller's frame, so it stays valid only while that call is printing.
    // Each chunk of output becomes a new str and a separate write call.
    const zo_obj_t *write_method = static_cast<const zo_obj_t *>(data);
    zo_obj_t args[3] = {write_method[0], write_method[1], zo_obj_new_str(str, len)};
    zo_call_method_n_kw(1, 0, args);
}

// What the exception carries that a call may hide for its duration.
struct exception_view_t {
    zo_obj_traceback_t *traceback;
    zo_obj_t cause;
    zo_obj_t context;
};

// Plain assignments that cannot raise, which lets print_with_view call this on its failure path
// too.
static void set_view(zo_obj_exception_t *native, const exception_view_t *view) {
    native->traceback = view->traceback;
    native->cause = view->cause;
    native->context = view->context;
}

// Prints exc as the view shows it, then puts back what it had, also when printing raises
// (a failing file.write must not leave the exception altered).
static void print_with_view(const zo_print_t *print, zo_obj_t exc, zo_int_t limit, const exception_view_t *view) {
    zo_obj_exception_t *native = zo_obj_exception_get_native(exc);
    const exception_view_t saved = {native->traceback, native->cause, native->context};
    set_view(native, view);
    nlr_buf_t nlr;
    // A raise during printing comes back here with a non-zero result. The handler is popped before
    // the normal return, since it lives in this frame.
    if (nlr_push(&nlr) == 0) {
        zo_obj_print_exception_with_limit(print, exc, limit);
        nlr_pop();
        set_view(native, &saved);
        return;
    }
    set_view(native, &saved);
    // The exception is intact again, so the error from printing can go on to the caller.
    nlr_jump(nlr.ret_val);
}

// Parses the arguments, picks the exception, builds the view of it, then prints to a string, the
// console or a file. pos[0] is the exception and is not part of the table, hence the n_args - 1
// and pos + 1.
static zo_obj_t traceback_print_or_format(size_t n_args, const zo_obj_t *pos, zo_map_t *kw_args, bool format) {
    zo_arg_val_t args[ZO_ARRAY_SIZE(traceback_allowed_args)];
    zo_arg_parse_all(n_args - 1, pos + 1, kw_args, ZO_ARRAY_SIZE(traceback_allowed_args), traceback_allowed_args, args);

    zo_obj_t exc = pos[0];
    // Supports the three-argument call: print_exception(ValueError, e, tb) prints e, and the first
    // argument is then ignored.
    if (args[ARG_value].u_obj != ZO_OBJ_NULL && args[ARG_value].u_obj != zo_const_none) {
        exc = args[ARG_value].u_obj;
    }
    if (!zo_obj_is_exception_instance(exc)) {
        zo_raise_TypeError(ZO_ERROR_TEXT("invalid exception"));
    }
    // Both functions share one argument table, so format_exception has to refuse file itself. Even
    // file=None is refused, as only null means not given.
    if (format && args[ARG_file].u_obj != ZO_OBJ_NULL) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("unexpected keyword argument '%q'"), static_cast<qstr>(ZO_QSTR_file));
    }

    // limit None shows every entry; the printer's own "all" is 0, so a Python limit of 0
    // (no entries) is done by hiding the traceback instead.
    zo_int_t limit = 0;
    bool hide_entries = false;
    if (args[ARG_limit].u_obj != zo_const_none) {
        limit = zo_obj_get_int(args[ARG_limit].u_obj);
        hide_entries = limit == 0;
    }

    zo_obj_exception_t *native = zo_obj_exception_get_native(exc);
    // Starting from the exception's own values means that omitted arguments change nothing.
    exception_view_t view = {native->traceback, native->cause, native->context};
    zo_obj_t tb = args[ARG_tb].u_obj;
    if (tb != ZO_OBJ_NULL) {
        if (tb == zo_const_none) {
            hide_entries = true;
        } else if (!hide_entries) {
            if (!zo_obj_is_type(tb, &zo_type_traceback)) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q, not %q"), static_cast<qstr>(ZO_QSTR_tb),
                                        static_cast<qstr>(ZO_QSTR_traceback), zo_obj_get_type_qstr(tb));
            }
            view.traceback = ZO_OBJ_TO_PTR<zo_obj_traceback_t>(tb);
        }
    }
    if (hide_entries) {
        // The cast only fits the field's type. The empty traceback is a shared constant, so
        // nothing may write through the field while this view is in place.
        view.traceback = const_cast<zo_obj_traceback_t *>(&zo_const_empty_traceback_obj);
    }
    if (!args[ARG_chain].u_bool) {
        view.cause = ZO_OBJ_NULL;
        view.context = ZO_OBJ_NULL;
    }

    if (format) {
        vstr_t vstr;
        zo_print_t print;
        vstr_init_print(&vstr, 32, &print);
        print_with_view(&print, exc, limit, &view);
        zo_obj_t text = zo_obj_new_str_from_vstr(&vstr);
        // The list holds one string with the whole text, not one string per line.
        return zo_obj_new_list(1, &text);
    }
    zo_obj_t file = args[ARG_file].u_obj;
    if (file == ZO_OBJ_NULL || file == zo_const_none) {
        print_with_view(&zo_sys_stdout_print, exc, limit, &view);
        return zo_const_none;
    }
    // Looked up before the view is installed, so a failed lookup leaves nothing to restore.
    zo_obj_t write_method[2];
    zo_load_method(file, ZO_QSTR_write, write_method);
    const zo_print_t print = {write_method, file_print_strn};
    print_with_view(&print, exc, limit, &view);
    return zo_const_none;
}

static zo_obj_t traceback_print_exception(size_t n_args, const zo_obj_t *pos, zo_map_t *kw_args) {
    return traceback_print_or_format(n_args, pos, kw_args, false);
}
// The 1 is the minimum positional count, which guarantees pos[0] and keeps n_args - 1 from
// wrapping.
static ZO_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);

static zo_obj_t traceback_format_exception(size_t n_args, const zo_obj_t *pos, zo_map_t *kw_args) {
    return traceback_print_or_format(n_args, pos, kw_args, true);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const zo_rom_map_elem_t traceback_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_traceback)},
    {ZO_ROM_QSTR(ZO_QSTR_format_exception), ZO_ROM_PTR(&traceback_format_exception_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_print_exception), ZO_ROM_PTR(&traceback_print_exception_obj)},
};
static ZO_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

const zo_obj_module_t zo_module_traceback = {{&zo_type_module},
                                             const_cast<zo_obj_dict_t *>(&traceback_module_globals)};

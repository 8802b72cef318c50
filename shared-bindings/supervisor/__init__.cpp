// The supervisor module: runtime state, reloads, the next program, the clock, the previous traceback, settings and the status bar.

#include "shared-bindings/supervisor/__init__.h"

#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_cycle.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"

// The display layer and the display terminal, when linked.
extern zo_obj_t common_hal_supervisor_runtime_get_display() __attribute__((weak));
// A weak function that nothing defines has the address null. The callers below therefore compare
// these names with nullptr first; an unguarded call would jump to address zero in a build without
// the layer.
extern void common_hal_supervisor_runtime_set_display(zo_obj_t display) __attribute__((weak));
extern void supervisor_stop_terminal() __attribute__((weak));
extern void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) __attribute__((weak));

namespace {

// ---- RunReason ----

TS_ENUM_VALUE(supervisor_run_reason, STARTUP, RUN_REASON_STARTUP, ZO_QSTR_STARTUP);
// The macro joins its first two arguments into an object name, here
// supervisor_run_reason_AUTO_RELOAD_obj, and ties it to the C value and the Python name. A new
// reason needs such a line and a row in run_reason_locals_table.
TS_ENUM_VALUE(supervisor_run_reason, AUTO_RELOAD, RUN_REASON_AUTO_RELOAD, ZO_QSTR_AUTO_RELOAD);
TS_ENUM_VALUE(supervisor_run_reason, SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD, ZO_QSTR_SUPERVISOR_RELOAD);
TS_ENUM_VALUE(supervisor_run_reason, REPL_RELOAD, RUN_REASON_REPL_RELOAD, ZO_QSTR_REPL_RELOAD);

// This table is the class namespace, so RunReason.STARTUP in Python is a plain attribute lookup
// that yields the member object.
const zo_rom_map_elem_t run_reason_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_supervisor)},
    {ZO_ROM_QSTR(ZO_QSTR_STARTUP), ZO_ROM_PTR(&supervisor_run_reason_STARTUP_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_AUTO_RELOAD), ZO_ROM_PTR(&supervisor_run_reason_AUTO_RELOAD_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_SUPERVISOR_RELOAD), ZO_ROM_PTR(&supervisor_run_reason_SUPERVISOR_RELOAD_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_REPL_RELOAD), ZO_ROM_PTR(&supervisor_run_reason_REPL_RELOAD_obj)},
};
ZO_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

// ---- Runtime properties ----

[[noreturn]] void not_implemented() { zo_raise_NotImplementedError(ZO_ERROR_TEXT_NULL); }

// The unnamed parameter of this and the other Runtime accessors is the runtime object. That object
// holds nothing but its type, so the values come from global state or, as here, are constant.
zo_obj_t runtime_get_usb_connected(zo_obj_t) { return zo_const_false; }
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);
// The GETTER macro is given no setter, so usb_connected can't be assigned. Properties that can be
// written use the GETSET macro with a second function.
ZO_DEFINE_CONST_PROPERTY_GETTER(runtime_usb_connected_obj, &runtime_get_usb_connected_obj);

// The state is asked for on each read and not kept, so two reads in a row may differ.
zo_obj_t runtime_get_serial_connected(zo_obj_t) { return zo_obj_new_bool(serial_connected()); }
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);
ZO_DEFINE_CONST_PROPERTY_GETTER(runtime_serial_connected_obj, &runtime_get_serial_connected_obj);

zo_obj_t runtime_get_serial_bytes_available(zo_obj_t) {
    return zo_obj_new_int_from_uint(serial_bytes_available());
}
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj, runtime_get_serial_bytes_available);
ZO_DEFINE_CONST_PROPERTY_GETTER(runtime_serial_bytes_available_obj, &runtime_get_serial_bytes_available_obj);

zo_obj_t runtime_get_run_reason(zo_obj_t) {
    // Turns the C value of the current reason into the matching RunReason member. The search goes
    // through the type, so a reason that lacks a member there can't be found.
    return ts_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);
ZO_DEFINE_CONST_PROPERTY_GETTER(runtime_run_reason_obj, &runtime_get_run_reason_obj);

// The safe-mode reason enumeration is not built in this firmware.
zo_obj_t runtime_get_safe_mode_reason(zo_obj_t) { not_implemented(); }
// The getter behind this object returns no value, which is valid because not_implemented is marked
// noreturn. Reading safe_mode_reason thus ends in NotImplementedError.
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);
ZO_DEFINE_CONST_PROPERTY_GETTER(runtime_safe_mode_reason_obj, &runtime_get_safe_mode_reason_obj);

zo_obj_t runtime_get_autoreload(zo_obj_t) { return zo_obj_new_bool(autoreload_is_enabled()); }
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);
// The truth value decides, so 1 enables and 0 or None disables. Assigning True twice leaves a
// pending reload alone, while False followed by True goes through autoreload_enable again and
// drops the pending trigger.
zo_obj_t runtime_set_autoreload(zo_obj_t, zo_obj_t value) {
    if (zo_obj_is_true(value)) {
        // Enabling forgets a pending trigger; switching on what is already on must not lose
        // a reload that is under way.
        if (!autoreload_is_enabled()) {
            autoreload_enable();
        }
    } else {
        // Disabling needs no check of the current state, unlike enabling: it is called even when
        // auto-reload is already off.
        autoreload_disable();
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);
ZO_DEFINE_CONST_PROPERTY_GETSET(runtime_autoreload_obj, &runtime_get_autoreload_obj, &runtime_set_autoreload_obj);

zo_obj_t runtime_get_ble_workflow(zo_obj_t) { return zo_const_false; }
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);
// Reading ble_workflow gives False, but assigning to it raises, even when the assigned value is
// False. Code that must run on this firmware has to leave the property unassigned.
zo_obj_t runtime_set_ble_workflow(zo_obj_t, zo_obj_t) { not_implemented(); }
ZO_DEFINE_CONST_FUN_OBJ_2(runtime_set_ble_workflow_obj, runtime_set_ble_workflow);
ZO_DEFINE_CONST_PROPERTY_GETSET(runtime_ble_workflow_obj, &runtime_get_ble_workflow_obj,
                                &runtime_set_ble_workflow_obj);

// The variable is set through a uint8_t cast, and 0 to 255 fits a small integer, so no integer
// object has to be allocated.
zo_obj_t runtime_get_rgb_status_brightness(zo_obj_t) { return ZO_OBJ_NEW_SMALL_INT(rgb_status_brightness); }
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj, runtime_get_rgb_status_brightness);
zo_obj_t runtime_set_rgb_status_brightness(zo_obj_t, zo_obj_t value) {
    // The range is checked before the value is narrowed. Without the check 256 would be stored as
    // 0 and -1 as 255; with it both raise and the old brightness stays.
    rgb_status_brightness = uint8_t(zo_arg_validate_int_range(zo_obj_get_int(value), 0, 255, ZO_QSTR_brightness));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(runtime_set_rgb_status_brightness_obj, runtime_set_rgb_status_brightness);
ZO_DEFINE_CONST_PROPERTY_GETSET(runtime_rgb_status_brightness_obj, &runtime_get_rgb_status_brightness_obj,
                                &runtime_set_rgb_status_brightness_obj);

zo_obj_t runtime_get_display(zo_obj_t) {
    // Without the display layer the function's address is null and the property reads as None, the
    // same value the setter accepts in that case.
    return common_hal_supervisor_runtime_get_display != nullptr ? common_hal_supervisor_runtime_get_display()
                                                                : zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(runtime_get_display_obj, runtime_get_display);
zo_obj_t runtime_set_display(zo_obj_t, zo_obj_t display) {
    if (common_hal_supervisor_runtime_set_display != nullptr) {
        // With the layer linked, the object is passed on unchecked by this function, so judging
        // whether it can serve as a display is the layer's task.
        common_hal_supervisor_runtime_set_display(display);
    } else if (display != zo_const_none) {
        // Without the display layer no object can be a display.
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), ZO_QSTR_display,
                                ZO_QSTR_Display, ZO_QSTR_None, zo_obj_get_type(display)->name);
    }
    // Also reached without the display layer when None is assigned: that changes nothing and
    // raises nothing, while assigning 5 ends in the TypeError above.
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(runtime_set_display_obj, runtime_set_display);
ZO_DEFINE_CONST_PROPERTY_GETSET(runtime_display_obj, &runtime_get_display_obj, &runtime_set_display_obj);

// The entries are property objects, not values. The type that uses this table needs the special
// accessors flag, or reading runtime.autoreload would give the property object and not call its
// getter.
const zo_rom_map_elem_t runtime_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_usb_connected), ZO_ROM_PTR(&runtime_usb_connected_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_serial_connected), ZO_ROM_PTR(&runtime_serial_connected_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_serial_bytes_available), ZO_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_run_reason), ZO_ROM_PTR(&runtime_run_reason_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_safe_mode_reason), ZO_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_autoreload), ZO_ROM_PTR(&runtime_autoreload_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ble_workflow), ZO_ROM_PTR(&runtime_ble_workflow_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_rgb_status_brightness), ZO_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_display), ZO_ROM_PTR(&runtime_display_obj)},
};
ZO_DEFINE_CONST_DICT(runtime_locals, runtime_locals_table);

// ---- Status_Bar properties ----

supervisor_status_bar_obj_t *as_status_bar(zo_obj_t self) { return ZO_OBJ_TO_PTR<supervisor_status_bar_obj_t>(self); }

// Unlike the Runtime accessors, these use self: the status bar object is passed to the shared
// module, which does the reading and the setting.
zo_obj_t status_bar_get_console(zo_obj_t self) {
    return zo_obj_new_bool(shared_module_supervisor_status_bar_get_console(as_status_bar(self)));
}
ZO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);
zo_obj_t status_bar_set_console(zo_obj_t self, zo_obj_t value) {
    // The value is reduced to its truth value first, so an integer or None is accepted as well as
    // a bool.
    shared_module_supervisor_status_bar_set_console(as_status_bar(self), zo_obj_is_true(value));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);
ZO_DEFINE_CONST_PROPERTY_GETSET(status_bar_console_obj, &status_bar_get_console_obj, &status_bar_set_console_obj);

zo_obj_t status_bar_get_display(zo_obj_t self) {
    return zo_obj_new_bool(shared_module_supervisor_status_bar_get_display(as_status_bar(self)));
}
ZO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);
zo_obj_t status_bar_set_display(zo_obj_t self, zo_obj_t value) {
    // This display is a switch of the status bar and takes a truth value. It is separate from
    // Runtime.display, which takes a display object or None.
    shared_module_supervisor_status_bar_set_display(as_status_bar(self), zo_obj_is_true(value));
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);
ZO_DEFINE_CONST_PROPERTY_GETSET(status_bar_display_obj, &status_bar_get_display_obj, &status_bar_set_display_obj);

const zo_rom_map_elem_t status_bar_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_console), ZO_ROM_PTR(&status_bar_console_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_display), ZO_ROM_PTR(&status_bar_display_obj)},
};
ZO_DEFINE_CONST_DICT(status_bar_locals, status_bar_locals_table);

} // namespace

// The three types stand between the two unnamed namespaces because the header declares them
// extern. Inside an unnamed namespace they would be different objects, local to this source file,
// and the declared ones would stay undefined.
ZO_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, ZO_QSTR_RunReason, ZO_TYPE_FLAG_NONE, print, ts_enum_print,
                         locals_dict, &run_reason_locals);
// No make_new is given, so Python code can't create a Runtime; it uses the instance below, which
// the module table publishes as runtime.
ZO_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, ZO_QSTR_Runtime, ZO_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict, &runtime_locals);
ZO_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, ZO_QSTR_Status_Bar, ZO_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict,
                         &status_bar_locals);

namespace {

// A bare object header is enough, as the accessors ignore self. It can be constant because nothing
// is ever stored in it.
const zo_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- Functions ----

zo_obj_t supervisor_reload() {
    // The reason travels with the request. It is the value behind RunReason.SUPERVISOR_RELOAD,
    // which sets a reload asked for by code apart from an automatic one.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// str or bytes, or None; anything else names the argument in a TypeError.
void check_str_or_none(zo_obj_t value, qstr arg_name) {
    // None is compared by identity, as it is a single object. bytes pass along with str because
    // the caller reads data and length and needs no str object.
    if (value == zo_const_none || zo_obj_is_str_or_bytes(value)) {
        return;
    }
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, ZO_QSTR_str,
                            ZO_QSTR_None, zo_obj_get_type(value)->name);
}

// Works in three stages: check the argument types, test that the directory and the file exist,
// then store the choice. The storing call comes last, so a call that raises leaves an earlier
// choice as it was.
zo_obj_t supervisor_set_next_code_file(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    // filename is required but may be None, so it must be passed even when no file is named. The
    // other arguments are keyword-only.
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_filename, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_working_directory, ZO_ARG_OBJ | ZO_ARG_KW_ONLY, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_reload_on_success, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
        {ZO_QSTR_reload_on_error, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
        {ZO_QSTR_sticky_on_success, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
        {ZO_QSTR_sticky_on_error, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
        {ZO_QSTR_sticky_on_reload, ZO_ARG_BOOL | ZO_ARG_KW_ONLY, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_t filename = vals[ARG_filename].u_obj;
    zo_obj_t working_directory = vals[ARG_working_directory].u_obj;
    check_str_or_none(filename, ZO_QSTR_filename);
    check_str_or_none(working_directory, ZO_QSTR_working_directory);

    uint8_t options = 0;
    // The order must follow the enum from ARG_reload_on_success on, since the loop pairs the two
    // by index. For i = 3 it reads vals[2 + 3], which is ARG_sticky_on_error, and sets the flag at
    // index 3, STICKY_ON_ERROR.
    static constexpr uint8_t FLAG_OF_ARG[] = {
        SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR,
        SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR,
        SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD,
    };
    for (size_t i = 0; i < ZO_ARRAY_SIZE(FLAG_OF_ARG); i++) {
        if (vals[ARG_reload_on_success + i].u_bool) {
            // The flags are combined into one byte, so a new option needs a bit of its own within
            // the eight that options has.
            options |= FLAG_OF_ARG[i];
        }
    }

    size_t name_len = 0;
    // None becomes a name of length 0, so the code below needs no separate case for it: the test
    // for a leading slash looks at the length first.
    const char *name = filename == zo_const_none ? "" : zo_obj_str_get_data(filename, &name_len);
    size_t dir_len = 0;
    // Stays null when no directory is given. The storing call can thus tell "no directory" from a
    // directory with an empty name, although the length is 0 in both cases.
    const char *dir = nullptr;
    // The tests run on NUL-terminated copies: a bytes name carries no terminator.
    vstr_t path;
    // The initial size covers the name and its terminator. With a directory the buffer grows as
    // the text is added.
    vstr_init(&path, zo_size_add(name_len, 1));
    if (working_directory != zo_const_none) {
        dir = zo_obj_str_get_data(working_directory, &dir_len);
        // The directory is tested alone before the name is joined to it, so a wrong directory is
        // reported as such and not as a missing file.
        vstr_add_strn(&path, dir, dir_len);
        if (!shared_module_supervisor_path_exists(vstr_null_terminated_str(&path))) {
            zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), ZO_QSTR_working_directory);
        }
    }
    // The run cycle changes to the working directory before it opens the file, so a relative
    // name is looked for there.
    if (name_len > 0 && name[0] == '/') {
        // An absolute name replaces the directory in the test: with "/lib" and "/main.py" the
        // tested path is "/main.py". The directory is still stored below.
        vstr_reset(&path);
    } else if (path.len > 0 && path.buf[path.len - 1] != '/') {
        // Adds the slash if the directory lacks one: "/lib" and "a.py" give "/lib/a.py", and
        // "/lib/" gives the same. Without a directory the path is empty and gets no slash, which
        // would turn a relative name into one from the root.
        vstr_add_byte(&path, '/');
    }
    vstr_add_strn(&path, name, name_len);
    if (!shared_module_supervisor_path_exists(vstr_null_terminated_str(&path))) {
        zo_raise_ValueError(ZO_ERROR_TEXT("File not found"));
    }
    // Name and directory are stored separately, not as the joined path, which served the tests
    // alone. The lengths go along because the data may come from bytes without a terminator.
    shared_module_supervisor_set_next_code_file(name, name_len, dir, dir_len, options);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// The 64-bit tick count passes through the shared module before it becomes a Python integer.
// Callers get that function's result, so its range is decided there and not here.
zo_obj_t supervisor_ticks_ms() { return zo_obj_new_int(shared_module_supervisor_ticks_ms(supervisor_ticks_ms64())); }
ZO_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

zo_obj_t supervisor_get_previous_traceback() { return shared_module_supervisor_get_previous_traceback(); }
ZO_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

zo_obj_t supervisor_get_setting(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    // default has no keyword-only flag, so get_setting("KEY", 5) and get_setting("KEY", default=5)
    // are the same call.
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_key, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_default, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_t value = zo_const_none;
    // A missing file and a missing key both mean "not set" and give the default, which is None if
    // the caller passed none. Other failures raise, so a setting that exists but can't be read
    // isn't hidden behind the default.
    switch (settings_get_obj(zo_obj_str_get_str(vals[ARG_key].u_obj), &value)) {
        case SETTINGS_OK: return value;
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND: return vals[ARG_default].u_obj;
        default: zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), ZO_QSTR_value);
    }
}
ZO_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 1, supervisor_get_setting);

zo_obj_t supervisor_reset_terminal(zo_obj_t x_pixels, zo_obj_t y_pixels) {
    // Both sizes are converted before the terminal is stopped, so an argument that is not a number
    // raises while the old terminal is still running.
    uint16_t width = uint16_t(zo_obj_get_int(x_pixels));
    uint16_t height = uint16_t(zo_obj_get_int(y_pixels));
    // The old terminal is stopped before one with the new size starts. Each function has its own
    // null check, and without the display terminal the call does nothing and returns None.
    if (supervisor_stop_terminal != nullptr) {
        supervisor_stop_terminal();
    }
    if (supervisor_start_terminal != nullptr) {
        supervisor_start_terminal(width, height);
    }
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// The signature takes any mix of positional and keyword arguments, so a call reaches
// NotImplementedError and isn't refused first for its arguments.
zo_obj_t supervisor_set_usb_identification(size_t, const zo_obj_t *, zo_map_t *) { not_implemented(); }
ZO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// SafeModeReason is present with the value None, so importing the name works although the
// enumeration isn't there. runtime and status_bar are ready instances, while RunReason is the type
// itself.
const zo_rom_map_elem_t supervisor_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_supervisor)},
    {ZO_ROM_QSTR(ZO_QSTR_runtime), ZO_ROM_PTR(&supervisor_runtime_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reload), ZO_ROM_PTR(&supervisor_reload_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_RunReason), ZO_ROM_PTR(&supervisor_run_reason_type)},
    {ZO_ROM_QSTR(ZO_QSTR_SafeModeReason), ZO_ROM_NONE},
    {ZO_ROM_QSTR(ZO_QSTR_set_next_code_file), ZO_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_ticks_ms), ZO_ROM_PTR(&supervisor_ticks_ms_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_get_previous_traceback), ZO_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_get_setting), ZO_ROM_PTR(&supervisor_get_setting_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reset_terminal), ZO_ROM_PTR(&supervisor_reset_terminal_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_set_usb_identification), ZO_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_status_bar), ZO_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
ZO_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

} // namespace

// A const object at namespace scope is local to its source file in C++ unless it was declared
// extern before. The header's declaration gives this one external linkage, so that include must
// stay.
const zo_obj_module_t zo_module_supervisor = {{&zo_type_module},
                                              const_cast<zo_obj_dict_t *>(&supervisor_module_globals)};

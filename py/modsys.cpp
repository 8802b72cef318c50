// The sys module: argv, path, modules, exit, the console streams and the build's identity.
//
// The module's globals are a constant table; what changes during a run (argv, path, the
// loaded modules) lives in the interpreter state and is handed out by the module's
// attribute delegation, as is maxsize, which does not fit a small integer.

#include <cstring>

#include "py/builtin.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/runtime/stdio_streams.h"
#include "supervisor/shared/serial.h"

// The language version this system follows, as sys.version_info.
#define ZO_SYS_LANGUAGE_VERSION "3.4.0"
// Format number of the compiled module files this build reads (sys.implementation._zob).
static constexpr zo_int_t SYS_ZOB_FORMAT = 6;
// The largest container index: a signed machine word.
static constexpr long long SYS_MAXSIZE = 0x7fffffffLL;

// A small integer in a constant aggregate.
#define SYS_INT(i) (reinterpret_cast<zo_obj_t>((static_cast<zo_uint_t>(i) << 1) | 1))

// ---- The console streams ----

// The stream objects themselves are the console's (shared/runtime/stdio_streams.cpp); these
// printers are print()'s shortcut to the same output.
static void stdout_print_strn(void *, const char *str, size_t len) { zo_hal_stdout_tx_strn_cooked(str, len); }
static void stderr_print_strn(void *, const char *str, size_t len) { zo_hal_stderr_tx_strn_cooked(str, len); }

const zo_print_t zo_sys_stdout_print = {nullptr, stdout_print_strn};
const zo_print_t zo_sys_stderr_print = {nullptr, stderr_print_strn};

// ---- sys.implementation ----

// A constant record read by field name, printed as a named tuple.
struct sys_implementation_obj_t {
    zo_obj_base_t base;
};

static const zo_obj_tuple_t sys_impl_version_obj = {{&zo_type_tuple}, 3, {SYS_INT(0), SYS_INT(1), SYS_INT(0)}};
static ZO_DEFINE_STR_OBJ(sys_impl_machine_obj, ZO_BOARD_NAME " with " ZO_MCU_NAME);

static void sys_implementation_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    (void)self_in;
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only
    }
    switch (attr) {
        case ZO_QSTR_name:
            dest[0] = ZO_OBJ_NEW_QSTR(ZO_QSTR_tessra);
            break;
        case ZO_QSTR_version:
            dest[0] = ZO_OBJ_FROM_PTR(&sys_impl_version_obj);
            break;
        case ZO_QSTR__machine:
            dest[0] = ZO_OBJ_FROM_PTR(&sys_impl_machine_obj);
            break;
        case ZO_QSTR__zob:
            dest[0] = ZO_OBJ_NEW_SMALL_INT(SYS_ZOB_FORMAT);
            break;
        default:
            break;
    }
}

static void sys_implementation_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)self_in;
    (void)kind;
    zo_print_str(print, "(name='tessra', version=");
    zo_obj_print_helper(print, ZO_OBJ_FROM_PTR(&sys_impl_version_obj), PRINT_REPR);
    zo_print_str(print, ", _machine=");
    zo_obj_print_helper(print, ZO_OBJ_FROM_PTR(&sys_impl_machine_obj), PRINT_REPR);
    zo_printf(print, ", _zob=%d)", static_cast<int>(SYS_ZOB_FORMAT));
}

ZO_DEFINE_CONST_OBJ_TYPE(sys_type_implementation, ZO_QSTR_tuple, ZO_TYPE_FLAG_NONE, print,
                         sys_implementation_print, attr, sys_implementation_attr);

static const sys_implementation_obj_t sys_implementation_obj = {{&sys_type_implementation}};

// ---- Functions ----

// exit(None) is exit(): the SystemExit carries no arguments either way.
static zo_obj_t sys_exit(size_t n_args, const zo_obj_t *args) {
    if (n_args == 0 || args[0] == zo_const_none) {
        nlr_raise(zo_obj_new_exception(&zo_type_SystemExit));
    }
    nlr_raise(zo_obj_new_exception_arg1(&zo_type_SystemExit, args[0]));
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---- The module ----

static const zo_obj_tuple_t sys_version_info_obj = {{&zo_type_tuple}, 3, {SYS_INT(3), SYS_INT(4), SYS_INT(0)}};
static ZO_DEFINE_STR_OBJ(sys_version_obj, ZO_SYS_LANGUAGE_VERSION "; " ZO_FIRMWARE_VERSION " on " __DATE__);

static const zo_rom_map_elem_t sys_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_sys)},
    {ZO_ROM_QSTR(ZO_QSTR_byteorder), ZO_ROM_QSTR(ZO_QSTR_little)},
    {ZO_ROM_QSTR(ZO_QSTR_exit), ZO_ROM_PTR(&sys_exit_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_implementation), ZO_ROM_PTR(&sys_implementation_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_platform), ZO_ROM_QSTR(ZO_QSTR_Zephyr)},
    {ZO_ROM_QSTR(ZO_QSTR_stderr), ZO_ROM_PTR(&zo_sys_stderr_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_stdin), ZO_ROM_PTR(&zo_sys_stdin_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_stdout), ZO_ROM_PTR(&zo_sys_stdout_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_version), ZO_ROM_PTR(&sys_version_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_version_info), ZO_ROM_PTR(&sys_version_info_obj)},
};
static ZO_DEFINE_CONST_DICT(sys_module_globals, sys_module_globals_table);

extern const zo_obj_module_t zo_module_sys; // found by the module table through its weak reference
const zo_obj_module_t zo_module_sys = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&sys_module_globals)};

// The attributes kept in the interpreter state. Only path may be replaced.
void zo_module_sys_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    (void)self_in;
    if (dest[0] != ZO_OBJ_NULL) {
        // A store (dest[1] the value) or a delete (dest[1] null).
        if (attr == ZO_QSTR_path && dest[1] != ZO_OBJ_NULL) {
            ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH] = dest[1];
            dest[0] = ZO_OBJ_NULL;
        }
        return;
    }
    switch (attr) {
        case ZO_QSTR_argv:
            dest[0] = ZO_STATE_VM(zo_sys_argv_obj);
            break;
        case ZO_QSTR_path:
            dest[0] = ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH];
            break;
        case ZO_QSTR_modules:
            dest[0] = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_loaded_modules_dict));
            break;
        case ZO_QSTR_maxsize:
            dest[0] = zo_obj_new_int_from_ll(SYS_MAXSIZE);
            break;
        default:
            break;
    }
}

// The usb_cdc module: enable() and disable(), and the module table whose serial entries the USB set-up fills.

#include "shared-bindings/usb_cdc/__init__.h"

#include "port/common-hal/usb_cdc/__init__.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/usb_cdc/Serial.h"

static void check_changed(bool ok) {
    if (!ok) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("Cannot change USB devices now"));
    }
}

static zo_obj_t usb_cdc_disable() {
    check_changed(common_hal_usb_cdc_disable());
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

static zo_obj_t usb_cdc_enable(size_t n_args, const zo_obj_t *pos_args, zo_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_console, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = true}},
        {ZO_QSTR_data, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = false}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, pos_args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    check_changed(common_hal_usb_cdc_enable(vals[ARG_console].u_bool, vals[ARG_data].u_bool));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

// In RAM, because the USB set-up replaces the two serial entries; marked fixed all the
// same, so that Python cannot store its own objects into a table that outlives every run.
enum : size_t { ENTRY_CONSOLE = 2, ENTRY_DATA = 3 };
static zo_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_usb_cdc)},
    {ZO_ROM_QSTR(ZO_QSTR_Serial), ZO_ROM_PTR(&usb_cdc_serial_type)},
    {ZO_ROM_QSTR(ZO_QSTR_console), ZO_ROM_NONE},
    {ZO_ROM_QSTR(ZO_QSTR_data), ZO_ROM_NONE},
    {ZO_ROM_QSTR(ZO_QSTR_disable), ZO_ROM_PTR(&usb_cdc_disable_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_enable), ZO_ROM_PTR(&usb_cdc_enable_obj)},
};
static ZO_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);

const zo_obj_module_t zo_module_usb_cdc = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&usb_cdc_module_globals)};

void usb_cdc_set_console(zo_obj_t serial) {
    usb_cdc_module_globals_table[ENTRY_CONSOLE].value = serial;
}

void usb_cdc_set_data(zo_obj_t serial) {
    usb_cdc_module_globals_table[ENTRY_DATA].value = serial;
}

// The microcontroller module: cpu, delays, the interrupt lock, reset, the next run mode and the enumerations.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/runtime.h"
#include "py/map.h"

// ---- RunMode ----

TS_ENUM_VALUE(mcu_runmode, UF2, RUNMODE_UF2, ZO_QSTR_UF2);
// Each use defines a constant object named after its prefix and member, such as
// mcu_runmode_NORMAL_obj, which the table below refers to. A new mode needs the enum value, this
// definition and a table row.
TS_ENUM_VALUE(mcu_runmode, NORMAL, RUNMODE_NORMAL, ZO_QSTR_NORMAL);
TS_ENUM_VALUE(mcu_runmode, SAFE_MODE, RUNMODE_SAFE_MODE, ZO_QSTR_SAFE_MODE);
TS_ENUM_VALUE(mcu_runmode, BOOTLOADER, RUNMODE_BOOTLOADER, ZO_QSTR_BOOTLOADER);

// These rows make the modes readable as attributes of the class, as in RunMode.NORMAL.
static const zo_rom_map_elem_t mcu_runmode_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_microcontroller)},
    {ZO_ROM_QSTR(ZO_QSTR_UF2), ZO_ROM_PTR(&mcu_runmode_UF2_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_NORMAL), ZO_ROM_PTR(&mcu_runmode_NORMAL_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_SAFE_MODE), ZO_ROM_PTR(&mcu_runmode_SAFE_MODE_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_BOOTLOADER), ZO_ROM_PTR(&mcu_runmode_BOOTLOADER_obj)},
};
static ZO_DEFINE_CONST_DICT(mcu_runmode_locals, mcu_runmode_locals_table);
// There is no constructor slot, so a script cannot build a fifth mode; mcu_on_next_reset relies on
// this when it checks nothing but the type.
ZO_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, ZO_QSTR_RunMode, ZO_TYPE_FLAG_NONE, print, ts_enum_print, locals_dict,
                         &mcu_runmode_locals);

// ---- ResetReason ----

TS_ENUM_VALUE(mcu_reset_reason, POWER_ON, RESET_REASON_POWER_ON, ZO_QSTR_POWER_ON);
// As with the run modes, a reason has to be both defined here and listed in the table below. The
// Processor's reset_reason property looks the port's value up through this type.
TS_ENUM_VALUE(mcu_reset_reason, BROWNOUT, RESET_REASON_BROWNOUT, ZO_QSTR_BROWNOUT);
TS_ENUM_VALUE(mcu_reset_reason, SOFTWARE, RESET_REASON_SOFTWARE, ZO_QSTR_SOFTWARE);
TS_ENUM_VALUE(mcu_reset_reason, DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM, ZO_QSTR_DEEP_SLEEP_ALARM);
TS_ENUM_VALUE(mcu_reset_reason, RESET_PIN, RESET_REASON_RESET_PIN, ZO_QSTR_RESET_PIN);
TS_ENUM_VALUE(mcu_reset_reason, WATCHDOG, RESET_REASON_WATCHDOG, ZO_QSTR_WATCHDOG);
TS_ENUM_VALUE(mcu_reset_reason, UNKNOWN, RESET_REASON_UNKNOWN, ZO_QSTR_UNKNOWN);
TS_ENUM_VALUE(mcu_reset_reason, RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG, ZO_QSTR_RESCUE_DEBUG);

// The key and the object in a row are paired by hand; a mismatch would still compile but give a
// reason the wrong attribute name.
static const zo_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_microcontroller)},
    {ZO_ROM_QSTR(ZO_QSTR_POWER_ON), ZO_ROM_PTR(&mcu_reset_reason_POWER_ON_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_BROWNOUT), ZO_ROM_PTR(&mcu_reset_reason_BROWNOUT_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_SOFTWARE), ZO_ROM_PTR(&mcu_reset_reason_SOFTWARE_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_DEEP_SLEEP_ALARM), ZO_ROM_PTR(&mcu_reset_reason_DEEP_SLEEP_ALARM_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_RESET_PIN), ZO_ROM_PTR(&mcu_reset_reason_RESET_PIN_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_WATCHDOG), ZO_ROM_PTR(&mcu_reset_reason_WATCHDOG_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_UNKNOWN), ZO_ROM_PTR(&mcu_reset_reason_UNKNOWN_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_RESCUE_DEBUG), ZO_ROM_PTR(&mcu_reset_reason_RESCUE_DEBUG_obj)},
};
static ZO_DEFINE_CONST_DICT(mcu_reset_reason_locals, mcu_reset_reason_locals_table);
// Printing is shared with RunMode through ts_enum_print, so the two enumerations show their
// members in the same way.
ZO_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, ZO_QSTR_ResetReason, ZO_TYPE_FLAG_NONE, print, ts_enum_print,
                         locals_dict, &mcu_reset_reason_locals);

// ---- Functions ----

static zo_obj_t mcu_delay_us(zo_obj_t delay_obj) {
    zo_int_t delay = zo_obj_get_int(delay_obj);
    // Negative delays become 0 before the cast to unsigned. Without this, -5 would turn into
    // 4294967291 microseconds, a wait of over 71 minutes.
    common_hal_mcu_delay_us(delay < 0 ? 0 : static_cast<uint32_t>(delay));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Takes the same nesting lock that C++ callers of the common_hal function use, so a script has to
// balance its calls: after two disables, one enable still leaves interrupts masked.
static zo_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

// Releases one level only. An extra call is not harmless, since the lock treats an enable without
// a disable as a fatal error.
static zo_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// Only the four members are accepted: they are told apart by identity.
static zo_obj_t mcu_on_next_reset(zo_obj_t run_mode_obj) {
    // The type is checked before the pointer is read as an enumeration object; a plain integer
    // such as 1 is refused even though it equals a mode's value. The error is a ValueError, not a
    // TypeError.
    if (!zo_obj_is_type(run_mode_obj, &mcu_runmode_type)) {
        zo_raise_ValueError_varg(ZO_ERROR_TEXT("Invalid %q"), ZO_QSTR_run_mode);
    }
    // The stored value is one of the mcu_runmode_t constants given to TS_ENUM_VALUE above, so the
    // narrowing cast loses nothing.
    auto mode = static_cast<mcu_runmode_t>(ZO_OBJ_TO_PTR<ts_enum_obj_t>(run_mode_obj)->value);
    // This only registers the mode and then returns to the script; a separate reset is needed for
    // it to take effect.
    common_hal_mcu_on_next_reset(mode);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// No value is returned because common_hal_mcu_reset is declared noreturn, so control never gets
// past the call.
static zo_obj_t mcu_reset() { common_hal_mcu_reset(); }
static ZO_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// ---- The module ----

static const zo_rom_map_elem_t mcu_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_microcontroller)},
    {ZO_ROM_QSTR(ZO_QSTR_cpu), ZO_ROM_PTR(&common_hal_mcu_processor_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_delay_us), ZO_ROM_PTR(&mcu_delay_us_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_disable_interrupts), ZO_ROM_PTR(&mcu_disable_interrupts_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_enable_interrupts), ZO_ROM_PTR(&mcu_enable_interrupts_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_on_next_reset), ZO_ROM_PTR(&mcu_on_next_reset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_reset), ZO_ROM_PTR(&mcu_reset_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_watchdog), ZO_ROM_NONE}, // no watchdog in this build
    {ZO_ROM_QSTR(ZO_QSTR_ResetReason), ZO_ROM_PTR(&mcu_reset_reason_type)},
    {ZO_ROM_QSTR(ZO_QSTR_RunMode), ZO_ROM_PTR(&mcu_runmode_type)},
    {ZO_ROM_QSTR(ZO_QSTR_Pin), ZO_ROM_PTR(&mcu_pin_type)},
    {ZO_ROM_QSTR(ZO_QSTR_pin), ZO_ROM_PTR(&mcu_pin_module)},
    {ZO_ROM_QSTR(ZO_QSTR_Processor), ZO_ROM_PTR(&mcu_processor_type)},
};
// The cpu entry is the one processor object itself, while Processor is its type; likewise pin is
// the module of chip pins and Pin the type of its members.
static ZO_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

// The cast is there only because the module structure holds a non-const dictionary pointer. The
// dictionary is still a constant object and must not be written through it.
const zo_obj_module_t zo_module_microcontroller = {{&zo_type_module},
                                                   const_cast<zo_obj_dict_t *>(&mcu_module_globals)};

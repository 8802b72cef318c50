// The digitalio module and its enumerations Direction, DriveMode and Pull.
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "py/map.h"

// Defines three enumerations as constant objects and publishes them, with DigitalInOut, as the
// digitalio module. Each enumeration is built in the same order: its member objects, a table that
// maps names to them, and a type that uses the table as its attributes. The DigitalInOut code
// recognises a member by its address, so each member must stay a single object, shared by the
// table and the C++ side. The types have no make_new slot, so Python cannot create further
// members.
TS_ENUM_VALUE(digitalio_direction, INPUT, DIRECTION_INPUT, ZO_QSTR_INPUT);
TS_ENUM_VALUE(digitalio_direction, OUTPUT, DIRECTION_OUTPUT, ZO_QSTR_OUTPUT);
// A new member needs an entry here as well as its TS_ENUM_VALUE line; without the entry Python
// cannot reach it by name.
static const zo_rom_map_elem_t direction_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_digitalio)},
    {ZO_ROM_QSTR(ZO_QSTR_INPUT), ZO_ROM_PTR(&digitalio_direction_INPUT_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_OUTPUT), ZO_ROM_PTR(&digitalio_direction_OUTPUT_obj)},
};
static ZO_DEFINE_CONST_DICT(direction_locals, direction_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, ZO_QSTR_Direction, ZO_TYPE_FLAG_NONE, print, ts_enum_print,
                         locals_dict, &direction_locals);

TS_ENUM_VALUE(digitalio_drive_mode, PUSH_PULL, DRIVE_MODE_PUSH_PULL, ZO_QSTR_PUSH_PULL);
// The only drive mode that drive_mode_of tests for; any other object counts as push-pull.
TS_ENUM_VALUE(digitalio_drive_mode, OPEN_DRAIN, DRIVE_MODE_OPEN_DRAIN, ZO_QSTR_OPEN_DRAIN);
static const zo_rom_map_elem_t drive_mode_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_digitalio)},
    {ZO_ROM_QSTR(ZO_QSTR_PUSH_PULL), ZO_ROM_PTR(&digitalio_drive_mode_PUSH_PULL_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_OPEN_DRAIN), ZO_ROM_PTR(&digitalio_drive_mode_OPEN_DRAIN_obj)},
};
static ZO_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, ZO_QSTR_DriveMode, ZO_TYPE_FLAG_NONE, print, ts_enum_print,
                         locals_dict, &drive_mode_locals);

// No pull is None, not a member.
TS_ENUM_VALUE(digitalio_pull, UP, PULL_UP, ZO_QSTR_UP);
TS_ENUM_VALUE(digitalio_pull, DOWN, PULL_DOWN, ZO_QSTR_DOWN);
static const zo_rom_map_elem_t pull_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___module__), ZO_ROM_QSTR(ZO_QSTR_digitalio)},
    {ZO_ROM_QSTR(ZO_QSTR_UP), ZO_ROM_PTR(&digitalio_pull_UP_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_DOWN), ZO_ROM_PTR(&digitalio_pull_DOWN_obj)},
};
static ZO_DEFINE_CONST_DICT(pull_locals, pull_locals_table);
// Having only UP and DOWN means that reading `pull` on an input without one gives None, and
// assigning None removes the pull.
ZO_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, ZO_QSTR_Pull, ZO_TYPE_FLAG_NONE, print, ts_enum_print, locals_dict,
                         &pull_locals);

static const zo_rom_map_elem_t digitalio_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_digitalio)},
    {ZO_ROM_QSTR(ZO_QSTR_DigitalInOut), ZO_ROM_PTR(&digitalio_digitalinout_type)},
    {ZO_ROM_QSTR(ZO_QSTR_Direction), ZO_ROM_PTR(&digitalio_direction_type)},
    {ZO_ROM_QSTR(ZO_QSTR_DriveMode), ZO_ROM_PTR(&digitalio_drive_mode_type)},
    {ZO_ROM_QSTR(ZO_QSTR_Pull), ZO_ROM_PTR(&digitalio_pull_type)},
};
static ZO_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// The cast only satisfies the field's pointer type; the globals are constant and cannot take new
// names at run time.
const zo_obj_module_t zo_module_digitalio = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&digitalio_module_globals)};

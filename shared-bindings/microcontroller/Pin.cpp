// The microcontroller.Pin type: printing by board or chip name, and the pin argument checks.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared-bindings/board/__init__.h"

// The first key of the table whose value is the pin, or 0; the board lists aliases after
// the name a pin prints by.
static qstr key_of(const zo_obj_dict_t *dict, const mcu_pin_obj_t *pin) {
    // Scans only the first used slots, so it relies on the table being packed with no gaps, as a
    // constant dictionary is. The cost is linear, which suits printing and error messages.
    const zo_map_t &map = dict->map;
    for (size_t i = 0; i < map.used; i++) {
        // The value is compared by object identity, not by pin number, so the tables must point at
        // the very same pin objects that drivers receive.
        if (map.table[i].value == ZO_OBJ_FROM_PTR(pin) && zo_obj_is_qstr(map.table[i].key)) {
            return ZO_OBJ_QSTR_VALUE(map.table[i].key);
        }
    }
    return 0;
}

// Both outputs are written only on success; on false they keep what the caller put there, and
// assert_pin_free depends on that for its fallback name. The board table is searched first, so a
// pin present in both tables takes its board name.
bool mcu_pin_name(const mcu_pin_obj_t *pin, qstr *module, qstr *name) {
    if (qstr q = key_of(&board_module_globals, pin); q != 0) {
        *module = ZO_QSTR_board;
        *name = q;
        return true;
    }
    if (qstr q = key_of(&mcu_pin_globals, pin); q != 0) {
        *module = ZO_QSTR_pin;
        *name = q;
        return true;
    }
    return false;
}

static void mcu_pin_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    qstr module = 0;
    qstr name = 0;
    if (!mcu_pin_name(ZO_OBJ_TO_PTR<mcu_pin_obj_t>(self_in), &module, &name)) {
        zo_print_str(print, "<Pin>");
    } else if (module == ZO_QSTR_board) {
        // A board name D5, for instance, prints as board.D5; a pin found only in the chip table
        // gets the three-part form below.
        zo_printf(print, "%q.%q", ZO_QSTR_board, name);
    } else {
        zo_printf(print, "%q.%q.%q", ZO_QSTR_microcontroller, ZO_QSTR_pin, name);
    }
}

// No constructor slot is filled in, so scripts take pins from the tables instead of creating them.
ZO_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, ZO_QSTR_Pin, ZO_TYPE_FLAG_NONE, print, mcu_pin_print);

// ---- Argument checks ----

const mcu_pin_obj_t *validate_obj_is_pin(zo_obj_t obj, qstr arg_name) {
    // This check must come before the cast below, which merely reinterprets the pointer.
    zo_arg_validate_type(obj, &mcu_pin_type, arg_name);
    return ZO_OBJ_TO_PTR<mcu_pin_obj_t>(obj);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    // A null pin passes, so an optional pin that was left out can be handed in without a test at
    // the call site.
    if (pin == nullptr || common_hal_mcu_pin_is_free(pin)) {
        return;
    }
    qstr module = 0;
    // Preset so that a pin found in neither table still gives a readable message, "Pin in use".
    qstr name = ZO_QSTR_Pin;
    (void)mcu_pin_name(pin, &module, &name);
    zo_raise_ValueError_varg(ZO_ERROR_TEXT("%q in use"), name);
}

const mcu_pin_obj_t *validate_obj_is_free_pin(zo_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(zo_obj_t obj, qstr arg_name) {
    // None has to be caught first, because the type check in validate_obj_is_pin would reject it.
    if (obj == zo_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

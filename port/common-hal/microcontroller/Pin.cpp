// The chip's pin objects, the microcontroller.pin table and pin ownership (not tracked on this port).
#include "port/common-hal/microcontroller/Pin.h"
#include "py/map.h"

#include "shared-bindings/microcontroller/Pin.h"

// Ties a pin object to its controller and its number there: TS_PIN(1, 9, P1_09) defines pin_P1_09
// with &platform_gpio_port1 and 9. Nothing checks the name against the two numbers, so all three
// must agree. A namespace-scope const is private to its file in C++ by default; the extern
// declarations in Pin.h are what let the board table link to these objects.
#define TS_PIN(ctrl, n, name) const mcu_pin_obj_t pin_##name = {{&mcu_pin_type}, &platform_gpio_port##ctrl, n}
TS_PIN(0, 0, P0_00); TS_PIN(0, 1, P0_01); TS_PIN(0, 2, P0_02); TS_PIN(0, 3, P0_03);
TS_PIN(0, 4, P0_04); TS_PIN(0, 5, P0_05); TS_PIN(0, 6, P0_06); TS_PIN(0, 7, P0_07);
TS_PIN(0, 8, P0_08); TS_PIN(0, 9, P0_09); TS_PIN(0, 10, P0_10); TS_PIN(0, 11, P0_11);
TS_PIN(0, 12, P0_12); TS_PIN(0, 13, P0_13); TS_PIN(0, 14, P0_14); TS_PIN(0, 15, P0_15);
TS_PIN(0, 16, P0_16); TS_PIN(0, 17, P0_17); TS_PIN(0, 18, P0_18); TS_PIN(0, 19, P0_19);
TS_PIN(0, 20, P0_20); TS_PIN(0, 21, P0_21); TS_PIN(0, 22, P0_22); TS_PIN(0, 23, P0_23);
TS_PIN(0, 24, P0_24); TS_PIN(0, 25, P0_25); TS_PIN(0, 26, P0_26); TS_PIN(0, 27, P0_27);
TS_PIN(0, 28, P0_28); TS_PIN(0, 29, P0_29); TS_PIN(0, 30, P0_30); TS_PIN(0, 31, P0_31);
// Numbering starts again at 0 for the second controller, which has 16 pins against 32 on the
// first, so a pin's number identifies it only together with its port.
TS_PIN(1, 0, P1_00); TS_PIN(1, 1, P1_01); TS_PIN(1, 2, P1_02); TS_PIN(1, 3, P1_03);
TS_PIN(1, 4, P1_04); TS_PIN(1, 5, P1_05); TS_PIN(1, 6, P1_06); TS_PIN(1, 7, P1_07);
TS_PIN(1, 8, P1_08); TS_PIN(1, 9, P1_09); TS_PIN(1, 10, P1_10); TS_PIN(1, 11, P1_11);
TS_PIN(1, 12, P1_12); TS_PIN(1, 13, P1_13); TS_PIN(1, 14, P1_14); TS_PIN(1, 15, P1_15);
#undef TS_PIN

// Each row points at the object defined above, not a copy, so P1_09 here and LED in the board
// table are the same object and compare equal by address. Unlike the board table, this one names
// each pin once and includes those the board gives no name, such as P0_09. A further pin needs a
// declaration in Pin.h, a definition above and a row here.
static const zo_rom_map_elem_t mcu_pin_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_P0_00), ZO_ROM_PTR(&pin_P0_00)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_01), ZO_ROM_PTR(&pin_P0_01)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_02), ZO_ROM_PTR(&pin_P0_02)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_03), ZO_ROM_PTR(&pin_P0_03)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_04), ZO_ROM_PTR(&pin_P0_04)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_05), ZO_ROM_PTR(&pin_P0_05)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_06), ZO_ROM_PTR(&pin_P0_06)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_07), ZO_ROM_PTR(&pin_P0_07)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_08), ZO_ROM_PTR(&pin_P0_08)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_09), ZO_ROM_PTR(&pin_P0_09)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_10), ZO_ROM_PTR(&pin_P0_10)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_11), ZO_ROM_PTR(&pin_P0_11)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_12), ZO_ROM_PTR(&pin_P0_12)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_13), ZO_ROM_PTR(&pin_P0_13)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_14), ZO_ROM_PTR(&pin_P0_14)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_15), ZO_ROM_PTR(&pin_P0_15)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_16), ZO_ROM_PTR(&pin_P0_16)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_17), ZO_ROM_PTR(&pin_P0_17)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_18), ZO_ROM_PTR(&pin_P0_18)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_19), ZO_ROM_PTR(&pin_P0_19)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_20), ZO_ROM_PTR(&pin_P0_20)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_21), ZO_ROM_PTR(&pin_P0_21)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_22), ZO_ROM_PTR(&pin_P0_22)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_23), ZO_ROM_PTR(&pin_P0_23)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_24), ZO_ROM_PTR(&pin_P0_24)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_25), ZO_ROM_PTR(&pin_P0_25)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_26), ZO_ROM_PTR(&pin_P0_26)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_27), ZO_ROM_PTR(&pin_P0_27)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_28), ZO_ROM_PTR(&pin_P0_28)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_29), ZO_ROM_PTR(&pin_P0_29)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_30), ZO_ROM_PTR(&pin_P0_30)},
    {ZO_ROM_QSTR(ZO_QSTR_P0_31), ZO_ROM_PTR(&pin_P0_31)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_00), ZO_ROM_PTR(&pin_P1_00)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_01), ZO_ROM_PTR(&pin_P1_01)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_02), ZO_ROM_PTR(&pin_P1_02)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_03), ZO_ROM_PTR(&pin_P1_03)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_04), ZO_ROM_PTR(&pin_P1_04)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_05), ZO_ROM_PTR(&pin_P1_05)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_06), ZO_ROM_PTR(&pin_P1_06)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_07), ZO_ROM_PTR(&pin_P1_07)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_08), ZO_ROM_PTR(&pin_P1_08)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_09), ZO_ROM_PTR(&pin_P1_09)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_10), ZO_ROM_PTR(&pin_P1_10)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_11), ZO_ROM_PTR(&pin_P1_11)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_12), ZO_ROM_PTR(&pin_P1_12)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_13), ZO_ROM_PTR(&pin_P1_13)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_14), ZO_ROM_PTR(&pin_P1_14)},
    {ZO_ROM_QSTR(ZO_QSTR_P1_15), ZO_ROM_PTR(&pin_P1_15)},
};
ZO_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);

// The cast is there because the module's globals field takes a non-const pointer while the
// dictionary is const; nothing may write through it.
const zo_obj_module_t mcu_pin_module = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&mcu_pin_globals)};

// ---- Ownership ----

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    // The answer does not depend on the pin, so true says nothing about whether a driver is
    // already using it.
    return true;
}

// Nothing is recorded, so claiming a pin twice is the same as claiming it once.
void claim_pin(const mcu_pin_obj_t *pin) { (void)pin; }

// The pin's port and number are not read, so no GPIO register is touched.
void common_hal_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }

// Forwards to the common-hal function, so the two names cannot drift apart if resetting ever gains
// an effect.
void reset_pin(const mcu_pin_obj_t *pin) { common_hal_reset_pin(pin); }

// No exemption has to be remembered, since neither reset function here changes a pin.
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }

// Does not walk the pins: an output left high by one run is still high after this call.
void reset_all_pins() {}

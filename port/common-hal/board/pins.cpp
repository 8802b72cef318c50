// The board's pin table: the names printed on the board for the chip's pins, in the order they print by.
#include "port/common-hal/microcontroller/Pin.h"
#include "py/map.h"
#include "shared-bindings/board/__init__.h"

// The identifier tools match firmware images and libraries against.
#define TS_BOARD_ID "vellox_nrf52840"
// The object has static storage because the board_id row below stores its address, so it must
// exist for as long as the table does.
static ZO_DEFINE_STR_OBJ(board_board_id_obj, TS_BOARD_ID);

// Rows after the two text entries follow the chip's order, controller 0 and then controller 1 with
// rising pin numbers, so D4 on P0_10 comes before SCL on P0_11. Several names may point at one pin
// object: D13, RED_LED, LED and LED0 all give pin_P1_09, and BLUE_LED and LED1 give pin_P1_10, so
// a change made through one name shows through the others. A chip pin without a row, such as
// P0_09, has no board name.
static const zo_rom_map_elem_t board_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_board)},
    {ZO_ROM_QSTR(ZO_QSTR_board_id), ZO_ROM_PTR(&board_board_id_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_A4), ZO_ROM_PTR(&pin_P0_02)},
    {ZO_ROM_QSTR(ZO_QSTR_A5), ZO_ROM_PTR(&pin_P0_03)},
    {ZO_ROM_QSTR(ZO_QSTR_A0), ZO_ROM_PTR(&pin_P0_04)},
    {ZO_ROM_QSTR(ZO_QSTR_A1), ZO_ROM_PTR(&pin_P0_05)},
    {ZO_ROM_QSTR(ZO_QSTR_D11), ZO_ROM_PTR(&pin_P0_06)},
    {ZO_ROM_QSTR(ZO_QSTR_D6), ZO_ROM_PTR(&pin_P0_07)},
    {ZO_ROM_QSTR(ZO_QSTR_D12), ZO_ROM_PTR(&pin_P0_08)},
    {ZO_ROM_QSTR(ZO_QSTR_D4), ZO_ROM_PTR(&pin_P0_10)},
    {ZO_ROM_QSTR(ZO_QSTR_SCL), ZO_ROM_PTR(&pin_P0_11)},
    {ZO_ROM_QSTR(ZO_QSTR_SDA), ZO_ROM_PTR(&pin_P0_12)},
    {ZO_ROM_QSTR(ZO_QSTR_MOSI), ZO_ROM_PTR(&pin_P0_13)},
    {ZO_ROM_QSTR(ZO_QSTR_SCK), ZO_ROM_PTR(&pin_P0_14)},
    {ZO_ROM_QSTR(ZO_QSTR_MISO), ZO_ROM_PTR(&pin_P0_15)},
    {ZO_ROM_QSTR(ZO_QSTR_RX), ZO_ROM_PTR(&pin_P0_24)},
    {ZO_ROM_QSTR(ZO_QSTR_TX), ZO_ROM_PTR(&pin_P0_25)},
    {ZO_ROM_QSTR(ZO_QSTR_D9), ZO_ROM_PTR(&pin_P0_26)},
    {ZO_ROM_QSTR(ZO_QSTR_D10), ZO_ROM_PTR(&pin_P0_27)},
    {ZO_ROM_QSTR(ZO_QSTR_A3), ZO_ROM_PTR(&pin_P0_28)},
    {ZO_ROM_QSTR(ZO_QSTR_A2), ZO_ROM_PTR(&pin_P0_30)},
    {ZO_ROM_QSTR(ZO_QSTR_PUSH_BUTTON_SWITCH), ZO_ROM_PTR(&pin_P1_02)},
    {ZO_ROM_QSTR(ZO_QSTR_D5), ZO_ROM_PTR(&pin_P1_08)},
    {ZO_ROM_QSTR(ZO_QSTR_D13), ZO_ROM_PTR(&pin_P1_09)},
    {ZO_ROM_QSTR(ZO_QSTR_RED_LED), ZO_ROM_PTR(&pin_P1_09)},
    {ZO_ROM_QSTR(ZO_QSTR_LED), ZO_ROM_PTR(&pin_P1_09)},
    {ZO_ROM_QSTR(ZO_QSTR_LED0), ZO_ROM_PTR(&pin_P1_09)},
    {ZO_ROM_QSTR(ZO_QSTR_BLUE_LED), ZO_ROM_PTR(&pin_P1_10)},
    {ZO_ROM_QSTR(ZO_QSTR_LED1), ZO_ROM_PTR(&pin_P1_10)},
};
// The array is static to this file, so a new name needs only a row there, and this dictionary
// takes it in.
ZO_DEFINE_CONST_DICT(board_module_globals, board_module_globals_table);

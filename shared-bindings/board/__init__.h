// The board module: the board's names for the chip's pins (table in port/common-hal/board/).
#pragma once

#include "py/obj.h"

// In table order; the first name of a pin is the one it prints by.
extern const zo_obj_dict_t board_module_globals;
extern const zo_obj_module_t zo_module_board;

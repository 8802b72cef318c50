// The board module object over the board's pin table.
#include "shared-bindings/board/__init__.h"

const zo_obj_module_t zo_module_board = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&board_module_globals)};

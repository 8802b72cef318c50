// Cells: the boxes that hold variables shared between a function and the closures inside it.
#include "py/obj.h"

// No print slot: a cell prints through the generic path as "<cell>".
ZO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(zo_type_cell, ZO_QSTR_cell, ZO_TYPE_FLAG_NONE);

zo_obj_t zo_obj_new_cell(zo_obj_t obj) {
    zo_obj_cell_t *cell = zo_obj_malloc<zo_obj_cell_t>(&zo_type_cell);
    cell->obj = obj;
    return ZO_OBJ_FROM_PTR(cell);
}

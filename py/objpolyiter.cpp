// The polymorphic iterator types: iterators that carry their own next function.
//
// A container's get-iterator fills a record that starts like zo_obj_polymorph_iter_t with
// its next function and its own state after it, so one type record serves every container
// iterator (list, tuple, str, deque and others) and each container needs only a function.
#include "py/runtime.h"

// ---- Slots ----

static zo_obj_t polymorph_it_iternext(zo_obj_t self_in) {
    zo_obj_polymorph_iter_t *self = ZO_OBJ_TO_PTR<zo_obj_polymorph_iter_t>(self_in);
    return self->iternext(self_in);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_polymorph_iter, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter,
                         polymorph_it_iternext);

// The collector calls __del__ of a block marked as having a finaliser: that releases what
// the iterator holds outside the heap.
static zo_obj_t polymorph_it_del(zo_obj_t self_in) {
    zo_obj_polymorph_iter_with_finaliser_t *self = ZO_OBJ_TO_PTR<zo_obj_polymorph_iter_with_finaliser_t>(self_in);
    return self->finaliser(self_in);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const zo_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&polymorph_it_del_obj)},
};
static ZO_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_polymorph_iter_with_finaliser, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter,
                         polymorph_it_iternext, locals_dict, &polymorph_it_locals_dict);

// The iterator of objects that have __getitem__ and no __iter__: it asks for 0, 1, 2, ...
#include "py/nlr.h"
#include "py/runtime.h"

// args: the __getitem__ function, the object, and the next index as a small integer, laid
// out as a method call so that the call needs no copying.
struct zo_obj_getitem_iter_t {
    zo_obj_base_t base;
    zo_obj_t args[3];
};
static_assert(sizeof(zo_obj_getitem_iter_t) <= sizeof(zo_obj_iter_buf_t));

// ---- Slots ----

static zo_obj_t getitem_it_iternext(zo_obj_t self_in) {
    zo_obj_getitem_iter_t *self = ZO_OBJ_TO_PTR<zo_obj_getitem_iter_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t value = zo_call_method_n_kw(1, 0, self->args);
        nlr_pop();
        zo_int_t next = ZO_OBJ_SMALL_INT_VALUE(self->args[2]);
        if (next == ZO_SMALL_INT_MAX) {
            zo_raise_OverflowError_varg(ZO_ERROR_TEXT("small int overflow"));
        }
        self->args[2] = ZO_OBJ_NEW_SMALL_INT(next + 1);
        return value;
    }
    // Only these exact types end the sequence; their subclasses are real errors.
    const zo_obj_type_t *type = zo_obj_get_type(ZO_OBJ_FROM_PTR(nlr.ret_val));
    if (type == &zo_type_StopIteration || type == &zo_type_IndexError) {
        return ZO_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_getitem_iter, ZO_QSTR_iterator, ZO_TYPE_FLAG_ITER_NEXT, iter,
                         getitem_it_iternext);

// ---- Construction ----

zo_obj_t zo_obj_new_getitem_iter(zo_obj_t *args, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_getitem_iter_t *o = reinterpret_cast<zo_obj_getitem_iter_t *>(iter_buf);
    if (o == nullptr) {
        o = zo_obj_malloc<zo_obj_getitem_iter_t>(&zo_type_getitem_iter);
    }
    o->base.type = &zo_type_getitem_iter;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = ZO_OBJ_NEW_SMALL_INT(0);
    return ZO_OBJ_FROM_PTR(o);
}

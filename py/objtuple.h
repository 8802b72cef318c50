// Tuples: the slots and helpers that named tuples and the runtime share with the tuple type.
//
// A tuple is one allocation: header, length and the items. The empty tuple is a single
// constant object; every request for a tuple of length 0 returns it, so it is never freed
// and never compared by contents with itself.
#pragma once

#include "py/obj.h"

// The slots of the tuple type, reused by named tuples (whose base is their own type).
void zo_obj_tuple_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind);
zo_obj_t zo_obj_tuple_unary_op(zo_unary_op_t op, zo_obj_t self_in);
zo_obj_t zo_obj_tuple_binary_op(zo_binary_op_t op, zo_obj_t lhs, zo_obj_t rhs);
zo_obj_t zo_obj_tuple_subscr(zo_obj_t base, zo_obj_t index, zo_obj_t value);
zo_obj_t zo_obj_tuple_getiter(zo_obj_t o_in, zo_obj_iter_buf_t *iter_buf);

// Frees a tuple that was never shared (a partly built result nobody saw).
void zo_obj_tuple_del(zo_obj_t self_in);

extern const zo_obj_fun_builtin_var_t zo_tuple_count_obj;
extern const zo_obj_fun_builtin_var_t zo_tuple_index_obj;
extern const zo_obj_dict_t zo_obj_tuple_locals_dict;

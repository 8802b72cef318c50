// Exception and traceback objects, the errno numbers and their texts.
#pragma once

#include "py/obj.h"

struct zo_obj_traceback_t {
    zo_obj_base_t base;
    size_t alloc : (8 * sizeof(size_t) / 2);
    size_t len : (8 * sizeof(size_t) / 2);
    size_t *data; // triples: file qstr, line, block name qstr (or 0)
};

struct zo_obj_exception_t {
    zo_obj_base_t base;
    zo_obj_tuple_t *args;
    zo_obj_traceback_t *traceback;
    zo_obj_t cause;   // or ZO_OBJ_NULL
    zo_obj_t context; // or ZO_OBJ_NULL
    bool suppress_context;
    bool marked; // set while the chain printer is inside this exception
};

extern const zo_obj_traceback_t zo_const_empty_traceback_obj;

zo_obj_t zo_obj_exception_make_new(const zo_obj_type_t *type_in, size_t n_args, size_t n_kw, const zo_obj_t *args);
void zo_obj_exception_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind);
void zo_obj_exception_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest);
void zo_obj_exception_initialize0(zo_obj_exception_t *o_exc, const zo_obj_type_t *type);
zo_obj_t zo_obj_new_exception(const zo_obj_type_t *exc_type);
zo_obj_t zo_obj_new_exception_arg1(const zo_obj_type_t *exc_type, zo_obj_t arg);
zo_obj_t zo_obj_new_exception_args(const zo_obj_type_t *exc_type, size_t n_args, const zo_obj_t *args);
bool zo_obj_is_exception_type(zo_obj_t self_in);
bool zo_obj_is_exception_instance(zo_obj_t self_in);
bool zo_obj_is_native_exception_instance(zo_obj_t self_in);
bool zo_obj_exception_match(zo_obj_t exc, zo_const_obj_t exc_type);
zo_obj_exception_t *zo_obj_exception_get_native(zo_obj_t self_in);
zo_obj_t zo_obj_exception_get_value(zo_obj_t self_in);
void zo_obj_exception_clear_traceback(zo_obj_t self_in);
void zo_obj_exception_add_traceback(zo_obj_t self_in, qstr file, size_t line, qstr block);
void zo_obj_exception_get_traceback(zo_obj_t self_in, size_t *n, size_t **values);
zo_obj_t zo_obj_exception_get_traceback_obj(zo_obj_t self_in);

// The errno numbers the firmware reports (module errno).
enum : int {
    ZO_EPERM = 1,
    ZO_ENOENT = 2,
    ZO_EIO = 5,
    ZO_EBADF = 9,
    ZO_EAGAIN = 11,
    ZO_ENOMEM = 12,
    ZO_EACCES = 13,
    ZO_EEXIST = 17,
    ZO_ENODEV = 19,
    ZO_EISDIR = 21,
    ZO_EINVAL = 22,
    ZO_ENOSPC = 28,
    ZO_EROFS = 30,
    ZO_EOPNOTSUPP = 95,
    ZO_ECONNRESET = 104,
    ZO_ENOBUFS = 105,
    ZO_ECONNREFUSED = 111,
    ZO_EADDRINUSE = 112,
    ZO_ECONNABORTED = 113,
    ZO_ETIMEDOUT = 116,
    ZO_EHOSTUNREACH = 118,
    ZO_EINPROGRESS = 119,
    ZO_EALREADY = 120,
    ZO_ENOTCONN = 128,
};

// The text of an errno number for OSError messages and strerror: a description for the
// common numbers, the name for the other known ones, null for unknown numbers.
const char *zo_errno_to_str(zo_int_t errno_val);

// errno.errorcode, number to name (py/moderrno.cpp).
extern const zo_obj_dict_t zo_errno_errorcode_dict;

// The constant modules of this subsystem, for the import table.
extern const zo_obj_module_t zo_module_errno;
extern const zo_obj_module_t zo_module_traceback;

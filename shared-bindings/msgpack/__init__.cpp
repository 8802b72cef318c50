// The msgpack module's Python face: argument checking for pack and unpack, and the module table.
#include "shared-bindings/msgpack/__init__.h"

#include "py/runtime.h"

// The hooks must be plain functions or bound methods: anything else is refused up front
// rather than failing on the first value that needs it.
static bool msgpack_is_function(zo_obj_t fn) {
    // Being callable is not enough. Function types are recognised by the flag that lets them bind
    // self; a bound method is already bound, so its type is tested separately.
    const zo_obj_type_t *type = zo_obj_get_type(fn);
    return (type->flags & ZO_TYPE_FLAG_BINDS_SELF) || type == &zo_type_bound_meth;
}

static zo_obj_t msgpack_pack(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    // The order must match the rows of allowed, because the parser fills vals by row.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_obj, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_stream, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_default, ZO_ARG_KW_ONLY | ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    zo_obj_t default_fn = vals[ARG_default].u_obj;
    // None is handled before the function test, which it would fail. It becomes null because the
    // shared packer takes null, not None, to mean that there is no hook.
    if (default_fn == zo_const_none) {
        default_fn = ZO_OBJ_NULL;
    } else if (!msgpack_is_function(default_fn)) {
        // Raised before the packer runs, so a bad hook leaves the stream without a partly written
        // value.
        zo_raise_ValueError(ZO_ERROR_TEXT("default is not a function"));
    }
    // The stream is passed on as given; whether it supports writing is a requirement of the
    // packer, not something tested here.
    shared_module_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, default_fn);
    return zo_const_none;
}
// The minimum of 2 stands for obj and stream; default is keyword-only and may be left out.
static ZO_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

static zo_obj_t msgpack_unpack(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    // With no options given, extension values go to no hook and arrays come back as lists, since
    // use_list defaults to true.
    static const zo_arg_t allowed[] = {
        {ZO_QSTR_stream, ZO_ARG_REQUIRED | ZO_ARG_OBJ, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_ext_hook, ZO_ARG_KW_ONLY | ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_NONE}},
        {ZO_QSTR_use_list, ZO_ARG_KW_ONLY | ZO_ARG_BOOL, {.u_bool = true}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed), allowed, vals);
    zo_obj_t ext_hook = vals[ARG_ext_hook].u_obj;
    // Same translation as in msgpack_pack: None turns into null, and anything else has to pass
    // msgpack_is_function.
    if (ext_hook == zo_const_none) {
        ext_hook = ZO_OBJ_NULL;
    } else if (!msgpack_is_function(ext_hook)) {
        // Checked even if the stream turns out to hold no extension value, and before a single
        // byte is read.
        zo_raise_ValueError(ZO_ERROR_TEXT("ext_hook is not a function"));
    }
    // The decoded value is returned directly, so a stored nil and a failure cannot be confused:
    // failures are raised as exceptions.
    return shared_module_msgpack_unpack(vals[ARG_stream].u_obj, ext_hook, vals[ARG_use_list].u_bool);
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

static const zo_rom_map_elem_t msgpack_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_msgpack)},
    {ZO_ROM_QSTR(ZO_QSTR_ExtType), ZO_ROM_PTR(&mod_msgpack_exttype_type)},
    {ZO_ROM_QSTR(ZO_QSTR_pack), ZO_ROM_PTR(&msgpack_pack_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_unpack), ZO_ROM_PTR(&msgpack_unpack_obj)},
};
static ZO_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

// The module structure wants a non-const dictionary pointer, hence the cast; the table itself
// stays constant.
const zo_obj_module_t zo_module_msgpack = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&msgpack_module_globals)};

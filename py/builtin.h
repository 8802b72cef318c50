// The builtins namespace and the table of modules compiled into the firmware.
#pragma once

#include "py/obj.h"

// Built-in functions other files hand out or call (py/modbuiltins.cpp).
extern const zo_obj_fun_builtin_var_t zo_builtin___build_class___obj;
extern const zo_obj_fun_builtin_var_t zo_builtin___import___obj;
extern const zo_obj_fun_builtin_fixed_t zo_builtin___repl_print___obj;
extern const zo_obj_fun_builtin_fixed_t zo_builtin_abs_obj;
extern const zo_obj_fun_builtin_fixed_t zo_builtin_hash_obj;
extern const zo_obj_fun_builtin_fixed_t zo_builtin_len_obj;
extern const zo_obj_fun_builtin_fixed_t zo_builtin_repr_obj;
extern const zo_obj_fun_builtin_var_t zo_builtin_next_obj;
extern const zo_obj_fun_builtin_var_t zo_builtin_print_obj;
// py/builtinevex.cpp
extern const zo_obj_fun_builtin_var_t zo_builtin_compile_obj;
extern const zo_obj_fun_builtin_var_t zo_builtin_eval_obj;
extern const zo_obj_fun_builtin_var_t zo_builtin_exec_obj;

// The builtins module; its globals are a constant table.
extern const zo_obj_dict_t zo_builtins_globals;
extern const zo_obj_module_t zo_module_builtins;

// Built-in module registry (py/objmodule.cpp): the module called name, or null. Modules of
// this table are found by import before anything on the file system.
// The non-extensible table always wins over files; a file of the same name on sys.path takes
// precedence over an extensible one. A module with an `__init__` attribute has it called on
// every lookup through this function.
zo_obj_t zo_module_get_builtin(qstr name, bool extensible);
extern const zo_map_t zo_builtin_module_map;
extern const zo_map_t zo_builtin_extensible_module_map;
// The globals of __main__ as a module object.
extern const zo_obj_module_t zo_module___main__;

// A module whose globals are constant may hand some attributes to a handler of its own
// (sys keeps sys.path in the interpreter state this way). The handler follows the attr-slot
// protocol: for a load it sets dest[0] when it knows the name, for a store or delete it
// sets dest[0] to null on success.
struct zo_module_delegation_t {
    const zo_obj_module_t *module;
    zo_attr_fun_t handler;
};

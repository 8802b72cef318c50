// Runtime: the start of each run's interpreter (the operations join this file with the runtime).
#include "py/runtime.h"

// ---- Interpreter lifetime ----

static void init_emergency_objects() {
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_emergency_exception_obj), &zo_type_MemoryError);
    zo_obj_traceback_t *tb = &ZO_STATE_VM(zo_emergency_traceback_obj);
    tb->base.type = &zo_type_traceback;
    tb->alloc = ZO_ARRAY_SIZE(ZO_STATE_VM(zo_emergency_traceback_data));
    tb->len = 0;
    tb->data = ZO_STATE_VM(zo_emergency_traceback_data);
}

void zo_init() {
    qstr_init();
    __atomic_store_n(&ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL, __ATOMIC_SEQ_CST);
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_kbd_exception), &zo_type_KeyboardInterrupt);
    zo_obj_exception_initialize0(&ZO_STATE_VM(zo_reload_exception), &zo_type_ReloadException);
    init_emergency_objects();
    ZO_STATE_VM(zo_optimise_value) = 0;

    // sys.modules and the globals of __main__ (3 and 1 slots: they grow as needed)
    zo_obj_dict_init(&ZO_STATE_VM(zo_loaded_modules_dict), 3);
    zo_obj_dict_init(&ZO_STATE_VM(dict_main), 1);
    zo_obj_dict_store(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(dict_main)), ZO_OBJ_NEW_QSTR(ZO_QSTR___name__),
                      ZO_OBJ_NEW_QSTR(ZO_QSTR___main__));
    zo_locals_set(&ZO_STATE_VM(dict_main));
    zo_globals_set(&ZO_STATE_VM(dict_main));
    ZO_STATE_VM(zo_module_builtins_override_dict) = nullptr;

    zo_obj_t empty = ZO_OBJ_NEW_QSTR(ZO_QSTR_);
    ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH] = zo_obj_new_list(1, &empty);
    ZO_STATE_VM(zo_sys_argv_obj) = zo_obj_new_list(0, nullptr);
    ZO_STATE_THREAD(stop_iteration_arg) = ZO_OBJ_NULL;
}

void zo_deinit() {
    // Nothing to release: the run's heap and frame stack go back to the port wholesale.
}

// The warnings module: warn and simplefilter over one filter action.
#include "py/objtype.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "py/zostate.h"
#include "shared-bindings/warnings/__init__.h"

// Both warn and the C++ entry warnings_warn end in warn_obj, which reads the one action in the
// interpreter state and then drops the warning, raises it or prints it. simplefilter changes that
// action through warnings_set_action, so a change applies to later warnings of every category.
// Only the Python entry checks that the category is a subclass of Warning; C++ callers must see to
// it themselves.
warnings_action_t warnings_set_action(warnings_action_t action) {
    warnings_action_t previous = static_cast<warnings_action_t>(ZO_STATE_VM(warnings_action));
    ZO_STATE_VM(warnings_action) = action;
    return previous;
}

static void warn_obj(zo_obj_t category, zo_obj_t message) {
    // WARNINGS_DEFAULT, ALWAYS, MODULE and ONCE share the printing branch: no record of earlier
    // warnings is kept here, so a repeated warning prints again.
    switch (ZO_STATE_VM(warnings_action)) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR:
            // Calling the category with the message builds the exception instance. The raise does
            // not return, so callers must be ready to be unwound from here.
            nlr_raise(zo_call_function_1(category, message));
        default:
            // The name is read straight out of the type structure, so category has to be a type
            // object by now.
            zo_printf(&zo_sys_stdout_print, "%q: ", static_cast<qstr>(ZO_OBJ_TO_PTR<zo_obj_type_t>(category)->name));
            zo_obj_print_helper(&zo_sys_stdout_print, message, PRINT_STR);
            zo_print_str(&zo_sys_stdout_print, "\n");
            return;
    }
}

void warnings_warn(const zo_obj_type_t *category, zo_obj_t message) { warn_obj(ZO_OBJ_FROM_PTR(category), message); }

static zo_obj_t warnings_warn_fun(size_t n_args, const zo_obj_t *args, zo_map_t *kw_args) {
    enum { ARG_message, ARG_category };
    static const zo_arg_t allowed_args[] = {
        {ZO_QSTR_message, ZO_ARG_OBJ | ZO_ARG_REQUIRED, {.u_obj = ZO_OBJ_NULL}},
        {ZO_QSTR_category, ZO_ARG_OBJ, {.u_rom_obj = ZO_ROM_PTR(&zo_type_Warning)}},
    };
    zo_arg_val_t vals[ZO_ARRAY_SIZE(allowed_args)];
    zo_arg_parse_all(n_args, args, kw_args, ZO_ARRAY_SIZE(allowed_args), allowed_args, vals);
    zo_obj_t category = vals[ARG_category].u_obj;
    // The order matters: the subclass test runs only once category is known to be a type.
    if (!zo_obj_is_type(category, &zo_type_type) || !zo_obj_is_subclass(category, ZO_OBJ_FROM_PTR(&zo_type_Warning))) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("%q must be a subclass of %q"), ZO_QSTR_category, ZO_QSTR_Warning);
    }
    warn_obj(category, vals[ARG_message].u_obj);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn_fun);

static zo_obj_t warnings_simplefilter(zo_obj_t action_in) {
    // As an interned string, the action can be compared by number with the known names.
    qstr action = zo_obj_str_get_qstr(action_in);
    warnings_action_t value;
    if (action == ZO_QSTR_error) {
        value = WARNINGS_ERROR;
    } else if (action == ZO_QSTR_ignore) {
        value = WARNINGS_IGNORE;
    } else if (action == ZO_QSTR_always) {
        value = WARNINGS_ALWAYS;
    } else {
        // Any other string, "default" and "once" included, ends here with the stored action
        // unchanged.
        nlr_raise(zo_obj_new_exception(&zo_type_ValueError));
    }
    warnings_set_action(value);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

static const zo_rom_map_elem_t warnings_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_warnings)},
    {ZO_ROM_QSTR(ZO_QSTR_warn), ZO_ROM_PTR(&warnings_warn_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_simplefilter), ZO_ROM_PTR(&warnings_simplefilter_obj)},
};
static ZO_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

const zo_obj_module_t zo_module_warnings = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&warnings_module_globals)};

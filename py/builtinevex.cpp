// Source text entering the compiler outside of imports: compile, eval, exec and their shared step.
//
// A code object holds a compiled module: its outer raw code and the module context its
// functions share. Running it under globals other than the context's makes a new context
// over the same constant tables, so functions made by an earlier run keep the globals they
// were created with; the code object then remembers the new context for later runs.
#include "py/builtin.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

struct zo_obj_code_t {
    zo_obj_base_t base;
    const zo_raw_code_t *rc;
    zo_module_context_t *context;
};

} // namespace

ZO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(zo_type_code, ZO_QSTR_code, ZO_TYPE_FLAG_NONE);

// ---- Helpers ----

// Restores the globals and locals saved when a jump leaves the code being run.
static void restore_globals_locals(nlr_jump_callback_node_t *node) {
    auto *ctx = reinterpret_cast<nlr_jump_callback_node_globals_locals_t *>(node);
    zo_globals_set(static_cast<zo_obj_dict_t *>(ctx->globals));
    zo_locals_set(static_cast<zo_obj_dict_t *>(ctx->locals));
}

// Runs a code object with the given dictionaries current.
static zo_obj_t code_execute(zo_obj_code_t *self, zo_obj_dict_t *globals, zo_obj_dict_t *locals) {
    if (self->context->module.globals != globals) {
        zo_module_context_t *context = m_new<zo_module_context_t>(1);
        context->module.base.type = &zo_type_module;
        context->module.globals = globals;
        context->constants = self->context->constants; // the tables are shared, never written
        self->context = context;
    }
    zo_obj_t fun = zo_make_function_from_proto_fun(self->rc, self->context, nullptr);

    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zo_globals_get();
    ctx.locals = zo_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    zo_globals_set(globals);
    zo_locals_set(locals);
    zo_obj_t ret = zo_call_function_0(fun);
    nlr_pop_jump_callback(true);
    return ret;
}

static zo_obj_dict_t *dict_arg(zo_obj_t arg) {
    if (!zo_obj_is_type(arg, &zo_type_dict)) {
        zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
    }
    return ZO_OBJ_TO_PTR<zo_obj_dict_t>(arg);
}

static zo_obj_t eval_exec_helper(size_t n_args, const zo_obj_t *args, zo_parse_input_kind_t input_kind) {
    zo_obj_dict_t *globals = zo_globals_get();
    zo_obj_dict_t *locals = zo_locals_get();
    if (n_args > 1 && args[1] != zo_const_none) {
        globals = dict_arg(args[1]);
        locals = globals; // a globals dict serves as locals too unless locals are given
    }
    if (n_args > 2 && args[2] != zo_const_none) {
        locals = dict_arg(args[2]);
    }

    if (zo_obj_is_type(args[0], &zo_type_code)) {
        return code_execute(ZO_OBJ_TO_PTR<zo_obj_code_t>(args[0]), globals, locals);
    }

    // The source is lexed in place: it stays referenced from args while it is read.
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(args[0], &bufinfo, ZO_BUFFER_READ);
    const char *text = static_cast<const char *>(bufinfo.buf);
    size_t len = bufinfo.len;
    if (input_kind == ZO_PARSE_EVAL_INPUT) {
        // eval(" 1") is 1: an expression's leading blanks are not an indent
        while (len > 0 && (*text == ' ' || *text == '\t')) {
            ++text;
            --len;
        }
    }
    zo_lexer_t *lex = zo_lexer_new_from_str_len(ZO_QSTR__lt_string_gt_, text, len, 0);
    return zo_parse_compile_execute(lex, input_kind, globals, locals);
}

static zo_obj_t builtin_compile(size_t n_args, const zo_obj_t *args) {
    (void)n_args;
    if (!zo_obj_is_str(args[0]) || !zo_obj_is_str(args[1]) || !zo_obj_is_str(args[2])) {
        zo_raise_TypeError(ZO_ERROR_TEXT_NULL);
    }
    size_t len;
    const byte *text = zo_str_data_len(args[0], &len);
    qstr filename = zo_obj_str_get_qstr(args[1]);
    zo_parse_input_kind_t kind;
    switch (zo_obj_str_get_qstr(args[2])) {
        case ZO_QSTR_exec:
            kind = ZO_PARSE_FILE_INPUT;
            break;
        case ZO_QSTR_eval:
            kind = ZO_PARSE_EVAL_INPUT;
            break;
        case ZO_QSTR_single:
            kind = ZO_PARSE_SINGLE_INPUT;
            break;
        default:
            zo_raise_ValueError(ZO_ERROR_TEXT("bad compile mode"));
    }
    zo_lexer_t *lex = zo_lexer_new_from_str_len(filename, reinterpret_cast<const char *>(text), len, 0);
    zo_parse_tree_t tree = zo_parse(lex, kind);
    zo_compiled_module_t cm = zo_compile_to_raw_code(&tree, filename, kind == ZO_PARSE_SINGLE_INPUT);
    zo_obj_code_t *code = zo_obj_malloc<zo_obj_code_t>(&zo_type_code);
    code->rc = cm.rc;
    code->context = cm.context;
    return ZO_OBJ_FROM_PTR(code);
}

static zo_obj_t builtin_eval(size_t n_args, const zo_obj_t *args) {
    return eval_exec_helper(n_args, args, ZO_PARSE_EVAL_INPUT);
}

static zo_obj_t builtin_exec(size_t n_args, const zo_obj_t *args) {
    return eval_exec_helper(n_args, args, ZO_PARSE_FILE_INPUT);
}

// ---- Functions other files call ----

ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_builtin_compile_obj, 3, 6, builtin_compile);
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_builtin_eval_obj, 1, 3, builtin_eval);
ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zo_builtin_exec_obj, 1, 3, builtin_exec);

zo_obj_t zo_parse_compile_execute(zo_lexer_t *lex, uint8_t input_kind_in, zo_obj_dict_t *globals,
                                  zo_obj_dict_t *locals) {
    zo_parse_input_kind_t input_kind = static_cast<zo_parse_input_kind_t>(input_kind_in);
    nlr_jump_callback_node_globals_locals_t ctx;
    ctx.globals = zo_globals_get();
    ctx.locals = zo_locals_get();
    nlr_push_jump_callback(&ctx.callback, restore_globals_locals);
    if (globals != nullptr) {
        zo_globals_set(globals);
    }
    zo_locals_set(locals);

    // The compiled module's context takes the globals current now.
    qstr source_name = lex->source_name;
    zo_parse_tree_t tree = zo_parse(lex, input_kind);
    zo_obj_t module_fun = zo_compile(&tree, source_name, input_kind == ZO_PARSE_SINGLE_INPUT);
    zo_obj_t ret = module_fun;
    if (globals != nullptr) {
        ret = zo_call_function_0(module_fun);
    }
    nlr_pop_jump_callback(true);
    return ret;
}

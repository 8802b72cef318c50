// Bytecode functions and closures: the callable objects that carry compiled code.
//
// A call to a bytecode function takes its frame from the Python stack, binds the arguments,
// switches to the function's module globals and runs the interpreter; the frame goes back in
// stack order when the call ends. Generator and coroutine functions share the function's
// record and printing but their call makes an instance instead (py/objgenerator.cpp).
#include "py/bc.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// A closure with at most this many argument words (closed cells plus call arguments) builds
// its argument array on the machine stack; longer calls borrow a heap block for the call.
static constexpr size_t CLOSURE_STACK_ARGS = 5;

struct zo_obj_closure_t {
    zo_obj_base_t base;
    zo_obj_t fun;
    size_t n_closed;
    zo_obj_t closed[];
};

// ---- Functions: names, printing, attributes ----

static qstr fun_bc_name(const zo_obj_fun_bc_t *fun) {
    zo_bytecode_prelude_t prelude;
    zo_bytecode_prelude_decode(fun->bytecode, &prelude);
    return fun->context->constants.qstr_table[prelude.qstr_block_name_idx];
}

static void fun_bc_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    const zo_obj_fun_bc_t *fun = ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(self_in);
    zo_printf(print, "<function %q at %p>", fun_bc_name(fun), self_in);
}

static void fun_bc_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // functions take no new attributes
    }
    const zo_obj_fun_bc_t *fun = ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(self_in);
    if (attr == ZO_QSTR___name__) {
        dest[0] = ZO_OBJ_NEW_QSTR(fun_bc_name(fun));
    } else if (attr == ZO_QSTR___globals__) {
        dest[0] = ZO_OBJ_FROM_PTR(fun->context->module.globals);
    }
}

// ---- Calls ----

// Bytes of a frame with n_state slots and n_exc exception entries.
static size_t frame_size(size_t n_state, size_t n_exc) {
    return zo_size_add(zo_size_array(sizeof(zo_code_state_t), n_state, sizeof(zo_obj_t)),
                       zo_size_mul(n_exc, sizeof(zo_exc_stack_t)));
}

static zo_obj_t fun_bc_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_cstack_check();
    zo_obj_fun_bc_t *fun = ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(self_in);

    const byte *ip = fun->bytecode;
    size_t n_state, n_exc, n_pos, n_kwonly, n_def;
    uint8_t scope_flags;
    zo_bytecode_prelude_decode_sig(&ip, &n_state, &n_exc, &scope_flags, &n_pos, &n_kwonly, &n_def);

    // A raise below (binding errors, the body itself) gives the frame back: the handler
    // that catches it restores the Python stack top saved when it was pushed.
    zo_code_state_t *code_state = static_cast<zo_code_state_t *>(zo_pystack_alloc(frame_size(n_state, n_exc)));
    code_state->fun_bc = fun;
    code_state->ip = fun->bytecode;
    code_state->n_state = static_cast<uint16_t>(n_state);
    zo_setup_code_state(code_state, n_args, n_kw, args);

    code_state->old_globals = zo_globals_get();
    zo_globals_set(fun->context->module.globals);
    zo_vm_return_kind_t kind = zo_execute_bytecode(code_state, ZO_OBJ_NULL);
    zo_globals_set(code_state->old_globals);

    zo_obj_t result = kind == ZO_VM_RETURN_NORMAL ? *code_state->sp : code_state->state[0];
    zo_pystack_free(code_state);
    if (kind != ZO_VM_RETURN_NORMAL) {
        nlr_raise(result);
    }
    return result;
}

static zo_obj_t gen_wrap_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    return zo_obj_gen_instance_new(self_in, n_args, n_kw, args);
}

// ---- Closures ----

static zo_obj_t closure_call(zo_obj_t self_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_closure_t *self = ZO_OBJ_TO_PTR<zo_obj_closure_t>(self_in);
    size_t n_words = zo_size_add(zo_size_add(self->n_closed, n_args), zo_size_mul(2, n_kw));
    if (n_words <= CLOSURE_STACK_ARGS) {
        zo_obj_t words[CLOSURE_STACK_ARGS];
        memcpy(words, self->closed, self->n_closed * sizeof(zo_obj_t));
        memcpy(words + self->n_closed, args, (n_words - self->n_closed) * sizeof(zo_obj_t));
        return zo_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, words);
    }
    zo_obj_t *words = m_new<zo_obj_t>(n_words);
    memcpy(words, self->closed, self->n_closed * sizeof(zo_obj_t));
    memcpy(words + self->n_closed, args, (n_words - self->n_closed) * sizeof(zo_obj_t));
    // On a raise the block stays for the collector: nothing else refers to it.
    zo_obj_t result = zo_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, words);
    m_del(words);
    return result;
}

static void closure_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    const zo_obj_closure_t *self = ZO_OBJ_TO_PTR<zo_obj_closure_t>(self_in);
    zo_printf(print, "<function %q at %p>", fun_bc_name(ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(self->fun)), self_in);
}

static void closure_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    fun_bc_attr(ZO_OBJ_TO_PTR<zo_obj_closure_t>(self_in)->fun, attr, dest);
}

// ---- The types ----

// Functions bind self when read through an instance.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_bc, ZO_QSTR_function, ZO_TYPE_FLAG_BINDS_SELF, call, fun_bc_call, print,
                         fun_bc_print, attr, fun_bc_attr);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_gen_wrap, ZO_QSTR_function, ZO_TYPE_FLAG_BINDS_SELF, call, gen_wrap_call, print,
                         fun_bc_print, attr, fun_bc_attr);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_coro_wrap, ZO_QSTR_function, ZO_TYPE_FLAG_BINDS_SELF, call, gen_wrap_call, print,
                         fun_bc_print, attr, fun_bc_attr);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_closure, ZO_QSTR_closure, ZO_TYPE_FLAG_BINDS_SELF, call, closure_call, print,
                         closure_print, attr, closure_attr);

// ---- Constructors ----

zo_obj_t zo_obj_new_fun_bc(const zo_obj_t *def_args, const byte *code, const zo_module_context_t *context,
                           const zo_raw_code_t *const *child_table) {
    const byte *ip = code;
    size_t n_state, n_exc, n_pos, n_kwonly, n_def;
    uint8_t scope_flags;
    zo_bytecode_prelude_decode_sig(&ip, &n_state, &n_exc, &scope_flags, &n_pos, &n_kwonly, &n_def);

    // The slots follow the prelude, not the tuple given, so that argument binding never
    // reads past them whatever the defaults tuple holds.
    zo_obj_t def_tuple = def_args != nullptr ? def_args[0] : ZO_OBJ_NULL;
    zo_obj_t def_kw = def_args != nullptr ? def_args[1] : ZO_OBJ_NULL;
    bool has_kw_dict = (scope_flags & ZO_SCOPE_FLAG_DEFKWARGS) != 0;
    size_t n_extra = zo_size_add(n_def, has_kw_dict ? 1 : 0);

    const zo_obj_type_t *type = &zo_type_fun_bc;
    if (scope_flags & ZO_SCOPE_FLAG_GENERATOR) {
        type = (scope_flags & ZO_SCOPE_FLAG_ASYNC) ? &zo_type_coro_wrap : &zo_type_gen_wrap;
    }
    zo_obj_fun_bc_t *fun = zo_obj_malloc_var<zo_obj_fun_bc_t, zo_obj_t>(n_extra, type);
    fun->context = context;
    fun->child_table = child_table;
    fun->bytecode = code;
    if (def_tuple != ZO_OBJ_NULL && def_tuple != zo_const_none) {
        size_t len;
        zo_obj_t *items;
        zo_obj_tuple_get(def_tuple, &len, &items);
        memcpy(fun->extra_args, items, (len < n_def ? len : n_def) * sizeof(zo_obj_t));
    }
    if (has_kw_dict) {
        bool given = def_kw != ZO_OBJ_NULL && def_kw != zo_const_none;
        fun->extra_args[n_def] = given ? def_kw : zo_obj_new_dict(0);
    }
    return ZO_OBJ_FROM_PTR(fun);
}

zo_obj_t zo_obj_new_closure(zo_obj_t fun, size_t n_closed, const zo_obj_t *closed) {
    zo_obj_closure_t *o = zo_obj_malloc_var<zo_obj_closure_t, zo_obj_t>(n_closed, &zo_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(zo_obj_t));
    return ZO_OBJ_FROM_PTR(o);
}

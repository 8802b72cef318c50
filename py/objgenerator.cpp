// Generator and coroutine instances: a whole frame kept on the heap between resumes.
//
// The frame lives inside the instance, so a paused generator holds its value stack, its
// locals and its open exception blocks until the next resume. pend_exc doubles as the
// running flag: null while the body runs, None when idle with nothing to throw, otherwise an
// exception queued by pend_throw for the next resume. A null ip means finished.
#include "py/bc.h"
#include "py/runtime.h"
#include "py/zoprint.h"

// Runs function bodies that can pause. Calling a generator or coroutine function only allocates an
// instance and binds the arguments into its frame; the body starts at the first resume. Iteration,
// send, throw and close all go through zo_obj_gen_resume, which checks the state, swaps in the
// function's globals, runs the interpreter and reports a yield, a return or an exception. Each
// caller then turns that outcome into its own protocol.
struct zo_obj_gen_instance_t {
    zo_obj_base_t base;
    zo_obj_t pend_exc;
    // Must stay the last member, because the allocation in zo_obj_gen_instance_new places the
    // variable part directly behind it.
    zo_code_state_t code_state; // its state array and exception stack follow the instance
};

// ---- Helpers ----

static zo_obj_gen_instance_t *as_gen(zo_obj_t self_in) {
    return ZO_OBJ_TO_PTR<zo_obj_gen_instance_t>(self_in);
}

static qstr gen_name(const zo_obj_gen_instance_t *self) {
    const zo_obj_fun_bc_t *fun = self->code_state.fun_bc;
    zo_bytecode_prelude_t prelude;
    zo_bytecode_prelude_decode(fun->bytecode, &prelude);
    return fun->context->constants.qstr_table[prelude.qstr_block_name_idx];
}

// Turns a resume result into what send() and throw() return or raise.
static zo_obj_t gen_resume_and_raise(zo_obj_t self_in, zo_obj_t send_value, zo_obj_t throw_value) {
    zo_obj_t ret;
    switch (zo_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
    case ZO_VM_RETURN_YIELD:
        return ret;
    case ZO_VM_RETURN_NORMAL:
        // This call does not return, so control cannot fall into the default case. A finished
        // generator also lands here, with None as the value.
        zo_raise_StopIteration(ret);
    default:
        nlr_raise(ret);
    }
}

// ---- Iteration and methods ----

static zo_obj_t gen_iternext(zo_obj_t self_in) {
    zo_obj_t ret;
    // Plain iteration acts as a send of None, which is also the one value a generator that has not
    // started accepts.
    switch (zo_obj_gen_resume(self_in, zo_const_none, ZO_OBJ_NULL, &ret)) {
    case ZO_VM_RETURN_YIELD:
        return ret;
    case ZO_VM_RETURN_NORMAL:
        // Exhaustion without an exception object: the return value travels beside it.
        ZO_STATE_THREAD(stop_iteration_arg) = ret;
        return ZO_OBJ_STOP_ITERATION;
    default:
        nlr_raise(ret);
    }
}

static zo_obj_t gen_send(zo_obj_t self_in, zo_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, ZO_OBJ_NULL);
}
static ZO_DEFINE_CONST_FUN_OBJ_2(gen_send_obj, gen_send);

// The instance itself is args[0], hence the limits of 2 and 4. A traceback argument is accepted
// but not used.
static zo_obj_t gen_throw(size_t n_args, const zo_obj_t *args) {
    // throw(type[, value[, traceback]]): the value when given and not None, else the type
    zo_obj_t exc = (n_args >= 3 && args[2] != zo_const_none) ? args[2] : args[1];
    return gen_resume_and_raise(args[0], ZO_OBJ_NULL, exc);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_throw_obj, 2, 4, gen_throw);

static zo_obj_t gen_close(zo_obj_t self_in) {
    zo_obj_t ret;
    zo_obj_t exit_exc = zo_obj_new_exception(&zo_type_GeneratorExit);
    switch (zo_obj_gen_resume(self_in, ZO_OBJ_NULL, exit_exc, &ret)) {
    case ZO_VM_RETURN_YIELD:
        // The body caught the exit request and yielded again, so it is still paused and has not
        // been closed.
        zo_raise_RuntimeError(ZO_ERROR_TEXT("generator ignored GeneratorExit"));
    case ZO_VM_RETURN_EXCEPTION:
        // The exit request coming back out is the expected end; a different exception raised
        // during cleanup goes to the caller.
        if (zo_obj_exception_match(ret, &zo_type_GeneratorExit)) {
            return zo_const_none;
        }
        nlr_raise(ret);
    default:
        // The body returned normally, or the generator had already finished.
        return zo_const_none;
    }
}
static ZO_DEFINE_CONST_FUN_OBJ_1(gen_close_obj, gen_close);

// Queues an exception without running the body and returns what was queued before, or None.
// Passing None cancels a queued exception. On a finished generator the value is stored but has no
// effect, since a resume returns before looking at it.
static zo_obj_t gen_pend_throw(zo_obj_t self_in, zo_obj_t exc) {
    zo_obj_gen_instance_t *self = as_gen(self_in);
    if (self->pend_exc == ZO_OBJ_NULL) {
        zo_raise_ValueError(ZO_ERROR_TEXT("generator already executing"));
    }
    zo_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(gen_pend_throw_obj, gen_pend_throw);

// A coroutine is its own iterator, so awaiting it needs no wrapper.
static zo_obj_t coro_await(zo_obj_t self_in) { return self_in; }
static ZO_DEFINE_CONST_FUN_OBJ_1(coro_await_obj, coro_await);

static void gen_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    zo_obj_gen_instance_t *self = as_gen(self_in);
    if (self->base.type == &zo_type_coroutine) {
        zo_printf(print, "<coroutine object '%q' at %p>", gen_name(self), self_in);
    } else {
        zo_printf(print, "<generator object '%q' at %p>", gen_name(self), self_in);
    }
}

static const zo_rom_map_elem_t gen_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_close), ZO_ROM_PTR(&gen_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_send), ZO_ROM_PTR(&gen_send_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_throw), ZO_ROM_PTR(&gen_throw_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pend_throw), ZO_ROM_PTR(&gen_pend_throw_obj)},
};
static ZO_DEFINE_CONST_DICT(gen_locals_dict, gen_locals_dict_table);

static const zo_rom_map_elem_t coro_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_close), ZO_ROM_PTR(&gen_close_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_send), ZO_ROM_PTR(&gen_send_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_throw), ZO_ROM_PTR(&gen_throw_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_pend_throw), ZO_ROM_PTR(&gen_pend_throw_obj)},
    {ZO_ROM_QSTR(ZO_QSTR___await__), ZO_ROM_PTR(&coro_await_obj)},
};
static ZO_DEFINE_CONST_DICT(coro_locals_dict, coro_locals_dict_table);

// Generators and coroutines share the iteration and print code; only the coroutine table adds
// __await__.
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_gen_instance, ZO_QSTR_generator, ZO_TYPE_FLAG_ITER_NEXT, iter, gen_iternext,
                         print, gen_print, locals_dict, &gen_locals_dict);
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_coroutine, ZO_QSTR_coroutine, ZO_TYPE_FLAG_ITER_NEXT, iter, gen_iternext, print,
                         gen_print, locals_dict, &coro_locals_dict);

// ---- Creating and resuming ----

zo_obj_t zo_obj_gen_instance_new(zo_obj_t fun_in, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_obj_fun_bc_t *fun = ZO_OBJ_TO_PTR<zo_obj_fun_bc_t>(fun_in);
    const byte *ip = fun->bytecode;
    size_t n_state, n_exc, n_pos, n_kwonly, n_def;
    uint8_t scope_flags;
    zo_bytecode_prelude_decode_sig(&ip, &n_state, &n_exc, &scope_flags, &n_pos, &n_kwonly, &n_def);

    // One block holds everything: with n_state 4 and n_exc 1 it is the instance, four object words
    // and one exception entry.
    size_t size = zo_size_add(zo_size_array(sizeof(zo_obj_gen_instance_t), n_state, sizeof(zo_obj_t)),
                              zo_size_mul(n_exc, sizeof(zo_exc_stack_t)));
    // The wrapper type chosen when the function was created decides which kind of instance a call
    // makes.
    const zo_obj_type_t *type = fun->base.type == &zo_type_coro_wrap ? &zo_type_coroutine : &zo_type_gen_instance;
    zo_obj_gen_instance_t *gen = static_cast<zo_obj_gen_instance_t *>(zo_obj_malloc_helper(size, type));
    // Must be None from the start, since null would make the first resume report a running
    // generator.
    gen->pend_exc = zo_const_none;
    gen->code_state.fun_bc = fun;
    gen->code_state.ip = fun->bytecode;
    gen->code_state.n_state = static_cast<uint16_t>(n_state);
    zo_setup_code_state(&gen->code_state, n_args, n_kw, args); // binding errors raise at the call
    return ZO_OBJ_FROM_PTR(gen);
}

zo_vm_return_kind_t zo_obj_gen_resume(zo_obj_t self_in, zo_obj_t send_value, zo_obj_t throw_value, zo_obj_t *ret_val) {
    // Resumes nest on the C stack when one body drives another generator, so the depth is checked
    // on entry.
    zo_cstack_check();
    zo_obj_gen_instance_t *self = as_gen(self_in);
    zo_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        *ret_val = zo_const_none;
        return ZO_VM_RETURN_NORMAL;
    }
    // Catches a body that resumes itself, directly or through other code, before its live frame is
    // touched.
    if (self->pend_exc == ZO_OBJ_NULL) {
        zo_raise_ValueError(ZO_ERROR_TEXT("generator already executing"));
    }
    // A stack pointer below the state array marks a frame that has not run yet: there is no paused
    // yield to receive a value. The TypeError is raised before any state changes, so the generator
    // can still be started afterwards.
    bool started = cs->sp >= cs->state;
    if (!started) {
        if (send_value != ZO_OBJ_NULL && send_value != zo_const_none) {
            zo_raise_TypeError(ZO_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else if (send_value != ZO_OBJ_NULL) {
        *cs->sp = send_value; // the value of the paused yield
    }

    zo_obj_t pending = self->pend_exc;
    // An exception passed in directly wins over a queued one, which is then dropped. After
    // pend_throw(e), a send(1) raises e inside the body.
    if (throw_value == ZO_OBJ_NULL && pending != zo_const_none) {
        throw_value = pending;
    }
    self->pend_exc = ZO_OBJ_NULL;
    // Saved at every resume rather than once, because successive resumes can come from different
    // modules.
    cs->old_globals = zo_globals_get();
    zo_globals_set(cs->fun_bc->context->module.globals);
    zo_vm_return_kind_t kind = zo_execute_bytecode(cs, throw_value);
    // An exception from the body arrives as a return kind, so the globals and the idle mark are
    // restored on that path too.
    zo_globals_set(cs->old_globals);
    self->pend_exc = zo_const_none;

    switch (kind) {
    case ZO_VM_RETURN_YIELD:
        *ret_val = *cs->sp;
        *cs->sp = ZO_OBJ_NULL; // the paused generator should not keep the value alive
        break;
    case ZO_VM_RETURN_NORMAL:
        // From here on a resume returns None at once without entering the interpreter.
        cs->ip = nullptr;
        *ret_val = *cs->sp;
        break;
    default:
        cs->ip = nullptr;
        *ret_val = cs->state[0];
        // A StopIteration leaving the body would look to the caller like normal exhaustion and end
        // its loop silently, so it is replaced by a RuntimeError. The kind remains an exception.
        if (zo_obj_exception_match(*ret_val, &zo_type_StopIteration)) {
            *ret_val = zo_obj_new_exception_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT("generator raised StopIteration"));
        }
        break;
    }
    return kind;
}

// Compiled code: raw codes, module contexts, bytecode functions, frames and the code prelude.
//
// A compiled function is a raw code whose fun_data is the prelude followed by the bytecode.
// The prelude packs, in a few bytes, what the interpreter needs to set up a frame: the
// signature (state size, exception depth, scope flags, parameter counts), the size of the
// source-info section and the cell count, then the function's name, its parameter names, a
// line-number table and the list of locals that live in cells. Names and constants in the
// bytecode are indexes into the module context shared by every function of a module.
#pragma once

#include "py/bc0.h"
#include "py/map.h"
#include "py/obj.h"

enum zo_raw_code_kind_t : uint8_t {
    ZO_CODE_UNUSED = 0,
    ZO_CODE_RESERVED = 1, // created in the scope pass, not yet filled
    ZO_CODE_BYTECODE = 2,
};

// Scope flags kept in the signature (the five low bits).
enum : uint8_t {
    ZO_SCOPE_FLAG_GENERATOR = 0x01,
    ZO_SCOPE_FLAG_VARKEYWORDS = 0x02,
    ZO_SCOPE_FLAG_VARARGS = 0x04,
    ZO_SCOPE_FLAG_DEFKWARGS = 0x08,
    ZO_SCOPE_FLAG_ASYNC = 0x10,
};

struct zo_raw_code_t {
    uint8_t marker[2]; // both zero: tells a raw code from a function object in a child table
    zo_raw_code_kind_t kind;
    uint8_t flags; // bit 0 generator, bit 1 asynchronous
    const byte *fun_data;
    const zo_raw_code_t *const *children;
    size_t fun_data_len; // bytes of prelude and bytecode, for the verifier and compiled files
    uint16_t n_children;
};
enum : uint8_t {
    ZO_RAW_CODE_FLAG_GENERATOR = 0x01,
    ZO_RAW_CODE_FLAG_ASYNC = 0x02,
};

struct zo_module_constants_t {
    const uint16_t *qstr_table; // entry 0 is the source file name
    const zo_obj_t *obj_table;
    uint16_t n_qstr;
    uint16_t n_obj;
};

struct zo_module_context_t {
    zo_obj_module_t module;
    zo_module_constants_t constants;
};

// A compiled module before it runs: its context and its outer raw code.
struct zo_compiled_module_t {
    zo_module_context_t *context;
    const zo_raw_code_t *rc;
};

struct zo_obj_fun_bc_t {
    zo_obj_base_t base;
    const zo_module_context_t *context;
    const zo_raw_code_t *const *child_table;
    const byte *bytecode; // the raw code's fun_data
    zo_obj_t extra_args[]; // positional defaults, then the keyword-only defaults dict (if any)
};

struct zo_exc_stack_t {
    const byte *handler;
    zo_obj_t *val_sp; // bit 1 set: a finally or with block
    zo_obj_t prev_exc;
};
#define ZO_EXC_STACK_FINALLY_FLAG (2)

struct zo_code_state_t {
    zo_obj_fun_bc_t *fun_bc;
    const byte *ip;
    zo_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    zo_obj_dict_t *old_globals;
    zo_obj_t state[]; // n_state slots, then the exception stack
};

enum zo_vm_return_kind_t : uint8_t {
    ZO_VM_RETURN_NORMAL = 0,
    ZO_VM_RETURN_YIELD = 1,
    ZO_VM_RETURN_EXCEPTION = 2,
};

// The decoded signature of a prelude.
struct zo_bytecode_prelude_t {
    size_t n_state;
    size_t n_exc_stack;
    uint8_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
    size_t n_info; // bytes of the source-info section
    size_t n_cell;
    qstr qstr_block_name_idx; // index into the module's qstr table
    const byte *line_info;     // start of the line-number table
    const byte *line_info_top; // its end
    const byte *opcodes;       // first instruction
};

// Varuint encoding helpers. The encoder asks allocator(env, n) for room for n bytes.
typedef byte *(*zo_encode_uint_allocator_t)(void *env, size_t n_bytes);
void zo_encode_uint(void *env, zo_encode_uint_allocator_t allocator, size_t value);
size_t zo_decode_uint(const byte **ptr);
size_t zo_decode_uint_value(const byte *ptr);
const byte *zo_decode_uint_skip(const byte *ptr);

// Reads the signature and sizes at *ip; moves *ip past them. Inline: every call reads the
// signature, usually one or two bytes.
inline void zo_bytecode_prelude_decode_sig(const byte **ip, size_t *n_state, size_t *n_exc_stack,
                                           uint8_t *scope_flags, size_t *n_pos_args, size_t *n_kwonly_args,
                                           size_t *n_def_pos_args) {
    const byte *p = *ip;
    byte z = *p++;
    size_t S = (z >> 3) & 0xf;
    size_t E = (z >> 2) & 1;
    size_t F = 0;
    size_t A = z & 3;
    size_t K = 0;
    size_t D = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *p++;
        F |= static_cast<size_t>((z >> 6) & 1) << n;
        S |= static_cast<size_t>((z >> 4) & 3) << (2 * n + 4);
        K |= static_cast<size_t>((z >> 3) & 1) << n;
        A |= static_cast<size_t>((z >> 2) & 1) << (n + 2);
        E |= static_cast<size_t>((z >> 1) & 1) << (n + 1);
        D |= static_cast<size_t>(z & 1) << n;
    }
    *ip = p;
    *n_state = S + 1;
    *n_exc_stack = E;
    *scope_flags = static_cast<uint8_t>(F);
    *n_pos_args = A;
    *n_kwonly_args = K;
    *n_def_pos_args = D;
}
void zo_bytecode_prelude_decode_size(const byte **ip, size_t *n_info, size_t *n_cell);
void zo_bytecode_prelude_decode(const byte *fun_data, zo_bytecode_prelude_t *prelude);
// The source line of the instruction at bc_offset bytes into the bytecode.
size_t zo_bytecode_get_source_line(const byte *line_info, const byte *line_info_top, size_t bc_offset);

// Frames and functions.
void zo_setup_code_state(zo_code_state_t *code_state, size_t n_args, size_t n_kw, const zo_obj_t *args);
zo_vm_return_kind_t zo_execute_bytecode(zo_code_state_t *code_state, zo_obj_t inject_exc);
zo_obj_t zo_obj_new_fun_bc(const zo_obj_t *def_args, const byte *code, const zo_module_context_t *context,
                           const zo_raw_code_t *const *child_table);
zo_obj_t zo_make_function_from_proto_fun(const zo_raw_code_t *rc, const zo_module_context_t *context,
                                         const zo_obj_t *def_args);
zo_obj_t zo_make_closure_from_proto_fun(const zo_raw_code_t *rc, const zo_module_context_t *context,
                                        size_t n_closed_over, const zo_obj_t *args);
zo_obj_t zo_obj_new_closure(zo_obj_t fun, size_t n_closed, const zo_obj_t *closed);
zo_obj_t zo_obj_new_cell(zo_obj_t obj);
zo_obj_t zo_obj_cell_get(zo_obj_t self_in);
void zo_obj_cell_set(zo_obj_t self_in, zo_obj_t obj);
// Resumes what a `yield from` or `await` delegates to (py/runtime.cpp); exactly one of
// send_value and throw_value is given.
zo_vm_return_kind_t zo_resume(zo_obj_t self_in, zo_obj_t send_value, zo_obj_t throw_value, zo_obj_t *ret_val);
// The instance made by calling a generator or coroutine function (py/objgenerator.cpp).
zo_obj_t zo_obj_gen_instance_new(zo_obj_t fun, size_t n_args, size_t n_kw, const zo_obj_t *args);
zo_vm_return_kind_t zo_obj_gen_resume(zo_obj_t self_in, zo_obj_t send_value, zo_obj_t throw_value, zo_obj_t *ret_val);

// Independent check of a compiled function before it runs (compiler output in test builds,
// every function of a compiled file always): instruction boundaries, operand ranges, jump
// targets, stack depth within the prelude's state size, balanced exception levels and a line
// table that only advances. Returns null when sound, or a short reason.
const char *zo_bytecode_verify(const zo_raw_code_t *rc, const zo_module_constants_t *constants);

extern const zo_obj_type_t zo_type_closure;
extern const zo_obj_type_t zo_type_gen_wrap;
extern const zo_obj_type_t zo_type_coro_wrap;
extern const zo_obj_type_t zo_type_coroutine;

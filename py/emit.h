// The bytecode emitter: one operation per opcode family, driven by the compiler in three
// passes over each scope (stack size, code size, emit).
//
// The stack-size pass assumes every jump is long and records the maximum stack depth and
// each label's offset. The code-size pass uses the real jump forms with the offsets known
// so far and sizes the one block that will hold the scope's prelude and bytecode. The emit
// pass writes it; since label offsets only shrink between passes, a jump can only become
// shorter, and the emit pass is repeated until its sizes stop changing.
#pragma once

#include "py/lexer.h"
#include "py/scope.h"

enum pass_kind_t : uint8_t {
    ZO_PASS_SCOPE = 1,      // classify identifiers
    ZO_PASS_STACK_SIZE = 2, // measure the stack
    ZO_PASS_CODE_SIZE = 3,  // measure the code
    ZO_PASS_EMIT = 4,       // write the code
};

enum : uint8_t {
    ZO_EMIT_OPT_NONE = 0,
    ZO_EMIT_OPT_BYTECODE = 1,
    ZO_EMIT_OPT_NATIVE_PYTHON = 2,
    ZO_EMIT_OPT_VIPER = 3,
    ZO_EMIT_OPT_ASM = 4,
};

enum : uint8_t {
    ZO_EMIT_STAR_FLAG_SINGLE = 0x01,
    ZO_EMIT_STAR_FLAG_DOUBLE = 0x02,
};

enum : uint8_t {
    ZO_EMIT_IDOP_LOCAL_FAST = 0,
    ZO_EMIT_IDOP_LOCAL_DEREF = 1,
    ZO_EMIT_IDOP_GLOBAL_NAME = 0,
    ZO_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};

enum : uint8_t {
    ZO_EMIT_SUBSCR_LOAD = 0,
    ZO_EMIT_SUBSCR_STORE = 1,
    ZO_EMIT_SUBSCR_DELETE = 2,
    ZO_EMIT_ATTR_LOAD = 0,
    ZO_EMIT_ATTR_STORE = 1,
    ZO_EMIT_ATTR_DELETE = 2,
};

enum : uint8_t {
    ZO_EMIT_BUILD_TUPLE = 0,
    ZO_EMIT_BUILD_LIST = 1,
    ZO_EMIT_BUILD_MAP = 2,
    ZO_EMIT_BUILD_SET = 3,
    ZO_EMIT_BUILD_SLICE = 4,
};

enum : uint8_t {
    ZO_EMIT_SETUP_BLOCK_WITH = 0,
    ZO_EMIT_SETUP_BLOCK_EXCEPT = 1,
    ZO_EMIT_SETUP_BLOCK_FINALLY = 2,
};

// store_comp kinds, in the low two bits of its operand.
enum : uint8_t {
    SCOPE_LIST_COMP_KIND = 0,
    SCOPE_DICT_COMP_KIND = 1,
    SCOPE_SET_COMP_KIND = 2,
};

// What every pass of one compilation shares: the module's qstr and constant tables as they
// grow, and the children of the scope being emitted.
struct zo_emit_common_t {
    pass_kind_t pass;
    uint16_t ct_cur_child;
    zo_raw_code_t **children;
    zo_map_t qstr_map;        // qstr (as a small int) -> its index in the module's qstr table
    zo_obj_t const_obj_list;  // list of the module's constant objects
};

struct emit_t;

void zo_emit_common_init(zo_emit_common_t *emit, qstr source_file);
void zo_emit_common_free(zo_emit_common_t *emit);
size_t zo_emit_common_use_qstr(zo_emit_common_t *emit, qstr qst);
size_t zo_emit_common_use_const_obj(zo_emit_common_t *emit, zo_obj_t const_obj);
size_t zo_emit_common_alloc_const_child(zo_emit_common_t *emit, zo_raw_code_t *rc);
// The scope pass: the identifier qst is stored or deleted in scope.
id_info_t *zo_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
// The scope pass: the identifier qst is loaded in scope.
void zo_emit_common_get_id_for_load(scope_t *scope, qstr qst);
// Code passes: load, store or delete the identifier qst by its classified form.
enum zo_id_op_t : uint8_t { ZO_ID_OP_LOAD = 0, ZO_ID_OP_STORE = 1, ZO_ID_OP_DELETE = 2 };
void zo_emit_common_id_op(emit_t *emit, scope_t *scope, qstr qst, zo_id_op_t op);
// Strict equality of constants: 1, 1.0 and True differ, and so do 0.0 and -0.0.
bool zo_emit_const_strict_equal(zo_obj_t a, zo_obj_t b);

emit_t *emit_bc_new(zo_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);

void zo_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when another emit pass is needed. Raises "bytecode overflow".
bool zo_emit_bc_end_pass(emit_t *emit);
bool zo_emit_bc_last_emit_was_return_value(emit_t *emit);
void zo_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void zo_emit_bc_set_source_line(emit_t *emit, size_t line);
int zo_emit_bc_get_stack_size(emit_t *emit);

void zo_emit_bc_label_assign(emit_t *emit, size_t label);
void zo_emit_bc_import(emit_t *emit, qstr qst, int kind); // 0 name, 1 from, 2 star
void zo_emit_bc_load_const_tok(emit_t *emit, zo_token_kind_t tok);
void zo_emit_bc_load_const_small_int(emit_t *emit, zo_int_t arg);
void zo_emit_bc_load_const_str(emit_t *emit, qstr qst);
void zo_emit_bc_load_const_obj(emit_t *emit, zo_obj_t obj);
void zo_emit_bc_load_null(emit_t *emit);
void zo_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void zo_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void zo_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void zo_emit_bc_load_build_class(emit_t *emit);
void zo_emit_bc_subscr(emit_t *emit, int kind);
void zo_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void zo_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void zo_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void zo_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void zo_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void zo_emit_bc_dup_top(emit_t *emit);
void zo_emit_bc_dup_top_two(emit_t *emit);
void zo_emit_bc_pop_top(emit_t *emit);
void zo_emit_bc_rot_two(emit_t *emit);
void zo_emit_bc_rot_three(emit_t *emit);
void zo_emit_bc_jump(emit_t *emit, size_t label);
void zo_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void zo_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void zo_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void zo_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void zo_emit_bc_with_cleanup(emit_t *emit, size_t label);
void zo_emit_bc_end_finally(emit_t *emit);
void zo_emit_bc_get_iter(emit_t *emit, bool use_stack);
void zo_emit_bc_for_iter(emit_t *emit, size_t label);
void zo_emit_bc_for_iter_end(emit_t *emit);
void zo_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler);
void zo_emit_bc_unary_op(emit_t *emit, zo_unary_op_t op);
void zo_emit_bc_binary_op(emit_t *emit, zo_binary_op_t op);
void zo_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void zo_emit_bc_store_map(emit_t *emit);
void zo_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index);
void zo_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void zo_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void zo_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void zo_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void zo_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void zo_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void zo_emit_bc_return_value(emit_t *emit);
void zo_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void zo_emit_bc_yield(emit_t *emit, bool from);
void zo_emit_bc_start_except_handler(emit_t *emit);
void zo_emit_bc_end_except_handler(emit_t *emit);

// The bytecode verifier: an independent check of one compiled function before it may run.
//
// It trusts nothing in the function: every read is bounded by fun_data_len, every operand is
// checked against the tables it indexes, and a data-flow pass over all paths proves that the
// value stack never underflows, never grows into the locals, and has the same depth and the
// same open blocks wherever paths meet. Open blocks are tracked as a tree: one node per
// setup instruction, pointing at the block it was opened in. A `return` or `break` that
// leaves a `finally` or `with` block runs its handler with two words (value and marker, or
// target and level count) where normal flow has one, so the handlers such jumps pass
// through are checked again with that extra word.
#include "py/bc.h"
#include "py/runtime.h"

// ---- Limits ----

// Varuint operands in the code are at most 32 bits: five 7-bit groups.
static constexpr size_t MAX_UINT_BYTES = 5;
// A signature byte adds one bit of most fields; 16 extra bytes cover every field's width.
static constexpr size_t MAX_SIG_EXTRA_BYTES = 16;
static constexpr size_t MAX_SIZE_BYTES = 6; // 36 bits of I
// Depth words hold 16 bits; this value marks an instruction no path has reached yet.
static constexpr uint16_t UNVISITED = 0xFFFF;

// ---- Bounded decoding ----

namespace {

struct reader_t {
    const byte *p;
    const byte *end;
    bool bad;

    byte next() {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    // A varuint of at most max_bytes bytes; a longer one marks the reader bad.
    uint64_t uint(size_t max_bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < max_bytes; ++i) {
            byte b = next();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                return v;
            }
        }
        bad = true;
        return 0;
    }
};

struct sig_t {
    uint64_t n_state, n_exc, flags, n_pos, n_kwonly, n_def, n_info, n_cell;
};

bool decode_sig(reader_t *r, sig_t *s) {
    byte z = r->next();
    s->n_state = (z >> 3) & 0xF;
    s->n_exc = (z >> 2) & 1;
    s->n_pos = z & 3;
    s->flags = s->n_kwonly = s->n_def = 0;
    for (size_t n = 0; z & 0x80; ++n) {
        if (n >= MAX_SIG_EXTRA_BYTES) {
            return false;
        }
        z = r->next();
        s->flags |= uint64_t((z >> 6) & 1) << n;
        s->n_state |= uint64_t((z >> 4) & 3) << (4 + 2 * n);
        s->n_kwonly |= uint64_t((z >> 3) & 1) << n;
        s->n_pos |= uint64_t((z >> 2) & 1) << (2 + n);
        s->n_exc |= uint64_t((z >> 1) & 1) << (1 + n);
        s->n_def |= uint64_t(z & 1) << n;
    }
    s->n_state += 1;
    s->n_info = s->n_cell = 0;
    size_t n = 0;
    do {
        if (n >= MAX_SIZE_BYTES) {
            return false;
        }
        z = r->next();
        s->n_info |= uint64_t((z >> 1) & 0x3F) << (6 * n);
        s->n_cell |= uint64_t(z & 1) << n;
        ++n;
    } while (z & 0x80);
    return !r->bad;
}

// One decoded instruction.
struct insn_t {
    byte op;
    size_t size;
    uint64_t arg;     // the varuint operand, or the closure count
    int64_t target;   // jump target as a code offset, when has_target
    byte extra;       // unwind_jump's level byte
    bool has_target;
};

enum class operand_t : uint8_t { NONE, QSTR, UINT, CONST, LOCAL, CHILD, CHILD_BYTE, SMALL_INT, SLABEL, SLABEL_BYTE, ULABEL, INVALID };

operand_t operand_of(byte op) {
    if (op >= ZO_BC_LOAD_CONST_STRING && op <= ZO_BC_IMPORT_FROM) {
        return operand_t::QSTR;
    }
    switch (op) {
    case ZO_BC_MAKE_CLOSURE:
    case ZO_BC_MAKE_CLOSURE_DEFARGS:
        return operand_t::CHILD_BYTE;
    case ZO_BC_LOAD_CONST_SMALL_INT:
        return operand_t::SMALL_INT;
    case ZO_BC_LOAD_CONST_OBJ:
        return operand_t::CONST;
    case ZO_BC_LOAD_FAST_N:
    case ZO_BC_LOAD_DEREF:
    case ZO_BC_STORE_FAST_N:
    case ZO_BC_STORE_DEREF:
    case ZO_BC_DELETE_FAST:
    case ZO_BC_DELETE_DEREF:
        return operand_t::LOCAL;
    case ZO_BC_MAKE_FUNCTION:
    case ZO_BC_MAKE_FUNCTION_DEFARGS:
        return operand_t::CHILD;
    case ZO_BC_UNWIND_JUMP:
        return operand_t::SLABEL_BYTE;
    case ZO_BC_JUMP:
    case ZO_BC_POP_JUMP_IF_TRUE:
    case ZO_BC_POP_JUMP_IF_FALSE:
        return operand_t::SLABEL;
    default:
        break;
    }
    if (op >= ZO_BC_BUILD_TUPLE && op <= ZO_BC_UNPACK_EX) {
        return operand_t::UINT;
    }
    if (op >= ZO_BC_CALL_FUNCTION && op <= ZO_BC_CALL_METHOD_VAR_KW) {
        return operand_t::UINT;
    }
    if (op >= ZO_BC_JUMP_IF_TRUE_OR_POP && op <= ZO_BC_FOR_ITER) {
        return operand_t::ULABEL;
    }
    if ((op >= ZO_BC_LOAD_CONST_FALSE && op <= ZO_BC_GET_ITER_STACK) ||
        (op >= ZO_BC_STORE_MAP && op <= ZO_BC_IMPORT_STAR) ||
        (op >= ZO_BC_LOAD_CONST_SMALL_INT_MULTI && op < ZO_BC_UNARY_OP_MULTI + ZO_BC_UNARY_OP_MULTI_NUM) ||
        (op >= ZO_BC_BINARY_OP_MULTI && op < ZO_BC_BINARY_OP_MULTI + ZO_BC_BINARY_OP_MULTI_NUM)) {
        return operand_t::NONE;
    }
    return operand_t::INVALID;
}

// Decodes the instruction at pc; null when sound, else the reason.
const char *decode_insn(const byte *code, size_t len, size_t pc, insn_t *in) {
    reader_t r{code + pc, code + len, false};
    in->op = r.next();
    in->arg = 0;
    in->extra = 0;
    in->has_target = false;
    switch (operand_of(in->op)) {
    case operand_t::INVALID:
        return "invalid opcode";
    case operand_t::NONE:
        break;
    case operand_t::QSTR:
    case operand_t::UINT:
    case operand_t::CONST:
    case operand_t::LOCAL:
    case operand_t::CHILD:
        in->arg = r.uint(MAX_UINT_BYTES);
        break;
    case operand_t::CHILD_BYTE:
        in->arg = r.uint(MAX_UINT_BYTES);
        in->extra = r.next();
        break;
    case operand_t::SMALL_INT: {
        byte first = r.next();
        r.p--;
        int64_t v = (first & 0x40) ? -1 : 0;
        for (size_t i = 0;; ++i) {
            if (i >= MAX_UINT_BYTES) {
                return "truncated or oversized operand";
            }
            byte b = r.next();
            v = static_cast<int64_t>(static_cast<uint64_t>(v) << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                break;
            }
        }
        if (!ZO_SMALL_INT_FITS(v)) {
            return "small integer out of range";
        }
        break;
    }
    case operand_t::SLABEL:
    case operand_t::SLABEL_BYTE:
    case operand_t::ULABEL: {
        bool is_signed = operand_of(in->op) != operand_t::ULABEL;
        byte b0 = r.next();
        int64_t off;
        if (b0 & 0x80) {
            byte b1 = r.next();
            off = (b0 & 0x7F) | (int64_t(b1) << 7);
            if (is_signed) {
                off -= 0x4000;
            }
        } else {
            off = is_signed ? int64_t(b0) - 0x40 : b0;
        }
        if (operand_of(in->op) == operand_t::SLABEL_BYTE) {
            in->extra = r.next();
        }
        in->has_target = true;
        in->target = static_cast<int64_t>(r.p - code) + off;
        break;
    }
    }
    if (r.bad) {
        return "truncated or oversized operand";
    }
    in->size = static_cast<size_t>(r.p - (code + pc));
    return nullptr;
}

// What a simple instruction needs on the stack and how it changes the depth; control-flow
// instructions are handled by the data-flow pass itself.
struct effect_t {
    int64_t need;
    int64_t delta;
};

effect_t effect_of(const insn_t &in) {
    byte op = in.op;
    int64_t n = static_cast<int64_t>(in.arg);
    if (op >= ZO_BC_LOAD_CONST_SMALL_INT_MULTI && op < ZO_BC_STORE_FAST_MULTI) {
        return {0, 1}; // small integers and load_fast_multi
    }
    if (op >= ZO_BC_STORE_FAST_MULTI && op < ZO_BC_UNARY_OP_MULTI) {
        return {1, -1};
    }
    if (op >= ZO_BC_UNARY_OP_MULTI && op < ZO_BC_UNARY_OP_MULTI + ZO_BC_UNARY_OP_MULTI_NUM) {
        return {1, 0};
    }
    if (op >= ZO_BC_BINARY_OP_MULTI) {
        return {2, -1};
    }
    int64_t k = (n & 0xFF) + 2 * ((n >> 8) & 0xFF); // call arguments
    switch (op) {
    case ZO_BC_LOAD_CONST_STRING: case ZO_BC_LOAD_NAME: case ZO_BC_LOAD_GLOBAL:
    case ZO_BC_LOAD_CONST_SMALL_INT: case ZO_BC_LOAD_CONST_OBJ: case ZO_BC_LOAD_FAST_N: case ZO_BC_LOAD_DEREF:
    case ZO_BC_BUILD_MAP: case ZO_BC_MAKE_FUNCTION: case ZO_BC_LOAD_CONST_FALSE: case ZO_BC_LOAD_CONST_NONE:
    case ZO_BC_LOAD_CONST_TRUE: case ZO_BC_LOAD_NULL: case ZO_BC_LOAD_BUILD_CLASS:
        return {0, 1};
    case ZO_BC_LOAD_ATTR: case ZO_BC_GET_ITER: case ZO_BC_YIELD_VALUE:
        return {1, 0};
    case ZO_BC_LOAD_METHOD: case ZO_BC_IMPORT_FROM: case ZO_BC_DUP_TOP:
        return {1, 1};
    case ZO_BC_LOAD_SUPER_METHOD:
        return {3, -1};
    case ZO_BC_STORE_NAME: case ZO_BC_STORE_GLOBAL: case ZO_BC_STORE_FAST_N: case ZO_BC_STORE_DEREF:
    case ZO_BC_POP_TOP: case ZO_BC_IMPORT_STAR:
        return {1, -1};
    case ZO_BC_STORE_ATTR:
        return {2, -2};
    case ZO_BC_DELETE_NAME: case ZO_BC_DELETE_GLOBAL: case ZO_BC_DELETE_FAST: case ZO_BC_DELETE_DEREF:
        return {0, 0};
    case ZO_BC_IMPORT_NAME: case ZO_BC_MAKE_FUNCTION_DEFARGS: case ZO_BC_LOAD_SUBSCR: case ZO_BC_YIELD_FROM:
        return {2, -1};
    case ZO_BC_MAKE_CLOSURE:
        return {in.extra, 1 - int64_t(in.extra)};
    case ZO_BC_MAKE_CLOSURE_DEFARGS:
        return {int64_t(in.extra) + 2, -1 - int64_t(in.extra)};
    case ZO_BC_BUILD_TUPLE: case ZO_BC_BUILD_LIST: case ZO_BC_BUILD_SET: case ZO_BC_BUILD_SLICE:
        return {n, 1 - n};
    case ZO_BC_UNPACK_SEQUENCE:
        return {1, n - 1};
    case ZO_BC_UNPACK_EX:
        return {1, (n & 0xFF) + ((n >> 8) & 0xFF)};
    case ZO_BC_CALL_FUNCTION:
        return {k + 1, -k};
    case ZO_BC_CALL_FUNCTION_VAR_KW: case ZO_BC_CALL_METHOD:
        return {k + 2, -k - 1};
    case ZO_BC_CALL_METHOD_VAR_KW:
        return {k + 3, -k - 2};
    case ZO_BC_STORE_SUBSCR:
        return {3, -3};
    case ZO_BC_DUP_TOP_TWO:
        return {2, 2};
    case ZO_BC_ROT_TWO:
        return {2, 0};
    case ZO_BC_ROT_THREE:
        return {3, 0};
    case ZO_BC_WITH_CLEANUP: // (exit, self, X) becomes X
        return {3, -2};
    case ZO_BC_GET_ITER_STACK:
        return {1, int64_t(ZO_OBJ_ITER_BUF_NSLOTS) - 1};
    case ZO_BC_STORE_MAP:
        return {3, -2};
    default:
        return {0, 0};
    }
}

enum class block_kind_t : uint8_t { EXCEPT, FINALLY, WITH };

struct node_t {
    uint16_t parent; // 0: none, else node index + 1
    uint16_t level;  // open blocks including this one
    block_kind_t kind;
    bool crossed; // a return or jump runs this handler with a two-word state
    uint32_t handler;
    uint32_t base; // stack depth the block's entry restores
};

// The working state of one verification; freed as a whole at the end.
struct verifier_t {
    const byte *code;
    size_t len;
    size_t cap;        // stack words below the locals
    uint64_t max_exc;  // the prelude's exception depth
    byte *is_start;    // 1 at each instruction start
    uint16_t *depth;   // per code byte, UNVISITED until reached
    uint16_t *block;   // innermost open block (node index + 1) per code byte
    uint32_t *work;    // offsets still to process
    size_t n_work;
    uint32_t *setup_pc; // the setup instructions in code order: node i belongs to setup_pc[i]
    node_t *nodes;
    size_t n_nodes;
};

const char *flow_to(verifier_t *v, int64_t pc, int64_t d, uint16_t b) {
    if (pc < 0 || static_cast<uint64_t>(pc) >= v->len || !v->is_start[pc]) {
        return pc == static_cast<int64_t>(v->len) ? "code falls off its end" : "jump target not on an instruction";
    }
    if (d < 0) {
        return "stack underflow";
    }
    if (static_cast<uint64_t>(d) > v->cap) {
        return "stack grows into the locals";
    }
    if (v->depth[pc] == UNVISITED) {
        v->depth[pc] = static_cast<uint16_t>(d);
        v->block[pc] = b;
        v->work[v->n_work++] = static_cast<uint32_t>(pc);
        return nullptr;
    }
    if (v->depth[pc] != d || v->block[pc] != b) {
        return "paths meet with different stacks or blocks";
    }
    return nullptr;
}

node_t *node_at(verifier_t *v, uint16_t b) { return b == 0 ? nullptr : &v->nodes[b - 1]; }

// The node of the setup instruction at pc (setup_pc is sorted).
uint16_t node_for_setup(verifier_t *v, size_t pc) {
    size_t lo = 0, hi = v->n_nodes;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (v->setup_pc[mid] < pc) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<uint16_t>(lo + 1);
}

// Marks the finally and with blocks a return or jump at pc runs on its way out.
void cross_blocks(verifier_t *v, uint16_t b, size_t levels, size_t pc) {
    for (node_t *n = node_at(v, b); n != nullptr && levels > 0; n = node_at(v, n->parent), --levels) {
        if (n->kind != block_kind_t::EXCEPT && n->handler > pc) {
            n->crossed = true;
        }
    }
}

const char *step(verifier_t *v, size_t pc) {
    insn_t in;
    decode_insn(v->code, v->len, pc, &in); // sound: the linear pass checked every instruction
    int64_t d = v->depth[pc];
    uint16_t b = v->block[pc];
    int64_t next = static_cast<int64_t>(pc + in.size);
    node_t *cur = node_at(v, b);
    const char *err;

    switch (in.op) {
    case ZO_BC_RETURN_VALUE:
        if (d < 1) {
            return "stack underflow";
        }
        cross_blocks(v, b, SIZE_MAX, pc);
        return nullptr;
    case ZO_BC_RAISE_LAST:
        return nullptr;
    case ZO_BC_RAISE_OBJ:
        return d < 1 ? "stack underflow" : nullptr;
    case ZO_BC_RAISE_FROM:
        return d < 2 ? "stack underflow" : nullptr;
    case ZO_BC_JUMP:
        return flow_to(v, in.target, d, b);
    case ZO_BC_POP_JUMP_IF_TRUE:
    case ZO_BC_POP_JUMP_IF_FALSE:
        if ((err = flow_to(v, in.target, d - 1, b)) != nullptr) {
            return err;
        }
        return flow_to(v, next, d - 1, b);
    case ZO_BC_JUMP_IF_TRUE_OR_POP:
    case ZO_BC_JUMP_IF_FALSE_OR_POP:
        if (d < 1) {
            return "stack underflow";
        }
        if ((err = flow_to(v, in.target, d, b)) != nullptr) {
            return err;
        }
        return flow_to(v, next, d - 1, b);
    case ZO_BC_FOR_ITER:
        if (d < int64_t(ZO_OBJ_ITER_BUF_NSLOTS)) {
            return "stack underflow";
        }
        if ((err = flow_to(v, in.target, d - int64_t(ZO_OBJ_ITER_BUF_NSLOTS), b)) != nullptr) {
            return err;
        }
        return flow_to(v, next, d + 1, b);
    case ZO_BC_SETUP_EXCEPT:
    case ZO_BC_SETUP_FINALLY:
    case ZO_BC_SETUP_WITH: {
        uint16_t id = node_for_setup(v, pc);
        node_t *n = node_at(v, id);
        n->parent = b;
        n->level = static_cast<uint16_t>((cur != nullptr ? cur->level : 0) + 1);
        if (n->level > v->max_exc) {
            return "more open blocks than the exception stack holds";
        }
        n->handler = static_cast<uint32_t>(in.target);
        if (in.op == ZO_BC_SETUP_WITH) {
            if (d < 1) {
                return "stack underflow";
            }
            n->kind = block_kind_t::WITH;
            n->base = static_cast<uint32_t>(d + 1); // (exit, self) replace the manager
            if ((err = flow_to(v, in.target, d + 2, id)) != nullptr) {
                return err;
            }
            return flow_to(v, next, d + 2, id);
        }
        n->kind = in.op == ZO_BC_SETUP_EXCEPT ? block_kind_t::EXCEPT : block_kind_t::FINALLY;
        n->base = static_cast<uint32_t>(d);
        if ((err = flow_to(v, in.target, d + 1, id)) != nullptr) {
            return err;
        }
        return flow_to(v, next, d, id);
    }
    case ZO_BC_POP_EXCEPT_JUMP:
        if (cur == nullptr) {
            return "block closed that is not open";
        }
        return flow_to(v, in.target, d, cur->parent);
    case ZO_BC_END_FINALLY:
        if (cur == nullptr) {
            return "block closed that is not open";
        }
        return flow_to(v, next, d - 1, cur->parent);
    case ZO_BC_UNWIND_JUMP: {
        size_t levels = in.extra & 0x7F;
        node_t *outer = nullptr;
        uint16_t after = b;
        for (size_t i = 0; i < levels; ++i) {
            outer = node_at(v, after);
            if (outer == nullptr) {
                return "jump leaves more blocks than are open";
            }
            after = outer->parent;
        }
        cross_blocks(v, b, levels, pc);
        int64_t target_depth = d;
        if (outer != nullptr) {
            target_depth = outer->kind == block_kind_t::WITH ? int64_t(outer->base) - 2 : outer->base;
        }
        if (in.extra & 0x80) {
            target_depth -= int64_t(ZO_OBJ_ITER_BUF_NSLOTS);
        }
        return flow_to(v, in.target, target_depth, after);
    }
    default:
        break;
    }

    effect_t e = effect_of(in);
    if (d < e.need) {
        return "stack underflow";
    }
    if (in.op == ZO_BC_STORE_COMP) {
        int64_t pos = static_cast<int64_t>(in.arg >> 2);
        int64_t popped = (in.arg & 3) == 1 ? 2 : 1;
        if (pos < popped || pos > d - 1) {
            return "comprehension target outside the stack";
        }
        e.delta = -popped;
    }
    return flow_to(v, next, d + e.delta, b);
}

// Operand ranges of one instruction against the tables it indexes.
const char *check_operands(const insn_t &in, const zo_raw_code_t *rc, const zo_module_constants_t *constants,
                           uint64_t n_state, uint64_t *max_local) {
    switch (operand_of(in.op)) {
    case operand_t::QSTR:
        return in.arg < constants->n_qstr ? nullptr : "name index out of range";
    case operand_t::CONST:
        return in.arg < constants->n_obj ? nullptr : "constant index out of range";
    case operand_t::CHILD:
    case operand_t::CHILD_BYTE:
        if (in.arg >= rc->n_children || rc->children == nullptr) {
            return "child index out of range";
        }
        // a child still being compiled is reserved: the compiler fills children after their parent
        if (rc->children[in.arg] == nullptr ||
            (rc->children[in.arg]->kind != ZO_CODE_BYTECODE && rc->children[in.arg]->kind != ZO_CODE_RESERVED)) {
            return "child is not compiled code";
        }
        return nullptr;
    case operand_t::LOCAL:
        if (in.arg >= n_state) {
            return "local index out of range";
        }
        *max_local = in.arg + 1 > *max_local ? in.arg + 1 : *max_local;
        return nullptr;
    default:
        break;
    }
    if (in.op >= ZO_BC_LOAD_FAST_MULTI && in.op < ZO_BC_UNARY_OP_MULTI) {
        uint64_t local = in.op & 0x0F;
        if (local >= n_state) {
            return "local index out of range";
        }
        *max_local = local + 1 > *max_local ? local + 1 : *max_local;
    }
    if (in.op == ZO_BC_BUILD_SLICE && in.arg != 2 && in.arg != 3) {
        return "slice of other than 2 or 3 parts";
    }
    if (in.op == ZO_BC_STORE_COMP && (in.arg & 3) == 3) {
        return "unknown comprehension kind";
    }
    if ((in.op == ZO_BC_UNPACK_EX || (in.op >= ZO_BC_CALL_FUNCTION && in.op <= ZO_BC_CALL_METHOD_VAR_KW)) &&
        in.arg > 0xFFFF) {
        return "argument counts out of range";
    }
    return nullptr;
}

const char *check_line_table(const byte *p, const byte *end, size_t code_len) {
    size_t offset = 0;
    while (p < end) {
        byte b = *p++;
        if (b & 0x80) {
            if (p >= end) {
                return "line table truncated";
            }
            p++;
            offset += b & 0x0F;
        } else {
            offset += b & 0x1F;
        }
        if (offset > code_len) {
            return "line table runs past the code";
        }
    }
    return nullptr;
}

const char *verify_code(verifier_t *v, const zo_raw_code_t *rc, const zo_module_constants_t *constants,
                        uint64_t n_state, uint64_t n_locals_min) {
    // Linear pass: instruction boundaries, operands, the setup instructions.
    uint64_t max_local = n_locals_min;
    size_t n_setup = 0;
    for (size_t pc = 0; pc < v->len;) {
        insn_t in;
        const char *err = decode_insn(v->code, v->len, pc, &in);
        if (err == nullptr) {
            err = check_operands(in, rc, constants, n_state, &max_local);
        }
        if (err != nullptr) {
            return err;
        }
        v->is_start[pc] = 1;
        if (in.op == ZO_BC_SETUP_EXCEPT || in.op == ZO_BC_SETUP_FINALLY || in.op == ZO_BC_SETUP_WITH) {
            if (n_setup >= UNVISITED - 1) {
                return "too many blocks";
            }
            n_setup++;
        }
        pc += in.size;
    }
    v->setup_pc = static_cast<uint32_t *>(m_malloc_maybe_without_collect(zo_size_mul(n_setup + 1, sizeof(uint32_t))));
    v->nodes = static_cast<node_t *>(m_malloc_maybe_without_collect(zo_size_mul(n_setup + 1, sizeof(node_t))));
    if (v->setup_pc == nullptr || v->nodes == nullptr) {
        return "not enough memory to verify";
    }
    n_setup = 0;
    for (size_t pc = 0; pc < v->len; ++pc) {
        byte op = v->code[pc];
        if (v->is_start[pc] && (op == ZO_BC_SETUP_EXCEPT || op == ZO_BC_SETUP_FINALLY || op == ZO_BC_SETUP_WITH)) {
            v->setup_pc[n_setup++] = static_cast<uint32_t>(pc);
        }
    }
    v->n_nodes = n_setup;
    if (max_local > n_state) {
        return "locals exceed the state size";
    }
    v->cap = static_cast<size_t>(n_state - max_local);

    // Data flow over every path from the first instruction.
    const char *err = flow_to(v, 0, 0, 0);
    while (err == nullptr && v->n_work > 0) {
        err = step(v, v->work[--v->n_work]);
    }
    if (err != nullptr) {
        return err;
    }

    // Handlers run for a return or jump hold one word more than normal flow gives them.
    for (size_t pc = 0; pc < v->len; ++pc) {
        if (v->depth[pc] == UNVISITED) {
            continue;
        }
        size_t extra = 0;
        for (node_t *n = node_at(v, v->block[pc]); n != nullptr; n = node_at(v, n->parent)) {
            extra += n->crossed && pc >= n->handler;
        }
        if (v->depth[pc] + extra > v->cap) {
            return "stack grows into the locals while leaving a finally block";
        }
    }
    return nullptr;
}

} // namespace

// ---- Entry point ----

const char *zo_bytecode_verify(const zo_raw_code_t *rc, const zo_module_constants_t *constants) {
    if (rc == nullptr || rc->kind != ZO_CODE_BYTECODE || rc->fun_data == nullptr) {
        return "not compiled bytecode";
    }
    if (constants == nullptr || (constants->n_qstr > 0 && constants->qstr_table == nullptr)) {
        return "no constant tables";
    }
    if (constants->n_qstr == 0) {
        return "no source file name";
    }
    reader_t r{rc->fun_data, rc->fun_data + rc->fun_data_len, false};
    sig_t sig;
    if (!decode_sig(&r, &sig)) {
        return "prelude truncated or oversized";
    }
    if (sig.flags > 0x1F || sig.n_state >= UNVISITED || sig.n_exc >= UNVISITED) {
        return "prelude field out of range";
    }
    if ((rc->flags & ZO_RAW_CODE_FLAG_GENERATOR) != ((sig.flags & ZO_SCOPE_FLAG_GENERATOR) ? 1 : 0)) {
        return "generator flags disagree";
    }
    uint64_t n_params = sig.n_pos + sig.n_kwonly + ((sig.flags & ZO_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                        ((sig.flags & ZO_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (n_params > sig.n_state || sig.n_def > sig.n_pos) {
        return "parameters exceed the state size";
    }
    if (sig.n_info > static_cast<uint64_t>(r.end - r.p) ||
        sig.n_cell > static_cast<uint64_t>(r.end - r.p) - sig.n_info) {
        return "source info or cells run past the code";
    }

    // Source info: the name, the parameter names, then the line table.
    reader_t info{r.p, r.p + sig.n_info, false};
    for (uint64_t i = 0; i < 1 + sig.n_pos + sig.n_kwonly; ++i) {
        if (info.uint(MAX_UINT_BYTES) >= constants->n_qstr || info.bad) {
            return "name index out of range";
        }
    }
    const byte *cells = info.end;
    const byte *code = cells + sig.n_cell;
    size_t code_len = static_cast<size_t>(r.end - code);
    if (code_len == 0) {
        return "no code";
    }
    const char *err = check_line_table(info.p, info.end, code_len);
    if (err != nullptr) {
        return err;
    }
    uint64_t n_locals = n_params;
    for (uint64_t i = 0; i < sig.n_cell; ++i) {
        if (cells[i] >= sig.n_state) {
            return "cell local out of range";
        }
        n_locals = cells[i] + 1u > n_locals ? cells[i] + 1u : n_locals;
    }

    // Working arrays, not scanned by the collector: no pointers to heap objects in them.
    verifier_t v{};
    v.code = code;
    v.len = code_len;
    v.max_exc = sig.n_exc;
    v.is_start = static_cast<byte *>(m_malloc_maybe_without_collect(code_len));
    v.depth = static_cast<uint16_t *>(m_malloc_maybe_without_collect(zo_size_mul(code_len, sizeof(uint16_t))));
    v.block = static_cast<uint16_t *>(m_malloc_maybe_without_collect(zo_size_mul(code_len, sizeof(uint16_t))));
    v.work = static_cast<uint32_t *>(m_malloc_maybe_without_collect(zo_size_mul(code_len, sizeof(uint32_t))));
    if (v.is_start == nullptr || v.depth == nullptr || v.block == nullptr || v.work == nullptr) {
        err = "not enough memory to verify";
    } else {
        memset(v.is_start, 0, code_len);
        memset(v.depth, 0xFF, code_len * sizeof(uint16_t));
        err = verify_code(&v, rc, constants, sig.n_state, n_locals);
    }
    void *blocks[] = {v.nodes, v.setup_pc, v.work, v.block, v.depth, v.is_start};
    for (void *p : blocks) {
        if (p != nullptr) {
            m_free(p);
        }
    }
    return err;
}

// The bytecode emitter: writes each scope's prelude, line-number table and instructions.
//
// One emitter serves a whole compilation. The code of a scope goes into one block: the
// code-info part (signature, sizes, names, line table, cell list) first, the bytecode after
// it. Both parts are written through offsets that every pass advances the same way; only
// the emit pass stores bytes, and only within the sizes the previous pass measured. Label
// offsets are bytecode offsets, so the prelude's own size never moves a jump target.
#include <cstring>

#include "py/emit.h"
#include "py/emitglue.h"
#include "py/runtime.h"

// A long jump is two bytes; a scope's first stack-size pass assumes every jump is long.
constexpr size_t JUMP_LONG_BYTES = 2;
// Stack depths and exception depths live in 16-bit scope fields.
constexpr int STACK_SIZE_MAX = 0xffff;
// The cell list holds one byte per cell: the cell's local number.
constexpr size_t CELL_LOCAL_NUM_MAX = 0xff;
// Bias of the long signed jump form: offsets -0x4000..0x3fff are stored as 0..0x7fff.
constexpr zo_int_t JUMP_SIGNED_BIAS = 0x4000;

// Drives one scope at a time through the passes. The label table is sized first; then each pass is
// a start_pass call, the instruction calls in program order, and an end_pass call, with the emit
// pass run again for as long as end_pass returns false. Opcodes are written through
// emit_write_bytecode_byte, which books the stack change first and then writes unless suppress is
// set. The two offsets restart at zero in each pass, while the label offsets and measured sizes
// carry over, so a pass works from what the one before it found.
struct emit_t {
    pass_kind_t pass;
    bool suppress; // after an unconditional transfer: dead code until the next label
    bool overflow; // a long jump did not fit
    bool resize;   // the emit pass wrote past the measured sizes or saw a label move
    int stack_size;
    zo_emit_common_t *emit_common;
    scope_t *scope;
    // Bytecode offset and line of the last line-table entry; the next entry stores only the
    // distances from these two.
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    // Indexed by label. Until a label is assigned in the current pass, its slot still holds the
    // offset from the previous pass, which is what forward jumps are measured against.
    size_t *label_offsets;
    size_t code_info_offset;
    // Bytes reserved for the code-info part; in the emit pass the bytecode starts at code_base
    // plus this size.
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    // The block for the current scope, allocated at the end of the code-size pass and handed to
    // the raw code once an emit pass is accepted.
    byte *code_base;
    size_t code_base_alloc; // bytes of code_base
    size_t n_info;          // size of the source-info section, from the previous pass
    size_t n_cell;
    // Kept apart from n_info and n_cell so that end_pass can compare the figures already encoded
    // in the prelude with those the same pass then produced.
    size_t n_info_written; // what this pass wrote into the sizes field
    size_t n_cell_written;
    size_t info_start; // code-info offset where the source-info section begins
    byte dummy_data[8]; // where writes go in the measuring passes
};

// ---- State shared by every scope of a compilation ----

void zo_emit_common_init(zo_emit_common_t *emit, qstr source_file) {
    emit->pass = ZO_PASS_SCOPE;
    emit->ct_cur_child = 0;
    emit->children = nullptr;
    zo_map_init(&emit->qstr_map, 16);
    emit->const_obj_list = zo_obj_new_list(0, nullptr);
    // The map is empty here, so the file name is the first entry and takes index 0; interning any
    // other qstr earlier would shift it.
    zo_emit_common_use_qstr(emit, source_file); // index 0
}

void zo_emit_common_free(zo_emit_common_t *emit) {
    zo_map_deinit(&emit->qstr_map);
    emit->const_obj_list = ZO_OBJ_NULL;
}

// Returns the index of qst in the module's table, adding it on first use. Indexes follow insertion
// order and stay fixed once given, so repeated passes over a scope get the same numbers.
size_t zo_emit_common_use_qstr(zo_emit_common_t *emit, qstr qst) {
    zo_map_elem_t *elem = zo_map_lookup(&emit->qstr_map, ZO_OBJ_NEW_SMALL_INT(qst), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == ZO_OBJ_NULL) {
        // A null value marks an entry the lookup has just added. The used count already includes
        // it, hence the minus one: the third distinct qstr gets index 2.
        elem->value = ZO_OBJ_NEW_SMALL_INT(emit->qstr_map.used - 1);
    }
    return ZO_OBJ_SMALL_INT_VALUE(elem->value);
}

// Decides whether two constants may share one table slot. Ordinary equality is too loose for this,
// since it would let 1 and 1.0 share and change the type a program sees.
bool zo_emit_const_strict_equal(zo_obj_t a, zo_obj_t b) {
    if (a == b) {
        return true;
    }
    const zo_obj_type_t *ta = zo_obj_get_type(a);
    if (ta != zo_obj_get_type(b)) {
        return false; // 1, 1.0 and True differ
    }
    if (ta == &zo_type_float) {
        // equal floats are the same word, except 0.0 and -0.0 which must stay apart
        return false;
    }
    if (ta == &zo_type_complex) {
        zo_float_t ar, ai, br, bi;
        zo_obj_complex_get(a, &ar, &ai);
        zo_obj_complex_get(b, &br, &bi);
        // Both parts are compared as float words rather than by value, so that complex constants
        // differing only in the sign of a zero stay apart.
        return zo_obj_word(zo_obj_new_float(ar)) == zo_obj_word(zo_obj_new_float(br)) &&
               zo_obj_word(zo_obj_new_float(ai)) == zo_obj_word(zo_obj_new_float(bi));
    }
    if (ta == &zo_type_tuple) {
        size_t la, lb;
        zo_obj_t *ia, *ib;
        zo_obj_tuple_get(a, &la, &ia);
        zo_obj_tuple_get(b, &lb, &ib);
        if (la != lb) {
            return false;
        }
        // Recursing with the strict test keeps (1,) and (1.0,) apart, although the two tuples
        // compare equal in Python.
        for (size_t i = 0; i < la; i++) {
            if (!zo_emit_const_strict_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    if (ta == &zo_type_int || ta == &zo_type_str || ta == &zo_type_bytes) {
        return zo_obj_equal(a, b);
    }
    return false; // anything else is only shared when it is the same object
}

// Finds a strictly equal constant by a linear scan or appends this one, and returns its index.
// When nothing matches, the old length is the index of the appended object. Later passes find the
// entry the first one added, so they encode the same index.
size_t zo_emit_common_use_const_obj(zo_emit_common_t *emit, zo_obj_t const_obj) {
    size_t len;
    zo_obj_t *items;
    zo_obj_list_get(emit->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (zo_emit_const_strict_equal(items[i], const_obj)) {
            return i;
        }
    }
    zo_obj_list_append(emit->const_obj_list, const_obj);
    return len;
}

// Hands out child indexes in the order functions are created within a scope. The measuring passes
// only count; the emit pass also stores rc in the array that was sized from that count.
size_t zo_emit_common_alloc_const_child(zo_emit_common_t *emit, zo_raw_code_t *rc) {
    // The counter is 16 bits wide, so stopping here keeps it from wrapping back to index 0.
    if (emit->ct_cur_child == 0xffff) {
        zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("too many functions in one scope"));
    }
    size_t idx = emit->ct_cur_child++;
    if (emit->pass == ZO_PASS_EMIT && emit->children != nullptr) {
        emit->children[idx] = rc;
    }
    return idx;
}

// Binding a name turns an undecided or implicitly global identifier into a local in a
// function-like scope, or into an assigned implicit global elsewhere. Other kinds, such as an
// explicit global, are left alone. A name that was loaded before it is stored therefore still ends
// up local for the whole scope, including the earlier load.
id_info_t *zo_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT || id->kind == ID_INFO_KIND_UNDECIDED) {
        id->kind = scope_is_function_like(scope) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

void zo_emit_common_get_id_for_load(scope_t *scope, qstr qst) {
    // A load by itself decides nothing: it only makes sure the name has an entry, which a later
    // store may still turn into a local.
    scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
}

// Picks the instruction form from the kind the scope pass settled. Implicit globals use the name
// opcodes, explicit globals the global opcodes, plain locals the fast opcodes, and the remaining
// kinds go through a cell.
void zo_emit_common_id_op(emit_t *emit, scope_t *scope, qstr qst, zo_id_op_t op) {
    id_info_t *id = scope_find(scope, qst);
    uint8_t kind = id != nullptr ? id->kind
                   : scope_is_function_like(scope) ? ID_INFO_KIND_GLOBAL_EXPLICIT
                                                   : ID_INFO_KIND_GLOBAL_IMPLICIT;
    switch (kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
        case ID_INFO_KIND_GLOBAL_EXPLICIT: {
            int form = kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? ZO_EMIT_IDOP_GLOBAL_GLOBAL : ZO_EMIT_IDOP_GLOBAL_NAME;
            if (op == ZO_ID_OP_LOAD) {
                zo_emit_bc_load_global(emit, qst, form);
            } else if (op == ZO_ID_OP_STORE) {
                zo_emit_bc_store_global(emit, qst, form);
            } else {
                zo_emit_bc_delete_global(emit, qst, form);
            }
            break;
        }
        // id cannot be null here, because a name without an entry was given one of the global
        // kinds above.
        default: {
            int form = kind == ID_INFO_KIND_LOCAL ? ZO_EMIT_IDOP_LOCAL_FAST : ZO_EMIT_IDOP_LOCAL_DEREF;
            if (op == ZO_ID_OP_LOAD) {
                zo_emit_bc_load_local(emit, qst, id->local_num, form);
            } else if (op == ZO_ID_OP_STORE) {
                zo_emit_bc_store_local(emit, qst, id->local_num, form);
            } else {
                zo_emit_bc_delete_local(emit, qst, id->local_num, form);
            }
            break;
        }
    }
}

// ---- Writing bytes ----

static byte *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    size_t off = emit->code_info_offset;
    // The offset advances even when the bytes are diverted to the dummy buffer, so end_pass learns
    // the size the pass really needed.
    emit->code_info_offset += n;
    if (emit->pass < ZO_PASS_EMIT) {
        return emit->dummy_data;
    }
    if (emit->code_info_offset > emit->code_info_size) {
        emit->resize = true; // measured too little: another pass with a larger block
        return emit->dummy_data;
    }
    return emit->code_base + off;
}

static byte *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < ZO_PASS_EMIT) {
        return emit->dummy_data;
    }
    if (emit->bytecode_offset > emit->bytecode_size) {
        emit->resize = true;
        return emit->dummy_data;
    }
    // The bytecode follows the code-info part, so its place in the block depends on
    // code_info_size, while off stays relative to the first instruction.
    return emit->code_base + emit->code_info_size + off;
}

static void emit_write_code_info_byte(emit_t *emit, byte b) { *emit_get_cur_to_write_code_info(emit, 1) = b; }

// Has the shape zo_encode_uint expects of an allocator, with the emitter passed as env; this lets
// one integer encoder serve both the code-info and the bytecode part.
static byte *emit_code_info_alloc(void *env, size_t n) {
    return emit_get_cur_to_write_code_info(static_cast<emit_t *>(env), n);
}

static byte *emit_bytecode_alloc(void *env, size_t n) {
    return emit_get_cur_to_write_bytecode(static_cast<emit_t *>(env), n);
}

static void emit_write_code_info_uint(emit_t *emit, size_t val) { zo_encode_uint(emit, emit_code_info_alloc, val); }

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    emit_write_code_info_uint(emit, zo_emit_common_use_qstr(emit->emit_common, qst));
}

// Writes without looking at suppress, so a caller adding a trailing operand byte must test it
// first.
static void emit_write_bytecode_raw_byte(emit_t *emit, byte b) { *emit_get_cur_to_write_bytecode(emit, 1) = b; }

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, byte b) {
    // The stack change is booked before the suppress test, so dead code moves the tracked depth
    // just as live code does and the depth still balances at the end of the scope.
    zo_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    emit_write_bytecode_raw_byte(emit, b);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, byte b, size_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    if (emit->suppress) {
        return;
    }
    zo_encode_uint(emit, emit_bytecode_alloc, val);
}

// Writes a signed operand with the most significant group first and the high bit set on every byte
// but the last. For example, 64 fits in seven bits, but its bit 6 would read as a sign, so a zero
// group is put in front and the bytes are 0x80 0x40. In the same way -65 becomes 0xff 0x3f, while
// -1 is the single byte 0x7f.
static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, byte b, zo_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    if (emit->suppress) {
        return;
    }
    // Minimal 7-bit groups, two's complement, sign in bit 6 of the first group.
    byte buf[(sizeof(zo_int_t) * 8 + 6) / 7 + 1];
    byte *p = buf + sizeof(buf);
    do {
        *--p = num & 0x7f;
        // The arithmetic shift keeps the sign, so a negative number ends at -1 and not at 0; the
        // loop has to stop at either value.
        num >>= 7;
    } while (num != 0 && num != -1);
    if (num == -1 && (*p & 0x40) == 0) {
        *--p = 0x7f; // negative whose top group looks positive
    } else if (num == 0 && (*p & 0x40) != 0) {
        *--p = 0x00; // positive whose top group looks negative
    }
    size_t n = buf + sizeof(buf) - p;
    byte *c = emit_get_cur_to_write_bytecode(emit, n);
    for (size_t i = 0; i < n; i++) {
        c[i] = p[i] | (i + 1 < n ? 0x80 : 0);
    }
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    // The qstr is interned even when the instruction is suppressed, so names used only in dead
    // code also get a table entry.
    emit_write_bytecode_byte_uint(emit, stack_adj, b, zo_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, byte b, zo_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, zo_emit_common_use_const_obj(emit->emit_common, obj));
}

static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, byte b, zo_raw_code_t *rc) {
    // The child index is taken in every pass so that all passes count alike.
    size_t idx = zo_emit_common_alloc_const_child(emit->emit_common, rc);
    emit_write_bytecode_byte_uint(emit, stack_adj, b, idx);
}

// A jump to label. Signed forms allow both directions; unsigned forms are forward only.
// extra counts the operand bytes that follow the offset (unwind_jump's level byte): the
// offset is relative to the end of the whole instruction.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, byte b, size_t label, bool is_signed,
                                           size_t extra) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    if (emit->suppress) {
        return;
    }
    // The label may carry the break-from-for flag, which must be removed before it can index the
    // offset table.
    label &= ~static_cast<size_t>(ZO_EMIT_BREAK_FROM_FOR);
    zo_assert(label < emit->max_num_labels);
    bool is_long;
    zo_int_t offset = 0;
    if (emit->pass == ZO_PASS_STACK_SIZE) {
        is_long = true; // targets are not known yet
    } else {
        // The opcode is already written, so bytecode_offset points at the first offset byte.
        // Adding one or two to at gives the end of the instruction in the short or the long form.
        zo_int_t at = static_cast<zo_int_t>(emit->bytecode_offset + extra);
        zo_int_t target = static_cast<zo_int_t>(emit->label_offsets[label]);
        // With the opcode at 10, at is 11; a target of 20 gives an offset of 8, which is stored in
        // the signed short form as 0x48. For a forward label the target comes from the previous
        // pass and may lie too far out, so the long form can be chosen once and dropped in a later
        // pass.
        offset = target - (at + 1);
        if (is_signed) {
            is_long = offset < -64 || offset > 63;
        } else {
            if (offset < 0) {
                emit->resize = true; // a label moved under a forward jump: not final
                offset = 0;
            }
            is_long = offset > 127;
        }
        // The long form is one byte longer, so the offset has to be measured again from its end.
        if (is_long) {
            offset = target - (at + 2);
        }
    }
    if (!is_long) {
        // Either short form stays below 0x80: the signed range -64..63 becomes 0..127 once biased.
        // The high bit of the first byte is thus free to mark the long form.
        emit_write_bytecode_raw_byte(emit, is_signed ? static_cast<byte>(offset + 0x40) : static_cast<byte>(offset));
        return;
    }
    zo_uint_t enc;
    if (is_signed) {
        zo_int_t biased = offset + JUMP_SIGNED_BIAS;
        if (biased < 0 || biased > 0x7fff) {
            // Only recorded here, because a later pass may still bring the target within reach;
            // end_pass raises the error once the sizes have settled. Zero is a placeholder that
            // keeps the instruction at its full length.
            emit->overflow = true;
            biased = 0;
        }
        enc = static_cast<zo_uint_t>(biased);
    } else {
        if (offset > 0x7fff) {
            emit->overflow = true;
            offset = 0;
        }
        enc = static_cast<zo_uint_t>(offset);
    }
    byte *c = emit_get_cur_to_write_bytecode(emit, JUMP_LONG_BYTES);
    // The low seven bits come first and the upper eight follow. A signed offset of 200 is biased
    // to 0x40c8 and stored as 0xc8 0x81.
    c[0] = 0x80 | (enc & 0x7f);
    c[1] = static_cast<byte>(enc >> 7);
}

// ---- Emitter lifetime and passes ----

emit_t *emit_bc_new(zo_emit_common_t *emit_common) {
    emit_t *emit = m_new<emit_t>(1);
    *emit = emit_t{};
    emit->emit_common = emit_common;
    return emit;
}

// Must run before the first pass, since start_pass fills every slot and each jump or label
// assignment indexes this array. A count of zero still allocates one slot.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new_data<size_t>(max_num_labels == 0 ? 1 : max_num_labels);
}

// Releases the label table and the emitter. The code blocks of finished scopes belong to their raw
// code and are left alone.
void emit_bc_free(emit_t *emit) {
    m_del(emit->label_offsets);
    m_del(emit);
}

// The signature: S = n_state - 1, E, F (scope flags), A, K, D packed as the prelude wants.
static void emit_write_signature(emit_t *emit) {
    scope_t *scope = emit->scope;
    // A return or jump that leaves through a finally or with block enters its handler with
    // one word more than normal flow does (the value or target under its marker); one slot
    // per nesting level of such blocks covers every path.
    size_t n_state = scope->num_locals + scope->stack_size + scope->exc_stack_size;
    if (n_state == 0) {
        n_state = 1; // the frame always has a slot for an exception
    }
    // With n_state at least 1 this cannot wrap around to a huge value.
    size_t S = n_state - 1;
    size_t E = scope->exc_stack_size;
    size_t F = scope->scope_flags & 0x1f;
    size_t A = scope->num_pos_args;
    size_t K = scope->num_kwonly_args;
    size_t D = scope->num_def_pos_args;
    // The first byte holds four bits of S, one of E and two of A. A function with two positional
    // parameters, no other locals and a stack depth of 2 has n_state 4, so S is 3 and A is 2, and
    // the whole signature is the byte 0x1a.
    byte z = static_cast<byte>((S & 0xf) << 3 | (E & 1) << 2 | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Continues until every field has run out of bits, marking each byte that has a successor with
    // 0x80. If the function above also had E, F and D at zero, S still 3 and K equal to 1, the
    // bytes would be 0x9a 0x08.
    while (S | E | F | A | K | D) {
        emit_write_code_info_byte(emit, z | 0x80);
        z = static_cast<byte>((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    emit_write_code_info_byte(emit, z);
}

static void emit_write_sizes(emit_t *emit, size_t I, size_t C) {
    emit->n_info_written = I;
    emit->n_cell_written = C;
    for (;;) {
        byte z = static_cast<byte>((I & 0x3f) << 1 | (C & 1));
        I >>= 6;
        C >>= 1;
        if ((I | C) == 0) {
            emit_write_code_info_byte(emit, z);
            break;
        }
        emit_write_code_info_byte(emit, z | 0x80);
    }
}

void zo_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->resize = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    // Children are counted afresh in each pass, so a function gets the same index every time and a
    // repeated emit pass fills the same array slots.
    emit->emit_common->ct_cur_child = 0;
    emit->emit_common->pass = pass;
    if (pass == ZO_PASS_STACK_SIZE) {
        // labels not yet reached read as far away, so that no jump is taken as short
        for (size_t i = 0; i < emit->max_num_labels; i++) {
            emit->label_offsets[i] = static_cast<size_t>(-1) / 2;
        }
        emit->n_info = 0;
        emit->n_cell = 0;
    }

    // Uses the stack depth and scope flags gathered by earlier passes, since this pass has not yet
    // reached any instruction. In the stack-size pass the signature is therefore only provisional.
    emit_write_signature(emit);
    // The stack-size pass has no sizes to write yet. The later passes write those of the pass
    // before them, and end_pass checks whether they still hold.
    if (pass >= ZO_PASS_CODE_SIZE) {
        emit_write_sizes(emit, emit->n_info, emit->n_cell);
    }
    // Marked after the signature and the sizes, because the recorded section size covers only what
    // follows them.
    emit->info_start = emit->code_info_offset;

    // the simple name, then the parameter names in local-number order (a slot of a
    // closed-over variable is named '*')
    emit_write_code_info_qstr(emit, scope->simple_name);
    // Positional and keyword-only parameters take the lowest local numbers, so counting i upwards
    // visits them in slot order.
    size_t n_params = static_cast<size_t>(scope->num_pos_args) + scope->num_kwonly_args;
    for (size_t i = 0; i < n_params; i++) {
        qstr qst = ZO_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

// Closes a pass by adding the cell list, then records the sizes, allocates the block or accepts
// the finished code, depending on the pass. A true result lets the caller move on to the next
// step.
bool zo_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == ZO_PASS_SCOPE) {
        return true;
    }
    // Pushes and pops must cancel out over the whole scope, dead code included; a leftover means
    // an instruction was booked with the wrong stack effect.
    zo_assert(emit->stack_size == 0);
    scope_t *scope = emit->scope;

    // the source-info section runs from after the sizes to here
    size_t n_info = emit->code_info_offset - emit->info_start;

    // the cell list: every cell's local number
    size_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            if (id->local_num > CELL_LOCAL_NUM_MAX) {
                zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("too many local variables for a cell"));
            }
            emit_write_code_info_byte(emit, static_cast<byte>(id->local_num));
            n_cell++;
        }
    }

    if (emit->pass == ZO_PASS_STACK_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        return true;
    }

    if (emit->pass == ZO_PASS_CODE_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        size_t total = zo_size_add(emit->code_info_size, emit->bytecode_size);
        emit->code_base = m_new_data<byte>(total == 0 ? 1 : total);
        emit->code_base_alloc = total;
        zo_emit_common_t *ec = emit->emit_common;
        // ct_cur_child now holds the number of functions created in this scope, which is exactly
        // the number of slots the emit pass will fill.
        ec->children = ec->ct_cur_child == 0 ? nullptr : m_new<zo_raw_code_t *>(ec->ct_cur_child);
        return true;
    }

    // emit pass: the code is final only when nothing moved since the code-size pass
    bool changed = emit->resize || emit->code_info_offset != emit->code_info_size ||
                   emit->bytecode_offset != emit->bytecode_size || n_info != emit->n_info_written ||
                   n_cell != emit->n_cell_written;
    // What this pass measured becomes the target for the next one. The bytes just written are
    // thrown away, because they may hold old jump offsets or an old size field.
    if (changed) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        size_t total = zo_size_add(emit->code_info_size, emit->bytecode_size);
        // The block is replaced only when it is too small. A smaller result is written into the
        // same block, which is why the allocated size is tracked apart from the used size.
        if (total > emit->code_base_alloc) {
            m_del(emit->code_base);
            emit->code_base = m_new_data<byte>(total);
            emit->code_base_alloc = total;
        }
        return false;
    }
    // Tested only after the sizes have settled, so a jump that was too long in an earlier pass but
    // fits now raises nothing.
    if (emit->overflow) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("bytecode overflow"));
    }
    zo_emit_common_t *ec = emit->emit_common;
    zo_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->code_info_size + emit->bytecode_size,
                                 ec->children, ec->ct_cur_child, scope->scope_flags);
    emit->code_base = nullptr; // it belongs to the raw code now
    emit->code_base_alloc = 0;
    ec->children = nullptr;
    return true;
}

// Reports that the current position cannot be reached. That is the case after a return, but
// equally after a jump, a raise or an unwinding jump.
bool zo_emit_bc_last_emit_was_return_value(emit_t *emit) { return emit->suppress; }

int zo_emit_bc_get_stack_size(emit_t *emit) { return emit->stack_size; }

// Tracks the depth and keeps the maximum in the scope, which the signature later turns into the
// frame size. The maximum is only ever raised here, so a depth reached for a moment between two
// instructions counts too.
void zo_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == ZO_PASS_SCOPE) {
        return;
    }
    zo_assert(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    if (emit->stack_size > emit->scope->stack_size) {
        if (emit->stack_size > STACK_SIZE_MAX) {
            zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("expression too complex"));
        }
        emit->scope->stack_size = static_cast<uint16_t>(emit->stack_size);
    }
}

// Adds line-table entries that lead from the last recorded position to the current one. Lines only
// move forward: a line at or before the last one adds nothing, and the code there stays under the
// line already recorded.
void zo_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    // Above this optimisation level no line entries are written, which makes the prelude smaller.
    if (ZO_STATE_VM(zo_optimise_value) > 2) {
        return;
    }
    if (source_line <= emit->last_source_line) {
        return;
    }
    size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines_to_skip = source_line - emit->last_source_line;
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        // The two-byte form has eleven bits for lines but only four for bytes. Ten lines over 4
        // bytes become 0x84 0x0a.
        if (lines_to_skip >= 7 && bytes_to_skip <= 15) {
            size_t l = lines_to_skip < 2047 ? lines_to_skip : 2047;
            byte *c = emit_get_cur_to_write_code_info(emit, 2);
            c[0] = static_cast<byte>(0x80 | (l >> 4 & 0x70) | bytes_to_skip);
            c[1] = static_cast<byte>(l & 0xff);
            bytes_to_skip = 0;
            lines_to_skip -= l;
        } else {
            // The one-byte form holds up to 31 bytes and 3 lines. Lines are held back until the
            // remaining bytes fit in one entry, so the line does not change too early: 40 bytes
            // and 2 lines become 0x1f, then 0x49.
            size_t b = bytes_to_skip < 31 ? bytes_to_skip : 31;
            size_t l = b < 32 && bytes_to_skip < 32 ? (lines_to_skip < 3 ? lines_to_skip : 3) : 0;
            emit_write_code_info_byte(emit, static_cast<byte>(l << 5 | b));
            bytes_to_skip -= b;
            lines_to_skip -= l;
        }
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = source_line;
}

// Binds the label to the current offset and ends any dead stretch, because a jump may land here.
// The depth is left as it is, so the path falling through and the jumps to this label must agree
// on it.
void zo_emit_bc_label_assign(emit_t *emit, size_t label) {
    emit->suppress = false;
    if (emit->pass == ZO_PASS_SCOPE) {
        return;
    }
    zo_assert(label < emit->max_num_labels);
    if (emit->pass == ZO_PASS_STACK_SIZE) {
        emit->label_offsets[label] = emit->bytecode_offset;
    } else {
        // offsets only stay or shrink from pass to pass
        zo_assert(emit->bytecode_offset <= emit->label_offsets[label]);
        if (emit->bytecode_offset != emit->label_offsets[label]) {
            if (emit->pass == ZO_PASS_EMIT) {
                // Only the emit pass needs this mark. After the code-size pass an emit pass
                // follows in any case and picks up the new offset.
                emit->resize = true; // jumps to it already written are stale
            }
            emit->label_offsets[label] = emit->bytecode_offset;
        }
    }
}

// ---- Instructions ----

void zo_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == 0) {
        emit_write_bytecode_byte_qstr(emit, -1, ZO_BC_IMPORT_NAME, qst);
    } else if (kind == 1) {
        emit_write_bytecode_byte_qstr(emit, 1, ZO_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, ZO_BC_IMPORT_STAR);
    }
}

void zo_emit_bc_load_const_tok(emit_t *emit, zo_token_kind_t tok) {
    switch (tok) {
        case ZO_TOKEN_KW_FALSE:
            emit_write_bytecode_byte(emit, 1, ZO_BC_LOAD_CONST_FALSE);
            break;
        case ZO_TOKEN_KW_NONE:
            emit_write_bytecode_byte(emit, 1, ZO_BC_LOAD_CONST_NONE);
            break;
        case ZO_TOKEN_KW_TRUE:
            emit_write_bytecode_byte(emit, 1, ZO_BC_LOAD_CONST_TRUE);
            break;
        default:
            zo_assert(tok == ZO_TOKEN_ELLIPSIS);
            // The ellipsis has no opcode of its own here and goes through the constant table like
            // any other object.
            emit_write_bytecode_byte_obj(emit, 1, ZO_BC_LOAD_CONST_OBJ, ZO_OBJ_FROM_PTR(&zo_const_ellipsis_obj));
            break;
    }
}

void zo_emit_bc_load_const_small_int(emit_t *emit, zo_int_t arg) {
    // A window of 64 values, starting a little below zero, is folded into the opcode itself and
    // takes one byte. Values outside it need an operand.
    if (-ZO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS <= arg && arg < 64 - ZO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1,
                                 static_cast<byte>(ZO_BC_LOAD_CONST_SMALL_INT_MULTI + ZO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, ZO_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void zo_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, ZO_BC_LOAD_CONST_STRING, qst);
}

void zo_emit_bc_load_const_obj(emit_t *emit, zo_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, ZO_BC_LOAD_CONST_OBJ, obj);
}

void zo_emit_bc_load_null(emit_t *emit) { emit_write_bytecode_byte(emit, 1, ZO_BC_LOAD_NULL); }

// The first sixteen slots have one-byte opcodes: local 3 is the multi opcode plus 3, while local
// 16 needs an opcode and an operand. The name is not encoded, as only the slot number matters at
// run time.
void zo_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == ZO_EMIT_IDOP_LOCAL_FAST) {
        if (local_num <= 15) {
            emit_write_bytecode_byte(emit, 1, static_cast<byte>(ZO_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, ZO_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, ZO_BC_LOAD_DEREF, local_num);
    }
}

void zo_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == ZO_EMIT_IDOP_GLOBAL_NAME ? ZO_BC_LOAD_NAME : ZO_BC_LOAD_GLOBAL, qst);
}

// An ordinary lookup replaces the object with a method and self pair, so the depth grows by one.
// The super form starts from three words and leaves the same pair, so it shrinks by one. Either
// way zo_emit_bc_call_method finds the same layout.
void zo_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? ZO_BC_LOAD_SUPER_METHOD : ZO_BC_LOAD_METHOD, qst);
}

void zo_emit_bc_load_build_class(emit_t *emit) { emit_write_bytecode_byte(emit, 1, ZO_BC_LOAD_BUILD_CLASS); }

// A store takes the value, the base and the index, three words in all. A delete is a store of
// null: the null is pushed last and then rotated beneath the base and the index, where the value
// would be.
void zo_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == ZO_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, ZO_BC_LOAD_SUBSCR);
    } else {
        if (kind == ZO_EMIT_SUBSCR_DELETE) {
            zo_emit_bc_load_null(emit);
            zo_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, ZO_BC_STORE_SUBSCR);
    }
}

void zo_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == ZO_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, ZO_BC_LOAD_ATTR, qst);
    } else {
        // Deletion is again a store of null, and the rotation puts the null under the object,
        // where the store looks for the value.
        if (kind == ZO_EMIT_ATTR_DELETE) {
            zo_emit_bc_load_null(emit);
            zo_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, ZO_BC_STORE_ATTR, qst);
    }
}

void zo_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == ZO_EMIT_IDOP_LOCAL_FAST) {
        if (local_num <= 15) {
            emit_write_bytecode_byte(emit, -1, static_cast<byte>(ZO_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, ZO_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, ZO_BC_STORE_DEREF, local_num);
    }
}

void zo_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == ZO_EMIT_IDOP_GLOBAL_NAME ? ZO_BC_STORE_NAME : ZO_BC_STORE_GLOBAL,
                                  qst);
}

void zo_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(emit, 0, kind == ZO_EMIT_IDOP_LOCAL_FAST ? ZO_BC_DELETE_FAST : ZO_BC_DELETE_DEREF,
                                  local_num);
}

void zo_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == ZO_EMIT_IDOP_GLOBAL_NAME ? ZO_BC_DELETE_NAME : ZO_BC_DELETE_GLOBAL,
                                  qst);
}

void zo_emit_bc_dup_top(emit_t *emit) { emit_write_bytecode_byte(emit, 1, ZO_BC_DUP_TOP); }
void zo_emit_bc_dup_top_two(emit_t *emit) { emit_write_bytecode_byte(emit, 2, ZO_BC_DUP_TOP_TWO); }
void zo_emit_bc_pop_top(emit_t *emit) { emit_write_bytecode_byte(emit, -1, ZO_BC_POP_TOP); }
void zo_emit_bc_rot_two(emit_t *emit) { emit_write_bytecode_byte(emit, 0, ZO_BC_ROT_TWO); }
void zo_emit_bc_rot_three(emit_t *emit) { emit_write_bytecode_byte(emit, 0, ZO_BC_ROT_THREE); }

void zo_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, ZO_BC_JUMP, label, true, 0);
    // The depth is not changed, so the code after the jump is counted as if control had fallen
    // through to it.
    emit->suppress = true;
}

void zo_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? ZO_BC_POP_JUMP_IF_TRUE : ZO_BC_POP_JUMP_IF_FALSE, label, true, 0);
}

// When the jump is taken the value stays on the stack; otherwise it is popped. The depth tracked
// here is that of the fall-through path. The offset is unsigned, so the label must lie ahead.
void zo_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? ZO_BC_JUMP_IF_TRUE_OR_POP : ZO_BC_JUMP_IF_FALSE_OR_POP, label,
                                   false, 0);
}

// Leaves except_depth exception blocks on the way to label, as break and continue do. With no
// block to leave it is a plain jump.
void zo_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    if (except_depth == 0) {
        if (label & ZO_EMIT_BREAK_FROM_FOR) {
            // drop the for loop's four iterator slots ourselves
            for (int i = 0; i < 4; i++) {
                emit_write_bytecode_byte(emit, -1, ZO_BC_POP_TOP);
            }
            zo_emit_bc_adjust_stack_size(emit, 4); // the code after the jump still counts them
        }
        zo_emit_bc_jump(emit, label & ~static_cast<size_t>(ZO_EMIT_BREAK_FROM_FOR));
        return;
    }
    // the level count must fit in the low seven bits of the trailing byte
    if (except_depth > 0x7f) {
        zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("too many nested blocks"));
    }
    emit_write_bytecode_byte_label(emit, 0, ZO_BC_UNWIND_JUMP, label, true, 1);
    if (!emit->suppress) {
        // The high bit tells the interpreter to drop the for loop's iterator as well. A break out
        // of a for loop through two blocks gives 0x82.
        emit_write_bytecode_raw_byte(emit, static_cast<byte>(((label & ZO_EMIT_BREAK_FROM_FOR) ? 0x80 : 0) | except_depth));
    }
    emit->suppress = true;
}

void zo_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    static_assert(ZO_BC_SETUP_WITH + ZO_EMIT_SETUP_BLOCK_EXCEPT == ZO_BC_SETUP_EXCEPT, "setup opcodes in order");
    static_assert(ZO_BC_SETUP_WITH + ZO_EMIT_SETUP_BLOCK_FINALLY == ZO_BC_SETUP_FINALLY, "setup opcodes in order");
    // with: the exit method and self, plus the enter result that the block stores or pops
    int stack_adj = kind == ZO_EMIT_SETUP_BLOCK_WITH ? 2 : 0;
    // kind is added straight to the first setup opcode, so its values must keep the order asserted
    // above.
    emit_write_bytecode_byte_label(emit, stack_adj, static_cast<byte>(ZO_BC_SETUP_WITH + kind), label, false, 0);
}

// The None pushed first stands for "no exception" on the normal path, while an exception enters at
// the label with its own word in that place. The net change is 1 + 2 - 4 = -1: the exit method and
// self are gone, and one word is left for end_finally to remove.
void zo_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    zo_emit_bc_load_const_tok(emit, ZO_TOKEN_KW_NONE);
    zo_emit_bc_label_assign(emit, label);
    // the exit method's result may need two extra slots while it is called
    zo_emit_bc_adjust_stack_size(emit, 2);
    emit_write_bytecode_byte(emit, 0, ZO_BC_WITH_CLEANUP);
    zo_emit_bc_adjust_stack_size(emit, -4);
}

void zo_emit_bc_end_finally(emit_t *emit) { emit_write_bytecode_byte(emit, -1, ZO_BC_END_FINALLY); }

void zo_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    int stack_adj = use_stack ? 3 : 0; // the iterator grows to four slots
    emit_write_bytecode_byte(emit, stack_adj, use_stack ? ZO_BC_GET_ITER_STACK : ZO_BC_GET_ITER);
}

// Pushes the next item for the loop body, or jumps forward to label when the iterator is
// exhausted.
void zo_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 1, ZO_BC_FOR_ITER, label, false, 0);
}

// Emits no instruction; it only takes the iterator's four slots off the tracked depth after the
// loop.
void zo_emit_bc_for_iter_end(emit_t *emit) { zo_emit_bc_adjust_stack_size(emit, -4); }

void zo_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    emit_write_bytecode_byte_label(emit, 0, ZO_BC_POP_EXCEPT_JUMP, label, false, 0);
    emit->suppress = true;
}

void zo_emit_bc_unary_op(emit_t *emit, zo_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, static_cast<byte>(ZO_BC_UNARY_OP_MULTI + op));
}

// "not in" and "is not" have no opcodes of their own: each becomes the positive test followed by a
// not, which leaves the depth unchanged.
void zo_emit_bc_binary_op(emit_t *emit, zo_binary_op_t op) {
    bool invert = false;
    if (op == ZO_BINARY_OP_NOT_IN) {
        invert = true;
        op = ZO_BINARY_OP_IN;
    } else if (op == ZO_BINARY_OP_IS_NOT) {
        invert = true;
        op = ZO_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, static_cast<byte>(ZO_BC_BINARY_OP_MULTI + op));
    if (invert) {
        zo_emit_bc_unary_op(emit, ZO_UNARY_OP_NOT);
    }
}

void zo_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    // Indexed by kind, so the order must match the ZO_EMIT_BUILD values.
    static const byte ops[] = {ZO_BC_BUILD_TUPLE, ZO_BC_BUILD_LIST, ZO_BC_BUILD_MAP, ZO_BC_BUILD_SET, ZO_BC_BUILD_SLICE};
    // A map is created empty and filled later by store_map, so n_args is only its expected size
    // and nothing is popped. The other kinds replace their n_args items with one object: three
    // items change the depth by -2, and none by +1.
    int stack_adj = kind == ZO_EMIT_BUILD_MAP ? 1 : 1 - static_cast<int>(n_args);
    emit_write_bytecode_byte_uint(emit, stack_adj, ops[kind], n_args);
}

void zo_emit_bc_store_map(emit_t *emit) { emit_write_bytecode_byte(emit, -2, ZO_BC_STORE_MAP); }

// Appends to a collection that stays deeper in the stack while the comprehension loops. The
// operand holds its distance above the two kind bits: a dict at index 4 gives (5 << 2) | 1 = 21,
// and a set at index 3 gives (3 << 2) | 2 = 14.
void zo_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    int t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = SCOPE_LIST_COMP_KIND;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = SCOPE_DICT_COMP_KIND;
    } else {
        n = 0;
        t = SCOPE_SET_COMP_KIND;
    }
    // the collection lies below the element (and, for a dict, below the key too)
    emit_write_bytecode_byte_uint(emit, -1 - n, ZO_BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

void zo_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + static_cast<int>(n_args), ZO_BC_UNPACK_SEQUENCE, n_args);
}

// Replaces the sequence with n_left + n_right items and one list for the starred target, so the
// depth grows by n_left + n_right. For a, *b, c the operand is 0x101. n_left has to stay below 256
// so as not to run into the bits of n_right.
void zo_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    emit_write_bytecode_byte_uint(emit, static_cast<int>(n_left + n_right), ZO_BC_UNPACK_EX, n_left | (n_right << 8));
}

void zo_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, ZO_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // This form takes two words, the positional and the keyword defaults. Both must be on the
        // stack even when only one kind is given, so the net change is 1 - 2.
        emit_write_bytecode_byte_child(emit, -1, ZO_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void zo_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    // The count is written as one raw byte after the child index, so 255 is the limit.
    if (n_closed_over > 0xff) {
        zo_raise_msg(&zo_type_SyntaxError, ZO_ERROR_TEXT("too many closed-over variables"));
    }
    // The closed-over cells are popped along with any defaults. Two cells and no defaults change
    // the depth by 1 - 2 = -1.
    int n = static_cast<int>(n_closed_over);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1 - n, ZO_BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - n, ZO_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    if (!emit->suppress) {
        emit_write_bytecode_raw_byte(emit, static_cast<byte>(n_closed_over));
    }
}

// Shared by function and method calls. stack_adj covers what lies beneath the arguments: 0 when
// the result replaces the function, -1 when it replaces a method and self. A keyword argument
// takes two slots, its name and its value, so a function call with two positional and one keyword
// argument changes the depth by -4 and has the operand 0x102.
static void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, byte bytecode_base, size_t n_positional,
                                                size_t n_keyword, size_t star_flags) {
    // the compiler keeps both counts below 256 so that they pack into one operand
    zo_assert(n_positional <= 0xff && n_keyword <= 0xff);
    if (star_flags) {
        // the star bitmap on top of the arguments
        stack_adj -= static_cast<int>(n_positional) + 2 * static_cast<int>(n_keyword) + 1;
        // The opcode just after the base is the variant that takes star arguments. Its operand
        // does not include the bitmap, which travels on the stack.
        emit_write_bytecode_byte_uint(emit, stack_adj, static_cast<byte>(bytecode_base + 1),
                                      (n_keyword << 8) | n_positional);
    } else {
        stack_adj -= static_cast<int>(n_positional) + 2 * static_cast<int>(n_keyword);
        emit_write_bytecode_byte_uint(emit, stack_adj, bytecode_base, (n_keyword << 8) | n_positional);
    }
}

void zo_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_bc_call_function_method_helper(emit, 0, ZO_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void zo_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_bc_call_function_method_helper(emit, -1, ZO_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void zo_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, ZO_BC_RETURN_VALUE);
    emit->suppress = true;
}

void zo_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    // Indexed by the number of operands: none raises the current exception again, one raises an
    // object, and two raise an object with a cause.
    static const byte ops[] = {ZO_BC_RAISE_LAST, ZO_BC_RAISE_OBJ, ZO_BC_RAISE_FROM};
    zo_assert(n_args <= 2);
    emit_write_bytecode_byte(emit, -static_cast<int>(n_args), ops[n_args]);
    emit->suppress = true;
}

void zo_emit_bc_yield(emit_t *emit, bool from) {
    emit_write_bytecode_byte(emit, from ? -1 : 0, from ? ZO_BC_YIELD_FROM : ZO_BC_YIELD_VALUE);
    // Set even when the yield is unreachable, because in Python its mere presence makes the
    // function a generator. The signature is written at the start of a pass, so the flag reaches
    // it from the next pass on.
    emit->scope->scope_flags |= ZO_SCOPE_FLAG_GENERATOR;
}

void zo_emit_bc_start_except_handler(emit_t *emit) {
    // the exception, plus room for the state an unwinding jump or return pushes
    zo_emit_bc_adjust_stack_size(emit, 4);
}

// Takes back three of the four slots reserved by zo_emit_bc_start_except_handler; the remaining
// one is still counted afterwards.
void zo_emit_bc_end_except_handler(emit_t *emit) { zo_emit_bc_adjust_stack_size(emit, -3); }

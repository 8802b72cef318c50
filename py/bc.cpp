// Reading compiled code: varuints, the code prelude, the line-number table, and the binding
// of call arguments into a new frame.
#include "py/bc.h"

#include "py/runtime.h"

// ---- Varuints ----

void zo_encode_uint(void *env, zo_encode_uint_allocator_t allocator, size_t value) {
    // seven bits a byte, most significant group first
    byte buf[(sizeof(size_t) * 8 + 6) / 7];
    // Groups come out least significant first, so the buffer is filled from its end. Its size
    // rounds up: a 64-bit size_t needs (64 + 6) / 7 = 10 bytes.
    byte *p = buf + sizeof(buf);
    // The body runs at least once, so zero still encodes as one byte.
    do {
        *--p = value & 0x7f;
        value >>= 7;
    } while (value != 0);
    size_t n = buf + sizeof(buf) - p;
    byte *c = allocator(env, n);
    for (size_t i = 0; i < n; i++) {
        // Bit 7 marks every byte but the last. 300 is 2 * 128 + 44 and becomes 0x82 0x2c.
        c[i] = p[i] | (i + 1 < n ? 0x80 : 0);
    }
}

// Reads until a byte with bit 7 clear and has no end pointer, so *ptr must be at the start of a
// complete varuint. On return *ptr is just past it.
size_t zo_decode_uint(const byte **ptr) {
    size_t unum = 0;
    byte val;
    const byte *p = *ptr;
    do {
        val = *p++;
        // Earlier groups move up as each new one arrives: 0x82 0x2c gives 2, then (2 << 7) | 44 =
        // 300.
        unum = (unum << 7) | (val & 0x7f);
    } while (val & 0x80);
    *ptr = p;
    return unum;
}

// ptr is this function's own copy, so the caller's pointer does not move.
size_t zo_decode_uint_value(const byte *ptr) { return zo_decode_uint(&ptr); }

const byte *zo_decode_uint_skip(const byte *ptr) {
    // The increment also happens on the final byte, so the result points past the whole varuint.
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// ---- The prelude ----

void zo_bytecode_prelude_decode_size(const byte **ip, size_t *n_info, size_t *n_cell) {
    const byte *p = *ip;
    size_t I = 0;
    size_t C = 0;
    unsigned n = 0;
    byte z;
    // Unlike varuints, low groups come first: each byte adds six bits of info size and one bit of
    // cell count. 0x8b 0x02 gives n_info = 5 + (1 << 6) = 69 and n_cell = 1.
    do {
        z = *p++;
        I |= static_cast<size_t>((z >> 1) & 0x3f) << (6 * n);
        C |= static_cast<size_t>(z & 1) << n;
        n++;
    } while (z & 0x80);
    *ip = p;
    *n_info = I;
    *n_cell = C;
}

void zo_bytecode_prelude_decode(const byte *fun_data, zo_bytecode_prelude_t *prelude) {
    const byte *ip = fun_data;
    zo_bytecode_prelude_decode_sig(&ip, &prelude->n_state, &prelude->n_exc_stack, &prelude->scope_flags,
                                   &prelude->n_pos_args, &prelude->n_kwonly_args, &prelude->n_def_pos_args);
    zo_bytecode_prelude_decode_size(&ip, &prelude->n_info, &prelude->n_cell);
    // Taken before ip moves on, because n_info counts from the function name, not from the line
    // table.
    const byte *info_end = ip + prelude->n_info;
    prelude->qstr_block_name_idx = static_cast<qstr>(zo_decode_uint(&ip));
    for (size_t i = 0; i < prelude->n_pos_args + prelude->n_kwonly_args; i++) {
        ip = zo_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info_end;
    // The cell list, one byte per cell, sits between the info section and the first instruction.
    prelude->opcodes = info_end + prelude->n_cell;
}

size_t zo_bytecode_get_source_line(const byte *line_info, const byte *line_info_top, size_t bc_offset) {
    size_t source_line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        byte c = *line_info;
        if ((c & 0x80) == 0) {
            b = c & 0x1f; // one byte: 5 bits of bytes, 2 bits of lines
            l = (c >> 5) & 0x3;
            line_info += 1;
        } else {
            if (line_info + 1 >= line_info_top) {
                break; // a truncated entry adds nothing
            }
            b = c & 0xf; // two bytes: 4 bits of bytes, 11 bits of lines
            // Bits 4 to 6 of the first byte become bits 8 to 10 of the line count: 0x93 0x05 means
            // 3 bytes and 256 + 5 = 261 lines.
            l = (static_cast<size_t>(c & 0x70) << 4) | line_info[1];
            line_info += 2;
        }
        // An offset equal to b takes the entry too, so an instruction right at the boundary gets
        // the new line.
        if (bc_offset >= b) {
            bc_offset -= b;
            source_line += l;
        } else {
            break; // the entry starts beyond the offset
        }
    }
    return source_line;
}

// ---- Argument binding ----

[[noreturn]] static void fun_pos_args_mismatch(size_t expected, size_t given) {
    zo_raise_TypeError_varg(ZO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            static_cast<int>(expected), static_cast<int>(given));
}

// The parameter names (A + K varuint qstr indices) of the prelude at fun_data.
static const byte *prelude_arg_names(const byte *fun_data) {
    // The signature and sizes have variable length, so both are decoded just to move ip; their
    // values are dropped.
    const byte *ip = fun_data;
    size_t n_state, n_exc, a, k, d;
    uint8_t f;
    zo_bytecode_prelude_decode_sig(&ip, &n_state, &n_exc, &f, &a, &k, &d);
    size_t n_info, n_cell;
    zo_bytecode_prelude_decode_size(&ip, &n_info, &n_cell);
    return zo_decode_uint_skip(ip); // past the simple name
}

// Binds a call's arguments into the frame. The caller must have set fun_bc and provided room for
// n_state slots. Positional arguments go in first, then keywords, then defaults, and cells are
// wrapped last.
void zo_setup_code_state(zo_code_state_t *code_state, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    zo_obj_fun_bc_t *self = code_state->fun_bc;
    const byte *ip = self->bytecode;
    size_t n_state, n_exc_stack, n_pos_args, n_kwonly_args, n_def_args;
    uint8_t scope_flags;
    zo_bytecode_prelude_decode_sig(&ip, &n_state, &n_exc_stack, &scope_flags, &n_pos_args, &n_kwonly_args, &n_def_args);
    code_state->n_state = static_cast<uint16_t>(n_state);
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;

    // parameter i lives in slot n_state - 1 - i: the slots count down from the top
    zo_obj_t *code_state_state = code_state->state;
    // Frames are a few words: stored here, not through a memset call (the empty asm keeps
    // the compiler from turning the loops into one).
    zo_obj_t *p = code_state_state;
    // Null means "not bound yet" to the duplicate and missing-argument checks below, so every slot
    // must be cleared before binding.
    zo_obj_t *const end = code_state_state + n_state;
    for (; end - p >= 4; p += 4) {
        p[0] = p[1] = p[2] = p[3] = ZO_OBJ_NULL;
        __asm__("" ::: "memory");
    }
    for (; p < end; ++p) {
        *p = ZO_OBJ_NULL;
        __asm__("" ::: "memory");
    }
    zo_obj_t *slot = &code_state_state[n_state - 1];
    auto param = [slot](size_t i) -> zo_obj_t & { return *(slot - i); };

    const zo_obj_t *def_args = self->extra_args;
    // The keyword-only defaults dict, when present, comes right after the n_def_args positional
    // defaults.
    zo_obj_t kw_defaults = (scope_flags & ZO_SCOPE_FLAG_DEFKWARGS) ? def_args[n_def_args] : ZO_OBJ_NULL;
    // For f(a, *args, k, **kw) the parameter numbers are a 0, k 1, args 2, kw 3.
    size_t star_slot = n_pos_args + n_kwonly_args;
    const zo_obj_t *kwargs = args + n_args; // keyword pairs follow all positional arguments
    zo_obj_t dict = ZO_OBJ_NULL;

    if (n_args > n_pos_args) {
        if (!(scope_flags & ZO_SCOPE_FLAG_VARARGS)) {
            fun_pos_args_mismatch(n_pos_args, n_args);
        }
        param(star_slot) = zo_obj_new_tuple(n_args - n_pos_args, args + n_pos_args);
        // The surplus is now in the tuple; lowering n_args keeps the copy loop below within the
        // positional parameters.
        n_args = n_pos_args;
    } else {
        if (scope_flags & ZO_SCOPE_FLAG_VARARGS) {
            param(star_slot) = zo_obj_new_tuple(0, nullptr);
        }
        // Only a call without keywords can take its defaults now. Otherwise a default would fill a
        // slot that a keyword may still claim, and look like a duplicate.
        if (n_kw == 0 && !(scope_flags & ZO_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args >= n_pos_args - n_def_args) {
                // the missing trailing parameters take their defaults
                for (size_t i = n_args; i < n_pos_args; i++) {
                    // With 3 parameters, 2 defaults and 1 argument, parameters 1 and 2 take
                    // def_args[0] and def_args[1].
                    param(i) = def_args[i - (n_pos_args - n_def_args)];
                }
            } else {
                fun_pos_args_mismatch(n_pos_args - n_def_args, n_args);
            }
        }
    }

    for (size_t i = 0; i < n_args; i++) {
        param(i) = args[i];
    }

    if (n_kw > 0 || (scope_flags & ZO_SCOPE_FLAG_DEFKWARGS)) {
        size_t dict_slot = star_slot + ((scope_flags & ZO_SCOPE_FLAG_VARARGS) ? 1 : 0);
        if (scope_flags & ZO_SCOPE_FLAG_VARKEYWORDS) {
            dict = zo_obj_new_dict(n_kw);
            param(dict_slot) = dict;
        }
        const byte *arg_names = prelude_arg_names(self->bytecode);
        const uint16_t *qstr_table = self->context->constants.qstr_table;
        for (size_t i = 0; i < n_kw; i++) {
            zo_obj_t wanted = kwargs[2 * i];
            qstr wanted_qst = zo_obj_str_get_qstr(wanted);
            const byte *an = arg_names;
            bool found = false;
            for (size_t j = 0; j < n_pos_args + n_kwonly_args; j++) {
                qstr arg_qst = qstr_table[zo_decode_uint(&an)];
                if (arg_qst == wanted_qst && wanted_qst != ZO_QSTRnull) {
                    // Already filled, either by a positional argument or by an earlier keyword of
                    // the same name.
                    if (param(j) != ZO_OBJ_NULL) {
                        zo_raise_TypeError_varg(ZO_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                arg_qst);
                    }
                    param(j) = kwargs[2 * i + 1];
                    found = true;
                    break;
                }
            }
            if (found) {
                continue;
            }
            // No dict was made, so the function has no parameter to collect unknown keywords.
            if (dict == ZO_OBJ_NULL) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("unexpected keyword argument '%q'"), wanted_qst);
            }
            zo_map_elem_t *elem = zo_map_lookup(zo_obj_dict_get_map(dict), wanted, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != ZO_OBJ_NULL) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("function got multiple values for argument '%q'"), wanted_qst);
            }
            elem->value = kwargs[2 * i + 1];
        }

        // positional defaults fill what the keywords left empty
        for (size_t i = n_pos_args - n_def_args; i < n_pos_args; i++) {
            if (param(i) == ZO_OBJ_NULL) {
                param(i) = def_args[i - (n_pos_args - n_def_args)];
            }
        }
        for (size_t i = 0; i < n_pos_args; i++) {
            if (param(i) == ZO_OBJ_NULL) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("function missing required positional argument #%d"),
                                        static_cast<int>(i));
            }
        }
        // Names are varuints of varying length, so the positional ones must be stepped over to
        // reach the first keyword-only name.
        const byte *an = arg_names;
        for (size_t j = 0; j < n_pos_args; j++) {
            an = zo_decode_uint_skip(an);
        }
        for (size_t j = n_pos_args; j < n_pos_args + n_kwonly_args; j++) {
            qstr arg_qst = qstr_table[zo_decode_uint(&an)];
            if (param(j) != ZO_OBJ_NULL) {
                continue;
            }
            zo_map_elem_t *elem = kw_defaults == ZO_OBJ_NULL
                                      ? nullptr
                                      : zo_map_lookup(zo_obj_dict_get_map(kw_defaults), ZO_OBJ_NEW_QSTR(arg_qst),
                                                      ZO_MAP_LOOKUP);
            if (elem == nullptr) {
                zo_raise_TypeError_varg(ZO_ERROR_TEXT("function missing required keyword argument '%q'"), arg_qst);
            }
            param(j) = elem->value;
        }
    } else {
        // No keywords were passed and there is no defaults dict, so a keyword-only parameter
        // cannot have a value.
        if (n_kwonly_args > 0) {
            zo_raise_TypeError(ZO_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (scope_flags & ZO_SCOPE_FLAG_VARKEYWORDS) {
            size_t dict_slot = star_slot + ((scope_flags & ZO_SCOPE_FLAG_VARARGS) ? 1 : 0);
            param(dict_slot) = zo_obj_new_dict(0);
        }
    }

    // wrap the cells: each byte of the cell list is a local number
    size_t n_info, n_cell;
    // ip still stands just past the signature, as the name lookup above used its own pointer.
    zo_bytecode_prelude_decode_size(&ip, &n_info, &n_cell);
    ip += n_info;
    for (size_t i = 0; i < n_cell; i++) {
        size_t local_num = *ip++;
        // Must follow all binding, since the cell is built from the slot's current value and then
        // replaces it.
        param(local_num) = zo_obj_new_cell(param(local_num));
    }
    // Past the cell list, ip is at the first instruction.
    code_state->ip = ip;
}

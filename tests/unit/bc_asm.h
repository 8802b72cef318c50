// A small bytecode assembler for the interpreter and verifier tests: preludes, operands and
// labelled jumps written from the encoding rules, so tests need no compiler.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "py/bc.h"

namespace bc_asm {

// The prelude's fields (see py/bc.h).
struct sig_t {
    size_t n_state = 1;
    size_t n_exc = 0;
    uint8_t flags = 0;
    size_t n_pos = 0;
    size_t n_kwonly = 0;
    size_t n_def = 0;
};

inline void encode_sig(std::vector<byte> &out, sig_t s) {
    size_t S = s.n_state - 1, E = s.n_exc, F = s.flags, A = s.n_pos, K = s.n_kwonly, D = s.n_def;
    out.push_back(static_cast<byte>(((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3)));
    S >>= 4, E >>= 1, A >>= 2;
    while (S | E | F | A | K | D) {
        out.back() |= 0x80;
        out.push_back(static_cast<byte>(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) |
                                        ((E & 1) << 1) | (D & 1)));
        F >>= 1, S >>= 2, K >>= 1, A >>= 1, E >>= 1, D >>= 1;
    }
}

inline void encode_uint(std::vector<byte> &out, size_t v) {
    byte buf[8];
    int n = 0;
    do {
        buf[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 1) {
        out.push_back(buf[--n] | 0x80);
    }
    out.push_back(buf[0]);
}

// Builds one function: prelude fields, then instructions. Jumps always use the two-byte
// forms (any offset fits them) and are patched when the code is finished.
struct fun_t {
    sig_t sig;
    size_t name = 1;                  // qstr table index of the simple name
    std::vector<size_t> param_names;  // qstr indexes, A + K of them
    std::vector<byte> line_table;
    std::vector<byte> cells;
    std::vector<byte> code;

    struct fixup_t {
        size_t pos;   // where the two offset bytes go
        size_t after; // the address the offset counts from
        int label;
        bool is_signed;
    };
    std::vector<fixup_t> fixups;
    std::map<int, size_t> labels;

    fun_t &op(byte b) {
        code.push_back(b);
        return *this;
    }
    fun_t &op_uint(byte b, size_t v) {
        code.push_back(b);
        encode_uint(code, v);
        return *this;
    }
    fun_t &small_int(zo_int_t v) {
        if (v >= -16 && v <= 47) {
            return op(static_cast<byte>(ZO_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + v));
        }
        code.push_back(ZO_BC_LOAD_CONST_SMALL_INT);
        byte buf[8];
        int n = 0;
        zo_int_t x = v;
        do {
            buf[n++] = x & 0x7F;
            x >>= 7;
        } while (x != 0 && x != -1);
        // the top group's bit 6 must carry the sign
        if ((v >= 0) != !(buf[n - 1] & 0x40)) {
            buf[n++] = v >= 0 ? 0x00 : 0x7F;
        }
        while (n > 1) {
            code.push_back(buf[--n] | 0x80);
        }
        code.push_back(buf[0]);
        return *this;
    }
    fun_t &load_fast(size_t n) { return n < 16 ? op(static_cast<byte>(ZO_BC_LOAD_FAST_MULTI + n)) : op_uint(ZO_BC_LOAD_FAST_N, n); }
    fun_t &store_fast(size_t n) {
        return n < 16 ? op(static_cast<byte>(ZO_BC_STORE_FAST_MULTI + n)) : op_uint(ZO_BC_STORE_FAST_N, n);
    }
    fun_t &binop(zo_binary_op_t o) { return op(static_cast<byte>(int{ZO_BC_BINARY_OP_MULTI} + int{o})); }
    fun_t &jump(byte b, int label, bool trailing_byte = false, byte extra = 0) {
        bool is_signed = b == ZO_BC_JUMP || b == ZO_BC_POP_JUMP_IF_TRUE || b == ZO_BC_POP_JUMP_IF_FALSE ||
                         b == ZO_BC_UNWIND_JUMP;
        code.push_back(b);
        size_t pos = code.size();
        code.push_back(0);
        code.push_back(0);
        if (trailing_byte) {
            code.push_back(extra);
        }
        fixups.push_back({pos, code.size(), label, is_signed});
        return *this;
    }
    fun_t &unwind_jump(int label, byte levels) { return jump(ZO_BC_UNWIND_JUMP, label, true, levels); }
    fun_t &label(int l) {
        labels[l] = code.size();
        return *this;
    }

    // The finished prelude and code.
    std::vector<byte> build() const {
        std::vector<byte> c = code;
        for (const fixup_t &f : fixups) {
            long off = static_cast<long>(labels.at(f.label)) - static_cast<long>(f.after);
            unsigned long u = static_cast<unsigned long>(f.is_signed ? off + 0x4000 : off);
            c[f.pos] = static_cast<byte>(0x80 | (u & 0x7F));
            c[f.pos + 1] = static_cast<byte>(u >> 7);
        }
        std::vector<byte> info;
        encode_uint(info, name);
        for (size_t q : param_names) {
            encode_uint(info, q);
        }
        info.insert(info.end(), line_table.begin(), line_table.end());

        std::vector<byte> out;
        encode_sig(out, sig);
        size_t I = info.size(), C = cells.size();
        do {
            byte z = static_cast<byte>(((I & 0x3F) << 1) | (C & 1));
            I >>= 6, C >>= 1;
            if (I | C) {
                z |= 0x80;
            }
            out.push_back(z);
        } while (I | C);
        out.insert(out.end(), info.begin(), info.end());
        out.insert(out.end(), cells.begin(), cells.end());
        out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

} // namespace bc_asm

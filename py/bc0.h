// Opcode numbers of the bytecode (shared by the emitter, the interpreter, the verifier and compiled files).
#pragma once

#include <cstdint>

enum : uint8_t {
    ZO_BC_LOAD_CONST_STRING = 0x10, // qstr
    ZO_BC_LOAD_NAME = 0x11,
    ZO_BC_LOAD_GLOBAL = 0x12,
    ZO_BC_LOAD_ATTR = 0x13,
    ZO_BC_LOAD_METHOD = 0x14,
    ZO_BC_LOAD_SUPER_METHOD = 0x15,
    ZO_BC_STORE_NAME = 0x16,
    ZO_BC_STORE_GLOBAL = 0x17,
    ZO_BC_STORE_ATTR = 0x18,
    ZO_BC_DELETE_NAME = 0x19,
    ZO_BC_DELETE_GLOBAL = 0x1A,
    ZO_BC_IMPORT_NAME = 0x1B,
    ZO_BC_IMPORT_FROM = 0x1C,

    ZO_BC_MAKE_CLOSURE = 0x20, // child, then one byte n
    ZO_BC_MAKE_CLOSURE_DEFARGS = 0x21,
    ZO_BC_LOAD_CONST_SMALL_INT = 0x22, // signed
    ZO_BC_LOAD_CONST_OBJ = 0x23,       // constant
    ZO_BC_LOAD_FAST_N = 0x24,          // local
    ZO_BC_LOAD_DEREF = 0x25,
    ZO_BC_STORE_FAST_N = 0x26,
    ZO_BC_STORE_DEREF = 0x27,
    ZO_BC_DELETE_FAST = 0x28,
    ZO_BC_DELETE_DEREF = 0x29,
    ZO_BC_BUILD_TUPLE = 0x2A, // varuint
    ZO_BC_BUILD_LIST = 0x2B,
    ZO_BC_BUILD_MAP = 0x2C,
    ZO_BC_BUILD_SET = 0x2D,
    ZO_BC_BUILD_SLICE = 0x2E,
    ZO_BC_STORE_COMP = 0x2F,
    ZO_BC_UNPACK_SEQUENCE = 0x30,
    ZO_BC_UNPACK_EX = 0x31,
    ZO_BC_MAKE_FUNCTION = 0x32, // child
    ZO_BC_MAKE_FUNCTION_DEFARGS = 0x33,
    ZO_BC_CALL_FUNCTION = 0x34, // varuint n_pos | n_kw << 8
    ZO_BC_CALL_FUNCTION_VAR_KW = 0x35,
    ZO_BC_CALL_METHOD = 0x36,
    ZO_BC_CALL_METHOD_VAR_KW = 0x37,

    ZO_BC_UNWIND_JUMP = 0x40, // signed offset, then one byte
    ZO_BC_JUMP = 0x42,        // signed offset
    ZO_BC_POP_JUMP_IF_TRUE = 0x43,
    ZO_BC_POP_JUMP_IF_FALSE = 0x44,
    ZO_BC_JUMP_IF_TRUE_OR_POP = 0x45, // unsigned offset
    ZO_BC_JUMP_IF_FALSE_OR_POP = 0x46,
    ZO_BC_SETUP_WITH = 0x47,
    ZO_BC_SETUP_EXCEPT = 0x48,
    ZO_BC_SETUP_FINALLY = 0x49,
    ZO_BC_POP_EXCEPT_JUMP = 0x4A,
    ZO_BC_FOR_ITER = 0x4B,

    ZO_BC_LOAD_CONST_FALSE = 0x50,
    ZO_BC_LOAD_CONST_NONE = 0x51,
    ZO_BC_LOAD_CONST_TRUE = 0x52,
    ZO_BC_LOAD_NULL = 0x53,
    ZO_BC_LOAD_BUILD_CLASS = 0x54,
    ZO_BC_LOAD_SUBSCR = 0x55,
    ZO_BC_STORE_SUBSCR = 0x56,
    ZO_BC_DUP_TOP = 0x57,
    ZO_BC_DUP_TOP_TWO = 0x58,
    ZO_BC_POP_TOP = 0x59,
    ZO_BC_ROT_TWO = 0x5A,
    ZO_BC_ROT_THREE = 0x5B,
    ZO_BC_WITH_CLEANUP = 0x5C,
    ZO_BC_END_FINALLY = 0x5D,
    ZO_BC_GET_ITER = 0x5E,
    ZO_BC_GET_ITER_STACK = 0x5F,
    ZO_BC_STORE_MAP = 0x62,
    ZO_BC_RETURN_VALUE = 0x63,
    ZO_BC_RAISE_LAST = 0x64,
    ZO_BC_RAISE_OBJ = 0x65,
    ZO_BC_RAISE_FROM = 0x66,
    ZO_BC_YIELD_VALUE = 0x67,
    ZO_BC_YIELD_FROM = 0x68,
    ZO_BC_IMPORT_STAR = 0x69,

    ZO_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70, // 0x70-0xAF: the integer code - 0x80 (-16..47)
    ZO_BC_LOAD_FAST_MULTI = 0xB0,            // 0xB0-0xBF: local 0..15
    ZO_BC_STORE_FAST_MULTI = 0xC0,           // 0xC0-0xCF: local 0..15
    ZO_BC_UNARY_OP_MULTI = 0xD0,             // 0xD0-0xD3: positive, negative, invert, not
    ZO_BC_BINARY_OP_MULTI = 0xD7,            // 0xD7-0xF9: binary operations 0..34
};

#define ZO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define ZO_BC_UNARY_OP_MULTI_NUM (4)
#define ZO_BC_BINARY_OP_MULTI_NUM (35)

// Bit 15 of a label marks a `break` out of a `for` loop; unwind_jump moves it into its byte's bit 7.
#define ZO_EMIT_BREAK_FROM_FOR (0x8000)
// A jump spanning more than this fails compilation with "bytecode overflow".
#define ZO_BC_JUMP_MAX_OFFSET (0x3FFF)

// Element conversions shared by the array types and binary packing (see py/binary.h).
#include "py/binary.h"

#include "py/objint.h"
#include "py/runtime.h"

// ---- Sizes ----

// Size of a native element code, 0 if the code is unknown. The same sizes hold for '<' and
// '>', which differ from '@' only in having no alignment.
static size_t code_size(char val_type) {
    switch (val_type) {
        case ZO_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
        case 's':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

static bool code_is_signed(char val_type) { return val_type >= 'a' && val_type <= 'z'; }

static bool code_is_int(char val_type) {
    return val_type != 'f' && val_type != 'd' && val_type != 'e' && val_type != 'x' && val_type != 's';
}

// ---- Integers ----

// True when the magnitude of z is exactly a power of two (z not zero).
static bool mpz_is_pow2(const mpz_t *z) {
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

[[noreturn]] static void raise_not_fit(size_t size) {
    zo_raise_OverflowError_varg(ZO_ERROR_TEXT("value must fit in %d byte(s)"), static_cast<int>(size));
}

// Writes the integer val_in into size bytes, checking that it fits the signed or unsigned
// range of the field. Heap integers are written from their digits; anything else goes
// through zo_obj_get_int (bool counts as an integer, other types raise TypeError).
static void set_int_obj(byte *dest, size_t size, bool is_signed, bool big_endian, zo_obj_t val_in) {
    const size_t bits = size * 8;
    if (zo_obj_is_type(val_in, &zo_type_int)) {
        const mpz_t *z = &ZO_OBJ_TO_PTR<zo_obj_int_t>(val_in)->mpz;
        size_t nbits = mpz_num_bits(z);
        bool fits;
        if (mpz_is_neg(z)) {
            // -2^(bits-1) is the most negative value a signed field holds.
            fits = is_signed && (nbits < bits || (nbits == bits && mpz_is_pow2(z)));
        } else {
            fits = nbits <= (is_signed ? bits - 1 : bits);
        }
        if (!fits) {
            raise_not_fit(size);
        }
        mpz_as_bytes(z, big_endian, size, dest);
        return;
    }
    long long v = zo_obj_get_int(val_in);
    if (!is_signed && v < 0) {
        raise_not_fit(size);
    }
    if (bits < 32) {
        long long lo = is_signed ? -(1LL << (bits - 1)) : 0;
        long long hi = is_signed ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
        if (v < lo || v > hi) {
            raise_not_fit(size);
        }
    }
    zo_binary_set_int(size, big_endian, dest, static_cast<unsigned long long>(v));
}

static zo_obj_t int_to_obj(size_t size, bool is_signed, long long v) {
    if (!is_signed && size == 8) {
        return zo_obj_new_int_from_ull(static_cast<unsigned long long>(v));
    }
    return zo_obj_new_int_from_ll(v);
}

// ---- Floats ----

static uint32_t float_bits(zo_float_t f) { return __builtin_bit_cast(uint32_t, f); }
static zo_float_t bits_float(uint32_t u) { return __builtin_bit_cast(zo_float_t, u); }

static zo_obj_t get_float(char val_type, const byte *p, bool big_endian) {
    switch (val_type) {
        case 'e':
            return zo_obj_new_float(bits_float(
                zo_binary_half_to_float(static_cast<uint16_t>(zo_binary_get_int(2, false, big_endian, p)))));
        case 'f':
            return zo_obj_new_float(bits_float(static_cast<uint32_t>(zo_binary_get_int(4, false, big_endian, p))));
        default: // 'd'
            return zo_obj_new_float(static_cast<zo_float_t>(
                __builtin_bit_cast(double, static_cast<uint64_t>(zo_binary_get_int(8, false, big_endian, p)))));
    }
}

static void set_float(char val_type, byte *p, bool big_endian, zo_obj_t val_in) {
    zo_float_t f = zo_obj_get_float(val_in);
    switch (val_type) {
        case 'e':
            zo_binary_set_int(2, big_endian, p, zo_binary_float_to_half(float_bits(f)));
            break;
        case 'f':
            zo_binary_set_int(4, big_endian, p, float_bits(f));
            break;
        default: // 'd': the single value widened
            zo_binary_set_int(8, big_endian, p, __builtin_bit_cast(uint64_t, static_cast<double>(f)));
            break;
    }
}

// One element at p in the given order. Pad and string codes read and write single bytes
// (the struct packer handles them itself; this only keeps a stray call harmless).
static char elem_code(char val_type) { return val_type == 'x' || val_type == 's' ? 'B' : val_type; }

static zo_obj_t get_elem(char val_type, const byte *p, bool big_endian) {
    val_type = elem_code(val_type);
    size_t size = code_size(val_type);
    if (!code_is_int(val_type)) {
        return get_float(val_type, p, big_endian);
    }
    bool is_signed = code_is_signed(val_type);
    return int_to_obj(size, is_signed, zo_binary_get_int(size, is_signed, big_endian, p));
}

static void set_elem(char val_type, byte *p, bool big_endian, zo_obj_t val_in) {
    val_type = elem_code(val_type);
    if (!code_is_int(val_type)) {
        set_float(val_type, p, big_endian, val_in);
        return;
    }
    set_int_obj(p, code_size(val_type), code_is_signed(val_type), big_endian, val_in);
}

// ---- Half precision ----

// Half precision has 10 mantissa bits, a 5-bit exponent biased by 15 and subnormals down to
// 2^-24. Rounding adds the first dropped bit (ties away from zero); a carry out of the
// mantissa raises the exponent, up to infinity.
uint16_t zo_binary_float_to_half(uint32_t f_bits) {
    uint16_t sign = static_cast<uint16_t>((f_bits >> 16) & 0x8000);
    int exp = static_cast<int>((f_bits >> 23) & 0xFF);
    uint32_t mant = f_bits & 0x7FFFFF;
    if (exp == 0xFF) {
        if (mant == 0) {
            return sign | 0x7C00;
        }
        uint16_t m = static_cast<uint16_t>(mant >> 13);
        return sign | 0x7C00 | (m != 0 ? m : 0x200); // a NaN stays a NaN
    }
    if (exp == 0 && mant == 0) {
        return sign;
    }
    int e = exp - 127 + 15;
    if (e >= 31) {
        return sign | 0x7C00;
    }
    if (e <= 0) {
        if (e < -10) {
            return sign; // below half the smallest subnormal
        }
        uint32_t m = mant | 0x800000;
        unsigned shift = static_cast<unsigned>(14 - e);
        uint32_t h = (m >> shift) + ((m >> (shift - 1)) & 1);
        return static_cast<uint16_t>(sign | h);
    }
    uint32_t h = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
    h += (mant >> 12) & 1;
    return static_cast<uint16_t>(sign | h);
}

uint32_t zo_binary_half_to_float(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    if (e == 0x1F) {
        return sign | 0x7F800000 | (m << 13);
    }
    if (e == 0) {
        if (m == 0) {
            return sign;
        }
        int ex = 1;
        while ((m & 0x400) == 0) { // normalise the subnormal
            m <<= 1;
            --ex;
        }
        m &= 0x3FF;
        return sign | (static_cast<uint32_t>(ex + 127 - 15) << 23) | (m << 13);
    }
    return sign | ((e + 127 - 15) << 23) | (m << 13);
}

// ---- Functions other files call ----

size_t zo_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = code_size(val_type);
    bool native = struct_type == '@';
    if (size == 0 || (!native && struct_type != '<' && struct_type != '>' && struct_type != '!')) {
        zo_raise_ValueError(ZO_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = native && val_type != 's' ? size : 1;
    }
    return size;
}

long long zo_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | src[big_endian ? i : size - 1 - i];
    }
    if (is_signed && size < 8 && (v >> (size * 8 - 1)) & 1) {
        v |= ~0ULL << (size * 8); // sign-extend
    }
    return static_cast<long long>(v);
}

void zo_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val) {
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = static_cast<byte>(val);
        val >>= 8;
    }
}

zo_obj_t zo_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = zo_binary_get_size(struct_type, val_type, &align);
    byte *p = *ptr;
    if (struct_type == '@') {
        p = p_base + ZO_ALIGN_UP(static_cast<size_t>(p - p_base), align);
    }
    *ptr = p + size;
    return get_elem(val_type, p, struct_type == '>' || struct_type == '!');
}

void zo_binary_set_val(char struct_type, char val_type, zo_obj_t val_in, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = zo_binary_get_size(struct_type, val_type, &align);
    byte *p = *ptr;
    if (struct_type == '@') {
        p = p_base + ZO_ALIGN_UP(static_cast<size_t>(p - p_base), align);
    }
    *ptr = p + size;
    set_elem(val_type, p, struct_type == '>' || struct_type == '!', val_in);
}

zo_obj_t zo_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = code_size(typecode);
    return get_elem(typecode, static_cast<const byte *>(items) + index * size, false);
}

void zo_binary_set_val_array(char typecode, void *items, size_t index, zo_obj_t val_in) {
    size_t size = code_size(typecode);
    set_elem(typecode, static_cast<byte *>(items) + index * size, false, val_in);
}

void zo_binary_set_val_array_from_int(char typecode, void *items, size_t index, zo_int_t val) {
    set_elem(typecode, static_cast<byte *>(items) + index * code_size(typecode), false, ZO_SMALL_INT_FITS(val)
                                                                                         ? ZO_OBJ_NEW_SMALL_INT(val)
                                                                                         : zo_obj_new_int(val));
}

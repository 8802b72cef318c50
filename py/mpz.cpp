// Arbitrary-precision integer arithmetic on 16-bit digits (schoolbook, exact, floor division).
#include "py/mpz.h"

#include <climits>

#include "py/runtime.h"

// Digits of the largest power of `base` that fits one digit, used to convert text a chunk at
// a time instead of one character at a time (base 10: 4 digits per 16-bit step).
struct mpz_base_chunk_t {
    mpz_dbl_dig_t power;
    uint8_t n_chars;
};

static mpz_base_chunk_t mpz_base_chunk(unsigned int base) {
    mpz_base_chunk_t c = {base, 1};
    while (c.power * base <= MPZ_DIG_MASK) {
        c.power *= base;
        c.n_chars += 1;
    }
    return c;
}

// ---- Magnitudes: digit arrays with explicit lengths (mpn) ----

static size_t mpn_normalise(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    while (alen-- > 0) {
        if (a[alen] != b[alen]) {
            return a[alen] < b[alen] ? -1 : 1;
        }
    }
    return 0;
}

// i = j + k with jlen >= klen; i may be j or k. i needs jlen + 1 digits.
static size_t mpn_add(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen) {
    mpz_dbl_dig_t carry = 0;
    size_t n = 0;
    for (; n < klen; ++n) {
        carry += static_cast<mpz_dbl_dig_t>(j[n]) + k[n];
        i[n] = static_cast<mpz_dig_t>(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; n < jlen; ++n) {
        carry += j[n];
        i[n] = static_cast<mpz_dig_t>(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        i[n++] = static_cast<mpz_dig_t>(carry);
    }
    return n;
}

// i = j - k with j >= k as magnitudes; i may be j or k. Returns the normalised length.
static size_t mpn_sub(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen) {
    int32_t borrow = 0;
    size_t n = 0;
    for (; n < klen; ++n) {
        borrow += static_cast<int32_t>(j[n]) - k[n];
        i[n] = static_cast<mpz_dig_t>(borrow);
        borrow >>= MPZ_DIG_SIZE; // arithmetic: 0 or -1
    }
    for (; n < jlen; ++n) {
        borrow += j[n];
        i[n] = static_cast<mpz_dig_t>(borrow);
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_normalise(i, jlen);
}

// i = j * k; i must not overlap j or k and needs jlen + klen digits.
static size_t mpn_mul(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen) {
    memset(i, 0, (jlen + klen) * sizeof(mpz_dig_t));
    for (size_t a = 0; a < klen; ++a) {
        mpz_dbl_dig_t carry = 0;
        mpz_dbl_dig_t kd = k[a];
        if (kd == 0) {
            continue;
        }
        for (size_t b = 0; b < jlen; ++b) {
            // (2^16-1)^2 + 2 * (2^16-1) = 2^32 - 1: never overflows
            carry += static_cast<mpz_dbl_dig_t>(i[a + b]) + kd * j[b];
            i[a + b] = static_cast<mpz_dig_t>(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        i[a + jlen] = static_cast<mpz_dig_t>(carry);
    }
    return mpn_normalise(i, jlen + klen);
}

// i = j << n; i needs jlen + n / 16 + 1 digits and may be j (the top is written first).
static size_t mpn_shl(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, zo_uint_t n) {
    size_t dig_shift = n / MPZ_DIG_SIZE;
    unsigned int bit_shift = n % MPZ_DIG_SIZE;
    size_t out_len = jlen + dig_shift + 1;
    mpz_dbl_dig_t hi = 0;
    for (size_t a = jlen; a-- > 0;) {
        mpz_dbl_dig_t w = (hi << MPZ_DIG_SIZE) | j[a];
        i[a + dig_shift + 1] = static_cast<mpz_dig_t>(w >> (MPZ_DIG_SIZE - bit_shift));
        hi = j[a];
    }
    i[dig_shift] = static_cast<mpz_dig_t>(hi << bit_shift);
    memset(i, 0, dig_shift * sizeof(mpz_dig_t));
    return mpn_normalise(i, out_len);
}

// i = j >> n, truncating; i may be j (the bottom is written first). Sets *lost when any bit
// shifted out was 1.
static size_t mpn_shr(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, zo_uint_t n, bool *lost) {
    size_t dig_shift = n / MPZ_DIG_SIZE;
    unsigned int bit_shift = n % MPZ_DIG_SIZE;
    *lost = false;
    if (dig_shift >= jlen) {
        *lost = jlen != 0;
        return 0;
    }
    for (size_t a = 0; a < dig_shift; ++a) {
        *lost |= j[a] != 0;
    }
    *lost |= (j[dig_shift] & ((1u << bit_shift) - 1)) != 0;
    size_t out_len = jlen - dig_shift;
    for (size_t a = 0; a < out_len; ++a) {
        mpz_dbl_dig_t w = j[a + dig_shift];
        if (a + dig_shift + 1 < jlen) {
            w |= static_cast<mpz_dbl_dig_t>(j[a + dig_shift + 1]) << MPZ_DIG_SIZE;
        }
        i[a] = static_cast<mpz_dig_t>(w >> bit_shift);
    }
    return mpn_normalise(i, out_len);
}

// dig = dig * mul + add for single-digit mul and add; dig needs room for len + 1 digits.
static size_t mpn_mul_add_dig(mpz_dig_t *dig, size_t len, mpz_dbl_dig_t mul, mpz_dbl_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t a = 0; a < len; ++a) {
        carry += dig[a] * mul;
        dig[a] = static_cast<mpz_dig_t>(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        dig[len++] = static_cast<mpz_dig_t>(carry);
    }
    return len;
}

// dig = dig / d for a single digit d (non-zero); returns the remainder, *len is updated.
static mpz_dbl_dig_t mpn_div_dig(mpz_dig_t *dig, size_t *len, mpz_dbl_dig_t d) {
    mpz_dbl_dig_t rem = 0;
    for (size_t a = *len; a-- > 0;) {
        mpz_dbl_dig_t w = (rem << MPZ_DIG_SIZE) | dig[a];
        dig[a] = static_cast<mpz_dig_t>(w / d);
        rem = w % d;
    }
    *len = mpn_normalise(dig, *len);
    return rem;
}

// Long division of magnitudes: quo = num / den, rem = num % den (truncated), den non-zero and
// normalised. quo needs numlen - denlen + 1 digits (if numlen >= denlen), rem numlen digits.
// The divisor is shifted so its top digit has its high bit set; then each quotient digit
// estimated from the top two remainder digits is off by at most 2 and corrected.
static void mpn_divmod(const mpz_dig_t *num, size_t numlen, const mpz_dig_t *den, size_t denlen,
                       mpz_dig_t *quo, size_t *quolen, mpz_dig_t *rem, size_t *remlen) {
    if (mpn_cmp(num, numlen, den, denlen) < 0) {
        memmove(rem, num, numlen * sizeof(mpz_dig_t));
        *remlen = numlen;
        *quolen = 0;
        return;
    }
    if (denlen == 1) {
        memmove(quo, num, numlen * sizeof(mpz_dig_t));
        *quolen = numlen;
        mpz_dbl_dig_t r = mpn_div_dig(quo, quolen, den[0]);
        rem[0] = static_cast<mpz_dig_t>(r);
        *remlen = r != 0 ? 1 : 0;
        return;
    }
    unsigned int s = static_cast<unsigned int>(__builtin_clz(static_cast<unsigned int>(den[denlen - 1]))) -
                     (32 - MPZ_DIG_SIZE);
    // u: the shifted numerator, one digit longer; v: the shifted divisor, whose extra top
    // digit mpn_shl writes is zero by the choice of s.
    mpz_dig_t *u = m_new_data<mpz_dig_t>(zo_size_add(numlen, 1));
    mpz_dig_t *v = m_new_data<mpz_dig_t>(zo_size_add(denlen, 1));
    mpn_shl(u, num, numlen, s); // writes all numlen + 1 digits
    mpn_shl(v, den, denlen, s);
    const mpz_dbl_dig_t base = 1u << MPZ_DIG_SIZE;
    const mpz_dbl_dig_t vtop = v[denlen - 1], vnext = v[denlen - 2];
    size_t m = numlen - denlen;
    for (size_t j = m + 1; j-- > 0;) {
        mpz_dbl_dig_t top = (static_cast<mpz_dbl_dig_t>(u[j + denlen]) << MPZ_DIG_SIZE) | u[j + denlen - 1];
        mpz_dbl_dig_t qhat = top / vtop;
        mpz_dbl_dig_t rhat = top % vtop;
        while (qhat >= base || qhat * vnext > ((rhat << MPZ_DIG_SIZE) | u[j + denlen - 2])) {
            qhat -= 1;
            rhat += vtop;
            if (rhat >= base) {
                break;
            }
        }
        // u[j .. j+denlen] -= qhat * v
        int32_t borrow = 0;
        mpz_dbl_dig_t carry = 0;
        for (size_t a = 0; a < denlen; ++a) {
            carry += qhat * v[a];
            borrow += static_cast<int32_t>(u[j + a]) - static_cast<int32_t>(carry & MPZ_DIG_MASK);
            carry >>= MPZ_DIG_SIZE;
            u[j + a] = static_cast<mpz_dig_t>(borrow);
            borrow >>= MPZ_DIG_SIZE;
        }
        borrow += static_cast<int32_t>(u[j + denlen]) - static_cast<int32_t>(carry);
        u[j + denlen] = static_cast<mpz_dig_t>(borrow);
        if (borrow < 0) {
            // qhat was one too large (rare): add the divisor back
            qhat -= 1;
            mpz_dbl_dig_t c = 0;
            for (size_t a = 0; a < denlen; ++a) {
                c += static_cast<mpz_dbl_dig_t>(u[j + a]) + v[a];
                u[j + a] = static_cast<mpz_dig_t>(c);
                c >>= MPZ_DIG_SIZE;
            }
            u[j + denlen] = static_cast<mpz_dig_t>(u[j + denlen] + c);
        }
        quo[j] = static_cast<mpz_dig_t>(qhat);
    }
    *quolen = mpn_normalise(quo, m + 1);
    bool lost;
    *remlen = mpn_shr(rem, u, mpn_normalise(u, denlen), s, &lost);
    m_free(u);
    m_free(v);
}

// Bitwise operation on two's-complement images of sign-magnitude operands. Each negative
// operand, and a negative result, is converted digit by digit (~m + 1) with a running carry.
enum class mpn_bitop_t : uint8_t { AND, OR, XOR };

static size_t mpn_bitwise(mpn_bitop_t op, mpz_dig_t *i, size_t ilen, const mpz_dig_t *j, size_t jlen, bool jneg,
                          const mpz_dig_t *k, size_t klen, bool kneg, bool ineg) {
    mpz_dbl_dig_t cj = jneg, ck = kneg, ci = ineg;
    for (size_t a = 0; a < ilen; ++a) {
        mpz_dbl_dig_t dj = a < jlen ? j[a] : 0;
        mpz_dbl_dig_t dk = a < klen ? k[a] : 0;
        if (jneg) {
            dj = (dj ^ MPZ_DIG_MASK) + cj;
            cj = dj >> MPZ_DIG_SIZE;
            dj &= MPZ_DIG_MASK;
        }
        if (kneg) {
            dk = (dk ^ MPZ_DIG_MASK) + ck;
            ck = dk >> MPZ_DIG_SIZE;
            dk &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t r = op == mpn_bitop_t::AND ? (dj & dk) : op == mpn_bitop_t::OR ? (dj | dk) : (dj ^ dk);
        if (ineg) {
            r = (r ^ MPZ_DIG_MASK) + ci;
            ci = r >> MPZ_DIG_SIZE;
        }
        i[a] = static_cast<mpz_dig_t>(r);
    }
    return mpn_normalise(i, ilen);
}

// ---- Storage ----

static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (z->alloc >= need) {
        return;
    }
    zo_assert(!z->fixed_dig);
    if (need > (SIZE_MAX >> 2)) { // the alloc bit-field cannot hold it, nor could any heap
        m_malloc_fail(SIZE_MAX);
    }
    mpz_dig_t *dig = m_new_data<mpz_dig_t>(need);
    if (z->dig != nullptr) {
        memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
        m_free(z->dig);
    }
    z->dig = dig;
    z->alloc = need;
}

static void mpz_set_len(mpz_t *z, size_t len, bool neg) {
    z->len = len;
    z->neg = len != 0 && neg;
}

// Adds or subtracts magnitudes with the given signs: the core of add and sub.
static void mpz_add_signed(mpz_t *dest, const mpz_t *lhs, bool lneg, const mpz_t *rhs, bool rneg) {
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rneg;
        rneg = tn;
    }
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, zo_size_add(llen, 1)); // lhs and rhs may be dest: read digits afterwards
    size_t len;
    if (lneg == rneg) {
        len = mpn_add(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    } else {
        len = mpn_sub(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    }
    mpz_set_len(dest, len, lneg);
}

static void mpz_bitwise(mpn_bitop_t op, mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool lneg = mpz_is_neg(lhs), rneg = mpz_is_neg(rhs);
    bool neg = op == mpn_bitop_t::AND ? (lneg && rneg) : op == mpn_bitop_t::OR ? (lneg || rneg) : (lneg != rneg);
    size_t llen = lhs->len, rlen = rhs->len;
    size_t n = zo_size_add(llen > rlen ? llen : rlen, 1);
    mpz_need_dig(dest, n);
    // Digit a of the result depends only on digit a of each operand, so dest may alias them.
    size_t len = mpn_bitwise(op, dest->dig, n, lhs->dig, llen, lneg, rhs->dig, rlen, rneg, neg);
    mpz_set_len(dest, len, neg);
}

// ---- Bits ----

size_t mpz_num_bits(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    unsigned int top = z->dig[z->len - 1];
    return (z->len - 1) * MPZ_DIG_SIZE + (32 - static_cast<unsigned int>(__builtin_clz(top)));
}

// ---- Life cycle ----

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, zo_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, zo_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = dig_alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

// ---- Setting ----

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    mpz_set_len(dest, src->len, src->neg);
}

void mpz_set_from_int(mpz_t *z, zo_int_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long uval = static_cast<unsigned long long>(val);
    bool neg = is_signed && val < 0;
    if (neg) {
        uval = 0 - uval; // magnitude, also of the most negative value
    }
    size_t n = 0;
    for (unsigned long long t = uval; t != 0; t >>= MPZ_DIG_SIZE) {
        ++n;
    }
    mpz_need_dig(z, n);
    for (size_t a = 0; a < n; ++a, uval >>= MPZ_DIG_SIZE) {
        z->dig[a] = static_cast<mpz_dig_t>(uval);
    }
    mpz_set_len(z, n, neg);
}

void mpz_set_from_float(mpz_t *z, zo_float_t src) {
    uint32_t u = __builtin_bit_cast(uint32_t, src);
    bool neg = u >> 31;
    int biased = static_cast<int>((u >> 23) & 0xFF);
    if (biased < 127) { // |src| < 1, including zero and subnormals
        mpz_set_len(z, 0, false);
        return;
    }
    zo_assert(biased != 0xFF);
    uint32_t mant = (u & 0x7FFFFF) | 0x800000;
    int shift = biased - 127 - 23; // src = mant * 2^shift
    if (shift <= 0) {
        mpz_set_from_ll(z, mant >> -shift, false);
    } else {
        mpz_set_from_ll(z, mant, false);
        mpz_shl_inpl(z, z, static_cast<zo_uint_t>(shift));
    }
    mpz_set_len(z, z->len, neg);
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    zo_assert(base >= 2 && base <= 36);
    // Each character adds at most log2(36) < 6 bits.
    mpz_need_dig(z, zo_size_add(zo_size_mul(len, 6) / MPZ_DIG_SIZE, 1));
    size_t zlen = 0;
    mpz_dbl_dig_t chunk = 0, chunk_mul = 1;
    const mpz_base_chunk_t full = mpz_base_chunk(base);
    size_t i = 0;
    for (; i < len; ++i) {
        unsigned int c = static_cast<unsigned char>(str[i]);
        if (c == '_') {
            continue;
        }
        unsigned int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        chunk = chunk * base + d;
        chunk_mul *= base;
        if (chunk_mul == full.power) {
            zlen = mpn_mul_add_dig(z->dig, zlen, chunk_mul, chunk);
            chunk = 0;
            chunk_mul = 1;
        }
    }
    if (chunk_mul != 1) {
        zlen = mpn_mul_add_dig(z->dig, zlen, chunk_mul, chunk);
    }
    mpz_set_len(z, mpn_normalise(z->dig, zlen), neg);
    return i;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t n = zo_size_add(len, 1) / 2;
    mpz_need_dig(z, n);
    for (size_t a = 0; a < n; ++a) {
        z->dig[a] = 0;
    }
    for (size_t b = 0; b < len; ++b) {
        byte v = big_endian ? buf[len - 1 - b] : buf[b];
        z->dig[b / 2] = static_cast<mpz_dig_t>(z->dig[b / 2] | (static_cast<mpz_dig_t>(v) << (8 * (b % 2))));
    }
    mpz_set_len(z, mpn_normalise(z->dig, n), false);
}

// ---- Arithmetic ----

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    bool ln = mpz_is_neg(lhs), rn = mpz_is_neg(rhs);
    if (ln != rn) {
        return ln ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return ln ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    mpz_set_len(dest, dest->len, !z->neg);
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~z = -z - 1: for z >= 0 that is -(z + 1); for z < 0 it is |z| - 1.
    static const mpz_dig_t one_dig[1] = {1};
    mpz_t one = {0, 1, 1, 1, const_cast<mpz_dig_t *>(one_dig)};
    if (mpz_is_neg(z)) {
        mpz_add_signed(dest, z, false, &one, true);
    } else {
        mpz_add_signed(dest, z, false, &one, false);
        mpz_set_len(dest, dest->len, true);
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, zo_uint_t rhs) {
    if (lhs->len == 0) {
        mpz_set_len(dest, 0, false);
        return;
    }
    bool neg = lhs->neg;
    size_t llen = lhs->len;
    mpz_need_dig(dest, zo_size_add(zo_size_add(llen, rhs / MPZ_DIG_SIZE), 1));
    mpz_set_len(dest, mpn_shl(dest->dig, lhs->dig, llen, rhs), neg);
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, zo_uint_t rhs) {
    bool neg = mpz_is_neg(lhs);
    size_t llen = lhs->len;
    mpz_need_dig(dest, llen);
    bool lost;
    size_t len = mpn_shr(dest->dig, lhs->dig, llen, rhs, &lost);
    if (neg && lost) {
        // floor: a negative value that lost bits moves one further from zero
        dest->len = len; // so that growing keeps these digits
        mpz_need_dig(dest, zo_size_add(len, 1));
        len = mpn_mul_add_dig(dest->dig, len, 1, 1);
    }
    mpz_set_len(dest, len, neg);
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, mpz_is_neg(lhs), rhs, mpz_is_neg(rhs));
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_signed(dest, lhs, mpz_is_neg(lhs), rhs, !mpz_is_neg(rhs) && rhs->len != 0);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(mpn_bitop_t::AND, dest, lhs, rhs);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(mpn_bitop_t::OR, dest, lhs, rhs);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(mpn_bitop_t::XOR, dest, lhs, rhs);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_len(dest, 0, false);
        return;
    }
    bool neg = lhs->neg != rhs->neg;
    size_t n = zo_size_add(lhs->len, rhs->len);
    if (dest == lhs || dest == rhs) {
        // the product cannot be formed over an operand: build it aside and take it over
        mpz_dig_t *out = m_new_data<mpz_dig_t>(n);
        size_t len = mpn_mul(out, lhs->dig, lhs->len, rhs->dig, rhs->len);
        zo_assert(!dest->fixed_dig);
        m_free(dest->dig);
        dest->dig = out;
        dest->alloc = n;
        mpz_set_len(dest, len, neg);
        return;
    }
    mpz_need_dig(dest, n);
    mpz_set_len(dest, mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len), neg);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    zo_assert(!mpz_is_neg(rhs));
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    size_t bits = mpz_num_bits(lhs);
    if (bits <= 1) { // 0, 1 and -1: the result is known without multiplying
        bool neg = mpz_is_neg(lhs) && mpz_is_odd(rhs);
        mpz_set_from_int(dest, lhs->len == 0 ? 0 : neg ? -1 : 1);
        return;
    }
    zo_uint_t e;
    if (!mpz_as_uint_checked(rhs, &e)) {
        m_malloc_fail(SIZE_MAX); // at least 2 ** (2 ** 32) bits: no heap can hold it
    }
    // |lhs| < 2^bits, so the result has fewer than bits * e bits: reserve that first.
    size_t need = zo_size_add(zo_size_mul(bits, e) / MPZ_DIG_SIZE, 1);
    mpz_t base, acc;
    mpz_init_zero(&base);
    mpz_init_zero(&acc);
    m_free(m_new_data<mpz_dig_t>(need)); // MemoryError now rather than after the work
    mpz_set(&base, lhs);
    mpz_set_from_int(&acc, 1);
    bool neg = mpz_is_neg(lhs) && (e & 1);
    base.neg = 0;
    for (;;) {
        if (e & 1) {
            mpz_mul_inpl(&acc, &acc, &base);
        }
        e >>= 1;
        if (e == 0) {
            break;
        }
        mpz_mul_inpl(&base, &base, &base);
    }
    mpz_deinit(&base);
    mpz_set_len(&acc, acc.len, neg);
    // hand the result's storage over to dest
    if (dest->fixed_dig) {
        mpz_set(dest, &acc);
        mpz_deinit(&acc);
    } else {
        mpz_deinit(dest);
        *dest = acc;
    }
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *m) {
    zo_assert(!mpz_is_neg(rhs) && m->len != 0);
    mpz_t base, acc;
    mpz_init_zero(&base);
    mpz_init_from_int(&acc, 1);
    mpz_divmod_inpl(nullptr, &acc, &acc, m); // 1 mod m (0 when |m| is 1)
    mpz_divmod_inpl(nullptr, &base, lhs, m);
    size_t nbits = mpz_num_bits(rhs);
    for (size_t b = 0; b < nbits; ++b) {
        if ((rhs->dig[b / MPZ_DIG_SIZE] >> (b % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&acc, &acc, &base);
            mpz_divmod_inpl(nullptr, &acc, &acc, m);
        }
        if (b + 1 < nbits) {
            mpz_mul_inpl(&base, &base, &base);
            mpz_divmod_inpl(nullptr, &base, &base, m);
        }
    }
    mpz_deinit(&base);
    mpz_set(dest, &acc);
    mpz_deinit(&acc);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    zo_assert(rhs->len != 0);
    bool lneg = mpz_is_neg(lhs), rneg = mpz_is_neg(rhs);
    size_t llen = lhs->len, rlen = rhs->len;
    size_t qn = llen >= rlen ? llen - rlen + 1 : 1;
    mpz_dig_t *q = m_new_data<mpz_dig_t>(qn);
    mpz_dig_t *r = m_new_data<mpz_dig_t>(zo_size_add(llen > rlen ? llen : rlen, 1));
    size_t qlen, rlen_out;
    mpn_divmod(lhs->dig, llen, rhs->dig, rlen, q, &qlen, r, &rlen_out);
    if (lneg != rneg && rlen_out != 0) {
        // floor: the quotient moves one away from zero, the remainder becomes |rhs| - rem
        mpz_dig_t *q2 = m_new_data<mpz_dig_t>(qn + 1);
        memcpy(q2, q, qlen * sizeof(mpz_dig_t));
        m_free(q);
        q = q2;
        qlen = mpn_mul_add_dig(q, qlen, 1, 1);
        rlen_out = mpn_sub(r, rhs->dig, rlen, r, rlen_out);
    }
    // Results are stored only now: dest_quo or dest_rem may be lhs or rhs.
    if (dest_quo != nullptr) {
        mpz_need_dig(dest_quo, qlen);
        memcpy(dest_quo->dig, q, qlen * sizeof(mpz_dig_t));
        mpz_set_len(dest_quo, qlen, lneg != rneg);
    }
    if (dest_rem != nullptr) {
        mpz_need_dig(dest_rem, rlen_out);
        memcpy(dest_rem->dig, r, rlen_out * sizeof(mpz_dig_t));
        mpz_set_len(dest_rem, rlen_out, rneg);
    }
    m_free(q);
    m_free(r);
}

// ---- Reading out ----

static uint32_t mpz_low_word(const mpz_t *z) {
    uint32_t v = 0;
    for (size_t a = 0; a < z->len && a < 2; ++a) {
        v |= static_cast<uint32_t>(z->dig[a]) << (MPZ_DIG_SIZE * a);
    }
    return v;
}

zo_int_t mpz_hash(const mpz_t *z) {
    return mpz_as_int_truncated(z);
}

zo_int_t mpz_as_int_truncated(const mpz_t *z) {
    uint32_t v = mpz_low_word(z);
    if (mpz_is_neg(z)) {
        v = 0 - v;
    }
    return static_cast<zo_int_t>(v);
}

bool mpz_as_int_checked(const mpz_t *z, zo_int_t *value) {
    long long v;
    if (!mpz_as_ll_checked(z, &v) || v < INTPTR_MIN || v > INTPTR_MAX) {
        return false;
    }
    *value = static_cast<zo_int_t>(v);
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, zo_uint_t *value) {
    if (mpz_is_neg(z) || z->len > MPZ_NUM_DIG_FOR_INT) {
        return false;
    }
    *value = mpz_low_word(z);
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    if (z->len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    unsigned long long m = 0;
    for (size_t a = z->len; a-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[a];
    }
    if (mpz_is_neg(z)) {
        if (m > (1ull << 63)) {
            return false;
        }
        *value = static_cast<long long>(0 - m);
    } else {
        if (m > static_cast<unsigned long long>(LLONG_MAX)) {
            return false;
        }
        *value = static_cast<long long>(m);
    }
    return true;
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf) {
    bool neg = mpz_is_neg(z);
    mpz_dbl_dig_t carry = 1; // two's complement: invert the magnitude and add one
    for (size_t b = 0; b < len; ++b) {
        size_t d = b / 2;
        mpz_dbl_dig_t v = d < z->len ? (z->dig[d] >> (8 * (b % 2))) & 0xFF : 0;
        if (neg) {
            v = (v ^ 0xFF) + carry;
            carry = v >> 8;
        }
        buf[big_endian ? len - 1 - b : b] = static_cast<byte>(v);
    }
}

zo_float_t mpz_as_float(const mpz_t *z) {
    size_t nbits = mpz_num_bits(z);
    if (nbits == 0) {
        return 0.0f;
    }
    // Keep the top 25 bits and whether anything below them is set, then round half to even
    // to 24 bits: a correctly rounded result, whatever the size.
    const unsigned int keep = 25;
    size_t shift = nbits > keep ? nbits - keep : 0;
    uint32_t top = 0;
    bool sticky = false;
    for (size_t b = nbits; b-- > shift;) {
        top = (top << 1) | ((z->dig[b / MPZ_DIG_SIZE] >> (b % MPZ_DIG_SIZE)) & 1);
    }
    for (size_t d = 0; d < shift / MPZ_DIG_SIZE && !sticky; ++d) {
        sticky = z->dig[d] != 0;
    }
    if (!sticky && shift % MPZ_DIG_SIZE != 0) {
        sticky = (z->dig[shift / MPZ_DIG_SIZE] & ((1u << (shift % MPZ_DIG_SIZE)) - 1)) != 0;
    }
    zo_float_t f;
    if (nbits <= keep) {
        f = static_cast<zo_float_t>(top); // 25 bits: the conversion itself rounds correctly
    } else {
        uint32_t mant = top >> 1;
        if ((top & 1) && (sticky || (mant & 1))) {
            mant += 1;
        }
        // beyond the float range ldexp yields infinity
        size_t e = shift + 1;
        f = e > 300 ? __builtin_inff() : __builtin_ldexpf(static_cast<zo_float_t>(mant), static_cast<int>(e));
    }
    return mpz_is_neg(z) ? -f : f;
}

size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma) {
    // digits: bits / log2(base) rounded up; log2(base) >= 1 and each step below is generous
    size_t bits = z->len * MPZ_DIG_SIZE;
    unsigned int log2b = 0;
    while ((2u << log2b) <= base) {
        ++log2b;
    }
    size_t digits = bits / log2b + 1;
    if (comma) {
        digits = zo_size_add(digits, digits / 3);
    }
    return zo_size_add(zo_size_add(digits, strlen(prefix)), 3); // sign, NUL, spare
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    zo_assert(base >= 2 && base <= 36);
    const unsigned int group = base == 10 ? 3 : 4;
    mpz_dig_t local[8];
    size_t len = z->len;
    mpz_dig_t *dig = len <= ZO_ARRAY_SIZE(local) ? local : m_new_data<mpz_dig_t>(len);
    memcpy(dig, z->dig, len * sizeof(mpz_dig_t));
    const mpz_base_chunk_t chunk = mpz_base_chunk(base);
    char *s = str;
    unsigned int n_digits = 0;
    // Digits come out least significant first; the whole text is reversed at the end.
    do {
        mpz_dbl_dig_t rem = mpn_div_dig(dig, &len, chunk.power);
        for (unsigned int c = 0; c < chunk.n_chars; ++c) {
            if (len == 0 && rem == 0 && n_digits > 0) {
                break; // no leading zeros once the value is exhausted
            }
            if (comma && n_digits > 0 && n_digits % group == 0) {
                *s++ = comma;
            }
            unsigned int d = rem % base;
            rem /= base;
            *s++ = static_cast<char>(d < 10 ? '0' + d : base_char + d - 10);
            ++n_digits;
        }
    } while (len > 0);
    if (dig != local) {
        m_free(dig);
    }
    for (size_t p = strlen(prefix); p-- > 0;) {
        *s++ = prefix[p];
    }
    if (mpz_is_neg(z)) {
        *s++ = '-';
    }
    size_t n = static_cast<size_t>(s - str);
    for (size_t a = 0, b = n - 1; a < b; ++a, --b) {
        char t = str[a];
        str[a] = str[b];
        str[b] = t;
    }
    str[n] = '\0';
    return n;
}

// Interned strings: the two constant pools from the build, run-time pools and string chunks.
//
// A qstr number is found by walking the pool chain from the newest pool back until the pool
// whose first number (total_prev_len) is not above it. Constant pools are laid out by the
// build from genhdr/qstrdefs.generated.h; run-time pools and the chunks that hold their
// strings' bytes live on the collected heap and are forgotten wholesale by qstr_reset.
#include "py/qstr.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zostate.h"

// Capacity recorded in the constant pools: the first run-time pool doubles it to 20 entries.
#define ZO_QSTR_CONST_POOL_ALLOC (10)
// Smallest run-time string chunk: short names share one chunk instead of each paying for a
// 16-byte heap block of its own.
#define ZO_QSTR_CHUNK_MIN (128)

// ---- The constant pools ----
// Each hash and length table ends in an unused 0, so an empty pool still has valid arrays.

static constexpr qstr_hash_t static_hashes[] = {
#define QDEF_SKIP_MAIN_POOL
#define QDEF(id, hash, len, str) hash,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
    0};
static constexpr qstr_len_t static_lengths[] = {
#define QDEF(id, hash, len, str) len,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
#undef QDEF_SKIP_MAIN_POOL
    0};

static constexpr qstr_hash_t main_hashes[] = {
#define QDEF_SKIP_STATIC_POOL
#define QDEF(id, hash, len, str) hash,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
    0};
static constexpr qstr_len_t main_lengths[] = {
#define QDEF(id, hash, len, str) len,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
#undef QDEF_SKIP_STATIC_POOL
    0};

static_assert(ZO_ARRAY_SIZE(static_lengths) == ZO_QSTR_STATIC_COUNT + 1,
              "the static pool's numbers are fixed: qstrs 0 to 216");
static_assert(ZO_QSTR_STATIC_COUNT == 217);
static_assert(ZO_ARRAY_SIZE(main_lengths) == ZO_QSTR_CONST_COUNT - ZO_QSTR_STATIC_COUNT + 1);
static_assert(ZO_QSTR_CONST_COUNT <= 0xFFFF, "qstrs are stored in 16 bits in most records");

// The build groups the entries of each constant pool by hash byte: a lookup compares only
// the entries that share the string's hash, in pool order, which finds the same first match
// as a scan of the whole pool (the static pool cannot be sorted) or a bisection of the
// sorted one (whose strings are distinct).
template <size_t N, typename I> struct const_pool_hash_index_t {
    I start[256 + 1]; // bucket h is entry[start[h]] up to entry[start[h + 1]]
    I entry[N];
    constexpr explicit const_pool_hash_index_t(const qstr_hash_t (&hashes)[N + 1]) : start(), entry() {
        for (size_t i = 0; i < N; ++i) {
            start[hashes[i] + 1]++;
        }
        for (size_t h = 0; h < 256; ++h) {
            start[h + 1] = static_cast<I>(start[h + 1] + start[h]);
        }
        I filled[256] = {};
        for (size_t i = 0; i < N; ++i) {
            qstr_hash_t h = hashes[i];
            entry[start[h] + filled[h]++] = static_cast<I>(i);
        }
    }
};
static constexpr size_t MAIN_POOL_COUNT = ZO_QSTR_CONST_COUNT - ZO_QSTR_STATIC_COUNT;
static_assert(ZO_QSTR_STATIC_COUNT <= UINT8_MAX, "static pool indices are bytes");
static constexpr const_pool_hash_index_t<ZO_QSTR_STATIC_COUNT, uint8_t> static_hash_index(static_hashes);
static constexpr const_pool_hash_index_t<MAIN_POOL_COUNT, uint16_t> main_hash_index(main_hashes);

// Not sorted: its order is the fixed numbering shared with compiled code files.
static const qstr_pool_t static_pool = {
    nullptr,
    0,
    0,
    ZO_QSTR_CONST_POOL_ALLOC,
    ZO_QSTR_STATIC_COUNT,
    static_hashes,
    static_lengths,
    {
#define QDEF_SKIP_MAIN_POOL
#define QDEF(id, hash, len, str) str,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
#undef QDEF_SKIP_MAIN_POOL
    },
};

// Sorted in byte order by the build, so lookups bisect it.
const qstr_pool_t zo_qstr_const_pool = {
    &static_pool,
    ZO_QSTR_STATIC_COUNT,
    1,
    ZO_QSTR_CONST_POOL_ALLOC,
    ZO_QSTR_CONST_COUNT - ZO_QSTR_STATIC_COUNT,
    main_hashes,
    main_lengths,
    {
#define QDEF_SKIP_STATIC_POOL
#define QDEF(id, hash, len, str) str,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
#undef QDEF_SKIP_STATIC_POOL
    },
};

// ---- Helpers ----

// Before qstr_init the constant pools are the whole table.
static const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = ZO_STATE_VM(last_pool);
    return pool != nullptr ? pool : &zo_qstr_const_pool;
}

// The pool holding q; q must name an existing qstr.
static const qstr_pool_t *find_pool(qstr q) {
    // Names the system knows are the commonest: no walk past the run-time pools.
    if (q < ZO_QSTR_CONST_COUNT) {
        return q < ZO_QSTR_STATIC_COUNT ? &static_pool : &zo_qstr_const_pool;
    }
    const qstr_pool_t *pool = newest_pool();
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    zo_assert(q - pool->total_prev_len < pool->len);
    return pool;
}

// True if str (len bytes) sorts after entry i of pool in byte order. Equivalent to strncmp
// over len bytes for strings without NULs, and still exact for strings that contain them.
static bool sorts_after(const char *str, size_t len, const qstr_pool_t *pool, size_t i) {
    size_t elen = pool->lengths[i];
    const byte *a = reinterpret_cast<const byte *>(str);
    const byte *b = reinterpret_cast<const byte *>(pool->qstrs[i]);
    size_t n = len < elen ? len : elen;
    // Inline: names are short and most steps differ in the first byte, so a call costs more.
    for (size_t k = 0; k < n; k++) {
        if (a[k] != b[k]) {
            return a[k] > b[k];
        }
    }
    return len > elen;
}

static size_t pool_bytes(size_t alloc) {
    return zo_size_array(sizeof(qstr_pool_t), alloc, sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}

// Room for n bytes in the current chunk, starting a new chunk if it cannot grow in place.
static char *chunk_space(size_t n) {
    char *chunk = ZO_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && ZO_STATE_VM(qstr_last_used) + n > ZO_STATE_VM(qstr_last_alloc)) {
        size_t grown = zo_size_add(ZO_STATE_VM(qstr_last_alloc), n);
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            ZO_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back; if even that fails, the chunk just keeps its size.
            (void)m_realloc_maybe(chunk, ZO_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            ZO_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n > ZO_QSTR_CHUNK_MIN ? n : ZO_QSTR_CHUNK_MIN;
        chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
        if (chunk == nullptr) {
            size = n;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        ZO_STATE_VM(qstr_last_chunk) = chunk;
        ZO_STATE_VM(qstr_last_alloc) = size;
        ZO_STATE_VM(qstr_last_used) = 0;
    }
    char *data = chunk + ZO_STATE_VM(qstr_last_used);
    ZO_STATE_VM(qstr_last_used) += n;
    return data;
}

// ---- Interface ----

void qstr_init() { qstr_reset(); }

void qstr_reset() {
    // The run-time pools and chunks went with the previous run's heap.
    ZO_STATE_VM(last_pool) = &zo_qstr_const_pool;
    ZO_STATE_VM(qstr_last_chunk) = nullptr;
    ZO_STATE_VM(qstr_last_alloc) = 0;
    ZO_STATE_VM(qstr_last_used) = 0;
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    size_t hash = 5381;
    for (const byte *top = data + len; data < top; data++) {
        hash = ((hash * 33) ^ *data) & 0xFF;
    }
    hash &= 0xFF; // the start value alone is 5381: the empty string hashes to 5
    // 0 means "not computed yet" in a str object's hash field
    return hash == 0 ? 1 : hash;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return ZO_QSTR_;
    }
    if (str_len > ZO_QSTR_LEN_MAX) {
        return ZO_QSTRnull; // no entry's length byte can match
    }
    return qstr_find_strn_hashed(str, str_len, qstr_compute_hash(reinterpret_cast<const byte *>(str), str_len));
}

qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t full_hash) {
    if (str_len == 0) {
        return ZO_QSTR_;
    }
    if (str_len > ZO_QSTR_LEN_MAX) {
        return ZO_QSTRnull;
    }
    const qstr_hash_t hash = static_cast<qstr_hash_t>(full_hash);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == &static_pool) {
            for (size_t k = static_hash_index.start[hash]; k < static_hash_index.start[hash + 1]; k++) {
                size_t i = static_hash_index.entry[k];
                if (static_lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
                    return i;
                }
            }
            continue;
        }
        if (pool == &zo_qstr_const_pool) {
            for (size_t k = main_hash_index.start[hash]; k < main_hash_index.start[hash + 1]; k++) {
                size_t i = main_hash_index.entry[k];
                if (main_lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
                    return pool->total_prev_len + i;
                }
            }
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (sorts_after(str, str_len, pool, mid)) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        // memchr finds the candidates: an 8-bit hash rules out all but about one entry in 256.
        const qstr_hash_t *hashes = pool->hashes;
        for (size_t i = lo; i <= hi; i++) {
            const void *hit = memchr(hashes + i, hash, hi - i + 1);
            if (hit == nullptr) {
                break;
            }
            i = static_cast<size_t>(static_cast<const qstr_hash_t *>(hit) - hashes);
            if (pool->lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
                return pool->total_prev_len + i;
            }
        }
    }
    return ZO_QSTRnull;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != ZO_QSTRnull) {
        return q;
    }
    if (len > ZO_QSTR_LEN_MAX) {
        zo_raise_RuntimeError(ZO_ERROR_TEXT("name too long"));
    }

    size_t n = len + 1;
    char *data = chunk_space(n);
    memcpy(data, str, len);
    data[len] = '\0';
    qstr_hash_t hash = static_cast<qstr_hash_t>(qstr_compute_hash(reinterpret_cast<const byte *>(data), len));

    // A fresh chunk is reachable only from `data` (its first byte) while the pool below is
    // allocated; `data` stays live on the C stack, which the collector scans.
    const qstr_pool_t *last = newest_pool();
    qstr_pool_t *pool;
    // The constant pools are never written, whatever their fill.
    if (last->len >= last->alloc || last == &zo_qstr_const_pool) {
        size_t alloc = zo_size_mul(last->alloc, 2);
        size_t bytes = pool_bytes(alloc);
        pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
        if (pool == nullptr) {
            ZO_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        pool->prev = last;
        pool->total_prev_len = last->total_prev_len + last->len;
        pool->is_sorted = 0;
        pool->alloc = alloc;
        pool->len = 0;
        pool->hashes = reinterpret_cast<const qstr_hash_t *>(&pool->qstrs[alloc]);
        pool->lengths = pool->hashes + alloc;
        ZO_STATE_VM(last_pool) = pool;
    } else {
        pool = const_cast<qstr_pool_t *>(last); // a run-time pool: heap memory we made
    }

    size_t at = pool->len;
    const_cast<qstr_hash_t *>(pool->hashes)[at] = hash;
    const_cast<qstr_len_t *>(pool->lengths)[at] = static_cast<qstr_len_t>(len);
    pool->qstrs[at] = data;
    pool->len = at + 1;
    return pool->total_prev_len + at;
}

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->hashes[q - pool->total_prev_len];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const byte *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return reinterpret_cast<const byte *>(pool->qstrs[i]);
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    // Run-time pools only: the constant pools cost no RAM.
    for (const qstr_pool_t *pool = ZO_STATE_VM(last_pool); pool != nullptr && pool != &zo_qstr_const_pool;
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += pool_bytes(pool->alloc);
    }
    *n_total_bytes += *n_str_data_bytes;
}

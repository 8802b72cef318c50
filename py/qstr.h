// Interned strings: names handled as small numbers (qstrs), in flash pools and run-time pools.
#pragma once

#include "py/misc.h"

// qstr numbers. The static pool's numbering is fixed (compiled files share it); the main
// pool is sorted and numbered by the build. Both come from tools/makeqstrdata.py, which
// collects every ZO_QSTR_<name> in the sources and the strings listed in py/qstrdefs.h.
enum : uint16_t {
#define QDEF(id, hash, len, str) id,
#include "genhdr/qstrdefs.generated.h"
#undef QDEF
    ZO_QSTRnumber_of,
};

typedef size_t qstr;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

#define ZO_QSTRnull (0)
#define ZO_QSTR_LEN_MAX (255)

// A chain of pools, newest first. Constant pools live in flash; run-time pools on the heap.
struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[];
};
static_assert(sizeof(qstr_pool_t) == 24, "a run-time pool is one block of 24 + 6 * alloc bytes");

extern const qstr_pool_t zo_qstr_const_pool; // the main constant pool (its prev is the static pool)

void qstr_init();
void qstr_reset();

size_t qstr_compute_hash(const byte *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len); // 0 if not interned; never allocates
// The same for a caller that has the bytes' hash already (qstr_compute_hash of them).
qstr qstr_find_strn_hashed(const char *str, size_t str_len, size_t hash);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

size_t qstr_hash(qstr q);
const char *qstr_str(qstr q);
size_t qstr_len(qstr q);
const byte *qstr_data(qstr q, size_t *len);

// Statistics for the gc/mem modules: pools, qstrs, bytes of string data, total bytes.
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);

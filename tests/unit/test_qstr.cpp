// Tests of the interned-string table: fixed numbering, hashing, lookup and run-time pools.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "py/zostate.h"

namespace {

// The static pool as compiled code files number it; a change here breaks every such file.
const char *const kStaticPool[] = {
    nullptr, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "NameError",
    "NoneType", "NotImplementedError", "OSError", "OverflowError", "RuntimeError",
    "StopIteration", "SyntaxError", "SystemExit", "TypeError", "ValueError",
    "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool", "builtins",
    "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod", "clear", "close",
    "const", "copy", "count", "dict", "dir", "divmod", "end", "endswith", "eval", "exec",
    "extend", "find", "format", "from_bytes", "get", "getattr", "globals", "hasattr", "hash",
    "id", "index", "insert", "int", "isalpha", "isdigit", "isinstance", "islower", "isspace",
    "issubclass", "isupper", "items", "iter", "join", "key", "keys", "len", "list", "little",
    "locals", "lower", "lstrip", "main", "map", "zorvan", "next", "object", "open", "ord",
    "pop", "popitem", "pow", "print", "range", "read", "readinto", "readline", "remove",
    "replace", "repr", "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self",
    "send", "sep", "set", "setattr", "setdefault", "sort", "sorted", "split", "start",
    "startswith", "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw",
    "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value", "values", "write",
    "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__", "__radd__",
    "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__",
    "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
};
// The count includes the null entry at 0, which makes each index equal to its qstr number. An
// entry added or lost would shift the numbers after it.
static_assert(sizeof(kStaticPool) / sizeof(kStaticPool[0]) == 217);

// Heap for the run-time pools; no port areas are needed at this size.
alignas(16) uint8_t g_heap[64 * 1024];
// Set from a frame near the top of the stack, so a collection inside a test sees every frame.
char *g_stack_top;
// The constant exists for the side effect of its initialiser, which runs during static
// initialisation, before a fixture reads g_stack_top.
[[maybe_unused]] const bool g_stack_top_set = [] {
    g_stack_top = static_cast<char *>(__builtin_frame_address(0));
    return true;
}();

// The message an exception was raised with: its one str argument.
std::string exception_text(zo_obj_t exc) {
    const zo_obj_exception_t *e = ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc);
    // An exception may carry no arguments at all, so the pointer is checked before the count.
    if (e->args == nullptr || e->args->len != 1) {
        return "<no single argument>";
    }
    size_t len;
    const char *data = zo_obj_str_get_data(e->args->items[0], &len);
    return std::string(data, len);
}

// Interns (str, len) and returns the exception raised, or ZO_OBJ_NULL.
zo_obj_t intern_raises(const char *str, size_t len, qstr *out) {
    // nlr_push returns 0 on the first pass and comes back with another value if something raises.
    // On the normal path nlr_pop must run before the return, since the buffer lives in this frame.
    // When the call raises, *out keeps its old value.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *out = qstr_from_strn(str, len);
        nlr_pop();
        return ZO_OBJ_NULL;
    }
    return static_cast<zo_obj_t>(nlr.ret_val);
}

size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

class QstrRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        // The stack bounds and the heap are set first, since zo_init starts the run on top of
        // them.
        zo_stack_set_top(g_stack_top);
        zo_stack_set_limit(256 * 1024);
        gc_init(g_heap, g_heap + sizeof(g_heap));
        zo_init(); // a fresh run's state, which starts the interned strings afresh
    }
    void TearDown() override {
        // The run-time pools live in g_heap, so the table must let go of them before the heap is
        // closed.
        qstr_reset();
        gc_deinit();
    }
    // A name that no source of the firmware uses.
    static std::string fresh(int i) { return "qstr_test_name_" + std::to_string(i); }
};

TEST(QstrStatic, FixedNumberingAndConstants) {
    qstr_reset();
    // Starts at 1 because 0 is no name: it is what a failed lookup returns.
    for (size_t q = 1; q < 217; q++) {
        const char *s = kStaticPool[q];
        size_t n = strlen(s);
        EXPECT_STREQ(qstr_str(q), s) << q;
        EXPECT_EQ(qstr_len(q), n) << q;
        EXPECT_EQ(qstr_hash(q), qstr_compute_hash(reinterpret_cast<const byte *>(s), n)) << q;
        EXPECT_EQ(qstr_find_strn(s, n), q) << s;
    }
    EXPECT_EQ(ZO_QSTRnull, 0);
    EXPECT_EQ(ZO_QSTR_, 1u);
    EXPECT_EQ(ZO_QSTR__0x0a_, 3u);
    EXPECT_EQ(ZO_QSTR__lt_module_gt_, 7u);
    EXPECT_EQ(ZO_QSTR_utf_hyphen_8, 161u);
    EXPECT_EQ(ZO_QSTR___rrshift__, 208u);
    EXPECT_EQ(ZO_QSTR___rshift__, 209u);
    EXPECT_EQ(ZO_QSTR___rsub__, 210u);
    EXPECT_EQ(ZO_QSTR___xor__, 216u);
    EXPECT_EQ(ZO_QSTR_STATIC_COUNT, 217);
    // A pool numbers its names from total_prev_len, so the sorted pool starts at 217, right after
    // the static pool it links to.
    EXPECT_EQ(zo_qstr_const_pool.total_prev_len, 217u);
    EXPECT_EQ(zo_qstr_const_pool.prev->len, 217u);
    // The order of the static pool is fixed by its numbering, not by its text, so a search that
    // relies on sorting would miss names in it.
    EXPECT_FALSE(zo_qstr_const_pool.prev->is_sorted);
}

TEST(QstrStatic, HashMatchesModel) {
    // Computed by a Python model of the hash: 5381, then h = (h * 33) ^ b over 8 bits.
    struct Case {
        const char *s;
        // The length is given apart from the text because some cases contain NUL bytes.
        size_t n;
        // For "a", 5381 is 5 in 8 bits, 5 * 33 is 165, and 165 ^ 97 is 196. For "\0E" the first
        // byte leaves 165, 165 * 33 is 69 in 8 bits, and 69 ^ 69 is 0, which becomes 1.
        size_t hash;
    } cases[] = {
        {"", 0, 5}, {"a", 1, 196}, {"__xor__", 7, 32}, {"hello world", 11, 69},
        {"a\0b", 3, 166}, {"\xff\xfe", 2, 100}, {"\0E", 2, 1}, // 0 is reserved: becomes 1
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>(c.s), c.n), c.hash) << c.s;
    }
}

TEST(QstrStatic, MainPoolSortedAndFound) {
    qstr_reset();
    const qstr_pool_t &pool = zo_qstr_const_pool;
    ASSERT_TRUE(pool.is_sorted);
    EXPECT_EQ(pool.len, size_t(ZO_QSTR_CONST_COUNT - 217));
    for (size_t i = 0; i < pool.len; i++) {
        const char *s = pool.qstrs[i];
        size_t n = pool.lengths[i];
        if (i > 0) {
            const char *p = pool.qstrs[i - 1];
            size_t pn = pool.lengths[i - 1];
            // Compares the common length first; if that is equal, the shorter name must come
            // first, as "a" before "ab". Equal neighbours fail too, so this also rules out
            // duplicates within the pool.
            int c = memcmp(p, s, pn < n ? pn : n);
            EXPECT_TRUE(c < 0 || (c == 0 && pn < n)) << p << " before " << s;
        }
        EXPECT_EQ(s[n], '\0');
        EXPECT_EQ(pool.hashes[i], qstr_compute_hash(reinterpret_cast<const byte *>(s), n));
        EXPECT_EQ(qstr_find_strn(s, n), 217 + i) << s;
        // A number below 217 would mean that the same text has two numbers, which breaks comparing
        // names by number.
        EXPECT_GE(qstr_find_strn(s, n), 217u) << "duplicate of a static entry: " << s;
    }
}

TEST(QstrStatic, LookupMisses) {
    qstr_reset();
    // Proper prefixes and extensions of interned names are not themselves interned.
    EXPECT_EQ(qstr_find_strn("app", 3), 0u);
    EXPECT_EQ(qstr_find_strn("appendx", 7), 0u);
    // The length decides, not the terminator: five bytes of "append" are "appen".
    EXPECT_EQ(qstr_find_strn("append", 5), 0u);
    // The NUL counts as a seventh byte, so this is a different string from the interned one.
    EXPECT_EQ(qstr_find_strn("append\0", 7), 0u);
    EXPECT_EQ(qstr_find_strn("append", 6), ZO_QSTR_append);
    EXPECT_EQ(qstr_find_strn("", 0), ZO_QSTR_);
    EXPECT_EQ(qstr_find_strn("\xff\xff\xff", 3), 0u); // after every entry of the sorted pool
}

TEST_F(QstrRuntime, EmptyAndExistingNamesAllocateNothing) {
    // Taken before the calls, so that even a single allocation would show in the comparison below.
    size_t used = heap_used();
    EXPECT_EQ(qstr_from_strn("", 0), ZO_QSTR_);
    EXPECT_EQ(qstr_from_str("append"), ZO_QSTR_append);
    EXPECT_EQ(qstr_from_str("__xor__"), ZO_QSTR___xor__);
    EXPECT_EQ(heap_used(), used);
    EXPECT_EQ(ZO_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(ZO_STATE_VM(last_pool), &zo_qstr_const_pool);
}

TEST_F(QstrRuntime, WorksBeforeInitFromConstantPools) {
    // Message texts may be printed before the first run starts the table.
    ZO_STATE_VM(last_pool) = nullptr;
    EXPECT_STREQ(qstr_str(ZO_QSTR_KeyboardInterrupt), "KeyboardInterrupt");
    EXPECT_EQ(qstr_find_strn("append", 6), ZO_QSTR_append);
    // Puts the pool pointer back, since the null was written over the state that zo_init had set
    // up.
    qstr_reset();
}

TEST_F(QstrRuntime, InternsAndFindsRunTimeNames) {
    qstr a = qstr_from_str("qstr_test_alpha");
    qstr b = qstr_from_strn("a\0b", 3); // bytes after a NUL count
    qstr c = qstr_from_strn("\x01", 1); // not a name any source interns
    // Run-time numbers follow directly after the last constant one.
    EXPECT_EQ(a, qstr(ZO_QSTR_CONST_COUNT));
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // Interning a known text again must return its first number, since names are compared by
    // number.
    EXPECT_EQ(qstr_from_str("qstr_test_alpha"), a);
    EXPECT_EQ(qstr_find_strn("a\0b", 3), b);
    EXPECT_EQ(qstr_find_strn("qstr_test_alph", 14), 0u);
    size_t len;
    const byte *data = qstr_data(b, &len);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(memcmp(data, "a\0b", 4), 0); // with its terminator
    // The same value as in the model's table for "a\0b": the stored hash covers the bytes after
    // the NUL.
    EXPECT_EQ(qstr_hash(b), 166u);
    // Short names share one chunk, back to back with their terminators.
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 16);
    EXPECT_EQ(qstr_str(c), qstr_str(b) + 4);
    // Lengths with their terminators: 15 + 1, 3 + 1 and 1 + 1 make 22 bytes in the chunk.
    EXPECT_EQ(ZO_STATE_VM(qstr_last_used), 16u + 4 + 2);
    EXPECT_GE(ZO_STATE_VM(qstr_last_alloc), 128u);
}

TEST_F(QstrRuntime, SameHashDistinctStrings) {
    // Both texts hash to 180. If the hash function changes and they no longer collide, the test
    // stops here instead of passing without testing anything.
    ASSERT_EQ(qstr_compute_hash(reinterpret_cast<const byte *>("qaa"), 3),
              qstr_compute_hash(reinterpret_cast<const byte *>("qii"), 3));
    qstr a = qstr_from_str("qaa");
    qstr b = qstr_from_str("qii");
    EXPECT_NE(a, b);
    EXPECT_EQ(qstr_find_strn("qaa", 3), a);
    EXPECT_EQ(qstr_find_strn("qii", 3), b);
    EXPECT_STREQ(qstr_str(b), "qii");
}

TEST_F(QstrRuntime, LengthLimit) {
    // 255 bytes is the longest name allowed, so the two strings lie on either side of the limit.
    std::string s255(255, 'n');
    std::string s256(256, 'n');
    qstr q = 0;
    EXPECT_EQ(intern_raises(s255.data(), 255, &q), ZO_OBJ_NULL);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(std::string(qstr_str(q)), s255);

    // The state is recorded between the two calls, so that the rejected name can be shown to leave
    // pool, count and chunk as they were.
    const qstr_pool_t *pool = ZO_STATE_VM(last_pool);
    size_t pool_len = pool->len;
    size_t used = ZO_STATE_VM(qstr_last_used);
    zo_obj_t exc = intern_raises(s256.data(), 256, &q);
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_RuntimeError);
    EXPECT_EQ(exception_text(exc), "name too long");
    EXPECT_EQ(ZO_STATE_VM(last_pool), pool); // nothing changed
    EXPECT_EQ(pool->len, pool_len);
    EXPECT_EQ(ZO_STATE_VM(qstr_last_used), used);
}

TEST_F(QstrRuntime, PoolsGrowWithContinuousNumbers) {
    qstr first = 0;
    // Twenty names exactly fill the first run-time pool, so the next one has to open another.
    for (int i = 0; i < 20; i++) {
        qstr q = qstr_from_str(fresh(i).c_str());
        if (i == 0) {
            first = q;
        }
        EXPECT_EQ(q, first + i);
    }
    const qstr_pool_t *pool20 = ZO_STATE_VM(last_pool);
    EXPECT_EQ(pool20->alloc, 20u);
    EXPECT_EQ(pool20->len, 20u);
    EXPECT_EQ(pool20->total_prev_len, size_t(ZO_QSTR_CONST_COUNT));
    EXPECT_EQ(pool20->prev, &zo_qstr_const_pool);

    // A full pool is not moved or enlarged: a new one with twice the room links back to it, so
    // earlier numbers stay valid.
    qstr q21 = qstr_from_str(fresh(20).c_str());
    EXPECT_EQ(q21, first + 20);
    const qstr_pool_t *pool40 = ZO_STATE_VM(last_pool);
    EXPECT_EQ(pool40->alloc, 40u);
    EXPECT_EQ(pool40->len, 1u);
    EXPECT_EQ(pool40->prev, pool20);
    // The twenty-first name has index 0 in this pool, so its number is total_prev_len itself,
    // first + 20.
    EXPECT_EQ(pool40->total_prev_len, first + 20);
    // The expected size is 24 bytes plus 6 per name: 264 for 40 names, rounded up to 272.
    EXPECT_EQ(gc_nbytes(pool40), size_t(ZO_ALIGN_UP(24 + 6 * 40, 16)));

    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    // The constant pools are not counted: two run-time pools hold the 21 names.
    EXPECT_EQ(n_pool, 2u);
    EXPECT_EQ(n_qstr, 21u);

    // Chunks and pools are reachable only through the pool chain: a collection and fresh
    // allocations over any freed memory must leave every name intact.
    gc_collect();
    for (int i = 0; i < 64; i++) {
        // The pattern overwrites memory that the collection may have freed, so a name lost by
        // mistake would no longer read back.
        memset(m_malloc(48), 0xA5, 48);
    }
    for (int i = 0; i <= 20; i++) {
        std::string s = fresh(i);
        EXPECT_STREQ(qstr_str(first + i), s.c_str());
        EXPECT_EQ(qstr_find_strn(s.data(), s.size()), first + i);
    }
}

TEST_F(QstrRuntime, LongNameGetsChunkOfItsOwnSize) {
    qstr_from_str("qstr_test_short"); // opens a 128-byte chunk
    std::string big(200, 'L');
    qstr q = qstr_from_strn(big.data(), big.size());
    EXPECT_EQ(std::string(qstr_str(q)), big);
    // 200 bytes and a terminator. Had the name joined the first chunk, the count would be 16 +
    // 201, or 217.
    EXPECT_EQ(ZO_STATE_VM(qstr_last_used), 201u);
    EXPECT_GE(ZO_STATE_VM(qstr_last_alloc), 201u);
}

TEST_F(QstrRuntime, ResetForgetsRunTimeNames) {
    qstr q = qstr_from_str("qstr_test_forgotten");
    qstr_from_str("qstr_test_other");
    // The table is reset before the heap is rebuilt, because its pools lie in memory that the next
    // two calls wipe.
    qstr_reset();
    gc_deinit();
    gc_init(g_heap, g_heap + sizeof(g_heap));
    EXPECT_EQ(qstr_find_strn("qstr_test_forgotten", 19), 0u);
    // This name was second before the reset and is first now, so it gets the number that the
    // forgotten name had.
    EXPECT_EQ(qstr_from_str("qstr_test_other"), q); // numbering starts again
    EXPECT_EQ(qstr_find_strn("qstr_test_forgotten", 19), 0u);
    EXPECT_EQ(qstr_find_strn("append", 6), ZO_QSTR_append);
}

TEST_F(QstrRuntime, LockedHeapRaisesMemoryError) {
    gc_lock();
    qstr q = 0;
    zo_obj_t exc = intern_raises("qstr_test_locked", 16, &q);
    // Unlocks before the checks, since a failing ASSERT leaves the test at once and would skip it.
    gc_unlock();
    ASSERT_NE(exc, ZO_OBJ_NULL);
    // A locked heap cannot hold a message: the type is what the caller sees.
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_MemoryError);
    // The failed call leaves nothing behind: the name cannot be found and no run-time pool was
    // added.
    EXPECT_EQ(qstr_find_strn("qstr_test_locked", 16), 0u);
    EXPECT_EQ(ZO_STATE_VM(last_pool), &zo_qstr_const_pool);
}

} // namespace

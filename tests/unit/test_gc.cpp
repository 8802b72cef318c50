// Unit tests of the collected heap, the frame stack and the C-stack check.
//
// Each test sets up its own heap over a static buffer. Objects a test expects to die are
// made in helpers that hand back only a disguised address (hide), and the stack below the
// test is wiped before collecting, so that no stale copy of a pointer keeps them alive
// (the stack scan is conservative). Root slots are words of the interpreter state.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "py/gc.h"
#include "py/gc_regs.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "py/zostate.h"
#include "supervisor/shared/safe_mode.h"

// ---- Test doubles: weak, so the real definitions win once they are linked in ----

void port_heap_init();
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);

namespace {

// A small first-fit port heap over a static region the size of the board's.
constexpr size_t kFakePortHeapSize = ZO_PORT_HEAP_SIZE;
constexpr size_t kFakePortAlign = 8;
alignas(16) byte fake_port_region[kFakePortHeapSize];
struct fake_port_block_t {
    size_t off;
    size_t len;
};
fake_port_block_t fake_port_blocks[64];
size_t fake_port_count;

size_t fake_port_gap_after(size_t i) { // free bytes after block i - 1 (i = 0: from the start)
    size_t from = i == 0 ? 0 : fake_port_blocks[i - 1].off + fake_port_blocks[i - 1].len;
    from = ZO_ALIGN_UP(from, kFakePortAlign);
    size_t to = i == fake_port_count ? kFakePortHeapSize : fake_port_blocks[i].off;
    return to > from ? to - from : 0;
}

void fake_print_strn(void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }

zo_obj_t fake_fun_builtin_1_call(zo_obj_t fun, size_t n_args, size_t, const zo_obj_t *args) {
    EXPECT_EQ(n_args, 1u);
    return ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(fun)->fun._1(args[0]);
}

} // namespace

__attribute__((weak)) void port_heap_init() { fake_port_count = 0; }

__attribute__((weak)) void *port_malloc(size_t size, bool) {
    if (fake_port_count == ZO_ARRAY_SIZE(fake_port_blocks)) {
        return nullptr;
    }
    for (size_t i = 0; i <= fake_port_count; ++i) {
        if (fake_port_gap_after(i) >= size) {
            size_t off = i == 0 ? 0 : fake_port_blocks[i - 1].off + fake_port_blocks[i - 1].len;
            off = ZO_ALIGN_UP(off, kFakePortAlign);
            memmove(&fake_port_blocks[i + 1], &fake_port_blocks[i], (fake_port_count - i) * sizeof(fake_port_block_t));
            fake_port_blocks[i] = {off, size};
            ++fake_port_count;
            return fake_port_region + off;
        }
    }
    return nullptr;
}

__attribute__((weak)) void port_free(void *ptr) {
    for (size_t i = 0; i < fake_port_count; ++i) {
        if (fake_port_region + fake_port_blocks[i].off == ptr) {
            memmove(&fake_port_blocks[i], &fake_port_blocks[i + 1], (fake_port_count - i - 1) * sizeof(fake_port_block_t));
            --fake_port_count;
            return;
        }
    }
    ADD_FAILURE() << "port_free of a block the port heap did not give";
}

__attribute__((weak)) size_t gc_get_max_new_split() {
    size_t best = 0;
    for (size_t i = 0; i <= fake_port_count; ++i) {
        best = std::max(best, fake_port_gap_after(i));
    }
    return best;
}

extern const zo_print_t zo_plat_print __attribute__((weak));
const zo_print_t zo_plat_print = {nullptr, fake_print_strn};

__attribute__((weak)) int zo_printf(const zo_print_t *print, const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    print->print_strn(print->data, buf, strlen(buf));
    return n;
}

__attribute__((weak)) void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "test double: reset into safe mode %d\n", static_cast<int>(reason));
    abort();
}

// The method lookup and call a native type with a locals dict needs.
__attribute__((weak)) void zo_load_method_maybe(zo_obj_t base, qstr attr, zo_obj_t *dest) {
    dest[0] = dest[1] = ZO_OBJ_NULL;
    const zo_obj_type_t *type = zo_obj_get_type(base);
    if (!ZO_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return;
    }
    zo_map_t *map = const_cast<zo_map_t *>(&ZO_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
    zo_map_elem_t *elem = zo_map_lookup(map, ZO_OBJ_NEW_QSTR(attr), ZO_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        dest[1] = base;
    }
}

__attribute__((weak)) zo_obj_t zo_call_method_n_kw(size_t n_args, size_t n_kw, const zo_obj_t *args) {
    const zo_obj_type_t *type = zo_obj_get_type(args[0]);
    if (args[1] == ZO_OBJ_NULL) {
        return ZO_OBJ_TYPE_GET_SLOT(type, call)(args[0], n_args, n_kw, args + 2);
    }
    return ZO_OBJ_TYPE_GET_SLOT(type, call)(args[0], n_args + 1, n_kw, args + 1);
}

extern const zo_obj_type_t zo_type_type __attribute__((weak));
ZO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(zo_type_type, ZO_QSTR_type, ZO_TYPE_FLAG_NONE);
extern const zo_obj_type_t zo_type_fun_builtin_1 __attribute__((weak));
ZO_DEFINE_CONST_OBJ_TYPE(zo_type_fun_builtin_1, ZO_QSTR_object, ZO_TYPE_FLAG_BINDS_SELF | ZO_TYPE_FLAG_NATIVE_FUN,
                         call, fake_fun_builtin_1_call);

// ---- Helpers ----

namespace {

constexpr size_t kBlock = ZO_BYTES_PER_GC_BLOCK;
constexpr uintptr_t kHideMask = 0x5A5A5A5A; // makes an address odd: no longer a heap pointer

// Out of line, so that the plain address exists only in frames below the test body.
__attribute__((noinline)) uintptr_t hide(const void *p) { return reinterpret_cast<uintptr_t>(p) ^ kHideMask; }
__attribute__((noinline)) void *unhide(uintptr_t h) { return reinterpret_cast<void *>(h ^ kHideMask); }

// Live iff its block is still the head of an allocation.
__attribute__((noinline)) bool is_allocated(uintptr_t hidden) { return gc_nbytes(unhide(hidden)) != 0; }

// Root slots the collector scans: words of the interpreter state's root area.
zo_obj_t &root(size_t i) { return ZO_STATE_VM(readline_hist)[i]; }
constexpr size_t kRoots = ZO_READLINE_HIST_SIZE;

// Stack wiped below a collection: dead frames of helpers there may hold stale pointers,
// and the collection's own frames (padding included) land on that memory.
constexpr size_t kWipeBytes = 32 * 1024;

__attribute__((noinline)) void touch_stack_below() {
    volatile byte junk[kWipeBytes]; // makes sure the stack reaches that far
    for (size_t i = 0; i < sizeof(junk); ++i) {
        junk[i] = 0;
    }
}

// Clears every word below the caller's stack pointer without using that stack itself.
// Inline, so that the frames the caller makes next (frame padding included) land on
// cleared memory.
#if defined(__i386__)
#define WIPE_STACK_BELOW_HERE()                                                   \
    __asm__ volatile("movl %%esp, %%edi\n\t"                                     \
                     "subl %0, %%edi\n\t"                                        \
                     "xorl %%eax, %%eax\n\t"                                     \
                     "cld\n\t"                                                   \
                     "rep stosl\n\t"                                             \
                     :                                                            \
                     : "i"(kWipeBytes), "c"(kWipeBytes / 4)                       \
                     : "eax", "edi", "memory")
#else
#define WIPE_STACK_BELOW_HERE() ((void)0)
#endif

__attribute__((noinline, no_sanitize_address)) void *alloc_clean(size_t n_bytes) {
    touch_stack_below();
    WIPE_STACK_BELOW_HERE();
    return gc_alloc(n_bytes, 0);
}

// Test bodies hold no raw pointer to an object they expect to die (their own frame is
// scanned); helpers that touched such pointers ran below and are wiped here.
__attribute__((noinline, no_sanitize_address)) void collect_clean() {
    touch_stack_below();
    WIPE_STACK_BELOW_HERE();
    gc_collect();
}

// A node of a singly linked chain: the link first, then payload.
struct node_t {
    node_t *next;
    uintptr_t value;
};

// A chain of n nodes built backwards (each new node points at the one before); returns
// the last made, which reaches all the others.
node_t *make_chain(size_t n, size_t node_bytes = sizeof(node_t)) {
    node_t *head = nullptr;
    for (size_t i = 0; i < n; ++i) {
        node_t *node = static_cast<node_t *>(gc_alloc(node_bytes, 0));
        if (node == nullptr) {
            return head;
        }
        node->next = head;
        node->value = i;
        head = node;
    }
    return head;
}

size_t chain_length_intact(const node_t *head, size_t n) {
    size_t count = 0;
    for (; head != nullptr; head = head->next) {
        if (head->value != n - 1 - count || gc_nbytes(head) == 0) {
            return SIZE_MAX;
        }
        ++count;
    }
    return count;
}

size_t area_count() {
    size_t n = 0;
    for (zo_state_mem_area_t *a = &ZO_STATE_MEM(area); a != nullptr; a = a->next) {
        ++n;
    }
    return n;
}

size_t area_blocks(const zo_state_mem_area_t *a) { return a->gc_alloc_table_byte_len * 4; }

// Catches a raise: returns the exception, or null if fn returned normally.
template <typename F> zo_obj_t catch_raise(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return ZO_OBJ_NULL;
    }
    return ZO_OBJ_FROM_PTR(nlr.ret_val);
}

std::string exception_message(zo_obj_t exc) {
    zo_obj_exception_t *e = ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc);
    if (e->args == nullptr || e->args->len != 1 || !zo_obj_is_type(e->args->items[0], &zo_type_str)) {
        return "";
    }
    zo_obj_str_t *s = ZO_OBJ_TO_PTR<zo_obj_str_t>(e->args->items[0]);
    return std::string(reinterpret_cast<const char *>(s->data), s->len);
}

} // namespace

// ---- Fixture ----

class GcTest : public ::testing::Test {
  protected:
    // Each heap is placed after the previous test's, so that stale words an earlier test left
    // on the stack (the scan is conservative) cannot point into this test's blocks.
    static constexpr size_t kHeapSpaceSize = 2 * 1024 * 1024; // all tests of a run, without reuse
    static constexpr size_t kMaxHeap = 64 * 1024;
    alignas(4096) static inline byte heap_space[kHeapSpaceSize];
    static inline size_t heap_next = 0;

    void SetUp() override {
        memcpy(static_cast<void *>(&saved_), &zo_state_ctx, sizeof(saved_));
        // Nothing left by earlier tests may look like a root into this test's heap.
        byte *roots_from = reinterpret_cast<byte *>(&zo_state_ctx.thread.dict_locals);
        byte *roots_to = reinterpret_cast<byte *>(&zo_state_ctx.vm.qstr_last_used + 1);
        memset(roots_from, 0, static_cast<size_t>(roots_to - roots_from));
        ZO_STATE_THREAD(pystack_start) = ZO_STATE_THREAD(pystack_cur) = ZO_STATE_THREAD(pystack_end) = nullptr;
        // Scan the whole of this thread's stack: the test's own frames lie anywhere on it.
        pthread_attr_t attr;
        void *stack_low;
        size_t stack_size;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        ASSERT_EQ(pthread_attr_getstack(&attr, &stack_low, &stack_size), 0);
        pthread_attr_destroy(&attr);
        zo_stack_set_top(static_cast<byte *>(stack_low) + stack_size);
        zo_stack_set_limit(0);
        port_heap_init();
        port_free_at_start_ = gc_get_max_new_split();
    }

    void TearDown() override {
        if (heap_started_) {
            gc_deinit();
        }
        for (size_t i = 0; i < n_hogs_; ++i) {
            port_free(hogs_[i]);
        }
        memcpy(static_cast<void *>(&zo_state_ctx), &saved_, sizeof(saved_));
    }

    // Fresh memory for a heap of `bytes`, dirtied, so that zeroing on allocation is observable.
    static byte *fresh_heap_memory(size_t bytes) {
        EXPECT_LE(bytes, kMaxHeap);
        if (heap_next + kMaxHeap > kHeapSpaceSize) {
            heap_next = 0;
        }
        byte *base = heap_space + heap_next;
        heap_next += ZO_ALIGN_UP(bytes, 4096);
        memset(base, 0xCC, bytes);
        return base;
    }

    byte *start_heap(size_t bytes) {
        byte *base = fresh_heap_memory(bytes);
        gc_init(base, base + bytes);
        heap_started_ = true;
        return base;
    }

    // Takes port memory until at most `leave` bytes can be had for a new area.
    void hog_port_heap(size_t leave) {
        while (n_hogs_ < ZO_ARRAY_SIZE(hogs_)) {
            size_t avail = gc_get_max_new_split();
            if (avail <= leave) {
                return;
            }
            void *p = port_malloc(avail - leave, false);
            ASSERT_NE(p, nullptr);
            hogs_[n_hogs_++] = p;
        }
    }

    size_t port_free_at_start_ = 0;

  private:
    zo_state_ctx_t saved_;
    bool heap_started_ = false;
    void *hogs_[16];
    size_t n_hogs_ = 0;
};

// ---- Layout and block accounting ----

TEST_F(GcTest, AreaLayoutFollowsTheTableCostFormula) {
    struct {
        size_t bytes;
        size_t atb_len;
    } cases[] = {
        {8192, 124},  // the board's first area: 496 blocks
        {1024, 15},   // (1023 * 8) / 528
        {16 * 67, 16},
        {64 * 1024, 992},
    };
    for (auto &c : cases) {
        byte *base = start_heap(c.bytes);
        const zo_state_mem_area_t &a = ZO_STATE_MEM(area);
        EXPECT_EQ(a.gc_alloc_table_byte_len, c.atb_len) << c.bytes;
        EXPECT_EQ(a.gc_pool_end, base + c.bytes);
        EXPECT_EQ(a.gc_pool_start, base + c.bytes - 64 * c.atb_len);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.gc_pool_start) % kBlock, 0u);
        EXPECT_EQ(a.gc_finaliser_table_start, base + c.atb_len + 1);
        EXPECT_LE(a.gc_collect_table_start + (c.atb_len * 4 + 7) / 8, a.gc_pool_start);
        gc_deinit();
    }
}

TEST_F(GcTest, AreaWhoseTablesWouldTouchThePoolGetsOneTableByteLess) {
    // 67 bytes from a 16-aligned end: the formula gives one ATB byte, but its 4 table bytes
    // and 64 pool bytes need 68. The area must still work and keep tables out of the pool.
    byte *end = fresh_heap_memory(1024) + 1024;
    byte *start = end - 67;
    gc_init(start, end);
    const zo_state_mem_area_t &a = ZO_STATE_MEM(area);
    EXPECT_EQ(a.gc_alloc_table_byte_len, 0u);
    EXPECT_FALSE(gc_alloc_possible());
    memset(&ZO_STATE_MEM(area), 0, sizeof(zo_state_mem_area_t));

    start = end - 16 * 9 - 1; // 145 bytes: two ATB bytes fit with room to spare
    gc_init(start, end);
    EXPECT_EQ(a.gc_alloc_table_byte_len, 2u);
    EXPECT_LE(a.gc_collect_table_start + 1, a.gc_pool_start);
    memset(&ZO_STATE_MEM(area), 0, sizeof(zo_state_mem_area_t));
}

TEST_F(GcTest, RequestsRoundUpToBlocksAndComeBackZeroed) {
    start_heap(8192);
    struct {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {1000, 63}};
    for (auto &c : cases) {
        byte *p = static_cast<byte *>(gc_alloc(c.bytes, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kBlock, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * kBlock) << c.bytes;
        for (size_t i = 0; i < c.blocks * kBlock; ++i) {
            ASSERT_EQ(p[i], 0) << c.bytes << " byte " << i;
        }
        memset(p, 0xEE, c.blocks * kBlock); // dirty, so reuse must zero again
        gc_free(p);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(m_malloc(0), nullptr); // no MemoryError for nothing
    EXPECT_EQ(gc_alloc(SIZE_MAX, 0), nullptr);
}

TEST_F(GcTest, InfoCountsAllocationsAndFreeRuns) {
    start_heap(1024); // 60 blocks
    root(0) = gc_alloc(16, 0);
    root(1) = gc_alloc(32, 0);
    root(2) = gc_alloc(80, 0);
    root(3) = gc_alloc(16, 0);
    root(4) = gc_alloc(16, 0);
    gc_free(root(3));
    root(3) = ZO_OBJ_NULL;
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, 60 * kBlock);
    EXPECT_EQ(info.used, 9 * kBlock);
    EXPECT_EQ(info.free, 51 * kBlock);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_free, 50u);
    EXPECT_EQ(info.max_new_split, gc_get_max_new_split());
    EXPECT_EQ(gc_module_mem_alloc(), info.used);
    EXPECT_EQ(gc_module_mem_free(), info.free + gc_get_max_new_split());
}

TEST_F(GcTest, SingleBlockSearchResumesAfterFreeAndSkipsFullAreas) {
    start_heap(1024);
    void *blocks[60];
    for (auto &b : blocks) {
        b = gc_alloc(1, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        ASSERT_NE(b, nullptr);
    }
    gc_module_disable(); // a full heap must fail without collecting or growing...
    hog_port_heap(0);
    EXPECT_EQ(gc_alloc(1, 0), nullptr);
    EXPECT_EQ(ZO_STATE_MEM(area).gc_last_free_atb_index, ZO_STATE_MEM(area).gc_alloc_table_byte_len);
    // ...and a free anywhere makes that block findable again.
    gc_free(blocks[7]);
    EXPECT_EQ(gc_alloc(1, 0), blocks[7]);
    gc_free(blocks[1]);
    gc_free(blocks[2]);
    EXPECT_EQ(gc_alloc(32, 0), blocks[1]);
    gc_module_enable();
}

// ---- Reachability ----

namespace {

// Makes `n` scanned objects reachable from nothing; returns the first, disguised.
__attribute__((noinline)) uintptr_t make_garbage(size_t n, size_t bytes) {
    uintptr_t first = 0;
    for (size_t i = 0; i < n; ++i) {
        void *p = gc_alloc(bytes, 0);
        if (i == 0) {
            first = hide(p);
        }
    }
    return first;
}

// An object kept only through a pointer into its middle; returns it disguised.
__attribute__((noinline)) uintptr_t make_interior_referenced() {
    byte *obj = static_cast<byte *>(gc_alloc(64, 0));
    root(0) = ZO_OBJ_FROM_PTR(obj + 16); // a TAIL block: keeps nothing
    root(1) = ZO_OBJ_FROM_PTR(obj + 4);  // inside the head block, not its start
    return hide(obj);
}

__attribute__((noinline)) uintptr_t make_rooted(size_t slot) {
    void *p = gc_alloc(48, 0);
    root(slot) = ZO_OBJ_FROM_PTR(p);
    return hide(p);
}

} // namespace

TEST_F(GcTest, UnreachableObjectsAreFreedAndRootedOnesKept) {
    start_heap(8192);
    // Live objects first: the stress build collects at every allocation, and a dead
    // object's block must not be taken by a live one before the check.
    uintptr_t rooted = make_rooted(2);
    node_t *on_stack = make_chain(5); // reachable from this frame only
    uintptr_t garbage = make_garbage(20, 32);
    uintptr_t interior = make_interior_referenced();
    collect_clean();
    EXPECT_FALSE(is_allocated(garbage));
    EXPECT_FALSE(is_allocated(interior));
    EXPECT_TRUE(is_allocated(rooted));
    EXPECT_EQ(chain_length_intact(on_stack, 5), 5u);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 3 * kBlock + 5 * kBlock);

    // A second collection after dropping the root frees it too: MARK went back to HEAD.
    root(2) = ZO_OBJ_NULL;
    collect_clean();
    EXPECT_FALSE(is_allocated(rooted));
    EXPECT_EQ(chain_length_intact(on_stack, 5), 5u);
}

namespace {
// Stores a new object's address in word `i` of `holder`; returns the object, disguised.
__attribute__((noinline)) uintptr_t store_new_object(void **holder, size_t i) {
    holder[i] = gc_alloc(16, 0);
    return hide(holder[i]);
}
} // namespace

TEST_F(GcTest, DataBlocksAreNotScanned) {
    start_heap(8192);
    void **data = static_cast<void **>(gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT));
    void **scanned = static_cast<void **>(gc_alloc(16, 0));
    root(0) = ZO_OBJ_FROM_PTR(data);
    root(1) = ZO_OBJ_FROM_PTR(scanned);
    uintptr_t from_scanned = store_new_object(scanned, 3);
    uintptr_t from_data = store_new_object(data, 1);
    collect_clean();
    EXPECT_TRUE(is_allocated(hide(data)));
    EXPECT_TRUE(is_allocated(from_scanned));
    EXPECT_FALSE(is_allocated(from_data)) << "a pointer inside a data block kept its target alive";
}

namespace {

// A block holding `fan` pointers, each to a chain of `depth` nodes: marking it pushes far
// more than the mark stack holds at once.
__attribute__((noinline)) void make_wide_tree(size_t slot, size_t fan, size_t depth) {
    node_t **wide = static_cast<node_t **>(gc_alloc(fan * sizeof(node_t *), 0));
    root(slot) = ZO_OBJ_FROM_PTR(wide);
    for (size_t i = 0; i < fan; ++i) {
        wide[i] = make_chain(depth);
    }
}

// A tree where every node has four children, `levels` deep.
struct tree4_t {
    tree4_t *child[4];
};
tree4_t *make_tree4(size_t levels) {
    tree4_t *q = static_cast<tree4_t *>(gc_alloc(sizeof(tree4_t), 0));
    if (levels > 1 && q != nullptr) {
        for (auto &c : q->child) {
            c = make_tree4(levels - 1);
        }
    }
    return q;
}
size_t count_tree4(const tree4_t *q) {
    if (q == nullptr || gc_nbytes(q) == 0) {
        return 0;
    }
    size_t n = 1;
    for (auto *c : q->child) {
        n += count_tree4(c);
    }
    return n;
}

// Root 0: a chain; root 1: the wide tree; root 2: a tree of 341 nodes, 4 children each.
__attribute__((noinline)) void build_trees(size_t chain, size_t fan, size_t depth) {
    root(0) = ZO_OBJ_FROM_PTR(make_chain(chain));
    make_wide_tree(1, fan, depth);
    root(2) = ZO_OBJ_FROM_PTR(make_tree4(5));
}

__attribute__((noinline)) void check_trees(size_t chain, size_t fan, size_t depth) {
    EXPECT_EQ(chain_length_intact(ZO_OBJ_TO_PTR<node_t>(root(0)), chain), chain);
    node_t **wide = ZO_OBJ_TO_PTR<node_t *>(root(1));
    for (size_t i = 0; i < fan; ++i) {
        ASSERT_EQ(chain_length_intact(wide[i], depth), depth) << "chain " << i;
    }
    EXPECT_EQ(count_tree4(ZO_OBJ_TO_PTR<tree4_t>(root(2))), 341u);
}

} // namespace

TEST_F(GcTest, MarkStackOverflowStillKeepsEverythingReachable) {
    start_heap(64 * 1024);
    constexpr size_t kChain = 600;
    constexpr size_t kFan = 200;
    constexpr size_t kDepth = 3;
    build_trees(kChain, kFan, kDepth);
    uintptr_t garbage = make_garbage(50, 16);
    collect_clean();
    collect_clean(); // the second collection must see the kept blocks as HEAD again

    check_trees(kChain, kFan, kDepth);
    EXPECT_FALSE(is_allocated(garbage));
    EXPECT_EQ(ZO_STATE_MEM(gc_stack_overflow), 0);

    for (size_t i = 0; i < 3; ++i) {
        root(i) = ZO_OBJ_NULL;
    }
    collect_clean();
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

TEST_F(GcTest, PystackContentsAreRoots) {
    start_heap(8192);
    alignas(8) static byte pystack[256];
    zo_pystack_init(pystack, pystack + sizeof(pystack));
    void **frame = static_cast<void **>(zo_pystack_alloc(3 * sizeof(void *)));
    uintptr_t held = store_new_object(frame, 2);
    collect_clean();
    EXPECT_TRUE(is_allocated(held));
    zo_pystack_free(frame); // above the top is no longer scanned
    collect_clean();
    EXPECT_FALSE(is_allocated(held));
}

// ---- Finalisers ----

namespace {

int del_calls;
zo_obj_t del_last;
int raising_del_calls;

zo_obj_t counting_del(zo_obj_t self) {
    ++del_calls;
    del_last = self;
    EXPECT_TRUE(gc_is_locked()) << "finalisers run inside the collection";
    EXPECT_EQ(gc_alloc(16, 0), nullptr) << "a finaliser must not be able to allocate";
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(counting_del_obj, counting_del);
const zo_rom_map_elem_t with_del_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&counting_del_obj)},
};
ZO_DEFINE_CONST_DICT(with_del_locals, with_del_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(test_type_with_del, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, locals_dict, &with_del_locals);

zo_obj_t raising_del(zo_obj_t) {
    ++raising_del_calls;
    zo_pystack_alloc(SIZE_MAX - 3); // raises RuntimeError
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(raising_del_obj, raising_del);
const zo_rom_map_elem_t raising_del_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&raising_del_obj)},
};
ZO_DEFINE_CONST_DICT(raising_del_locals, raising_del_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(test_type_raising_del, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, locals_dict, &raising_del_locals);

// A resurrecting finaliser: stores its object in root slot 5.
zo_obj_t reviving_del(zo_obj_t self) {
    root(5) = self;
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(reviving_del_obj, reviving_del);
const zo_rom_map_elem_t reviving_del_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___del__), ZO_ROM_PTR(&reviving_del_obj)},
};
ZO_DEFINE_CONST_DICT(reviving_del_locals, reviving_del_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(test_type_reviving_del, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, locals_dict, &reviving_del_locals);

struct finalised_t {
    zo_obj_base_t base;
    void *payload;
};

__attribute__((noinline)) uintptr_t make_finalised(const zo_obj_type_t *type, size_t root_slot = SIZE_MAX) {
    finalised_t *o = static_cast<finalised_t *>(zo_obj_malloc_with_finaliser_helper(sizeof(finalised_t), type));
    o->payload = gc_alloc(100, 0);
    if (root_slot != SIZE_MAX) {
        root(root_slot) = ZO_OBJ_FROM_PTR(o);
    }
    return hide(o);
}

// Of a type with __del__, but allocated without the finaliser bit.
__attribute__((noinline)) uintptr_t make_plain_object() {
    return hide(zo_obj_malloc_helper(sizeof(finalised_t), &test_type_with_del));
}

// The finaliser bit, but never given a type.
__attribute__((noinline)) uintptr_t make_typeless_with_finaliser() {
    return hide(gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER));
}

} // namespace

TEST_F(GcTest, FinaliserRunsOnceWhenItsObjectDies) {
    start_heap(8192);
    del_calls = 0;
    uintptr_t live = make_finalised(&test_type_with_del, 0);
    uintptr_t dead = make_finalised(&test_type_with_del);
    uintptr_t plain = make_plain_object();
    uintptr_t typeless = make_typeless_with_finaliser();
    collect_clean();
    EXPECT_EQ(del_calls, 1) << "only the dead object with a finaliser bit runs __del__";
    EXPECT_EQ(hide(del_last), dead);
    EXPECT_FALSE(is_allocated(dead));
    EXPECT_FALSE(is_allocated(plain));
    EXPECT_FALSE(is_allocated(typeless));
    EXPECT_TRUE(is_allocated(live));
    EXPECT_FALSE(gc_is_locked());
    collect_clean();
    EXPECT_EQ(del_calls, 1);

    // The heap's end runs every remaining finaliser.
    gc_sweep_all();
    EXPECT_EQ(del_calls, 2);
    EXPECT_FALSE(is_allocated(live));
}

TEST_F(GcTest, RaisingFinaliserIsReportedAndTheCollectionGoesOn) {
    start_heap(8192);
    del_calls = 0;
    raising_del_calls = 0;
    uintptr_t raising = make_finalised(&test_type_raising_del);
    uintptr_t counting = make_finalised(&test_type_with_del);
    uintptr_t raising2 = make_finalised(&test_type_raising_del);
    collect_clean();
    EXPECT_EQ(raising_del_calls, 2);
    EXPECT_EQ(del_calls, 1);
    EXPECT_FALSE(is_allocated(raising));
    EXPECT_FALSE(is_allocated(raising2));
    EXPECT_FALSE(is_allocated(counting));
    EXPECT_EQ(ZO_STATE_THREAD(nlr_top), nullptr);
    EXPECT_EQ(ZO_STATE_THREAD(gc_lock_depth), 0);
}

namespace {
__attribute__((noinline)) bool payload_allocated(uintptr_t hidden) {
    return gc_nbytes(static_cast<finalised_t *>(unhide(hidden))->payload) != 0;
}
} // namespace

TEST_F(GcTest, ObjectRevivedByItsFinaliserIsNotFreed) {
    start_heap(8192);
    uintptr_t revived = make_finalised(&test_type_reviving_del);
    collect_clean();
    ASSERT_EQ(hide(root(5)), revived);
    EXPECT_TRUE(is_allocated(revived));
    EXPECT_TRUE(payload_allocated(revived)) << "what the revived object holds must survive too";
    root(5) = ZO_OBJ_NULL;
    collect_clean(); // its finaliser ran once already
    EXPECT_FALSE(is_allocated(revived));
    EXPECT_EQ(root(5), ZO_OBJ_NULL);
}

TEST_F(GcTest, FinaliserAskingForACollectionDoesNotNest) {
    start_heap(8192);
    gc_collect_start();
    gc_collect(); // as gc.collect() from a __del__ would: returns at once
    EXPECT_TRUE(gc_is_locked());
    gc_collect_end();
    EXPECT_FALSE(gc_is_locked());
}

// ---- Free and realloc ----

TEST_F(GcTest, ReallocShrinksGrowsInPlaceOrMoves) {
    start_heap(8192);
    byte *p = static_cast<byte *>(gc_alloc(5 * kBlock, 0));
    root(0) = gc_alloc(kBlock, 0); // the block right after p
    ASSERT_EQ(root(0), p + 5 * kBlock);

    // Shrink: the surplus is free at once and is what the next search finds.
    memset(p, 0x77, 5 * kBlock);
    EXPECT_EQ(gc_realloc(p, 2 * kBlock, false), p);
    EXPECT_EQ(gc_nbytes(p), 2 * kBlock);
    byte *reuse = static_cast<byte *>(gc_alloc(3 * kBlock, 0));
    EXPECT_EQ(reuse, p + 2 * kBlock);
    memset(reuse, 0xEE, 3 * kBlock);
    gc_free(reuse); // leaves stale bytes (or the poison pattern) after p

    // Grow into the free blocks that follow: same address, new bytes zero.
    EXPECT_EQ(gc_realloc(p, 4 * kBlock + 1, false), p);
    EXPECT_EQ(gc_nbytes(p), 5 * kBlock);
    for (size_t i = 2 * kBlock; i < 5 * kBlock; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    EXPECT_EQ(gc_realloc(p, 5 * kBlock, false), p); // same block count

    // Blocked by the next block: no move allowed, then a move that keeps the contents.
    EXPECT_EQ(gc_realloc(p, 6 * kBlock, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 5 * kBlock) << "a failed realloc leaves the block alone";
    byte *moved = static_cast<byte *>(gc_realloc(p, 6 * kBlock, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(gc_nbytes(moved), 6 * kBlock);
    EXPECT_EQ(gc_nbytes(p), 0u);
    EXPECT_EQ(moved[0], 0x77);
    EXPECT_EQ(moved[2 * kBlock - 1], 0x77);
    EXPECT_EQ(moved[2 * kBlock], 0);

    // The edges: null allocates, zero frees.
    void *fresh = gc_realloc(nullptr, 20, true);
    EXPECT_EQ(gc_nbytes(fresh), 2 * kBlock);
    EXPECT_EQ(gc_realloc(fresh, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(fresh), 0u);
}

namespace {

// Block b's state in the allocation table (0 is FREE).
unsigned model_state(const zo_state_mem_area_t *a, size_t b) {
    return (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
}

// The allocation rules read straight off the tables, with none of the heap's shortcuts:
// where gc_alloc must place a request of n blocks (the first run of n FREE blocks from
// gc_last_free_area, each area scanned from its gc_last_free_atb_index), or null.
byte *model_next_alloc(size_t n_blocks) {
    for (zo_state_mem_area_t *a = ZO_STATE_MEM(gc_last_free_area); a != nullptr; a = a->next) {
        size_t run = 0;
        for (size_t b = a->gc_last_free_atb_index * 4; b < area_blocks(a); ++b) {
            run = model_state(a, b) == 0 ? run + 1 : 0;
            if (run == n_blocks) {
                return a->gc_pool_start + (b + 1 - n_blocks) * kBlock;
            }
        }
    }
    return nullptr;
}

// The FREE blocks directly after an allocation of n_blocks at p (the room to grow in place).
size_t model_free_after(const byte *p, size_t n_blocks) {
    zo_state_mem_area_t *a = gc_get_ptr_area(p);
    size_t free = 0;
    for (size_t b = static_cast<size_t>(p - a->gc_pool_start) / kBlock + n_blocks; b < area_blocks(a); ++b) {
        if (model_state(a, b) != 0) {
            break;
        }
        ++free;
    }
    return free;
}

struct model_alloc_t {
    byte *p;
    size_t blocks;
    byte tag; // every byte the allocation was given holds it
};

// An allocation no longer referenced from the live list, disguised.
struct model_dropped_t {
    uintptr_t hidden;
    size_t blocks;
};

} // namespace

TEST_F(GcTest, SearchShortcutsPlaceEveryRequestWhereThePlainScanWould) {
    // Two areas, a long mixed run of allocations, frees, reallocations (shrinking, growing in
    // place, moving, refused) and collections: every address must be the one the plain scan
    // of the rules gives, and every allocation must keep its length and contents.
    start_heap(4096); // 248 blocks
    gc_module_disable(); // a search that fails does not collect...
    byte *second = static_cast<byte *>(port_malloc(8192, false));
    ASSERT_NE(second, nullptr);
    gc_add(second, second + 8192);
    ASSERT_EQ(area_count(), 2u);
    // One block kept at the start of the second area, so no collection gives the area back.
    root(1) = gc_realloc(gc_alloc(300 * kBlock, 0), kBlock, false);
    ASSERT_EQ(gc_get_ptr_area(root(1)), ZO_STATE_MEM(area).next);
    hog_port_heap(0); // ...nor grow the heap: the request fails

    // A large block resized (its length is then remembered) and freed, and a short one made in
    // its place: resizing the new one goes by its own length.
    byte *big = static_cast<byte *>(gc_alloc(40 * kBlock, 0));
    ASSERT_EQ(gc_realloc(big, 41 * kBlock, false), big);
    gc_free(big);
    byte *small = static_cast<byte *>(gc_alloc(3 * kBlock, 0));
    ASSERT_EQ(small, big);
    ASSERT_EQ(gc_realloc(small, 5 * kBlock, false), small);
    EXPECT_EQ(gc_nbytes(small), 5 * kBlock);
    gc_free(small);

    constexpr size_t kMaxLive = 160;
    // The live allocations are listed in a scanned block held by a root, so a collection
    // keeps exactly them.
    auto *live = static_cast<model_alloc_t *>(gc_alloc(kMaxLive * sizeof(model_alloc_t), 0));
    root(0) = ZO_OBJ_FROM_PTR(live);
    size_t n_live = 0;
    model_dropped_t dropped[64];
    size_t n_dropped = 0;
    uint32_t rng = 12345;
    auto next = [&rng](uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    // Mostly small requests, now and then a large one, as a program makes them.
    auto pick_blocks = [&]() -> size_t {
        uint32_t r = next(100);
        return r < 45 ? 1 : r < 70 ? 2 : r < 85 ? 3 + next(4) : r < 97 ? 7 + next(20) : 30 + next(90);
    };
    auto check_contents = [](const model_alloc_t &m, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) {
            if (m.p[i] != m.tag) {
                return false;
            }
        }
        return true;
    };

    for (int step = 0; step < 6000; ++step) {
        uint32_t op = next(100);
        if (op < 45 && n_live < kMaxLive) {
            size_t blocks = pick_blocks();
            byte *expected = model_next_alloc(blocks);
            unsigned flags = next(2) ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0;
            byte *p = static_cast<byte *>(gc_alloc(blocks * kBlock - next(kBlock), flags));
            ASSERT_EQ(p, expected) << "step " << step << ", " << blocks << " blocks";
            if (p != nullptr) {
                live[n_live] = {p, blocks, static_cast<byte>(1 + step % 250)};
                memset(p, live[n_live].tag, blocks * kBlock);
                ++n_live;
            }
        } else if (op < 75 && n_live > 0) {
            size_t i = next(static_cast<uint32_t>(n_live));
            if (next(4) == 0 && n_dropped < ZO_ARRAY_SIZE(dropped)) {
                dropped[n_dropped++] = {hide(live[i].p), live[i].blocks}; // left for the collector
            } else {
                gc_free(live[i].p);
            }
            live[i] = live[--n_live];
            live[n_live] = {};
        } else if (op < 98 && n_live > 0) {
            model_alloc_t &m = live[next(static_cast<uint32_t>(n_live))];
            size_t blocks = next(4) == 0 ? 1 + next(static_cast<uint32_t>(m.blocks)) : m.blocks + 1 + next(12);
            bool allow_move = next(3) != 0;
            bool in_place = blocks <= m.blocks || model_free_after(m.p, m.blocks) >= blocks - m.blocks;
            byte *expected = in_place ? m.p : allow_move ? model_next_alloc(blocks) : nullptr;
            byte *p = static_cast<byte *>(gc_realloc(m.p, blocks * kBlock, allow_move));
            ASSERT_EQ(p, expected) << "step " << step << ", " << m.blocks << " -> " << blocks << " blocks";
            if (p == nullptr) {
                ASSERT_EQ(gc_nbytes(m.p), m.blocks * kBlock) << "a refused realloc leaves the block alone";
                continue;
            }
            ASSERT_TRUE(check_contents({p, 0, m.tag}, std::min(blocks, m.blocks) * kBlock)) << "step " << step;
            for (size_t b = m.blocks; b < blocks; ++b) {
                ASSERT_EQ(p[b * kBlock], 0) << "grown blocks come zeroed";
            }
            m.p = p;
            m.blocks = blocks;
            memset(p, m.tag, blocks * kBlock);
        } else {
            collect_clean(); // forgets every remembered position
            // What nothing refers to is freed whole (unless a stale word on the stack still
            // looks like its address), and nothing in use lies past an area's last used block.
            for (size_t i = 0; i < n_dropped; ++i) {
                byte *p = static_cast<byte *>(unhide(dropped[i].hidden));
                zo_state_mem_area_t *a = gc_get_ptr_area(p);
                size_t first = static_cast<size_t>(p - a->gc_pool_start) / kBlock;
                if (gc_nbytes(p) == dropped[i].blocks * kBlock) {
                    continue; // kept
                }
                for (size_t b = first; b < first + dropped[i].blocks; ++b) {
                    ASSERT_EQ(model_state(a, b), 0u) << "step " << step << ": block " << b << " of a dead allocation";
                }
            }
            n_dropped = 0;
            for (zo_state_mem_area_t *a = &ZO_STATE_MEM(area); a != nullptr; a = a->next) {
                for (size_t b = a->gc_last_used_block + 1; b < area_blocks(a); ++b) {
                    ASSERT_EQ(model_state(a, b), 0u) << "step " << step << ": block " << b << " past the last used";
                }
            }
        }
        for (size_t i = 0; i < n_live; ++i) {
            ASSERT_EQ(gc_nbytes(live[i].p), live[i].blocks * kBlock) << "step " << step;
        }
    }
    for (size_t i = 0; i < n_live; ++i) {
        EXPECT_TRUE(check_contents(live[i], live[i].blocks * kBlock));
    }
    gc_module_enable();
}

namespace {

// A finalised object and a data block, each moved by realloc; the data block points at a
// garbage object. Returns the moved object, disguised.
__attribute__((noinline)) uintptr_t move_finalised_and_data(uintptr_t *garbage_out) {
    finalised_t *o = static_cast<finalised_t *>(zo_obj_malloc_with_finaliser_helper(sizeof(finalised_t), &test_type_with_del));
    root(1) = gc_alloc(16, 0); // blocks growth in place
    void **data = static_cast<void **>(gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT));
    root(2) = gc_alloc(16, 0);
    finalised_t *o2 = static_cast<finalised_t *>(gc_realloc(o, 64, true));
    void **data2 = static_cast<void **>(gc_realloc(data, 64, true));
    EXPECT_NE(o2, o);
    EXPECT_NE(data2, data);
    root(0) = ZO_OBJ_FROM_PTR(data2);
    *garbage_out = store_new_object(data2, 0); // the last allocation: nothing reuses its block
    return hide(o2);
}

} // namespace

TEST_F(GcTest, MovedBlockKeepsItsFinaliserAndCollectBits) {
    start_heap(8192);
    del_calls = 0;
    uintptr_t garbage;
    uintptr_t moved = move_finalised_and_data(&garbage);
    collect_clean();
    EXPECT_EQ(del_calls, 1) << "the moved object kept its finaliser, the old one lost it";
    EXPECT_EQ(hide(del_last), moved);
    EXPECT_FALSE(is_allocated(garbage)) << "the moved data block is still not scanned";
}

TEST_F(GcTest, FreeingSomethingThatIsNotAnAllocationIsAnInternalError) {
    start_heap(8192);
    byte *p = static_cast<byte *>(gc_alloc(64, 0));
    EXPECT_DEATH(gc_free(p + 16), "");
    EXPECT_DEATH(gc_realloc(p + 16, 100, true), "");
    static int not_on_heap[4];
    EXPECT_DEATH(gc_free(not_on_heap), "");
    gc_free(nullptr); // fine
}

// ---- Lock ----

TEST_F(GcTest, LockedHeapFailsAllocationAndIgnoresFree) {
    start_heap(8192);
    void *p = gc_alloc(16, 0);
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), kBlock) << "free does nothing while locked";
    zo_obj_t exc = catch_raise([] { m_malloc(16); });
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_MemoryError);
    gc_unlock();
    EXPECT_TRUE(gc_is_locked());
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// ---- Growth ----

namespace {

// Prepends nodes to the chain in root slot 0 until the heap has a second area; returns the
// chain's length.
__attribute__((noinline)) size_t grow_rooted_chain_until_new_area() {
    size_t n = 0;
    while (area_count() == 1) {
        node_t *node = static_cast<node_t *>(gc_alloc(sizeof(node_t), 0));
        if (node == nullptr) {
            return n;
        }
        node->next = ZO_OBJ_TO_PTR<node_t>(root(0));
        node->value = n++;
        root(0) = ZO_OBJ_FROM_PTR(node);
    }
    return n;
}

// The chain in root slot 0 is whole and its newest node lies in `area`.
__attribute__((noinline)) bool check_rooted_chain(size_t n, zo_state_mem_area_t *area) {
    node_t *chain = ZO_OBJ_TO_PTR<node_t>(root(0));
    return gc_get_ptr_area(chain) == area && gc_ptr_on_heap(chain) && chain_length_intact(chain, n) == n;
}

} // namespace

TEST_F(GcTest, FullHeapGrowsByAnAreaAtLeastAsLargeAndGivesItBackWhenEmpty) {
    start_heap(ZO_DEFAULT_HEAP_START_SIZE);
    size_t first_blocks = area_blocks(&ZO_STATE_MEM(area));
    ASSERT_GE(port_free_at_start_, 2 * ZO_DEFAULT_HEAP_START_SIZE);
    // Fill the first area with a rooted chain; the next node needs a new area.
    size_t n = grow_rooted_chain_until_new_area();
    EXPECT_EQ(n, first_blocks + 1);
    zo_state_mem_area_t *added = ZO_STATE_MEM(area).next;
    EXPECT_GE(area_blocks(added), first_blocks);
    EXPECT_LT(gc_get_max_new_split(), port_free_at_start_);
    EXPECT_TRUE(check_rooted_chain(n, added));
    EXPECT_EQ(gc_module_mem_free(), [] {
        gc_info_t info;
        gc_info(&info);
        return info.free + gc_get_max_new_split();
    }());

    root(0) = ZO_OBJ_NULL;
    collect_clean();
    EXPECT_EQ(area_count(), 1u) << "the empty added area goes back to the port";
    EXPECT_EQ(gc_get_max_new_split(), port_free_at_start_);
}

TEST_F(GcTest, LargeRequestGrowsByAtLeastItsOwnSize) {
    start_heap(1024);
    void *big = gc_alloc(20000, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(gc_nbytes(big), 1250 * kBlock);
    EXPECT_EQ(area_count(), 2u);
    // An area is bounded by what the port can give, but a request that cannot fit fails.
    hog_port_heap(4096);
    EXPECT_EQ(gc_alloc(8192, 0), nullptr);
    EXPECT_NE(gc_alloc(2048, 0), nullptr); // fits a third area of at most 4096 bytes
    EXPECT_EQ(area_count(), 3u);
}

TEST_F(GcTest, WithAutoCollectOffAFullHeapGrowsInsteadOfCollecting) {
    start_heap(1024);
    gc_module_disable();
    EXPECT_FALSE(gc_module_isenabled());
    uintptr_t garbage = make_garbage(60, 16); // fills all 60 blocks
    void *p = gc_alloc(16, 0);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(is_allocated(garbage)) << "nothing was collected";

    gc_module_enable();
    gc_module_disable();
    gc_collect(); // an explicit collection still runs
    EXPECT_FALSE(is_allocated(garbage));
    gc_module_enable();
    EXPECT_TRUE(gc_module_isenabled());
}

TEST_F(GcTest, WithAutoCollectOnAFullHeapCollectsBeforeGrowing) {
    start_heap(1024);
    gc_module_disable();
    uintptr_t garbage = make_garbage(60, 16);
    gc_module_enable();
    root(0) = alloc_clean(16);
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(hide(root(0)), garbage) << "the collection freed the garbage, the first block was reused";
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, kBlock);
}

// ---- Failure ----

TEST_F(GcTest, FillingTheHeapEndsInMemoryErrorWithTheChainIntact) {
    start_heap(8192);
    hog_port_heap(0);
    static size_t n;
    n = 0;
    zo_obj_t exc = catch_raise([] {
        for (;;) {
            node_t *node = static_cast<node_t *>(m_malloc(64));
            node->next = ZO_OBJ_TO_PTR<node_t>(root(0));
            node->value = n++;
            root(0) = ZO_OBJ_FROM_PTR(node);
        }
    });
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_MemoryError);
    EXPECT_TRUE(check_rooted_chain(n, &ZO_STATE_MEM(area)));
    EXPECT_EQ(n, 496u / 4);
    root(0) = ZO_OBJ_NULL;
    collect_clean();
    gc_info_t info;
    gc_info(&info);
    EXPECT_LE(info.used, 8 * kBlock); // at most what the exception itself holds
}

TEST_F(GcTest, MemoryErrorNamesTheRequest) {
    start_heap(8192);
    hog_port_heap(0);
    zo_obj_t exc = catch_raise([] { m_malloc(1 << 20); });
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_MemoryError);
    EXPECT_EQ(exception_message(exc), "memory allocation failed, allocating 1048576 bytes");
    EXPECT_EQ(m_malloc_maybe(1 << 20), nullptr);
    exc = catch_raise([] { m_realloc(nullptr, 1 << 20); });
    EXPECT_EQ(exception_message(exc), "memory allocation failed, allocating 1048576 bytes");
    EXPECT_EQ(catch_raise([] { m_malloc_without_collect(100); }), ZO_OBJ_NULL);
}

TEST_F(GcTest, NoHeapAfterDeinit) {
    start_heap(8192);
    EXPECT_TRUE(gc_alloc_possible());
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(ZO_STATE_MEM(gc_last_free_area), nullptr);
    start_heap(8192); // a new run
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// ---- Frame stack and C stack ----

TEST_F(GcTest, PystackHandsOutEightByteStepsAndRaisesWhenExhausted) {
    start_heap(8192); // for the exception
    alignas(8) static byte pystack[64];
    zo_pystack_init(pystack, pystack + sizeof(pystack));
    byte *a = static_cast<byte *>(zo_pystack_alloc(1));
    byte *b = static_cast<byte *>(zo_pystack_alloc(9));
    byte *c = static_cast<byte *>(zo_pystack_alloc(8));
    EXPECT_EQ(a, pystack);
    EXPECT_EQ(b, pystack + 8);
    EXPECT_EQ(c, pystack + 24);
    EXPECT_EQ(zo_pystack_usage(), 32u);
    EXPECT_EQ(zo_pystack_limit(), 64u);
    zo_pystack_free(b); // frees c too
    EXPECT_EQ(zo_pystack_usage(), 8u);
    EXPECT_EQ(zo_pystack_alloc(56), pystack + 8); // exactly the rest
    zo_obj_t exc = catch_raise([] { zo_pystack_alloc(1); });
    ASSERT_NE(exc, ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_RuntimeError);
    EXPECT_EQ(zo_pystack_usage(), 64u) << "a failed allocation takes nothing";
    EXPECT_NE(catch_raise([] { zo_pystack_alloc(SIZE_MAX); }), ZO_OBJ_NULL);
    byte elsewhere; // on the C stack, far from the frame stack
    EXPECT_DEATH(zo_pystack_free(&elsewhere), "");
}

namespace {
// Recurses until the check raises; returns only if it never does.
__attribute__((noinline)) size_t recurse_until_checked(size_t depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    zo_cstack_check();
    if (depth > 100000) {
        return depth;
    }
    return recurse_until_checked(depth + 1) + pad[0];
}
} // namespace

TEST_F(GcTest, CStackCheckRaisesPastTheLimit) {
    start_heap(8192); // for the exception
    zo_stack_ctrl_init(); // the top is this frame's callee
    EXPECT_LT(zo_stack_usage(), 1024u);
    zo_stack_set_limit(64 * 1024);
    static size_t levels;
    zo_obj_t exc = catch_raise([] { levels = recurse_until_checked(0); });
    ASSERT_NE(exc, ZO_OBJ_NULL) << levels << " levels without an error";
    EXPECT_EQ(zo_obj_get_type(exc), &zo_type_RuntimeError);
    zo_cstack_check(); // back at the top: no error
}

namespace {
// Not instrumented, so that the capture is on the real stack, as in the collector.
__attribute__((noinline, no_sanitize_address)) bool capture_holds_stack_pointer() {
    gc_helper_regs_t regs;
    gc_helper_get_regs(regs);
    uintptr_t here = reinterpret_cast<uintptr_t>(&regs);
    bool found = false;
    for (uintptr_t r : regs) {
        found = found || (r < here && here - r < 4096);
    }
    return found;
}
} // namespace

TEST_F(GcTest, RegisterCaptureHoldsTheStackPointer) {
    EXPECT_TRUE(capture_holds_stack_pointer()) << "no captured word is a stack pointer just below the capture";
}

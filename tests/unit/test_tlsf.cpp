// Tests of the TLSF allocator: a random workload against a shadow model, fit sizes, in-place resizing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Exercises the allocator through its public calls and judges it by walking the pool, by its own
// consistency check and by byte patterns in the blocks. The tally type is filled by a callback
// during a walk, so a test can compare the pool before and after its work. The random test keeps a
// list of live blocks as its model and refills each block with a pattern after it is allocated or
// resized. The other tests build small known layouts, where it is clear which request must
// succeed, move or fail.
struct free_blocks_t {
    size_t count = 0;
    size_t largest = 0;
    size_t used = 0;
};

// Only free blocks feed the count and the largest size, so both stay 0 when the walk meets nothing
// but used blocks.
bool count_blocks(void *, size_t size, bool used, void *user) {
    free_blocks_t *f = static_cast<free_blocks_t *>(user);
    if (used) {
        f->used++;
    } else {
        f->count++;
        f->largest = std::max(f->largest, size);
    }
    return true;
}

// Walks just the pool that tlsf_get_pool returns; blocks in a pool added later are not in the
// tally.
free_blocks_t walk(tlsf_t t) {
    free_blocks_t f;
    tlsf_walk_pool(tlsf_get_pool(t), count_blocks, &f);
    return f;
}

// The size is what was asked for, which can be less than the block really holds.
struct live_block_t {
    uint8_t *ptr;
    size_t size;
    uint8_t seed;
};

// Byte i is seed + 7 * i modulo 256: seed 250 gives 250, 1, 8. Neighbouring bytes differ, so
// contents shifted by a byte are noticed.
void fill(const live_block_t &b) {
    for (size_t i = 0; i < b.size; i++) {
        b.ptr[i] = uint8_t(b.seed + i * 7);
    }
}

// The length is separate from the block's own size because after a shrinking resize only the first
// bytes still have to match.
bool intact(const live_block_t &b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (b.ptr[i] != uint8_t(b.seed + i * 7)) {
            return false;
        }
    }
    return true;
}

class TlsfTest : public ::testing::Test {
  protected:
    static constexpr size_t ARENA = 96 * 1024;
    alignas(8) uint8_t arena[ARENA];
    tlsf_t tlsf = nullptr;

    void SetUp() override {
        tlsf = tlsf_create_with_pool(arena, sizeof(arena), sizeof(arena));
        ASSERT_NE(tlsf, nullptr);
    }

    bool in_arena(const void *p, size_t n) const {
        return static_cast<const uint8_t *>(p) >= arena && static_cast<const uint8_t *>(p) + n <= arena + ARENA;
    }
};

TEST_F(TlsfTest, RandomWorkloadMatchesShadowModelAndCoalescesFully) {
    const free_blocks_t fresh = walk(tlsf);
    ASSERT_EQ(fresh.count, 1u);
    ASSERT_EQ(fresh.used, 0u);

    std::mt19937 rng(12345);
    std::vector<live_block_t> live;
    auto random_size = [&]() -> size_t {
        // One draw in eight gives 0 to 7 bytes, one gives 4096 to 16095, and the other six give 1
        // to 600.
        switch (rng() % 8) {
        case 0:
            return rng() % 8; // tiny, including zero
        case 1:
            return 4096 + rng() % 12000; // large
        default:
            return 1 + rng() % 600;
        }
    };
    size_t failures = 0;
    for (int step = 0; step < 20000; step++) {
        // Draws 0 to 4 allocate, 5 to 7 free and 8 or 9 resize. Allocations outnumber frees, so
        // the pool fills up and requests begin to fail. An empty list forces an allocation, since
        // the other branches take an index modulo its size.
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            size_t n = random_size();
            void *p = tlsf_malloc(tlsf, n);
            if (p == nullptr) {
                failures++;
                continue;
            }
            live_block_t b = {static_cast<uint8_t *>(p), n, uint8_t(rng())};
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            ASSERT_GE(tlsf_block_size(p), n);
            ASSERT_TRUE(in_arena(p, n));
            fill(b);
            live.push_back(b);
        } else if (op < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(intact(live[i], live[i].size)) << "block contents changed while allocated";
            tlsf_free(tlsf, live[i].ptr);
            // The last entry fills the gap, which avoids shifting the list; its order carries no
            // meaning.
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            // The added 1 keeps the size above zero: a resize to 0 frees the block and returns
            // null, which the branch below would take for a failed resize of a live block.
            size_t n = 1 + random_size();
            void *p = tlsf_realloc(tlsf, live[i].ptr, n);
            if (p == nullptr) {
                // a failed resize leaves the block as it was
                ASSERT_TRUE(intact(live[i], live[i].size));
                failures++;
                continue;
            }
            // The new pointer has to be stored before the check, because the old one is no longer
            // valid if the block moved.
            live[i].ptr = static_cast<uint8_t *>(p);
            ASSERT_TRUE(intact(live[i], std::min(live[i].size, n))) << "realloc lost contents";
            ASSERT_GE(tlsf_block_size(p), n);
            ASSERT_TRUE(in_arena(p, n));
            live[i].size = n;
            // Bytes gained by growing have no defined contents, so the whole block is written
            // again before the next check.
            fill(live[i]);
        }
        if (step % 16 == 0) {
            ASSERT_EQ(tlsf_check(tlsf), 0u) << "at step " << step;
            // no two live blocks overlap
            std::vector<live_block_t> sorted = live;
            std::sort(sorted.begin(), sorted.end(),
                      [](const live_block_t &a, const live_block_t &b) { return a.ptr < b.ptr; });
            for (size_t k = 1; k < sorted.size(); k++) {
                // Uses the real block size, not the requested one, so the rounded-up tail is
                // covered too. Touching blocks are allowed.
                ASSERT_LE(sorted[k - 1].ptr + tlsf_block_size(sorted[k - 1].ptr), sorted[k].ptr);
            }
        }
    }
    EXPECT_GT(failures, 0u) << "the workload should have filled the pool at times";
    for (const live_block_t &b : live) {
        ASSERT_TRUE(intact(b, b.size));
        tlsf_free(tlsf, b.ptr);
    }
    EXPECT_EQ(tlsf_check(tlsf), 0u);
    const free_blocks_t after = walk(tlsf);
    EXPECT_EQ(after.count, 1u);
    EXPECT_EQ(after.used, 0u);
    // An equal largest block means every freed byte was merged back, with nothing lost to
    // splitting.
    EXPECT_EQ(after.largest, fresh.largest);
}

// A request of tlsf_fit_size(S) always succeeds from a lone free block of S bytes, and the
// guarantee is close to S (good fit rounds to 1/32 of the power of two).
TEST(TlsfFitSize, LoneBlockSatisfiesItsFitSize) {
    alignas(8) static uint8_t arena[300 * 1024];
    // Find how many bytes a pool costs beyond its one free block.
    tlsf_t probe = tlsf_create_with_pool(arena, sizeof(arena), sizeof(arena));
    ASSERT_NE(probe, nullptr);
    // What is left after the one free block is the cost of the allocator's own data, and it is
    // added to each size below.
    const size_t overhead = sizeof(arena) - walk(probe).largest;

    for (size_t s : {8u, 16u, 248u, 256u, 264u, 1000u, 1024u, 4088u, 4096u, 4104u, 65528u, 100000u, 188000u, 262000u}) {
        SCOPED_TRACE(s);
        // The third argument stays the same as for the probe, so that the measured overhead still
        // applies.
        tlsf_t t = tlsf_create_with_pool(arena, overhead + s, sizeof(arena));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(walk(t).largest, s);
        size_t fit = tlsf_fit_size(t, s);
        EXPECT_LE(fit, s);
        // For s = 1000 the fit must be at least 1000 - 31 - 8 = 961. For s = 8 the bound is
        // exactly 0, so the unsigned subtraction does not wrap.
        EXPECT_GE(fit, s - s / 32 - 8);
        void *p = tlsf_malloc(t, fit);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(tlsf_check(t), 0u);
    }
}

TEST_F(TlsfTest, ReallocResizesInPlaceWhenNeighbourIsFree) {
    void *a = tlsf_malloc(tlsf, 100);
    ASSERT_NE(a, nullptr);
    memset(a, 0x5a, 100);
    // The rest of the pool follows a: growing moves nothing.
    void *b = tlsf_realloc(tlsf, a, 5000);
    EXPECT_EQ(b, a);
    // Shrinking keeps the pointer and gives the tail back.
    void *c = tlsf_realloc(tlsf, b, 40);
    EXPECT_EQ(c, a);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(static_cast<uint8_t *>(c)[i], 0x5a);
    }
    EXPECT_EQ(tlsf_check(tlsf), 0u);

    // With a neighbour in use, growing moves and keeps the contents.
    void *wall = tlsf_malloc(tlsf, 16);
    ASSERT_NE(wall, nullptr);
    void *d = tlsf_realloc(tlsf, c, 3000);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, c);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(static_cast<uint8_t *>(d)[i], 0x5a);
    }
    EXPECT_EQ(tlsf_check(tlsf), 0u);
}

TEST_F(TlsfTest, ImpossibleRequestsFailCleanly) {
    void *a = tlsf_malloc(tlsf, 64);
    ASSERT_NE(a, nullptr);
    memset(a, 0x11, 64);
    // The arena also holds the allocator's own data, so a request for its full size cannot fit.
    EXPECT_EQ(tlsf_malloc(tlsf, ARENA), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, SIZE_MAX), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf, SIZE_MAX - 4), nullptr); // rounding must not wrap
    EXPECT_EQ(tlsf_realloc(tlsf, a, SIZE_MAX - 4), nullptr);
    EXPECT_EQ(tlsf_realloc(tlsf, a, ARENA), nullptr);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(static_cast<uint8_t *>(a)[i], 0x11);
    }
    void *z = tlsf_malloc(tlsf, 0);
    EXPECT_NE(z, nullptr);
    tlsf_free(tlsf, nullptr);
    EXPECT_EQ(tlsf_realloc(tlsf, z, 0), nullptr); // frees
    tlsf_free(tlsf, a);
    EXPECT_EQ(tlsf_check(tlsf), 0u);
    // A single free block shows that both allocations were returned and merged, including the one
    // released through a resize to 0.
    EXPECT_EQ(walk(tlsf).count, 1u);

    alignas(8) uint8_t tiny[64];
    EXPECT_EQ(tlsf_create_with_pool(tiny, sizeof(tiny), sizeof(tiny)), nullptr);
}

TEST_F(TlsfTest, AddedPoolServesRequestsTheFirstCannot) {
    alignas(8) static uint8_t second[64 * 1024];
    void *big = tlsf_malloc(tlsf, 80 * 1024);
    ASSERT_NE(big, nullptr);
    // With 80 of the 96 KiB taken, less than 16 KiB can be left.
    EXPECT_EQ(tlsf_malloc(tlsf, 32 * 1024), nullptr);
    ASSERT_NE(tlsf_add_pool(tlsf, second, sizeof(second)), nullptr);
    void *more = tlsf_malloc(tlsf, 32 * 1024);
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(static_cast<uint8_t *>(more) >= second && static_cast<uint8_t *>(more) < second + sizeof(second));
    EXPECT_EQ(tlsf_check(tlsf), 0u);
    tlsf_free(tlsf, more);
    tlsf_free(tlsf, big);
    EXPECT_EQ(tlsf_check(tlsf), 0u);
}

} // namespace

// Non-local return: push, pop and jump, the caller's registers, jump callbacks, pystack restore.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "py/nlr.h"
#include "py/zostate.h"
#include "supervisor/shared/safe_mode.h"

// Until the supervisor's safe-mode code is linked in, a jump without a handler lands here.
__attribute__((weak)) void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "reset_into_safe_mode(%d)\n", static_cast<int>(reason));
    _exit(100 + reason);
}

namespace {

void *token(uintptr_t n) { return reinterpret_cast<void *>(n); }

// The tests run with no interpreter around them: no handler and no callback outstanding.
class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        ZO_STATE_THREAD(nlr_top) = nullptr;
        ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(ZO_STATE_THREAD(nlr_top), nullptr) << "a handler record was left linked";
        EXPECT_EQ(ZO_STATE_THREAD(nlr_jump_callback_top), nullptr) << "a jump callback was left linked";
    }
};

__attribute__((noinline)) void jump_with(void *val) { nlr_jump(val); }
// Called through a variable so the compiler cannot see that the recursion below ends in a jump.
void (*volatile jumper)(void *) = jump_with;

// Recursion that keeps live values in every callee-saved register it can, then jumps.
__attribute__((noinline)) int deep_then_jump(int depth, void *val) {
    volatile int pad[8];
    for (int i = 0; i < 8; ++i) {
        pad[i] = depth * 8 + i;
    }
    if (depth > 0) {
        return deep_then_jump(depth - 1, val) + pad[depth % 8];
    }
    jumper(val);
    return 0;
}

TEST_F(Nlr, PushReturnsZeroThenOneWithTheJumpedValue) {
    nlr_buf_t nlr;
    volatile int pushes = 0;
    if (nlr_push(&nlr) == 0) {
        pushes = pushes + 1;
        EXPECT_EQ(ZO_STATE_THREAD(nlr_top), &nlr);
        jump_with(token(0x1234));
        FAIL() << "nlr_jump returned";
    } else {
        EXPECT_EQ(pushes, 1);
        EXPECT_EQ(nlr.ret_val, token(0x1234));
        EXPECT_EQ(ZO_STATE_THREAD(nlr_top), nullptr); // the record is consumed by the jump
    }
}

TEST_F(Nlr, PopOnTheNormalPathUnlinks) {
    nlr_buf_t outer, inner;
    ASSERT_EQ(nlr_push(&outer), 0u);
    ASSERT_EQ(nlr_push(&inner), 0u);
    EXPECT_EQ(inner.prev, &outer);
    nlr_pop();
    EXPECT_EQ(ZO_STATE_THREAD(nlr_top), &outer);
    nlr_pop();
}

TEST_F(Nlr, NestedHandlersCatchInnermostFirstAndRethrowReachesOuter) {
    nlr_buf_t outer;
    volatile int inner_caught = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            jump_with(token(1));
        } else {
            inner_caught = 1;
            EXPECT_EQ(inner.ret_val, token(1));
            EXPECT_EQ(ZO_STATE_THREAD(nlr_top), &outer);
            jump_with(token(2)); // re-raise to the next handler
        }
        FAIL() << "rethrow returned";
    } else {
        EXPECT_EQ(inner_caught, 1);
        EXPECT_EQ(outer.ret_val, token(2));
    }
}

TEST_F(Nlr, JumpAcrossManyFramesKeepsVolatileLocals) {
    nlr_buf_t nlr;
    volatile int counter = 10;
    volatile double fp = 1.5;
    if (nlr_push(&nlr) == 0) {
        counter = 42; // changed after the push: must be volatile to be seen after the jump
        fp = 2.25;
        deep_then_jump(300, token(7));
        FAIL();
    } else {
        EXPECT_EQ(nlr.ret_val, token(7));
        EXPECT_EQ(counter, 42);
        EXPECT_EQ(fp, 2.25);
    }
}

// The pushing function itself returns normally after the jump, so its caller's values held
// in callee-saved registers must survive: nlr_push must capture the caller's registers, not
// its own.
__attribute__((noinline)) int catch_deep_jump(int depth) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        deep_then_jump(depth, token(3));
        nlr_pop();
        return -1;
    }
    return static_cast<int>(reinterpret_cast<uintptr_t>(nlr.ret_val));
}

TEST_F(Nlr, CallerRegistersSurviveAHandledJump) {
    // Enough live values that some must sit in callee-saved registers across the calls.
    unsigned a = rand() | 1, b = rand() | 2, c = rand() | 4, d = rand() | 8, e = rand() | 16;
    unsigned acc = 0;
    for (int i = 0; i < 50; ++i) {
        acc += static_cast<unsigned>(catch_deep_jump(i % 7 + 1));
        acc ^= a * 3 + b * 5 + c * 7 + d * 11 + e * 13;
        a += 1;
        b += 2;
        c += 3;
        d += 4;
        e += 5;
    }
    unsigned expect = 0;
    unsigned a2 = a - 50, b2 = b - 100, c2 = c - 150, d2 = d - 200, e2 = e - 250;
    for (int i = 0; i < 50; ++i) {
        expect += 3;
        expect ^= a2 * 3 + b2 * 5 + c2 * 7 + d2 * 11 + e2 * 13;
        a2 += 1;
        b2 += 2;
        c2 += 3;
        d2 += 4;
        e2 += 5;
    }
    EXPECT_EQ(acc, expect);
}

// ---- Jump callbacks ----

struct recorded_node_t {
    nlr_jump_callback_node_t node;
    int id;
};
int callback_log[8];
int callback_count;

void record_callback(nlr_jump_callback_node_t *node) {
    callback_log[callback_count++] = reinterpret_cast<recorded_node_t *>(node)->id;
}

__attribute__((noinline)) void push_two_callbacks_then_jump() {
    recorded_node_t first{{}, 1}, second{{}, 2};
    nlr_push_jump_callback(&first.node, record_callback);
    nlr_push_jump_callback(&second.node, record_callback);
    jump_with(token(9));
}

// The handler lives in a frame below the test's own, as handlers inside called code do.
__attribute__((noinline)) void handle_jump_from_callbacks() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        push_two_callbacks_then_jump();
        FAIL();
    }
    EXPECT_EQ(nlr.ret_val, token(9));
}

TEST_F(Nlr, JumpRunsCallbacksDeeperThanTheHandlerNewestFirst) {
    callback_count = 0;
    recorded_node_t outside{{}, 99}; // in a frame above the handler: belongs to an outer scope
    nlr_push_jump_callback(&outside.node, record_callback);
    handle_jump_from_callbacks();
    ASSERT_EQ(callback_count, 2);
    EXPECT_EQ(callback_log[0], 2);
    EXPECT_EQ(callback_log[1], 1);
    EXPECT_EQ(ZO_STATE_THREAD(nlr_jump_callback_top), &outside.node);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(callback_count, 2);
}

TEST_F(Nlr, PopJumpCallbackRunsItOnlyWhenAsked) {
    callback_count = 0;
    recorded_node_t n1{{}, 5}, n2{{}, 6};
    nlr_push_jump_callback(&n1.node, record_callback);
    nlr_push_jump_callback(&n2.node, record_callback);
    nlr_pop_jump_callback(true);
    nlr_pop_jump_callback(false);
    ASSERT_EQ(callback_count, 1);
    EXPECT_EQ(callback_log[0], 6);
}

// ---- Frame stack ----

TEST_F(Nlr, JumpRestoresThePystackTopOfThePush) {
    byte area[64];
    ZO_STATE_THREAD(pystack_cur) = area + 8;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ZO_STATE_THREAD(pystack_cur) = area + 40; // frames allocated, then abandoned by the jump
        jump_with(token(1));
    }
    EXPECT_EQ(ZO_STATE_THREAD(pystack_cur), area + 8);
    ZO_STATE_THREAD(pystack_cur) = nullptr;
}

// ---- No handler ----

TEST_F(Nlr, JumpWithoutHandlerGoesToSafeModeAndNeverReturns) {
    EXPECT_EXIT(
        {
            ZO_STATE_THREAD(nlr_top) = nullptr;
            jump_with(token(1));
            _exit(77); // reached only if the jump returned
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 77); }, "");
}

} // namespace

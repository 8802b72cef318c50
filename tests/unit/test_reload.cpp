// Reload requests and auto-reload: the pending reload exception, the quiet delay, suspension and enabling.

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/kernel.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/reload.h"

namespace {

// Dropping the fraction would make virtual time fall short, so advance_ms adds one extra tick per
// millisecond. If the clock runs at 32768 Hz, 500 ms becomes 500 * 32 + 500 = 16500 ticks, about
// 503.5 ms: slightly long, never short.
constexpr platform_ticks_t KERNEL_PER_MS = PLATFORM_CLOCK_HZ / 1000; // 32.768 rounded down

alignas(16) char heap[16 * 1024];
alignas(16) char pystack[2048];

// pthread_attr_getstack yields the lowest address of the stack, while the interpreter wants the
// end a downward-growing stack starts from, hence the added size.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Advances virtual time by at least ms milliseconds of the supervisor's clock.
void advance_ms(uint32_t ms) { platform_clock_advance(platform_ticks_t(ms) * KERNEL_PER_MS + ms); }

// Reads the exception before the handler clears it, so a test can see what was pending without it
// being raised. The result is ZO_OBJ_NULL when nothing was pending.
zo_obj_t take_pending() {
    zo_obj_t exc = ZO_STATE_THREAD(zo_pending_exception);
    zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    return exc;
}

const zo_obj_t RELOAD = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception));

class Reload : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_clock_set_virtual(true);
        advance_ms(1); // away from time 0
        zo_stack_set_top(thread_stack_top());
        zo_stack_set_limit(256 * 1024);
        ZO_STATE_THREAD(nlr_top) = nullptr;
        ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        zo_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        zo_init();
        // The pending exception and the auto-reload state are global, so each test starts by
        // dropping leftovers: ~0u resumes every suspend reason at once, and enabling also forgets
        // an old trigger.
        take_pending();
        autoreload_resume(~0u);
        autoreload_enable();
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        autoreload_disable();
        // Disabling alone keeps a pending trigger, so the reset is needed as well. The pending
        // exception is taken while the interpreter still exists, before zo_deinit.
        autoreload_reset();
        autoreload_resume(~0u);
        take_pending();
        zo_deinit();
        gc_deinit();
        platform_clock_set_virtual(false);
    }
};

TEST_F(Reload, RequestIsRaisedAtTheNextCheckAsTheReloadException) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_TRUE(zo_hal_is_interrupted());
    nlr_buf_t nlr;
    zo_obj_t raised = ZO_OBJ_NULL;
    // The request has only stored an exception; zo_handle_pending is what raises it, and control
    // then comes back through nlr_push with a nonzero value. If nothing is raised, `raised` stays
    // ZO_OBJ_NULL and the comparison below fails.
    if (nlr_push(&nlr) == 0) {
        zo_handle_pending(true);
        nlr_pop();
    } else {
        raised = ZO_OBJ_FROM_PTR(nlr.ret_val);
    }
    EXPECT_EQ(raised, RELOAD);
    EXPECT_TRUE(zo_obj_is_subclass_fast(ZO_OBJ_FROM_PTR(zo_obj_get_type(raised)), ZO_OBJ_FROM_PTR(&zo_type_ReloadException)));
    EXPECT_FALSE(zo_hal_is_interrupted()) << "a request is a one-shot";
}

TEST_F(Reload, SecondSaveWithinTheDelayMovesTheRestartBack) {
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(take_pending(), RELOAD) << "the first trigger stops the program at once";
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);

    advance_ms(500);
    EXPECT_FALSE(autoreload_ready());
    autoreload_trigger();
    EXPECT_EQ(take_pending(), ZO_OBJ_NULL) << "a later trigger only moves the time";

    // The two checks bracket the delay without naming it: not ready about 705 ms after the second
    // trigger, ready about 765 ms after it. Had the first trigger still counted, the program would
    // be ready here.
    advance_ms(700); // 1200 ms after the first save, 700 after the second
    EXPECT_FALSE(autoreload_ready());
    advance_ms(60);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

TEST_F(Reload, SuspensionBlocksTriggersAndReadiness) {
    // Saving while the REPL is open restarts nothing.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(take_pending(), ZO_OBJ_NULL);
    // Resuming does not bring back the trigger made during the suspension, so a new one is needed
    // below.
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);

    // A host still writing holds back the restart of a pending trigger, whatever the delay.
    autoreload_trigger();
    ASSERT_EQ(take_pending(), RELOAD);
    autoreload_suspend(AUTORELOAD_SUSPEND_USB | AUTORELOAD_SUSPEND_REPL);
    advance_ms(2000);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready()) << "one reason resumed, another still holds";
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    // The delay ran on during the suspension, so the last resume makes the trigger ready with no
    // further wait.
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(Reload, EnableForgetsAPendingTriggerAndDisableKeepsIt) {
    autoreload_disable();
    EXPECT_FALSE(autoreload_is_enabled());
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending()) << "a trigger while disabled counted";

    autoreload_enable();
    autoreload_trigger();
    (void)take_pending();
    // Disabling refuses new triggers but leaves this one pending, and it still becomes ready after
    // the delay. Enabling again is what drops it.
    autoreload_disable();
    EXPECT_TRUE(autoreload_pending());
    advance_ms(800);
    EXPECT_TRUE(autoreload_ready());
    autoreload_enable();
    EXPECT_TRUE(autoreload_is_enabled());
    EXPECT_FALSE(autoreload_pending());
}

} // namespace

// Console routing: line-end cooking, mute switches, boot capture, input, the standard streams, the status bar.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared/runtime/stdio_streams.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "vm_fixture.h"
#include "supervisor/shared/status_bar.h"

namespace {

// SetUp hands the whole array to gc_init before each test, so an object made in one test must not
// be kept for the next.
alignas(16) byte test_heap[64 * 1024];
alignas(8) byte test_pystack[2048];

using vm_fixture::console_in;
using vm_fixture::console_in_pos;
using vm_fixture::console_out;
using vm_fixture::script_port;

// The print callback behind str_of: data is the address of its local string. Appending by length
// keeps NUL bytes inside the text.
void append_to_string(void *data, const char *s, size_t n) { static_cast<std::string *>(data)->append(s, n); }

class Serial : public ::testing::Test {
protected:
    // The order matters: the stack top and handler chain are set first, then the heap and the
    // Python stack, and only then zo_init, which needs both memory areas. The scripted console is
    // attached last.
    void SetUp() override {
        pthread_attr_t attr;
        void *addr;
        size_t size;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        // pthread_attr_getstack gives the lowest address of the stack. Stacks grow downwards here,
        // so the top is that address plus the size.
        zo_stack_set_top(static_cast<char *>(addr) + size);
        // A null nlr_top means that no handler is installed. A pointer left by an earlier test
        // would lead a raise into a stack frame that no longer exists.
        ZO_STATE_THREAD(nlr_top) = nullptr;
        ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        gc_init(test_heap, test_heap + sizeof(test_heap));
        zo_pystack_init(test_pystack, test_pystack + sizeof(test_pystack));
        zo_init();
        serial_set_console(&script_port);
        console_in.clear();
        // The read position belongs to console_in and must go back to zero whenever the text is
        // replaced, otherwise reading would start in the middle of the new input.
        console_in_pos = 0;
        console_out.clear();
    }
    void TearDown() override {
        serial_set_console(nullptr);
        gc_deinit();
    }

    // Calls method name of obj with the arguments; returns the result or the exception.
    static zo_obj_t call(zo_obj_t obj, qstr name, std::initializer_list<zo_obj_t> args, bool *raised) {
        nlr_buf_t nlr;
        *raised = false;
        // nlr_push returns 0 when the handler is installed and returns a second time, with another
        // value, when something below raises. The code after the block therefore runs only for
        // exceptions.
        if (nlr_push(&nlr) == 0) {
            // Two slots for what zo_load_method finds, the function and its self, then room for
            // three arguments. The loop does not check the count, so callers must pass at most
            // three.
            zo_obj_t dest[2 + 3];
            zo_load_method(obj, name, dest);
            size_t n = 0;
            for (zo_obj_t a : args) {
                dest[2 + n++] = a;
            }
            zo_obj_t r = zo_call_method_n_kw(n, 0, dest);
            // The handler lives in this stack frame, so it has to be unlinked before a normal
            // return.
            nlr_pop();
            return r;
        }
        *raised = true;
        return static_cast<zo_obj_t>(nlr.ret_val);
    }
    // Prints o into a local string, by default as str() would. PRINT_REPR makes quotes and escapes
    // visible, which the line-end checks need.
    static std::string str_of(zo_obj_t o, zo_print_kind_t kind = PRINT_STR) {
        std::string s;
        zo_print_t print = {&s, append_to_string};
        zo_obj_print_helper(&print, o, kind);
        return s;
    }
};

TEST_F(Serial, CookedWriteSendsBareLineFeedsAsCrLf) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r", "\r"},
        {"", ""},
    };
    for (const auto &c : cases) {
        console_out.clear();
        zo_hal_stdout_tx_strn_cooked(c.in, strlen(c.in));
        EXPECT_EQ(console_out, c.out) << c.in;
    }
    // a CR at the end of one call does not pair with an LF starting the next
    console_out.clear();
    // Pairing looks at one call only: the LF that opens the second call gets a CR of its own,
    // which gives two CRs in a row.
    zo_hal_stdout_tx_strn_cooked("x\r", 2);
    zo_hal_stdout_tx_strn_cooked("\ny", 2);
    EXPECT_EQ(console_out, "x\r\r\ny");
}

TEST_F(Serial, MutedDestinationsStillReportTheFullLength) {
    // Each switch returns its previous state. Keeping that and passing it back later lets mutes
    // nest without one caller undoing another's.
    bool console_was = serial_console_write_disable(true);
    bool display_was = serial_display_write_disable(true);
    EXPECT_EQ(serial_write_substring("hello", 5), 5u);
    EXPECT_EQ(console_out, "");
    // The returned true shows that the mute was still on at this point; the same call puts the old
    // state back.
    EXPECT_TRUE(serial_console_write_disable(console_was));
    EXPECT_TRUE(serial_display_write_disable(display_was));
    EXPECT_EQ(serial_write("hi"), 2u);
    EXPECT_EQ(console_out, "hi");
    EXPECT_EQ(serial_write_substring("x", 0), 0u);
}

TEST_F(Serial, BootCaptureStopsAtTheLimitWithANotice) {
    vstr_t text;
    vstr_init(&text, BOOT_OUTPUT_MAX);
    // Setting the pointer is what turns the capture on. The vstr is a local, so the capture has to
    // be over before the test returns.
    boot_output = &text;
    zo_hal_stdout_tx_str("first\r\n");
    serial_write("not captured");
    std::string big(600, 'x');
    zo_hal_stdout_tx_strn(big.data(), big.size());
    // Seven bytes are in the buffer before the 600 arrive. Reaching the limit clears the pointer,
    // which ends the capture.
    EXPECT_EQ(boot_output, nullptr);
    std::string got(text.buf, text.len);
    EXPECT_EQ(got.size(), BOOT_OUTPUT_MAX);
    EXPECT_EQ(got.substr(0, 7), "first\r\n");
    // The notice is 26 bytes long and counts towards the limit: the total stays at
    // BOOT_OUTPUT_MAX, so the notice takes the place of captured text.
    EXPECT_EQ(got.substr(got.size() - 26), "[truncated due to length]\n");
    // the console itself got everything
    EXPECT_EQ(console_out.size(), 7 + 12 + big.size());
    zo_hal_stdout_tx_str("after");
    EXPECT_EQ(text.len, BOOT_OUTPUT_MAX);
}

TEST_F(Serial, InputReadsBytesAndRaisesPendingExceptions) {
    console_in = "ab";
    EXPECT_EQ(zo_hal_stdio_poll(ZO_STREAM_POLL_RD), ZO_STREAM_POLL_RD);
    EXPECT_EQ(serial_bytes_available(), 2u);
    EXPECT_EQ(zo_hal_stdin_rx_chr(), 'a');
    EXPECT_EQ(serial_read(), 'b');
    // serial_read does not wait: with both bytes consumed it returns 0xff, which a caller cannot
    // tell from a real 0xff byte without asking serial_bytes_available first.
    EXPECT_EQ(serial_read(), '\xff'); // nothing waiting
    EXPECT_EQ(zo_hal_stdio_poll(ZO_STREAM_POLL_RD), 0u);
    // a keyboard interrupt ends a wait for input
    zo_sched_keyboard_interrupt();
    nlr_buf_t nlr;
    // The input is used up, so only the pending interrupt can end the read. A normal return from
    // it is a failure.
    if (nlr_push(&nlr) == 0) {
        (void)zo_hal_stdin_rx_chr();
        nlr_pop();
        FAIL() << "the wait did not end";
    } else {
        EXPECT_EQ(static_cast<zo_obj_t>(nlr.ret_val), ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception)));
    }
}

TEST_F(Serial, StreamsReadWriteAndRefuseTheWrongDirection) {
    zo_obj_t in = ZO_OBJ_FROM_PTR(&zo_sys_stdin_obj);
    zo_obj_t out = ZO_OBJ_FROM_PTR(&zo_sys_stdout_obj);
    zo_obj_t err = ZO_OBJ_FROM_PTR(&zo_sys_stderr_obj);
    bool raised;
    EXPECT_EQ(str_of(in), "<io.FileIO 0>");
    EXPECT_EQ(str_of(err), "<io.FileIO 2>");

    // Each CR typed at the console reads as a line feed, and the final 0x04 marks the end of
    // input, which lets readlines return.
    console_in = "\rx\xe2\x82\xacyz\rline\r\x04";
    EXPECT_EQ(str_of(call(in, ZO_QSTR_read, {zo_obj_new_int(1)}, &raised), PRINT_REPR), "'\\n'");
    EXPECT_EQ(str_of(call(in, ZO_QSTR_read, {zo_obj_new_int(2)}, &raised)), "x\xe2\x82\xac"); // characters
    EXPECT_EQ(str_of(call(in, ZO_QSTR_readline, {}, &raised), PRINT_REPR), "'yz\\n'");
    EXPECT_EQ(str_of(call(in, ZO_QSTR_readlines, {}, &raised), PRINT_REPR), "['line\\n']");

    console_out.clear();
    zo_obj_t n = call(out, ZO_QSTR_write, {zo_obj_new_str("a\xe2\x82\xac\n", 5)}, &raised);
    EXPECT_FALSE(raised);
    // The count is in characters, not bytes: five bytes go in, the euro sign takes three of them,
    // and the result is 3. The console receives six, since the line feed gains a CR.
    EXPECT_EQ(zo_obj_get_int(n), 3);
    EXPECT_EQ(console_out, "a\xe2\x82\xac\r\n");

    for (auto [obj, name] : {std::pair{in, ZO_QSTR_write}, std::pair{out, ZO_QSTR_read}}) {
        zo_obj_t exc = call(obj, name, {name == ZO_QSTR_write ? zo_obj_new_str("x", 1) : zo_obj_new_int(1)}, &raised);
        ASSERT_TRUE(raised);
        EXPECT_TRUE(zo_obj_exception_match(exc, ZO_OBJ_FROM_PTR(&zo_type_OSError)));
        // Only the ten characters up to the error number are compared, so the wording after it may
        // change.
        EXPECT_EQ(str_of(exc).substr(0, 10), "[Errno 1] ");
    }
    EXPECT_EQ(call(out, ZO_QSTR___enter__, {}, &raised), out);
    EXPECT_EQ(call(out, ZO_QSTR_close, {}, &raised), zo_const_none);

    // the stream protocol: poll, close and flush succeed, anything else is refused
    const zo_stream_p_t *p = static_cast<const zo_stream_p_t *>(zo_proto_get(ZO_QSTR_stream, in));
    int errcode = 0;
    console_in = "q";
    console_in_pos = 0;
    EXPECT_EQ(p->ioctl(in, ZO_STREAM_POLL, ZO_STREAM_POLL_RD, &errcode), ZO_STREAM_POLL_RD);
    EXPECT_EQ(p->ioctl(in, ZO_STREAM_CLOSE, 0, &errcode), 0u);
    EXPECT_EQ(p->ioctl(in, ZO_STREAM_SEEK, 0, &errcode), ZO_STREAM_ERROR);
    EXPECT_EQ(errcode, ZO_EINVAL);
}

TEST_F(Serial, StatusBarIsATitleWrittenLaterWhenSuspended) {
    supervisor_status_bar_init();
    supervisor_status_bar_update();
    const std::string start = "\x1b]0;\xf0\x9f\x90\x8d";
    const std::string end = std::string(" | ") + ZO_FIRMWARE_VERSION + "\x1b\\";
    // Without this check a short output would make size() - end.size() wrap below zero, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(console_out.size(), start.size() + end.size());
    EXPECT_EQ(console_out.substr(0, start.size()), start);
    EXPECT_EQ(console_out.substr(console_out.size() - end.size()), end);

    console_out.clear();
    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    // Running the callbacks here proves that the suspended update is held back and not merely
    // queued.
    background_callback_run_all();
    EXPECT_EQ(console_out, ""); // nothing while suspended
    supervisor_status_bar_resume();
    background_callback_run_all();
    EXPECT_EQ(console_out.substr(0, start.size()), start); // the deferred update

    // switching the console's status bar off clears the title there and writes no more
    console_out.clear();
    shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, false);
    // The title sequence with nothing between its start and its terminator: an empty title
    // replaces the old one.
    EXPECT_EQ(console_out, "\x1b]0;\x1b\\");
    console_out.clear();
    supervisor_status_bar_update();
    EXPECT_EQ(console_out, "");
    // a mute set by the caller stays after the update
    shared_module_supervisor_status_bar_set_console(&shared_module_supervisor_status_bar_obj, true);
    bool was = serial_console_write_disable(true);
    supervisor_status_bar_update();
    // Updating may change the mute for its own output, but it has to put back what it found. The
    // returned true shows that, and the call restores the state from before the test.
    EXPECT_TRUE(serial_console_write_disable(was));
}

} // namespace

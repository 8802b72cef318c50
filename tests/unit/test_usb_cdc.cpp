// Tests of the UART record behind usb_cdc.Serial (receive path, flow control, timeouts), usb_cdc and the USB set-up.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/uart.h"
#include "port/common-hal/usb_cdc/Serial.h"
#include "port/common-hal/usb_cdc/__init__.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/stream.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/usb/usb.h"
#include "vm_fixture.h"

using vm_fixture::raised_by;

namespace {

// Runs the serial port code against a fake UART whose receive FIFO is filled by the tests, so no
// hardware is needed. Bytes pass from that FIFO through the registered callback into the serial
// object's small queue, and from there to the read calls. When the queue is full, receive
// interrupts go off and the rest waits in the FIFO until there is room. The fake is one global
// shared by the tests, so the fixture has to reset it before it constructs the serial object.
// Later tests go through the Python module and the stream protocol, and the last one covers the
// USB set-up.
constexpr int CTRL_C = 3;

// A UART whose FIFO the test fills, raising the receive callback as the driver contract says:
// when bytes arrive while receive interrupts are on, and when they are turned on with bytes waiting.
struct fake_uart_t {
    // Recursive because the callback runs with the lock held and may switch receive interrupts,
    // which takes it again. The enable entry also calls raise_rx while holding it.
    std::recursive_mutex lock;
    std::deque<uint8_t> fifo;
    std::string sent;
    uart_irq_callback_user_data_t cb = nullptr;
    void *user = nullptr;
    bool rx_enabled = false;
};
fake_uart_t fake;

void raise_rx(const uart_device_t *dev) {
    std::lock_guard<std::recursive_mutex> g(fake.lock);
    // The callback runs once per call, not once per byte, so the handler itself has to drain the
    // FIFO.
    if (fake.cb != nullptr && fake.rx_enabled && !fake.fifo.empty()) {
        fake.cb(dev, fake.user);
    }
}

// The entries are matched by position, so their order must follow the fields of uart_driver_api_t.
const uart_driver_api_t fake_api = {
    [](const uart_device_t *, unsigned char c) { fake.sent.push_back(char(c)); },
    [](const uart_device_t *, uint8_t *buf, int size) {
        int n = 0;
        while (n < size && !fake.fifo.empty()) {
            buf[n++] = fake.fifo.front();
            fake.fifo.pop_front();
        }
        return n;
    },
    [](const uart_device_t *, uart_irq_callback_user_data_t cb, void *user) {
        fake.cb = cb;
        fake.user = user;
        return 0;
    },
    [](const uart_device_t *dev) {
        std::lock_guard<std::recursive_mutex> g(fake.lock);
        // The flag must be set before raise_rx, which does nothing while it is false. This is how
        // bytes held back by a full queue are delivered.
        fake.rx_enabled = true;
        raise_rx(dev);
    },
    [](const uart_device_t *) {
        std::lock_guard<std::recursive_mutex> g(fake.lock);
        fake.rx_enabled = false;
    },
    [](const uart_device_t *) { return 1; },
    [](const uart_device_t *) { return fake.fifo.empty() ? 0 : 1; },
    [](const uart_device_t *) { return true; },
};
const uart_device_t fake_dev = {"fake_uart", "Fake", &fake_api};

void receive(const std::string &bytes) {
    {
        std::lock_guard<std::recursive_mutex> g(fake.lock);
        // The whole string goes in before the callback is raised, so the driver sees it as one
        // burst.
        fake.fifo.insert(fake.fifo.end(), bytes.begin(), bytes.end());
    }
    raise_rx(&fake_dev);
}

// Small enough that a burst of nine bytes already overflows the queue.
constexpr uint16_t QUEUE_SIZE = 8;

class UsbCdcSerial : public vm_fixture::vm_test<16384> {
protected:
    usb_cdc_serial_obj_t serial = {};
    uint8_t buffer[QUEUE_SIZE] = {};

    void SetUp() override {
        vm_test::SetUp();
        {
            std::lock_guard<std::recursive_mutex> g(fake.lock);
            fake.fifo.clear();
            fake.sent.clear();
            // The callback from an earlier test would point at a serial object that no longer
            // exists. Clearing it makes raise_rx do nothing until construction registers a new
            // one.
            fake.cb = nullptr;
            fake.rx_enabled = false;
        }
        zo_hal_set_interrupt_char(CTRL_C);
        common_hal_usb_cdc_serial_construct_from_device(&serial, &fake_dev, QUEUE_SIZE, buffer);
    }
    void TearDown() override {
        zo_hal_set_interrupt_char(-1);
        // Drops a keyboard interrupt that a test left pending, without raising it, so it does not
        // reach the next test.
        zo_handle_pending(false);
        vm_test::TearDown();
    }

    // Returns just the bytes that arrived, so a short read gives a shorter string and a timeout
    // with no data an empty one. The error starts at -1 so that the check for 0 proves the call
    // wrote it.
    std::string read(size_t n) {
        std::string out(n, '\0');
        int err = -1;
        size_t got = common_hal_usb_cdc_serial_read(&serial, reinterpret_cast<uint8_t *>(out.data()), n, &err);
        EXPECT_EQ(err, 0);
        out.resize(got);
        return out;
    }
};

TEST_F(UsbCdcSerial, ConstructionGivesTheSerialTypeWaitForEverTimeoutsAndReceiveInterrupts) {
    EXPECT_EQ(serial.base.type, &usb_cdc_serial_type);
    EXPECT_TRUE(fake.rx_enabled);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_timeout(&serial), -1.0f);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_write_timeout(&serial), -1.0f);
    EXPECT_TRUE(common_hal_usb_cdc_serial_get_connected(&serial));
    EXPECT_EQ(common_hal_usb_cdc_serial_get_out_waiting(&serial), 0u);
}

TEST_F(UsbCdcSerial, InterruptCharacterEmptiesTheQueueAndBecomesAKeyboardInterrupt) {
    receive("ab");
    EXPECT_EQ(common_hal_usb_cdc_serial_get_in_waiting(&serial), 2u);
    EXPECT_FALSE(zo_hal_is_interrupted());
    // The literal is split because a hex escape takes in all the hex digits that follow, and c is
    // one of them.
    receive("\x03" "c");
    EXPECT_TRUE(zo_hal_is_interrupted());
    // With a timeout of 0 the read returns what is queued instead of waiting for all eight bytes.
    common_hal_usb_cdc_serial_set_timeout(&serial, 0);
    EXPECT_EQ(read(QUEUE_SIZE), "c") << "typed-ahead bytes go with the interrupt; later ones stay";
    // With no interrupt character (at a prompt) Ctrl-C is data.
    zo_handle_pending(false);
    zo_hal_set_interrupt_char(-1);
    receive("\x03");
    EXPECT_FALSE(zo_hal_is_interrupted());
    EXPECT_EQ(read(QUEUE_SIZE), "\x03");
}

TEST_F(UsbCdcSerial, FullQueueHoldsTheRestInTheDriverAndReadsGetEveryByteInOrder) {
    std::string sent;
    // 5 * 8 + 3 = 43 bytes: eight fill the queue and 35 stay in the FIFO.
    for (int i = 0; i < 5 * QUEUE_SIZE + 3; i++) {
        sent.push_back(char('A' + i % 26));
    }
    receive(sent);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_in_waiting(&serial), QUEUE_SIZE);
    EXPECT_FALSE(fake.rx_enabled) << "a full queue turns receive interrupts off";
    EXPECT_EQ(fake.fifo.size(), sent.size() - QUEUE_SIZE);
    common_hal_usb_cdc_serial_set_timeout(&serial, 0);
    std::string got;
    // Reads of three do not divide the queue of eight evenly, so they cross its refills. The loop
    // ends at the first empty read, which comes only if taking bytes out lets the held-back ones
    // in.
    for (std::string part; !(part = read(3)).empty();) {
        got += part;
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(fake.rx_enabled);
}

TEST_F(UsbCdcSerial, ResetInputBufferEmptiesTheQueueAndReceptionGoesOnAfterAnOverflow) {
    receive("xyz");
    common_hal_usb_cdc_serial_reset_input_buffer(&serial);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_in_waiting(&serial), 0u);
    // Overflowed: the held-back bytes come in once the queue is emptied.
    receive(std::string(QUEUE_SIZE, 'a') + "bcd");
    // Throws away the eight queued letters only. Emptying the queue lets reception start again,
    // which brings in the three bytes still in the FIFO.
    common_hal_usb_cdc_serial_reset_input_buffer(&serial);
    EXPECT_EQ(common_hal_usb_cdc_serial_get_in_waiting(&serial), 3u);
    receive("e");
    common_hal_usb_cdc_serial_set_timeout(&serial, 0);
    EXPECT_EQ(read(QUEUE_SIZE), "bcde");
}

TEST_F(UsbCdcSerial, ReadStopsAtTheTimeoutWithWhatCame) {
    receive("ab");
    // Five bytes are asked for and two are there, so the read has to run into the timeout and
    // still hand over those two.
    common_hal_usb_cdc_serial_set_timeout(&serial, 0.02f);
    EXPECT_EQ(read(5), "ab");
    common_hal_usb_cdc_serial_set_timeout(&serial, 0);
    EXPECT_EQ(read(5), "");
}

TEST_F(UsbCdcSerial, WaitForEverEndsWithAByteOrAPendingException) {
    // The timeout is still to wait for ever, so the read can only end through the other thread.
    // The delay makes it likely that the read is already waiting by then.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receive("q");
    });
    EXPECT_EQ(read(1), "q");
    sender.join();
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zo_sched_keyboard_interrupt();
    });
    // The interrupted read reports no error: the helper still expects 0, and just the missing byte
    // shows that it was cut short.
    EXPECT_EQ(read(1), "") << "Ctrl-C or a reload must end a read that waits for ever";
    interrupter.join();
}

TEST_F(UsbCdcSerial, WriteSendsEveryByte) {
    int err = -1;
    EXPECT_EQ(common_hal_usb_cdc_serial_write(&serial, reinterpret_cast<const uint8_t *>("hi\0!"), 4, &err), 4u);
    EXPECT_EQ(err, 0);
    // The explicit length keeps the zero byte in the middle; a plain C string would end after two
    // characters.
    EXPECT_EQ(fake.sent, std::string("hi\0!", 4));
}

TEST(UsbCdcTimeout, SecondsBecomeTicksRoundedUpThroughMicroseconds) {
    // The longest finite wait is 2^31 seconds. At 32768 ticks a second that is 2^46 ticks, far
    // more than 32 bits hold.
    const platform_ticks_t capped = platform_ticks_t(2147483648ull) * PLATFORM_CLOCK_HZ;
    // 0.1 s is 3276.8 ticks and rounds up to 3277, and one microsecond is a fraction of a tick and
    // becomes 1. A tenth of a microsecond is already 0 when counted in whole microseconds, so it
    // gives 0 ticks. NaN is treated like a negative value and waits for ever.
    const struct {
        float seconds;
        platform_ticks_t ticks;
    } cases[] = {
        {-1.0f, PLATFORM_FOREVER}, {-0.001f, PLATFORM_FOREVER}, {NAN, PLATFORM_FOREVER}, {0.0f, 0},
        {1e-7f, 0}, // below a microsecond
        {1e-6f, 1}, {0.1f, 3277}, {1.0f, 32768}, {2.5f, 81920}, {1e30f, capped}, {INFINITY, capped},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(busio_uart_timeout_from_seconds(c.seconds), c.ticks) << c.seconds;
    }
    EXPECT_EQ(busio_uart_timeout_to_seconds(PLATFORM_FOREVER), -1.0f);
    EXPECT_EQ(busio_uart_timeout_to_seconds(32768), 1.0f);
    // 3277 ticks are slightly more than 0.1 s because of the rounding up, so the expected value is
    // the quotient and not 0.1.
    EXPECT_FLOAT_EQ(busio_uart_timeout_to_seconds(3277), 3277.0f / 32768);
}

// ---- The Python face ----

zo_obj_t module_global(qstr name) {
    // A missing name gives a null object here instead of a Python exception.
    zo_map_elem_t *e = zo_map_lookup(&zo_module_usb_cdc.globals->map, ZO_OBJ_NEW_QSTR(name), ZO_MAP_LOOKUP);
    return e == nullptr ? ZO_OBJ_NULL : e->value;
}

// The arguments hold the positional values first and then name and value in turn, so n_kw = 2
// takes four entries.
zo_obj_t call_kw(zo_obj_t fun, size_t n_pos, size_t n_kw, const zo_obj_t *args) {
    return zo_call_function_n_kw(fun, n_pos, n_kw, args);
}

TEST_F(UsbCdcSerial, EnableTakesKeywordsOnlyAndStoresTheChoice) {
    zo_obj_t enable = module_global(ZO_QSTR_enable);
    zo_obj_t args[] = {ZO_OBJ_NEW_QSTR(ZO_QSTR_console), zo_const_false, ZO_OBJ_NEW_QSTR(ZO_QSTR_data), zo_const_true};
    EXPECT_EQ(raised_by([&] { (void)call_kw(enable, 0, 2, args); }), ZO_OBJ_NULL);
    EXPECT_FALSE(usb_cdc_console_enabled());
    EXPECT_TRUE(usb_cdc_data_enabled());
    zo_obj_t positional[] = {zo_const_true};
    EXPECT_EQ(vm_fixture::exc_type(raised_by([&] { (void)call_kw(enable, 1, 0, positional); })), &zo_type_TypeError);
    // The call before stored console off and data on, so a call without arguments must overwrite
    // both choices and not just leave them.
    EXPECT_EQ(raised_by([&] { (void)call_kw(enable, 0, 0, nullptr); }), ZO_OBJ_NULL);
    EXPECT_TRUE(usb_cdc_console_enabled());
    EXPECT_FALSE(usb_cdc_data_enabled());
    EXPECT_EQ(raised_by([&] { (void)call_kw(module_global(ZO_QSTR_disable), 0, 0, nullptr); }), ZO_OBJ_NULL);
    EXPECT_FALSE(usb_cdc_console_enabled());
    // The choices are global state; putting the defaults back keeps this test from affecting the
    // USB set-up test.
    usb_cdc_set_defaults();
    EXPECT_TRUE(usb_cdc_console_enabled());
    EXPECT_FALSE(usb_cdc_data_enabled());
    // The table is the set-up's to fill, not Python's.
    EXPECT_NE(raised_by([&] { zo_store_attr(ZO_OBJ_FROM_PTR(&zo_module_usb_cdc), ZO_QSTR_data, zo_const_true); }),
              ZO_OBJ_NULL);
    EXPECT_EQ(vm_fixture::exc_type(raised_by([&] { (void)call_kw(module_global(ZO_QSTR_Serial), 0, 0, nullptr); })),
              &zo_type_TypeError)
        << "Serial has no constructor";
}

TEST_F(UsbCdcSerial, TimeoutPropertiesShowWaitForEverAsNone) {
    zo_obj_t s = ZO_OBJ_FROM_PTR(&serial);
    for (qstr name : {ZO_QSTR_timeout, ZO_QSTR_write_timeout}) {
        EXPECT_EQ(zo_load_attr(s, name), zo_const_none);
        // 0.5 has an exact float form, so the value read back can be compared for equality.
        zo_store_attr(s, name, zo_obj_new_float(0.5f));
        EXPECT_EQ(zo_obj_get_float(zo_load_attr(s, name)), 0.5f);
        // An integer is accepted too and comes back as a float. Zero means do not wait and must
        // stay distinct from None.
        zo_store_attr(s, name, zo_obj_new_int(0));
        EXPECT_EQ(zo_obj_get_float(zo_load_attr(s, name)), 0.0f);
        zo_store_attr(s, name, zo_const_none);
        EXPECT_EQ(zo_load_attr(s, name), zo_const_none);
    }
    // Any string would do here; this one is simply at hand as a value that is not a number.
    zo_obj_t text = ZO_OBJ_NEW_QSTR(ZO_QSTR_data);
    EXPECT_EQ(vm_fixture::exc_type(raised_by([&] { zo_store_attr(s, ZO_QSTR_timeout, text); })), &zo_type_TypeError);
}

TEST_F(UsbCdcSerial, StreamPollAnswersReadableWhenBytesWaitAndAlwaysWritable) {
    zo_obj_t s = ZO_OBJ_FROM_PTR(&serial);
    const zo_stream_p_t *stream = zo_get_stream(s);
    ASSERT_NE(stream, nullptr);
    int err = 0;
    // The request asks for both readable (1) and writable (4); with nothing queued only 4 comes
    // back.
    EXPECT_EQ(stream->ioctl(s, ZO_STREAM_POLL, 0x0005, &err), 0x0004u);
    receive("z");
    EXPECT_EQ(stream->ioctl(s, ZO_STREAM_POLL, 0x0005, &err), 0x0005u);
    // A byte is still waiting, but the answer is limited to the events that were asked about.
    EXPECT_EQ(stream->ioctl(s, ZO_STREAM_POLL, 0x0004, &err), 0x0004u);
    EXPECT_EQ(stream->ioctl(s, ZO_STREAM_FLUSH, 0, &err), 0u);
    EXPECT_EQ(stream->ioctl(s, ZO_STREAM_SEEK, 0, &err), ZO_STREAM_ERROR);
    EXPECT_EQ(err, ZO_EINVAL);
    uint8_t none;
    EXPECT_EQ(stream->read(s, &none, 0, &err), 0u) << "a read of nothing never waits";
}

// ---- The USB set-up ----

TEST(UsbSetup, DefaultsRegisterTheConsoleAndTheDriveAndEnableTheDevice) {
    // The set-up reads the stored choices, so the defaults have to be in place before usb_init
    // runs.
    usb_set_defaults();
    usb_init();
    const usbd_context *dev = usb_device();
    ASSERT_EQ(dev->class_count, 2u) << "with the data port off only the console and the drive";
    EXPECT_STREQ(dev->classes[0], "cdc_acm_0");
    EXPECT_STREQ(dev->classes[1], "msc_0");
    EXPECT_EQ(dev->descriptor_count, 3u);
    // Packs the three code bytes into one number, so a single check covers 0xEF, 0x02 and 0x01 in
    // order.
    EXPECT_EQ((dev->code_class << 16) | (dev->code_subclass << 8) | dev->code_protocol, 0xEF0201);
    EXPECT_FALSE(dev->self_powered);
    EXPECT_TRUE(dev->initialized);
    EXPECT_TRUE(dev->enabled) << "no bus-power detection: enabled at once";
    ASSERT_NE(dev->configuration, nullptr);
    EXPECT_EQ(dev->configuration->attributes, 0x80);
    EXPECT_EQ(dev->configuration->max_power, 100);
    usb_cdc_serial_obj_t *console = usb_cdc_serial_get_console();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->base.type, &usb_cdc_serial_type);
    EXPECT_EQ(console->msgq.max_items, USB_CDC_RX_BUFFER_SIZE);
    EXPECT_EQ(module_global(ZO_QSTR_console), ZO_OBJ_FROM_PTR(console));
    // The port that is switched off still has its name in the module, with None as its value.
    EXPECT_EQ(module_global(ZO_QSTR_data), zo_const_none);
    // The choice a later script stores takes effect only at the next power-up's set-up.
    ASSERT_TRUE(common_hal_usb_cdc_disable());
    EXPECT_EQ(usb_cdc_serial_get_console(), console);
    // Undoes the stored choice, which would otherwise outlive this test.
    usb_cdc_set_defaults();
}

} // namespace

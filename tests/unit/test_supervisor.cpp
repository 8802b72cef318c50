// The run cycle's internals: the start-up safe-mode window, the safe-mode explanations, LED scaling, the wrapping clock and the next-code block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform/kernel.h"
#include "platform/system.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/run_cycle.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"
#include "vm_fixture.h"

namespace {

using namespace vm_fixture;

// The platform clock: 32768 ticks a second.
constexpr platform_ticks_t CLOCK_TICKS_PER_SECOND = 32768;

// Collects what the code under test writes to the console. It keeps growing until a test clears
// it.
std::string console_out;

size_t capture_write(const char *data, size_t len) {
    console_out.append(data, len);
    return len;
}
uint32_t nothing_available() { return 0; }
int nothing_read() { return -1; }
bool always_connected() { return true; }
// A port that keeps its output and offers no input: zero bytes available, and -1 from a read.
const serial_port_t capture_port = {capture_write, nothing_available, nothing_read, always_connected};

std::string settings_text;

// Copies the text into the file-scope string first, because the settings get a pointer into it and
// the argument may be a temporary.
void use_settings(const std::string &text) {
    settings_text = text;
    settings_set_memory_file(reinterpret_cast<const uint8_t *>(settings_text.data()), settings_text.size());
}

// ---- The start-up window ----

class SafeModeWindow : public ::testing::Test {
  protected:
    // Saves the word before a test overwrites it, then stops real time so that the length of the
    // window depends on clock advances alone.
    void SetUp() override {
        saved = platform_saved_word();
        platform_clock_set_virtual(true);
    }
    // Puts back the process-wide state these tests touch, so that a pressed button or a stored
    // request does not reach the next test.
    void TearDown() override {
        platform_clock_set_virtual(false);
        platform_set_boot_button(false);
        platform_set_saved_word(saved);
        settings_set_opener(nullptr);
        set_safe_mode(SAFE_MODE_NONE);
    }
    // Runs the check on a thread while virtual time moves on; the milliseconds it took.
    static uint64_t timed_check(safe_mode_t *result) {
        uint64_t start = supervisor_ticks_ms64();
        // The check waits on the clock that this thread moves, so it has to run on another thread
        // or neither would get on.
        auto check = std::async(std::launch::async, [] { return wait_for_safe_mode_reset(); });
        // Each real millisecond without a result moves the clock by 32768 / 500 = 65 ticks, about
        // 2 ms, so a one-second window takes about half a second of real time or more.
        while (check.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            // small steps: a check thread that is slow to notice overshoots by little
            platform_clock_advance(CLOCK_TICKS_PER_SECOND / 500);
        }
        *result = check.get();
        return supervisor_ticks_ms64() - start;
    }
    uint32_t saved = 0;
};

// The first check hands out the stored request and uses it up, so the second one finds nothing.
// The zero delay lets both run on this thread, where nothing moves the clock.
TEST_F(SafeModeWindow, StoredRequestIsUsedOnce) {
    safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    use_settings("VELLOX_SAFE_MODE_DELAY = 0\n");
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_PROGRAMMATIC);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NONE);
}

// The lower bound catches a window that ends early, the upper one a setting that was not applied:
// 0.3 must end between 300 and 550 ms, well before the default second. Negative and non-numeric
// values fall back to that default.
TEST_F(SafeModeWindow, WindowLengthComesFromTheSettingAndRestoresTheWord) {
    struct {
        const char *settings;
        uint64_t min_ms, max_ms;
    } const cases[] = {
        // the upper bounds leave room for a loaded machine, where the check notices late
        {"", 1000, 1250},                              // no setting: one second
        {"VELLOX_SAFE_MODE_DELAY = 0\n", 0, 250},      // no blink at all
        {"VELLOX_SAFE_MODE_DELAY = 0.3\n", 300, 550},
        {"VELLOX_SAFE_MODE_DELAY = -2\n", 1000, 1250}, // negative: the default
        {"VELLOX_SAFE_MODE_DELAY = \"x\"\n", 1000, 1250},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        use_settings(c.settings);
        platform_set_saved_word(0x12345678); // something that is no request
        safe_mode_t result;
        uint64_t took = timed_check(&result);
        EXPECT_EQ(result, SAFE_MODE_NONE);
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
        // The check has to leave the word as it found it when no safe mode results, whatever it
        // stores there while waiting.
        EXPECT_EQ(platform_saved_word(), 0x12345678u);
    }
}

TEST_F(SafeModeWindow, BootButtonGivesUserSafeModeThatSurvivesAReset) {
    use_settings("");
    platform_set_boot_button(true);
    safe_mode_t result;
    uint64_t took = timed_check(&result);
    EXPECT_EQ(result, SAFE_MODE_USER);
    EXPECT_LT(took, 500u); // well short of the one-second window
    // Released so that the second USER result can come from the stored word alone.
    platform_set_boot_button(false);
    use_settings("VELLOX_SAFE_MODE_DELAY = 0\n");
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_USER); // the request left in the word
}

// ---- The explanation ----

class SafeModeMessage : public vm_test<16 * 1024> {
  protected:
    void SetUp() override {
        vm_test::SetUp();
        serial_set_console(&capture_port);
        console_out.clear();
    }
    void TearDown() override {
        serial_set_console(nullptr);
        vm_test::TearDown();
    }
};

TEST_F(SafeModeMessage, OwnTextsAndCrashFraming) {
    const std::string head = "\r\nYou are in safe mode because:\r\n";
    const std::string tail = "\r\nPress reset to exit safe mode.\r\n";
    const std::string crash = "Tessra core code crashed hard. Whoops!\r\n";
    const std::string issue = "\r\nPlease file an issue with your program at https://tessra.example/issues.";
    // Reasons with a text of their own appear between head and tail; crash reasons are also
    // wrapped in crash and issue. A value outside the listed reasons, such as 42, gets the same
    // wrapped text as SAFE_MODE_MANUAL.
    struct {
        safe_mode_t reason;
        std::string body;
    } const cases[] = {
        {SAFE_MODE_USER, "You pressed the reset button during boot."},
        {SAFE_MODE_NO_VELLOX, "VELLOX drive could not be found or created."},
        {SAFE_MODE_PROGRAMMATIC, "The `microcontroller` module was used to boot into safe mode."},
        {SAFE_MODE_NO_HEAP, crash + "Unable to allocate to the heap." + issue},
        {SAFE_MODE_NLR_JUMP_FAIL, crash + "NLR jump failed. Likely memory corruption." + issue},
        {SAFE_MODE_MANUAL, crash + "Unknown reason." + issue},
        {safe_mode_t(42), crash + "Unknown reason." + issue},
    };
    for (const auto &c : cases) {
        console_out.clear();
        print_safe_mode_message(c.reason);
        EXPECT_EQ(console_out, head + c.body + tail) << int(c.reason);
    }
    console_out.clear();
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(console_out, "");
}

// ---- Small rules ----

TEST(StatusLed, ColourIsScaledPerChannelByTheBrightness) {
    // The expected values follow channel * brightness / 255, rounded down: 0x30 at 100 is 48 * 100
    // / 255 = 18, or 0x12, and 0x30 at 1 becomes 0 while 0xFF at 1 still gives 1.
    struct {
        uint32_t rgb;
        uint8_t brightness;
        uint32_t scaled;
    } const cases[] = {
        {0x303030, 255, 0x303030}, {0x303030, 0, 0},          {0xFFFFFF, 128, 0x808080},
        {0x300000, 1, 0},          {0xFF0000, 1, 0x010000},   {0x003000, 100, 0x001200},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(status_color_scaled(c.rgb, c.brightness), c.scaled) << std::hex << c.rgb << " " << int(c.brightness);
    }
}

// The result is (ms + 2^29 - 65536) modulo 2^29, so it starts 65536 ms short of the wrap: 70000
// gives 70000 - 65536 = 4464. Adding a full 2^29 to the input changes nothing.
TEST(SupervisorTicks, WrapsEarlyAt29Bits) {
    EXPECT_EQ(shared_module_supervisor_ticks_ms(0), 536805376);
    EXPECT_EQ(shared_module_supervisor_ticks_ms(1000), 536806376);
    EXPECT_EQ(shared_module_supervisor_ticks_ms(70000), 4464);
    EXPECT_EQ(shared_module_supervisor_ticks_ms((uint64_t(1) << 29) + 1000), 536806376);
}

class NextCode : public vm_test<16 * 1024> {
  protected:
    // The configuration is global, so a zero-length name with no options clears it before the VM
    // goes down.
    void TearDown() override {
        shared_module_supervisor_set_next_code_file("", 0, nullptr, 0, 0);
        vm_test::TearDown();
    }
};

TEST_F(NextCode, OneBlockHoldsRecordNameAndDirectory) {
    shared_module_supervisor_set_next_code_file("app.py", 6, "/apps", 5, SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR);
    ASSERT_NE(next_code_configuration, nullptr);
    const char *block = reinterpret_cast<const char *>(next_code_configuration);
    EXPECT_EQ(next_code_configuration->filename, block + sizeof(supervisor_next_code_info_t));
    EXPECT_STREQ(next_code_configuration->filename, "app.py");
    // Six letters and the terminating NUL put the directory 7 bytes after the start of the name.
    EXPECT_EQ(next_code_configuration->working_directory, next_code_configuration->filename + 7);
    EXPECT_STREQ(next_code_configuration->working_directory, "/apps");
    EXPECT_EQ(next_code_configuration->options,
              SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);

    // An empty name with options is kept (the usual search, with its stickiness); without any
    // option it clears the configuration.
    shared_module_supervisor_set_next_code_file("", 0, nullptr, 0, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS);
    ASSERT_NE(next_code_configuration, nullptr);
    EXPECT_STREQ(next_code_configuration->filename, "");
    EXPECT_EQ(next_code_configuration->working_directory, nullptr);
    // Written as a number, so a change in the option bit values shows up here.
    EXPECT_EQ(next_code_configuration->options, 0x21);
    shared_module_supervisor_set_next_code_file("", 0, nullptr, 0, 0);
    EXPECT_EQ(next_code_configuration, nullptr);
}

TEST_F(NextCode, PreviousTracebackIsAStrOverTheKeptText) {
    EXPECT_EQ(shared_module_supervisor_get_previous_traceback(), zo_const_none);
    char text[] = "Traceback (most recent call last):\r\nValueError: x\r\n";
    prev_traceback_string = text;
    zo_obj_t str = shared_module_supervisor_get_previous_traceback();
    // Cleared at once because text is a local array; str already points at its characters.
    prev_traceback_string = nullptr;
    ASSERT_TRUE(zo_obj_is_str(str));
    size_t len = 0;
    // Compares addresses, not characters. The str stays usable just as long as the kept text does.
    EXPECT_EQ(zo_obj_str_get_data(str, &len), text); // no copy
    EXPECT_EQ(len, strlen(text));
    char empty[] = "";
    prev_traceback_string = empty;
    EXPECT_EQ(shared_module_supervisor_get_previous_traceback(), zo_const_none);
    prev_traceback_string = nullptr;
}

} // namespace

// The friendly and raw prompts driven by scripted console bytes, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "port/supervisor/port.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"
#include "vm_fixture.h"

namespace {

// The scripted console: the input waiting to be read and the output as the host received it.
// Past the end of the script it sends Ctrl-C and Ctrl-D in turn, which ends every state of
// both prompts, so a script that leaves a prompt waiting fails instead of hanging.
std::string console_in;
size_t console_in_pos;
size_t tail_reads;
std::string console_out;

size_t script_write(const char *data, size_t len) {
    console_out.append(data, len);
    return len;
}
uint32_t script_available() { return 1; }
int script_read() {
    if (console_in_pos < console_in.size()) {
        return static_cast<uint8_t>(console_in[console_in_pos++]);
    }
    return tail_reads++ % 2 == 0 ? 0x03 : 0x04;
}
bool script_connected() { return true; }
const serial_port_t script_port = {script_write, script_available, script_read, script_connected};

const std::string BANNER = "\r\n" ZO_BUILD_IDENTIFICATION "\r\n";
const std::string RAW_BANNER = "raw REPL; CTRL-B to exit\r\n";
const std::string PASTE_BANNER = "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ";
const std::string ZERO_DIVISION = "Traceback (most recent call last):\r\n"
                                  "  File \"<stdin>\", line 1, in <module>\r\n"
                                  "ZeroDivisionError: division by zero\r\n";

class ReplModes : public vm_fixture::vm_test<64 * 1024, 4096> {
  protected:
    void SetUp() override {
        // The board's port heap, whatever earlier tests in this process did to it: the heap
        // may grow only as far as on the board.
        port_heap_init();
        vm_test::SetUp();
        readline_init0();
        serial_set_console(&script_port);
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    }
    void TearDown() override {
        serial_set_console(nullptr);
        vm_test::TearDown();
    }

    // Runs one prompt over the script, which must end it by itself.
    int run(int (*repl)(), const std::string &input) {
        console_in = input;
        console_in_pos = 0;
        tail_reads = 0;
        console_out.clear();
        int code = repl();
        EXPECT_EQ(console_in_pos, console_in.size()) << "input left unread";
        EXPECT_EQ(tail_reads, 0u) << "the script did not end the prompt";
        return code;
    }
    int friendly(const std::string &input) { return run(pyexec_friendly_repl, input); }
    int raw(const std::string &input) { return run(pyexec_raw_repl, input); }
};

// ---- Friendly prompt ----

TEST_F(ReplModes, FriendlyPrintsValuesAndEndsOnCtrlD) {
    EXPECT_EQ(friendly("1+2\r\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> 1+2\r\n3\r\n>>> \r\n>>> \r\n");
}

TEST_F(ReplModes, FriendlyControlKeysAtAnEmptyPrompt) {
    // Ctrl-B: the banner again; Ctrl-C: a fresh prompt; Ctrl-A: over to the raw prompt.
    EXPECT_EQ(friendly("\x02\x03\x01"), 0);
    EXPECT_EQ(console_out, BANNER + ">>> \r\n" + BANNER + ">>> \r\n>>> \r\n");
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_RAW_REPL);
}

TEST_F(ReplModes, FriendlyCompoundStatementAsksForMoreLines) {
    // The editor indents the body; two blank lines end the indentation, a third the statement.
    EXPECT_EQ(friendly("for i in range(2):\rprint(i)\r\r\r\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> for i in range(2):\r\n"
                                    "...     print(i)\r\n"
                                    "...     \r\n"
                                    "...     \r\n"
                                    "... \r\n"
                                    "0\r\n1\r\n"
                                    ">>> \r\n");
}

TEST_F(ReplModes, FriendlyCtrlCDropsTheStatementAndCtrlDRunsIt) {
    // Ctrl-C at a continuation line: nothing runs.
    EXPECT_EQ(friendly("if 1:\rprint(5)\x03\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> if 1:\r\n...     print(5)\r\n>>> \r\n");
    // Ctrl-D on an emptied continuation line runs what there is (the Backspace takes the
    // four spaces of indentation).
    EXPECT_EQ(friendly("if 1:\rprint(5)\r\x7f\x04\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> if 1:\r\n...     print(5)\r\n...     \b\b\b\b\x1b[K5\r\n>>> \r\n");
    // Other control keys mean nothing inside a statement: the line is asked for again.
    EXPECT_EQ(friendly("x = (1,\r\x01\x05" "2)\rx\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> x = (1,\r\n... \r\n... \r\n... 2)\r\n>>> x\r\n(1, 2)\r\n>>> \r\n");
}

TEST_F(ReplModes, FriendlyReportsErrorsAndGoesOn) {
    EXPECT_EQ(friendly("1/0\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> 1/0\r\n" + ZERO_DIVISION + ">>> \r\n");
}

TEST_F(ReplModes, FriendlyReturnsTheExitCodeOfSystemExit) {
    struct {
        const char *line;
        int code;
        const char *output; // between the echoed line and the end
    } cases[] = {
        {"import sys; sys.exit()", 0x100, ""},
        {"import sys; sys.exit(3)", 0x103, ""},
        {"import sys; sys.exit('bye')", 0x101, "bye\r\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(friendly(std::string(c.line) + "\r"), c.code) << c.line;
        EXPECT_EQ(console_out, BANNER + ">>> " + c.line + "\r\n" + c.output) << c.line;
    }
}

TEST_F(ReplModes, FriendlyReportsAnInterruptThatArrivesWhileWaiting) {
    zo_sched_keyboard_interrupt();
    EXPECT_EQ(friendly("\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> \r\nKeyboardInterrupt: \r\n>>> \r\n");
}

TEST_F(ReplModes, FriendlyUnlocksAHeapLeftLocked) {
    gc_lock();
    EXPECT_EQ(friendly("[1] * 3\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> [1] * 3\r\n[1, 1, 1]\r\n>>> \r\n");
}

TEST_F(ReplModes, PasteModeRunsTheWholeTextAsOneModule) {
    EXPECT_EQ(friendly("\x05"
                       "def f():\r"
                       "  return 4\r"
                       "print(f())\r"
                       "\x04\x04"),
              PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> " + PASTE_BANNER +
                               "def f():\r\n===   return 4\r\n=== print(f())\r\n=== \r\n4\r\n>>> \r\n");
}

TEST_F(ReplModes, PasteModeCtrlCCancels) {
    EXPECT_EQ(friendly("\x05print(8)\r\x03\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, BANNER + ">>> " + PASTE_BANNER + "print(8)\r\n=== \r\n>>> \r\n");
}

// ---- Raw prompt ----

TEST_F(ReplModes, RawFramesOutputAndErrors) {
    struct {
        const char *input;
        const char *output; // after the banner and the first ">"
    } cases[] = {
        {"print(1)\x04", "OK1\r\n\x04\x04>"},
        {"1/0\x04", nullptr}, // the traceback, below
        {"pri\x03print(2)\x04", "OK2\r\n\x04\x04>"},  // Ctrl-C empties the buffer silently
        {"\x01", "raw REPL; CTRL-B to exit\r\n>"},    // Ctrl-A: the banner again
        {"x = 5\x04print(x)\x04", "OK\x04\x04>OK5\r\n\x04\x04>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raw(std::string(c.input) + "\x04"), PYEXEC_EXIT_FORCED) << c.input;
        std::string expected = c.output != nullptr ? c.output : "OK\x04" + ZERO_DIVISION + "\x04>";
        EXPECT_EQ(console_out, RAW_BANNER + ">" + expected + "OK\r\n") << c.input;
    }
}

TEST_F(ReplModes, RawCtrlBGoesBackToTheFriendlyPrompt) {
    pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
    EXPECT_EQ(raw("x\x02"), 0);
    EXPECT_EQ(console_out, RAW_BANNER + ">\r\n");
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
}

TEST_F(ReplModes, RawSystemExitEndsThePrompt) {
    EXPECT_EQ(raw("import sys\nsys.exit(2)\x04"), 0x102);
    EXPECT_EQ(console_out, RAW_BANNER + ">OK\x04\x04");
}

TEST_F(ReplModes, RawPasteRefusedForAnUnknownKind) {
    EXPECT_EQ(raw("\x05" "B\x01\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out, RAW_BANNER + ">R" + std::string(1, '\0') + ">OK\r\n");
}

TEST_F(ReplModes, RawPasteGrantsAWindowPer128Bytes) {
    // 300 bytes of program: credits after bytes 128 and 256, then the end is acknowledged.
    std::string program;
    for (int i = 0; i < 40; i++) {
        program += "x = 1\n";
    }
    program += "print(x+1)\n";
    program += std::string(300 - 1 - program.size(), '#') + "\n";
    ASSERT_EQ(program.size(), 300u);
    EXPECT_EQ(raw("\x05" "A\x01" + program + "\x04" "\x04"), PYEXEC_EXIT_FORCED);
    const std::string accepted = "R\x01\x80" + std::string(1, '\0') + "\x01";
    EXPECT_EQ(console_out, RAW_BANNER + ">" + accepted + "\x01\x01" + "\x04" + "2\r\n\x04\x04>OK\r\n");
}

TEST_F(ReplModes, RawPasteCreditsCountEveryWindowExactly) {
    // A credit comes only once a whole window has been received.
    for (size_t len : {127u, 128u, 129u, 256u}) {
        std::string program(len - 1, '#');
        program += "\n";
        EXPECT_EQ(raw("\x05" "A\x01" + program + "\x04" "\x04"), PYEXEC_EXIT_FORCED);
        size_t credits = std::count(console_out.begin(), console_out.end(), '\x01') - 2; // two in the answer
        EXPECT_EQ(credits, len / 128) << len;
    }
}

TEST_F(ReplModes, RawPasteSyntaxErrorDrainsTheRestOfTheUpload) {
    EXPECT_EQ(raw("\x05" "A\x01" "def f(:\n" "print(3)\n" "\x04" "\x04"), PYEXEC_EXIT_FORCED);
    const std::string accepted = "R\x01\x80" + std::string(1, '\0') + "\x01";
    // The device ends the upload (0x04) before the host did, then frames the error.
    const std::string expected_head = RAW_BANNER + ">" + accepted + "\x04\x04" + "Traceback (most recent call last):\r\n";
    EXPECT_EQ(console_out.substr(0, expected_head.size()), expected_head);
    EXPECT_NE(console_out.find("SyntaxError: invalid syntax\r\n\x04>OK\r\n"), std::string::npos) << console_out;
    EXPECT_EQ(console_out.find("3\r\n"), std::string::npos) << "the rest of the upload must not run";
}

TEST_F(ReplModes, RawPasteCtrlCAbandonsTheUpload) {
    EXPECT_EQ(raw("\x05" "A\x01" "print(1)\n" "\x03" "\x04"), PYEXEC_EXIT_FORCED);
    const std::string accepted = "R\x01\x80" + std::string(1, '\0') + "\x01";
    EXPECT_EQ(console_out, RAW_BANNER + ">" + accepted + "\x04\x04" + "KeyboardInterrupt: \r\n\x04>OK\r\n");
}

TEST_F(ReplModes, TextLargerThanTheHeapIsAnErrorNotACrash) {
    // The raw prompt answers the end of the text with a framed MemoryError and goes on.
    const std::string huge(256 * 1024, '#'); // more than the whole port heap
    EXPECT_EQ(raw(huge + "\x04" "print(1)\x04" "\x04"), PYEXEC_EXIT_FORCED);
    const std::string head = RAW_BANNER + ">OK\x04";
    EXPECT_EQ(console_out.substr(0, head.size()), head);
    EXPECT_NE(console_out.find("MemoryError"), std::string::npos);
    const std::string tail = "\x04>OK1\r\n\x04\x04>OK\r\n";
    ASSERT_GE(console_out.size(), tail.size());
    EXPECT_EQ(console_out.substr(console_out.size() - tail.size()), tail);
    // Paste mode drops the rest of the paste, reports the error at its end and returns to the
    // prompt; nothing of the paste runs.
    EXPECT_EQ(friendly("\x05" + huge + "\rprint(9)\r\x04" "1+1\r\x04"), PYEXEC_EXIT_FORCED);
    EXPECT_EQ(console_out.find("9\r\n"), std::string::npos);
    EXPECT_NE(console_out.find("MemoryError"), std::string::npos);
    const std::string friendly_tail = ">>> 1+1\r\n2\r\n>>> \r\n";
    ASSERT_GE(console_out.size(), friendly_tail.size());
    EXPECT_EQ(console_out.substr(console_out.size() - friendly_tail.size()), friendly_tail);
}

// ---- Any input ----

TEST_F(ReplModes, RandomBytesAlwaysEndInAPrompt) {
    std::mt19937 rng(20240511);
    for (int round = 0; round < 60; round++) {
        // Half the rounds lean on the control bytes and the bytes of Python text.
        std::string input;
        size_t len = 1 + rng() % 600;
        for (size_t i = 0; i < len; i++) {
            uint32_t r = rng();
            static const char leaning[] = "\x01\x02\x03\x04\x05\r\n (:A'\"x=1";
            input += round % 2 == 0 ? static_cast<char>(r & 0xFF) : leaning[r % (sizeof(leaning) - 1)];
        }
        console_in = input;
        console_in_pos = 0;
        tail_reads = 0;
        pyexec_mode_kind = round % 3 == 0 ? PYEXEC_MODE_RAW_REPL : PYEXEC_MODE_FRIENDLY_REPL;
        // Switches between the prompts return 0; keep going until the tail ends a prompt.
        for (int switches = 0; switches < 10000; switches++) {
            int code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
            if (code != 0 && tail_reads > 0) {
                break;
            }
        }
        EXPECT_EQ(console_in_pos, input.size()) << "round " << round;
        EXPECT_GT(tail_reads, 0u) << "round " << round;
        EXPECT_LT(tail_reads, 20u) << "the end of the input must end a prompt quickly, round " << round;
    }
}

} // namespace

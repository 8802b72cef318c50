// The line editor driven by scripted console bytes: echo, returned line, history, indentation.
#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"
#include "vm_fixture.h"

namespace {

alignas(16) byte test_heap[64 * 1024];
alignas(8) byte test_pystack[2048];

using vm_fixture::console_in;
using vm_fixture::console_in_pos;
using vm_fixture::console_out;
using vm_fixture::script_port;

class Readline : public ::testing::Test {
protected:
    // On the collected heap and held by a root word: the fixture itself is not scanned, and
    // the line's buffer moves as it grows.
    vstr_t *line = nullptr;

    void SetUp() override {
        pthread_attr_t attr;
        void *addr;
        size_t size;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        zo_stack_set_top(static_cast<char *>(addr) + size);
        ZO_STATE_THREAD(nlr_top) = nullptr;
        ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        gc_init(test_heap, test_heap + sizeof(test_heap));
        zo_pystack_init(test_pystack, test_pystack + sizeof(test_pystack));
        zo_init();
        readline_init0();
        serial_set_console(&script_port);
        console_in.clear();
        console_in_pos = 0;
        console_out.clear();
        line = m_new<vstr_t>(1);
        ZO_STATE_VM(repl_line) = ZO_OBJ_FROM_PTR(line);
        vstr_init(line, 32);
    }
    void TearDown() override {
        serial_set_console(nullptr);
        gc_deinit();
    }

    // Runs readline over the scripted input (which must end the call); returns its result.
    int run(const std::string &input, const char *prompt = ">>> ") {
        console_in = input;
        console_in_pos = 0;
        console_out.clear();
        int r = readline(line, prompt);
        EXPECT_EQ(console_in_pos, console_in.size()) << "input left unread";
        return r;
    }
    std::string text() const { return std::string(line->buf, line->len); }
    // Enters one line as a fresh statement.
    void enter(const std::string &s) {
        vstr_reset(line);
        ASSERT_EQ(run(s + "\r"), READLINE_ENTER);
    }
};

TEST_F(Readline, EchoesTypedTextAndReturnsTheLine) {
    EXPECT_EQ(run("ab\r"), READLINE_ENTER);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(console_out, ">>> ab\r\n");
}

TEST_F(Readline, ControlKeysOnAnEmptyLineReturnTheirCode) {
    const struct {
        const char *input;
        int result;
    } cases[] = {{"\x01", 1}, {"\x02", 2}, {"\x03", 3}, {"\x04", 4}, {"\x05", 5}, {"ab\x03", 3}};
    for (const auto &c : cases) {
        vstr_reset(line);
        EXPECT_EQ(run(c.input), c.result) << c.input;
    }
}

TEST_F(Readline, ControlKeysWithTextTypedEdit) {
    const struct {
        const char *input;
        const char *line;
    } cases[] = {
        {"ab\x04\x02\r", "ab"},                // Ctrl-D, Ctrl-B ignored
        {"abc\x01Z\r", "Zabc"},                // Ctrl-A is Home
        {"abc\x01\x05Z\r", "abcZ"},            // Ctrl-E is End
        {"ab\ncd\x7f\x08x\r", "abx"},          // LF ignored; DEL and BS both erase
        {"abc\x1b[D\x1b[DX\r", "aXbc"},        // left arrow
        {"abc\x1b[H\x1b[CX\r", "aXbc"},        // Home, right arrow
        {"abc\x1b[H\x1b[3~\r", "bc"},          // Delete
        {"abc\x1bOH\x1b[1~\x1b[7~Y\x1bOF\x1b[4~\x1b[8~Z\r", "YabcZ"}, // the other Home/End forms
        {"abc\x1b[9~\x1b[Q\x1bxd\r", "abcd"},  // unknown sequences are consumed and ignored
        {"one two\x17\r", "one "},             // Ctrl-W: the word before the cursor
        {"abc\x1b[D\x15\r", "c"},              // Ctrl-U: everything before the cursor
        {"abc\x1b[D\x1b[D\x0b\r", "a"},        // Ctrl-K: everything from the cursor
    };
    for (const auto &c : cases) {
        vstr_reset(line);
        EXPECT_EQ(run(c.input), READLINE_ENTER) << c.input;
        EXPECT_EQ(text(), c.line) << c.input;
    }
}

TEST_F(Readline, CursorEditingRedrawsTheTail) {
    run("abc\x1b[D\x1b[DX\r", "> ");
    // two steps left, then X and the rest rewritten and the cursor put back before "bc"
    EXPECT_EQ(console_out, "> abc\b\bXbc\b\b\r\n");
    vstr_reset(line);
    run("abc\x1b[H\x1b[3~\r", "> ");
    EXPECT_EQ(console_out, "> abc\b\b\b\x1b[Kbc\b\b\r\n");
}

TEST_F(Readline, LongCursorMovementIsOneSequence) {
    std::string typed(1000, 'x');
    run(typed + "\x01\r", "");
    EXPECT_EQ(console_out, typed + "\x1b[1000D\r\n");
}

TEST_F(Readline, MultiByteCharactersMoveByColumns) {
    // the euro sign is three bytes and one column; nothing is drawn until it is complete
    run("a\xe2\x82\xac\x7f\r", "");
    EXPECT_EQ(text(), "a");
    EXPECT_EQ(console_out, "a\xe2\x82\xac\b\x1b[K\r\n");
    vstr_reset(line);
    // left over the euro sign is one column; an insertion before it rewrites it
    run("\xe2\x82\xac\x1b[Hb\r", "");
    EXPECT_EQ(text(), "b\xe2\x82\xac");
    EXPECT_EQ(console_out, "\xe2\x82\xac\bb\xe2\x82\xac\b\r\n");
}

TEST_F(Readline, BrokenUtf8NeverEntersTheLine) {
    // a stray continuation byte is dropped; a lead byte cut short by another byte is dropped
    run("\x80x\xe2\x82y\xc3\r", "");
    EXPECT_EQ(text(), "xy");
}

TEST_F(Readline, HistoryWalksBackEightEntriesAndDownToEmpty) {
    for (int i = 0; i < 10; i++) {
        enter("line" + std::to_string(i));
    }
    vstr_reset(line);
    std::string ups;
    for (int i = 0; i < 9; i++) {
        ups += "\x1b[A";
    }
    run(ups + "\r");
    EXPECT_EQ(text(), "line2"); // the ninth Up stays at the oldest of eight
    vstr_reset(line);
    // entering line2 again made it the newest: Up twice reaches line9, Down comes back
    run("\x1b[A\x1b[A\x1b[B\r");
    EXPECT_EQ(text(), "line2");
    vstr_reset(line);
    run("\x1b[A\x1b[B\x1b[B\r");
    EXPECT_EQ(text(), ""); // down past the newest leaves an empty line
}

TEST_F(Readline, RepeatedLineIsStoredOnce) {
    enter("same");
    enter("same");
    enter("other");
    EXPECT_EQ(ZO_STATE_VM(readline_hist)[2], nullptr);
    vstr_reset(line);
    run("\x1b[A\x1b[A\x1b[A\r");
    EXPECT_EQ(text(), "same"); // entries are other, same; a third Up has nowhere to go
}

TEST_F(Readline, HistorySurvivesCollectionAndIsClearedByInit0) {
    enter("kept");
    gc_collect();
    vstr_reset(line);
    run("\x1b[A\r");
    EXPECT_EQ(text(), "kept");
    readline_init0();
    vstr_reset(line);
    run("\x1b[A\r");
    EXPECT_EQ(text(), "");
}

TEST_F(Readline, AutoIndentFollowsTheStatement) {
    // the first line of a statement (typed into an empty buffer) switches automatic indentation on
    vstr_reset(line);
    enter("if x:");
    vstr_add_str(line, "\n");
    run("for y in z:\r", "... ");
    EXPECT_EQ(text(), "if x:\n    for y in z:");
    vstr_add_str(line, "\n");
    run("\r", "... ");
    EXPECT_EQ(text(), "if x:\n    for y in z:\n        ");
    // a blank line keeps the level; a second blank line in a row ends the indentation
    vstr_add_str(line, "\n");
    run("\r", "... ");
    EXPECT_EQ(text(), "if x:\n    for y in z:\n        \n        ");
    vstr_add_str(line, "\n");
    run("\r", "... ");
    EXPECT_EQ(console_out, "... \r\n");
}

TEST_F(Readline, BackspaceAndSpaceAfterAutoIndent) {
    vstr_reset(line);
    enter("if x:");
    vstr_add_str(line, "\n");
    run("\x7f\r", "... ");
    EXPECT_EQ(text(), "if x:\n"); // all four inserted spaces go at once
    EXPECT_EQ(console_out, "...     \b\b\b\b\x1b[K\r\n");

    vstr_reset(line);
    enter("if x:");
    vstr_add_str(line, "\n");
    run(" \r", "... ");
    EXPECT_EQ(text(), "if x:\n "); // the typed space takes the indentation back to one space
    vstr_add_str(line, "\n");
    run("\r", "... ");
    EXPECT_EQ(text(), "if x:\n \n"); // and indentation stays off for the statement

    vstr_reset(line);
    run("  x\x7f\r");
    EXPECT_EQ(text(), "  "); // after text only one byte goes
}

TEST_F(Readline, TabIndentsAfterWhitespaceAndCompletesNames) {
    run("x =\x01\x09\r");
    EXPECT_EQ(text(), "    x ="); // at the very start of the buffer a Tab indents
    vstr_reset(line);
    run("a \x09" "b\r");
    EXPECT_EQ(text(), "a     b");
    vstr_reset(line);
    zo_store_global(qstr_from_str("zz_alpha"), ZO_OBJ_NEW_SMALL_INT(1));
    zo_store_global(qstr_from_str("zz_beta"), ZO_OBJ_NEW_SMALL_INT(2));
    run("zz_al\x09(1)\r");
    EXPECT_EQ(text(), "zz_alpha(1)");
    EXPECT_EQ(console_out, ">>> zz_alpha(1)\r\n");
    vstr_reset(line);
    // several candidates: a listing, then the prompt and the typed text drawn again
    run("zz_\x09\r");
    EXPECT_EQ(text(), "zz_");
    EXPECT_NE(console_out.find("zz_alpha"), std::string::npos);
    EXPECT_NE(console_out.find("zz_beta"), std::string::npos);
    EXPECT_EQ(console_out.substr(console_out.size() - 9), ">>> zz_\r\n");
}

TEST_F(Readline, CtrlLRedrawsThePromptAndLine) {
    run("ab\x1b[D\x0c\r", "> ");
    EXPECT_EQ(console_out, "> ab\b\x1b[;H\x1b[2J> ab\b\r\n");
}

TEST_F(Readline, RandomBytesKeepTheEarlierLinesAndEndCleanly) {
    std::mt19937 rng(12345);
    const std::string earlier = "if True:\n";
    for (int round = 0; round < 300; round++) {
        vstr_reset(line);
        vstr_add_str(line, earlier.c_str());
        readline_init(line, "... ");
        int r = READLINE_NEED_MORE;
        for (int i = 0; i < 400 && r == READLINE_NEED_MORE; i++) {
            // weighted towards the bytes that drive the editor
            static const char keys[] = "\x1b[ABCDHF~O0123478\x7f\x08\x09\x01\x05\x0b\x15\x17 :\xe2\x82\xac\xc3\x80";
            int b = rng() % 3 ? byte(keys[rng() % (sizeof(keys) - 1)]) : int(rng() % 256);
            if (b == '\r' || b == 3) {
                continue; // keep the line going
            }
            r = readline_process_char(b);
            ASSERT_GE(line->len, earlier.size());
            ASSERT_EQ(std::string(line->buf, earlier.size()), earlier);
        }
        // closes any escape sequence or partial character, then ends the line
        for (char c : std::string("ZZ\r")) {
            r = readline_process_char(c);
        }
        EXPECT_EQ(r, READLINE_ENTER);
        if (round % 50 == 0) {
            gc_collect();
        }
    }
}

} // namespace

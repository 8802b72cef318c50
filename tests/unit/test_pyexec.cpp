// Code execution: exit codes of every way a run can end, and the result record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared/runtime/pyexec.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// Runs short Python sources and checks the exit code, the error output and the result record of
// each ending. Sources reach the executor either as a text buffer or through a file hook that
// reads from memory, for which file_text must be set before the run. Error output is appended to
// one shared string, which the fixture empties before each test and a test with several cases
// empties between them.
std::string error_text;

void capture_strn(void *, const char *str, size_t len) { error_text.append(str, len); }
const zo_print_t capture_print = {nullptr, capture_strn};

// Source files for FROM_FILE, served from memory: the name selects the text.
const char *file_text;
// Shared by all opens, so one file at a time can be read.
size_t file_pos;
// Hands out at most len bytes and returns 0 at the end: the six bytes of "y = 2\n" read four at a
// time come as 4, 2 and 0. The position must not pass the end, or the unsigned subtraction would
// wrap.
int mem_read(void *, byte *buf, size_t len) {
    size_t left = strlen(file_text) - file_pos;
    size_t n = len < left ? len : left;
    memcpy(buf, file_text + file_pos, n);
    file_pos += n;
    return int(n);
}
void mem_close(void *) {}
const zo_reader_file_ops_t mem_ops = {mem_read, mem_close};
// Whatever path is asked for, the text comes from file_text. The returned address serves as a
// handle that is not null; mem_read uses the global position instead.
void *mem_open(qstr, const zo_reader_file_ops_t **ops) {
    file_pos = 0;
    *ops = &mem_ops;
    return &file_pos;
}

class Pyexec : public vm_test<64 * 1024, 8 * 1024> {
protected:
    void SetUp() override {
        vm_test::SetUp();
        zo_stack_set_limit(256 * 1024);
        pyexec_error_print = &capture_print;
        error_text.clear();
    }
    void TearDown() override {
        pyexec_error_print = &zo_plat_print;
        // The hook is global and outlives the fixture; left set, it would serve a file to the test
        // that expects none.
        zo_reader_file_open_hook = nullptr;
        zo_deinit();
        vm_test::TearDown();
    }
    int run_text(const char *src, pyexec_result_t *result = nullptr) {
        vstr_t text;
        vstr_init(&text, 0);
        vstr_add_str(&text, src);
        return parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_TEXT, result);
    }
};

TEST_F(Pyexec, ExitCodesOfEachEnding) {
    struct {
        const char *src;
        // 0x100 marks a SystemExit, with its value in the low byte, so -1 becomes 0x1FF. 0x200
        // marks another uncaught exception. A text as the value is printed and counts as 1.
        int code;
        const char *error_start; // what the error output begins with ("" for nothing)
    } cases[] = {
        {"x = 1\n", 0, ""},
        {"raise SystemExit\n", 0x100, ""},
        {"raise SystemExit(None)\n", 0x100, ""},
        {"raise SystemExit(3)\n", 0x103, ""},
        {"raise SystemExit(True)\n", 0x101, ""},
        // only the low 8 bits are the value's: flag bits in it set no flags
        {"raise SystemExit(0x203)\n", 0x103, ""},
        {"raise SystemExit(0x800)\n", 0x100, ""},
        {"raise SystemExit(-1)\n", 0x1FF, ""},
        {"raise SystemExit(2**40 + 0x205)\n", 0x105, ""},
        {"raise SystemExit('bye')\n", 0x101, "bye\n"},
        {"class E(SystemExit): pass\nraise E(4)\n", 0x104, ""},
        {"1/0\n", 0x200, "Traceback (most recent call last):"},
        {"raise KeyboardInterrupt\n", 0x200, "Traceback"},
        {"def f(:\n", 0x200, "Traceback"},
    };
    for (const auto &c : cases) {
        error_text.clear();
        EXPECT_EQ(run_text(c.src), c.code) << c.src;
        EXPECT_EQ(error_text.substr(0, strlen(c.error_start)), c.error_start) << c.src;
        if (c.error_start[0] == '\0') {
            // A zero-length prefix matches every output, so silence needs this comparison of the
            // whole text.
            EXPECT_EQ(error_text, "") << c.src;
        }
    }
}

TEST_F(Pyexec, ReloadRequestEndsSilently) {
    // Scheduled before the run, so the exception is already pending when the source starts.
    zo_sched_exception(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception)));
    EXPECT_EQ(run_text("x = 1\n"), PYEXEC_EXIT_RELOAD);
    EXPECT_EQ(error_text, "");
}

TEST_F(Pyexec, InterruptArrivingAtTheEndIsReported) {
    zo_sched_keyboard_interrupt();
    EXPECT_EQ(run_text("x = 1\n"), PYEXEC_EXIT_EXCEPTION);
    EXPECT_NE(error_text.find("KeyboardInterrupt"), std::string::npos);
}

TEST_F(Pyexec, ResultRecordNamesTheRaisingFrame) {
    zo_reader_file_open_hook = mem_open;
    file_text = "def f():\n    raise ValueError('x')\n\nf()\n";
    const char *long_name = "/a_rather_long_directory_name/and_a_long_file_name.py";
    pyexec_result_t result;
    // The pattern makes a field that was not written stand out, as zeros might pass for real
    // values.
    memset(&result, 0x55, sizeof(result));
    EXPECT_EQ(pyexec_file(long_name, &result), PYEXEC_EXIT_EXCEPTION);
    EXPECT_EQ(result.return_code, PYEXEC_EXIT_EXCEPTION);
    EXPECT_TRUE(zo_obj_is_exception_instance(result.exception));
    EXPECT_EQ(result.exception_line, 2); // the innermost frame, not the call site
    // The path is longer than the field, so its first 32 characters are kept, followed by a
    // terminator.
    EXPECT_EQ(std::string(result.exception_filename), std::string(long_name, 32));

    // A normal end sets only the return code.
    file_text = "y = 2\n";
    result.exception_line = 77;
    EXPECT_EQ(pyexec_file("/ok.py", &result), 0);
    EXPECT_EQ(result.return_code, 0);
    EXPECT_EQ(result.exception_line, 77);
}

TEST_F(Pyexec, ExceptionWithoutTracebackHasNoLine) {
    pyexec_result_t result;
    EXPECT_EQ(run_text("raise SystemExit(2)\n", &result), 0x102);
    EXPECT_EQ(result.return_code, 0x102);
    zo_obj_t exc = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception));
    zo_sched_exception(exc);
    EXPECT_EQ(run_text("pass\n", &result), PYEXEC_EXIT_RELOAD);
    // The record holds the very object that was scheduled, not one of the same type.
    EXPECT_EQ(result.exception, exc);
    EXPECT_EQ(result.exception_line, -1);
}

TEST_F(Pyexec, MissingFileIsAnOSError) {
    EXPECT_EQ(pyexec_file("/nowhere.py", nullptr), PYEXEC_EXIT_EXCEPTION); // no file system attached
    EXPECT_NE(error_text.find("OSError"), std::string::npos);
}

TEST_F(Pyexec, CompileOnlyDoesNotRun) {
    vstr_t text;
    vstr_init(&text, 0);
    vstr_add_str(&text, "raise ValueError\n");
    // Running this source would raise ValueError, so a result of 0 shows that it was compiled but
    // not executed.
    EXPECT_EQ(parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_TEXT | PYEXEC_FLAG_COMPILE_ONLY, nullptr), 0);
    vstr_reset(&text);
    vstr_add_str(&text, "x = (\n");
    // The unclosed bracket shows that errors found while compiling are still reported in this
    // mode.
    EXPECT_EQ(parse_compile_execute(&text, ZO_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_TEXT | PYEXEC_FLAG_COMPILE_ONLY, nullptr),
              PYEXEC_EXIT_EXCEPTION);
    EXPECT_NE(error_text.find("SyntaxError"), std::string::npos);
}

} // namespace

// The settings file reader: key matching, value syntax, escapes, typed lookups, fixed buffers, reports and bad files.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "supervisor/shared/settings.h"

namespace {

// Global because settings_set_memory_file is given a pointer to these bytes, and the lookups run
// after use_file has returned.
std::string file_text;
std::string report_text;

void capture_strn(void *, const char *str, size_t len) { report_text.append(str, len); }
// The context pointer is null because capture_strn ignores it and appends to the global
// report_text.
const zo_print_t capture_print = {nullptr, capture_strn};

// The text is stored first and its address taken afterwards, since the assignment may move the
// buffer. The explicit size lets a NUL be part of the file.
void use_file(const std::string &text) {
    file_text = text;
    settings_set_memory_file(reinterpret_cast<const uint8_t *>(file_text.data()), file_text.size());
}

// The raw lookup into a roomy fixed buffer: result, text and quoted flag.
struct raw_t {
    settings_err_t err;
    std::string text;
    bool quoted;
};
// Runs settings_get_vstr and copies the outcome out of the local buffer before that goes out of
// scope. The text is limited by vstr.len, not by a terminator.
raw_t raw(const char *key) {
    char buf[256];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
    // Preset so that a lookup which ends before it reaches a value still gives a defined flag.
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    return {err, std::string(buf, vstr.len), quoted};
}

class Settings : public ::testing::Test {
  protected:
    // Reports go to report_text during a test, so a test can check both what was printed and that
    // nothing was.
    void SetUp() override {
        settings_error_print = &capture_print;
        report_text.clear();
    }
    void TearDown() override {
        settings_error_print = &zo_plat_print;
        // With no opener a lookup ends in SETTINGS_ERR_OPEN, so a later test cannot read this
        // test's file by accident.
        settings_set_opener(nullptr);
    }
};

TEST_F(Settings, RawValuesOfKeyLines) {
    // One row is a whole file, the key to look up and the outcome. In rows that expect an error,
    // text and quoted are only placeholders.
    struct {
        const char *file;
        const char *key;
        settings_err_t err;
        const char *text;
        bool quoted;
    } cases[] = {
        {"KEY=1\n", "KEY", SETTINGS_OK, "1", false},
        {"   KEY = 1   # note\n", "KEY", SETTINGS_OK, "1", false},
        {"\t KEY\t=\t1\r\n", "KEY", SETTINGS_OK, "1", false},
        {"KEY = a b\tc \t\r# c\n", "KEY", SETTINGS_OK, "a b\tc", false},
        {"KEY = 1", "KEY", SETTINGS_OK, "1", false}, // no final line feed
        {"KEY =\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
        {"KEY = \r\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
        {"KEY =", "KEY", SETTINGS_ERR_BAD_VALUE, "", false},
        {"KEY = # only a comment\n", "KEY", SETTINGS_OK, "", false},
        {"KEYX = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        {"KEY\n= 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        {"key = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        {"# KEY = 1\nKEY = 2\n", "KEY", SETTINGS_OK, "2", false},
        {"A = 1\n\n  \nKEY = 2\n", "KEY", SETTINGS_OK, "2", false},
        {"KEY = 1\nKEY = 2\n", "KEY", SETTINGS_OK, "1", false}, // the first line wins
        {"KEY = 1\n[table]\n", "KEY", SETTINGS_OK, "1", false},
        {"[table]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        {"  [t]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        {"", "KEY", SETTINGS_ERR_NOT_FOUND, "", false},
        // Basic strings.
        {"KEY = \"hello world\"\n", "KEY", SETTINGS_OK, "hello world", true},
        {"KEY=\"\"", "KEY", SETTINGS_OK, "", true},
        {"KEY = \"a # b\"  # comment\n", "KEY", SETTINGS_OK, "a # b", true},
        {"KEY = \"a\" b\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"a\"\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"open\nKEY2 = 1\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"open", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"\\b\\f\\n\\r\\t\\v\\\\\\\"\\q\"\n", "KEY", SETTINGS_OK, "\b\f\n\r\t\v\\\"q", true},
        {"KEY = \"caf\\u00e9\"\n", "KEY", SETTINGS_OK, "caf\xc3\xa9", true},
        {"KEY = \"\\u20AC\\U0001F600\"\n", "KEY", SETTINGS_OK, "\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"KEY = \"\\U0010FFFF\"\n", "KEY", SETTINGS_OK, "\xf4\x8f\xbf\xbf", true},
        {"KEY = \"\\U00110000\"\n", "KEY", SETTINGS_ERR_UNICODE, "", true},
        {"KEY = \"\\uD800\"\n", "KEY", SETTINGS_ERR_UNICODE, "", true}, // a surrogate is no character
        {"KEY = \"\\u12\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"\\u12", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"\\uzzzz\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"a\\\nb\"\n", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
        {"KEY = \"a\\", "KEY", SETTINGS_ERR_BAD_VALUE, "", true},
    };
    for (const auto &c : cases) {
        use_file(c.file);
        raw_t r = raw(c.key);
        EXPECT_EQ(r.err, c.err) << "file: " << c.file;
        // Text and flag are compared only on success. After an error just the code counts.
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(r.text, c.text) << "file: " << c.file;
            EXPECT_EQ(r.quoted, c.quoted) << "file: " << c.file;
        }
    }
    // A NUL byte counts as the end of the file.
    use_file(std::string("A = 1\n\0KEY = 1\n", 15));
    // The explicit length 15 covers six bytes of the first line, the NUL and eight bytes of the
    // second. Built from a plain C string, the text would stop at the NUL and the case would test
    // nothing.
    EXPECT_EQ(raw("KEY").err, SETTINGS_ERR_NOT_FOUND);
    // Many of the lookups above fail, yet none may print: reporting belongs to the typed lookups.
    EXPECT_TRUE(report_text.empty()) << "the raw lookup printed: " << report_text;
}

TEST_F(Settings, TypedLookups) {
    // Integers follow C prefixes: 0x10 is 16 and 010 is 8. The two oversized numbers fail
    // differently: the 11 digits of BIG are a bad value, while the 16 digits of LONGINT are too
    // long to be read at all.
    use_file("HEX = 0x10\nOCT = 010\nDEC = -42  # c\nQUOTED = \"10\"\nBAD = 12abc\nBIG = 99999999999\n"
             "LONGINT = 1234567890123456\nT = true\nF = false\nUPPER = TRUE\n"
             "F1 = 1.5\nF2 = -2.5e3\nINF = -inf\nNAN = nan\nNANX = nanx\nFBAD = 1.5.2\nS = \"text\"\n");
    struct {
        const char *key;
        settings_err_t err;
        zo_int_t value;
    } ints[] = {
        {"HEX", SETTINGS_OK, 16},           {"OCT", SETTINGS_OK, 8},
        {"DEC", SETTINGS_OK, -42},          {"QUOTED", SETTINGS_ERR_BAD_VALUE, 0},
        {"BAD", SETTINGS_ERR_BAD_VALUE, 0}, {"BIG", SETTINGS_ERR_BAD_VALUE, 0},
        {"LONGINT", SETTINGS_ERR_LENGTH, 0}, {"MISSING", SETTINGS_ERR_NOT_FOUND, 0},
    };
    for (const auto &c : ints) {
        // Starts at -1, a value no successful row expects, so a lookup that reports success
        // without storing a result is caught.
        zo_int_t v = -1;
        EXPECT_EQ(settings_get_int(c.key, &v), c.err) << c.key;
        if (c.err == SETTINGS_OK) {
            EXPECT_EQ(v, c.value) << c.key;
        }
    }
    bool b = false;
    EXPECT_EQ(settings_get_bool("T", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(settings_get_bool("F", &b), SETTINGS_OK);
    EXPECT_FALSE(b);
    // Only lower-case true and false count as booleans. A number such as HEX is refused as well
    // and not taken as true.
    EXPECT_EQ(settings_get_bool("UPPER", &b), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_bool("HEX", &b), SETTINGS_ERR_BAD_VALUE);

    zo_float_t f = 0;
    EXPECT_EQ(settings_get_float("F1", &f), SETTINGS_OK);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(settings_get_float("F2", &f), SETTINGS_OK);
    EXPECT_EQ(f, -2500.0f);
    // An integer is acceptable where a float is asked for; the reverse does not hold.
    EXPECT_EQ(settings_get_float("DEC", &f), SETTINGS_OK);
    EXPECT_EQ(f, -42.0f);
    EXPECT_EQ(settings_get_float("INF", &f), SETTINGS_OK);
    EXPECT_TRUE(std::isinf(f) && f < 0);
    EXPECT_EQ(settings_get_float("NAN", &f), SETTINGS_OK);
    EXPECT_TRUE(std::isnan(f));
    // NANX and FBAD both begin with a valid number, nan and 1.5. They fail because the whole value
    // must be used up, not just a prefix.
    for (const char *bad : {"NANX", "FBAD", "S", "T"}) {
        EXPECT_EQ(settings_get_float(bad, &f), SETTINGS_ERR_BAD_VALUE) << bad;
    }

    char buf[16];
    EXPECT_EQ(settings_get_str("S", buf, sizeof(buf)), SETTINGS_OK);
    EXPECT_STREQ(buf, "text");
    EXPECT_EQ(settings_get_str("HEX", buf, sizeof(buf)), SETTINGS_ERR_BAD_VALUE) << "an unquoted value is no string";
    EXPECT_EQ(settings_get_str("S", buf, 5), SETTINGS_OK) << "four bytes and the NUL fit exactly";
    // The text needs four bytes and its NUL a fifth, so a size of 4 is one too small and gives an
    // error instead of a shortened string.
    EXPECT_EQ(settings_get_str("S", buf, 4), SETTINGS_ERR_LENGTH);
}

TEST_F(Settings, ReportsOnTheConsoleForUnusableValuesOnly) {
    use_file("S = \"01234567890123456789\"\nU = \"\\U00110000\"\nB = x\n");
    struct {
        const char *key;
        settings_err_t err;
        const char *report;
    } cases[] = {
        {"S", SETTINGS_ERR_LENGTH, "An error occurred while retrieving 'S':\r\nInternal error\r\n"},
        {"U", SETTINGS_ERR_UNICODE, "An error occurred while retrieving 'U':\r\nInvalid unicode escape\r\n"},
        {"B", SETTINGS_ERR_BAD_VALUE, "An error occurred while retrieving 'B':\r\nInvalid format\r\n"},
        {"NOPE", SETTINGS_ERR_NOT_FOUND, ""},
    };
    for (const auto &c : cases) {
        report_text.clear();
        // Sixteen bytes hold at most 15 characters and the NUL, so the 20 digits of S lead to the
        // length error.
        char buf[16];
        EXPECT_EQ(settings_get_str(c.key, buf, sizeof(buf)), c.err) << c.key;
        // The console printer turns each line feed into CR LF; the capture sees it raw.
        std::string expected = c.report;
        std::string got = report_text;
        for (std::string *s : {&expected, &got}) {
            // Each pass turns one CR LF into a single LF and searches again from the start. The
            // text shrinks by a byte every time, so the loop ends. Both sides are treated alike,
            // which makes the comparison independent of line-end cooking.
            for (size_t at; (at = s->find("\r\n")) != std::string::npos;) {
                s->replace(at, 2, "\n");
            }
        }
        EXPECT_EQ(got, expected) << c.key;
    }
    // No file at all: silent too.
    settings_set_opener(nullptr);
    report_text.clear();
    zo_int_t v;
    // A missing file is a normal state for a device without settings, so it gives its own error
    // code and no report.
    EXPECT_EQ(settings_get_int("S", &v), SETTINGS_ERR_OPEN);
    EXPECT_TRUE(report_text.empty());
}

TEST_F(Settings, FixedBufferCountsWhatDoesNotFitAndGetsNoCutText) {
    use_file("K = \"\\u00e9\\u00e9\\u00e9\"\n"); // six bytes of UTF-8
    // Each escape becomes two bytes, so the six bytes of the value cannot fit in four, although
    // the first character would.
    char buf[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
    bool quoted;
    EXPECT_EQ(settings_get_vstr("K", &vstr, &quoted), SETTINGS_ERR_LENGTH);
    // The length is back at zero: a caller that overlooks the error finds no partial text.
    EXPECT_EQ(vstr.len, 0u);
    // Six bytes and the NUL fill seven exactly; the same buffer declared one byte shorter is
    // refused below.
    char exact[7];
    EXPECT_EQ(settings_get_str("K", exact, sizeof(exact)), SETTINGS_OK);
    EXPECT_STREQ(exact, "\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_EQ(settings_get_str("K", exact, 6), SETTINGS_ERR_LENGTH);
}

// A file whose reads fail part-way, and which counts opens and closes.
struct failing_file_t {
    const char *text;
    // pos is the index of the next byte, or SIZE_MAX once reading has ended. fail_at is the index
    // of the first byte that is not delivered.
    size_t pos, fail_at;
    // Counted across lookups: failing_open rewinds pos but leaves these alone, so a test can
    // compare their totals.
    int opens, closes;
};
// A single global instance, because the callbacks ignore their context pointer, which failing_open
// sets to null.
failing_file_t failing;

// Delivers one byte, or returns false at the failure point or the end of the text. Both set pos to
// SIZE_MAX, which failing_at_end then reports.
bool failing_read(void *, uint8_t *byte) {
    // The comparison with fail_at must come first: once pos is SIZE_MAX it short-circuits, and the
    // text is not indexed with it.
    if (failing.pos >= failing.fail_at || failing.text[failing.pos] == '\0') {
        failing.pos = SIZE_MAX;
        return false;
    }
    *byte = uint8_t(failing.text[failing.pos++]);
    return true;
}
// Turns true only after a read has returned false, not when the last byte is handed out.
bool failing_at_end(void *) { return failing.pos == SIZE_MAX; }
void failing_close(void *) { failing.closes++; }
bool failing_open(settings_file_t *file) {
    failing.pos = 0;
    failing.opens++;
    *file = settings_file_t{nullptr, failing_read, failing_at_end, failing_close};
    return true;
}

TEST_F(Settings, ReadErrorsEndTheScanAndEveryLookupClosesTheFile) {
    // The first line fills bytes 0 to 5, and bytes 6 to 11 are B, space, equals sign, space, quote
    // and a. Failing at 12 therefore cuts the string after its first letter.
    failing = {"A = 1\nB = \"abc\"\nC = 3\n", 0, 12, 0, 0};
    settings_set_opener(failing_open);
    zo_int_t v = 0;
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(settings_get_int("C", &v), SETTINGS_ERR_NOT_FOUND) << "a line after the failure was read";
    char buf[8];
    EXPECT_EQ(settings_get_str("B", buf, sizeof(buf)), SETTINGS_ERR_BAD_VALUE) << "a string cut by the failure";
    EXPECT_EQ(failing.opens, 3);
    // One of the three lookups succeeded, one found nothing and one met a bad value. Equal counts
    // show that the file is closed on each of these paths.
    EXPECT_EQ(failing.closes, 3);
    // An opener that returns false stands for a file that cannot be opened; the lookup must not go
    // on to read.
    settings_set_opener([](settings_file_t *) { return false; });
    EXPECT_EQ(settings_get_int("A", &v), SETTINGS_ERR_OPEN);
}

// ---- Lookups that make objects (VM running) ----

alignas(16) char heap[8 * 1024];
// The interpreter's own Python stack, separate from the heap above and from the C stack of the
// thread.
alignas(16) char pystack[2048];

// Returns the address just past the highest byte of the calling thread's stack, so it has to run
// on the thread that executes the test.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Adds a running interpreter to the report capture of Settings, for lookups whose results are
// Python objects.
class SettingsObj : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        zo_stack_set_top(thread_stack_top());
        // Bounds how deep the interpreter may go on the C stack, measured from the top set just
        // before, so the two calls belong together.
        zo_stack_set_limit(256 * 1024);
        ZO_STATE_THREAD(nlr_top) = nullptr;
        ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        zo_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        zo_init();
    }
    void TearDown() override {
        // The reverse of SetUp: the interpreter shuts down while its heap still exists, then the
        // heap goes, and the base class resets the reader last.
        zo_deinit();
        gc_deinit();
        Settings::TearDown();
    }
};

TEST_F(SettingsObj, ValuesBecomeStrBoolIntOrFloat) {
    std::string big = "HUGE = \"" + std::string(300000, 'x') + "\"\n"; // more than the heap holds
    // RAW holds a real 0xff byte and not an escape, so the reader copies it as it is and the UTF-8
    // check has to catch it.
    use_file("S = \"caf\\u00e9\"\nB = false\nI = 0x7f\nLONG = 1234567890123456\nF = 2.5\nX = what\n"
             "RAW = \"\xff\"\n" + big);
    zo_obj_t v = ZO_OBJ_NULL;
    ASSERT_EQ(settings_get_obj("S", &v), SETTINGS_OK);
    EXPECT_STREQ(zo_obj_str_get_str(v), "caf\xc3\xa9");
    ASSERT_EQ(settings_get_obj("B", &v), SETTINGS_OK);
    // Comparing handles is enough, since False is a single constant object.
    EXPECT_EQ(v, zo_const_false);
    ASSERT_EQ(settings_get_obj("I", &v), SETTINGS_OK);
    EXPECT_EQ(v, ZO_OBJ_NEW_SMALL_INT(127));
    // Too long for an integer: read as a float.
    ASSERT_EQ(settings_get_obj("LONG", &v), SETTINGS_OK);
    EXPECT_TRUE(zo_obj_is_float(v));
    // A 16-digit number has more digits than single precision keeps, so the comparison allows for
    // rounding.
    EXPECT_FLOAT_EQ(zo_obj_float_get(v), 1234567890123456.0f);
    ASSERT_EQ(settings_get_obj("F", &v), SETTINGS_OK);
    EXPECT_EQ(zo_obj_float_get(v), 2.5f);
    EXPECT_EQ(settings_get_obj("X", &v), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_obj("RAW", &v), SETTINGS_ERR_BAD_VALUE) << "bytes that are not UTF-8 made a str";
    EXPECT_EQ(settings_get_obj("MISSING", &v), SETTINGS_ERR_NOT_FOUND);
    // A value the heap cannot hold is a result, not a MemoryError.
    nlr_buf_t nlr;
    // The handler is here for the test's sake: should the lookup raise, the jump lands in the else
    // branch and becomes an ordinary failure. The value is 300000 bytes against a heap of 8192.
    if (nlr_push(&nlr) == 0) {
        EXPECT_EQ(settings_get_obj("HUGE", &v), SETTINGS_ERR_LENGTH);
        nlr_pop();
    } else {
        ADD_FAILURE() << "the lookup raised";
    }
    EXPECT_TRUE(report_text.empty());
}

} // namespace

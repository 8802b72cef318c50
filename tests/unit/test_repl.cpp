// The prompt's continuation rule and tab completion.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using Repl = vm_test<64 * 1024, 2048>;

// Takes the length from n rather than from a terminator, because the printer may hand over a piece
// of a longer string.
void append_to_string(void *data, const char *s, size_t n) { static_cast<std::string *>(data)->append(s, n); }

// Each row pairs the text typed so far with whether another line is needed. Brackets count only
// outside strings and comments, keywords only as whole words, and an indented body stays open
// until a newline ends its last line.
TEST(ReplContinue, Table) {
    struct {
        const char *input;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"for i in range(3):", true},
        {"for i in range(3):\n    print(i)", true},
        {"for i in range(3):\n    print(i)\n", false},
        {"@decorator", true},
        {"async def f():", true},
        {"ifx = 1", false},
        {"classy = 2", false},
        {"x = (1,", true},
        {"x = [1, {2:", true},
        {"x = (1,)", false},
        {"s = \"(\" ", false},
        {"s = '[' + \"{\"", false},
        {"\"\"\"abc", true},
        {"'''abc\ndef'''", false},
        {"s = 'it\\'s ('", false},
        {"a = 1 \\", true},
        {"x = 1  # (", false},
        {"x = 1  # a comment \\", false},
        {"x = (1,  # )", true},
        {"x = 1  # '''", false},
        {"s = '#' + (", true},
        {"if x:  # comment", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zo_repl_continue_with_input(c.input), c.more) << c.input;
    }
}

// Completing a word: the inserted text, or the listing printed.
struct completion_t {
    // Zero when there is nothing to add, ZO_REPL_AUTOCOMPLETE_LISTED when candidates were printed,
    // otherwise the number of characters to insert.
    size_t n;
    std::string inserted;
    std::string printed;
};

completion_t complete(const char *line) {
    completion_t result;
    zo_print_t print{&result.printed, append_to_string};
    const char *compl_str = nullptr;
    result.n = zo_repl_autocomplete(line, strlen(line), &print, &compl_str);
    // compl_str is read only when n is a real length; in the other two cases it may still be null,
    // and the listing marker must not be used as a size.
    if (result.n != 0 && result.n != ZO_REPL_AUTOCOMPLETE_LISTED) {
        result.inserted.assign(compl_str, result.n);
    }
    return result;
}

TEST_F(Repl, CompletesNamesModulesAndImport) {
    zo_store_global(qstr_from_str("zz_unique_name"), ZO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(complete("zz_uni").inserted, "que_name");
    EXPECT_EQ(complete("x = zz_unique_name").n, 0u); // already whole
    EXPECT_EQ(complete("im").inserted, "port ");
    // The import keyword is offered at the start of a line, not inside an expression, so the same
    // two letters complete to nothing here.
    EXPECT_EQ(complete("x = im").n, 0u);
    EXPECT_EQ(complete("nosuchthing.").n, 0u);
    EXPECT_EQ(complete("import tracebac").inserted, "k");
    EXPECT_EQ(complete("x = isinsta").inserted, "nce"); // built-ins complete at the top level

    // Several candidates: columns of 16, a new line before and after.
    zo_store_global(qstr_from_str("zz_alpha"), ZO_OBJ_NEW_SMALL_INT(1));
    zo_store_global(qstr_from_str("zz_beta"), ZO_OBJ_NEW_SMALL_INT(1));
    // The three names share nothing beyond "zz_", so no text can be inserted and they are listed
    // instead. "zz_alpha" has 8 characters and gets 8 spaces to fill its column of 16.
    completion_t listed = complete("zz_");
    ASSERT_EQ(listed.n, ZO_REPL_AUTOCOMPLETE_LISTED);
    EXPECT_EQ(listed.printed.front(), '\n');
    EXPECT_EQ(listed.printed.back(), '\n');
    EXPECT_NE(listed.printed.find("zz_alpha        zz_beta"), std::string::npos) << listed.printed;
}

TEST_F(Repl, EmptyPrefixAfterDotHidesPrivateNames) {
    // The dict is empty, so the names listed come from its type, such as keys. The
    // double-underscore names are left out because nothing was typed after the dot.
    zo_obj_t d = zo_obj_new_dict(0);
    zo_store_global(qstr_from_str("dd"), d);
    completion_t listed = complete("dd.");
    ASSERT_EQ(listed.n, ZO_REPL_AUTOCOMPLETE_LISTED);
    EXPECT_NE(listed.printed.find("keys"), std::string::npos);
    EXPECT_EQ(listed.printed.find("__"), std::string::npos) << listed.printed;
}

} // namespace

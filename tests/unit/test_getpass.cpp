// getpass over a scripted console: prompt, no echo, line editing that keeps UTF-8 whole, Ctrl-C and Ctrl-D.
#include <gtest/gtest.h>

#include <string>

#include "shared-bindings/getpass/__init__.h"
#include "supervisor/shared/serial.h"
#include "vm_fixture.h"

namespace {

using namespace vm_fixture;

using vm_fixture::console_in;
using vm_fixture::console_in_pos;
using vm_fixture::console_out;
using vm_fixture::script_port;

class Getpass : public vm_test<64 * 1024, 2048> {
  protected:
    void SetUp() override {
        vm_test::SetUp();
        serial_set_console(&script_port);
        console_in_pos = 0;
        console_out.clear();
    }
    void TearDown() override {
        serial_set_console(nullptr);
        vm_test::TearDown();
    }
    // getpass(prompt) with the console typing `typed`; the result's str, or the exception.
    static std::string type_into(const std::string &typed, zo_obj_t prompt = zo_const_none) {
        console_in = typed;
        console_in_pos = 0;
        zo_obj_t result = ZO_OBJ_NULL;
        zo_obj_t exc = raised_by([&] {
            zo_obj_t fun = zo_load_attr(ZO_OBJ_FROM_PTR(&zo_module_getpass), ZO_QSTR_getpass);
            result = zo_call_function_1(fun, prompt);
        });
        return exc != ZO_OBJ_NULL ? describe(exc) : "'" + std::string(zo_obj_str_get_str(result)) + "'";
    }
};

TEST_F(Getpass, EditsTheLineAndNeverEchoes) {
    struct {
        const char *typed;
        const char *result;
    } const cases[] = {
        {"secret\r", "'secret'"},
        {"\r", "''"},
        {"ab\bc\r", "'ac'"},
        {"\x7f\b\bx\r", "'x'"},                                // erasing nothing is harmless
        {"h\xc3\xa9\b\r", "'h'"},                              // one erase takes a whole two-byte character
        {"\xe2\x82\xac\xf0\x9f\x98\x80\x7f\r", "'\xe2\x82\xac'"}, // and a whole four-byte one
        {"a\x04" "b\r", "'ab'"},                               // Ctrl-D after text is ignored
        {"a\x01\x1b\tb\n\r", "'ab'"},                          // other control characters too
        {"\x04", "EOFError"},
        {"pw\x03", "KeyboardInterrupt"},
        {"\x80\r", "UnicodeError"},                            // bytes that are no text are refused
    };
    for (const auto &c : cases) {
        console_out.clear();
        EXPECT_EQ(type_into(c.typed), c.result) << to_hex(std::string(c.typed));
        EXPECT_EQ(console_out.substr(0, 10), "Password: ");
        EXPECT_EQ(console_out.find_first_not_of("Password: \r\n"), std::string::npos) << console_out;
    }
}

TEST_F(Getpass, PrintsItsPromptThenALineEnd) {
    EXPECT_EQ(type_into("x\r", zo_obj_new_str("PIN? ", 5)), "'x'");
    EXPECT_EQ(console_out, "PIN? \r\n");
}

} // namespace

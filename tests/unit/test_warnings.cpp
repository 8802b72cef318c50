// The warnings filter: its actions, and that a new run starts with the default whatever the last one chose.
#include <gtest/gtest.h>

#include "py/zostate.h"
#include "shared-bindings/warnings/__init__.h"
#include "vm_fixture.h"

namespace {

using namespace vm_fixture;
using Warnings = vm_test<32 * 1024>;

void simplefilter(const char *action) {
    zo_obj_t fun = zo_load_attr(ZO_OBJ_FROM_PTR(&zo_module_warnings), ZO_QSTR_simplefilter);
    zo_call_function_1(fun, zo_obj_new_str(action, strlen(action)));
}

TEST_F(Warnings, EachActionAndTheNextRunStartsAtTheDefault) {
    zo_obj_t message = zo_obj_new_str("m", 1);
    EXPECT_EQ(raised_text([] { simplefilter("error"); }), "");
    EXPECT_EQ(raised_text([&] { warnings_warn(&zo_type_Warning, message); }), "Warning: m");
    EXPECT_EQ(raised_text([] { simplefilter("ignore"); }), "");
    EXPECT_EQ(raised_text([&] { warnings_warn(&zo_type_Warning, message); }), "");
    EXPECT_EQ(raised_text([] { simplefilter("once"); }), "ValueError");
    EXPECT_EQ(ZO_STATE_VM(warnings_action), WARNINGS_IGNORE); // a refused action changes nothing

    // The runtime's probes silence warnings and put the program's choice back.
    warnings_action_t before = warnings_set_action(WARNINGS_IGNORE);
    EXPECT_EQ(warnings_set_action(before), WARNINGS_IGNORE);

    simplefilter("error");
    zo_init(); // what every new program run does
    EXPECT_EQ(ZO_STATE_VM(warnings_action), WARNINGS_DEFAULT);
}

} // namespace

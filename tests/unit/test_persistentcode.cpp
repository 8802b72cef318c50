// Compiled module files: a round trip through the writer and the loader, and the loader's refusal of damaged files.
#include <gtest/gtest.h>

#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

class PersistentCode : public vm_test<256 * 1024, 2048> {
  protected:
    void SetUp() override {
        vm_test::SetUp();
        zo_stack_set_limit(256 * 1024);
    }
};

std::string exc_text(zo_obj_t exc) { return print_as(exc, PRINT_EXC); }
std::string repr(zo_obj_t o) { return print_as(o, PRINT_REPR); }

// The .zob bytes of source, compiled as the cross compiler does.
std::string compile_to_zob(const char *source) {
    capture_t bytes;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_lexer_t *lex = zo_lexer_new_from_str_len(qstr_from_str("t.py"), source, strlen(source), 0);
        zo_parse_tree_t tree = zo_parse(lex, ZO_PARSE_FILE_INPUT);
        zo_compiled_module_t cm = zo_compile_to_raw_code(&tree, qstr_from_str("t.py"), false);
        zo_raw_code_save(&cm, &bytes.print);
        nlr_pop();
    } else {
        ADD_FAILURE() << exc_text(ZO_OBJ_FROM_PTR(nlr.ret_val));
    }
    return bytes.text;
}

// A memory reader that counts its closes.
struct counting_reader_t {
    const std::string *bytes;
    size_t pos;
    int closes;
};
uintptr_t counting_readbyte(void *data) {
    auto *r = static_cast<counting_reader_t *>(data);
    return r->pos < r->bytes->size() ? static_cast<byte>((*r->bytes)[r->pos++]) : ZO_READER_EOF;
}
void counting_close(void *data) { static_cast<counting_reader_t *>(data)->closes++; }

// Loads bytes into a fresh context with its own globals; returns "" or the exception text.
// With run, the module is executed and *globals receives its dict.
std::string load(const std::string &bytes, bool run = false, zo_obj_t *globals = nullptr, int *closes = nullptr) {
    counting_reader_t state{&bytes, 0, 0};
    zo_reader_t reader{&state, counting_readbyte, counting_close};
    std::string result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_compiled_module_t cm;
        cm.context = m_new<zo_module_context_t>(1);
        cm.context->module.base.type = &zo_type_module;
        cm.context->module.globals = ZO_OBJ_TO_PTR<zo_obj_dict_t>(zo_obj_new_dict(0));
        cm.context->constants = zo_module_constants_t{};
        zo_raw_code_load(&reader, &cm);
        if (run) {
            zo_obj_dict_t *old_globals = zo_globals_get(), *old_locals = zo_locals_get();
            zo_globals_set(cm.context->module.globals);
            zo_locals_set(cm.context->module.globals);
            zo_call_function_0(zo_make_function_from_proto_fun(cm.rc, cm.context, nullptr));
            zo_globals_set(old_globals);
            zo_locals_set(old_locals);
            *globals = ZO_OBJ_FROM_PTR(cm.context->module.globals);
        }
        nlr_pop();
    } else {
        result = exc_text(ZO_OBJ_FROM_PTR(nlr.ret_val));
    }
    if (closes != nullptr) {
        *closes = state.closes;
    }
    return result;
}

zo_obj_t global(zo_obj_t globals, const char *name) {
    zo_map_elem_t *e = zo_map_lookup(zo_obj_dict_get_map(globals), ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    return e == nullptr ? ZO_OBJ_NULL : e->value;
}

const char INCOMPATIBLE[] = "ValueError: incompatible .zob file";

// A module using every constant kind, nested functions, a closure, a generator and a class.
const char ROUND_TRIP_SOURCE[] =
    "def outer(k):\n"
    "    def inner(v):\n"
    "        return v + k\n"
    "    return inner\n"
    "def gen(n):\n"
    "    for i in range(n):\n"
    "        yield i * i\n"
    "class C:\n"
    "    def m(self, a=3, *, b=4):\n"
    "        return a * b\n"
    "consts = (None, True, False, ..., 'a long string constant', b'\\x00bytes', 10 ** 30, -2 ** 70,\n"
    "          1.5, -0.0, 2.5j, (1, ('deep', 2.0)), '\\u00e9t\\u00e9')\n"
    "result = (outer(10)(5), list(gen(4)), C().m(), C().m(b=5), consts)\n";

TEST_F(PersistentCode, RoundTripRunsLikeTheSource) {
    std::string bytes = compile_to_zob(ROUND_TRIP_SOURCE);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x54\x06\x03\x1f", 4));
    zo_obj_t globals;
    int closes = 0;
    ASSERT_EQ(load(bytes, true, &globals, &closes), "");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(repr(global(globals, "result")),
              "(15, [0, 1, 4, 9], 12, 15, (None, True, False, Ellipsis, 'a long string constant', b'\\x00bytes', "
              "1000000000000000000000000000000, -1180591620717411303424, 1.5, -0.0, 2.5j, (1, ('deep', 2.0)), "
              "'\xc3\xa9t\xc3\xa9'))");
}

// Header bytes: which texts each damaged header gets.
TEST_F(PersistentCode, HeaderChecks) {
    std::string good = compile_to_zob("x = 1\n");
    struct {
        size_t index;
        byte value;
        const char *expect;
    } cases[] = {
        {0, 0x4B, "ValueError: Zorvan .zob file; use Tessra zob-cross"},
        {0, 0x55, INCOMPATIBLE},
        {1, 5, INCOMPATIBLE},
        {1, 7, INCOMPATIBLE},
        {2, 0x03 | (1 << 2), "ValueError: native code in .zob unsupported"},
        {2, 0x02 | (1 << 2), INCOMPATIBLE},  // native with another sub-version
        {2, 0x03 | 0x80, "ValueError: native code in .zob unsupported"},
        {2, 0x03 | 0x40, INCOMPATIBLE},  // architecture flags follow
        {3, 32, INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        std::string bytes = good;
        bytes[c.index] = static_cast<char>(c.value);
        EXPECT_EQ(load(bytes), c.expect) << "byte " << c.index << " = " << int(c.value);
    }
    EXPECT_EQ(load(good), "");
}

// Hand-made files: the header, then the given tables and code.
std::string file_of(const std::string &body) { return std::string("\x54\x06\x03\x1f", 4) + body; }

TEST_F(PersistentCode, RefusesBadTablesAndNesting) {
    std::string deep_tuple;
    for (int i = 0; i < 40; ++i) {
        deep_tuple += std::string("\x0a\x01", 2);
    }
    deep_tuple += "\x01";
    struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"no qstr table", std::string("\x00\x00", 2)},
        {"static qstr past the pool", std::string("\x01\x00\x83\x33", 4)},           // 217
        {"static qstr 0", std::string("\x01\x00\x01", 3)},
        {"qstr number beyond 16 bits", std::string("\x01\x00\x88\x80\x80\x01", 6)},  // static 2^20
        {"text qstr without its zero", std::string("\x01\x00\x04\x61\x62\x63", 6)},
        {"qstr longer than a name may be", std::string("\x01\x00\x88\x00", 4)},       // 512 bytes
        {"qstr text not UTF-8", std::string("\x01\x00\x02\xff\x00", 5)},
        {"object kind 0", std::string("\x01\x01\x03\x00", 4)},
        {"object kind 11", std::string("\x01\x01\x03\x0b", 4)},
        {"int that is not decimal", std::string("\x01\x01\x03\x07\x02\x31\x78", 7)},
        {"float that is not a number", std::string("\x01\x01\x03\x08\x01\x5a", 6)},
        {"tuples nested too deep", std::string("\x01\x01\x03", 3) + deep_tuple},
        {"varuint of six bytes", std::string("\x01\x01\x03\x07\xff\xff\xff\xff\xff\x01", 10)},
        {"native code kind", std::string("\x01\x00\x03\x11\x00", 5)},
        {"empty function data", std::string("\x01\x00\x03\x00", 4)},
    };
    for (const auto &c : cases) {
        EXPECT_NE(load(file_of(c.body)), "") << c.what;
    }
    EXPECT_EQ(load(file_of(std::string("\x01\x00\x03\x00", 4))), INCOMPATIBLE);
}

// Room for the more than 65536 names the next test interns.
class PersistentCodeManyNames : public vm_test<4 * 1024 * 1024, 2048> {
  protected:
    void SetUp() override {
        vm_test::SetUp();
        zo_stack_set_limit(256 * 1024);
    }
};

// A module's table holds 16-bit qstr numbers.
constexpr size_t QSTR_TABLE_LIMIT = 0x10000;

// A file naming a string that is interned beyond 16 bits is refused, never loaded with the
// number cut short; the same file whose names are already known loads.
TEST_F(PersistentCodeManyNames, QstrNumbersBeyond16BitsAreRefused) {
    std::string known = compile_to_zob("name_in_the_file = 5\n");
    std::string late = known;
    size_t at = late.find("name_in_the_file");
    ASSERT_NE(at, std::string::npos);
    late.replace(at, 16, "name_interned_zz"); // the same length: only the text differs
    char name[16];
    for (size_t i = 0; i <= QSTR_TABLE_LIMIT; ++i) {
        snprintf(name, sizeof(name), "n%zu", i);
        (void)qstr_from_str(name);
    }
    ASSERT_GE(qstr_from_str(name), QSTR_TABLE_LIMIT);
    zo_obj_t globals;
    EXPECT_EQ(load(known, true, &globals), "");
    EXPECT_EQ(repr(global(globals, "name_in_the_file")), "5");
    EXPECT_EQ(load(late), INCOMPATIBLE);
}

// Every cut of a good file is refused, and the reader is closed each time.
TEST_F(PersistentCode, EveryTruncationIsRefused) {
    std::string good = compile_to_zob(ROUND_TRIP_SOURCE);
    for (size_t len = 0; len < good.size(); ++len) {
        int closes = 0;
        EXPECT_NE(load(good.substr(0, len), false, nullptr, &closes), "") << "cut at " << len;
        EXPECT_EQ(closes, 1);
    }
    EXPECT_NE(load(good + '\0'), "") << "bytes after the code";
}

// Damaged code is stopped by the verifier before it can run; single-byte changes anywhere
// either load (and then passed the verifier) or raise, never crash.
TEST_F(PersistentCode, DamagedCodeNeverLoadsUnchecked) {
    std::string good = compile_to_zob("x = 1\n");
    std::string bad = good;
    bad.back() = '\x00'; // the module's final return_value becomes an invalid opcode
    EXPECT_EQ(load(bad), INCOMPATIBLE);

    std::string big = compile_to_zob(ROUND_TRIP_SOURCE);
    for (size_t i = 0; i < big.size(); ++i) {
        for (byte delta : {0x01, 0x80, 0xff}) {
            std::string bytes = big;
            bytes[i] = static_cast<char>(bytes[i] ^ delta);
            (void)load(bytes);
        }
    }
}

} // namespace

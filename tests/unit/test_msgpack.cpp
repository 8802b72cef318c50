// Unit tests of the msgpack module: the encodings chosen for each type, decoding what
// python3-msgpack writes (the hex below came from its packb), extension types and hooks,
// and the guards against hostile streams: lying lengths, endless nesting, short reads.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared-bindings/msgpack/__init__.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using Msgpack = vm_test<256 * 1024, 4096>;

using objs = std::initializer_list<zo_obj_t>;

zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t S(const std::string &s) { return zo_obj_new_str(s.data(), s.size()); }
zo_obj_t B(const std::string &s) { return zo_obj_new_bytes(reinterpret_cast<const byte *>(s.data()), s.size()); }
zo_obj_t kw(const char *name) { return ZO_OBJ_NEW_QSTR(qstr_from_str(name)); }

std::string repr(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) { return print_as(o, kind); }

zo_obj_t call(const char *name, objs args, size_t n_kw = 0) {
    zo_map_elem_t *e =
        zo_map_lookup(&zo_module_msgpack.globals->map, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    return zo_call_function_n_kw(e->value, args.size() - 2 * n_kw, n_kw, args.begin());
}

// A stream over test-owned strings; reads hand out at most `chunk` bytes at a time, so
// values are also read across partial reads.
struct test_stream_t {
    zo_obj_base_t base;
    const std::string *in;
    size_t pos;
    size_t chunk;
    std::string *out;
};
zo_uint_t test_read(zo_obj_t obj, void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    test_stream_t *s = ZO_OBJ_TO_PTR<test_stream_t>(obj);
    size_t n = s->in->size() - s->pos;
    n = n < size ? n : size;
    n = n < s->chunk ? n : s->chunk;
    memcpy(buf, s->in->data() + s->pos, n);
    s->pos += n;
    return n;
}
zo_uint_t test_write(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    ZO_OBJ_TO_PTR<test_stream_t>(obj)->out->append(static_cast<const char *>(buf), size);
    return size;
}
const zo_stream_p_t test_stream_p = {ZO_QSTR_stream, test_read, test_write, nullptr, 0, 0, 0, 0};
ZO_DEFINE_CONST_OBJ_TYPE(test_stream_type, ZO_QSTR_TestStream, ZO_TYPE_FLAG_NONE, protocol, &test_stream_p);

zo_obj_t reader(const std::string *in, size_t chunk = 1000) {
    test_stream_t *s = zo_obj_malloc<test_stream_t>(&test_stream_type);
    *s = {{&test_stream_type}, in, 0, chunk, nullptr};
    return ZO_OBJ_FROM_PTR(s);
}
zo_obj_t writer(std::string *out) {
    test_stream_t *s = zo_obj_malloc<test_stream_t>(&test_stream_type);
    *s = {{&test_stream_type}, nullptr, 0, 0, out};
    return ZO_OBJ_FROM_PTR(s);
}

std::string packed(zo_obj_t obj) {
    std::string out;
    std::string err = raised_text([&] { call("pack", {obj, writer(&out)}); });
    return err.empty() ? to_hex(out) : err;
}

zo_obj_t ext(zo_int_t code, const std::string &data) {
    zo_obj_t args[] = {I(code), B(data)};
    return ZO_OBJ_TYPE_GET_SLOT(&mod_msgpack_exttype_type, make_new)(&mod_msgpack_exttype_type, 2, 0, args);
}

zo_obj_t py_type_name(zo_obj_t x) { return ZO_OBJ_NEW_QSTR(zo_obj_get_type_qstr(x)); }
ZO_DEFINE_CONST_FUN_OBJ_1(py_type_name_obj, py_type_name);
zo_obj_t py_hook(zo_obj_t code, zo_obj_t data) {
    zo_obj_t items[] = {code, data};
    return zo_obj_new_tuple(2, items);
}
ZO_DEFINE_CONST_FUN_OBJ_2(py_hook_obj, py_hook);

} // namespace

TEST_F(Msgpack, PackChoosesTheSmallestListedForm) {
    struct Case {
        zo_obj_t obj;
        std::string hex;
    } cases[] = {
        {I(127), "7f"},
        {I(-31), "e1"},
        {I(-32), "d0e0"},
        {I(128), "d10080"},
        {I(-129), "d1ff7f"},
        {I(70000), "d2000111" "70"},
        {I(-1073741824), "d2c0000000"},
        {zo_obj_new_float(1.5f), "ca3fc00000"},
        {zo_const_none, "c0"},
        {zo_const_false, "c2"},
        {zo_const_true, "c3"},
        {S(std::string(31, 'a')), "bf" + to_hex(std::string(31, 'a'))},
        {S(std::string(32, 'a')), "d920" + to_hex(std::string(32, 'a'))},
        {S(std::string(256, 'a')), "da0100" + to_hex(std::string(256, 'a'))},
        {B("xy"), "c4027879"},
        {ext(5, "abcd"), "d60561626364"},
        {ext(1, "abc"), "c7030161" "6263"},
        {ext(2, std::string(16, 'z')), "d802" + to_hex(std::string(16, 'z'))},
        {zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{I(1), S("a")}.begin()), "9201a161"},
        {zo_obj_new_list(0, nullptr), "90"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(packed(c.obj), c.hex) << repr(c.obj);
    }
    zo_obj_t d = zo_obj_new_dict(0);
    zo_obj_dict_store(d, S("k"), zo_obj_new_list(0, nullptr));
    EXPECT_EQ(packed(d), "81a16b90");
    zo_obj_t l = zo_obj_new_list(0, nullptr);
    for (int i = 0; i < 16; ++i) {
        zo_obj_list_append(l, I(i));
    }
    EXPECT_EQ(packed(l).substr(0, 6), "dc0010");
}

TEST_F(Msgpack, PackRefusesWhatHasNoEncoding) {
    zo_obj_t od = ZO_OBJ_TYPE_GET_SLOT(&zo_type_ordereddict, make_new)(&zo_type_ordereddict, 0, 0, nullptr);
    zo_obj_t unencodable[] = {od, zo_obj_new_set(0, nullptr), zo_obj_new_int_from_ll(1LL << 40)};
    for (zo_obj_t o : unencodable) {
        EXPECT_EQ(packed(o), "ValueError: no default packer") << repr(o);
        std::string out;
        EXPECT_EQ(raised_text([&] { call("pack", {o, writer(&out), kw("default"), ZO_OBJ_FROM_PTR(&py_type_name_obj)}, 1); }), "");
        EXPECT_EQ(to_hex(out), packed(ZO_OBJ_NEW_QSTR(zo_obj_get_type_qstr(o)))) << repr(o);
    }
    std::string out;
    EXPECT_EQ(raised_text([&] { call("pack", {I(1), writer(&out), kw("default"), I(3)}, 1); }),
              "ValueError: default is not a function");
    EXPECT_EQ(raised_text([&] { call("pack", {I(1), I(2)}); }), "OSError: stream operation not supported");
}

TEST_F(Msgpack, UnpackReadsWhatTheReferenceWrites) {
    struct Case {
        const char *hex;
        const char *value;
    } cases[] = {
        {"ccc8", "200"},
        {"cf0000000100000000", "4294967296"},
        {"cfffffffffffffffff", "18446744073709551615"},
        {"d38000000000000000", "-9223372036854775808"},
        {"d3ffffff0000000000", "-1099511627776"},
        {"cb3ff8000000000000", "1.5"},
        {"9301a161c0", "[1, 'a', None]"},
        {"81a16b92c3c2", "{'k': [True, False]}"},
        {"c4027879", "b'xy'"},
        {"a6c3a9c3a9c3a9", "'\xc3\xa9\xc3\xa9\xc3\xa9'"},
        {"d2fffe7960", "-100000"},
        {"ce00011170", "70000"},
        {"ff", "-1"},
        {"d0e0", "-32"},
        {"d1ff7f", "-129"},
        {"ca3fc00000", "1.5"},
        {"d4ff61", "ExtType(code=-1, data=b'a')"},
        {"c70003", "ExtType(code=3, data=b'')"},
        {"dc00029001", "[[], 1]"},
        {"de0001a0c0", "{'': None}"},
    };
    for (const Case &c : cases) {
        std::string in = unhex(c.hex);
        for (size_t chunk : {size_t{1}, size_t{1000}}) {
            std::string got;
            EXPECT_EQ(raised_text([&] { got = repr(call("unpack", {reader(&in, chunk)})); }), "") << c.hex;
            EXPECT_EQ(got, c.value) << c.hex;
        }
    }
    std::string arr = unhex("920102");
    EXPECT_EQ(repr(call("unpack", {reader(&arr), kw("use_list"), zo_const_false}, 1)), "(1, 2)");
    std::string e = unhex("d60561626364");
    EXPECT_EQ(repr(call("unpack", {reader(&e), kw("ext_hook"), ZO_OBJ_FROM_PTR(&py_hook_obj)}, 1)), "(5, b'abcd')");
    EXPECT_EQ(raised_text([&] { call("unpack", {reader(&e), kw("ext_hook"), I(1)}, 1); }),
              "ValueError: ext_hook is not a function");
}

TEST_F(Msgpack, RoundTripsThroughOneStream) {
    std::string buf;
    zo_obj_t d = zo_obj_new_dict(0);
    zo_obj_dict_store(d, S("x"), ext(7, "12345"));
    zo_obj_dict_store(d, I(-5), zo_obj_new_float(-0.25f));
    zo_obj_t values[] = {d, S(std::string(300, 'q')), B(std::string(70000, '\x01')), I(-1000), zo_const_true};
    for (zo_obj_t v : values) {
        call("pack", {v, writer(&buf)});
    }
    zo_obj_t r = reader(&buf, 7);
    for (zo_obj_t v : values) {
        zo_obj_t back = call("unpack", {r});
        EXPECT_TRUE(zo_obj_equal(back, v)) << repr(back).substr(0, 60);
    }
    EXPECT_EQ(raised_text([&] { call("unpack", {r}); }), "EOFError");
}

TEST_F(Msgpack, HostileStreamsEndInOrderlyErrors) {
    struct Case {
        std::string in;
        const char *error;
    } cases[] = {
        {"", "EOFError"},
        {unhex("c1"), "ValueError: Invalid format"},
        {unhex("92"), "ValueError: short read"},
        {unhex("9201"), "ValueError: short read"},
        {unhex("cd00"), "ValueError: short read"},
        {unhex("a3616"), "ValueError: short read"},
        // Lengths claiming nearly 4 GiB with a few bytes behind them: nothing is sized from
        // the claim, so the stream simply runs out.
        {unhex("dbffffffff6162"), "ValueError: short read"},
        {unhex("c6ffffffff00"), "ValueError: short read"},
        {unhex("c9fffffffe0500"), "ValueError: short read"},
        {unhex("ddffffffff01"), "ValueError: short read"},
        {unhex("dfffffffff0102"), "ValueError: short read"},
        {unhex("a2ffff"), "UnicodeError"},
        {std::string(1000, '\x91'), "RuntimeError: maximum recursion depth exceeded"},
        {unhex("8191c0c0"), "TypeError: unhashable type: 'list'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raised_text([&] { call("unpack", {reader(&c.in)}); }), c.error) << to_hex(c.in.substr(0, 8));
    }
    // A list holding itself would recurse forever.
    zo_obj_t l = zo_obj_new_list(0, nullptr);
    zo_obj_list_append(l, l);
    EXPECT_EQ(packed(l), "RuntimeError: maximum recursion depth exceeded");
    // Nesting up to the limit is fine both ways.
    std::string deep(ZO_MSGPACK_MAX_DEPTH, '\x91');
    deep += '\x90';
    EXPECT_EQ(raised_text([&] { call("unpack", {reader(&deep)}); }), "");
}

TEST_F(Msgpack, ExtTypeAttributesAreChecked) {
    zo_obj_t e = ext(5, "ab");
    EXPECT_EQ(zo_load_attr(e, ZO_QSTR_code), I(5));
    zo_store_attr(e, ZO_QSTR_code, I(127));
    zo_store_attr(e, ZO_QSTR_data, B("xyz"));
    EXPECT_EQ(repr(e), "ExtType(code=127, data=b'xyz')");
    EXPECT_EQ(raised_text([&] { zo_store_attr(e, ZO_QSTR_code, I(128)); }), "AttributeError: code outside range 0~127");
    EXPECT_EQ(raised_text([&] { zo_store_attr(e, ZO_QSTR_code, I(-1)); }), "AttributeError: code outside range 0~127");
    EXPECT_EQ(raised_text([] { ext(128, ""); }).substr(0, 11), "ValueError:");
    EXPECT_TRUE(zo_obj_equal(ext(1, "a"), ext(1, "a")));
    EXPECT_FALSE(zo_obj_equal(ext(1, "a"), ext(2, "a")));
}

// Unit tests of the json module: encoding through the JSON print kind, the decoder's lenient
// grammar and its errors, escapes and surrogates, deep nesting, reading documents back to
// back from a stream and from an object that only has readinto, and CPython's json as the
// oracle in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "canonical.h"
#include "vm_fixture.h"

extern const zo_obj_module_t zo_module_json;

using namespace vm_fixture;

namespace {

using Json = vm_test<512 * 1024, 4096>;

using objs = std::initializer_list<zo_obj_t>;

zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t S(const std::string &s) { return zo_obj_new_str(s.data(), s.size()); }
zo_obj_t B(const std::string &s) { return zo_obj_new_bytes(reinterpret_cast<const byte *>(s.data()), s.size()); }

std::string repr(zo_obj_t o) { return print_as(o, PRINT_REPR); }
std::string str(zo_obj_t o) { return print_as(o, PRINT_STR); }

zo_obj_t fn(const char *name) {
    zo_map_elem_t *e = zo_map_lookup(&zo_module_json.globals->map, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << name;
    return e->value;
}
// json.<name>(args...) with n_kw keyword pairs at the end of args.
zo_obj_t call(const char *name, objs args, size_t n_kw = 0) {
    return zo_call_function_n_kw(fn(name), args.size() - 2 * n_kw, n_kw, args.begin());
}
zo_obj_t kw(const char *name) { return ZO_OBJ_NEW_QSTR(qstr_from_str(name)); }


// ---- Test streams ----

// A byte stream over test-owned buffers: reads come from `in` at most `chunk` bytes at a time,
// writes append to `out`.
struct test_stream_t {
    zo_obj_base_t base;
    const char *in;
    size_t in_len;
    size_t pos;
    std::string *out;
    int read_errno; // reported by every read when non-zero
};

zo_uint_t test_stream_read(zo_obj_t obj, void *buf, zo_uint_t size, int *errcode) {
    test_stream_t *s = ZO_OBJ_TO_PTR<test_stream_t>(obj);
    if (s->read_errno != 0) {
        *errcode = s->read_errno;
        return ZO_STREAM_ERROR;
    }
    size_t n = s->in_len - s->pos < size ? s->in_len - s->pos : size;
    memcpy(buf, s->in + s->pos, n);
    s->pos += n;
    return n;
}
zo_uint_t test_stream_write(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    ZO_OBJ_TO_PTR<test_stream_t>(obj)->out->append(static_cast<const char *>(buf), size);
    return size;
}
const zo_stream_p_t test_stream_p = {ZO_QSTR_stream, test_stream_read, test_stream_write, nullptr, 0, 0, 0, 0};
ZO_DEFINE_CONST_OBJ_TYPE(test_stream_type, ZO_QSTR_TestStream, ZO_TYPE_FLAG_NONE, protocol, &test_stream_p);

// An object with only a readinto(buf) method over the same kind of state; the whole buffer
// it is handed is filled when it can be, as a Python reader would.
zo_obj_t test_readinto(zo_obj_t self_in, zo_obj_t buf_in) {
    test_stream_t *s = ZO_OBJ_TO_PTR<test_stream_t>(self_in);
    if (s->read_errno != 0) {
        return zo_const_none;
    }
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(buf_in, &bufinfo, ZO_BUFFER_WRITE);
    int err;
    return I(static_cast<zo_int_t>(test_stream_read(self_in, bufinfo.buf, bufinfo.len, &err)));
}
ZO_DEFINE_CONST_FUN_OBJ_2(test_readinto_obj, test_readinto);
const zo_rom_map_elem_t test_reader_locals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_readinto), ZO_ROM_PTR(&test_readinto_obj)},
};
ZO_DEFINE_CONST_DICT(test_reader_locals, test_reader_locals_table);
ZO_DEFINE_CONST_OBJ_TYPE(test_reader_type, ZO_QSTR_TestReader, ZO_TYPE_FLAG_NONE, locals_dict, &test_reader_locals);

zo_obj_t new_stream(const zo_obj_type_t *type, const std::string &in, std::string *out = nullptr) {
    test_stream_t *s = zo_obj_malloc<test_stream_t>(type);
    s->in = in.data();
    s->in_len = in.size();
    s->pos = 0;
    s->out = out;
    s->read_errno = 0;
    return ZO_OBJ_FROM_PTR(s);
}

} // namespace

// ---- Encoding ----

TEST_F(Json, DumpsPrintsEachTypeInItsJsonForm) {
    zo_obj_t d = zo_obj_new_dict(0);
    zo_obj_t inner[] = {I(1), zo_obj_new_float(2.5f), zo_const_none, zo_const_true};
    zo_obj_dict_store(d, S("a"), zo_obj_new_list(4, inner));
    EXPECT_EQ(str(call("dumps", {d})), "{\"a\": [1, 2.5, null, true]}");
    zo_obj_t seps = zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{S(","), S(":")}.begin());
    EXPECT_EQ(str(call("dumps", {d, kw("separators"), seps}, 1)), "{\"a\":[1,2.5,null,true]}");

    struct Case {
        zo_obj_t obj;
        const char *json;
    } cases[] = {
        {S("a\"b\n"), "\"a\\\"b\\n\""},
        {S(std::string("\x01\t\r\\/", 5)), "\"\\u0001\\t\\r\\\\/\""},
        {S("\xc3\xa9\xf0\x9f\x98\x80"), "\"\xc3\xa9\xf0\x9f\x98\x80\""}, // UTF-8 copied as it is
        {zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{I(1), zo_const_false}.begin()), "[1, false]"},
        {zo_obj_new_int_from_ll(1LL << 40), "1099511627776"},
        {zo_obj_new_tuple(0, nullptr), "[]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str(call("dumps", {c.obj})), c.json);
    }
}

TEST_F(Json, DumpsKeysAreAlwaysStrings) {
    zo_obj_t d = zo_obj_new_dict(0);
    zo_obj_dict_store(d, I(1), I(2));
    EXPECT_EQ(str(call("dumps", {d})), "{\"1\": 2}");
    zo_obj_t n = zo_obj_new_dict(0);
    zo_obj_dict_store(n, zo_const_none, zo_const_true);
    EXPECT_EQ(str(call("dumps", {n})), "{\"null\": true}");
    // A tuple key would print its items inside the added quotes, unescaped: refused instead.
    zo_obj_t t = zo_obj_new_dict(0);
    zo_obj_dict_store(t, zo_obj_new_tuple(1, std::initializer_list<zo_obj_t>{S("x")}.begin()), I(1));
    EXPECT_EQ(raised_text([&] { call("dumps", {t}); }), "TypeError: can't convert tuple to json");
}

TEST_F(Json, DumpsRefusesWhatHasNoJsonForm) {
    zo_obj_t seps1 = zo_obj_new_tuple(1, std::initializer_list<zo_obj_t>{S(",")}.begin());
    zo_obj_t seps_int = zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{S(","), I(1)}.begin());
    EXPECT_EQ(raised_text([] { call("dumps", {B("x")}); }), "TypeError: can't convert bytes to json");
    EXPECT_EQ(raised_text([] { call("dumps", {zo_obj_new_set(0, nullptr)}); }), "TypeError: can't convert set to json");
    EXPECT_EQ(raised_text([&] { call("dumps", {I(1), kw("separators"), seps1}, 1); }).substr(0, 11), "ValueError:");
    EXPECT_EQ(raised_text([&] { call("dumps", {I(1), kw("separators"), seps_int}, 1); }).substr(0, 10), "TypeError:");
}

TEST_F(Json, DumpWritesToStreamsOnly) {
    std::string out;
    zo_obj_t stream = new_stream(&test_stream_type, "", &out);
    zo_obj_t l = zo_obj_new_list(0, nullptr);
    zo_obj_list_append(l, S("\xe2\x82\xac"));
    EXPECT_EQ(call("dump", {l, stream}), zo_const_none);
    EXPECT_EQ(out, "[\"\xe2\x82\xac\"]");
    EXPECT_EQ(raised_text([&] { call("dump", {l, I(3)}); }), "OSError: stream operation not supported");
}

// ---- Decoding ----

TEST_F(Json, LoadsAcceptsTheLenientGrammar) {
    struct Case {
        const char *text;
        const char *value;
    } cases[] = {
        {"[1 2 3]", "[1, 2, 3]"},
        {"{\"a\" 1}", "{'a': 1}"},
        {"[1,]", "[1]"},
        {"[1}", "[1]"},
        {" 7 ", "7"},
        {"1e3", "1000.0"},
        {"-0", "0"},
        {"-1.5E-1", "-0.15"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"\"\\u00e9\"", "'\xc3\xa9'"},
        {"\"\\ud83d\\ude00\"", "'\xf0\x9f\x98\x80'"}, // a surrogate pair is one code point
        {"\"\\b\\f\\n\\r\\t\\/\\\\\\\"\\q\"", "'\\x08\\x0c\\n\\r\\t/\\\\\"q'"},
        {"[true,false,null,{}]", "[True, False, None, {}]"},
        {"{\"a\":{\"b\":[{\"c\":[]}]}}", "{'a': {'b': [{'c': []}]}}"},
        {"{null: 3}", "{None: 3}"},
        {"{1: 2}", "{1: 2}"},
        {"\t\r\n[]\n", "[]"},
    };
    for (const Case &c : cases) {
        std::string got;
        EXPECT_EQ(raised_text([&] { got = repr(call("loads", {S(c.text)})); }), "") << c.text;
        EXPECT_EQ(got, c.value) << c.text;
    }
    EXPECT_EQ(repr(call("loads", {B("{\"k\": [1.25]}")})), "{'k': [1.25]}");
    EXPECT_EQ(str(call("loads", {S("\"\\u0000\"")})).size(), 1u);
    zo_obj_t s = call("loads", {S("\"\\u00E9\"")});
    EXPECT_EQ(zo_obj_len(s), I(1));
}

TEST_F(Json, LoadsRejectsMalformedInput) {
    const char *cases[] = {
        "", "1 2", "[1", "{\"a\": [", "]", "[1]]", "{\"a\"}", "{[1]: 2}", "{{}: 2}", "tru", "nul", "falsey",
        "\"abc", "\"\\", "\"\\u12g4\"", "\"\\u12\"", "\"\\ud800\"", "\"\\ud800x\"", "\"\\ud800\\u0041\"", "\"\\udc00\"",
        "01", "1.", ".5", "-", "1e", "1e+", "--1", "1-2", "+1", "1.2.3", "x", "[1] x", "\x01",
    };
    for (const char *text : cases) {
        EXPECT_EQ(raised_text([&] { call("loads", {S(text)}); }), "ValueError: syntax error in JSON") << text;
    }
    // Bytes need not be text: a string of them must still come out as valid UTF-8.
    const char *raw[] = {"\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "[1, \"\xe2\x82\"]", "[\x80]"};
    for (const char *text : raw) {
        EXPECT_EQ(raised_text([&] { call("loads", {B(text)}); }), "ValueError: syntax error in JSON") << text;
    }
    EXPECT_EQ(raised_text([] { call("loads", {I(1)}); }).substr(0, 10), "TypeError:");
}

TEST_F(Json, DeepNestingUsesNoCStack) {
    const size_t depth = 5000; // far beyond what C recursion could take on the board
    std::string text(depth, '[');
    text += std::string(depth, ']');
    zo_obj_t v = ZO_OBJ_NULL;
    ASSERT_EQ(raised_text([&] { v = call("loads", {S(text)}); }), "");
    for (size_t i = 1; i < depth; ++i) {
        size_t len;
        zo_obj_t *items;
        zo_obj_list_get(v, &len, &items);
        ASSERT_EQ(len, 1u) << "depth " << i;
        v = items[0];
    }
    EXPECT_EQ(repr(v), "[]");
    const std::string open(depth, '['); // made out here: a raise would skip its destructor
    EXPECT_EQ(raised_text([&] { call("loads", {S(open)}); }), "ValueError: syntax error in JSON");
}

TEST_F(Json, LoadReadsDocumentsBackToBack) {
    const std::string text = "{\"a\":1}{\"b\":2} [3]\"s\"true 4 ";
    const zo_obj_type_t *types[] = {&test_stream_type, &test_reader_type};
    for (const zo_obj_type_t *type : types) {
        zo_obj_t stream = new_stream(type, text);
        std::string got;
        for (int i = 0; i < 6; ++i) {
            got += repr(call("load", {stream})) + ";";
        }
        EXPECT_EQ(got, "{'a': 1};{'b': 2};[3];'s';True;4;") << qstr_str(type->name);
        EXPECT_EQ(raised_text([&] { call("load", {stream}); }), "ValueError: syntax error in JSON");
    }
}

TEST_F(Json, LoadReportsStreamErrors) {
    zo_obj_t stream = new_stream(&test_stream_type, "[1]");
    ZO_OBJ_TO_PTR<test_stream_t>(stream)->read_errno = ZO_EIO;
    std::string err = raised_text([&] { call("load", {stream}); });
    EXPECT_EQ(err.substr(0, 9), "OSError: ") << err;
    EXPECT_NE(err.find("5"), std::string::npos) << err;
    zo_obj_t reader = new_stream(&test_reader_type, "[1]");
    ZO_OBJ_TO_PTR<test_stream_t>(reader)->read_errno = ZO_EAGAIN; // readinto returns None
    err = raised_text([&] { call("load", {reader}); });
    EXPECT_NE(err.find("11"), std::string::npos) << err;
    EXPECT_EQ(raised_text([&] { call("load", {new_stream(&test_stream_type, "[1, 2")}); }), "ValueError: syntax error in JSON");
}

// ---- Against CPython's json ----

namespace {

// Documents written by CPython's json.dumps (random values in each of its styles, after a
// table of texts that exercise every escape, number form and nesting), each with the
// canonical text of the value CPython reads from it.
const char *const cpython_documents = R"PY(
import json, random
rnd = random.Random(8)
chars = "aZ09 \"\\/\b\f\n\r\t\x00\x01\x1f\x7f\u00e9\u07ff\u0800\u20ac\uffff\U00010000\U0001f600"
floats = [k / 8 for k in range(-40, 41)] + [2.0 ** e for e in range(-24, 25)] + [0.1, -3.14, 1e-10, 6.02e23, 1e30]
ints = [0, 1, -1, 127, -128, 2**30 - 1, -2**30, 2**31, -2**31 - 1, 2**63, 2**64, -2**70, 10**30]
def text(n):
    return "".join(rnd.choice(chars) for _ in range(rnd.randrange(n)))
def value(depth):
    k = rnd.randrange(10 if depth < 4 else 6)
    if k == 0: return None
    if k == 1: return rnd.random() < 0.5
    if k == 2: return rnd.choice(ints) + rnd.randrange(-2, 3)
    if k == 3: return rnd.choice(floats)
    if k in (4, 5): return text(12)
    if k in (6, 7): return [value(depth + 1) for _ in range(rnd.randrange(5))]
    return {text(6): value(depth + 1) for _ in range(rnd.randrange(5))}
fixed = ["\"\\u00e9\\u00E9\\u20ac\\ud83d\\ude00\\uDBFF\\uDFFF\"", "\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"", "\"\\u0000\\u001f\"",
         " [ 1 , { \"a\" : [ ] } ]\n", "-0", "0", "-0.0", "1E+2", "1e-2", "2.5e0", "123456789012345678901234567890",
         "-123456789012345678901234567890", "[]", "{}", "[[[[[[[[[[]]]]]]]]]]", "{\"a\": {\"a\": {\"a\": 1}}}",
         "{\"dup\": 1, \"dup\": 2}", "true", "false", "null", "\"\u20ac\U0001f600\""]
docs = fixed + [json.dumps(value(0), ensure_ascii=rnd.random() < 0.5, indent=rnd.choice([None, None, 1]),
                           separators=rnd.choice([None, (",", ":")])) for _ in range(300)]
for d in docs:
    print(d.encode().hex(), canonical(json.loads(d)))
)PY";

// Reads each file line "TEXT-HEX CANONICAL": CPython must read the text as strict JSON (no
// NaN or Infinity) and find that value.
const char *const cpython_reader = R"PY(
import json, sys
def refuse(name):
    raise ValueError("not JSON: " + name)
for line in open(sys.argv[1]):
    text_hex, want = line.split()
    text = bytes.fromhex(text_hex).decode()
    try:
        got = canonical(json.loads(text, parse_constant=refuse))
    except ValueError as e:
        got = str(e)
    print("ok" if got == want else "%r gives %s, want %s" % (text, got, want))
)PY";

std::string run_cpython(const char *script, const std::string &arg = "") {
    return run_python(std::string("-c '") + canonical_form::canonical_py + script + "' " + arg);
}

std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        v.push_back(out.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return v;
}

} // namespace

// Every document CPython writes decodes here to the value CPython reads from it; encoding
// that value again, in either style, gives text CPython reads back as the same value. Dicts
// with keys that are not strings come out with their keys as JSON strings, as CPython's do.
TEST_F(Json, AgreesWithCPythonBothWays) {
    std::vector<std::string> docs = lines_of(run_cpython(cpython_documents));
    ASSERT_GT(docs.size(), 300u);
    std::string encoded; // lines for the reader: our text, the value CPython must find
    zo_obj_t compact = zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{S(","), S(":")}.begin());
    for (size_t i = 0; i < docs.size(); ++i) {
        size_t sp = docs[i].find(' ');
        std::string text = unhex(docs[i].substr(0, sp));
        std::string want = docs[i].substr(sp + 1);
        zo_obj_t v = ZO_OBJ_NULL;
        ASSERT_EQ(raised_text([&] { v = call("loads", {i % 2 ? B(text) : S(text)}); }), "") << text;
        ASSERT_EQ(canonical_form::canonical(v), want) << text;
        encoded += to_hex(str(call("dumps", {v}))) + " " + want + "\n";
        encoded += to_hex(str(call("dumps", {v, kw("separators"), compact}, 1))) + " " + want + "\n";
        gc_collect();
    }
    auto key_dict = [](zo_obj_t key, zo_obj_t value) {
        zo_obj_t d = zo_obj_new_dict(0);
        zo_obj_dict_store(d, key, value);
        return d;
    };
    auto s_hex = [](const std::string &s) { return "s" + to_hex(s); };
    struct Case {
        zo_obj_t value;
        std::string want;
    } cases[] = {
        {key_dict(I(1), I(2)), "{" + s_hex("1") + ":i2}"},
        {key_dict(I(-7), zo_const_none), "{" + s_hex("-7") + ":N}"},
        {key_dict(zo_obj_new_float(2.5f), I(0)), "{" + s_hex("2.5") + ":i0}"},
        {key_dict(zo_const_true, I(1)), "{" + s_hex("true") + ":i1}"},
        {key_dict(zo_const_false, I(0)), "{" + s_hex("false") + ":i0}"},
        {key_dict(zo_const_none, S("x")), "{" + s_hex("null") + ":" + s_hex("x") + "}"},
        {key_dict(zo_obj_new_int_from_ll(-(1LL << 62)), I(3)), "{" + s_hex("-4611686018427387904") + ":i3}"},
        {key_dict(S("q\"\\\n\x01/"), key_dict(I(4), I(5))), "{" + s_hex("q\"\\\n\x01/") + ":{" + s_hex("4") + ":i5}}"},
        {zo_obj_new_tuple(2, std::initializer_list<zo_obj_t>{I(1), key_dict(I(9), I(8))}.begin()),
         "[i1,{" + s_hex("9") + ":i8}]"},
    };
    for (const Case &c : cases) {
        encoded += to_hex(str(call("dumps", {c.value}))) + " " + c.want + "\n";
    }
    std::string path = ::testing::TempDir() + "json_oracle.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(encoded.data(), 1, encoded.size(), f);
    fclose(f);
    std::vector<std::string> verdicts = lines_of(run_cpython(cpython_reader, path));
    remove(path.c_str());
    ASSERT_EQ(verdicts.size(), 2 * docs.size() + std::size(cases));
    for (const std::string &v : verdicts) {
        EXPECT_EQ(v, "ok");
    }
}

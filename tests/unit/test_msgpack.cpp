// Unit tests of the msgpack module: the encodings chosen for each type, decoding what
// python3-msgpack writes (the hex below came from its packb), extension types and hooks,
// the guards against hostile streams (lying lengths, endless nesting, short reads), and
// python3-msgpack as the oracle in both directions at every type and length boundary.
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
#include "shared-bindings/msgpack/__init__.h"
#include "canonical.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using Msgpack = vm_test<256 * 1024, 4096>;

using objs = std::initializer_list<zo_obj_t>;

// Takes values of the immediate range, -2**30 to 2**30 - 1. A larger integer has to be made with
// zo_obj_new_int_from_ll, as the 1LL << 40 below is.
zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t S(const std::string &s) { return zo_obj_new_str(s.data(), s.size()); }
zo_obj_t B(const std::string &s) { return zo_obj_new_bytes(reinterpret_cast<const byte *>(s.data()), s.size()); }
zo_obj_t kw(const char *name) { return ZO_OBJ_NEW_QSTR(qstr_from_str(name)); }

std::string repr(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) { return print_as(o, kind); }

// Calls a function of the module by name, looked up in its globals. args holds the positional
// arguments first, then the keyword pairs, each a name from kw() followed by its value; n_kw
// counts pairs, not slots. Four args with n_kw 1 are therefore two positional arguments and one
// pair.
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
    // Borrowed, as is out: the std::string belongs to the test and must outlive the stream object.
    // A reader leaves out null and a writer leaves in null, so each serves one direction.
    const std::string *in;
    // Offset of the next unread byte. The reference test also looks at it after unpacking, to see
    // that the whole input was consumed.
    size_t pos;
    size_t chunk;
    std::string *out;
};
// Hands out the least of what is left, what is asked for and the chunk limit. With 10 bytes left,
// a request for 8 and a chunk of 7 it gives 7, and the caller has to come back for the eighth. At
// the end of the string it returns 0, which means end of stream, not an error.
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
// Takes the whole buffer in one go, so partial writes are not exercised, unlike partial reads.
zo_uint_t test_write(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    ZO_OBJ_TO_PTR<test_stream_t>(obj)->out->append(static_cast<const char *>(buf), size);
    return size;
}
const zo_stream_p_t test_stream_p = {ZO_QSTR_stream, test_read, test_write, nullptr, 0, 0, 0, 0};
ZO_DEFINE_CONST_OBJ_TYPE(test_stream_type, ZO_QSTR_TestStream, ZO_TYPE_FLAG_NONE, protocol, &test_stream_p);

// A chunk below the size of a length field or payload makes the decoder assemble it from several
// reads. Each reader starts at offset 0, so decoding the same string again needs a new one.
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

// Gives either the hex of the packed bytes or the text of the exception, so one comparison checks
// both outcomes. Bytes written before an exception are dropped. Hex has no colon, which the
// reference test uses to tell the two apart.
std::string packed(zo_obj_t obj) {
    std::string out;
    std::string err = raised_text([&] { call("pack", {obj, writer(&out)}); });
    return err.empty() ? to_hex(out) : err;
}

// Goes through the constructor slot of the type, as a Python call would, so a code out of range
// raises here. Callers that expect this wrap it in raised_text.
zo_obj_t ext(zo_int_t code, const std::string &data) {
    zo_obj_t args[] = {I(code), B(data)};
    return ZO_OBJ_TYPE_GET_SLOT(&mod_msgpack_exttype_type, make_new)(&mod_msgpack_exttype_type, 2, 0, args);
}

// A default that turns its argument into the name of its type, a string that pack can encode.
zo_obj_t py_type_name(zo_obj_t x) { return ZO_OBJ_NEW_QSTR(zo_obj_get_type_qstr(x)); }
ZO_DEFINE_CONST_FUN_OBJ_1(py_type_name_obj, py_type_name);
// An ext_hook that returns both of its arguments, so that the unpacked result shows what the
// decoder passed and in which order.
zo_obj_t py_hook(zo_obj_t code, zo_obj_t data) {
    zo_obj_t items[] = {code, data};
    return zo_obj_new_tuple(2, items);
}
ZO_DEFINE_CONST_FUN_OBJ_2(py_hook_obj, py_hook);

// A default that resizes the container being packed (victim) and converts nothing.
zo_obj_t victim = ZO_OBJ_NULL;
zo_obj_t py_resize_victim(zo_obj_t x) {
    (void)x;
    if (zo_obj_is_type(victim, &zo_type_list)) {
        zo_obj_list_append(victim, I(0));
    } else {
        // Keys 1000 to 1019 do not collide with the dict's own keys 0 to 9, so the stores really
        // add entries: one call takes it from 10 to 30. Overwriting existing keys would leave the
        // size unchanged and the check untested.
        for (int k = 0; k < 20; ++k) {
            zo_obj_dict_store(victim, I(1000 + k), I(0));
        }
    }
    // None has an encoding, so the replacement itself packs without complaint and the resize is
    // what raises.
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_1(py_resize_victim_obj, py_resize_victim);
} // namespace

TEST_F(Msgpack, PackChoosesTheSmallestListedForm) {
    // Integers go out in signed forms: 128 does not fit in eight signed bits and becomes d1 0080,
    // not cc 80. One-byte integers run from -31 to 127, so -32 takes two bytes. For strings the
    // count moves from the tag (a0 + 31 = bf) to one byte at 32 and two bytes at 256. Extension
    // data of 4 or 16 bytes has a tag of its own, while 3 bytes need c7 with an explicit length.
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
    // Sixteen items are one too many for the four count bits of tags 90 to 9f, so the head becomes
    // dc with the count 0010.
    for (int i = 0; i < 16; ++i) {
        zo_obj_list_append(l, I(i));
    }
    EXPECT_EQ(packed(l).substr(0, 6), "dc0010");
}

TEST_F(Msgpack, PackRefusesWhatHasNoEncoding) {
    zo_obj_t od = ZO_OBJ_TYPE_GET_SLOT(&zo_type_ordereddict, make_new)(&zo_type_ordereddict, 0, 0, nullptr);
    // The integer lies beyond the immediate range and has no encoding, just like the two
    // containers. The ordered dict shows that the plain dict's encoding is not extended to it.
    zo_obj_t unencodable[] = {od, zo_obj_new_set(0, nullptr), zo_obj_new_int_from_ll(1LL << 40)};
    for (zo_obj_t o : unencodable) {
        EXPECT_EQ(packed(o), "ValueError: no default packer") << repr(o);
        std::string out;
        // With a default the same objects pack: what it returns is encoded in place of the object,
        // so the bytes must equal those of the type name packed directly.
        EXPECT_EQ(raised_text([&] { call("pack", {o, writer(&out), kw("default"), ZO_OBJ_FROM_PTR(&py_type_name_obj)}, 1); }), "");
        EXPECT_EQ(to_hex(out), packed(ZO_OBJ_NEW_QSTR(zo_obj_get_type_qstr(o)))) << repr(o);
    }
    std::string out;
    // 1 packs without any help, so this error shows that default is checked up front and not when
    // it is first needed.
    EXPECT_EQ(raised_text([&] { call("pack", {I(1), writer(&out), kw("default"), I(3)}, 1); }),
              "ValueError: default is not a function");
    EXPECT_EQ(raised_text([&] { call("pack", {I(1), I(2)}); }), "OSError: stream operation not supported");
}

// The count is written before the items, so a container that default resizes meanwhile is
// refused rather than written with a count that no longer matches.
TEST_F(Msgpack, PackRefusesAContainerResizedByDefault) {
    victim = zo_obj_new_list(0, nullptr);
    zo_store_global(qstr_from_str("victim"), victim); // the static is no root of the heap
    // The set has no encoding, so packing it calls the hook while the list is being walked.
    zo_obj_list_append(victim, zo_obj_new_set(0, nullptr));
    zo_obj_list_append(victim, I(1));
    zo_obj_t d = zo_obj_new_dict(0);
    for (int k = 0; k < 10; ++k) {
        zo_obj_dict_store(d, I(k), zo_obj_new_set(0, nullptr));
    }
    zo_obj_t hook = ZO_OBJ_FROM_PTR(&py_resize_victim_obj);
    for (zo_obj_t container : {victim, d}) {
        // The hook resizes whatever victim names, so it must point at the container packed in this
        // round.
        victim = container;
        std::string out;
        EXPECT_EQ(raised_text([&] { call("pack", {container, writer(&out), kw("default"), hook}, 1); }),
                  std::string("RuntimeError: ") + (container == d ? "dict" : "list") + " changed size during iteration");
    }
    // Leaves no heap object behind in the static once the test is over.
    victim = ZO_OBJ_NULL;
}

TEST_F(Msgpack, UnpackReadsWhatTheReferenceWrites) {
    // Many of these are forms our packer does not choose: unsigned and 64-bit integers, doubles,
    // and 16-bit counts for two items or fewer. Multi-byte integers are big-endian two's
    // complement: fffe7960 is 2**32 - 100000, hence -100000. The extension code is a signed byte
    // too, so ff reads as -1. A string's length counts bytes, not characters: a6 covers three
    // two-byte letters.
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
        // One byte at a time splits the length fields, numbers and even single UTF-8 characters
        // between reads; the other size delivers each case in one piece.
        for (size_t chunk : {size_t{1}, size_t{1000}}) {
            std::string got;
            EXPECT_EQ(raised_text([&] { got = repr(call("unpack", {reader(&in, chunk)})); }), "") << c.hex;
            EXPECT_EQ(got, c.value) << c.hex;
        }
    }
    std::string arr = unhex("920102");
    EXPECT_EQ(repr(call("unpack", {reader(&arr), kw("use_list"), zo_const_false}, 1)), "(1, 2)");
    std::string e = unhex("d60561626364");
    // The hook's result takes the place of the ExtType object.
    EXPECT_EQ(repr(call("unpack", {reader(&e), kw("ext_hook"), ZO_OBJ_FROM_PTR(&py_hook_obj)}, 1)), "(5, b'abcd')");
    EXPECT_EQ(raised_text([&] { call("unpack", {reader(&e), kw("ext_hook"), I(1)}, 1); }),
              "ValueError: ext_hook is not a function");
}

TEST_F(Msgpack, RoundTripsThroughOneStream) {
    std::string buf;
    zo_obj_t d = zo_obj_new_dict(0);
    zo_obj_dict_store(d, S("x"), ext(7, "12345"));
    // -0.25 has no set bits at the low end of its mantissa, so it survives the value word, which
    // keeps two bits fewer than a float, and can be compared for equality.
    zo_obj_dict_store(d, I(-5), zo_obj_new_float(-0.25f));
    // The lengths need different heads: 300 takes a 16-bit count and 70000 a 32-bit one, and the
    // five bytes of extension data have no fixed-size tag.
    zo_obj_t values[] = {d, S(std::string(300, 'q')), B(std::string(70000, '\x01')), I(-1000), zo_const_true};
    for (zo_obj_t v : values) {
        call("pack", {v, writer(&buf)});
    }
    zo_obj_t r = reader(&buf, 7);
    for (zo_obj_t v : values) {
        // Nothing separates the values in the stream, so each call must stop exactly at the last
        // byte of its value. One byte too many or too few would spoil the next value.
        zo_obj_t back = call("unpack", {r});
        EXPECT_TRUE(zo_obj_equal(back, v)) << repr(back).substr(0, 60);
    }
    // A stream that ends between two values raises EOFError; one that ends inside a value is a
    // short read.
    EXPECT_EQ(raised_text([&] { call("unpack", {r}); }), "EOFError");
}

TEST_F(Msgpack, HostileStreamsEndInOrderlyErrors) {
    // Two entries depend on which check comes first. The thousand 91 bytes each open a one-item
    // array and never supply the innermost item, so the depth limit must strike before the stream
    // runs out. In 8191c0c0 the map's key is itself a list, which decodes well and is refused when
    // it is stored.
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
    // Nesting up to the limit is fine both ways; one level more is refused both ways.
    std::string deep(ZO_MSGPACK_MAX_DEPTH, '\x91');
    // The empty array closes the nest; without it the stream would end in a short read.
    // ZO_MSGPACK_MAX_DEPTH counts the arrays around it.
    deep += '\x90';
    zo_obj_t v = ZO_OBJ_NULL;
    EXPECT_EQ(raised_text([&] { v = call("unpack", {reader(&deep)}); }), "");
    EXPECT_EQ(packed(v), to_hex(deep));
    // Wrapping v in one more list gives the packer the same nesting as the deeper stream below
    // gives the decoder.
    EXPECT_EQ(packed(zo_obj_new_list(1, &v)), "RuntimeError: maximum recursion depth exceeded");
    std::string deeper = "\x91" + deep;
    EXPECT_EQ(raised_text([&] { call("unpack", {reader(&deeper)}); }), "RuntimeError: maximum recursion depth exceeded");
}

TEST_F(Msgpack, ExtTypeAttributesAreChecked) {
    zo_obj_t e = ext(5, "ab");
    // Small integers are held in the object word itself, so comparing the words compares the
    // values.
    EXPECT_EQ(zo_load_attr(e, ZO_QSTR_code), I(5));
    zo_store_attr(e, ZO_QSTR_code, I(127));
    zo_store_attr(e, ZO_QSTR_data, B("xyz"));
    EXPECT_EQ(repr(e), "ExtType(code=127, data=b'xyz')");
    // 128 and -1 are the first codes outside the range on either side. Storing them raises
    // AttributeError, whereas the constructor raises ValueError for a bad code.
    EXPECT_EQ(raised_text([&] { zo_store_attr(e, ZO_QSTR_code, I(128)); }), "AttributeError: code outside range 0~127");
    EXPECT_EQ(raised_text([&] { zo_store_attr(e, ZO_QSTR_code, I(-1)); }), "AttributeError: code outside range 0~127");
    EXPECT_EQ(raised_text([] { ext(128, ""); }).substr(0, 11), "ValueError:");
    EXPECT_TRUE(zo_obj_equal(ext(1, "a"), ext(1, "a")));
    EXPECT_FALSE(zo_obj_equal(ext(1, "a"), ext(2, "a")));
}

// ---- Against python3-msgpack ----

namespace {

// Values at every type and length boundary, each as python3-msgpack packs it with single and
// with double floats, the canonical text of what it unpacks from that, and how our packing
// must relate to its own: "exact" (byte for byte the same), "same" (the same value, where the
// forms may legitimately differ: integers beyond the fixints, dict order, floats the value
// word keeps two bits shorter), "big" (integers beyond the immediate range, which have no
// encoding here). Extension codes stay in 0..127, all the reference accepts.
const char *const reference_values = R"PY(
import msgpack
X = msgpack.ExtType
ints = [-2**63, -2**31 - 1, -2**31, -2**30 - 1, -2**30, -32769, -32768, -129, -128, -33, -32, -31, -1, 0, 1, 127,
        128, 255, 256, 32767, 32768, 65535, 65536, 2**30 - 1, 2**30, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**64 - 1]
floats = [0.0, -0.0, 1.5, -0.25, 1e30, 3.4e38, 1e-45, float("inf"), -float("inf"), float("nan")]
sizes = [0, 1, 15, 16, 31, 32, 255, 256, 65535, 65536]
values = ints + floats + [None, True, False]
values += ["a" * n for n in sizes] + ["\u00e9" * 16, "\u20ac" * 11, "\U0001f600" * 64]
values += [bytes(range(256)) * (n // 256) + bytes(n % 256) for n in sizes]
values += [[n % 100 for n in range(k)] for k in sizes]
values += [{n: n % 7 for n in range(k)} for k in sizes]
values += [{"k": [1, {"n": None}]}, [[[[[]]]]], {"": {}}, [X(5, b"abcd")]]
values += [X(code, bytes(i % 251 for i in range(n))) for code in (0, 5, 127) for n in (0, 1, 2, 3, 4, 8, 16, 17, 255, 256, 65535, 65536)]
def ext(v):
    return "x%d:%s" % (v.code, v.data.hex()) if isinstance(v, X) else None
def kind(v):
    if isinstance(v, bool) or v is None: return "exact"
    if isinstance(v, float):
        b = struct.unpack(">I", struct.pack(">f", v))[0]
        return "exact" if (b & 3) == ((b >> 2) & 3) else "same" # else the value word has rounded it
    if isinstance(v, int): return "big" if not -2**30 <= v < 2**30 else "exact" if -31 <= v <= 127 else "same"
    if isinstance(v, (list, tuple)) and not isinstance(v, X):
        ks = [kind(x) for x in v]
        return "big" if "big" in ks else "same" if "same" in ks else "exact"
    if isinstance(v, dict):
        ks = [kind(x) for kv in v.items() for x in kv] + (["same"] if len(v) > 1 else [])
        return "big" if "big" in ks else "same" if "same" in ks else "exact"
    return "exact"
for v in values:
    single = msgpack.packb(v, use_single_float=True)
    double = msgpack.packb(v)
    want = canonical(msgpack.unpackb(single, strict_map_key=False), ext)
    print(single.hex(), double.hex(), want, kind(v))
)PY";

// Each file line "HEX CANONICAL": python3-msgpack must unpack our bytes to that value.
const char *const reference_reader = R"PY(
import sys, msgpack
def ext(v):
    return "x%d:%s" % (v.code, v.data.hex()) if isinstance(v, msgpack.ExtType) else None
for line in open(sys.argv[1]):
    hex_, want = line.split()
    try:
        got = canonical(msgpack.unpackb(bytes.fromhex(hex_), strict_map_key=False), ext)
    except Exception as e:
        got = "%s: %s" % (type(e).__name__, e)
    print("ok" if got == want else "%s... gives %s, want %s" % (hex_[:40], got[:80], want[:80]))
)PY";

// Counterpart of ext() in the Python scripts, and the two must write the same text: code 5 with
// the data abcd gives x5:61626364. The empty string says that the object is not an extension type,
// as None does there.
std::string canonical_ext(zo_obj_t o) {
    if (!zo_obj_is_type(o, &mod_msgpack_exttype_type)) {
        return "";
    }
    const mod_msgpack_extype_obj_t *e = ZO_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(o);
    zo_buffer_info_t bufinfo;
    zo_get_buffer_raise(e->data, &bufinfo, ZO_BUFFER_READ);
    return "x" + std::to_string(e->code) + ":" + canonical_form::hex_of(bufinfo.buf, bufinfo.len);
}

// Splits at single spaces and keeps empty words, so "ab c" gives "ab" and "c", and an empty line
// gives one empty word. The canonical text must hold no space itself, or the count of four words
// per line would be off.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> w;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t sp = line.find(' ', pos);
        // npos has to be replaced before the step below: npos + 1 wraps to 0, and the loop would
        // start again from the front.
        sp = sp == std::string::npos ? line.size() : sp;
        w.push_back(line.substr(pos, sp - pos));
        pos = sp + 1;
    }
    return w;
}

// Room for the reference's largest values: maps and arrays of 65536 items.
using MsgpackReference = vm_test<8 * 1024 * 1024, 4096>;

} // namespace

// What the reference writes unpacks here to the value it unpacks itself, with single and with
// double floats; packing that value again gives bytes the reference unpacks to the same value,
// the same bytes wherever both must choose the same form.
TEST_F(MsgpackReference, AgreesWithTheReferenceBothWays) {
    // The script travels inside single quotes on a command line, so neither Python text may
    // contain a single quote. canonical_py comes first because the script calls canonical().
    std::string out = run_python(std::string("-c '") + canonical_form::canonical_py + reference_values + "'");
    std::string ours; // lines for the reader
    size_t pos = 0, lines = 0, repacked = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::vector<std::string> w = words_of(out.substr(pos, eol - pos));
        pos = eol + 1;
        ++lines;
        ASSERT_EQ(w.size(), 4u);
        const std::string &want = w[2], &kind = w[3];
        zo_obj_t value = ZO_OBJ_NULL;
        // Form 0 is the packing with single floats, form 1 the one with doubles. The expected text
        // comes from the single form, so a double must narrow to the same float. The two passes
        // also differ in chunk size, to cover both whole and split reads.
        for (int form = 0; form < 2; ++form) {
            std::string in = unhex(w[form]);
            zo_obj_t r = reader(&in, form == 0 ? 1000 : 7);
            ASSERT_EQ(raised_text([&] { value = call("unpack", {r}); }), "") << w[form].substr(0, 40);
            ASSERT_EQ(canonical_form::canonical(value, canonical_ext), want) << w[form].substr(0, 40);
            // A decoder that stopped early could still return the right value; the offset shows
            // whether bytes were left over.
            EXPECT_EQ(ZO_OBJ_TO_PTR<test_stream_t>(r)->pos, in.size()) << "not read to its end: " << w[form].substr(0, 40);
        }
        // Packs the value that the second pass, the one with doubles, left behind.
        std::string got = packed(value);
        if (kind == "big") {
            EXPECT_EQ(got, "ValueError: no default packer") << want;
            // Nothing was packed, so there is no line for the reader and repacked must not count
            // it.
            continue;
        }
        ASSERT_EQ(got.find(':'), std::string::npos) << got << " packing " << want.substr(0, 60);
        if (kind == "exact") {
            // Compared with the single-float bytes, because our packer writes floats as ca.
            EXPECT_EQ(got, w[0]) << want.substr(0, 60);
        }
        ours += got + " " + want + "\n";
        ++repacked;
        // Drops the finished value before the next; containers of 65536 items would otherwise pile
        // up in the heap.
        gc_collect();
    }
    // The script lists 127 values. Without a lower bound, empty or cut-off output from Python
    // would pass with little or nothing compared.
    EXPECT_GT(lines, 120u);
    // The hex of the largest maps runs to hundreds of kilobytes, too much for a command-line
    // argument, so the reader gets the name of a file.
    std::string path = ::testing::TempDir() + "msgpack_oracle.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(ours.data(), 1, ours.size(), f);
    fclose(f);
    std::string verdicts = run_python(std::string("-c '") + canonical_form::canonical_py + reference_reader + "' " + path);
    remove(path.c_str());
    size_t oks = 0;
    for (pos = 0; pos < verdicts.size();) {
        size_t eol = verdicts.find('\n', pos);
        std::string v = verdicts.substr(pos, eol - pos);
        pos = eol + 1;
        // A mismatch line names the bytes and both values, so the failed comparison prints the
        // diagnosis by itself.
        EXPECT_EQ(v, "ok");
        oks += v == "ok";
    }
    // The loop alone would not notice a reader that died halfway, since lines that were never
    // printed cannot fail. The count must match the number of values handed over.
    EXPECT_EQ(oks, repacked);
}

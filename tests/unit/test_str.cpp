// str and bytes: construction, interning, UTF-8 checks, repr, methods, % and format() against CPython.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture: a small heap and a fresh interpreter state ----

using Str = vm_test<64 * 1024>;

// The repr of what f returns, or "!Type: message" of what it raised.
// Nothing with a destructor is live across the jump: the texts are made outside the handler.
template <typename F> std::string outcome(F f) {
    // f stores into this variable through the reference capture, so the result is still there
    // after raised_by returns. The leading exclamation mark later separates an exception from a
    // repr.
    zo_obj_t result = ZO_OBJ_NULL;
    zo_obj_t exc = raised_by([&] { result = f(); });
    if (exc != ZO_OBJ_NULL) {
        return "!" + print_as(exc, PRINT_EXC);
    }
    return print_as(result, PRINT_REPR);
}

// Passes the size along, so NUL bytes inside the text are kept.
zo_obj_t str(const std::string &s) { return zo_obj_new_str(s.data(), s.size()); }

// Keeps o in a register or on the stack up to this point, where the collector sees it.
void keep_alive(zo_obj_t o) { asm volatile("" : : "g"(o) : "memory"); }

// ---- Python literals, so the case table reads as the CPython it was generated from ----

struct literal_parser_t {
    // The cursor shared by all methods: each one leaves it just behind what it has read. Literals
    // must be complete, since text and items scan on until they meet the closing mark.
    const char *p;

    void skip_space() {
        while (*p == ' ') {
            p++;
        }
    }
    // Copies exactly the given number of digits before converting. Applied to the original text,
    // strtoul would also take later letters: in \x41b the b is text, not a third digit.
    unsigned hex(int digits) {
        std::string h(p, digits);
        p += digits;
        return static_cast<unsigned>(strtoul(h.c_str(), nullptr, 16));
    }
    zo_obj_t text(bool is_bytes) {
        // Remembering which quote opened the literal lets the other kind appear inside without a
        // backslash.
        const char quote = *p++;
        vstr_t vstr;
        vstr_init(&vstr, 16);
        while (*p != quote) {
            if (*p != '\\') {
                vstr_add_byte(&vstr, static_cast<byte>(*p++));
                continue;
            }
            p++;
            const char e = *p++;
            switch (e) {
                case 'n': vstr_add_byte(&vstr, '\n'); break;
                case 'r': vstr_add_byte(&vstr, '\r'); break;
                case 't': vstr_add_byte(&vstr, '\t'); break;
                // The same escape means different things: \xe9 is the single byte E9 in a bytes
                // literal, but code point U+00E9 in a str, stored as the two bytes C3 A9.
                case 'x': is_bytes ? vstr_add_byte(&vstr, static_cast<byte>(hex(2))) : vstr_add_char(&vstr, hex(2)); break;
                case 'u': vstr_add_char(&vstr, hex(4)); break;
                case 'U': vstr_add_char(&vstr, hex(8)); break;
                // Covers the backslash and both quotes, which stand for themselves. An escape not
                // listed above simply loses its backslash.
                default: vstr_add_byte(&vstr, static_cast<byte>(e)); break;
            }
        }
        p++;
        return is_bytes ? zo_obj_new_bytes_from_vstr(&vstr) : zo_obj_new_str_from_vstr(&vstr);
    }
    // Items up to the closing bracket, in a list object: the collector does not see into C++
    // containers, only into the heap and the stack. A dict gets key, value, key, value...
    zo_obj_t items(char close, bool pairs) {
        zo_obj_t out = zo_obj_new_list(0, nullptr);
        for (;;) {
            skip_space();
            // Looking for the bracket before each item handles both the empty list and a trailing
            // comma, as in (1,), which must give one item.
            if (*p == close) {
                p++;
                return out;
            }
            zo_obj_list_append(out, value());
            skip_space();
            // After a key the value goes into the same list, so {'a': 1} yields 'a' and then 1.
            // Keys therefore sit at even indexes.
            if (pairs && *p == ':') {
                p++;
                zo_obj_list_append(out, value());
                skip_space();
            }
            if (*p == ',') {
                p++;
            }
        }
    }
    zo_obj_t value() {
        skip_space();
        if (*p == '\'' || *p == '"') {
            return text(false);
        }
        // The letter alone is not enough to go by: only a b directly followed by a quote starts a
        // bytes literal.
        if (*p == 'b' && (p[1] == '\'' || p[1] == '"')) {
            p++;
            return text(true);
        }
        if (*p == '(' || *p == '[') {
            // The bracket is compared before the cursor moves past it, so one expression both
            // picks the type and consumes the character.
            const bool is_list = *p++ == '[';
            zo_obj_t list = items(is_list ? ']' : ')', false);
            if (is_list) {
                return list;
            }
            size_t n;
            zo_obj_t *v;
            zo_obj_list_get(list, &n, &v);
            zo_obj_t t = zo_obj_new_tuple(n, v);
            // v points at the list's item storage, so the list must stay reachable until the tuple
            // has been built from it. Without this the compiler could drop the last reference
            // early.
            keep_alive(list);
            return t;
        }
        if (*p == '{') {
            p++;
            zo_obj_t list = items('}', true);
            size_t n;
            zo_obj_t *v;
            zo_obj_list_get(list, &n, &v);
            zo_obj_t d = zo_obj_new_dict(n / 2);
            // Takes the pairs built by items two at a time; the bound i + 1 < n keeps v[i + 1]
            // inside the array.
            for (size_t i = 0; i + 1 < n; i += 2) {
                zo_obj_dict_store(d, v[i], v[i + 1]);
            }
            keep_alive(list);
            return d;
        }
        for (auto [word, obj] : {std::pair{"None", zo_const_none}, {"True", zo_const_true}, {"False", zo_const_false}}) {
            if (strncmp(p, word, strlen(word)) == 0) {
                p += strlen(word);
                return obj;
            }
        }
        char *end;
        // Reads an integer first and looks at where it stopped. For 2.5 that is the dot, so the
        // text is read again from the start as a float; for 12 the integer stands.
        const long long n = strtoll(p, &end, 10);
        if (*end == '.' || *end == 'e') {
            const float f = strtof(p, &end);
            p = end;
            return zo_obj_new_float(f);
        }
        p = end;
        // Going through long long lets the cases contain numbers larger than a small int can hold.
        return zo_obj_new_int_from_ll(n);
    }
};

zo_obj_t literal(const char *s) { return literal_parser_t{s}.value(); }

// Calls a method found in the receiver's type by name.
zo_obj_t call_method(zo_obj_t self, const char *name, size_t n_args, const zo_obj_t *args) {
    // The lookup covers only the dictionary of the receiver's own type, not base types. The
    // function found is unbound, hence self as first argument.
    const zo_obj_type_t *type = zo_obj_get_type(self);
    zo_map_t *locals = zo_obj_dict_get_map(ZO_OBJ_FROM_PTR(ZO_OBJ_TYPE_GET_SLOT(type, locals_dict)));
    zo_map_elem_t *e = zo_map_lookup(locals, ZO_OBJ_NEW_QSTR(qstr_from_str(name)), ZO_MAP_LOOKUP);
    if (e == nullptr) {
        // Records the failure and returns None, so one misspelt name in the table does not stop
        // the remaining cases.
        ADD_FAILURE() << "no method " << name;
        return zo_const_none;
    }
    zo_obj_t all = zo_obj_new_tuple(n_args + 1, nullptr); // a heap array the collector scans
    zo_obj_t *items = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(all)->items;
    items[0] = self;
    for (size_t i = 0; i < n_args; i++) {
        items[i + 1] = args[i];
    }
    zo_obj_t r = zo_call_function_n_kw(e->value, n_args + 1, 0, items);
    // items points into the middle of the tuple, so the tuple's own address is kept visible until
    // the call is over.
    keep_alive(all);
    return r;
}

zo_obj_t run_op(zo_obj_t recv, const std::string &op, size_t n, zo_obj_t *a);

// Builds both operands from their literals and runs the operation. args_text has to be a tuple,
// even for one argument, as in (1,), because its items are taken with zo_obj_tuple_get.
zo_obj_t run_case(const char *recv_text, const std::string &op, const char *args_text) {
    zo_obj_t recv = literal(recv_text);
    zo_obj_t args = literal(args_text);
    size_t n;
    zo_obj_t *a;
    zo_obj_tuple_get(args, &n, &a);
    zo_obj_t r = run_op(recv, op, n, a);
    keep_alive(recv);
    // run_op works on a, which points into this tuple, so the tuple must outlive the call.
    keep_alive(args);
    return r;
}

// Maps the operation text of a case to the runtime call behind it. Names not listed here are taken
// as methods of the receiver, and operators read only a[0], so their cases must supply one
// argument.
zo_obj_t run_op(zo_obj_t recv, const std::string &op, size_t n, zo_obj_t *a) {
    const zo_obj_type_t *type = zo_obj_get_type(recv);
    if (op == "%") return zo_binary_op(ZO_BINARY_OP_MODULO, recv, a[0]);
    if (op == "*") return zo_binary_op(ZO_BINARY_OP_MULTIPLY, recv, a[0]);
    if (op == "+") return zo_binary_op(ZO_BINARY_OP_ADD, recv, a[0]);
    if (op == "<") return zo_binary_op(ZO_BINARY_OP_LESS, recv, a[0]);
    if (op == "==") return zo_obj_equal_not_equal(ZO_BINARY_OP_EQUAL, recv, a[0]);
    // The operands swap places: the receiver of the case is the container, and the argument is
    // what is searched for.
    if (op == "in") return zo_binary_op(ZO_BINARY_OP_IN, a[0], recv);
    if (op == "len") return ZO_OBJ_TYPE_GET_SLOT(type, unary_op)(ZO_UNARY_OP_LEN, recv);
    if (op == "repr") {
        // Gets the repr by way of format: the first entry is the format string and the receiver is
        // its only argument, so this also exercises the !r conversion.
        zo_obj_t fa[2] = {str("{!r}"), recv};
        return zo_obj_str_format(2, fa, nullptr);
    }
    if (op == "str") return ZO_OBJ_TYPE_GET_SLOT(&zo_type_str, make_new)(&zo_type_str, 1, 0, &recv);
    if (op == "format()") return zo_obj_format_value(recv, a[0]);
    // The sentinel in the value position asks the slot to load an item instead of storing or
    // deleting one.
    if (op == "[]") return ZO_OBJ_TYPE_GET_SLOT(type, subscr)(recv, a[0], ZO_OBJ_SENTINEL);
    if (op == "[:]") {
        static zo_obj_slice_t slice; // the subscript does not keep it
        // The three arguments are start, stop and step in that order, so a slice case always has
        // to give three.
        slice = {{&zo_type_slice}, a[0], a[1], a[2]};
        return ZO_OBJ_TYPE_GET_SLOT(type, subscr)(recv, ZO_OBJ_FROM_PTR(&slice), ZO_OBJ_SENTINEL);
    }
    return call_method(recv, op.c_str(), n, a);
}

// All four fields are text: a receiver literal, an operation known to run_op, a tuple literal, and
// the outcome in the form that outcome() produces.
struct case_t {
    const char *recv, *op, *args, *expected;
};
const case_t cases[] = {
#include "str_cases.inc"
};

// ---- Tests ----

TEST_F(Str, OperationsMatchCPython) {
    for (const case_t &c : cases) {
        // A raise ends only its own case: it comes back as text and is compared like any other
        // result.
        const std::string got = outcome([&] { return run_case(c.recv, c.op, c.args); });
        EXPECT_EQ(got, c.expected) << c.recv << " " << c.op << " " << c.args;
    }
}

TEST_F(Str, KnownTextComesBackInterned) {
    zo_obj_t s = str("split");
    EXPECT_TRUE(zo_obj_is_qstr(s));
    EXPECT_EQ(zo_obj_str_get_qstr(s), static_cast<qstr>(ZO_QSTR_split));

    zo_obj_t h = str("not a name anywhere");
    // A text not yet known becomes a heap object. Interning it below must not change its hash, or
    // a dictionary would miss a key stored in the other form.
    ASSERT_TRUE(zo_obj_is_type(h, &zo_type_str));
    EXPECT_EQ(zo_obj_str_get_hash(h), qstr_compute_hash(reinterpret_cast<const byte *>("not a name anywhere"), 19));
    qstr q = zo_obj_str_get_qstr(h); // interning the heap text
    EXPECT_TRUE(zo_obj_str_equal(h, ZO_OBJ_NEW_QSTR(q)));
    EXPECT_EQ(zo_obj_str_get_hash(h), qstr_hash(q)); // one hash whatever the representation
    // The same text now comes back interned, because the step above has added it to the pool.
    EXPECT_TRUE(zo_obj_is_qstr(str("not a name anywhere")));

    EXPECT_EQ(zo_obj_new_bytes(nullptr, 0), zo_const_empty_bytes);
}

TEST_F(Str, InvalidUtf8IsRefused) {
    // In order: a lone continuation byte, a two-byte and a three-byte sequence cut short, an
    // overlong form, a surrogate, a code point above U+10FFFF, and a lead byte that UTF-8 does not
    // allow.
    const char *bad[] = {"\x80", "a\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80"};
    for (const char *b : bad) {
        zo_obj_t exc = raised_by([&] { zo_obj_new_str(b, strlen(b)); });
        ASSERT_NE(exc, ZO_OBJ_NULL) << b;
        EXPECT_EQ(zo_obj_get_type(exc), &zo_type_UnicodeError);
    }
    // Taking over a vstr is a separate way to make a str and has to check the bytes too.
    vstr_t vstr;
    vstr_init(&vstr, 4);
    vstr_add_strn(&vstr, "\xFF", 1);
    EXPECT_NE(raised_by([&] { zo_obj_new_str_from_vstr(&vstr); }), ZO_OBJ_NULL);
}

TEST_F(Str, VstrBufferIsTakenOver) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "a text long enough not to be interned");
    // Read after the text was added. Its 37 bytes fit into the 64 reserved, so the buffer has its
    // final address by now.
    const char *buf = vstr.buf;
    zo_obj_t s = zo_obj_new_str_from_vstr(&vstr);
    size_t len;
    // An equal address proves that the str uses the buffer itself and no copy.
    EXPECT_EQ(zo_obj_str_get_data(s, &len), buf);
    EXPECT_EQ(len, 37u);
    EXPECT_EQ(buf[len], '\0');
}

TEST_F(Str, EncodeAndDecodeShareData) {
    zo_obj_t s = str("shared text é");
    zo_obj_t b = call_method(s, "encode", 0, nullptr);
    size_t ls, lb;
    // Both types are immutable, so encoding to UTF-8 can return an object on the same bytes. The
    // equal addresses show that no copy is made.
    EXPECT_EQ(zo_obj_str_get_data(s, &ls), zo_obj_str_get_data(b, &lb));
    zo_obj_t back = call_method(b, "decode", 0, nullptr);
    EXPECT_TRUE(zo_obj_str_equal(back, s));
}

// A mutable buffer standing in for a bytearray.
struct mutable_buf_t {
    // The base must be the first member, since the runtime finds the type by treating the object's
    // address as one of a zo_obj_base_t.
    zo_obj_base_t base;
    byte data[4];
};
int mutable_buf_get_buffer(zo_obj_t o, zo_buffer_info_t *info, zo_uint_t flags) {
    (void)flags;
    // Hands out the live array and not a copy, so whoever keeps this pointer sees later writes.
    // That is what makes the test below meaningful.
    info->buf = ZO_OBJ_TO_PTR<mutable_buf_t>(o)->data;
    info->len = sizeof(mutable_buf_t::data);
    info->typecode = 'B';
    return 0;
}
ZO_DEFINE_CONST_OBJ_TYPE(mutable_buf_type, ZO_QSTR_bytearray, ZO_TYPE_FLAG_NONE, buffer, mutable_buf_get_buffer);

TEST_F(Str, MutableBuffersAreCopiedNotShared) {
    static mutable_buf_t buf = {{&mutable_buf_type}, {'a', 'b', 'c', 'd'}};
    zo_obj_t self = ZO_OBJ_FROM_PTR(&buf);
    // decode is called as a plain function with the buffer as its self, because this type has no
    // methods of its own.
    zo_obj_t text = zo_call_function_n_kw(ZO_OBJ_FROM_PTR(&zo_str_decode_obj), 1, 0, &self);
    zo_obj_t bytes = ZO_OBJ_TYPE_GET_SLOT(&zo_type_bytes, make_new)(&zo_type_bytes, 1, 0, &self);
    buf.data[0] = 'X'; // a later change of the buffer must not show through
    EXPECT_EQ(print_as(text, PRINT_REPR), "'abcd'");
    EXPECT_EQ(print_as(bytes, PRINT_REPR), "b'abcd'");
}

TEST_F(Str, RepetitionChecksTheByteSize) {
    // 4 bytes times 2^30 + 1 wraps a 32-bit size to 4: must fail, never give 'abcd'.
    zo_obj_t times = zo_obj_new_int_from_ll((1LL << 30) + 1);
    // The second text covers a different limit: 2 times 2^30 + 1 is 2147483650, which fits an
    // unsigned 32-bit size but not a signed one.
    for (const char *text : {"abcd", "ab"}) {
        zo_obj_t exc = raised_by([&] { zo_binary_op(ZO_BINARY_OP_MULTIPLY, str(text), times); });
        ASSERT_NE(exc, ZO_OBJ_NULL) << text;
        EXPECT_EQ(zo_obj_get_type(exc), &zo_type_MemoryError);
    }
}

TEST_F(Str, EmptyReplaceKeepsUtf8Valid) {
    // An empty pattern matches before each character and at the end, so four characters get five
    // dashes. Matching at each byte would split the two bytes of é.
    zo_obj_t args[2] = {str(""), str("-")};
    zo_obj_t r = call_method(str("aé€😀"), "replace", 2, args);
    size_t len;
    const char *d = zo_obj_str_get_data(r, &len);
    EXPECT_TRUE(utf8_check(reinterpret_cast<const byte *>(d), len));
    EXPECT_EQ(std::string(d, len), "-a-é-€-😀-");
}

TEST_F(Str, IterationByCodePoint) {
    zo_obj_t s = str("aé😀");
    zo_obj_iter_buf_t buf;
    // The iterator is built inside buf on the C stack, so buf must live as long as it is used.
    zo_obj_t it = zo_getiter(s, &buf);
    std::vector<std::string> got;
    for (zo_obj_t c; (c = zo_iternext(it)) != ZO_OBJ_STOP_ITERATION;) {
        EXPECT_TRUE(zo_obj_is_qstr(c)); // single characters are interned
        got.push_back(print_as(c, PRINT_STR));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "é", "😀"}));

    // Bytes iterate as integers from 0 to 255. The value 0xff checks that they are not read as
    // signed, which would give -1.
    zo_obj_t b = zo_obj_new_bytes(reinterpret_cast<const byte *>("\x01\xff"), 2);
    it = zo_getiter(b, nullptr); // the iterator goes on the heap
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_NEW_SMALL_INT(255));
    EXPECT_EQ(zo_iternext(it), ZO_OBJ_STOP_ITERATION);
}

TEST_F(Str, JsonForm) {
    EXPECT_EQ(print_as(str("a\"b\\c\n\r\t\x01é"), PRINT_JSON), "\"a\\\"b\\\\c\\n\\r\\t\\u0001é\"");
}

TEST_F(Str, BytesConstructor) {
    // The arguments live in the list's array on the stack, where the collector sees them.
    auto make = [](std::initializer_list<zo_obj_t> args) {
        return outcome([&] {
            return ZO_OBJ_TYPE_GET_SLOT(&zo_type_bytes, make_new)(&zo_type_bytes, args.size(), 0, args.begin());
        });
    };
    EXPECT_EQ(make({}), "b''");
    EXPECT_EQ(make({ZO_OBJ_NEW_SMALL_INT(3)}), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(make({str("é"), str("utf-8")}), "b'\\xc3\\xa9'");
    EXPECT_EQ(make({literal("[1, 2, 255]")}), "b'\\x01\\x02\\xff'");
    EXPECT_EQ(make({str("é")}), "!TypeError: string argument without an encoding");
    EXPECT_EQ(make({literal("[1, 256]")}), "!ValueError: bytes value out of range");
    // Only the type matters here: the exception has no text, so nothing follows the colon and
    // space.
    EXPECT_EQ(make({ZO_OBJ_NEW_SMALL_INT(-1)}), "!ValueError: ");
    EXPECT_EQ(make({ZO_OBJ_NEW_SMALL_INT(1), ZO_OBJ_NEW_SMALL_INT(2)}), "!TypeError: wrong number of arguments");
    zo_obj_t b = literal("b'x'");
    // Since bytes cannot change, the constructor may return its argument itself; comparing handles
    // checks exactly that.
    EXPECT_EQ(ZO_OBJ_TYPE_GET_SLOT(&zo_type_bytes, make_new)(&zo_type_bytes, 1, 0, &b), b);
}

TEST_F(Str, FromHex) {
    // Turns the result or the exception into text, so good and bad input can be checked in the
    // same way.
    auto fromhex = [](const char *text) {
        return outcome([&] { return zo_obj_bytes_fromhex(ZO_OBJ_FROM_PTR(&zo_type_bytes), str(text)); });
    };
    EXPECT_EQ(fromhex("61 62"), "b'ab'");
    EXPECT_EQ(fromhex(" 6a6B "), "b'jk'");
    EXPECT_EQ(fromhex("6"), "!ValueError: non-hex digit");
    // Spaces may stand between pairs of digits but not inside one, so this fails although 61
    // without the space is valid.
    EXPECT_EQ(fromhex("6 1"), "!ValueError: non-hex digit");
    EXPECT_EQ(fromhex("zz"), "!ValueError: non-hex digit");
}

} // namespace

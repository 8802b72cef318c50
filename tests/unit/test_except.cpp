// Exceptions: texts, attributes, tracebacks, chains, memory exhaustion, pending exceptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture: a small heap and a fresh interpreter state ----

using Except = vm_test<32 * 1024>;

// The text is collected in a capture printer. The default limit of 0 prints every traceback entry.
std::string traceback_text(zo_obj_t exc, zo_int_t limit = 0) {
    capture_t cap;
    zo_obj_print_exception_with_limit(&cap.print, exc, limit);
    return cap.text;
}

zo_obj_t str(const char *s) { return zo_obj_new_str(s, strlen(s)); }
zo_obj_t num(zo_int_t n) { return ZO_OBJ_NEW_SMALL_INT(n); }

// The arguments are all positional, and the list's array lives until the constructor has returned.
zo_obj_t make(const zo_obj_type_t *type, std::initializer_list<zo_obj_t> args) {
    return zo_obj_exception_make_new(type, args.size(), 0, args.begin());
}

// "Type: message" of what f raised.
template <typename F> std::string error_of(F f) {
    zo_obj_t exc = raised_by(f);
    // A fixed text for the quiet case turns a missing exception into a readable mismatch instead
    // of printing a null object.
    return exc == ZO_OBJ_NULL ? std::string("(nothing raised)") : print_as(exc, PRINT_EXC);
}

zo_obj_t load_attr(zo_obj_t exc, qstr attr) {
    // Two nulls ask the handler for a load. It leaves dest[0] null when the type has no such
    // attribute, so a null result means absent, while an attribute that is merely unset comes back
    // as None.
    zo_obj_t dest[2] = {ZO_OBJ_NULL, ZO_OBJ_NULL};
    zo_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// true when the handler took the store
bool store_attr(zo_obj_t exc, qstr attr, zo_obj_t value) {
    // The sentinel in dest[0] marks a store, and a null value next to it marks a deletion. The
    // handler sets dest[0] to null once it has taken the request; a refused one leaves the
    // sentinel in place.
    zo_obj_t dest[2] = {ZO_OBJ_SENTINEL, value};
    zo_obj_exception_attr(exc, attr, dest);
    return dest[0] == ZO_OBJ_NULL;
}

qstr q(const char *s) { return qstr_from_str(s); }

// ---- Texts ----

// An argument written in a case table: a number, or a string when text is set. The objects
// are made only when the case runs, on the stack where the collector sees them.
struct arg_t {
    // n counts only when text is null; S() leaves it at 0.
    zo_int_t n;
    const char *text;
};
arg_t I(zo_int_t n) { return {n, nullptr}; }
arg_t S(const char *s) { return {0, s}; }

TEST_F(Except, PrintForms) {
    // A single argument prints bare as a string, several print as a tuple, and the subclass flag
    // drops the type name from the front. The errno form takes one or two arguments: with three,
    // OSError falls back to the plain tuple.
    struct {
        const zo_obj_type_t *type;
        std::vector<arg_t> args;
        int kind;
        const char *expected;
    } cases[] = {
        {&zo_type_ValueError, {S("x")}, PRINT_REPR, "ValueError('x',)"},
        {&zo_type_ValueError, {}, PRINT_REPR, "ValueError()"},
        {&zo_type_ValueError, {}, PRINT_STR, ""},
        {&zo_type_ValueError, {S("x")}, PRINT_STR, "x"},
        {&zo_type_ValueError, {S("x")}, PRINT_EXC, "ValueError: x"},
        {&zo_type_ValueError, {I(1), I(2)}, PRINT_STR, "(1, 2)"},
        {&zo_type_ValueError, {I(1), I(2)}, PRINT_REPR, "ValueError(1, 2)"},
        {&zo_type_KeyError, {S("k")}, PRINT_STR, "k"},
        {&zo_type_ValueError, {S("x")}, PRINT_EXC | PRINT_EXC_SUBCLASS, ": x"},
        {&zo_type_ValueError, {S("x")}, PRINT_STR | PRINT_EXC_SUBCLASS, "x"},
        {&zo_type_ValueError, {S("x")}, PRINT_REPR | PRINT_EXC_SUBCLASS, "('x',)"},
        // OSError's errno form applies to exactly OSError with a known number
        {&zo_type_OSError, {I(2)}, PRINT_STR, "[Errno 2] No such file/directory"},
        {&zo_type_OSError, {I(2), S("f")}, PRINT_STR, "[Errno 2] No such file/directory: f"},
        {&zo_type_OSError, {I(2)}, PRINT_EXC, "OSError: [Errno 2] No such file/directory"},
        {&zo_type_OSError, {I(9)}, PRINT_STR, "[Errno 9] EBADF"},
        {&zo_type_OSError, {I(3)}, PRINT_STR, "3"},
        {&zo_type_OSError, {I(2), S("a"), S("b")}, PRINT_STR, "(2, 'a', 'b')"},
        {&zo_type_OSError, {S("2")}, PRINT_STR, "2"},
        {&zo_type_TimeoutError, {I(2)}, PRINT_STR, "2"},
    };
    for (const auto &c : cases) {
        // Four slots are enough because the longest row has three arguments. A longer row needs a
        // larger array.
        zo_obj_t args[4];
        for (size_t i = 0; i < c.args.size(); ++i) {
            args[i] = c.args[i].text != nullptr ? str(c.args[i].text) : num(c.args[i].n);
        }
        zo_obj_t exc = zo_obj_exception_make_new(c.type, c.args.size(), 0, args);
        // kind is kept as an int because some rows join two flags, hence the cast.
        EXPECT_EQ(print_as(exc, static_cast<zo_print_kind_t>(c.kind)), c.expected)
            << qstr_str(c.type->name) << " kind " << c.kind;
    }
}

TEST_F(Except, ConstructorRefusesKeywords) {
    // A keyword is passed as a name and value pair after the positional arguments, so 0 positional
    // and 1 keyword still take two slots.
    zo_obj_t args[2] = {ZO_OBJ_NEW_QSTR(ZO_QSTR_key), num(1)};
    EXPECT_EQ(error_of([&] { zo_obj_exception_make_new(&zo_type_ValueError, 0, 1, args); }),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(Except, FormattedMessages) {
    // A variadic call does not convert its arguments to what the format reads, so the cast makes
    // sure that %q finds a qstr.
    zo_obj_t e = zo_obj_new_exception_msg_varg(&zo_type_ValueError, ZO_ERROR_TEXT("%q must be >= %d"),
                                               static_cast<qstr>(ZO_QSTR_count), 5);
    EXPECT_EQ(print_as(e, PRINT_EXC), "ValueError: count must be >= 5");
    // the message outgrows the buffer sized from the format
    std::string longtext(300, 'z');
    // The format is two characters long and the result 300, so the message can't fit a buffer
    // sized from the format and has to come out whole all the same.
    e = zo_obj_new_exception_msg_varg(&zo_type_TypeError, ZO_ERROR_TEXT("%s"), longtext.c_str());
    EXPECT_EQ(print_as(e, PRINT_STR), longtext);
    // a plain message is taken as it is, not as a format
    e = zo_obj_new_exception_msg(&zo_type_ValueError, ZO_ERROR_TEXT("%q must be >= %d"));
    EXPECT_EQ(print_as(e, PRINT_STR), "%q must be >= %d");
    // A null text still has to give an exception object, just one without a message.
    EXPECT_EQ(zo_obj_new_exception_msg(&zo_type_ValueError, ZO_ERROR_TEXT_NULL) != ZO_OBJ_NULL, true);
    EXPECT_EQ(error_of([] { zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT_NULL); }), "RuntimeError: ");
    EXPECT_EQ(error_of([] { zo_raise_ZeroDivisionError(); }), "ZeroDivisionError: division by zero");
    EXPECT_EQ(error_of([] { zo_raise_recursion_depth(); }), "RuntimeError: maximum recursion depth exceeded");
    // The percent sign must survive, which shows that a run-time string is not read as a format
    // either.
    EXPECT_EQ(error_of([] { zo_raise_msg_str(&zo_type_ValueError, "100% plain"); }), "ValueError: 100% plain");
    EXPECT_EQ(error_of([] { zo_raise_OSError(ZO_ENOENT); }), "OSError: [Errno 2] No such file/directory");
    // The second argument goes after the errno text, as in the two-argument OSError rows of
    // PrintForms.
    EXPECT_EQ(error_of([] { zo_raise_OSError_errno_str(ZO_EIO, str("sd")); }), "OSError: [Errno 5] Input/output error: sd");
}

TEST_F(Except, StrerrorAndOtherOSErrorAttributes) {
    // With the number alone, strerror is looked up from it and filename is None.
    zo_obj_t one = make(&zo_type_OSError, {num(2)});
    EXPECT_EQ(print_as(load_attr(one, ZO_QSTR_strerror), PRINT_STR), "No such file/directory");
    EXPECT_EQ(load_attr(one, ZO_QSTR_errno), num(2));
    EXPECT_EQ(load_attr(one, ZO_QSTR_filename), zo_const_none);
    // Given more arguments, the attributes are read by position: errno, strerror, filename, a
    // fourth that is passed over, then filename2. The explicit "x" wins over the text known for
    // error 5. The type is a subclass of OSError, so these attributes are inherited even though
    // the errno print form is not.
    zo_obj_t five = make(&zo_type_TimeoutError, {num(5), str("x"), str("f1"), num(0), str("f2")});
    EXPECT_EQ(print_as(load_attr(five, ZO_QSTR_strerror), PRINT_STR), "x");
    EXPECT_EQ(print_as(load_attr(five, ZO_QSTR_filename), PRINT_STR), "f1");
    EXPECT_EQ(print_as(load_attr(five, ZO_QSTR_filename2), PRINT_STR), "f2");
    EXPECT_EQ(load_attr(make(&zo_type_OSError, {}), ZO_QSTR_strerror), zo_const_none);
    // Number 3 has no known text, so strerror is None rather than an error.
    EXPECT_EQ(load_attr(make(&zo_type_OSError, {num(3)}), ZO_QSTR_strerror), zo_const_none);
    // Outside the OSError family the attribute doesn't exist at all, which shows as null and not
    // as None.
    EXPECT_EQ(load_attr(make(&zo_type_ValueError, {num(2)}), ZO_QSTR_errno), ZO_OBJ_NULL);
}

TEST_F(Except, ErrnoTexts) {
    // Some numbers have a sentence, others only their constant's name, and an unknown or negative
    // number gives a null pointer.
    EXPECT_STREQ(zo_errno_to_str(ZO_EROFS), "Read-only filesystem");
    EXPECT_STREQ(zo_errno_to_str(ZO_EBADF), "EBADF");
    EXPECT_STREQ(zo_errno_to_str(ZO_ENOTCONN), "ENOTCONN");
    EXPECT_EQ(zo_errno_to_str(3), nullptr);
    EXPECT_EQ(zo_errno_to_str(-1), nullptr);
    // every errno constant is in errorcode under its own name
    const zo_map_t *globals = &zo_module_errno.globals->map;
    const zo_map_t *codes = &zo_errno_errorcode_dict.map;
    size_t constants = 0;
    for (size_t i = 0; i < globals->used; ++i) {
        zo_obj_t value = globals->table[i].value;
        // Only small integers are error numbers; the module's other globals are passed over.
        if (!zo_obj_is_small_int(value)) {
            continue;
        }
        ++constants;
        bool found = false;
        for (size_t j = 0; j < codes->used; ++j) {
            // The two tables are mirror images: the module maps name to number and errorcode maps
            // number to name. Comparing the object words is enough for small integers and interned
            // names.
            found |= codes->table[j].key == value && codes->table[j].value == globals->table[i].key;
        }
        EXPECT_TRUE(found) << qstr_str(ZO_OBJ_QSTR_VALUE(globals->table[i].key));
    }
    // Each constant was matched to an entry of its own, so equal totals leave no errorcode entry
    // without a constant. Adding an error number means raising both counts.
    EXPECT_EQ(constants, 24u);
    EXPECT_EQ(codes->used, 24u);
}

// ---- Attributes ----

TEST_F(Except, ChainingAttributesAndTheirStoreRules) {
    zo_obj_t e = make(&zo_type_ValueError, {str("x")});
    zo_obj_t other = make(&zo_type_KeyError, {});
    // These are the values of an exception that has been neither chained nor raised. All of them
    // are real attributes, so they load as None or False and not as null.
    EXPECT_EQ(load_attr(e, ZO_QSTR___cause__), zo_const_none);
    EXPECT_EQ(load_attr(e, ZO_QSTR___context__), zo_const_none);
    EXPECT_EQ(load_attr(e, ZO_QSTR___suppress_context__), zo_const_false);
    EXPECT_EQ(load_attr(e, ZO_QSTR___traceback__), zo_const_none);
    EXPECT_EQ(print_as(load_attr(e, ZO_QSTR_args), PRINT_REPR), "('x',)");

    EXPECT_TRUE(store_attr(e, ZO_QSTR___context__, other));
    EXPECT_EQ(load_attr(e, ZO_QSTR___context__), other);
    // Storing a context alone leaves the suppress flag as it was.
    EXPECT_EQ(load_attr(e, ZO_QSTR___suppress_context__), zo_const_false);
    EXPECT_TRUE(store_attr(e, ZO_QSTR___cause__, zo_const_none)); // raise ... from None
    EXPECT_EQ(load_attr(e, ZO_QSTR___cause__), zo_const_none);
    // Storing a cause sets the suppress flag even when the cause is None. That is how "from None"
    // hides a context that is still stored.
    EXPECT_EQ(load_attr(e, ZO_QSTR___suppress_context__), zo_const_true);
    // The stored value is reduced to a truth value: the number 0 reads back as False.
    EXPECT_TRUE(store_attr(e, ZO_QSTR___suppress_context__, num(0)));
    EXPECT_EQ(load_attr(e, ZO_QSTR___suppress_context__), zo_const_false);
    EXPECT_TRUE(store_attr(e, ZO_QSTR___cause__, other));
    EXPECT_EQ(load_attr(e, ZO_QSTR___cause__), other);
    EXPECT_EQ(load_attr(e, ZO_QSTR___suppress_context__), zo_const_true);

    zo_obj_exception_add_traceback(e, q("a.py"), 1, 0);
    zo_obj_t tb = load_attr(e, ZO_QSTR___traceback__);
    ASSERT_TRUE(zo_obj_is_type(tb, &zo_type_traceback));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the text differs from run to run.
    EXPECT_EQ(print_as(tb, PRINT_REPR).rfind("<traceback object at ", 0), 0u);
    EXPECT_TRUE(store_attr(e, ZO_QSTR___traceback__, zo_const_none));
    EXPECT_EQ(load_attr(e, ZO_QSTR___traceback__), zo_const_none);
    // The traceback object stays usable after the exception has let go of it, and storing it again
    // gives back the same object.
    EXPECT_TRUE(store_attr(e, ZO_QSTR___traceback__, tb));
    EXPECT_EQ(load_attr(e, ZO_QSTR___traceback__), tb);

    EXPECT_EQ(error_of([&] { store_attr(e, ZO_QSTR___traceback__, num(5)); }),
              "TypeError: __traceback__ must be of type traceback or None, not int");
    EXPECT_EQ(error_of([&] { store_attr(e, ZO_QSTR___context__, num(5)); }),
              "TypeError: __context__ must be of type BaseException or None, not int");
    // An exception class is not an exception instance, so it is refused here although a raise
    // would accept it.
    EXPECT_EQ(error_of([&] { store_attr(e, ZO_QSTR___cause__, ZO_OBJ_FROM_PTR(&zo_type_ValueError)); }),
              "TypeError: __cause__ must be of type BaseException or None, not type");
    // args can be loaded but not stored: the handler leaves the request untouched and raises
    // nothing.
    EXPECT_FALSE(store_attr(e, ZO_QSTR_args, zo_const_none));
    EXPECT_FALSE(store_attr(e, ZO_QSTR___cause__, ZO_OBJ_NULL)); // deletion is not supported
}

TEST_F(Except, ValueOnlyOnStopIteration) {
    EXPECT_EQ(load_attr(make(&zo_type_StopIteration, {num(7)}), ZO_QSTR_value), num(7));
    EXPECT_EQ(load_attr(make(&zo_type_StopIteration, {}), ZO_QSTR_value), zo_const_none);
    EXPECT_EQ(load_attr(make(&zo_type_ValueError, {num(7)}), ZO_QSTR_value), ZO_OBJ_NULL);
    // The C-level getter returns the first argument for whatever exception type it gets, or None
    // without one. Only the attribute is tied to StopIteration.
    EXPECT_EQ(zo_obj_exception_get_value(make(&zo_type_ValueError, {num(7)})), num(7));
    EXPECT_EQ(zo_obj_exception_get_value(make(&zo_type_ValueError, {})), zo_const_none);
}

// ---- Types ----

// A class-like type whose parent slot is a tuple of bases.
const zo_rom_obj_tuple_t<2> two_bases = {{&zo_type_tuple}, 2, {ZO_ROM_PTR(&zo_type_ValueError), ZO_ROM_PTR(&zo_type_KeyError)}};
// The type is made of constant data and is never instantiated; the matching test uses the type
// object itself.
ZO_DEFINE_CONST_OBJ_TYPE(test_type_two_bases, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, parent, &two_bases);

TEST_F(Except, HierarchyMatchesThePythonOracle) {
    const zo_obj_type_t *types[] = {
        &zo_type_Exception, &zo_type_GeneratorExit, &zo_type_KeyboardInterrupt, &zo_type_SystemExit,
        &zo_type_ArithmeticError, &zo_type_AssertionError, &zo_type_AttributeError, &zo_type_EOFError,
        &zo_type_ImportError, &zo_type_LookupError, &zo_type_MemoryError, &zo_type_NameError, &zo_type_OSError,
        &zo_type_RuntimeError, &zo_type_StopAsyncIteration, &zo_type_StopIteration, &zo_type_SyntaxError,
        &zo_type_TypeError, &zo_type_ValueError, &zo_type_Warning, &zo_type_OverflowError,
        &zo_type_ZeroDivisionError, &zo_type_IndexError, &zo_type_KeyError, &zo_type_ConnectionError,
        &zo_type_TimeoutError, &zo_type_BrokenPipeError, &zo_type_NotImplementedError, &zo_type_IndentationError,
        &zo_type_UnicodeError, &zo_type_FutureWarning,
    };
    std::string ours, names;
    // Both sides are built as "name:parent" lines in the order of the list, so one string
    // comparison checks them all. The cast takes the parent slot for a single type, so a type with
    // a tuple of bases can't be put in this list.
    for (const zo_obj_type_t *t : types) {
        names += std::string(qstr_str(t->name)) + ",";
        ours += std::string(qstr_str(t->name)) + ":" +
                qstr_str(static_cast<const zo_obj_type_t *>(ZO_OBJ_TYPE_GET_SLOT(t, parent))->name) + "\n";
    }
    // Each name in the list is followed by a comma, so the split leaves an empty last piece, which
    // [:-1] drops. Python then prints the first base of each built-in class.
    std::string cmd = "/usr/bin/python3 -c \"import builtins\nfor n in '" + names +
                      "'.split(',')[:-1]: print(n + ':' + getattr(builtins, n).__bases__[0].__name__)\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string oracle;
    char buf[256];
    // fgets may return a line in pieces; appending them puts it together again.
    while (fgets(buf, sizeof buf, p) != nullptr) {
        oracle += buf;
    }
    // A name that Python doesn't have makes the script fail, and the exit status reports that
    // before the texts are compared.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(ours, oracle);
    // ours alone: the reload request
    EXPECT_EQ(ZO_OBJ_TYPE_GET_SLOT(&zo_type_ReloadException, parent), &zo_type_BaseException);
    // BaseException is the root, so a walk along the parents ends at it.
    EXPECT_FALSE(ZO_OBJ_TYPE_HAS_SLOT(&zo_type_BaseException, parent));
}

TEST_F(Except, MatchingWalksParentsAndBaseTuples) {
    zo_obj_t key_error = make(&zo_type_KeyError, {});
    // KeyError reaches BaseException through LookupError and Exception, so the match has to follow
    // more than one step.
    EXPECT_TRUE(zo_obj_exception_match(key_error, &zo_type_LookupError));
    EXPECT_TRUE(zo_obj_exception_match(key_error, &zo_type_BaseException));
    EXPECT_FALSE(zo_obj_exception_match(key_error, &zo_type_ValueError));
    // The first argument may be a type as well as an instance. The match goes from a class up to
    // its parents, so the reverse pair below fails.
    EXPECT_TRUE(zo_obj_exception_match(ZO_OBJ_FROM_PTR(&zo_type_BrokenPipeError), &zo_type_OSError));
    EXPECT_FALSE(zo_obj_exception_match(ZO_OBJ_FROM_PTR(&zo_type_OSError), &zo_type_BrokenPipeError));
    zo_obj_t two = ZO_OBJ_FROM_PTR(&test_type_two_bases);
    EXPECT_TRUE(zo_obj_exception_match(two, &zo_type_LookupError)); // through the second base
    EXPECT_TRUE(zo_obj_is_exception_type(two));
    EXPECT_TRUE(zo_obj_is_exception_type(ZO_OBJ_FROM_PTR(&zo_type_ReloadException)));
    EXPECT_FALSE(zo_obj_is_exception_type(ZO_OBJ_FROM_PTR(&zo_type_tuple)));
    EXPECT_FALSE(zo_obj_is_exception_type(num(1)));
    // Instance and type are told apart: a KeyError object is an instance, while the KeyError class
    // and None are not.
    EXPECT_TRUE(zo_obj_is_exception_instance(key_error));
    EXPECT_TRUE(zo_obj_is_native_exception_instance(key_error));
    EXPECT_FALSE(zo_obj_is_exception_instance(ZO_OBJ_FROM_PTR(&zo_type_KeyError)));
    EXPECT_FALSE(zo_obj_is_exception_instance(zo_const_none));
}

TEST_F(Except, MakeRaiseObj) {
    // A class is instantiated without arguments and an instance is passed through as the same
    // object.
    zo_obj_t from_type = zo_make_raise_obj(ZO_OBJ_FROM_PTR(&zo_type_ValueError));
    EXPECT_EQ(print_as(from_type, PRINT_REPR), "ValueError()");
    zo_obj_t inst = make(&zo_type_KeyError, {num(1)});
    EXPECT_EQ(zo_make_raise_obj(inst), inst);
    // A value that can't be raised doesn't raise here: the function returns the TypeError in its
    // place, for the caller to raise.
    EXPECT_EQ(print_as(zo_make_raise_obj(num(5)), PRINT_EXC), "TypeError: exceptions must derive from BaseException");
}

// ---- Tracebacks ----

// Entries are added innermost first, as the interpreter unwinds.
zo_obj_t exception_with_three_frames() {
    zo_obj_t e = make(&zo_type_ValueError, {str("boom")});
    zo_obj_exception_add_traceback(e, q("c.py"), 30, q("inner"));
    zo_obj_exception_add_traceback(e, q("b.py"), 20, q("mid"));
    // A block name of 0 stands for no function, so the printed line has no ", in ..." part.
    zo_obj_exception_add_traceback(e, q("a.py"), 10, 0);
    return e;
}

// Lines end in \r\n in the printed text. The outermost frame is the one without a function name.
constexpr const char *FRAME_A = "  File \"a.py\", line 10\r\n";
constexpr const char *FRAME_B = "  File \"b.py\", line 20, in mid\r\n";
constexpr const char *FRAME_C = "  File \"c.py\", line 30, in inner\r\n";
constexpr const char *HEAD = "Traceback (most recent call last):\r\n";
constexpr const char *BOOM = "ValueError: boom\r\n";

TEST_F(Except, TracebackTextAndLimits) {
    zo_obj_t e = exception_with_three_frames();
    // 0 prints everything, a positive limit keeps that many outermost entries, and a negative one
    // keeps that many innermost entries and prints them innermost first: -2 gives c.py, then b.py.
    // A limit beyond the three entries prints them all.
    struct {
        zo_int_t limit;
        std::string frames;
    } cases[] = {
        {0, std::string(FRAME_A) + FRAME_B + FRAME_C},
        {1, FRAME_A},
        {2, std::string(FRAME_A) + FRAME_B},
        {5, std::string(FRAME_A) + FRAME_B + FRAME_C},
        {-1, FRAME_C},
        {-2, std::string(FRAME_C) + FRAME_B},
        {-5, std::string(FRAME_C) + FRAME_B + FRAME_A},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(traceback_text(e, c.limit), HEAD + c.frames + BOOM) << "limit " << c.limit;
    }
    // Without traceback entries the heading is left out as well.
    EXPECT_EQ(traceback_text(make(&zo_type_KeyError, {str("k")})), "KeyError: k\r\n");
    zo_obj_exception_clear_traceback(e);
    EXPECT_EQ(traceback_text(e), BOOM);
}

TEST_F(Except, TracebackGrowsAndKeepsOrder) {
    zo_obj_t e = make(&zo_type_ValueError, {});
    // Twenty entries are enough to make the stored array grow; earlier entries must survive that
    // in place.
    for (size_t i = 0; i < 20; ++i) {
        zo_obj_exception_add_traceback(e, ZO_QSTR_main, i + 1, ZO_QSTR_len);
    }
    size_t n;
    size_t *values;
    zo_obj_exception_get_traceback(e, &n, &values);
    // Each entry takes three values (file, line, block), so 20 entries make 60. They are stored in
    // the order they were added, and reversing them is left to the printer.
    ASSERT_EQ(n, 60u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(values[3 * i], ZO_QSTR_main);
        EXPECT_EQ(values[3 * i + 1], i + 1);
        EXPECT_EQ(values[3 * i + 2], ZO_QSTR_len);
    }
}

TEST_F(Except, ChainedExceptionsPrintTheEarlierOneFirst) {
    const std::string first = "KeyError: k\r\n";
    const std::string during =
        "\r\nDuring handling of the above exception, another exception occurred:\r\n\r\n";
    const std::string cause = "\r\nThe above exception was the direct cause of the following exception:\r\n\r\n";

    zo_obj_t e = exception_with_three_frames();
    zo_obj_t k = make(&zo_type_KeyError, {str("k")});
    store_attr(e, ZO_QSTR___context__, k);
    // k has no traceback, so it prints as one line. The limit of 1 applies to the frames of e.
    EXPECT_EQ(traceback_text(e, 1), first + during + HEAD + FRAME_A + BOOM);

    // k is now both cause and context. It is printed once, and the cause's wording wins.
    store_attr(e, ZO_QSTR___cause__, k); // raise e from k
    EXPECT_EQ(traceback_text(e, 1), first + cause + HEAD + FRAME_A + BOOM);

    // The context is still k, but the suppress flag set by this store keeps it out of the text.
    store_attr(e, ZO_QSTR___cause__, zo_const_none); // raise e from None
    EXPECT_EQ(traceback_text(e, 1), std::string(HEAD) + FRAME_A + BOOM);
}

TEST_F(Except, MutualContextsPrintEachOnce) {
    zo_obj_t a = make(&zo_type_ValueError, {str("a")});
    zo_obj_t b = make(&zo_type_KeyError, {str("b")});
    // The two contexts form a loop, which a printer that simply followed them would never leave.
    store_attr(a, ZO_QSTR___context__, b);
    store_attr(b, ZO_QSTR___context__, a);
    const std::string during =
        "\r\nDuring handling of the above exception, another exception occurred:\r\n\r\n";
    EXPECT_EQ(traceback_text(a), "KeyError: b\r\n" + during + "ValueError: a\r\n");
    EXPECT_EQ(traceback_text(b), "ValueError: a\r\n" + during + "KeyError: b\r\n");
    // The printer marks the exceptions it has visited to stop at a loop. The marks have to be gone
    // afterwards, since the same objects can be printed again.
    EXPECT_FALSE(zo_obj_exception_get_native(a)->marked);
    EXPECT_FALSE(zo_obj_exception_get_native(b)->marked);
}

// ---- Memory exhaustion ----

// With the heap locked every allocation fails, as it does on the board when the heap is full
// (on the host a full heap would just grow into the system allocator).
TEST_F(Except, FailingAllocationsStillDeliverTheRightType) {
    gc_lock();
    // This checks the premise of the test: even a pointer-sized request has to fail while the lock
    // is held.
    ASSERT_EQ(m_malloc_maybe(sizeof(void *)), nullptr);
    zo_obj_t e = raised_by([] { zo_raise_msg_varg(&zo_type_ValueError, ZO_ERROR_TEXT("%s"), "text"); });
    EXPECT_TRUE(zo_obj_is_type(e, &zo_type_ValueError));
    EXPECT_EQ(print_as(e, PRINT_EXC), "ValueError: "); // without its message, possibly
    zo_obj_t plain = zo_obj_new_exception_msg(&zo_type_OSError, ZO_ERROR_TEXT("division by zero"));
    // Making an exception under the lock reuses the one object, so e, plain and k below are all
    // the same, and each new one replaces the type of the last. That is why e is checked before
    // plain is made.
    EXPECT_EQ(plain, e); // both are the shared emergency object
    zo_obj_t args[1] = {num(1)};
    zo_obj_t k = zo_obj_exception_make_new(&zo_type_KeyError, 1, 0, args);
    EXPECT_EQ(k, ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_emergency_exception_obj)));
    // tracebacks fall back to the emergency one, which keeps four entries and drops the rest
    for (size_t i = 0; i < 6; ++i) {
        zo_obj_exception_add_traceback(k, ZO_QSTR_main, i + 1, 0);
    }
    // The lock ends before the last part, because an ordinary exception needs the heap again.
    gc_unlock();

    EXPECT_TRUE(zo_obj_is_type(k, &zo_type_KeyError));
    EXPECT_EQ(print_as(k, PRINT_REPR), "KeyError()"); // the arguments are dropped, not the error
    size_t n;
    size_t *values;
    zo_obj_exception_get_traceback(k, &n, &values);
    // Four entries of three values each make 12.
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(values[9 + 1], 4u);
    // Entries are added from the inside out, so the last one kept counts as the outermost and is
    // what a limit of 1 shows.
    EXPECT_EQ(traceback_text(k, 1), "Traceback (most recent call last):\r\n  File \"main\", line 4\r\nKeyError: \r\n");

    // the next exception made with memory to spare is an ordinary one again
    zo_obj_t fresh = make(&zo_type_ValueError, {str("x")});
    EXPECT_NE(fresh, k);
    EXPECT_EQ(print_as(fresh, PRINT_REPR), "ValueError('x',)");
}

// ---- Pending exceptions ----

TEST_F(Except, KeyboardInterruptIsRaisedByBehaviourOneAndDiscardedByTwo) {
    // Keyboard interrupts share one object that lives in the interpreter state, so whatever an
    // earlier one left in it has to be cleared before reuse.
    zo_obj_t kbd = ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception));
    EXPECT_TRUE(zo_obj_is_type(kbd, &zo_type_KeyboardInterrupt));
    zo_obj_exception_add_traceback(kbd, ZO_QSTR_main, 1, 0); // left from an earlier interrupt

    zo_sched_keyboard_interrupt();
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), kbd);
    // Scheduling the interrupt drops the old traceback, otherwise the new one would be added to
    // it.
    EXPECT_EQ(load_attr(kbd, ZO_QSTR___traceback__), zo_const_none);
    // Running only the callbacks neither raises the exception nor forgets it; it stays pending for
    // a later call.
    EXPECT_EQ(raised_by([] { zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_ONLY); }), ZO_OBJ_NULL);
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), kbd);
    // Raising it also empties the pending slot, so the same call made once more finds nothing to
    // raise.
    EXPECT_EQ(raised_by([] { zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), kbd);
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL);
    EXPECT_EQ(raised_by([] { zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), ZO_OBJ_NULL);

    zo_sched_exception(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception)));
    // This mode empties the slot without raising, so the scheduled reload request is lost.
    EXPECT_EQ(raised_by([] { zo_handle_pending_internal(ZO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); }),
              ZO_OBJ_NULL);
    EXPECT_EQ(ZO_STATE_THREAD(zo_pending_exception), ZO_OBJ_NULL);
}

// ---- Interpreter start ----

TEST_F(Except, InitialState) {
    // At the top level, globals and locals are the same dictionary.
    EXPECT_EQ(zo_globals_get(), &ZO_STATE_VM(dict_main));
    EXPECT_EQ(zo_locals_get(), &ZO_STATE_VM(dict_main));
    EXPECT_EQ(zo_obj_dict_get(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(dict_main)), ZO_OBJ_NEW_QSTR(ZO_QSTR___name__)),
              ZO_OBJ_NEW_QSTR(ZO_QSTR___main__));
    // The module search path is a real list from the start, with one entry, while argv starts out
    // empty.
    zo_obj_list_t *path = ZO_OBJ_TO_PTR<zo_obj_list_t>(ZO_STATE_VM(sys_mutable)[ZO_SYS_MUTABLE_PATH]);
    ASSERT_TRUE(zo_obj_is_type(path, &zo_type_list));
    ASSERT_EQ(path->len, 1u);
    EXPECT_EQ(print_as(path->items[0], PRINT_REPR), "''");
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_list_t>(ZO_STATE_VM(zo_sys_argv_obj))->len, 0u);
    EXPECT_TRUE(zo_obj_is_type(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_reload_exception)), &zo_type_ReloadException));
    EXPECT_EQ(print_as(ZO_OBJ_FROM_PTR(&ZO_STATE_VM(zo_kbd_exception)), PRINT_REPR), "KeyboardInterrupt()");
}

// ---- The traceback module ----

zo_obj_t module_function(const zo_obj_module_t *module, const char *name) {
    zo_obj_t v = zo_obj_dict_get(ZO_OBJ_FROM_PTR(module->globals), ZO_OBJ_NEW_QSTR(q(name)));
    return v;
}

// Calls a keyword-taking built-in with positional args and (name, value) keywords.
zo_obj_t call_kw(zo_obj_t fun, std::initializer_list<zo_obj_t> pos,
                 std::initializer_list<std::pair<const char *, zo_obj_t>> kws) {
    // The map is sized for the given keywords. The lookup adds a missing name and returns its
    // slot, so a name given twice would keep the later value.
    zo_map_t kw;
    zo_map_init(&kw, kws.size());
    for (const auto &kv : kws) {
        zo_map_lookup(&kw, ZO_OBJ_NEW_QSTR(q(kv.first)), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = kv.second;
    }
    const zo_obj_fun_builtin_var_t *f = ZO_OBJ_TO_PTR<const zo_obj_fun_builtin_var_t>(fun);
    // The C function is called directly through the union member for keyword functions, so fun has
    // to be a built-in of that kind.
    return f->fun.kw(pos.size(), pos.begin(), &kw);
}

std::string formatted(zo_obj_t list) {
    zo_obj_list_t *l = ZO_OBJ_TO_PTR<zo_obj_list_t>(list);
    // The whole text, chained exceptions included, comes back as one string in a list and not as
    // one string per line.
    EXPECT_EQ(l->len, 1u);
    return print_as(l->items[0], PRINT_STR);
}

TEST_F(Except, TracebackModuleFormatsWithLimitChainAndTb) {
    zo_obj_t fmt = module_function(&zo_module_traceback, "format_exception");
    zo_obj_t e = exception_with_three_frames();
    zo_obj_t k = make(&zo_type_KeyError, {str("k")});
    store_attr(e, ZO_QSTR___context__, k);
    const std::string during =
        "\r\nDuring handling of the above exception, another exception occurred:\r\n\r\n";

    // Without keywords, the chain is followed and all entries are printed.
    EXPECT_EQ(formatted(call_kw(fmt, {e}, {})), "KeyError: k\r\n" + during + HEAD + FRAME_A + FRAME_B + FRAME_C + BOOM);
    EXPECT_EQ(formatted(call_kw(fmt, {e}, {{"limit", num(1)}, {"chain", zo_const_false}})),
              std::string(HEAD) + FRAME_A + BOOM);
    EXPECT_EQ(formatted(call_kw(fmt, {e}, {{"limit", num(-1)}, {"chain", zo_const_false}})),
              std::string(HEAD) + FRAME_C + BOOM);
    // Here a limit of 0 means no entries, and the heading goes with them. In the C-level printer 0
    // means no limit, so the module has to treat this value separately.
    EXPECT_EQ(formatted(call_kw(fmt, {e}, {{"limit", num(0)}, {"chain", zo_const_false}})), BOOM);
    // This is the older form of type, value and traceback. None for the traceback hides the
    // exception's own one.
    EXPECT_EQ(formatted(call_kw(fmt, {ZO_OBJ_FROM_PTR(&zo_type_ValueError), e, zo_const_none},
                                {{"chain", zo_const_false}})),
              BOOM);
    // another exception's traceback stands in for the duration
    zo_obj_t other = make(&zo_type_ValueError, {});
    zo_obj_exception_add_traceback(other, q("z.py"), 99, 0);
    zo_obj_t tb = load_attr(other, ZO_QSTR___traceback__);
    // The first of the three arguments may be the exception itself instead of its type, and the
    // frames come from tb and not from e.
    EXPECT_EQ(formatted(call_kw(fmt, {e, e, tb}, {{"chain", zo_const_false}})),
              std::string(HEAD) + "  File \"z.py\", line 99\r\n" + BOOM);
    // and nothing the call hid or replaced stays changed
    EXPECT_EQ(load_attr(e, ZO_QSTR___context__), k);
    EXPECT_EQ(traceback_text(e, 1), "KeyError: k\r\n" + during + HEAD + FRAME_A + BOOM);

    EXPECT_EQ(error_of([&] { call_kw(fmt, {e}, {{"file", zo_const_none}}); }),
              "TypeError: unexpected keyword argument 'file'");
    EXPECT_EQ(error_of([&] { call_kw(fmt, {num(1)}, {}); }), "TypeError: invalid exception");
    EXPECT_EQ(error_of([&] { call_kw(fmt, {e, e, num(3)}, {}); }), "TypeError: tb must be of type traceback, not int");
    // The exception can be given by position only, so exc is refused as a keyword even with a
    // valid value.
    EXPECT_EQ(error_of([&] { call_kw(fmt, {e}, {{"exc", e}}); }), "TypeError: unexpected keyword argument 'exc'");
}

// A stream stand-in: its write method records the text and can be made to fail.
std::string stream_text;
// Counts the writes that succeed before one fails. Starting at 2, the first two pass, the third
// finds 0 and raises, and later ones pass again because the counter has gone below zero.
int stream_writes_left;
zo_obj_t stream_write(zo_obj_t self, zo_obj_t text) {
    (void)self;
    if (stream_writes_left-- == 0) {
        zo_raise_OSError(ZO_EIO);
    }
    size_t len;
    const char *data = zo_obj_str_get_data(text, &len);
    stream_text.append(data, len);
    return zo_const_none;
}
ZO_DEFINE_CONST_FUN_OBJ_2(stream_write_obj, stream_write);
void stream_attr(zo_obj_t self, qstr attr, zo_obj_t *dest) {
    // A null dest[0] means a load, so a store is left alone and counts as refused. Returning the
    // function together with self makes it a bound method.
    if (dest[0] == ZO_OBJ_NULL && attr == ZO_QSTR_write) {
        dest[0] = ZO_OBJ_FROM_PTR(&stream_write_obj);
        dest[1] = self;
    }
}
ZO_DEFINE_CONST_OBJ_TYPE(test_type_stream, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, attr, stream_attr);
// The object carries no state. The recorded text and the countdown are globals, so a test has to
// reset them before it prints.
const zo_obj_base_t test_stream = {&test_type_stream};

TEST_F(Except, TracebackModulePrintsToAStreamAndRestoresOnError) {
    zo_obj_t print_exc = module_function(&zo_module_traceback, "print_exception");
    zo_obj_t e = exception_with_three_frames();
    zo_obj_t stream = ZO_OBJ_FROM_PTR(&test_stream);
    stream_text.clear();
    // Far more writes than this text needs, so none of them fails.
    stream_writes_left = 1000;
    EXPECT_EQ(call_kw(print_exc, {e}, {{"file", stream}, {"limit", num(-1)}}), zo_const_none);
    EXPECT_EQ(stream_text, std::string(HEAD) + FRAME_C + BOOM);

    // a write that fails half-way: the error comes through and the exception is as before
    zo_obj_t k = make(&zo_type_KeyError, {str("k")});
    store_attr(e, ZO_QSTR___context__, k);
    stream_writes_left = 2;
    // The None traceback and the switched-off chain make the call change the exception while it
    // prints. When a write raises, both changes have to be undone before the error leaves the
    // function.
    EXPECT_EQ(error_of([&] { call_kw(print_exc, {e}, {{"file", stream}, {"tb", zo_const_none}, {"chain", zo_const_false}}); }),
              "OSError: [Errno 5] Input/output error");
    EXPECT_EQ(load_attr(e, ZO_QSTR___context__), k);
    // Printing k and the a.py frame again shows that the context and the traceback are both back.
    EXPECT_EQ(traceback_text(e, 1), "KeyError: k\r\n" "\r\nDuring handling of the above exception, another exception occurred:\r\n\r\n" + std::string(HEAD) + FRAME_A + BOOM);

    // A small integer has no write method. Only the start of the message is compared, so its
    // wording is free to change.
    EXPECT_EQ(error_of([&] { call_kw(print_exc, {e}, {{"file", num(1)}}); }).rfind("AttributeError", 0), 0u);
}

} // namespace

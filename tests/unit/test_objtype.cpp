// Classes from C: class records, lookup order, instance handlers, descriptors, super and native bases.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Fixture: a small heap, a frame stack and a fresh interpreter state ----

using Classes = vm_test<64 * 1024, 2048>;

std::string repr(zo_obj_t o) { return print_as(o, PRINT_REPR); }
std::string str(zo_obj_t o) { return print_as(o, PRINT_STR); }

// Runs f; returns "" or the raised exception as "Type: msg".
template <typename F> std::string raised(F f) {
    // raised_by gives ZO_OBJ_NULL when f returns normally, so an empty string means nothing was
    // raised. Tests compare the whole text: an expected "TypeError: " with nothing after the colon
    // is a full match, not a prefix check.
    zo_obj_t exc = raised_by(f);
    return exc == ZO_OBJ_NULL ? "" : print_as(exc, PRINT_EXC);
}

// Tests compare attr(o, "x") with a freshly made I(7) by ==, which compares object words. That
// works for small integers, whose value sits in the word itself; use it with large values and two
// equal integers may be two different heap objects.
zo_obj_t I(zo_int_t v) { return zo_obj_new_int(v); }
zo_obj_t Q(const char *s) { return ZO_OBJ_NEW_QSTR(qstr_from_str(s)); }
qstr q(const char *s) { return qstr_from_str(s); }
// Wraps the address of a static type record, so EXPECT_EQ against T(...) checks that it is the
// very same type, not one that prints alike.
zo_obj_t T(const zo_obj_type_t *t) { return ZO_OBJ_FROM_PTR(t); }

// ---- Python-like methods written in C ----

// A callable that binds self like a bytecode function (its type is named `function`, so a
// class also wraps it as a static method when it is __new__).
struct test_fun_t {
    // The header has to come first: the runtime reads an object's type through a zo_obj_base_t
    // pointer to the same address.
    zo_obj_base_t base;
    zo_obj_t (*fn)(size_t n_args, const zo_obj_t *args);
};
zo_obj_t test_fun_call(zo_obj_t self, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    // Lets through positional counts from 0 to ZO_OBJ_FUN_ARGS_MAX, so the arity is not checked
    // against what fn reads. A function that uses args[1], such as init_x, relies on the test to
    // pass enough arguments.
    zo_arg_check_num(n_args, n_kw, 0, ZO_OBJ_FUN_ARGS_MAX, false);
    return ZO_OBJ_TO_PTR<test_fun_t>(self)->fn(n_args, args);
}
ZO_DEFINE_CONST_OBJ_TYPE(test_fun_type, ZO_QSTR_function, ZO_TYPE_FLAG_BINDS_SELF, call, test_fun_call);

// Takes a plain function pointer, so a lambda given to F converts only if it captures nothing.
// That is why tests that need to record something from a method (init_runs, last_set, log,
// cls_late) keep it in a static variable.
zo_obj_t F(zo_obj_t (*fn)(size_t, const zo_obj_t *)) {
    test_fun_t *f = zo_obj_malloc<test_fun_t>(&test_fun_type);
    f->fn = fn;
    return ZO_OBJ_FROM_PTR(f);
}

struct member_t {
    const char *name;
    zo_obj_t value;
};

// class name(*bases): members...
zo_obj_t make_class(const char *name, std::initializer_list<zo_obj_t> bases, std::initializer_list<member_t> members = {}) {
    // With no bases this is an empty tuple, and the class made from it reports object in
    // __bases__.
    zo_obj_t base_tuple = zo_obj_new_tuple(bases.size(), bases.begin());
    zo_obj_t dict = zo_obj_new_dict(members.size());
    for (const member_t &m : members) {
        // Members are stored in list order before the class exists, so creation sees the finished
        // dict; a name given twice would keep its last value.
        zo_obj_dict_store(dict, Q(m.name), m.value);
    }
    return zo_obj_new_type(q(name), base_tuple, dict);
}

zo_obj_t call0(zo_obj_t f) { return zo_call_function_0(f); }
zo_obj_t attr(zo_obj_t o, const char *name) { return zo_load_attr(o, q(name)); }

// Methods used across the tests.
zo_obj_t ret_self(size_t, const zo_obj_t *args) { return args[0]; }
zo_obj_t ret_none(size_t, const zo_obj_t *) { return zo_const_none; }
zo_obj_t ret_one(size_t, const zo_obj_t *) { return I(1); }
zo_obj_t ret_zero(size_t, const zo_obj_t *) { return I(0); }
zo_obj_t ret_notimpl(size_t, const zo_obj_t *) { return ZO_OBJ_FROM_PTR(&zo_const_notimplemented_obj); }
// Leaves out args[0], which is self for a bound call: o(1, 2, 3) gives (1, 2, 3). Called without a
// self, it drops the first real argument instead, which StaticAndClassMethods makes use of. n must
// be at least 1, as n - 1 is unsigned and would wrap.
zo_obj_t ret_args_tuple(size_t n, const zo_obj_t *args) { return zo_obj_new_tuple(n - 1, args + 1); }
zo_obj_t get_x(size_t, const zo_obj_t *args) { return zo_load_attr(args[0], q("x")); }
// __init__(self, v): self.x = v
zo_obj_t init_x(size_t, const zo_obj_t *args) {
    zo_store_attr(args[0], q("x"), args[1]);
    return zo_const_none;
}

// ---- Class records ----

TEST_F(Classes, RecordFlagsBasesAndName) {
    zo_obj_t a = make_class("A", {});
    const zo_obj_type_t *at = ZO_OBJ_TO_PTR<zo_obj_type_t>(a);
    // The whole flag word is compared while A still has no subclass; the SUBCLASSED bit is looked
    // at separately once B has been made from A.
    EXPECT_EQ(at->flags, 0x021C);
    // The implicit object base is not stored: the parent slot is absent, yet __bases__ below still
    // reports object.
    EXPECT_FALSE(ZO_OBJ_TYPE_HAS_SLOT(at, parent));
    EXPECT_FALSE(ZO_OBJ_TYPE_HAS_SLOT(at, protocol));
    EXPECT_EQ(repr(a), "<class 'A'>");
    EXPECT_EQ(repr(attr(a, "__bases__")), "(<class 'object'>,)");
    EXPECT_EQ(repr(attr(T(&zo_type_object), "__bases__")), "()");
    EXPECT_EQ(str(attr(a, "__name__")), "A");

    zo_obj_t b = make_class("B", {a});
    EXPECT_EQ(ZO_OBJ_TYPE_GET_SLOT(ZO_OBJ_TO_PTR<zo_obj_type_t>(b), parent), at) << "one base: itself";
    EXPECT_TRUE(at->flags & ZO_TYPE_FLAG_SUBCLASSED);
    // CPython refuses this order, since C3 cannot place A ahead of its own subclass B. Here the
    // bases are accepted and kept as given.
    zo_obj_t c = make_class("C", {a, b});
    EXPECT_EQ(repr(attr(c, "__bases__")), "(<class 'A'>, <class 'B'>)");
}

TEST_F(Classes, TypeCallForms) {
    zo_obj_t one = I(5);
    // With one argument type() returns the type of that argument instead of making a class.
    EXPECT_EQ(zo_call_function_n_kw(T(&zo_type_type), 1, 0, &one), T(&zo_type_int));
    zo_obj_t args3[3] = {Q("K"), zo_const_empty_tuple, zo_obj_new_dict(0)};
    zo_obj_t k = zo_call_function_n_kw(T(&zo_type_type), 3, 0, args3);
    EXPECT_EQ(repr(k), "<class 'K'>");
    // The count of 2 makes the call see just the name and the bases; the dict in args3[2] is not
    // passed.
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(T(&zo_type_type), 2, 0, args3); }),
              "TypeError: type takes 1 or 3 arguments");
    // The bases must be a tuple. An empty list has the same contents as the valid call above but
    // is still refused.
    zo_obj_t bad[3] = {Q("K"), zo_obj_new_list(0, nullptr), zo_obj_new_dict(0)};
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(T(&zo_type_type), 3, 0, bad); }), "TypeError: ");
}

TEST_F(Classes, BadBases) {
    EXPECT_EQ(raised([] { make_class("X", {I(1)}); }), "TypeError: ");
    // Being a type is not enough: a native type has to allow subclassing, and the builtin function
    // type does not.
    EXPECT_EQ(raised([] { make_class("X", {T(&zo_type_fun_builtin_1)}); }),
              "TypeError: type 'function' isn't an acceptable base type");
    EXPECT_EQ(raised([] { make_class("X", {T(&zo_type_list), T(&zo_type_dict)}); }),
              "TypeError: multiple bases have instance lay-out conflict");
    // L has list as its native base by inheritance, so the conflict with Exception has to be found
    // through the user class and not just among native types listed directly.
    zo_obj_t l = make_class("L", {T(&zo_type_list)});
    EXPECT_EQ(raised([&] { make_class("X", {l, T(&zo_type_Exception)}); }),
              "TypeError: multiple bases have instance lay-out conflict");
}

// ---- Lookup order ----

TEST_F(Classes, DiamondIsDepthFirst) {
    // D's bases are B and C, which both derive from A. The search goes D, B, A and then C, so A's
    // f hides C's f, while g, which only C has, is still found after the first branch fails.
    zo_obj_t a = make_class("A", {}, {{"f", Q("from A")}});
    zo_obj_t b = make_class("B", {a});
    zo_obj_t c = make_class("C", {a}, {{"f", Q("from C")}, {"g", Q("from C")}});
    zo_obj_t d = make_class("D", {b, c});
    EXPECT_EQ(str(attr(d, "f")), "from A"); // C3 would give C's
    EXPECT_EQ(str(attr(call0(d), "f")), "from A");
    EXPECT_EQ(str(attr(call0(d), "g")), "from C");
    // The wording differs with what was asked: an instance is named by its class, a class by "type
    // object".
    EXPECT_EQ(raised([&] { attr(call0(d), "h"); }), "AttributeError: 'D' object has no attribute 'h'");
    EXPECT_EQ(raised([&] { attr(d, "h"); }), "AttributeError: type object 'D' has no attribute 'h'");
}

// ---- Instances ----

TEST_F(Classes, MembersAndDict) {
    zo_obj_t a = make_class("A", {}, {{"__init__", F(init_x)}, {"get", F(get_x)}});
    zo_obj_t seven = I(7);
    // The 7 goes through the class call to init_x, which receives (self, 7) and stores it as x.
    zo_obj_t o = zo_call_function_n_kw(a, 1, 0, &seven);
    EXPECT_EQ(attr(o, "x"), I(7));
    EXPECT_EQ(zo_call_function_0(attr(o, "get")), I(7)) << "a bound method";
    EXPECT_EQ(repr(attr(o, "__dict__")), "{'x': 7}");
    EXPECT_EQ(raised([&] { zo_obj_dict_store(attr(o, "__dict__"), Q("y"), I(1)); }), "TypeError: ")
        << "__dict__ is a read-only copy";
    // Storing ZO_OBJ_NULL means delete. The value slot is used as the signal, so no separate
    // delete call exists at this level.
    zo_store_attr(o, q("x"), ZO_OBJ_NULL);
    EXPECT_EQ(raised([&] { attr(o, "x"); }), "AttributeError: 'A' object has no attribute 'x'");
    // A second delete finds nothing to remove and reports the store's wording, not the "has no
    // attribute" of a load.
    EXPECT_EQ(raised([&] { zo_store_attr(o, q("x"), ZO_OBJ_NULL); }), "AttributeError: can't set attribute 'x'");
    EXPECT_EQ(attr(o, "__class__"), a);
}

TEST_F(Classes, InitAndNew) {
    zo_obj_t bad = make_class("Bad", {}, {{"__init__", F(ret_one)}});
    // ret_one returns 1, and the class call rejects a result of __init__ other than None, naming
    // the type it got.
    EXPECT_EQ(raised([&] { call0(bad); }), "TypeError: __init__() should return None, not 'int'");

    // __new__ returning something else: __init__ is not run on it
    static int init_runs;
    // Reset by hand because a static local is initialised once per process; a repeated run of the
    // test would otherwise start from the old count.
    init_runs = 0;
    zo_obj_t other = make_class(
        "Other", {},
        {{"__new__", F([](size_t n, const zo_obj_t *args) { return zo_obj_new_tuple(n, args); })},
         {"__init__", F([](size_t, const zo_obj_t *) { ++init_runs; return zo_const_none; })}});
    zo_obj_t arg = I(3);
    // The result is a tuple, not an instance of Other, and this is what makes the call skip
    // __init__ and hand the tuple back as it is.
    zo_obj_t r = zo_call_function_n_kw(other, 1, 0, &arg);
    EXPECT_EQ(repr(r), "(<class 'Other'>, 3)") << "__new__ gets the class first";
    EXPECT_EQ(init_runs, 0);

    // __new__ through object.__new__: __init__ runs on the instance it made
    zo_obj_t made = make_class(
        "Made", {},
        {{"__new__", F([](size_t, const zo_obj_t *args) {
              // The made-up __new__ passes only the class on and drops the 3. The class call keeps
              // its own arguments, so init_x still receives the 3 and sets x.
              zo_obj_t new_fn = zo_load_attr(ZO_OBJ_FROM_PTR(&zo_type_object), ZO_QSTR___new__);
              return zo_call_function_1(new_fn, args[0]);
          })},
         {"__init__", F(init_x)}});
    zo_obj_t m = zo_call_function_n_kw(made, 1, 0, &arg);
    EXPECT_EQ(attr(m, "x"), I(3));
    // int has no user-type record behind it, so object.__new__ refuses to build an instance of it.
    EXPECT_EQ(raised([&] { zo_call_function_1(zo_load_attr(T(&zo_type_object), ZO_QSTR___new__), T(&zo_type_int)); }),
              "TypeError: __new__ arg must be a user-type");
}

TEST_F(Classes, PrintAndStr) {
    zo_obj_t plain = call0(make_class("P", {}));
    char expect[64];
    // The address in the default repr is the object word itself, which lets the expected text be
    // built without fixing an address in the test.
    snprintf(expect, sizeof(expect), "<P object at %p>", plain);
    EXPECT_EQ(repr(plain), expect);

    zo_obj_t r_only = call0(make_class("R", {}, {{"__repr__", F([](size_t, const zo_obj_t *) { return Q("rep"); })}}));
    EXPECT_EQ(repr(r_only), "rep");
    EXPECT_EQ(str(r_only), "rep") << "__str__ falls back to __repr__";
    zo_obj_t both = call0(make_class("S", {},
                                     {{"__repr__", F([](size_t, const zo_obj_t *) { return Q("rep"); })},
                                      {"__str__", F([](size_t, const zo_obj_t *) { return Q("str"); })}}));
    EXPECT_EQ(repr(both), "rep");
    EXPECT_EQ(str(both), "str");
}

// One table for the binary operators: method defined, expression, expected result.
TEST_F(Classes, BinaryOperatorDispatch) {
    // The methods return marks that tell them apart: __add__ gives a one-element tuple of the
    // right operand, so n + 2 prints "(2,)", and the string results name the handler that ran.
    zo_obj_t n = call0(make_class("N", {},
                                  {{"__add__", F([](size_t, const zo_obj_t *a) { return zo_obj_new_tuple(1, &a[1]); })},
                                   {"__radd__", F([](size_t, const zo_obj_t *) { return Q("radd"); })},
                                   {"__isub__", F([](size_t, const zo_obj_t *) { return Q("isub"); })},
                                   {"__mul__", F([](size_t, const zo_obj_t *) { return Q("mul"); })},
                                   {"__lt__", F(ret_notimpl)},
                                   {"__contains__", F(ret_one)}}));
    EXPECT_EQ(repr(zo_binary_op(ZO_BINARY_OP_ADD, n, I(2))), "(2,)");
    EXPECT_EQ(repr(zo_binary_op(ZO_BINARY_OP_INPLACE_ADD, n, I(2))), "(2,)") << "+= without __iadd__";
    // int cannot add an N, so the operation is tried again from the right operand through
    // __radd__.
    EXPECT_EQ(str(zo_binary_op(ZO_BINARY_OP_ADD, I(1), n)), "radd");
    EXPECT_EQ(str(zo_binary_op(ZO_BINARY_OP_INPLACE_SUBTRACT, n, I(1))), "isub");
    EXPECT_EQ(str(zo_binary_op(ZO_BINARY_OP_INPLACE_MULTIPLY, n, I(1))), "mul") << "no __imul__ is looked up";
    // The operands keep source order, as in "5 in n": the item is first and the container, whose
    // __contains__ is called, is second. The method returns 1 and the operator still yields True.
    EXPECT_EQ(zo_binary_op(ZO_BINARY_OP_IN, I(5), n), zo_const_true) << "__contains__ result made a bool";
    EXPECT_EQ(raised([&] { zo_binary_op(ZO_BINARY_OP_LESS, n, I(1)); }),
              "TypeError: unsupported types for __lt__: 'N', 'int'")
        << "NotImplemented counts as unsupported";
    // N has __isub__ but no __sub__. The in-place method does not serve the plain operator, so the
    // fallback runs one way, from in-place to plain.
    EXPECT_EQ(raised([&] { zo_binary_op(ZO_BINARY_OP_SUBTRACT, n, I(1)); }),
              "TypeError: unsupported types for __sub__: 'N', 'int'");
}

TEST_F(Classes, HashEqualityTruthAndLength) {
    zo_obj_t plain = call0(make_class("P", {}));
    // Without __hash__ or __eq__ the hash is the one the generic handler gives for the object.
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, plain), zo_generic_unary_op(ZO_UNARY_OP_HASH, plain));
    EXPECT_TRUE(zo_obj_is_true(plain));

    zo_obj_t eq_only = call0(make_class("E", {}, {{"__eq__", F(ret_one)}}));
    // Defining __eq__ alone takes the default hash away, because equal objects with different
    // hashes would break dict lookup.
    EXPECT_EQ(raised([&] { zo_unary_op(ZO_UNARY_OP_HASH, eq_only); }), "TypeError: unhashable type: 'E'");
    // __eq__ returns the integer 1, not True; the comparison goes by its truth value.
    EXPECT_TRUE(zo_obj_equal(eq_only, I(3)));
    EXPECT_FALSE(zo_obj_is_true(zo_binary_op(ZO_BINARY_OP_NOT_EQUAL, eq_only, I(3)))) << "!= negates __eq__";

    // The value is 2 to the 40th plus 5. Bit 40 lies beyond the word and is cut off, which leaves
    // 5.
    zo_obj_t hashed = call0(make_class(
        "H", {}, {{"__hash__", F([](size_t, const zo_obj_t *) { return zo_obj_new_int_from_ll(1LL << 40 | 5); })}}));
    EXPECT_EQ(zo_unary_op(ZO_UNARY_OP_HASH, hashed), I(5)) << "truncated to a machine word";

    // With no __bool__ the truth value comes from __len__, and a length of 0 is false; the next
    // check gives __bool__ itself.
    EXPECT_FALSE(zo_obj_is_true(call0(make_class("Z", {}, {{"__len__", F(ret_zero)}}))));
    EXPECT_FALSE(zo_obj_is_true(call0(make_class("B", {}, {{"__bool__", F([](size_t, const zo_obj_t *) {
                                                              return zo_const_false;
                                                          })}}))));
    EXPECT_EQ(raised([&] { zo_obj_len(plain); }), "TypeError: object of type 'P' has no len()");
    zo_obj_t int_bad = call0(make_class("IB", {}, {{"__int__", F([](size_t, const zo_obj_t *) { return Q("x"); })}}));
    // The MAYBE form may report that an object has no integer value, but an __int__ that exists
    // and returns a string is still a TypeError.
    EXPECT_EQ(raised([&] { zo_unary_op(ZO_UNARY_OP_INT_MAYBE, int_bad); }), "TypeError: ");
}

TEST_F(Classes, SubscrCallAndIteration) {
    static zo_obj_t last_set[2];
    zo_obj_t c = make_class("C", {},
                            {{"__getitem__", F([](size_t, const zo_obj_t *a) { return a[1]; })},
                             {"__setitem__", F([](size_t, const zo_obj_t *a) {
                                  last_set[0] = a[1];
                                  last_set[1] = a[2];
                                  return I(99);
                              })},
                             {"__call__", F(ret_args_tuple)},
                             {"__iter__", F([](size_t, const zo_obj_t *) {
                                  zo_obj_t items[2] = {I(1), I(2)};
                                  return zo_getiter(zo_obj_new_list(2, items), nullptr);
                              })}});
    zo_obj_t o = call0(c);
    // The third argument selects the operation: ZO_OBJ_SENTINEL loads, ZO_OBJ_NULL deletes, and
    // another object is stored.
    EXPECT_EQ(zo_obj_subscr(o, I(4), ZO_OBJ_SENTINEL), I(4));
    EXPECT_EQ(zo_obj_subscr(o, I(4), I(5)), zo_const_none) << "a store returns None, whatever __setitem__ returned";
    EXPECT_EQ(last_set[1], I(5));
    // C defines __getitem__ and __setitem__ but no __delitem__, so only the deletion fails.
    EXPECT_EQ(raised([&] { zo_obj_subscr(o, I(4), ZO_OBJ_NULL); }),
              "TypeError: 'C' object doesn't support item deletion");
    zo_obj_t args[3] = {I(1), I(2), I(3)};
    EXPECT_EQ(repr(zo_call_function_n_kw(o, 3, 0, args)), "(1, 2, 3)");
    EXPECT_TRUE(zo_obj_is_callable(o));
    // __iter__ returns the iterator of a new list, and zo_getiter hands out that iterator, so the
    // first item is the list's 1.
    zo_obj_t it = zo_getiter(o, nullptr);
    EXPECT_EQ(zo_iternext(it), I(1));

    zo_obj_t plain = call0(make_class("P", {}));
    EXPECT_FALSE(zo_obj_is_callable(plain));
    EXPECT_EQ(raised([&] { call0(plain); }), "TypeError: 'P' object isn't callable");
}

TEST_F(Classes, GetattrFallback) {
    zo_obj_t g = call0(make_class("G", {}, {{"__getattr__", F([](size_t, const zo_obj_t *a) { return a[1]; })}}));
    EXPECT_EQ(str(attr(g, "anything")), "anything");
    zo_obj_t dest[2];
    // dest is not initialised, so the call has to write ZO_OBJ_NULL itself when it finds nothing.
    // If __getattr__ answered for __get__, an instance of G stored in a class would be taken for a
    // descriptor.
    zo_load_method_maybe(g, ZO_QSTR___get__, dest);
    EXPECT_EQ(dest[0], ZO_OBJ_NULL) << "not asked for descriptor probes";
}

// ---- Descriptors ----

zo_obj_t prop_get(size_t, const zo_obj_t *a) { return zo_obj_new_tuple(1, &a[0]); }
// Receives (instance, value) and leaves the value under another name. Writing back to the
// property's own name would call the setter again without end.
zo_obj_t prop_set(size_t, const zo_obj_t *a) {
    zo_store_attr(a[0], q("stored"), a[1]);
    return zo_const_none;
}

TEST_F(Classes, Property) {
    zo_obj_t getter = F(prop_get);
    zo_obj_t p = zo_call_function_1(T(&zo_type_property), getter);
    // property(None) stands for a property without a getter: "ro" exists in the class, but reading
    // it raises.
    zo_obj_t c = make_class("C", {}, {{"p", p}, {"ro", zo_call_function_1(T(&zo_type_property), zo_const_none)}});
    // Creating the class notices the property among its members and sets this flag, which marks
    // instances whose attribute access may have to call an accessor.
    EXPECT_TRUE(ZO_OBJ_TO_PTR<zo_obj_type_t>(c)->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS);
    zo_obj_t o = call0(c);
    EXPECT_EQ(repr(attr(o, "p")), "(" + repr(o) + ",)");
    EXPECT_EQ(raised([&] { attr(o, "ro"); }), "AttributeError: unreadable attribute");
    EXPECT_EQ(raised([&] { zo_store_attr(o, q("p"), I(1)); }), "AttributeError: can't set attribute 'p'");

    // setter() gives a new property; the original keeps its None setter
    zo_obj_t p2 = zo_call_function_1(attr(p, "setter"), F(prop_set));
    EXPECT_NE(p2, p);
    // Index 1 of the property's accessors is the setter. It must still be None in p, as p goes on
    // being used below.
    EXPECT_EQ(zo_obj_property_get(p)[1], zo_const_none);
    // Replacing p in the existing class changes what o does, since the property is looked up in
    // the class at each store.
    zo_store_attr(c, q("p"), p2);
    zo_store_attr(o, q("p"), I(8));
    EXPECT_EQ(raised([&] { attr(o, "stored"); }), "") << "the setter ran";

    // properties arriving after a subclass was made could not reach it
    zo_obj_t a = make_class("A", {});
    // The new class itself is not needed; making it is what marks A as subclassed, and that makes
    // the next store fail.
    make_class("B", {a});
    EXPECT_EQ(raised([&] { zo_store_attr(a, q("x"), p); }),
              "AttributeError: can't add special method to already-subclassed class");
    zo_obj_t lone = make_class("Lone", {});
    // Lone has no subclasses, so the accessor flag can still be added after creation, and
    // instances made later honour the property.
    zo_store_attr(lone, q("x"), p);
    EXPECT_TRUE(ZO_OBJ_TO_PTR<zo_obj_type_t>(lone)->flags & ZO_TYPE_FLAG_SPECIAL_ACCESSORS);
    EXPECT_EQ(repr(attr(call0(lone), "x")).substr(0, 7), "(<Lone ");
}

TEST_F(Classes, DescriptorProtocolAndSetName) {
    static std::string log;
    // The static log outlives one run of the test, so it has to be emptied before the class below
    // writes to it.
    log.clear();
    // __get__ receives (descriptor, instance, class) and returns the last two as a tuple. In
    // __set__ and __set_name__ a[2] is the third argument: the value and the attribute name.
    zo_obj_t desc_cls = make_class(
        "D", {},
        {{"__get__", F([](size_t n, const zo_obj_t *a) { return zo_obj_new_tuple(n - 1, a + 1); })},
         {"__set__", F([](size_t, const zo_obj_t *a) { log += "set " + repr(a[2]) + ";"; return zo_const_none; })},
         {"__set_name__", F([](size_t, const zo_obj_t *a) { log += "name " + str(a[2]) + ";"; return zo_const_none; })}});
    zo_obj_t nested = make_class("Nested", {}, {{"__get__", F(ret_one)}});
    zo_obj_t owner = make_class("O", {}, {{"d", call0(desc_cls)}, {"k", nested}});
    EXPECT_EQ(log, "name d;") << "__set_name__(owner, key) once at class creation";
    zo_obj_t o = call0(owner);
    std::string got = repr(attr(o, "d"));
    EXPECT_EQ(got, "(" + repr(o) + ", <class 'O'>)") << "__get__(instance, type(instance))";
    zo_store_attr(o, q("d"), I(4));
    // The earlier text is still there once, so neither the read nor the store called __set_name__
    // again.
    EXPECT_EQ(log, "name d;set 4;");
    EXPECT_EQ(attr(o, "k"), nested) << "a class attribute that is a class is not a descriptor";
}

TEST_F(Classes, StaticAndClassMethods) {
    zo_obj_t sm = zo_call_function_1(T(&zo_type_staticmethod), F(ret_args_tuple));
    zo_obj_t cm = zo_call_function_1(T(&zo_type_classmethod), F(ret_self));
    zo_obj_t a = make_class("A", {}, {{"s", sm}, {"c", cm}});
    zo_obj_t b = make_class("B", {a});
    zo_obj_t args[2] = {I(1), I(2)};
    // ret_args_tuple drops the first argument it gets. With (1, 2) passed through unchanged the
    // result is (2,); had the instance been added in front it would be (1, 2).
    EXPECT_EQ(repr(zo_call_function_n_kw(attr(call0(b), "s"), 2, 0, args)), "(2,)") << "no self added";
    EXPECT_EQ(call0(attr(b, "c")), b) << "the class asked about, not the one defining it";
    EXPECT_EQ(call0(attr(call0(b), "c")), b);
    // staticmethod takes exactly one callable. Its argument count is checked before anything is
    // wrapped.
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(T(&zo_type_staticmethod), 2, 0, args); }),
              "TypeError: function takes 1 positional arguments but 2 were given");
}

// ---- super and object ----

TEST_F(Classes, Super) {
    zo_obj_t a = make_class("A", {}, {{"f", F([](size_t, const zo_obj_t *) { return Q("A.f"); })}});
    zo_obj_t b = make_class("B", {a}, {{"f", F([](size_t, const zo_obj_t *) { return Q("B.f"); })}});
    zo_obj_t o = call0(b);
    // super takes the class to start after, then the instance. Looking up f skips B and reaches
    // A.f, although o's own class defines f.
    zo_obj_t sargs[2] = {b, o};
    zo_obj_t s = zo_call_function_n_kw(T(&zo_type_super), 2, 0, sargs);
    EXPECT_EQ(str(call0(attr(s, "f"))), "A.f");
    EXPECT_EQ(repr(s), "<super: <class 'B'>, " + repr(o) + ">");
    EXPECT_EQ(call0(attr(s, "__init__")), zo_const_none) << "falls back to object.__init__";

    zo_obj_t bad[2] = {I(1), o};
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(T(&zo_type_super), 2, 0, bad); }),
              "TypeError: first argument to super() must be type");
    // Here the first argument is a type, but o is not an instance of it, so the pair is refused.
    zo_obj_t unrelated[2] = {T(&zo_type_list), o};
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(T(&zo_type_super), 2, 0, unrelated); }), "TypeError: ");
    EXPECT_EQ(raised([&] { zo_store_attr(s, q("f"), I(1)); }), "AttributeError: can't set attribute 'f'");
}

TEST_F(Classes, ObjectMethods) {
    zo_obj_t o = call0(T(&zo_type_object));
    // The first 15 characters are compared, which leaves out the address that changes from run to
    // run.
    EXPECT_EQ(repr(o).substr(0, 15), "<object object ");
    EXPECT_EQ(raised([] { zo_obj_t one = I(1); zo_call_function_n_kw(T(&zo_type_object), 1, 0, &one); }),
              "TypeError: function takes 0 positional arguments but 1 were given");
    zo_obj_t inst = call0(make_class("A", {}));
    // Read from object as plain functions, so the instance has to be passed as the first argument
    // in the calls below.
    zo_obj_t setattr_ = zo_load_attr(T(&zo_type_object), ZO_QSTR___setattr__);
    zo_obj_t delattr_ = zo_load_attr(T(&zo_type_object), ZO_QSTR___delattr__);
    zo_obj_t sargs[3] = {inst, Q("v"), I(2)};
    zo_call_function_n_kw(setattr_, 3, 0, sargs);
    EXPECT_EQ(attr(inst, "v"), I(2));
    zo_call_function_2(delattr_, inst, Q("v"));
    // The attribute was just removed, so the same call now fails. The message names neither the
    // class nor the attribute, unlike a failed load.
    EXPECT_EQ(raised([&] { zo_call_function_2(delattr_, inst, Q("v")); }), "AttributeError: no such attribute");
    EXPECT_EQ(raised([&] { zo_call_function_2(delattr_, inst, I(1)); }), "TypeError: ");
    // o is a bare object(), not an instance of a user class, so it has nowhere to keep attributes.
    zo_obj_t nargs[3] = {o, Q("v"), I(2)};
    EXPECT_EQ(raised([&] { zo_call_function_n_kw(setattr_, 3, 0, nargs); }), "TypeError: arg must be user-type");
}

// ---- Subclass tests ----

TEST_F(Classes, IsSubclass) {
    zo_obj_t a = make_class("A", {});
    zo_obj_t b = make_class("B", {a});
    // A is reached through C's second base and then B, so the subclass test has to follow more
    // than the first base.
    zo_obj_t c = make_class("C", {T(&zo_type_list), b});
    zo_obj_t pair[2] = {T(&zo_type_int), a};
    // For a tuple one match is enough: int does not match C, but A does.
    zo_obj_t tup = zo_obj_new_tuple(2, pair);
    EXPECT_TRUE(zo_obj_is_subclass(c, a));
    EXPECT_TRUE(zo_obj_is_subclass(c, T(&zo_type_list)));
    EXPECT_TRUE(zo_obj_is_subclass(c, tup));
    EXPECT_TRUE(zo_obj_is_subclass(T(&zo_type_int), T(&zo_type_object)));
    EXPECT_FALSE(zo_obj_is_subclass(a, b));
    EXPECT_EQ(raised([&] { zo_obj_is_subclass(a, I(1)); }),
              "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
}

// ---- Native bases ----

TEST_F(Classes, NativeSubobjectMadeAfterInit) {
    // __init__ does not call super().__init__(): the list is built from the same arguments
    zo_obj_t l = make_class("L", {T(&zo_type_list)}, {{"__init__", F(ret_none)}});
    zo_obj_t items[2] = {I(1), I(2)};
    zo_obj_t src = zo_obj_new_list(2, items);
    // ret_none leaves the list unmade, so after __init__ returns the class call builds it from
    // src, the same argument __init__ got.
    zo_obj_t o = zo_call_function_1(l, src);
    EXPECT_EQ(repr(o), "[1, 2]");
    EXPECT_EQ(zo_obj_len(o), I(2));
    zo_obj_t native = zo_obj_cast_to_native_base(o, &zo_type_list);
    ASSERT_TRUE(zo_obj_is_type(native, &zo_type_list));
    // The append goes through the instance, and native, fetched earlier, shows the change. The
    // cast thus gives the list itself and not a copy.
    zo_call_function_1(attr(o, "append"), I(3));
    EXPECT_EQ(repr(native), "[1, 2, 3]") << "native methods work on the sub-object";
    // A native base the class does not have gives ZO_OBJ_NULL and no exception, so a caller has to
    // test the result.
    EXPECT_EQ(zo_obj_cast_to_native_base(o, &zo_type_dict), ZO_OBJ_NULL);
    EXPECT_EQ(zo_obj_cast_to_native_base(call0(make_class("P", {})), &zo_type_object), ZO_OBJ_NULL);
    EXPECT_EQ(raised([&] { zo_call_function_2(attr(l, "append"), o, I(4)); }),
              "TypeError: self must be of type list, not L")
        << "a native method read through the class checks its self";
}

TEST_F(Classes, PlaceholderIsNeverHandedOut) {
    // __init__ touches the list before super().__init__(): a clear error, not a bad object
    zo_obj_t early = make_class("Early", {T(&zo_type_list)}, {{"__init__", F([](size_t, const zo_obj_t *a) {
                                                                    zo_call_function_1(zo_load_attr(a[0], q("append")), I(1));
                                                                    return zo_const_none;
                                                                })}});
    EXPECT_EQ(raised([&] { call0(early); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
    zo_obj_t cast_early = make_class("CastEarly", {T(&zo_type_list)}, {{"__init__", F([](size_t, const zo_obj_t *a) {
                                                                            // The cast made from C is guarded in the same way as
                                                                            // attribute access; its result is ignored because
                                                                            // the call is expected to raise.
                                                                            zo_obj_cast_to_native_base(a[0], &zo_type_list);
                                                                            return zo_const_none;
                                                                        })}});
    EXPECT_EQ(raised([&] { call0(cast_early); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");

    // with super().__init__(...) first, it works and the sub-object has the given arguments
    static zo_obj_t cls_late;
    // The lambda reads cls_late when it runs, not when it is created. It is called after this
    // assignment, so super() receives the finished class.
    cls_late = make_class("Late", {T(&zo_type_list)}, {{"__init__", F([](size_t, const zo_obj_t *a) {
                                                             zo_obj_t sargs[2] = {cls_late, a[0]};
                                                             zo_obj_t s = zo_call_function_n_kw(T(&zo_type_super), 2, 0, sargs);
                                                             zo_obj_t one = I(1);
                                                             zo_call_function_1(zo_load_attr(s, ZO_QSTR___init__),
                                                                                zo_obj_new_list(1, &one));
                                                             zo_call_function_1(zo_load_attr(a[0], q("append")), I(2));
                                                             return zo_const_none;
                                                         })}});
    // The call passes no arguments, so the 1 can only come from the list given to
    // super().__init__() and the 2 from the append after it.
    EXPECT_EQ(repr(call0(cls_late)), "[1, 2]");
}

TEST_F(Classes, ExceptionSubclass) {
    zo_obj_t e = make_class("MyError", {T(&zo_type_ValueError)});
    zo_obj_t msg = Q("bad");
    zo_obj_t o = zo_call_function_n_kw(e, 1, 0, &msg);
    EXPECT_TRUE(zo_obj_is_exception_instance(o));
    EXPECT_TRUE(zo_obj_is_exception_type(e));
    // The match has to accept a subclass instance where the native ValueError is named, as an
    // except clause would.
    EXPECT_TRUE(zo_obj_exception_match(o, T(&zo_type_ValueError)));
    EXPECT_EQ(repr(o), "MyError('bad',)");
    EXPECT_EQ(str(o), "bad");
    EXPECT_EQ(print_as(o, PRINT_EXC), "MyError: bad");
    EXPECT_EQ(repr(attr(o, "args")), "('bad',)") << "native attributes come from the sub-object";
    // The native exception has no "code" attribute, so the new value is kept by the instance of
    // the subclass.
    zo_store_attr(o, q("code"), I(3));
    EXPECT_EQ(attr(o, "code"), I(3));
    // The instance itself is raised, and it prints under its own class name with the message held
    // by its native part.
    EXPECT_EQ(raised([&] { nlr_raise(o); }), "MyError: bad");
}

} // namespace

// Unit tests of the hash maps, dicts and sets: probing, removal marking, growth, fixed and
// ordered maps, and the dict and set types' methods and operators.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/zoprint.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

// ---- Values ----

zo_obj_t I(zo_int_t v) { return ZO_OBJ_NEW_SMALL_INT(v); }
zo_obj_t Q(const char *s) { return ZO_OBJ_NEW_QSTR(qstr_from_str(s)); }

// A str object that is not interned, equal to the qstr of the same text.
zo_obj_t heap_str(const char *s) {
    // Only the header object comes from the VM heap. The text is borrowed from the caller, so `s`
    // must outlive the object; the tests pass string literals and a static word table.
    zo_obj_str_t *o = static_cast<zo_obj_str_t *>(m_malloc(sizeof(zo_obj_str_t)));
    o->base.type = &zo_type_str;
    // The hash is left at 0 instead of being computed. The lookups below still have to match this
    // object with the qstr of the same text, so a caller need not fill the field in.
    o->hash = 0;
    o->len = strlen(s);
    o->data = reinterpret_cast<const byte *>(s);
    return ZO_OBJ_FROM_PTR(o);
}

// Builds the list object field by field, without calling the list type's constructor. Items keep
// their order and duplicates stay, which the set and fromkeys tests depend on.
zo_obj_t list_of(std::initializer_list<zo_obj_t> items) {
    zo_obj_list_t *l = static_cast<zo_obj_list_t *>(m_malloc(sizeof(zo_obj_list_t)));
    l->base.type = &zo_type_list;
    l->len = l->alloc = items.size();
    // The extra element keeps the request above zero bytes, so `list_of({})` still gets a real
    // block. It is not counted in `len` or `alloc`.
    l->items = static_cast<zo_obj_t *>(m_malloc(sizeof(zo_obj_t) * (items.size() + 1)));
    size_t i = 0;
    for (zo_obj_t o : items) {
        l->items[i++] = o;
    }
    return ZO_OBJ_FROM_PTR(l);
}

zo_obj_t pair(zo_obj_t a, zo_obj_t b) {
    zo_obj_t items[2] = {a, b};
    return zo_obj_new_tuple(2, items);
}

// A key type whose hash the test controls and observes: equal when ids are equal; the
// hash counts its calls and can be made to raise after a number of them.
struct probe_key_t {
    // Must stay the first field: an object's type is read through a pointer to its base, as
    // call_fun does for functions.
    zo_obj_base_t base;
    // Equality looks at `id` and probing at `hash`, and nothing here ties the two together. A
    // caller must give equal ids equal hashes or a lookup may miss the key. Different ids may
    // share a hash to force a collision.
    zo_int_t id;
    zo_int_t hash;
};
// Global, so it runs on across maps and tests. SetUp clears it, and a test that counts from a
// certain point sets it to 0 itself.
int probe_hash_calls = 0;
int probe_hash_raise_after = -1; // -1: never
// Declared ahead of its definition because of a cycle: probe_binary_op compares against this
// type's address, while the definition below names probe_binary_op.
extern const zo_obj_type_t probe_key_type;

// Answers the hash operation only. ZO_OBJ_NULL for other operations tells the runtime that they
// are not supported.
zo_obj_t probe_unary_op(zo_unary_op_t op, zo_obj_t o) {
    if (op != ZO_UNARY_OP_HASH) {
        return ZO_OBJ_NULL;
    }
    // The test comes before the increment, so the setting is the number of hashes that succeed.
    // With 2, the calls that find the counter at 0 and 1 return normally and the third raises; the
    // raising call is not counted.
    if (probe_hash_raise_after >= 0 && probe_hash_calls >= probe_hash_raise_after) {
        zo_raise_msg(&zo_type_RuntimeError, ZO_ERROR_TEXT_NULL);
    }
    ++probe_hash_calls;
    return I(ZO_OBJ_TO_PTR<probe_key_t>(o)->hash);
}
// Two probe keys are compared by id. A probe key is never reported equal to an object of another
// type: those pairs get ZO_OBJ_NULL, so a probe key with id 3 and the small int 3 stay separate
// keys.
zo_obj_t probe_binary_op(zo_binary_op_t op, zo_obj_t a, zo_obj_t b) {
    if (op != ZO_BINARY_OP_EQUAL || !zo_obj_is_type(b, &probe_key_type)) {
        return ZO_OBJ_NULL;
    }
    return zo_obj_new_bool(ZO_OBJ_TO_PTR<probe_key_t>(a)->id == ZO_OBJ_TO_PTR<probe_key_t>(b)->id);
}
ZO_DEFINE_CONST_OBJ_TYPE(probe_key_type, ZO_QSTR_object, ZO_TYPE_FLAG_NONE, unary_op, probe_unary_op, binary_op,
                         probe_binary_op);

// Each call makes a new object. Looking up a second key with the same id therefore cannot succeed
// by pointer comparison and has to go through the hash and equality hooks above.
zo_obj_t probe_key(zo_int_t id, zo_int_t hash) {
    probe_key_t *k = static_cast<probe_key_t *>(m_malloc(sizeof(probe_key_t)));
    k->base.type = &probe_key_type;
    k->id = id;
    k->hash = hash;
    return ZO_OBJ_FROM_PTR(k);
}

// ---- Exceptions ----

size_t exc_n_args(zo_obj_t exc) { return ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc)->args->len; }
// Reads the first argument without checking the count, so use it only when the exception is known
// to carry at least one; exc_n_args gives the number.
zo_obj_t exc_arg0(zo_obj_t exc) { return ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc)->args->items[0]; }

// ---- Calling methods the way the runtime does: through the type's locals table ----

// Arguments in a fixed array: nothing here needs a destructor, since a raise jumps over it.
struct args_t {
    // Room for eight objects, including the self or type that prepend puts in front, so a call can
    // pass at most seven of its own. Only the first `n` entries hold values.
    zo_obj_t v[8];
    size_t n = 0;
    args_t(std::initializer_list<zo_obj_t> items = {}) {
        for (zo_obj_t o : items) {
            v[n++] = o;
        }
    }
    args_t prepend(zo_obj_t first) const {
        // The braces select the initializer-list constructor, so `out` starts with `first` at
        // index 0 and `n` equal to 1, and the loop appends from index 1. The original is
        // untouched.
        args_t out{first};
        for (size_t i = 0; i < n; ++i) {
            out.v[out.n++] = v[i];
        }
        return out;
    }
};

// Picks the C signature from the function object's type. A variable-argument function gets a count
// and an array, with a keyword map if it takes one; anything else is read as a fixed-argument
// function. Here `a` must already contain self.
zo_obj_t call_fun(zo_obj_t fun, const args_t &a, zo_map_t *kw) {
    const zo_obj_type_t *t = ZO_OBJ_TO_PTR<zo_obj_base_t>(fun)->type;
    if (t == &zo_type_fun_builtin_var) {
        const zo_obj_fun_builtin_var_t *f = ZO_OBJ_TO_PTR<zo_obj_fun_builtin_var_t>(fun);
        // The lowest bit of the signature says that the function takes keywords. Such a function
        // receives a map even when the caller gave none, so an empty fixed one on the stack stands
        // in for a null `kw`. Without the bit, `kw` is ignored.
        if (f->sig & 1) {
            zo_map_t empty;
            zo_map_init_fixed_table(&empty, 0, nullptr);
            return f->fun.kw(a.n, a.v, kw != nullptr ? kw : &empty);
        }
        return f->fun.var(a.n, a.v);
    }
    const zo_obj_fun_builtin_fixed_t *f = ZO_OBJ_TO_PTR<zo_obj_fun_builtin_fixed_t>(fun);
    // The count includes self: `call(s, "pop")` arrives with 1 and `call(s, "add", {I(5)})` with
    // 2. Every other count goes to the three-argument form, so a fixed function must be called
    // with one to three objects in total.
    switch (a.n) {
        case 1:
            return f->fun._1(a.v[0]);
        case 2:
            return f->fun._2(a.v[0], a.v[1]);
        default:
            return f->fun._3(a.v[0], a.v[1], a.v[2]);
    }
}

// Searches just this type's own table, not any base type, and returns ZO_OBJ_NULL for an unknown
// name. The frozenset test uses that to show that `add` is absent. The const cast is needed
// because zo_map_lookup takes a mutable map; a plain lookup does not add or remove.
zo_obj_t method_of(const zo_obj_type_t *t, const char *name) {
    zo_map_t *locals = const_cast<zo_map_t *>(&ZO_OBJ_TYPE_GET_SLOT(t, locals_dict)->map);
    zo_map_elem_t *elem = zo_map_lookup(locals, Q(name), ZO_MAP_LOOKUP);
    return elem == nullptr ? ZO_OBJ_NULL : elem->value;
}

// Finds the method by the type of `self` and passes `self` as the first argument. A misspelled or
// absent name marks the test as failed and yields ZO_OBJ_NULL, so the caller runs on with that
// value.
zo_obj_t call(zo_obj_t self, const char *name, const args_t &args = {}, zo_map_t *kw = nullptr) {
    zo_obj_t fun = method_of(zo_obj_get_type(self), name);
    if (fun == ZO_OBJ_NULL) {
        ADD_FAILURE() << "no method " << name;
        return ZO_OBJ_NULL;
    }
    return call_fun(fun, args.prepend(self), kw);
}

// A class method called on a type: dict.fromkeys(...).
zo_obj_t call_on_type(const zo_obj_type_t *t, const char *name, const args_t &args) {
    // The table holds a class method wrapper, not the function itself. The function inside is
    // called with the type as its first argument, which is how one fromkeys can build either a
    // dict or an ordered dict.
    zo_obj_t cm = method_of(t, name);
    EXPECT_TRUE(zo_obj_is_type(cm, &zo_type_classmethod));
    return call_fun(ZO_OBJ_TO_PTR<zo_rom_obj_static_class_method_t>(cm)->fun, args.prepend(ZO_OBJ_FROM_PTR(t)), nullptr);
}

// `args` holds the positional arguments followed by a name and a value for each keyword, so every
// keyword takes two entries. With a list, `Q("y")` and `I(3)` and `n_kw` of 1, the positional
// count is 3 - 2 * 1 = 1.
zo_obj_t make(const zo_obj_type_t *t, const args_t &args = {}, size_t n_kw = 0) {
    return ZO_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.n - 2 * n_kw, n_kw, args.v);
}

// Calls the left operand's slot directly. A ZO_OBJ_NULL result, meaning that the type does not
// handle the operands, reaches the test as it is, where the runtime would go on to its fallbacks
// or raise.
zo_obj_t binop(zo_binary_op_t op, zo_obj_t a, zo_obj_t b) {
    return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(a), binary_op)(op, a, b);
}

// `value` selects the operation: ZO_OBJ_SENTINEL loads, ZO_OBJ_NULL deletes, and any other object
// is stored under `index`.
zo_obj_t subscr(zo_obj_t o, zo_obj_t index, zo_obj_t value) {
    return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(o), subscr)(o, index, value);
}

// ---- Printing ----

void capture_strn(void *data, const char *s, size_t n) { static_cast<std::string *>(data)->append(s, n); }

std::string repr(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR) {
    std::string out;
    // The printer emits its text in pieces and capture_strn appends each one to `out`, so the
    // order of the calls forms the result.
    zo_print_t p{&out, capture_strn};
    zo_obj_print_helper(&p, o, kind);
    return out;
}

// The keys a dict iterates, in order, as small ints.
std::vector<zo_int_t> int_keys(zo_obj_t dict) {
    std::vector<zo_int_t> out;
    // The cursor carries the position from one call to the next and must start at 0. A null
    // element marks the end. The keys have to be small ints, since they are unpacked without a
    // type check.
    size_t cur = 0;
    zo_map_elem_t *e;
    while ((e = dict_iter_next(ZO_OBJ_TO_PTR<zo_obj_dict_t>(dict), &cur)) != nullptr) {
        out.push_back(ZO_OBJ_SMALL_INT_VALUE(e->key));
    }
    return out;
}

zo_obj_t dict_of(std::initializer_list<std::pair<zo_int_t, zo_int_t>> items, const zo_obj_type_t *t = &zo_type_dict) {
    zo_obj_t d = make(t);
    for (auto [k, v] : items) {
        // Pairs are stored in the order written, which becomes the iteration order when `t` is the
        // ordered dict type.
        zo_obj_dict_store(d, I(k), I(v));
    }
    return d;
}

zo_obj_t set_of(std::initializer_list<zo_int_t> items, const zo_obj_type_t *t = &zo_type_set) {
    zo_obj_t s = make(t);
    for (zo_int_t v : items) {
        // Writes to the underlying table instead of calling `add`, so the same helper can fill a
        // frozenset, which has no such method.
        zo_set_lookup(&ZO_OBJ_TO_PTR<zo_obj_set_t>(s)->set, I(v), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return s;
}

std::set<zo_int_t> set_contents(zo_obj_t s) {
    std::set<zo_int_t> out;
    zo_set_t *set = &ZO_OBJ_TO_PTR<zo_obj_set_t>(s)->set;
    // Walks the raw slots and skips the empty and deleted ones, so the result does not depend on
    // how the table was filled. Items must be small ints.
    for (size_t i = 0; i < set->alloc; ++i) {
        if (zo_set_slot_is_filled(set, i)) {
            out.insert(ZO_OBJ_SMALL_INT_VALUE(set->table[i]));
        }
    }
    // Checks the set's own counter as a side effect. A key stored twice would collapse in `out`,
    // and a missed counter update would leave `used` off; either makes the sizes differ.
    EXPECT_EQ(out.size(), set->used);
    return out;
}

class MapTest : public vm_test<1 << 20, 0, vm_start_t::QSTRS> {
  protected:
    void SetUp() override {
        vm_test::SetUp();
        // The probe settings are globals, so a test that ended with raising switched on would
        // otherwise break hashing in the next one.
        probe_hash_calls = 0;
        probe_hash_raise_after = -1;
    }
};

// ---- Hash maps ----

TEST_F(MapTest, TableGrowsThroughTheSizeListOnlyWhenFull) {
    for (bool qstr_keys : {true, false}) {
        zo_map_t map;
        zo_map_init(&map, 0);
        std::vector<size_t> sizes;
        for (int i = 0; i < 13; ++i) {
            std::string name = "key" + std::to_string(i);
            // Integer keys are spread out as multiples of 7, while the other round uses interned
            // names. Growth has to follow the same sizes for both, although only the qstr round
            // keeps the qstr-only flag.
            zo_obj_t key = qstr_keys ? Q(name.c_str()) : I(i * 7);
            // The lookup inserts only the key and returns its entry; storing the value is up to
            // the caller. The same pattern is used throughout the map tests.
            zo_map_lookup(&map, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
            if (sizes.empty() || sizes.back() != map.alloc) {
                sizes.push_back(map.alloc);
            }
            EXPECT_EQ(map.used, static_cast<size_t>(i + 1));
        }
        // Each new size appears when a key meets a full table: the 3rd key turns 2 into 4, the 5th
        // gives 6, and so on up to the 13th, which no longer fits in 12 and moves the table to 17.
        // Thirteen keys are just enough to see that last jump.
        EXPECT_EQ(sizes, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17})) << "qstr keys: " << qstr_keys;
        EXPECT_EQ(map.all_keys_are_qstrs, qstr_keys ? 1u : 0u);
    }
}

TEST_F(MapTest, SizesBeyondTheListGrowByHalfAndOddAndNeverWrap) {
    EXPECT_EQ(zo_map_get_hash_alloc_greater_or_equal_to(0), 0u);
    EXPECT_EQ(zo_map_get_hash_alloc_greater_or_equal_to(13), 17u);
    EXPECT_EQ(zo_map_get_hash_alloc_greater_or_equal_to(54907), 54907u);
    // 54907 is still returned unchanged, but one more is past the list: 54908 plus its half,
    // 27454, is 82362, and setting the lowest bit gives 82363.
    EXPECT_EQ(zo_map_get_hash_alloc_greater_or_equal_to(54908), (54908u + 27454u) | 1u);
    // Adding half of such a request would pass the top of size_t, so the result is held at
    // SIZE_MAX instead of wrapping to a small number.
    EXPECT_EQ(zo_map_get_hash_alloc_greater_or_equal_to(SIZE_MAX - 10), SIZE_MAX);

    // A table whose byte size does not fit a size_t is a MemoryError, not a small block.
    zo_map_t map;
    // A map entry holds a key and a value and is larger than four bytes, so the byte size of
    // SIZE_MAX / 4 entries cannot be represented. The set case below works the same way with one
    // object per slot, hence the larger count.
    zo_obj_t exc = raised_by([&] { zo_map_init(&map, SIZE_MAX / 4); });
    EXPECT_EQ(exc_type(exc), &zo_type_MemoryError);
    zo_set_t set;
    exc = raised_by([&] { zo_set_init(&set, SIZE_MAX / 2); });
    EXPECT_EQ(exc_type(exc), &zo_type_MemoryError);
}

TEST_F(MapTest, QstrOnlyMapFindsEqualHeapStrAndRejectsOtherKeysWithoutHashing) {
    zo_map_t map;
    zo_map_init(&map, 0);
    zo_map_lookup(&map, Q("alpha"), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    zo_map_lookup(&map, Q("beta"), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    ASSERT_TRUE(map.all_keys_are_qstrs);

    // The heap string is a different object from the interned key, so a match by identity is not
    // enough: the map must recognise equal text even while it holds only qstrs.
    zo_map_elem_t *e = zo_map_lookup(&map, heap_str("beta"), ZO_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(2));
    EXPECT_EQ(zo_map_lookup(&map, heap_str("gamma"), ZO_MAP_LOOKUP), nullptr);

    EXPECT_EQ(zo_map_lookup(&map, I(1), ZO_MAP_LOOKUP), nullptr);
    // A probe key records whether its hash was asked for. Plain lookup and removal are both tried,
    // and the counter checked below must still be 0 after them.
    EXPECT_EQ(zo_map_lookup(&map, probe_key(1, 1), ZO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(zo_map_lookup(&map, probe_key(1, 1), ZO_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(probe_hash_calls, 0) << "a non-string key was hashed in a qstr-only map";
    EXPECT_EQ(map.used, 2u);

    // Removing through an equal heap str removes the interned key.
    e = zo_map_lookup(&map, heap_str("alpha"), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    // The returned entry still carries the value after the removal, which lets a caller such as a
    // pop take it without a lookup beforehand.
    EXPECT_EQ(e->value, I(1));
    EXPECT_EQ(zo_map_lookup(&map, Q("alpha"), ZO_MAP_LOOKUP), nullptr);

    // Adding a non-qstr key ends the shortcut; the key is then found.
    zo_map_lookup(&map, I(1), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(zo_map_lookup(&map, I(1), ZO_MAP_LOOKUP)->value, I(3));
}

// With small int keys in a 6-slot table, key k starts probing at slot k % 6.
TEST_F(MapTest, RemovalMarksEmptyOrDeletedByTheNextSlotAndInsertionReusesFirstDeleted) {
    zo_map_t map;
    zo_map_init(&map, 6);
    auto add = [&](zo_int_t k) { zo_map_lookup(&map, I(k), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k * 10); };
    auto slot = [&](size_t i) { return map.table[i].key; };
    add(1);
    add(7); // collides with 1, lands in slot 2
    ASSERT_EQ(slot(1), I(1));
    ASSERT_EQ(slot(2), I(7));

    // Slot 3 is empty, so removing 7 from slot 2 leaves it empty; the value stays readable.
    zo_map_elem_t *e = zo_map_lookup(&map, I(7), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Removal returns a pointer into the table, not a copy. Its key has been cleared but the value
    // is there until the slot is used again, so read it before the next insertion.
    ASSERT_EQ(e, &map.table[2]);
    EXPECT_EQ(e->value, I(70));
    EXPECT_EQ(slot(2), ZO_OBJ_NULL);

    // Slot 2 is live again, so removing 1 leaves a deleted marker that 7's probe passes.
    add(7);
    zo_map_lookup(&map, I(1), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Key 7 also starts at slot 1 and sits in slot 2. If slot 1 became empty, a search for 7 would
    // stop there and report it missing; the marker says to keep going.
    EXPECT_EQ(slot(1), ZO_OBJ_SENTINEL);
    ASSERT_NE(zo_map_lookup(&map, I(7), ZO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(map.used, 1u);

    // A new key on the same path takes the first deleted slot, not the empty slot 3.
    add(13);
    // 13 % 6 is 1, so the probe meets the marker in slot 1, passes 7 in slot 2 and reaches the
    // empty slot 3. Only there is it certain that 13 is absent, and the remembered slot 1 is then
    // used.
    EXPECT_EQ(slot(1), I(13));
    EXPECT_EQ(slot(3), ZO_OBJ_NULL);

    // Removal in the last slot looks at slot 0 after wrapping.
    add(5);
    add(11); // wraps to slot 0
    ASSERT_EQ(slot(0), I(11));
    zo_map_lookup(&map, I(5), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    // The slot after 5 is (5 + 1) % 6 = 0, which holds 11. 11 also starts at slot 5, so slot 5 has
    // to stay passable for the lookup that follows.
    EXPECT_EQ(slot(5), ZO_OBJ_SENTINEL);
    EXPECT_EQ(zo_map_lookup(&map, I(11), ZO_MAP_LOOKUP)->value, I(110));
    // Negative hashes probe from their unsigned value.
    add(-1);
    // In C++ a signed -1 % 6 is -1, which is no slot index; taking the remainder of the unsigned
    // value keeps the start within the table.
    EXPECT_EQ(zo_map_lookup(&map, I(-1), ZO_MAP_LOOKUP)->value, I(-10));
}

TEST_F(MapTest, FullTableReusesDeletedSlotBeforeGrowing) {
    zo_map_t map;
    zo_map_init(&map, 6);
    for (zo_int_t k = 0; k < 6; ++k) {
        zo_map_lookup(&map, I(k), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    EXPECT_EQ(map.alloc, 6u) << "a hash table fills up to 100% before it grows";
    zo_map_lookup(&map, I(2), ZO_MAP_LOOKUP_REMOVE_IF_FOUND); // next slot live: deleted marker
    ASSERT_EQ(map.table[2].key, ZO_OBJ_SENTINEL);
    // No empty slot anywhere: the new key goes to the remembered deleted slot.
    zo_map_lookup(&map, I(9), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(9);
    // 9 % 6 is 3, so the probe runs through slots 3, 4, 5, 0 and 1, all live, and meets the marker
    // in slot 2. Reusing it keeps the table at six slots.
    EXPECT_EQ(map.alloc, 6u);
    EXPECT_EQ(map.table[2].key, I(9));
    // A missing key is not found in a table without any empty slot.
    EXPECT_EQ(zo_map_lookup(&map, I(100), ZO_MAP_LOOKUP), nullptr);
    zo_map_lookup(&map, I(100), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(100);
    // The table now has six live keys and no deleted slot to reuse, so adding 100 moves it to the
    // next size. Every key is placed again by its remainder modulo 8, and the loop below checks
    // that none was lost. Key 2 is left out because it was removed.
    EXPECT_EQ(map.alloc, 8u);
    for (zo_int_t k : {0, 1, 3, 4, 5, 9, 100}) {
        ASSERT_NE(zo_map_lookup(&map, I(k), ZO_MAP_LOOKUP), nullptr) << k;
        EXPECT_EQ(zo_map_lookup(&map, I(k), ZO_MAP_LOOKUP)->value, I(k));
    }
}

TEST_F(MapTest, FailedGrowthLeavesTheMapUnchanged) {
    // Out of heap, and a key whose hash raises while the table is rebuilt.
    for (bool hash_raises : {false, true}) {
        zo_map_t map;
        zo_map_init(&map, 2);
        // Two keys fill the two-slot table, so adding the third must rebuild it. All three are
        // created up front because nothing can be allocated once the heap is locked.
        zo_obj_t k1 = probe_key(1, 1), k2 = probe_key(2, 2), k3 = probe_key(3, 3);
        zo_map_lookup(&map, k1, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
        zo_map_lookup(&map, k2, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
        zo_map_elem_t *table = map.table;
        if (hash_raises) {
            probe_hash_calls = 0;
            // The allowance is spent on k3 when the add begins and on the first old key placed in
            // the new table. The hash of the second old key then raises, with the rebuild half
            // done.
            probe_hash_raise_after = 2; // the new key and the first re-added one
        } else {
            gc_lock(); // every allocation fails
        }
        zo_obj_t exc = raised_by([&] { zo_map_lookup(&map, k3, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
        if (!hash_raises) {
            gc_unlock();
        }
        // Must be switched off before the lookups below: they hash k1 and k2, and the counter has
        // already reached the limit, so they would raise as well.
        probe_hash_raise_after = -1;
        EXPECT_EQ(exc_type(exc), hash_raises ? &zo_type_RuntimeError : &zo_type_MemoryError);
        // The same table pointer, size and count show that the old table is given up only after
        // the new one is complete, so a raise midway loses nothing.
        EXPECT_EQ(map.table, table);
        EXPECT_EQ(map.alloc, 2u);
        EXPECT_EQ(map.used, 2u);
        EXPECT_EQ(zo_map_lookup(&map, k1, ZO_MAP_LOOKUP)->value, I(1));
        EXPECT_EQ(zo_map_lookup(&map, k2, ZO_MAP_LOOKUP)->value, I(2));
    }
}

// Random adds, removals and lookups against a model, through many growths and with long
// chains of deleted markers, with collections along the way; keys collide often.
TEST_F(MapTest, HashMapAndSetAgreeWithAModelUnderRandomOperations) {
    zo_map_t map;
    zo_map_init(&map, 0);
    zo_set_t set;
    zo_set_init(&set, 0);
    std::map<zo_int_t, zo_int_t> model;
    uint32_t rng = 12345;
    // A small generator with a fixed seed, so a failing step number can be reproduced. It steps
    // the state and then returns 15 bits taken from above the lowest 16.
    auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 16) & 0x7fff; };
    for (int step = 0; step < 20000; ++step) {
        zo_int_t k = next() % 300 - 100;
        // Keys divisible by 3 are probe keys whose hash is reduced modulo 17, which crowds many
        // ids onto few hashes and gives long probe chains. Both the kind and the hash depend on
        // `k` alone, so the same `k` always names the same key, though through a new object.
        zo_obj_t key = (k % 3 == 0) ? probe_key(k, k % 17) : I(k);
        switch (next() % 3) {
            case 0:
                zo_map_lookup(&map, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(step);
                zo_set_lookup(&set, key, ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                model[k] = step;
                break;
            case 1: {
                zo_map_elem_t *e = zo_map_lookup(&map, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
                zo_obj_t s = zo_set_lookup(&set, key, ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = model.find(k);
                ASSERT_EQ(e != nullptr, it != model.end()) << "step " << step;
                ASSERT_EQ(s != ZO_OBJ_NULL, it != model.end()) << "step " << step;
                if (it != model.end()) {
                    // The value is the step at which the key was last added, so this also catches
                    // an entry that was found but belongs to another key or to an older add.
                    ASSERT_EQ(e->value, I(it->second));
                    model.erase(it);
                }
                break;
            }
            default: {
                zo_map_elem_t *e = zo_map_lookup(&map, key, ZO_MAP_LOOKUP);
                auto it = model.find(k);
                ASSERT_EQ(e != nullptr, it != model.end()) << "step " << step;
                ASSERT_EQ(zo_set_lookup(&set, key, ZO_MAP_LOOKUP) != ZO_OBJ_NULL, it != model.end());
                if (e != nullptr) {
                    ASSERT_EQ(e->value, I(it->second));
                }
            }
        }
        ASSERT_EQ(map.used, model.size());
        ASSERT_EQ(set.used, model.size());
        if (step % 500 == 0) {
            gc_collect(); // tables and keys are reachable only through the two structures
        }
    }
    // Counts the filled slots one by one. The checks in the loop compare only the `used` counter,
    // which could agree with the model while the table itself did not.
    size_t live = 0;
    for (size_t i = 0; i < map.alloc; ++i) {
        live += zo_map_slot_is_filled(&map, i);
    }
    EXPECT_EQ(live, model.size());
}

// ---- Ordered and fixed maps ----

TEST_F(MapTest, OrderedMapKeepsInsertionOrderShiftsOnRemovalAndGrowsByFour) {
    zo_map_t map;
    zo_map_init(&map, 0);
    // Set while the map is still empty, because it changes how entries are laid out: in sequence
    // from index 0 instead of by hash.
    map.is_ordered = 1;
    std::vector<size_t> sizes;
    for (zo_int_t k : {50, 40, 30, 20, 10, 60, 70, 80, 90}) {
        zo_map_lookup(&map, I(k), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k + 1);
        if (sizes.empty() || sizes.back() != map.alloc) {
            sizes.push_back(map.alloc);
        }
    }
    // The first four keys fill the first table, the fifth (10) makes it 8 and the ninth (90) makes
    // it 12.
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 8, 12}));

    zo_map_elem_t *e = zo_map_lookup(&map, I(40), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);
    // 40 was at index 1 of nine entries. The seven after it move down one place, leaving eight
    // live at indexes 0 to 7, so index 8 is free to hold the removed value.
    ASSERT_EQ(e, &map.table[8]) << "the removed entry is handed back just past the new end";
    EXPECT_EQ(e->key, ZO_OBJ_NULL);
    EXPECT_EQ(e->value, I(41));
    zo_map_lookup(&map, I(40), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(0);
    zo_map_lookup(&map, I(50), ZO_MAP_LOOKUP_REMOVE_IF_FOUND);

    // Wraps the map in a dict object on the stack so that int_keys can walk it. The struct copy
    // shares the same table, so both are used only for reading from here on.
    zo_obj_dict_t d = {{&zo_type_ordereddict}, map};
    // 40 was removed and added again, so it comes last instead of returning to its old place, and
    // 50 is gone from the front.
    EXPECT_EQ(int_keys(ZO_OBJ_FROM_PTR(&d)), (std::vector<zo_int_t>{30, 20, 10, 60, 70, 80, 90, 40}));
    EXPECT_EQ(map.used, 8u);
}

const zo_rom_map_elem_t fixed_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_get), ZO_ROM_INT(1)},
    {ZO_ROM_QSTR(ZO_QSTR_keys), ZO_ROM_INT(2)},
};
ZO_DEFINE_CONST_DICT(fixed_dict, fixed_table);

TEST_F(MapTest, FixedMapIsReadableButRefusesChanges) {
    zo_obj_t d = ZO_OBJ_FROM_PTR(&fixed_dict);
    zo_map_t *map = zo_obj_dict_get_map(d);
    EXPECT_EQ(zo_map_lookup(map, Q("keys"), ZO_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(zo_map_lookup(map, heap_str("get"), ZO_MAP_LOOKUP)->value, I(1));
    EXPECT_EQ(zo_obj_dict_get(d, Q("get")), I(1));

    // Through the dict layer: TypeError without a message, and nothing changes.
    std::vector<std::function<void()>> changes = {
        [&] { zo_obj_dict_store(d, Q("x"), I(1)); },
        [&] { zo_obj_dict_delete(d, Q("get")); },
        [&] { subscr(d, Q("get"), I(5)); },
        [&] { call(d, "pop", {Q("get")}); },
        [&] { call(d, "popitem"); },
        [&] { call(d, "clear"); },
        [&] { call(d, "setdefault", {Q("y")}); },
        [&] { call(d, "update", {d}); },
    };
    // Each change must be refused for what it is, not for its effect: updating `d` from itself
    // would alter nothing, yet it has to raise too.
    for (size_t i = 0; i < changes.size(); ++i) {
        zo_obj_t exc = raised_by(changes[i]);
        ASSERT_EQ(exc_type(exc), &zo_type_TypeError) << "change " << i;
        EXPECT_EQ(exc_n_args(exc), 0u);
    }
    EXPECT_EQ(map->used, 2u);
    // The pointer still leads to the constant array, so no attempt replaced the table with a heap
    // copy.
    EXPECT_EQ(map->table, reinterpret_cast<const zo_map_elem_t *>(fixed_table));

    // A copy is an ordinary dict.
    zo_obj_t c = zo_obj_dict_copy(d);
    // The copy does not inherit the refusal to change: the store succeeds and the two fixed
    // entries become three.
    zo_obj_dict_store(c, Q("x"), I(3));
    EXPECT_EQ(zo_obj_dict_len(c), 3u);
}

TEST_F(MapTest, ChangingAFixedMapDirectlyIsAnInternalError) {
    zo_map_t map;
    // Keys and values alternate in one flat array, and the count passed below is in pairs, so 1
    // covers both objects. Being local to the test, the static is filled when the body first runs,
    // after SetUp; at namespace scope `Q` would run before the fixture has started.
    static const zo_obj_t pairs[] = {Q("get"), I(1)};
    zo_map_init_fixed_table(&map, 1, pairs);
    EXPECT_EQ(zo_map_lookup(&map, Q("get"), ZO_MAP_LOOKUP)->value, I(1));
    // A death test runs its statement in a child process, so this process and its map survive and
    // the removal can be tried next.
    EXPECT_DEATH(zo_map_lookup(&map, Q("new"), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND), "");
    EXPECT_DEATH(zo_map_lookup(&map, Q("get"), ZO_MAP_LOOKUP_REMOVE_IF_FOUND), "");
}

TEST_F(MapTest, ClearAndDeinitResetAsDocumented) {
    zo_map_t map;
    zo_map_init(&map, 4);
    map.is_ordered = 1;
    zo_map_lookup(&map, I(1), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    zo_map_clear(&map);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_TRUE(map.is_ordered) << "clearing keeps the ordering";
    zo_map_lookup(&map, I(2), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    // The cleared map can be used again without another init. Four slots is the first step of an
    // ordered map, where a hash map would start with two, so the size also shows that ordering is
    // in effect.
    EXPECT_EQ(map.alloc, 4u);
    zo_map_deinit(&map);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.alloc, 0u);
}

// ---- Sets ----

TEST_F(MapTest, SetLookupKindsAddRemoveAndToggle) {
    zo_set_t set;
    zo_set_init(&set, 0);
    // Nothing has been allocated yet; a lookup in a set with no slots has to report a missing key
    // and not compute a slot from a size of 0.
    EXPECT_EQ(zo_set_lookup(&set, I(1), ZO_MAP_LOOKUP), ZO_OBJ_NULL);
    EXPECT_EQ(zo_set_lookup(&set, I(1), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(zo_set_lookup(&set, I(1), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(set.used, 1u);
    // Qstrs are hashed like any key, so an equal heap str finds them.
    zo_set_lookup(&set, Q("name"), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // The result is the stored key, not the object used for the search.
    EXPECT_EQ(zo_set_lookup(&set, heap_str("name"), ZO_MAP_LOOKUP), Q("name"));
    // Kind 3 removes what is there and adds what is not.
    EXPECT_EQ(zo_set_lookup(&set, I(1), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(1));
    EXPECT_EQ(zo_set_lookup(&set, I(1), ZO_MAP_LOOKUP), ZO_OBJ_NULL);
    // The toggling kind returns the key whether it removed it or added it, so the return value
    // alone does not tell which happened; the plain lookups after each call do.
    EXPECT_EQ(zo_set_lookup(&set, I(2), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(2));
    EXPECT_EQ(zo_set_lookup(&set, I(2), ZO_MAP_LOOKUP), I(2));
    EXPECT_EQ(zo_set_lookup(&set, I(3), ZO_MAP_LOOKUP_REMOVE_IF_FOUND), ZO_OBJ_NULL);
    EXPECT_EQ(set.used, 2u);

    // remove_first takes keys in table order and marks slots as lookups do.
    zo_set_t s6;
    zo_set_init(&s6, 6);
    for (zo_int_t k : {4, 10, 1}) { // 10 collides with 4 and lands in slot 5
        zo_set_lookup(&s6, I(k), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(zo_set_remove_first(&s6), I(1));
    // Slot 2 is empty, so no probe can depend on passing slot 1 and it becomes empty again. When 4
    // is removed below, its neighbour 10 is live and a marker is needed.
    EXPECT_EQ(s6.table[1], ZO_OBJ_NULL);
    EXPECT_EQ(zo_set_remove_first(&s6), I(4));
    EXPECT_EQ(s6.table[4], ZO_OBJ_SENTINEL) << "slot 5 is live";
    EXPECT_EQ(zo_set_lookup(&s6, I(10), ZO_MAP_LOOKUP), I(10));
    EXPECT_EQ(zo_set_remove_first(&s6), I(10));
    EXPECT_EQ(zo_set_remove_first(&s6), ZO_OBJ_NULL);
    EXPECT_EQ(s6.used, 0u);
}

TEST_F(MapTest, SetAlgebraMatchesAModel) {
    // Every ordered pair of these is tried, 36 in all, covering empty operands, equal ones,
    // subsets in both directions, partial overlap and the disjoint {1} and {3}.
    const std::vector<std::set<zo_int_t>> samples = {{}, {1}, {1, 2, 3}, {2, 3, 4, 5}, {3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    auto build = [](const std::set<zo_int_t> &m, const zo_obj_type_t *t) {
        zo_obj_t s = make(t);
        for (zo_int_t v : m) {
            zo_set_lookup(&ZO_OBJ_TO_PTR<zo_obj_set_t>(s)->set, I(v), ZO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        return s;
    };
    auto as_list = [](const std::set<zo_int_t> &m) {
        zo_obj_t l = list_of({});
        zo_obj_list_t *lp = ZO_OBJ_TO_PTR<zo_obj_list_t>(l);
        // Replaces the block from list_of with one large enough for every item twice, plus one so
        // that an empty model still asks for a real block.
        lp->items = static_cast<zo_obj_t *>(m_malloc(sizeof(zo_obj_t) * (2 * m.size() + 1)));
        for (zo_int_t v : m) { // each item twice: duplicates must not matter
            lp->items[lp->len++] = I(v);
            lp->items[lp->len++] = I(v);
        }
        return l;
    };
    for (const auto &a : samples) {
        for (const auto &b : samples) {
            std::set<zo_int_t> uni, inter, diff, sym;
            // The standard algorithms need sorted input, which std::set supplies. For {1, 2, 3}
            // and {2, 3, 4, 5} they give the union {1, 2, 3, 4, 5}, intersection {2, 3},
            // difference {1} and symmetric difference {1, 4, 5}.
            std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(uni, uni.end()));
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(inter, inter.end()));
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(diff, diff.end()));
            std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(sym, sym.end()));
            // std::includes asks whether its first range contains the second, so `b` goes first to
            // test that `a` is a subset.
            bool sub = std::includes(b.begin(), b.end(), a.begin(), a.end());
            bool sup = std::includes(a.begin(), a.end(), b.begin(), b.end());

            zo_obj_t sa = build(a, &zo_type_set), fb = build(b, &zo_type_frozenset), lb = as_list(b);
            // Operators (right operand a frozenset) and methods (right operand a list).
            EXPECT_EQ(set_contents(binop(ZO_BINARY_OP_OR, sa, fb)), uni);
            EXPECT_EQ(set_contents(binop(ZO_BINARY_OP_AND, sa, fb)), inter);
            EXPECT_EQ(set_contents(binop(ZO_BINARY_OP_SUBTRACT, sa, fb)), diff);
            EXPECT_EQ(set_contents(binop(ZO_BINARY_OP_XOR, sa, fb)), sym);
            EXPECT_EQ(set_contents(call(sa, "union", {lb})), uni);
            EXPECT_EQ(set_contents(call(sa, "intersection", {lb})), inter);
            EXPECT_EQ(set_contents(call(sa, "difference", {lb})), diff);
            EXPECT_EQ(set_contents(call(sa, "symmetric_difference", {lb})), sym);
            EXPECT_EQ(binop(ZO_BINARY_OP_LESS_EQUAL, sa, fb), zo_obj_new_bool(sub));
            // The strict comparisons differ from the inclusive ones only for equal operands: {3}
            // <= {3} holds and {3} < {3} does not.
            EXPECT_EQ(binop(ZO_BINARY_OP_LESS, sa, fb), zo_obj_new_bool(sub && a != b));
            EXPECT_EQ(binop(ZO_BINARY_OP_MORE_EQUAL, sa, fb), zo_obj_new_bool(sup));
            EXPECT_EQ(binop(ZO_BINARY_OP_MORE, sa, fb), zo_obj_new_bool(sup && a != b));
            EXPECT_EQ(binop(ZO_BINARY_OP_EQUAL, sa, fb), zo_obj_new_bool(a == b));
            EXPECT_EQ(call(sa, "issubset", {lb}), zo_obj_new_bool(sub));
            EXPECT_EQ(call(sa, "issuperset", {lb}), zo_obj_new_bool(sup));
            EXPECT_EQ(call(sa, "isdisjoint", {lb}), zo_obj_new_bool(inter.empty()));
            EXPECT_EQ(set_contents(sa), a) << "the operands are left alone";

            // In-place forms change the left set itself.
            const std::pair<const char *, const std::set<zo_int_t> *> updates[] = {
                {"update", &uni}, {"intersection_update", &inter}, {"difference_update", &diff},
                {"symmetric_difference_update", &sym}};
            for (auto [name, expected] : updates) {
                // A new left operand for each form, since the previous one has been changed.
                zo_obj_t s = build(a, &zo_type_set);
                call(s, name, {lb});
                EXPECT_EQ(set_contents(s), *expected) << name;
            }
            const std::pair<zo_binary_op_t, const std::set<zo_int_t> *> inplace[] = {
                {ZO_BINARY_OP_INPLACE_OR, &uni}, {ZO_BINARY_OP_INPLACE_AND, &inter},
                {ZO_BINARY_OP_INPLACE_SUBTRACT, &diff}, {ZO_BINARY_OP_INPLACE_XOR, &sym}};
            for (auto [op, expected] : inplace) {
                zo_obj_t s = build(a, &zo_type_set);
                // The operator must return the very object it was given. An equal new set would
                // leave other references to `s` without the update.
                EXPECT_EQ(binop(op, s, fb), s);
                EXPECT_EQ(set_contents(s), *expected) << static_cast<int>(op);
            }
        }
    }
}

TEST_F(MapTest, SetOperandsThatAreTheSetItself) {
    zo_obj_t s = set_of({1, 2, 3});
    EXPECT_EQ(set_contents(call(s, "difference", {s})), (std::set<zo_int_t>{}));
    EXPECT_EQ(set_contents(call(s, "symmetric_difference", {s})), (std::set<zo_int_t>{}));
    EXPECT_EQ(set_contents(call(s, "intersection", {s})), (std::set<zo_int_t>{1, 2, 3}));
    call(s, "update", {s});
    // Also shows that the three calls above built new sets and left `s` alone. The two updates
    // here read and change the same table, so the implementation must not lose its place or skip
    // keys.
    EXPECT_EQ(set_contents(s), (std::set<zo_int_t>{1, 2, 3}));
    call(s, "symmetric_difference_update", {s});
    EXPECT_EQ(set_contents(s), (std::set<zo_int_t>{}));
}

TEST_F(MapTest, FrozensetHashAndTheDifferencesFromSet) {
    zo_obj_t f1 = set_of({1, 2, 3, 40}, &zo_type_frozenset);
    zo_obj_t f2 = set_of({40, 3, 2, 1}, &zo_type_frozenset);
    // Goes to the type's slot directly, so an unhashable object shows up as ZO_OBJ_NULL and not as
    // a raised exception.
    auto hash = [](zo_obj_t o) { return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(o), unary_op)(ZO_UNARY_OP_HASH, o); };
    // Equal sets must hash alike whatever order their items were inserted in, since that order can
    // change the slots when keys collide.
    EXPECT_EQ(hash(f1), hash(f2));
    EXPECT_NE(hash(f1), hash(set_of({1, 2, 3}, &zo_type_frozenset)));
    EXPECT_EQ(hash(set_of({1}, &zo_type_set)), ZO_OBJ_NULL) << "a set is unhashable";
    // Tried both ways round, because the left operand's type does the comparing and the two types
    // could disagree.
    EXPECT_TRUE(zo_obj_equal(set_of({1, 2}), set_of({2, 1}, &zo_type_frozenset)));
    EXPECT_TRUE(zo_obj_equal(set_of({2, 1}, &zo_type_frozenset), set_of({1, 2})));

    // Results take the left operand's type; frozenset has no in-place form of its own.
    EXPECT_TRUE(zo_obj_is_type(binop(ZO_BINARY_OP_OR, f1, set_of({9})), &zo_type_frozenset));
    EXPECT_TRUE(zo_obj_is_type(binop(ZO_BINARY_OP_OR, set_of({9}), f1), &zo_type_set));
    // ZO_OBJ_NULL leaves the operation to the caller, which can fall back to the plain operator
    // and bind the new frozenset, so `f1` itself stays unchanged.
    EXPECT_EQ(binop(ZO_BINARY_OP_INPLACE_OR, f1, set_of({9})), ZO_OBJ_NULL);
    EXPECT_EQ(method_of(&zo_type_frozenset, "add"), ZO_OBJ_NULL);
    // A frozenset cannot change, so its copy may be the same object, and this compares identity.
    EXPECT_EQ(call(f1, "copy"), f1);
    // Operators want sets; other operands are left to the runtime's fallbacks.
    EXPECT_EQ(binop(ZO_BINARY_OP_OR, f1, list_of({I(1)})), ZO_OBJ_NULL);
    EXPECT_EQ(binop(ZO_BINARY_OP_LESS, f1, list_of({I(1)})), ZO_OBJ_NULL);
}

TEST_F(MapTest, SetPopRemoveDiscardAndConstruction) {
    zo_obj_t s = make(&zo_type_set, {list_of({I(3), I(1), I(3)})});
    EXPECT_EQ(set_contents(s), (std::set<zo_int_t>{1, 3}));
    call(s, "discard", {I(7)});
    zo_obj_t exc = raised_by([&] { call(s, "remove", {I(7)}); });
    ASSERT_EQ(exc_type(exc), &zo_type_KeyError);
    EXPECT_EQ(exc_arg0(exc), I(7));
    call(s, "remove", {I(3)});
    call(s, "add", {I(5)});
    // The order of pop follows the table slots, so the two results are collected and compared as a
    // set.
    std::set<zo_int_t> popped;
    popped.insert(ZO_OBJ_SMALL_INT_VALUE(call(s, "pop")));
    popped.insert(ZO_OBJ_SMALL_INT_VALUE(call(s, "pop")));
    EXPECT_EQ(popped, (std::set<zo_int_t>{1, 5}));
    exc = raised_by([&] { call(s, "pop"); });
    EXPECT_EQ(exc_type(exc), &zo_type_KeyError);
    EXPECT_EQ(exc_n_args(exc), 1u);

    zo_obj_t items[] = {I(2), I(2), I(4)};
    EXPECT_EQ(set_contents(zo_obj_new_set(3, items)), (std::set<zo_int_t>{2, 4}));
    // One call takes several operands, and they may be of different types.
    zo_obj_t u = call(set_of({1}), "union", {list_of({I(2)}), set_of({3})});
    EXPECT_EQ(set_contents(u), (std::set<zo_int_t>{1, 2, 3}));
}

TEST_F(MapTest, SetRepr) {
    const std::pair<zo_obj_t, const char *> cases[] = {
        {set_of({}), "set()"},
        {set_of({}, &zo_type_frozenset), "frozenset()"},
        {set_of({7}), "{7}"},
        {set_of({7}, &zo_type_frozenset), "frozenset({7})"},
    };
    for (auto [obj, text] : cases) {
        EXPECT_EQ(repr(obj), text);
    }
    // Either order is accepted, because the printed order follows the slots and not the insertion
    // order.
    std::string two = repr(set_of({1, 2}));
    EXPECT_TRUE(two == "{1, 2}" || two == "{2, 1}") << two;
}

// ---- Dicts ----

TEST_F(MapTest, DictEqualityFollowsTheTypeRules) {
    auto od = [](std::initializer_list<std::pair<zo_int_t, zo_int_t>> items) {
        return dict_of(items, &zo_type_ordereddict);
    };
    // Order matters only between two ordered dicts; plain dicts with swapped pairs are equal. A
    // plain and an ordered dict differ even with the same contents, and both directions are listed
    // because the left type decides.
    const struct {
        zo_obj_t a, b;
        bool equal;
    } cases[] = {
        {dict_of({{1, 2}}), dict_of({{1, 2}}), true},
        {dict_of({{1, 2}, {3, 4}}), dict_of({{3, 4}, {1, 2}}), true},
        {dict_of({{1, 2}}), dict_of({{1, 3}}), false},
        {dict_of({{1, 2}}), dict_of({{1, 2}, {3, 4}}), false},
        {dict_of({{1, 2}}), od({{1, 2}}), false},
        {od({{1, 2}}), dict_of({{1, 2}}), false},
        {od({{1, 2}, {3, 4}}), od({{1, 2}, {3, 4}}), true},
        {od({{1, 2}, {3, 4}}), od({{3, 4}, {1, 2}}), false},
        {dict_of({}), set_of({}), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zo_obj_equal(c.a, c.b), c.equal) << repr(c.a) << " == " << repr(c.b);
    }
}

TEST_F(MapTest, DictUpdateFromItselfPairsAndKeywords) {
    zo_obj_t d = make(&zo_type_dict);
    call(d, "update", {d});
    EXPECT_EQ(zo_obj_dict_len(d), 0u);
    d = dict_of({{1, 2}});
    // With itself as the source, the update would write to the table that it is reading. The one
    // key has to come out once.
    call(d, "update", {d});
    EXPECT_EQ(int_keys(d), (std::vector<zo_int_t>{1}));

    // A pair may be any two-item sequence tried here: one is a tuple, the other a list.
    call(d, "update", {list_of({pair(I(3), I(4)), list_of({I(5), I(6)})})});
    EXPECT_EQ(zo_obj_dict_get(d, I(5)), I(6));
    call(d, "update", {dict_of({{1, 9}})});
    EXPECT_EQ(zo_obj_dict_get(d, I(1)), I(9));

    zo_obj_t kw_pairs[] = {Q("x"), I(10)};
    zo_map_t kw;
    zo_map_init_fixed_table(&kw, 1, kw_pairs);
    call(d, "update", {}, &kw);
    EXPECT_EQ(zo_obj_dict_get(d, Q("x")), I(10));

    // A short pair and a long one must both be rejected. The first list puts a good pair in front,
    // so the check has to be made for each item and not just for the first.
    for (zo_obj_t bad : {list_of({pair(I(1), I(2)), list_of({I(1)})}), list_of({list_of({I(1), I(2), I(3)})})}) {
        zo_obj_t exc = raised_by([&] { call(d, "update", {bad}); });
        EXPECT_EQ(exc_type(exc), &zo_type_ValueError);
    }

    // The constructor takes the same sources: dict([(1, 2)], y=3).
    zo_obj_t c = make(&zo_type_dict, {list_of({pair(I(1), I(2))}), Q("y"), I(3)}, 1);
    EXPECT_EQ(zo_obj_dict_get(c, I(1)), I(2));
    EXPECT_EQ(zo_obj_dict_get(c, Q("y")), I(3));
    // | makes an updated copy, |= updates in place.
    zo_obj_t merged = binop(ZO_BINARY_OP_OR, c, dict_of({{1, 5}}));
    EXPECT_EQ(zo_obj_dict_get(merged, I(1)), I(5));
    // `merged` took the new value for key 1, while `c` still has the old one, so the operator
    // worked on a copy.
    EXPECT_EQ(zo_obj_dict_get(c, I(1)), I(2));
    EXPECT_EQ(binop(ZO_BINARY_OP_INPLACE_OR, c, dict_of({{1, 5}})), c);
    EXPECT_EQ(zo_obj_dict_get(c, I(1)), I(5));
    EXPECT_EQ(binop(ZO_BINARY_OP_OR, c, list_of({})), ZO_OBJ_NULL);
}

TEST_F(MapTest, FromkeysIsAClassMethodAndPresizes) {
    // Iterating a string gives its characters, so "ab" makes the two keys "a" and "b". Without a
    // value argument each is mapped to None.
    zo_obj_t d = call_on_type(&zo_type_dict, "fromkeys", {Q("ab")});
    ASSERT_TRUE(zo_obj_is_type(d, &zo_type_dict));
    EXPECT_EQ(zo_obj_dict_len(d), 2u);
    EXPECT_EQ(zo_obj_dict_get(d, Q("a")), zo_const_none);
    EXPECT_EQ(zo_obj_dict_get(d, Q("b")), zo_const_none);

    zo_obj_t keys = list_of({I(5), I(3), I(5), I(1)});
    zo_obj_t od = call_on_type(&zo_type_ordereddict, "fromkeys", {keys, I(0)});
    ASSERT_TRUE(zo_obj_is_type(od, &zo_type_ordereddict));
    // 5 occurs twice in the list but keeps the place of its first occurrence.
    EXPECT_EQ(int_keys(od), (std::vector<zo_int_t>{5, 3, 1}));
    EXPECT_EQ(zo_obj_dict_get(od, I(3)), I(0));
    // The list has four items but only three distinct keys. The table size of 4 thus comes from
    // the length, known before any key is stored.
    EXPECT_EQ(zo_obj_dict_get_map(call_on_type(&zo_type_dict, "fromkeys", {keys}))->alloc, 4u)
        << "sized from the iterable's length";
}

TEST_F(MapTest, DictGetPopSetdefaultAndMissingKeys) {
    zo_obj_t d = dict_of({{1, 10}});
    EXPECT_EQ(call(d, "get", {I(1)}), I(10));
    EXPECT_EQ(call(d, "get", {I(2)}), zo_const_none);
    EXPECT_EQ(call(d, "get", {I(2), I(7)}), I(7));
    EXPECT_EQ(call(d, "setdefault", {I(2)}), zo_const_none);
    EXPECT_EQ(call(d, "setdefault", {I(3), I(30)}), I(30));
    // The key is present from the line before, so the stored 30 wins and the 99 is dropped.
    EXPECT_EQ(call(d, "setdefault", {I(3), I(99)}), I(30));
    EXPECT_EQ(call(d, "pop", {I(3)}), I(30));
    EXPECT_EQ(call(d, "pop", {I(3), I(8)}), I(8));
    EXPECT_EQ(call(d, "__contains__", {I(1)}), zo_const_true);
    EXPECT_EQ(binop(ZO_BINARY_OP_CONTAINS, d, I(3)), zo_const_false);

    std::vector<std::function<void()>> missing = {
        [&] { call(d, "pop", {I(42)}); },
        [&] { subscr(d, I(42), ZO_OBJ_SENTINEL); },
        [&] { subscr(d, I(42), ZO_OBJ_NULL); },
        [&] { zo_obj_dict_get(d, I(42)); },
    };
    for (auto &f : missing) {
        zo_obj_t exc = raised_by(f);
        // Asserted together with the count below before the argument is read, since exc_arg0 does
        // not check that there is one.
        ASSERT_EQ(exc_type(exc), &zo_type_KeyError);
        ASSERT_EQ(exc_n_args(exc), 1u);
        EXPECT_EQ(exc_arg0(exc), I(42)) << "the key is the exception's argument";
    }
    subscr(d, I(4), I(40));
    EXPECT_EQ(subscr(d, I(4), ZO_OBJ_SENTINEL), I(40));
    subscr(d, I(4), ZO_OBJ_NULL);
    EXPECT_EQ(call(d, "get", {I(4)}), zo_const_none);
}

TEST_F(MapTest, PopitemTakesFirstSlotOfADictAndLastEntryOfAnOrderedDict) {
    zo_obj_t d = make(&zo_type_dict);
    zo_obj_t exc = raised_by([&] { call(d, "popitem"); });
    EXPECT_EQ(exc_type(exc), &zo_type_KeyError);

    // Gives the empty dict a table of exactly six slots, so that keys 4, 2 and 5 land in the slots
    // of the same number.
    zo_map_init(zo_obj_dict_get_map(d), 6);
    for (zo_int_t k : {4, 2, 5}) {
        zo_obj_dict_store(d, I(k), I(k * 10));
    }
    zo_obj_t item = call(d, "popitem");
    zo_obj_tuple_t *t = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(item);
    ASSERT_EQ(t->len, 2u);
    // Slots 0 and 1 are empty, so the first live entry is key 2, although 4 was stored first.
    EXPECT_EQ(t->items[0], I(2));
    EXPECT_EQ(t->items[1], I(20));
    // Slot 3 is empty, so removing key 2 by a map lookup would have left slot 2 empty. Here
    // popitem leaves the marker even so.
    EXPECT_EQ(zo_obj_dict_get_map(d)->table[2].key, ZO_OBJ_SENTINEL) << "the slot becomes deleted";

    zo_obj_t od = dict_of({{4, 1}, {2, 1}, {5, 1}}, &zo_type_ordereddict);
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_tuple_t>(call(od, "popitem"))->items[0], I(5));
    EXPECT_EQ(int_keys(od), (std::vector<zo_int_t>{4, 2}));
}

TEST_F(MapTest, MoveToEndOnOrderedDictOnly) {
    zo_obj_t od = dict_of({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, &zo_type_ordereddict);
    // Without a second argument the key goes to the end: 1, 2, 3, 4 becomes 1, 3, 4, 2. Passing
    // false for `last`, by position or by keyword as below, puts it in front, and the other keys
    // keep their relative order.
    call(od, "move_to_end", {I(2)});
    EXPECT_EQ(int_keys(od), (std::vector<zo_int_t>{1, 3, 4, 2}));
    call(od, "move_to_end", {I(4), zo_const_false});
    EXPECT_EQ(int_keys(od), (std::vector<zo_int_t>{4, 1, 3, 2}));
    zo_obj_t kw_pairs[] = {Q("last"), zo_const_false};
    zo_map_t kw;
    zo_map_init_fixed_table(&kw, 1, kw_pairs);
    call(od, "move_to_end", {I(2)}, &kw);
    EXPECT_EQ(int_keys(od), (std::vector<zo_int_t>{2, 4, 1, 3}));

    zo_obj_t exc = raised_by([&] { call(od, "move_to_end", {I(9)}); });
    EXPECT_EQ(exc_type(exc), &zo_type_KeyError);
    zo_obj_t d = dict_of({{1, 0}});
    // The plain dict does have the method in its table, so the refusal comes from the function
    // itself and is a TypeError even though the key exists.
    exc = raised_by([&] { call(d, "move_to_end", {I(1)}); });
    EXPECT_EQ(exc_type(exc), &zo_type_TypeError);
}

TEST_F(MapTest, DictAndViewRepr) {
    zo_obj_t d = dict_of({{1, 2}});
    zo_obj_dict_store(d, Q("k"), Q("v"));
    std::string r = repr(d);
    EXPECT_TRUE(r == "{1: 2, 'k': 'v'}" || r == "{'k': 'v', 1: 2}") << r;
    zo_obj_t od = dict_of({{3, 4}, {1, 2}}, &zo_type_ordereddict);
    const std::pair<zo_obj_t, const char *> cases[] = {
        {make(&zo_type_dict), "{}"},
        {make(&zo_type_ordereddict), "OrderedDict({})"},
        {od, "OrderedDict({3: 4, 1: 2})"},
        {call(od, "items"), "dict_items([(3, 4), (1, 2)])"},
        {call(od, "keys"), "dict_keys([3, 1])"},
        {call(od, "values"), "dict_values([4, 2])"},
    };
    for (auto [obj, text] : cases) {
        EXPECT_EQ(repr(obj), text);
    }
    EXPECT_EQ(repr(od, PRINT_STR), "OrderedDict({3: 4, 1: 2})");

    // JSON: separators from the extended printer, non-string keys quoted, no type wrapper.
    std::string out;
    // The separators sit behind the basic printer in the same struct. Only `&ext.base` is passed
    // on, so JSON printing has to step from it to the enclosing struct; a bare zo_print_t must not
    // be used with that kind.
    zo_print_ext_t ext = {{&out, capture_strn}, ",", ":"};
    // An ordered dict fixes the order of the two entries, so the output can be compared as one
    // exact string.
    zo_obj_t j = make(&zo_type_ordereddict);
    zo_obj_dict_store(j, I(1), I(2));
    zo_obj_dict_store(j, Q("a"), zo_const_none);
    zo_obj_print_helper(&ext.base, j, PRINT_JSON);
    EXPECT_EQ(out, "{\"1\":2,\"a\":null}");
}

TEST_F(MapTest, ViewsIterateInSlotOrderAndOnlyKeysAnswerIn) {
    zo_obj_t od = dict_of({{3, 30}, {1, 10}}, &zo_type_ordereddict);
    // Items are kept in an array on the stack, where the collector sees them.
    struct drained_t {
        zo_obj_t v[4];
        size_t n = 0;
        bool operator==(std::initializer_list<zo_obj_t> want) const {
            return n == want.size() && std::equal(want.begin(), want.end(), v);
        }
    };
    auto drain = [](zo_obj_t o) {
        drained_t out;
        // The iterator may live in this buffer, so the buffer has to stay in scope until the loop
        // has finished.
        zo_obj_iter_buf_t buf;
        zo_obj_t it = zo_getiter(o, &buf);
        // The bound is tested before the iterator is advanced, so a fifth item would be neither
        // fetched nor written past the array.
        for (zo_obj_t x; out.n < 4 && (x = zo_iternext(it)) != ZO_OBJ_STOP_ITERATION;) {
            out.v[out.n++] = x;
        }
        return out;
    };
    EXPECT_TRUE(drain(od) == (std::initializer_list<zo_obj_t>{I(3), I(1)}));
    EXPECT_TRUE(drain(call(od, "keys")) == (std::initializer_list<zo_obj_t>{I(3), I(1)}));
    EXPECT_TRUE(drain(call(od, "values")) == (std::initializer_list<zo_obj_t>{I(30), I(10)}));
    drained_t items = drain(call(od, "items"));
    ASSERT_EQ(items.n, 2u);
    EXPECT_EQ(ZO_OBJ_TO_PTR<zo_obj_tuple_t>(items.v[1])->items[1], I(10));
    EXPECT_NE(items.v[0], drain(call(od, "items")).v[0]) << "each item is a new tuple";

    zo_obj_t keys = call(od, "keys"), values = call(od, "values"), its = call(od, "items");
    EXPECT_EQ(binop(ZO_BINARY_OP_CONTAINS, keys, I(3)), zo_const_true);
    EXPECT_EQ(binop(ZO_BINARY_OP_CONTAINS, keys, I(30)), zo_const_false);
    // The value view has no membership test of its own. ZO_OBJ_NULL hands the question back to the
    // runtime, unlike a false answer.
    EXPECT_EQ(binop(ZO_BINARY_OP_CONTAINS, values, I(30)), ZO_OBJ_NULL);
    auto unary = [](zo_unary_op_t op, zo_obj_t o) { return ZO_OBJ_TYPE_GET_SLOT(zo_obj_get_type(o), unary_op)(op, o); };
    EXPECT_EQ(unary(ZO_UNARY_OP_LEN, values), I(2));
    // The value view can be hashed, whereas the key and item views below report that they cannot.
    EXPECT_NE(unary(ZO_UNARY_OP_HASH, values), ZO_OBJ_NULL);
    EXPECT_EQ(unary(ZO_UNARY_OP_HASH, keys), ZO_OBJ_NULL);
    EXPECT_EQ(unary(ZO_UNARY_OP_HASH, its), ZO_OBJ_NULL);
    EXPECT_EQ(unary(ZO_UNARY_OP_HASH, od), ZO_OBJ_NULL) << "dicts are unhashable";
    EXPECT_EQ(unary(ZO_UNARY_OP_BOOL, make(&zo_type_dict)), zo_const_false);
}

TEST_F(MapTest, OrderDependsOnlyOnHashesNotOnAddresses) {
    // The same keys, as freshly allocated strings each time, give the same order.
    static const char *const words[] = {"pear", "fig", "apple", "kiwi", "plum", "date", "lime", "yuzu", "sloe"};
    auto order = [] {
        zo_obj_t d = make(&zo_type_dict);
        for (const char *w : words) {
            // The block is dropped on purpose. Its size varies with the word, 160 bytes for "pear"
            // and 128 for "fig", so the strings are not evenly spaced, and what the first run
            // leaves on the heap shifts the second.
            m_malloc(32 * (1 + strlen(w))); // shift later allocations around
            zo_obj_dict_store(d, heap_str(w), I(1));
        }
        std::string out;
        size_t cur = 0;
        for (zo_map_elem_t *e; (e = dict_iter_next(ZO_OBJ_TO_PTR<zo_obj_dict_t>(d), &cur)) != nullptr;) {
            out += repr(e->key);
        }
        return out;
    };
    // Both runs insert the same words in the same sequence, but into different memory. If a
    // pointer entered the hash, the two orders would be likely to differ.
    EXPECT_EQ(order(), order());
}

} // namespace

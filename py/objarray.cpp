// The byte-array family: array.array, bytearray and memoryview (see py/objarray.h).
#include "py/objarray.h"

#include "py/binary.h"
#include "py/objstr.h"
#include "py/zoprint.h"
#include "py/runtime.h"

// Arrays and bytearrays grow by this many elements when full: small enough for a board
// with 256 KiB of RAM, large enough that a loop of appends reallocates rarely.
static constexpr size_t ARRAY_GROW_ELEMS = 8;

// ---- Access helpers ----

static zo_obj_array_t *as_array(zo_obj_t o) { return ZO_OBJ_TO_PTR<zo_obj_array_t>(o); }
// The typecode field also carries flag bits (fixed size on arrays and bytearrays, writable on
// views), so the mask must be applied before the code is compared or used for a size lookup.
static char array_code(const zo_obj_array_t *o) { return static_cast<char>(o->typecode & ZO_ARRAY_CODE_MASK); }
// Sizes are looked up in '@' (native) mode, the same mode used when storage is allocated, so byte
// offsets computed from this agree with the allocation.
static size_t array_elem_size(const zo_obj_array_t *o) { return zo_binary_get_size('@', array_code(o), nullptr); }
// This test decides what `free` means: spare slots after `len` for an array or bytearray, but the
// offset of the first element for a view. Code that touches `free` or indexes `items` directly has
// to know which kind it holds.
static bool is_memoryview(const zo_obj_array_t *o) { return o->base.type == &zo_type_memoryview; }

// The first element of the object: a view starts `free` elements into its storage.
static byte *array_data(const zo_obj_array_t *o) {
    byte *p = static_cast<byte *>(o->items);
    return is_memoryview(o) ? p + o->free * array_elem_size(o) : p;
}

// The native array/bytearray part of obj (itself or the base object of a user subclass
// instance), or null.
static zo_obj_array_t *array_or_bytearray_of(zo_obj_t obj) {
    // Subclass instances must be unwrapped here, because the caller sets a flag in the native
    // struct itself; a plain pointer cast of the instance would write into the wrong object.
    zo_obj_t a = zo_obj_cast_to_native_base(obj, &zo_type_bytearray);
    if (a == ZO_OBJ_NULL) {
        a = zo_obj_cast_to_native_base(obj, &zo_type_array);
    }
    return a == ZO_OBJ_NULL ? nullptr : as_array(a);
}

// Tests the exact types, so an instance of a user subclass does not count as family here, unlike
// in array_or_bytearray_of.
static bool is_array_family(zo_obj_t o) {
    return zo_obj_is_type(o, &zo_type_array) || zo_obj_is_type(o, &zo_type_bytearray) ||
           zo_obj_is_type(o, &zo_type_memoryview);
}

// A code accepted by array() and memoryview.cast(): any element code except the struct-only
// pad and string codes and the internal bytearray code.
static char checked_code(zo_obj_t code_in) {
    size_t len;
    const char *s = zo_obj_str_get_data(code_in, &len);
    // An empty string yields code 0, which the test below rejects together with the excluded
    // codes. The first character alone decides the result.
    char code = len > 0 ? s[0] : 0;
    if (code == 'x' || code == 's' || code == ZO_BYTEARRAY_TYPECODE || code == 0) {
        zo_raise_ValueError(ZO_ERROR_TEXT("bad typecode"));
    }
    zo_binary_get_size('@', code, nullptr); // raises for unknown codes
    return code;
}

// ---- Construction and storage ----

// memcpy that accepts the null storage of an empty object.
static void copy_bytes(void *dest, const void *src, size_t n) {
    if (n > 0) {
        memcpy(dest, src, n);
    }
}

// Builds an object with n zeroed elements and no spare slots. The code is stored without flag
// bits, so the result starts out resizable even when it is derived from a fixed-size object. Zero
// elements give null storage, a state the other helpers have to accept.
static zo_obj_array_t *array_new(const zo_obj_type_t *type, char code, size_t n) {
    size_t size = zo_binary_get_size('@', code, nullptr);
    size_t bytes = zo_size_mul(n, size);
    zo_obj_array_t *o = zo_obj_malloc<zo_obj_array_t>(type);
    o->typecode = static_cast<byte>(code);
    o->free = 0;
    o->len = n;
    o->items = bytes == 0 ? nullptr : m_malloc_without_collect(bytes); // zeroed by the heap
    return o;
}

[[noreturn]] static void raise_fixed_size() {
    zo_raise_RuntimeError(ZO_ERROR_TEXT("Existing exports of data: object cannot be re-sized"));
}

// Called before an operation that may move or shrink storage, since a view keeps a raw pointer to
// it. Operations that leave the length alone, such as storing one element, skip this check and
// still work on an exported object.
static void check_resizable(const zo_obj_array_t *o) {
    if (o->typecode & ZO_ARRAY_FIXED_SIZE) {
        raise_fixed_size();
    }
}

// Reallocates the storage of o to hold exactly n_elems elements. On failure MemoryError is
// raised and o is unchanged. The caller sets len and free.
static void array_realloc(zo_obj_array_t *o, size_t n_elems) {
    // The element count is turned into bytes with the checked multiply; SIZE_MAX is taken as the
    // sign of a size that cannot be allocated and raises before the storage is touched.
    size_t bytes = zo_size_mul(n_elems, array_elem_size(o));
    if (bytes == SIZE_MAX) {
        m_malloc_fail(bytes);
    }
    // Null storage and a zero size are handled apart from the ordinary reallocation, which keeps
    // the rule that an object with zero capacity has null items.
    if (o->items == nullptr) {
        o->items = bytes == 0 ? nullptr : m_malloc_without_collect(bytes);
    } else if (bytes == 0) {
        m_free(o->items);
        o->items = nullptr;
    } else {
        o->items = m_realloc(o->items, bytes);
    }
}

// Makes room for extra more elements after len, reallocating to exactly len + extra when the
// spare slots are too few. Returns where the new elements go.
static byte *array_reserve_exact(zo_obj_array_t *o, size_t extra) {
    // With len 5 and free 2, extra 2 uses up the spare slots and leaves the block where it is,
    // giving len 7 and free 0. Extra 3 reallocates to 8 elements, also with free 0. In the second
    // case pointers taken from items earlier are stale.
    if (extra > o->free) {
        array_realloc(o, zo_size_add(o->len, extra));
        o->free = 0;
    } else {
        o->free -= extra;
    }
    // Computed after the possible move, and before len grows, so that it points just past the old
    // last element.
    byte *end = static_cast<byte *>(o->items) + o->len * array_elem_size(o);
    o->len += extra;
    return end;
}

// After the length dropped by `dropped` elements: count them as spare, or give storage
// back when the spare count would not fit its 24-bit field.
static void array_add_spare(zo_obj_array_t *o, size_t dropped) {
    // The caller has already lowered len, so the old spare slots plus the dropped ones are exactly
    // the unused tail of the block.
    size_t spare = zo_size_add(o->free, dropped);
    if (spare <= ZO_ARRAY_FREE_MAX) {
        o->free = spare;
        return;
    }
    // The last argument forbids moving the block. A null result is ambiguous when len is 0,
    // because nothing remains to be kept, so the test below looks at len first and treats that
    // case as success.
    byte *items = static_cast<byte *>(m_realloc_maybe(o->items, o->len * array_elem_size(o), false));
    if (o->len == 0 || items != nullptr) {
        o->items = o->len == 0 ? nullptr : items;
        o->free = 0;
        return;
    }
    // Shrinking in place cannot fail on this heap; if it ever did, copy into a fresh block.
    byte *fresh = static_cast<byte *>(m_malloc_without_collect(o->len * array_elem_size(o)));
    memcpy(fresh, o->items, o->len * array_elem_size(o));
    m_free(o->items);
    o->items = fresh;
    o->free = 0;
}

// Appends one converted value. A full array of 8 elements is reallocated to 16 with free 8; the
// value goes to index 8, and then len is 9 and free is 7. The sum of len and free stays equal to
// the capacity.
static void array_append_one(zo_obj_array_t *o, zo_obj_t arg) {
    check_resizable(o);
    if (o->free == 0) {
        array_realloc(o, zo_size_add(o->len, ARRAY_GROW_ELEMS)); // the new slots are zeroed
        o->free = ARRAY_GROW_ELEMS;
    }
    // Store first: a value that does not fit leaves the length unchanged.
    zo_binary_set_val_array(array_code(o), o->items, o->len, arg);
    // Reached once the store has succeeded. If the conversion raised, a block that was just
    // enlarged remains valid, with its new slots still counted in free.
    o->len++;
    o->free--;
}

// extend(x): the whole buffer of x taken as elements, or each item of x appended.
static void array_extend_impl(zo_obj_array_t *o, zo_obj_t arg) {
    zo_buffer_info_t info;
    // The buffer test comes first, so bytes are reinterpreted rather than converted: extending an
    // array of 2-byte unsigned elements with the bytes 1, 2 adds the single element 513 (0x0201),
    // while extending it with the list [1, 2] adds two elements.
    if (!zo_get_buffer(arg, &info, ZO_BUFFER_READ)) {
        zo_obj_iter_buf_t iter_buf;
        zo_obj_t iter = zo_getiter(arg, &iter_buf);
        zo_obj_t item;
        // Items go in one by one, so if one of them cannot be converted, those before it stay
        // appended. The resize check is made inside each append, which lets an empty iterable pass
        // even on a fixed-size object.
        while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
            array_append_one(o, item);
        }
        return;
    }
    size_t size = array_elem_size(o);
    // The division rounds down: 5 source bytes make two 2-byte elements and the last byte is not
    // used.
    size_t n = info.len / size;
    // Returning before the resize check makes extending with nothing a no-op on an exported object
    // too.
    if (n == 0) {
        return;
    }
    check_resizable(o);
    // Must be decided before the reservation, which can replace o->items and leave info.buf
    // pointing at the old block.
    bool self_source = info.buf == o->items;
    byte *dest = array_reserve_exact(o, n);
    // Extending with itself: the source moved with the reallocation.
    const byte *src = self_source ? static_cast<const byte *>(o->items) : static_cast<const byte *>(info.buf);
    // For a self-extension n equals the old length, so the source ends exactly where dest begins.
    // The byte count comes from n and not from info.len, which leaves out a trailing partial
    // element.
    memmove(dest, src, n * size);
}

// Fills a fresh array of code from an initializer: raw bytes of a bytes or bytearray, else
// the items of any iterable.
static void array_fill(zo_obj_array_t *o, zo_obj_t init) {
    size_t size = array_elem_size(o);
    // Other buffer objects, an array for instance, go through the iterator path below, so their
    // items are converted by value instead of having their bytes reinterpreted.
    if (zo_obj_is_type(init, &zo_type_bytes) || zo_obj_is_type(init, &zo_type_bytearray)) {
        zo_buffer_info_t info;
        zo_get_buffer_raise(init, &info, ZO_BUFFER_READ);
        // Unlike extend, which rounds down, construction refuses a partial element: 3 bytes for a
        // 2-byte code raise ValueError.
        if (info.len % size != 0) {
            zo_raise_ValueError(ZO_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        size_t n = info.len / size;
        array_realloc(o, n);
        o->len = n;
        copy_bytes(o->items, info.buf, info.len);
        return;
    }
    // The length is a hint for sizing the first allocation. When it is missing, zero or not a
    // small int, the array grows through ordinary appends instead.
    zo_obj_t len_in = zo_obj_len_maybe(init);
    zo_obj_iter_buf_t iter_buf;
    zo_obj_t iter = zo_getiter(init, &iter_buf);
    zo_obj_t item;
    if (len_in != ZO_OBJ_NULL && zo_obj_is_small_int(len_in) && ZO_OBJ_SMALL_INT_VALUE(len_in) > 0) {
        // Known length: allocate once, then fill; a length that lied is corrected below.
        size_t n = static_cast<size_t>(ZO_OBJ_SMALL_INT_VALUE(len_in));
        array_realloc(o, n);
        // The slots are counted as spare until filled, and len and free are updated after every
        // store, so the object is consistent whenever the iterator runs other code or raises.
        o->free = n;
        size_t i = 0;
        // The index test comes first so that no item is fetched without a slot to hold it. With a
        // reported length of 3 and 5 real items, the loop stops after 3 and the append loop below
        // fetches the fourth.
        while (i < n && (item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
            zo_binary_set_val_array(array_code(o), o->items, i, item);
            ++i;
            o->len = i;
            o->free = n - i;
        }
        // The iterator ended early, so it must not be asked again. The unfilled slots stay as
        // spare: a reported length of 5 with 3 items leaves len 3 and free 2.
        if (i < n) {
            return;
        }
    }
    while ((item = zo_iternext(iter)) != ZO_OBJ_STOP_ITERATION) {
        array_append_one(o, item);
    }
}

// ---- Constructors ----

static zo_obj_t array_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 1, 2, false);
    // The code is validated before the array exists, as array_new takes it as given.
    char code = checked_code(args[0]);
    zo_obj_array_t *o = array_new(&zo_type_array, code, 0);
    if (n_args == 2) {
        array_fill(o, args[1]);
    }
    return ZO_OBJ_FROM_PTR(o);
}

// Picks the meaning of the first argument in a fixed order: count, text, buffer, then iterable.
// The order matters because a str also exposes a buffer and would otherwise be accepted without an
// encoding.
static zo_obj_t bytearray_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return zo_obj_new_bytearray(0, nullptr);
    }
    zo_obj_t src = args[0];
    // A bool counts as a number here, so True gives one zero byte.
    if (zo_obj_is_int(src) || zo_obj_is_bool(src)) {
        if (n_args != 1) {
            zo_raise_TypeError(ZO_ERROR_TEXT("wrong number of arguments"));
        }
        zo_int_t n = zo_obj_get_int(src);
        // Checked before the cast to size_t, which would turn -1 into a huge count.
        if (n < 0) {
            zo_raise_ValueError(ZO_ERROR_TEXT("negative count"));
        }
        return zo_obj_new_bytearray_of_zeros(static_cast<size_t>(n));
    }
    if (zo_obj_is_str(src)) {
        if (n_args == 1) {
            zo_raise_TypeError(ZO_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const char *data = zo_obj_str_get_data(src, &len); // the encoding is always UTF-8
        return zo_obj_new_bytearray(len, data);
    }
    if (n_args != 1) {
        zo_raise_TypeError(ZO_ERROR_TEXT("wrong number of arguments"));
    }
    zo_buffer_info_t info;
    // The raw bytes of the source are copied whatever its element code: an array of two 2-byte
    // elements gives a bytearray of length 4.
    if (zo_get_buffer(src, &info, ZO_BUFFER_READ)) {
        return zo_obj_new_bytearray(info.len, info.buf);
    }
    zo_obj_array_t *o = array_new(&zo_type_bytearray, ZO_BYTEARRAY_TYPECODE, 0);
    array_fill(o, src);
    return ZO_OBJ_FROM_PTR(o);
}

// Creates a view without copying storage. The offset is stored in `free`, in elements of typecode
// and not in bytes, and items stays the start of the whole block. obj records the object the view
// was made from, or null when there is none.
static zo_obj_memoryview_t *memoryview_new(byte typecode, size_t nitems, void *items, size_t offset, zo_obj_t obj) {
    zo_obj_memoryview_t *v = zo_obj_malloc<zo_obj_memoryview_t>(&zo_type_memoryview);
    v->array.typecode = typecode;
    v->array.free = offset;
    v->array.len = nitems;
    v->array.items = items;
    v->obj = obj;
    return v;
}

static zo_obj_t memoryview_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    zo_obj_t obj = args[0];
    zo_buffer_info_t info;
    zo_get_buffer_raise(obj, &info, ZO_BUFFER_READ);
    bool writable;
    {
        // Writability is found by asking for a write buffer. The separate struct keeps the probe
        // from overwriting info, whose fields are used below.
        zo_buffer_info_t winfo;
        writable = zo_get_buffer(obj, &winfo, ZO_BUFFER_WRITE);
    }
    char code = static_cast<char>(info.typecode & ZO_ARRAY_CODE_MASK);
    size_t size = zo_binary_get_size('@', code, nullptr);
    byte tc = static_cast<byte>(code | (writable ? ZO_MEMORYVIEW_WRITABLE : 0));
    // A view of a view takes the inner items and offset rather than info.buf, which already
    // includes the offset. Passing both info.buf and inner->free would count the offset twice.
    if (zo_obj_is_type(obj, &zo_type_memoryview)) {
        zo_obj_array_t *inner = as_array(obj);
        return ZO_OBJ_FROM_PTR(memoryview_new(tc, inner->len, inner->items, inner->free, obj));
    }
    zo_obj_array_t *base = array_or_bytearray_of(obj);
    if (base != nullptr) {
        // From here on, append, extend and other length changes of the base raise RuntimeError. No
        // function here clears the flag, so the restriction does not end when the view goes away.
        base->typecode |= ZO_ARRAY_FIXED_SIZE; // the view holds on to this storage
        return ZO_OBJ_FROM_PTR(memoryview_new(tc, base->len, base->items, 0, obj));
    }
    // info.len is in bytes while the view counts elements, hence the division.
    return ZO_OBJ_FROM_PTR(memoryview_new(tc, info.len / size, info.buf, 0, obj));
}

// ---- Printing ----

static void array_print(const zo_print_t *print, zo_obj_t o_in, zo_print_kind_t kind) {
    (void)kind;
    // Elements are read from items without an offset. That holds because the memoryview type
    // record has no print entry, so views do not come here.
    zo_obj_array_t *o = as_array(o_in);
    if (o->base.type == &zo_type_bytearray) {
        zo_print_str(print, "bytearray(b");
        zo_str_print_quoted(print, static_cast<const byte *>(o->items), o->len, true);
        zo_print_str(print, ")");
        return;
    }
    zo_printf(print, "array('%c'", array_code(o));
    // An empty array prints its code alone, as in array('H'), without an empty list.
    if (o->len > 0) {
        zo_print_str(print, ", [");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                zo_print_str(print, ", ");
            }
            zo_obj_print_helper(print, zo_binary_get_val_array(array_code(o), o->items, i), PRINT_REPR);
        }
        zo_print_str(print, "]");
    }
    zo_print_str(print, ")");
}

// ---- Operators ----

static zo_obj_t array_unary_op(zo_unary_op_t op, zo_obj_t o_in) {
    zo_obj_array_t *o = as_array(o_in);
    switch (op) {
        case ZO_UNARY_OP_BOOL:
            return zo_obj_new_bool(o->len != 0);
        case ZO_UNARY_OP_LEN:
            return ZO_OBJ_NEW_SMALL_INT(static_cast<zo_int_t>(o->len));
        default:
            return ZO_OBJ_NULL;
    }
}

// The reduced code of a comparison: lower case, with bytearray counting as 'b'. *is_unsigned
// is set when the code was upper case or bytearray.
static char reduced_code(int code, bool *is_unsigned) {
    code &= ZO_ARRAY_CODE_MASK;
    // Handled before the range test so that a bytearray compares with both byte codes, whatever
    // the value of the internal code.
    if (code == ZO_BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    if (code >= 'A' && code <= 'Z') {
        *is_unsigned = true;
        return static_cast<char>(code - 'A' + 'a');
    }
    return static_cast<char>(code);
}

// Ordering of unsigned elements wider than a byte: the storage is little-endian, so the
// bytes cannot be compared in memory order. Elements are compared as numbers instead, with
// the sequence rule for a common prefix.
static bool compare_unsigned_elems(zo_binary_op_t op, size_t size, const byte *a, size_t alen, const byte *b,
                                   size_t blen) {
    // Elements are compared up to the shorter length. For 2-byte elements, 256 is stored as 00 01
    // and 1 as 01 00, so comparing raw bytes would put 256 first; reading the numbers gives 256 >
    // 1.
    size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; ++i) {
        unsigned long long x = static_cast<unsigned long long>(zo_binary_get_int(size, false, false, a + i * size));
        unsigned long long y = static_cast<unsigned long long>(zo_binary_get_int(size, false, false, b + i * size));
        if (x != y) {
            // The elements differ here, so the strict and the or-equal form of an ordering give
            // the same answer. Equal elements fall through to the length rule, under which [1, 2]
            // orders before [1, 2, 3].
            return op == ZO_BINARY_OP_LESS || op == ZO_BINARY_OP_LESS_EQUAL ? x < y : x > y;
        }
    }
    switch (op) {
        case ZO_BINARY_OP_LESS:
            return alen < blen;
        case ZO_BINARY_OP_LESS_EQUAL:
            return alen <= blen;
        case ZO_BINARY_OP_MORE:
            return alen > blen;
        default: // MORE_EQUAL
            return alen >= blen;
    }
}

static zo_obj_t array_compare(zo_binary_op_t op, zo_obj_array_t *lhs, zo_obj_t rhs_in) {
    if (zo_obj_is_str(rhs_in)) {
        // A str has a buffer too, but text never equals bytes and does not order with them.
        return op == ZO_BINARY_OP_EQUAL ? zo_const_false : ZO_OBJ_NULL;
    }
    zo_buffer_info_t rhs;
    if (!zo_get_buffer(rhs_in, &rhs, ZO_BUFFER_READ)) {
        return zo_const_false;
    }
    bool is_unsigned = false;
    char c1 = reduced_code(lhs->typecode, &is_unsigned);
    char c2 = reduced_code(rhs.typecode, &is_unsigned);
    bool is_float = c1 == 'f' || c1 == 'd' || c1 == 'e';
    // Elements are compared as stored, without conversion, so both codes must reduce to the same
    // letter. Floats are refused because their bytes do not decide equality: 0.0 and -0.0 are
    // equal with different bytes, and a NaN is not equal to itself. Ordering by unsigned value
    // would also misplace negative numbers, so signed codes support equality alone.
    if (c1 != c2 || is_float || (op != ZO_BINARY_OP_EQUAL && !is_unsigned)) {
        zo_raise_NotImplementedError(ZO_ERROR_TEXT_NULL);
    }
    const byte *a = array_data(lhs);
    size_t alen = lhs->len * array_elem_size(lhs);
    size_t size = zo_binary_get_size('@', c1, nullptr);
    // Equality needs no decoding, since equal integers of one size have equal bytes, and single
    // bytes already order correctly in memory. The remaining case, ordering of wider elements,
    // needs the numeric comparison.
    if (op != ZO_BINARY_OP_EQUAL && size > 1) {
        return zo_obj_new_bool(
            compare_unsigned_elems(op, size, a, alen / size, static_cast<const byte *>(rhs.buf), rhs.len / size));
    }
    return zo_obj_new_bool(zo_seq_cmp_bytes(op, a, alen, static_cast<const byte *>(rhs.buf), rhs.len));
}

// A factor for * and *=: integers only.
static bool repeat_factor(zo_obj_t rhs_in, size_t *n) {
    zo_int_t v;
    if (zo_obj_is_float(rhs_in) || !zo_obj_get_int_maybe(rhs_in, &v)) {
        return false;
    }
    *n = v < 0 ? 0 : static_cast<size_t>(v);
    return true;
}

static zo_obj_t array_binary_op(zo_binary_op_t op, zo_obj_t lhs_in, zo_obj_t rhs_in) {
    zo_obj_array_t *lhs = as_array(lhs_in);
    switch (op) {
        case ZO_BINARY_OP_ADD: {
            zo_buffer_info_t rhs;
            if (is_memoryview(lhs) || !zo_get_buffer(rhs_in, &rhs, ZO_BUFFER_READ)) {
                return ZO_OBJ_NULL;
            }
            size_t size = array_elem_size(lhs);
            size_t rhs_n = rhs.len / size;
            // The result takes the type and code of the left operand. The right side contributes
            // its raw bytes, regrouped into elements of that code with a partial last element
            // dropped.
            zo_obj_array_t *r = array_new(lhs->base.type, array_code(lhs), zo_size_add(lhs->len, rhs_n));
            byte *dest = static_cast<byte *>(r->items);
            // copy_bytes is used because either operand, and the result, may be empty with null
            // storage.
            copy_bytes(dest, lhs->items, lhs->len * size);
            copy_bytes(dest + lhs->len * size, rhs.buf, rhs_n * size);
            return ZO_OBJ_FROM_PTR(r);
        }
        case ZO_BINARY_OP_INPLACE_ADD:
            if (is_memoryview(lhs)) {
                return ZO_OBJ_NULL;
            }
            array_extend_impl(lhs, rhs_in);
            return lhs_in;
        case ZO_BINARY_OP_MULTIPLY:
        case ZO_BINARY_OP_REVERSE_MULTIPLY: { // n * a is a * n
            size_t n;
            if (is_memoryview(lhs) || !repeat_factor(rhs_in, &n)) {
                return ZO_OBJ_NULL;
            }
            size_t len = zo_seq_multiply_len(lhs->len, n);
            zo_obj_array_t *r = array_new(lhs->base.type, array_code(lhs), len);
            // An empty result has null items and there is nothing to repeat into it.
            if (len != 0) {
                zo_seq_multiply(lhs->items, array_elem_size(lhs), lhs->len, n, r->items);
            }
            return ZO_OBJ_FROM_PTR(r);
        }
        case ZO_BINARY_OP_INPLACE_MULTIPLY: {
            // A view cannot grow the storage of the object it views: refused (as is * of a
            // view), so the runtime reports the unsupported operand types.
            size_t n;
            if (is_memoryview(lhs) || !repeat_factor(rhs_in, &n)) {
                return ZO_OBJ_NULL;
            }
            size_t old_len = lhs->len;
            size_t len = zo_seq_multiply_len(old_len, n);
            // Covers a factor of 1 and an empty array. It stands before the resize check, so these
            // cases succeed on a fixed-size object.
            if (len == old_len) {
                return lhs_in;
            }
            check_resizable(lhs);
            if (len == 0) {
                // len must be lowered before array_add_spare, which uses it as the number of
                // elements to keep.
                lhs->len = 0;
                array_add_spare(lhs, old_len);
                return lhs_in;
            }
            array_realloc(lhs, len);
            lhs->free = 0;
            // The original elements are the pattern for the copies. Two elements times 3
            // reallocates to 6, then copies the first block to elements 2-3 and 4-5. The base
            // pointer is read after the reallocation because the block may have moved.
            size_t block = old_len * array_elem_size(lhs);
            byte *p = static_cast<byte *>(lhs->items);
            for (size_t i = 1; i < n; ++i) {
                memcpy(p + i * block, p, block);
            }
            // Set last: if the reallocation raises, the object keeps its old length and contents.
            lhs->len = len;
            return lhs_in;
        }
        case ZO_BINARY_OP_CONTAINS: {
            zo_buffer_info_t needle;
            if (zo_get_buffer(rhs_in, &needle, ZO_BUFFER_READ)) {
                // Searching for a run of bytes is offered for bytearray alone. This also makes it
                // correct to use items and len directly below, with no view offset and with one
                // byte per element.
                if (lhs->base.type != &zo_type_bytearray) {
                    return zo_const_false;
                }
                const byte *hay = static_cast<const byte *>(lhs->items);
                size_t hay_len = lhs->len;
                // Answered before the scan, so an empty needle is found even in an empty bytearray
                // and memcmp is not handed null storage.
                if (needle.len == 0) {
                    return zo_const_true;
                }
                // The bound is written as a sum because hay_len - needle.len would wrap around for
                // a needle longer than the data. With 5 bytes and a needle of 2, i runs from 0 to
                // 3.
                for (size_t i = 0; i + needle.len <= hay_len; ++i) {
                    if (memcmp(hay + i, needle.buf, needle.len) == 0) {
                        return zo_const_true;
                    }
                }
                return zo_const_false;
            }
            if (zo_obj_is_int(rhs_in) || zo_obj_is_bool(rhs_in) || zo_obj_is_float(rhs_in)) {
                zo_raise_NotImplementedError(ZO_ERROR_TEXT_NULL);
            }
            return zo_const_false;
        }
        case ZO_BINARY_OP_EQUAL:
        case ZO_BINARY_OP_LESS:
        case ZO_BINARY_OP_LESS_EQUAL:
        case ZO_BINARY_OP_MORE:
        case ZO_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs_in);
        default:
            return ZO_OBJ_NULL;
    }
}

// ---- Subscription ----

// The source of a slice store: elements of the family, or the bytes of a bytes object.
static const byte *slice_source(zo_obj_array_t *target, zo_obj_t value, size_t *src_len) {
    size_t size = array_elem_size(target);
    if (is_array_family(value)) {
        zo_obj_array_t *src = as_array(value);
        // Element sizes must match but codes need not: a signed and an unsigned array of the same
        // width are accepted, and the bits are copied without a range check.
        if (array_elem_size(src) != size) {
            zo_raise_ValueError(ZO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        *src_len = src->len;
        return array_data(src);
    }
    if (zo_obj_is_type(value, &zo_type_bytes)) {
        // A bytes object counts as 1-byte elements, so it can be stored into byte-sized targets
        // but not into wider ones.
        if (size != 1) {
            zo_raise_ValueError(ZO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        size_t len;
        const byte *data = reinterpret_cast<const byte *>(zo_obj_str_get_data(value, &len));
        *src_len = len;
        return data;
    }
    zo_raise_NotImplementedError(ZO_ERROR_TEXT("array/bytes required on right side"));
}

// Replaces the slice with the source elements. A view must receive the same number of elements,
// while an array or bytearray may grow or shrink around the slice. The bounds must lie within the
// object with stop not below start, as the lengths are computed unsigned.
static void array_store_slice(zo_obj_array_t *o, const zo_bound_slice_t *slice, zo_obj_t value) {
    size_t size = array_elem_size(o);
    size_t src_len;
    const byte *src = slice_source(o, value, &src_len);
    size_t start = static_cast<size_t>(slice->start);
    size_t slice_len = static_cast<size_t>(slice->stop - slice->start);
    if (is_memoryview(o)) {
        if (src_len != slice_len) {
            zo_raise_ValueError(ZO_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // The source may be another part of the same storage, as when one slice of a view is
        // stored into an overlapping one, so memmove is required.
        memmove(array_data(o) + start * size, src, src_len * size);
        return;
    }
    // A store of equal length moves nothing and is therefore allowed on an exported object.
    if (src_len != slice_len) {
        check_resizable(o);
    }
    // The source may be this very object (a[0:1] = a), which the moves below would change:
    // take a copy first.
    if (src_len > 0 && src >= static_cast<const byte *>(o->items) &&
        src < static_cast<const byte *>(o->items) + (o->len + o->free) * size) {
        byte *copy = static_cast<byte *>(m_malloc_without_collect(src_len * size));
        memcpy(copy, src, src_len * size);
        src = copy;
    }
    // Taken before either branch changes len.
    size_t tail = o->len - start - slice_len; // elements after the slice
    if (src_len > slice_len) {
        // Storing 4 elements over a[1:3] of 5 has tail 2 and grow 2: the length becomes 7, the
        // tail moves from index 3 to index 5, and the source fills indexes 1 to 4. The tail has to
        // move before the source is written, which would overwrite it.
        size_t grow = src_len - slice_len;
        array_reserve_exact(o, grow);
        // Read again after the reservation, since the block may have moved.
        byte *p = static_cast<byte *>(o->items);
        memmove(p + (start + src_len) * size, p + (start + slice_len) * size, tail * size);
    } else if (src_len < slice_len) {
        // Storing 1 element over a[1:4] of 5 has tail 1 and shrink 2: the last element moves from
        // index 4 to index 2, indexes 3 and 4 are zeroed, and the length becomes 3.
        size_t shrink = slice_len - src_len;
        byte *p = static_cast<byte *>(o->items);
        memmove(p + (start + src_len) * size, p + (start + slice_len) * size, tail * size);
        // Uses the old len to find the vacated end, so it has to run before len is reduced.
        memset(p + (o->len - shrink) * size, 0, shrink * size);
        o->len -= shrink;
        array_add_spare(o, shrink);
    }
    if (src_len > 0) {
        memcpy(static_cast<byte *>(o->items) + start * size, src, src_len * size);
    }
}

// One entry point serves three operations, told apart by value: null deletes, the sentinel loads,
// and anything else is stored. Returning null reports the operation as unsupported. Slices and
// single indexes then take separate paths.
static zo_obj_t array_subscr(zo_obj_t self_in, zo_obj_t index, zo_obj_t value) {
    zo_obj_array_t *o = as_array(self_in);
    if (value == ZO_OBJ_NULL) {
        return ZO_OBJ_NULL; // deletion is not supported
    }
    bool view = is_memoryview(o);
    if (view && value != ZO_OBJ_SENTINEL && !(o->typecode & ZO_MEMORYVIEW_WRITABLE)) {
        return ZO_OBJ_NULL; // a read-only view takes no stores
    }
    if (zo_obj_is_type(index, &zo_type_slice)) {
        zo_bound_slice_t slice;
        // Slices with another step are refused for loads and stores alike, because the code below
        // copies contiguous ranges.
        if (!zo_seq_get_fast_slice_indexes(o->len, index, &slice)) {
            zo_raise_NotImplementedError(ZO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != ZO_OBJ_SENTINEL) {
            array_store_slice(o, &slice, value);
            return zo_const_none;
        }
        size_t n = static_cast<size_t>(slice.stop - slice.start);
        size_t start = static_cast<size_t>(slice.start);
        if (view) {
            // Offsets are counted from the start of the storage, not from the parent view: slicing
            // [3:5] out of a view with offset 2 gives offset 5 and length 2. The limit check is
            // needed because the result must fit the `free` field.
            size_t offset = zo_size_add(o->free, start);
            if (offset > ZO_ARRAY_FREE_MAX) {
                zo_raise_OverflowError_varg(ZO_ERROR_TEXT("memoryview offset too large"));
            }
            zo_obj_memoryview_t *v = ZO_OBJ_TO_PTR<zo_obj_memoryview_t>(self_in);
            // The new view shares the storage, keeps the writable flag, and refers to the same obj
            // as its parent instead of to the parent view, so repeated slicing builds no chain of
            // views.
            return ZO_OBJ_FROM_PTR(memoryview_new(static_cast<byte>(o->typecode), n, o->items, offset, v->obj));
        }
        // Slicing an array or bytearray copies, so later changes to either object do not show in
        // the other.
        zo_obj_array_t *r = array_new(o->base.type, array_code(o), n);
        if (n > 0) {
            size_t size = array_elem_size(o);
            memcpy(r->items, static_cast<byte *>(o->items) + start * size, n * size);
        }
        return ZO_OBJ_FROM_PTR(r);
    }
    // The index is checked against the view's own length first and shifted afterwards; the other
    // order would reject valid indexes or accept ones outside the view.
    size_t i = zo_get_index(o->base.type, o->len, index, false);
    if (view) {
        i += o->free;
    }
    if (value == ZO_OBJ_SENTINEL) {
        return zo_binary_get_val_array(array_code(o), o->items, i);
    }
    zo_binary_set_val_array(array_code(o), o->items, i, value);
    return zo_const_none;
}

// ---- Iteration ----

// The polymorphic iterator: it reads the length at every step, so appends during a loop
// are seen and removals end it early. A view's offset is read from the view.
struct zo_obj_array_it_t {
    zo_obj_base_t base;
    zo_fun_1_t iternext;
    zo_obj_array_t *array;
    size_t cur;
};
// array_getiter builds the iterator inside the caller's buffer when it is given one, so the struct
// must not outgrow it. A new field that breaks this stops the build.
static_assert(sizeof(zo_obj_array_it_t) <= sizeof(zo_obj_iter_buf_t));

static zo_obj_t array_it_iternext(zo_obj_t self_in) {
    zo_obj_array_it_t *it = ZO_OBJ_TO_PTR<zo_obj_array_it_t>(self_in);
    zo_obj_array_t *o = it->array;
    // Compared with >= because the array may have shrunk below cur since the last step.
    if (it->cur >= o->len) {
        return ZO_OBJ_STOP_ITERATION;
    }
    size_t i = it->cur++;
    // items is read afresh at each step, so a reallocation between steps does no harm.
    return zo_binary_get_val_array(array_code(o), o->items, is_memoryview(o) ? i + o->free : i);
}

// With a buffer, the iterator lives in the caller's memory and is valid no longer than that
// memory; without one it is allocated on the heap. The type is set explicitly because the buffer
// case does not go through the allocator.
static zo_obj_t array_getiter(zo_obj_t o_in, zo_obj_iter_buf_t *iter_buf) {
    zo_obj_array_it_t *it = iter_buf != nullptr ? reinterpret_cast<zo_obj_array_it_t *>(iter_buf)
                                                : zo_obj_malloc<zo_obj_array_it_t>(&zo_type_polymorph_iter);
    it->base.type = &zo_type_polymorph_iter;
    it->iternext = array_it_iternext;
    it->array = as_array(o_in);
    it->cur = 0;
    return ZO_OBJ_FROM_PTR(it);
}

// ---- Buffer protocol ----

static int array_get_buffer(zo_obj_t o_in, zo_buffer_info_t *bufinfo, zo_uint_t flags) {
    zo_obj_array_t *o = as_array(o_in);
    // A nonzero result refuses the request. memoryview_make_new relies on this when it probes for
    // writability, so a view of a read-only view is read-only as well.
    if (is_memoryview(o) && (flags & ZO_BUFFER_WRITE) && !(o->typecode & ZO_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    bufinfo->buf = array_data(o);
    // Reported in bytes, as users of the buffer divide by their own element size. The code goes
    // out without its flag bits.
    bufinfo->len = o->len * array_elem_size(o);
    bufinfo->typecode = array_code(o);
    return 0;
}

// ---- Methods ----

static zo_obj_t array_append(zo_obj_t self_in, zo_obj_t arg) {
    array_append_one(as_array(self_in), arg);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(array_append_obj, array_append);

static zo_obj_t array_extend(zo_obj_t self_in, zo_obj_t arg) {
    array_extend_impl(as_array(self_in), arg);
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

// Reinterprets the same storage under another code, without copying. Six 2-byte elements at offset
// 2 are 12 bytes starting at byte 4; with a 4-byte code that becomes 3 elements at offset 1.
static zo_obj_t memoryview_cast(zo_obj_t self_in, zo_obj_t code_in) {
    zo_obj_memoryview_t *v = ZO_OBJ_TO_PTR<zo_obj_memoryview_t>(self_in);
    zo_obj_array_t *o = &v->array;
    char code = checked_code(code_in);
    size_t old_size = array_elem_size(o);
    size_t new_size = zo_binary_get_size('@', code, nullptr);
    size_t bytes = o->len * old_size;
    size_t offset_bytes = o->free * old_size;
    // Both the length and the start must fall on whole elements of the new code.
    if (bytes % new_size != 0 || offset_bytes % new_size != 0) {
        zo_raise_TypeError(ZO_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The writable flag is carried over, so a cast cannot turn a read-only view into a writable
    // one.
    byte tc = static_cast<byte>(code | (o->typecode & ZO_MEMORYVIEW_WRITABLE));
    return ZO_OBJ_FROM_PTR(memoryview_new(tc, bytes / new_size, o->items, offset_bytes / new_size, v->obj));
}
static ZO_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// Shared implementations appear in both this table and the bytearray one; a view gets neither
// append nor extend, since its `free` field is not a spare count.
static const zo_rom_map_elem_t array_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_append), ZO_ROM_PTR(&array_append_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_extend), ZO_ROM_PTR(&array_extend_obj)},
};
static ZO_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

#define BYTEARRAY_STR_METHOD(name) {ZO_ROM_QSTR(ZO_QSTR_##name), ZO_ROM_PTR(&zo_str_##name##_obj)},
static const zo_rom_map_elem_t bytearray_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_append), ZO_ROM_PTR(&array_append_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_extend), ZO_ROM_PTR(&array_extend_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_fromhex), ZO_ROM_PTR(&zo_bytes_fromhex_obj)},
    ZO_STR_METHODS_FOR_BYTES(BYTEARRAY_STR_METHOD)};
#undef BYTEARRAY_STR_METHOD
static ZO_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

static const zo_rom_map_elem_t memoryview_locals_dict_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR_cast), ZO_ROM_PTR(&memoryview_cast_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_hex), ZO_ROM_PTR(&zo_str_hex_obj)},
};
static ZO_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// ---- Type records ----

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_array, ZO_QSTR_array, ZO_TYPE_FLAG_NONE, make_new, array_make_new, print,
                         array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr,
                         iter, array_getiter, buffer, array_get_buffer, locals_dict, &array_locals_dict);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_bytearray, ZO_QSTR_bytearray,
                         ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE | ZO_TYPE_FLAG_STACK_SLICE_OK, make_new, bytearray_make_new,
                         print, array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr,
                         array_subscr, iter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &bytearray_locals_dict);

ZO_DEFINE_CONST_OBJ_TYPE(zo_type_memoryview, ZO_QSTR_memoryview,
                         ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE | ZO_TYPE_FLAG_STACK_SLICE_OK, make_new, memoryview_make_new,
                         unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, iter,
                         array_getiter, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);

// ---- Functions other files call ----

zo_obj_t zo_obj_new_bytearray(size_t n, const void *items) {
    zo_obj_array_t *o = array_new(&zo_type_bytearray, ZO_BYTEARRAY_TYPECODE, n);
    copy_bytes(o->items, items, n);
    return ZO_OBJ_FROM_PTR(o);
}

zo_obj_t zo_obj_new_bytearray_of_zeros(size_t n) {
    return ZO_OBJ_FROM_PTR(array_new(&zo_type_bytearray, ZO_BYTEARRAY_TYPECODE, n));
}

// Wraps the caller's memory without copying it, so that memory must outlive the object. Elements
// can still be read and written in place, while a change of length raises RuntimeError.
zo_obj_t zo_obj_new_bytearray_by_ref(size_t n, void *items) {
    zo_obj_array_t *o = zo_obj_malloc<zo_obj_array_t>(&zo_type_bytearray);
    o->typecode = ZO_BYTEARRAY_TYPECODE | ZO_ARRAY_FIXED_SIZE; // the storage is not ours to move
    o->free = 0;
    o->len = n;
    o->items = items;
    return ZO_OBJ_FROM_PTR(o);
}

// typecode is stored as given, flags included: the view is read-only unless the caller adds
// ZO_MEMORYVIEW_WRITABLE. No owning object is recorded, so the caller must make sure the storage
// stays valid.
zo_obj_t zo_obj_new_memoryview(byte typecode, size_t nitems, void *items) {
    return ZO_OBJ_FROM_PTR(memoryview_new(typecode, nitems, items, 0, ZO_OBJ_NULL));
}

// self_in is cast without a type check, so the caller must pass a native array or bytearray. A
// view would have its offset mistaken for spare slots.
zo_obj_t zo_obj_array_append(zo_obj_t self_in, zo_obj_t arg) { return array_append(self_in, arg); }

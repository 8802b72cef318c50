// The time module: monotonic clocks, sleep, and struct_time with localtime and mktime (no real-time clock).
#include <cmath>

#include "py/mpz.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "shared-bindings/time/__init__.h"
#include "shared-module/time/__init__.h"

// The fields of struct_time, in tuple order.
static const qstr struct_time_fields[] = {
    ZO_QSTR_tm_year, ZO_QSTR_tm_mon,  ZO_QSTR_tm_mday, ZO_QSTR_tm_hour,  ZO_QSTR_tm_min,
    ZO_QSTR_tm_sec,  ZO_QSTR_tm_wday, ZO_QSTR_tm_yday, ZO_QSTR_tm_isdst,
};
// Taken from the table, so it is 9 here. A new field changes the length that struct_time and
// mktime demand, and struct_time_from_tm must then supply a value for it.
#define STRUCT_TIME_LEN (ZO_ARRAY_SIZE(struct_time_fields))
// The first second localtime accepts: 2000-01-01 00:00:00, the board clock's epoch.
#define LOCALTIME_SECONDS_MIN (946684800LL)
// Matches LOCALTIME_SECONDS_MIN, which is the first second of 2000, so mktime and localtime start
// at the same date.
#define MKTIME_YEAR_MIN (2000)
// Above 2^64 milliseconds no count of delays can express the wait.
#define SLEEP_MS_LIMIT (18446744073709551616.0f)

[[noreturn]] static void raise_no_rtc() { zo_raise_RuntimeError(ZO_ERROR_TEXT("RTC is not supported on this board")); }

[[noreturn]] static void raise_timestamp_range() {
    zo_raise_OverflowError_varg(ZO_ERROR_TEXT("timestamp out of range for platform time_t"));
}

// Serves both ends of the range: a year below 2000 and a date that ends up after 2099.
[[noreturn]] static void raise_year_range() {
    zo_raise_OverflowError_varg(ZO_ERROR_TEXT("%q out of range"), ZO_QSTR_tm_year);
}

// ---- struct_time ----

static void struct_time_print(const zo_print_t *print, zo_obj_t self_in, zo_print_kind_t kind) {
    (void)kind;
    // Writes the prefix time.struct_time; the helper adds the fields with their names. The print
    // kind is ignored, so str and repr give the same text.
    zo_printf(print, "%q.%q", ZO_QSTR_time, ZO_QSTR_struct_time);
    zo_obj_attrtuple_print_helper(print, struct_time_fields, ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in));
}

// The slot handles loading and storing. dest[0] is null for a load; on a store, returning with
// dest untouched tells the runtime that it failed, which becomes an AttributeError.
static void struct_time_attr(zo_obj_t self_in, qstr attr, zo_obj_t *dest) {
    if (dest[0] != ZO_OBJ_NULL) {
        return; // read-only
    }
    const zo_obj_tuple_t *o = ZO_OBJ_TO_PTR<zo_obj_tuple_t>(self_in);
    // The index in the name table is also the index in the tuple: tm_hour is found at 3 and gives
    // items[3]. The two orders must therefore stay equal.
    for (size_t i = 0; i < STRUCT_TIME_LEN; i++) {
        if (struct_time_fields[i] == attr) {
            dest[0] = o->items[i];
            return;
        }
    }
    dest[1] = ZO_OBJ_SENTINEL; // not a field: continue with the tuple methods
}

static zo_obj_t struct_time_new_from_items(const zo_obj_t *items) {
    zo_obj_t t = zo_obj_new_tuple(STRUCT_TIME_LEN, items);
    // The object is built as a plain tuple and then given the other type. The memory layout stays
    // that of a tuple, which is why the tuple functions in the type's slots can work on it.
    ZO_OBJ_TO_PTR<zo_obj_tuple_t>(t)->base.type = &struct_time_type;
    return t;
}

static zo_obj_t struct_time_make_new(const zo_obj_type_t *type, size_t n_args, size_t n_kw, const zo_obj_t *args) {
    (void)type;
    // Exactly one positional argument and no keywords: the nine values come as one sequence,
    // struct_time((2024, ...)), not as nine arguments.
    zo_arg_check_num(n_args, n_kw, 1, 1, false);
    zo_obj_t seq = args[0];
    // Tuples, lists and struct_time values can be read as arrays directly. Another iterable, such
    // as a generator, is first run through tuple(), which raises if the object can't be iterated.
    if (!zo_obj_is_type(seq, &zo_type_tuple) && !zo_obj_is_type(seq, &zo_type_list) &&
        !zo_obj_is_type(seq, &struct_time_type)) {
        seq = zo_call_function_1(ZO_OBJ_FROM_PTR(&zo_type_tuple), seq);
    }
    size_t len;
    zo_obj_t *items;
    zo_obj_get_array(seq, &len, &items);
    zo_arg_validate_length(len, STRUCT_TIME_LEN, ZO_QSTR_value);
    return struct_time_new_from_items(items);
}

// The equality flag lets a comparison with another type reach the tuple operator, so a struct_time
// can equal a plain tuple with the same nine values.
ZO_DEFINE_CONST_OBJ_TYPE(struct_time_type, ZO_QSTR_struct_time, ZO_TYPE_FLAG_EQ_ANY_OTHER_TYPE, make_new, struct_time_make_new,
                         print, struct_time_print, unary_op, zo_obj_tuple_unary_op, binary_op, zo_obj_tuple_binary_op,
                         attr, struct_time_attr, subscr, zo_obj_tuple_subscr, iter, zo_obj_tuple_getiter, parent,
                         &zo_type_tuple, locals_dict, &zo_obj_tuple_locals_dict);

zo_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    zo_obj_t items[STRUCT_TIME_LEN] = {
        ZO_OBJ_NEW_SMALL_INT(tm->tm_year), ZO_OBJ_NEW_SMALL_INT(tm->tm_mon),  ZO_OBJ_NEW_SMALL_INT(tm->tm_mday),
        ZO_OBJ_NEW_SMALL_INT(tm->tm_hour), ZO_OBJ_NEW_SMALL_INT(tm->tm_min),  ZO_OBJ_NEW_SMALL_INT(tm->tm_sec),
        ZO_OBJ_NEW_SMALL_INT(tm->tm_wday), ZO_OBJ_NEW_SMALL_INT(tm->tm_yday), ZO_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_new_from_items(items);
}

// ---- Clocks and sleep ----

static zo_obj_t time_monotonic() {
    // A float has a fixed number of significant digits, so its steps grow coarser the longer the
    // board runs. monotonic_ns returns an integer and keeps its full resolution.
    return zo_obj_new_float(static_cast<zo_float_t>(common_hal_time_monotonic_ms()) / 1000.0f);
}
static ZO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static zo_obj_t time_monotonic_ns() { return zo_obj_new_int_from_ull(common_hal_time_monotonic_ns()); }
static ZO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static zo_obj_t time_sleep(zo_obj_t seconds_in) {
    zo_float_t seconds = zo_arg_validate_obj_float_non_negative(seconds_in, 0, ZO_QSTR_seconds);
    // NaN passes the sign check and infinity has no millisecond count: converting either
    // would be undefined, so both are refused here.
    if (std::isnan(seconds)) {
        zo_arg_error_invalid(ZO_QSTR_seconds);
    }
    // The cast below cuts off the fraction, so adding 0.5 rounds to the nearest millisecond:
    // 0.0004 s gives 0.9 and waits 0 ms, 0.0006 s gives 1.1 and waits 1 ms.
    zo_float_t ms = seconds * 1000.0f + 0.5f;
    // Infinity fails this comparison and is refused with the values that are too large. What
    // passes is below 2^64, so the cast to uint64_t is defined.
    if (!(ms < SLEEP_MS_LIMIT)) {
        zo_raise_OverflowError_varg(ZO_ERROR_TEXT("%q out of range"), ZO_QSTR_seconds);
    }
    common_hal_time_delay_ms(static_cast<uint64_t>(ms));
    return zo_const_none;
}
static ZO_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

// ---- Calendar time ----

static zo_obj_t time_time() { raise_no_rtc(); }
static ZO_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static zo_obj_t time_localtime(size_t n_args, const zo_obj_t *args) {
    if (n_args == 0 || args[0] == zo_const_none) {
        raise_no_rtc();
    }
    zo_obj_t secs_in = args[0];
    if (zo_obj_is_float(secs_in)) {
        // A float becomes an integer object first, so both kinds of input share the range checks
        // below.
        secs_in = zo_obj_new_int_from_float(zo_obj_get_float(secs_in));
    } else if (!zo_obj_is_int(secs_in)) {
        zo_raise_TypeError_int_conversion(secs_in);
    }
    mpz_t temp;
    mpz_dig_t fixed[MPZ_NUM_DIG_FOR_INT];
    long long secs;
    // The conversion fails for an integer beyond long long, such as 2**70, and secs is then not
    // read. Of the values that fit, 946684799 is refused and 946684800 gives the first second of
    // 2000.
    if (!mpz_as_ll_checked(zo_obj_int_get_mpz(&temp, fixed, secs_in), &secs) || secs < LOCALTIME_SECONDS_MIN) {
        raise_timestamp_range();
    }
    timeutils_struct_time_t tm;
    if (!timeutils_seconds_since_1970_to_struct_time(static_cast<uint64_t>(secs), &tm)) {
        raise_timestamp_range(); // past 2099, where the leap-year rule no longer holds
    }
    return struct_time_from_tm(&tm);
}
static ZO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static zo_obj_t time_mktime(zo_obj_t t) {
    // Stricter than the struct_time constructor: a list or another iterable isn't converted but
    // refused, even with nine items.
    if (!zo_obj_is_type(t, &struct_time_type)) {
        zo_arg_validate_type(t, &zo_type_tuple, ZO_QSTR_value);
    }
    size_t len;
    zo_obj_t *items;
    zo_obj_get_array(t, &len, &items);
    if (len != STRUCT_TIME_LEN) {
        zo_raise_TypeError_varg(ZO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(STRUCT_TIME_LEN), static_cast<int>(len));
    }
    // Items 0 to 5 alone are used. Weekday, day of the year and tm_isdst may hold any value, but
    // they must be present for the length check.
    zo_int_t year = zo_obj_get_int(items[0]);
    // The year is judged as given, so 1999 is refused even if the other fields would carry the
    // date into 2000.
    if (year < MKTIME_YEAR_MIN) {
        raise_year_range();
    }
    uint64_t secs;
    if (!timeutils_mktime_1970(year, zo_obj_get_int(items[1]), zo_obj_get_int(items[2]), zo_obj_get_int(items[3]),
                               zo_obj_get_int(items[4]), zo_obj_get_int(items[5]), &secs)) {
        raise_year_range(); // the fields carried the date past 2099
    }
    return zo_obj_new_int_from_ull(secs);
}
static ZO_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const zo_rom_map_elem_t time_module_globals_table[] = {
    {ZO_ROM_QSTR(ZO_QSTR___name__), ZO_ROM_QSTR(ZO_QSTR_time)},
    {ZO_ROM_QSTR(ZO_QSTR_monotonic), ZO_ROM_PTR(&time_monotonic_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_sleep), ZO_ROM_PTR(&time_sleep_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_struct_time), ZO_ROM_PTR(&struct_time_type)},
    {ZO_ROM_QSTR(ZO_QSTR_localtime), ZO_ROM_PTR(&time_localtime_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_mktime), ZO_ROM_PTR(&time_mktime_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_time), ZO_ROM_PTR(&time_time_obj)},
    {ZO_ROM_QSTR(ZO_QSTR_monotonic_ns), ZO_ROM_PTR(&time_monotonic_ns_obj)},
};
static ZO_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

// The extern declaration in the header gives this const object external linkage; without it the
// object would be local to this source file.
const zo_obj_module_t zo_module_time = {{&zo_type_module}, const_cast<zo_obj_dict_t *>(&time_module_globals)};

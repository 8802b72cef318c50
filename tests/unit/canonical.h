// A canonical text of a decoded value, for tests that compare this system's decoders and
// encoders with a reference implementation in python3: the same value gives the same text in
// both, whatever order dicts keep and however floats print.
//
//   None N, True T, False F, int i<decimal>, float f<8 hex digits of the single-precision
//   bits the value word keeps>, str s<hex of its UTF-8>, bytes b<hex>, list [a,b], tuple
//   (a,b), dict {k:v,...} with the entries sorted as texts.
//
// canonical_py is the same function in Python (the reference's side); `other`, on either
// side, names the values of any further type (msgpack's ExtType) or returns nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "py/map.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "vm_fixture.h"

namespace canonical_form {

inline std::string hex_of(const void *p, size_t n) { return vm_fixture::to_hex(static_cast<const uint8_t *>(p), n); }

using other_fn = std::string (*)(zo_obj_t o);

inline std::string canonical(zo_obj_t o, other_fn other = nullptr) {
    if (other != nullptr) {
        std::string s = other(o);
        if (!s.empty()) {
            return s;
        }
    }
    if (o == zo_const_none) {
        return "N";
    }
    if (o == zo_const_true) {
        return "T";
    }
    if (o == zo_const_false) {
        return "F";
    }
    if (zo_obj_is_int(o)) {
        return "i" + vm_fixture::print_as(o, PRINT_STR);
    }
    if (zo_obj_is_float(o)) {
        char buf[9];
        snprintf(buf, sizeof(buf), "%08x", __builtin_bit_cast(uint32_t, zo_obj_float_get(o)));
        return std::string("f") + buf;
    }
    if (zo_obj_is_str(o) || zo_obj_is_type(o, &zo_type_bytes)) {
        size_t len;
        const char *data = zo_obj_str_get_data(o, &len);
        return (zo_obj_is_str(o) ? "s" : "b") + hex_of(data, len);
    }
    if (zo_obj_is_type(o, &zo_type_list) || zo_obj_is_type(o, &zo_type_tuple)) {
        size_t len;
        zo_obj_t *items;
        zo_obj_get_array(o, &len, &items);
        bool list = zo_obj_is_type(o, &zo_type_list);
        std::string s = list ? "[" : "(";
        for (size_t i = 0; i < len; ++i) {
            s += (i ? "," : "") + canonical(items[i], other);
        }
        return s + (list ? "]" : ")");
    }
    if (zo_obj_is_type(o, &zo_type_dict)) {
        zo_map_t *map = zo_obj_dict_get_map(o);
        std::vector<std::string> entries;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (zo_map_slot_is_filled(map, i)) {
                entries.push_back(canonical(map->table[i].key, other) + ":" + canonical(map->table[i].value, other));
            }
        }
        std::sort(entries.begin(), entries.end());
        std::string s = "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            s += (i ? "," : "") + entries[i];
        }
        return s + "}";
    }
    return std::string("?") + qstr_str(zo_obj_get_type_qstr(o));
}

// The Python side, for scripts handed to run_python (no single quotes in it).
inline const char *const canonical_py = R"PY(
import struct
def canonical(v, other=None):
    if other is not None:
        s = other(v)
        if s:
            return s
    if v is None: return "N"
    if v is True: return "T"
    if v is False: return "F"
    if isinstance(v, int): return "i%d" % v
    if isinstance(v, float):
        b = struct.unpack(">I", struct.pack(">f", v))[0]
        return "f%08x" % ((b & ~3) | ((b >> 2) & 3)) # the value word copies bits 3..2 into the two lowest
    if isinstance(v, str): return "s" + v.encode().hex()
    if isinstance(v, bytes): return "b" + v.hex()
    if isinstance(v, list): return "[" + ",".join(canonical(x, other) for x in v) + "]"
    if isinstance(v, tuple): return "(" + ",".join(canonical(x, other) for x in v) + ")"
    if isinstance(v, dict):
        return "{" + ",".join(sorted(canonical(k, other) + ":" + canonical(x, other) for k, x in v.items())) + "}"
    return "?" + type(v).__name__
)PY";

} // namespace canonical_form

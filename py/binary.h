// Element conversions shared by the array types and binary packing: sizes, alignment,
// byte order, and reading or writing one integer or float element.
//
// An element code is one of the letters below, or 1 for the raw bytes of a bytearray:
//   b B (1)  h H e (2)  i I l L f (4)  q Q d (8)  x s (1; struct only)
// Lower-case integer codes are signed, upper-case unsigned. Floats are single precision
// everywhere in this system: `d` stores the single value widened and reads back narrowed,
// `e` is IEEE half precision. Array elements are always in native order (the board and the
// host are both little-endian) and are read and written with memcpy, so a view at any byte
// offset is safe on ARM as well.
#pragma once

#include "py/obj.h"

// The raw-bytes code of a bytearray.
#define ZO_BYTEARRAY_TYPECODE (1)

// Byte order and alignment prefixes of a struct format.
#define ZO_BINARY_NATIVE '@'
#define ZO_BINARY_LITTLE '<'
#define ZO_BINARY_BIG '>'

// Size in bytes of one element of val_type under struct_type ('@', '<', '>' or '!'); *palign
// (if not null) receives the alignment: the size under '@', 1 otherwise. ValueError "bad
// typecode" for any other code or prefix.
size_t zo_binary_get_size(char struct_type, char val_type, size_t *palign);

// Integers of 1..8 bytes in either order; get sign-extends when is_signed.
long long zo_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void zo_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val);

// One element at *ptr: under '@' *ptr is first aligned relative to the record start p_base;
// *ptr then advances past the element. The codes 'x' and 's' are the caller's business.
zo_obj_t zo_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void zo_binary_set_val(char struct_type, char val_type, zo_obj_t val_in, byte *p_base, byte **ptr);

// Element index of a native-order array of code typecode at items.
zo_obj_t zo_binary_get_val_array(char typecode, const void *items, size_t index);
void zo_binary_set_val_array(char typecode, void *items, size_t index, zo_obj_t val_in);
void zo_binary_set_val_array_from_int(char typecode, void *items, size_t index, zo_int_t val);

// IEEE half precision from and to single precision bit patterns.
uint16_t zo_binary_float_to_half(uint32_t f_bits);
uint32_t zo_binary_half_to_float(uint16_t h);

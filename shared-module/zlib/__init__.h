// zlib decompression over the collected heap: framing chosen by wbits, output as a bytearray.
#pragma once

#include "py/obj.h"

// Decompresses len bytes at data (which the caller keeps alive) and returns a new bytearray.
// wbits >= 16: gzip; 0 <= wbits < 16: zlib; wbits < 0: raw DEFLATE. A bad stream raises
// ValueError with the decoder's status (-3, -4 or -5); output beyond what the heap can hold
// raises MemoryError.
zo_obj_t shared_module_zlib_decompress(const byte *data, size_t len, zo_int_t wbits);

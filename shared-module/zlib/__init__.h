// zlib decompression over the collected heap: framing chosen by wbits, output as a bytearray.
#pragma once

#include "py/obj.h"

// Decompresses len bytes at data (which the caller keeps alive) and returns a new bytearray.
// wbits >= 16: gzip; 0 <= wbits < 16: zlib; wbits < 0: raw DEFLATE. A bad stream raises
// ValueError with the decoder's status (-3, -4 or -5); output beyond what the heap can hold
// raises MemoryError.
zo_obj_t shared_module_zlib_decompress(const byte *data, size_t len, zo_int_t wbits);
// The output buffer's next size when alloc bytes are full and the decoder needs `needed`
// more: half as much again (at least 256 bytes, at least `needed`), so the bytes copied
// while an output grows stay proportional to its final size. SIZE_MAX on overflow.
size_t shared_module_zlib_next_size(size_t alloc, size_t needed);

// In-memory streams (io.StringIO, io.BytesIO): the object both types share.
#pragma once

#include "py/obj.h"
#include "py/stream.h"

struct zo_obj_stringio_t {
    zo_obj_base_t base; // zo_type_stringio or zo_type_bytesio
    vstr_t *vstr;       // the contents; null once closed
    zo_off_t pos;       // read/write position, a byte offset
    zo_obj_t ref_obj;   // the str or bytes whose bytes vstr borrows until the first write, or null
};

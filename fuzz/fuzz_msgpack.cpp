// Fuzz target of the MessagePack decoder: arbitrary bytes are read as a stream of values, and
// each value read is packed again, under an exception handler.
//
// Bad input must end in values or an orderly exception, never in a crash, a hang or an
// allocation sized from a length field. The exceptions that may leave are ValueError
// (invalid format, short read), EOFError (the end of the input), UnicodeError (a str that is
// not UTF-8), TypeError (an unhashable map key), MemoryError and RuntimeError (nesting
// beyond the depth limit).
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/map.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/__init__.h"

// The board's heap is 8 KiB; more lets inputs reach the growth paths first.
#define FUZZ_HEAP_SIZE (64 * 1024)
// Values read from one input at most: every value takes a byte, so this is a bound on work.
#define FUZZ_MAX_VALUES (64)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
alignas(16) static byte fuzz_pystack[2048];

// A stream over the fuzzer's bytes that reads in small uneven pieces, and a sink for writes.
struct fuzz_stream_t {
    zo_obj_base_t base;
    const uint8_t *data;
    size_t len;
    size_t pos;
};
static zo_uint_t fuzz_read(zo_obj_t obj, void *buf, zo_uint_t size, int *errcode) {
    (void)errcode;
    fuzz_stream_t *s = ZO_OBJ_TO_PTR<fuzz_stream_t>(obj);
    size_t n = s->len - s->pos;
    n = n < size ? n : size;
    n = n < 1 + s->pos % 7 ? n : 1 + s->pos % 7;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}
static zo_uint_t fuzz_write(zo_obj_t obj, const void *buf, zo_uint_t size, int *errcode) {
    (void)obj, (void)buf, (void)errcode;
    return size;
}
static const zo_stream_p_t fuzz_stream_p = {ZO_QSTR_stream, fuzz_read, fuzz_write, nullptr, 0, 0, 0, 0};
ZO_DEFINE_CONST_OBJ_TYPE(fuzz_stream_type, ZO_QSTR_FuzzStream, ZO_TYPE_FLAG_NONE, protocol, &fuzz_stream_p);

static bool orderly(const zo_obj_type_t *type) {
    return type == &zo_type_ValueError || type == &zo_type_EOFError || type == &zo_type_UnicodeError ||
           type == &zo_type_TypeError || type == &zo_type_MemoryError || type == &zo_type_RuntimeError;
}

__attribute__((noinline)) static void decode_input(const uint8_t *data, size_t size) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fuzz_stream_t *s = zo_obj_malloc<fuzz_stream_t>(&fuzz_stream_type);
        s->data = data;
        s->len = size;
        s->pos = 0;
        bool use_list = size > 0 && (data[0] & 1);
        for (int i = 0; i < FUZZ_MAX_VALUES && s->pos < s->len; ++i) {
            zo_obj_t value = shared_module_msgpack_unpack(ZO_OBJ_FROM_PTR(s), ZO_OBJ_NULL, use_list);
            shared_module_msgpack_pack(value, ZO_OBJ_FROM_PTR(s), ZO_OBJ_NULL);
        }
        nlr_pop();
    } else if (!orderly(static_cast<zo_obj_base_t *>(nlr.ret_val)->type)) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo_stack_ctrl_init();
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    zo_init();
    decode_input(data, size);
    gc_deinit();
    return 0;
}

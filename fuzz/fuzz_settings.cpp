// Fuzz target of the settings file reader: arbitrary file contents looked up by every lookup kind.
//
// Any content (binary junk, endless lines, unterminated strings, broken escapes) must end in
// a result code: never a crash, a hang or an exception. What comes back must be sound: a
// fixed buffer NUL-terminated inside its size, a str object valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/settings.h"

// The board's first heap area.
#define FUZZ_HEAP_SIZE (8 * 1024)

alignas(16) static byte fuzz_heap[FUZZ_HEAP_SIZE];
alignas(16) static byte fuzz_pystack[2048];

static void discard_strn(void *, const char *, size_t) {}
static const zo_print_t discard_print = {nullptr, discard_strn};

// Keys that short inputs reach easily, and one taken from the input itself.
static const char *const fixed_keys[] = {"A", "KEY", "VELLOX_PYSTACK_SIZE"};

static void check(bool ok) {
    if (!ok) {
        abort();
    }
}

__attribute__((noinline)) static void look_up(const char *key) {
    char small[16];
    check(settings_get_str(key, small, sizeof(small)) != SETTINGS_OK || strlen(small) < sizeof(small));
    zo_int_t i;
    (void)settings_get_int(key, &i);
    zo_float_t f;
    (void)settings_get_float(key, &f);
    bool b;
    (void)settings_get_bool(key, &b);
    vstr_t fixed;
    vstr_init_fixed_buf(&fixed, sizeof(small), small);
    bool quoted;
    (void)settings_get_vstr(key, &fixed, &quoted);
    check(fixed.len <= sizeof(small));

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        zo_obj_t value;
        if (settings_get_obj(key, &value) == SETTINGS_OK && zo_obj_is_str(value)) {
            size_t len;
            const char *s = zo_obj_str_get_data(value, &len);
            check(utf8_check(reinterpret_cast<const byte *>(s), len));
        }
        nlr_pop();
    } else {
        // Only making the object may raise, when the heap is full.
        check(zo_obj_get_type(ZO_OBJ_FROM_PTR(nlr.ret_val)) == &zo_type_MemoryError);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char stack_top;
    zo_stack_set_top(&stack_top);
    zo_stack_set_limit(64 * 1024);
    ZO_STATE_THREAD(nlr_top) = nullptr;
    ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    zo_pystack_init(fuzz_pystack, fuzz_pystack + sizeof(fuzz_pystack));
    gc_init(fuzz_heap, fuzz_heap + sizeof(fuzz_heap));
    zo_init();
    settings_error_print = &discard_print;

    settings_set_memory_file(data, size);
    for (const char *key : fixed_keys) {
        look_up(key);
    }
    // The first word of the input, so that the fuzzer can aim at any key it writes.
    char own[16];
    size_t n = 0;
    while (n < size && n < sizeof(own) - 1 && data[n] > ' ' && data[n] != '=' && data[n] < 0x7F) {
        own[n] = char(data[n]);
        n++;
    }
    own[n] = '\0';
    look_up(own);

    settings_set_opener(nullptr);
    zo_deinit();
    gc_deinit();
    return 0;
}

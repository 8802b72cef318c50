// Shared scaffolding of the unit tests: the interpreter fixture's start and stop, and the
// exception, printing, hex and oracle helpers (see vm_fixture.h).
#include "vm_fixture.h"

#include <pthread.h>

#include <cstdio>

namespace vm_fixture {

// Brings an interpreter up and down around a test and turns its objects, bytes and console traffic
// into strings that tests can compare. vm_start must come before the exception and printing
// helpers, which read interpreter objects, and vm_stop ends their use. The hex and python3 helpers
// need no interpreter, and the console is scripted through three shared globals that keep their
// contents between tests.
char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

void vm_start(byte *heap, size_t heap_bytes, byte *pystack, size_t pystack_bytes, vm_start_t start) {
    zo_stack_set_top(thread_stack_top()); // the collector scans every live frame
    // These thread-state fields outlive a test, so a leftover handler would point into a stack
    // frame that is gone.
    ZO_STATE_THREAD(nlr_top) = nullptr;
    ZO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    ZO_STATE_THREAD(zo_pending_exception) = ZO_OBJ_NULL;
    gc_init(heap, heap + heap_bytes);
    if (pystack != nullptr) {
        zo_pystack_init(pystack, pystack + pystack_bytes);
    }
    if (start == vm_start_t::RUNTIME) {
        zo_init();
    } else {
        qstr_init();
    }
}

void vm_stop() {
    // Locks can nest, so one unlock may not be enough.
    while (gc_is_locked()) {
        gc_unlock();
    }
    gc_deinit();
}

const zo_obj_type_t *exc_type(zo_obj_t exc) {
    return exc == ZO_OBJ_NULL ? nullptr : ZO_OBJ_TO_PTR<zo_obj_base_t>(exc)->type;
}

std::string exc_message(zo_obj_t exc) {
    zo_obj_exception_t *e = ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc);
    if (e->args == nullptr || e->args->len == 0) {
        return "";
    }
    return print_as(e->args->items[0], PRINT_STR);
}

std::string describe(zo_obj_t exc) {
    if (exc == ZO_OBJ_NULL) {
        return "(no exception)";
    }
    std::string s = qstr_str(exc_type(exc)->name);
    if (ZO_OBJ_TO_PTR<zo_obj_exception_t>(exc)->args->len > 0) {
        s += ": " + exc_message(exc);
    }
    return s;
}

std::string print_as(zo_obj_t o, zo_print_kind_t kind) {
    capture_t cap;
    zo_obj_print_helper(&cap.print, o, kind);
    return cap.text;
}

// Megabytes of oracle output pass through here, so no per-byte string work (sanitized builds).
Bytes from_hex(const std::string &hex) {
    // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' (0x66), giving 5 + 10 =
    // 15. Input must be hex digits, as nothing is checked; a trailing odd digit is dropped by the
    // halved size.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    Bytes b(hex.size() / 2);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return b;
}

std::string unhex(const std::string &hex) {
    Bytes b = from_hex(hex);
    return std::string(b.begin(), b.end());
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    // Two digits and the terminating NUL.
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof(buf), "%02x", p[i]);
        s += buf;
    }
    return s;
}

std::string run_python(const std::string &args) {
    FILE *p = popen(("/usr/bin/python3 " + args).c_str(), "r");
    EXPECT_NE(p, nullptr) << args;
    if (p == nullptr) {
        return "";
    }
    std::string out;
    char buf[65536];
    size_t n;
    // Reads to end of file before pclose, so python3 cannot stall on a full pipe while being
    // waited for.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    EXPECT_EQ(pclose(p), 0) << args;
    return out;
}

std::string console_in;
size_t console_in_pos;
std::string console_out;

static size_t script_write(const char *data, size_t len) {
    console_out.append(data, len);
    return len;
}
static uint32_t script_available() { return uint32_t(console_in.size() - console_in_pos); }
// The cast to byte keeps 0xFF as 255, distinct from the -1 that means nothing is left.
static int script_read() { return console_in_pos < console_in.size() ? byte(console_in[console_in_pos++]) : -1; }
static bool script_connected() { return true; }
const serial_port_t script_port = {script_write, script_available, script_read, script_connected};

} // namespace vm_fixture

// Shared scaffolding of the unit tests: an interpreter over a test-owned heap, and the helpers
// every test file needs around it.
//
// vm_fixture::vm_test<HEAP, PYSTACK, START> is a GoogleTest fixture whose SetUp gives each test
// a fresh interpreter: the whole C stack of the thread is scanned (so objects held in test
// bodies survive collections), no handler or pending exception is left over from an earlier
// test, the collected heap is HEAP bytes of static storage, the frame stack is PYSTACK bytes
// (none when 0), and START says whether only the interned strings or the whole runtime is
// started. TearDown releases a collector lock a failed test left held and drops the heap.
// The buffers are static members, one pair per distinct set of sizes; tests run one after
// another, so fixtures of the same sizes may share them.
//
// The helpers catch what a callable raises (raised_by), name and describe exceptions, print
// objects into strings, convert hex, run python3 as an oracle, and script the console. A callable handed to
// raised_by must leave nothing with a destructor on its stack: the raise jumps over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/zoprint.h"
#include "supervisor/shared/serial.h"

namespace vm_fixture {

// ---- The interpreter fixture ----

enum class vm_start_t {
    QSTRS,   // interned strings only: the tests call the object layer directly
    RUNTIME, // zo_init: builtins, modules and the rest of the runtime state
};

// The top of the calling thread's stack.
char *thread_stack_top();

// Starts a fresh interpreter over the given heap (and frame stack, when pystack is not null).
void vm_start(byte *heap, size_t heap_bytes, byte *pystack, size_t pystack_bytes, vm_start_t start);

// Releases any collector lock left held and drops the heap (running finalisers).
void vm_stop();

template <size_t HEAP_BYTES, size_t PYSTACK_BYTES = 0, vm_start_t START = vm_start_t::RUNTIME>
class vm_test : public ::testing::Test {
  protected:
    void SetUp() override {
        vm_start(heap, HEAP_BYTES, PYSTACK_BYTES == 0 ? nullptr : pystack, PYSTACK_BYTES, START);
    }
    void TearDown() override { vm_stop(); }

  private:
    alignas(16) static inline byte heap[HEAP_BYTES];
    alignas(16) static inline byte pystack[PYSTACK_BYTES == 0 ? 1 : PYSTACK_BYTES];
};

// ---- Exceptions ----

// The exception raised by f, or null.
template <typename F> zo_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return ZO_OBJ_NULL;
    }
    return ZO_OBJ_FROM_PTR(nlr.ret_val);
}

// The type of exc, or null for no exception.
const zo_obj_type_t *exc_type(zo_obj_t exc);

// The text of exc's first argument ("" when it has none).
std::string exc_message(zo_obj_t exc);

// "Type" or "Type: first argument as str", or "(no exception)" for null.
std::string describe(zo_obj_t exc);

// "" when f returns, else describe() of what it raised.
template <typename F> std::string raised_text(F f) {
    zo_obj_t exc = raised_by(f);
    return exc == ZO_OBJ_NULL ? std::string() : describe(exc);
}

// ---- Printing into strings ----

// A printer that appends to text.
struct capture_t {
    std::string text;
    zo_print_t print{this, [](void *data, const char *s, size_t n) { static_cast<capture_t *>(data)->text.append(s, n); }};
};

// What o prints as in the given kind.
std::string print_as(zo_obj_t o, zo_print_kind_t kind = PRINT_REPR);

// ---- Bytes and the CPython oracle ----

typedef std::vector<uint8_t> Bytes;

Bytes from_hex(const std::string &hex);
std::string unhex(const std::string &hex); // the same bytes as a std::string
std::string to_hex(const uint8_t *p, size_t n);
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }
inline std::string to_hex(const std::string &s) { return to_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size()); }

// The standard output of /usr/bin/python3 run with the given shell arguments; a failed run
// is a test failure.
std::string run_python(const std::string &args);

// ---- A scripted console ----

// For the serial layer (serial_set_console(&script_port)): console_in from console_in_pos is
// what waits to be read, console_out what the terminal received. Tests reset all three.
extern std::string console_in;
extern size_t console_in_pos;
extern std::string console_out;
extern const serial_port_t script_port;

} // namespace vm_fixture

// Unit tests of the utility modules through their module tables: zlib, random, aesio,
// hashlib and rainbowio, with their exact errors. Oracles: python3's zlib, a model of the
// random generator written from its algorithm (yasmarang_model.py), published digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/aesio/__init__.h"
#include "shared-bindings/hashlib/__init__.h"
#include "shared-bindings/rainbowio/__init__.h"
#include "shared-bindings/random/__init__.h"
#include "shared-bindings/zlib/__init__.h"
#include "shared-module/random/__init__.h"
#include "shared-module/zlib/__init__.h"
#include "vm_fixture.h"

using namespace vm_fixture;

namespace {

using UtilModules = vm_test<64 * 1024>;

// I, S, B and BA build the int, str, bytes and bytearray arguments the tests pass. S measures with
// strlen, so its text stops at the first zero byte, while B and BA take the length from the vector
// and keep zeros.
zo_obj_t I(zo_int_t v) { return zo_obj_new_int(v); }
zo_obj_t S(const char *s) { return zo_obj_new_str(s, strlen(s)); }
zo_obj_t B(const Bytes &b) { return zo_obj_new_bytes(b.data(), b.size()); }
zo_obj_t BA(const Bytes &b) { return zo_obj_new_bytearray(b.size(), b.data()); }

// Reads straight from the module's globals table, so a name missing there fails the test. The
// lookup then yields None instead of following a null element, and the test can go on to report
// the failure.
zo_obj_t global(const zo_obj_module_t &mod, qstr name) {
    zo_map_elem_t *e = zo_map_lookup(&mod.globals->map, ZO_OBJ_NEW_QSTR(name), ZO_MAP_LOOKUP);
    EXPECT_NE(e, nullptr) << qstr_str(name);
    return e == nullptr ? zo_const_none : e->value;
}

// Calls take their arguments as plain arrays: a call may raise, and nothing with a
// destructor may be live across the jump.
zo_obj_t call(const zo_obj_module_t &mod, qstr name, const zo_obj_t *args, size_t n) {
    return zo_call_function_n_kw(global(mod, name), n, 0, args);
}
// Lets a test write its arguments in braces. The list is backed by a plain array of object handles
// that lives until the full call expression ends, so a raise that jumps out of it skips no
// destructor.
zo_obj_t call(const zo_obj_module_t &mod, qstr name, std::initializer_list<zo_obj_t> args) {
    return call(mod, name, args.begin(), args.size());
}

// The first two slots of the array receive what zo_load_method finds, the method and its self, and
// the arguments follow from index 2. There is room for four arguments and no check, so a test that
// needs more must enlarge the array.
zo_obj_t call_method(zo_obj_t obj, qstr name, std::initializer_list<zo_obj_t> args) {
    zo_obj_t a[2 + 4];
    zo_load_method(obj, name, a);
    std::copy(args.begin(), args.end(), a + 2);
    return zo_call_method_n_kw(args.size(), 0, a);
}

// Copies the contents out, so the result stays valid after a later collection or a write to the
// object. An object that cannot be read as a buffer raises here, before any vector exists.
Bytes buffer_bytes(zo_obj_t o) {
    zo_buffer_info_t bi;
    zo_get_buffer_raise(o, &bi, ZO_BUFFER_READ);
    const uint8_t *p = static_cast<const uint8_t *>(bi.buf);
    return Bytes(p, p + bi.len);
}

// Keeps each byte as one char, embedded zeros included, so a comparison with a C string also
// catches trailing extra output.
std::string text_of(zo_obj_t o) {
    Bytes b = buffer_bytes(o);
    return std::string(b.begin(), b.end());
}

// ---- zlib ----

const char *const hello = "hello hello hello hello";

// The rows share the same ten-byte deflate body, cb48...2701. The zlib rows put 789c before it and
// the Adler-32 680308b1 after it; the gzip rows have a ten-byte header and end in a CRC and the
// length 0x17, which is 23, the length of the text. 0 and 15 must read zlib framing, negative
// values raw data, and 16 and 31 gzip.
TEST_F(UtilModules, ZlibDecompressChoosesTheFramingByWbits) {
    struct Case {
        const char *hex;
        zo_int_t wbits; // 99: argument omitted
    } cases[] = {
        {"789ccb48cdc9c957c8402701680308b1", 99},
        {"789ccb48cdc9c957c8402701680308b1", 0},
        {"789ccb48cdc9c957c8402701680308b1", 15},
        {"cb48cdc9c957c8402701", -15},
        {"cb48cdc9c957c8402701", -1},
        {"1f8b0800000000000003cb48cdc9c957c8402701e3513d8d17000000", 31},
        {"1f8b0800000000000003cb48cdc9c957c8402701e3513d8d17000000", 16},
    };
    for (const Case &c : cases) {
        std::vector<zo_obj_t> args = {B(from_hex(c.hex))};
        // 99 is never passed on: it marks the row that calls with one argument and so tests the
        // default, which must read zlib framing.
        if (c.wbits != 99) {
            args.push_back(I(c.wbits));
        }
        zo_obj_t r = call(zo_module_zlib, ZO_QSTR_decompress, args.data(), args.size());
        ASSERT_TRUE(zo_obj_is_type(r, &zo_type_bytearray)) << c.hex;
        EXPECT_EQ(text_of(r), hello) << c.hex << " wbits " << c.wbits;
    }
    // Any readable buffer will do as input.
    zo_obj_t r = call(zo_module_zlib, ZO_QSTR_decompress, {BA(from_hex("789ccb48cdc9c957c8402701680308b1"))});
    EXPECT_EQ(text_of(r), hello);
}

TEST_F(UtilModules, ZlibEmptyStreamGivesAnEmptyBytearray) {
    // After the 789c header, 0300 is a final block holding just its end marker, and 00000001 is
    // the Adler-32 of no bytes at all. The result must still be a bytearray, of length zero.
    zo_obj_t r = call(zo_module_zlib, ZO_QSTR_decompress, {B(from_hex("789c030000000001"))});
    ASSERT_TRUE(zo_obj_is_type(r, &zo_type_bytearray));
    EXPECT_EQ(buffer_bytes(r).size(), 0u);
}

// The last row fails at the header, since 78 9c is not the gzip magic 1f 8b. The raw row fails
// there too: the low four bits of cb are 11, where a zlib header needs 8 for deflate.
TEST_F(UtilModules, ZlibBadStreamsRaiseValueErrorWithTheStatus) {
    struct Case {
        const char *hex;
        zo_int_t wbits;
        const char *want;
    } cases[] = {
        {"789ccb48cdc9c957c8402701680308b2", 0, "ValueError: -4"},  // Adler-32 off by one
        {"cb48cdc9c957c8402701", 0, "ValueError: -3"},              // raw data read as zlib
        {"789ccb48cdc9c957c840", 0, "ValueError: -3"},              // truncated
        {"030200", -15, "ValueError: -5"},                          // reference before the start
        {"789ccb48cdc9c957c8402701680308b1", 31, "ValueError: -3"}, // zlib read as gzip
    };
    for (const Case &c : cases) {
        // The input is made outside the lambda, so an exception seen by raised_by comes from the
        // decompress call and not from building its argument.
        zo_obj_t in = B(from_hex(c.hex));
        EXPECT_EQ(describe(raised_by([&] { call(zo_module_zlib, ZO_QSTR_decompress, {in, I(c.wbits)}); })), c.want)
            << c.hex;
    }
    // An int has no buffer to read. Only the nine letters of the type name are compared, which
    // leaves the wording of the message open.
    EXPECT_EQ(describe(raised_by([&] { call(zo_module_zlib, ZO_QSTR_decompress, {I(5)}); })).substr(0, 9),
              "TypeError");
}

// A kilobyte that asks for a megabyte: the output grows until the heap cannot hold it and
// ends in MemoryError, leaving the heap usable; a stream that fits grows to its full size.
TEST_F(UtilModules, ZlibOutputIsBoundedByTheHeap) {
    // Python prints two lines of hex: the stream that must fail, then the one that must fit. Both
    // expand to zeros, which is what makes them so small when compressed.
    std::string out = run_python(
        "-c 'import zlib; print(zlib.compress(bytes(1000000), 9).hex()); print(zlib.compress(bytes(30000), 9).hex())'");
    size_t eol = out.find('\n');
    Bytes bomb = from_hex(out.substr(0, eol));
    Bytes fits = from_hex(out.substr(eol + 1));
    zo_obj_t bomb_obj = B(bomb);
    // Calls the shared-module function directly, with wbits 0 for zlib framing. The vector with
    // the input belongs to the test and not to the lambda, so the jump out of the failed call does
    // not skip its destructor.
    EXPECT_EQ(describe(raised_by([&] { shared_module_zlib_decompress(bomb.data(), bomb.size(), 0); })).substr(0, 11),
              "MemoryError");
    (void)bomb_obj;
    // Gives the collector a chance to reclaim what the abandoned attempt left behind before 30,000
    // bytes are asked for.
    gc_collect();
    zo_obj_t r = shared_module_zlib_decompress(fits.data(), fits.size(), 0);
    Bytes got = buffer_bytes(r);
    EXPECT_EQ(got, Bytes(30000, 0));
}

// Growing an output one byte at a time to a megabyte takes a few dozen steps, and the sizes
// passed through (an upper bound on the bytes copied) stay a small multiple of the output,
// where growth by a fixed step would copy gigabytes.
TEST_F(UtilModules, ZlibOutputGrowsGeometrically) {
    const size_t target = 1 << 20;
    size_t alloc = 16, steps = 0, copied = 0;
    while (alloc < target) {
        // Asks for room for one more byte, the smallest need there is, so the step size comes from
        // the growth policy and not from the request.
        size_t next = shared_module_zlib_next_size(alloc, 1);
        // Without strict growth the loop would never reach the target, so this assertion also
        // stops the test from hanging.
        ASSERT_GT(next, alloc);
        copied += alloc;
        alloc = next;
        ++steps;
    }
    // Going from 16 to 1,048,576 is a factor of 65,536, or 2^16. Doing that in 40 steps takes an
    // average growth of about 1.32 per step.
    EXPECT_LE(steps, 40u);
    // The old sizes form a geometric series. With growth by 1.5, for example, they sum to at most
    // three times the last size, which itself is below the target.
    EXPECT_LE(copied, 3 * target);
    EXPECT_GE(shared_module_zlib_next_size(1000, 5000), 6000u); // a step never falls short of the need
    // A plain sum would wrap round to 89, a size smaller than the current one. The result has to
    // stop at SIZE_MAX, a size no allocation can meet.
    EXPECT_EQ(shared_module_zlib_next_size(SIZE_MAX - 10, 100), SIZE_MAX);
}

// Streams python3's zlib makes at every level, in each framing and window size, decoded with
// the wbits values CPython accepts for them; then the same streams with single bits flipped
// and cut short, where CPython's verdict names the status zlib.decompress must raise:
// "incorrect data check" -4, "invalid distance too far back" -5, any other error -3.
const char *const zlib_oracle_script = R"PY(
import random, zlib
rnd = random.Random(5)
texts = [b"", b"hello hello hello hello", b"".join(b"line %d of text, " % (i % 37) for i in range(200)),
         bytes(rnd.randrange(256) for _ in range(300)), bytes(rnd.choice(b"ab") for _ in range(2000))]
def verdict(data, wbits):
    try:
        out = zlib.decompress(data, wbits)
    except zlib.error as e:
        m = str(e)
        return "-4" if "incorrect data check" in m or "incorrect length check" in m else "-5" if "too far back" in m else "-3"
    return "ok:" + out.hex()
for t in texts:
    for level in range(10):
        for window in (9, 12, 15):
            for framing, wbits, readers in (("zlib", window, (0, 15, window)), ("raw", -window, (-15, -window)),
                                            ("gzip", 16 + window, (31, 16 + window))):
                c = zlib.compressobj(level, zlib.DEFLATED, wbits)
                s = c.compress(t) + c.flush()
                for r in readers:
                    print(r, s.hex(), verdict(s, r))
                if window != 15 or not t:
                    continue
                for _ in range(6):
                    b = bytearray(s)
                    b[rnd.randrange(len(b))] ^= 1 << rnd.randrange(8)
                    print(readers[0], b.hex(), verdict(bytes(b), readers[0]))
                cut = s[: rnd.randrange(len(s))]
                print(readers[0], cut.hex() or "-", verdict(cut, readers[0]))
)PY";

TEST_F(UtilModules, ZlibDecompressAgreesWithCPython) {
    // The script is passed between single quotes, so it must not contain a single quote itself;
    // its Python strings use double quotes for that reason.
    std::string out = run_python(std::string("-c '") + zlib_oracle_script + "'");
    size_t pos = 0, lines = 0, errors = 0;
    // Each line holds the wbits value, the stream in hex and the verdict, separated by single
    // spaces. The verdict is "ok:" with the output in hex, or a bare status such as -3.
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        zo_int_t wbits = std::stoi(line.substr(0, sp1));
        std::string in_hex = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string want = line.substr(sp2 + 1);
        // The script prints "-" for a stream cut to nothing, because an empty field would put two
        // spaces side by side and leave the line hard to read.
        zo_obj_t in = B(in_hex == "-" ? Bytes{} : from_hex(in_hex));
        std::string got;
        // The vector and the hex string come into being only after decompress has returned, so a
        // raise inside it jumps over no destructor. On a raise got is still empty and is filled in
        // from the exception below.
        zo_obj_t exc = raised_by([&] {
            zo_obj_t r = call(zo_module_zlib, ZO_QSTR_decompress, {in, I(wbits)});
            Bytes b = buffer_bytes(r);
            got = "ok:" + to_hex(b.data(), b.size());
        });
        if (exc != ZO_OBJ_NULL) {
            got = describe(exc);
            // The prefix is 12 characters long. Checking it first means that another exception
            // type, such as a MemoryError, is reported as such and not as a wrong status.
            ASSERT_EQ(got.substr(0, 12), "ValueError: ") << in_hex.substr(0, 40);
            got = got.substr(12);
            ++errors;
        }
        ASSERT_EQ(got, want) << "wbits " << wbits << " stream " << in_hex.substr(0, 80);
        ++lines;
        // Drops the objects of this stream, so that well over a thousand inputs and outputs do not
        // pile up in the small test heap.
        gc_collect();
    }
    // The undamaged streams alone give 5 texts x 10 levels x 3 windows x 7 readers, or 1050 lines.
    // The two floors keep the test from passing when the script stops early or its damaged streams
    // cease to fail.
    EXPECT_GT(lines, 1000u);
    EXPECT_GT(errors, 300u);
}

// ---- random ----

std::string model_path() {
    // Finds the model beside this source file through __FILE__, so the test does not depend on a
    // fixed location for the sources.
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/')) + "/yasmarang_model.py";
}

TEST_F(UtilModules, RandomFollowsTheGeneratorModel) {
    for (int seed : {1, 0, 12345, -7}) {
        // The model is given the seed as an unsigned 32-bit number: -7 becomes 4294967289. The
        // module gets the signed value, so this also checks that it reduces a negative seed in the
        // same way.
        std::string want = run_python(model_path() + " " + std::to_string(seed & 0xFFFFFFFF) + " 40");
        call(zo_module_random, ZO_QSTR_seed, {I(seed)});
        std::string got;
        for (int i = 0; i < 40; ++i) {
            zo_obj_t v = call(zo_module_random, ZO_QSTR_getrandbits, {I(32)});
            // A 32-bit draw can have its top bit set and so exceed a signed 32-bit int. The
            // truncating read followed by the cast keeps the low 32 bits, which are printed as an
            // unsigned number as in the model's output.
            got += (i ? " " : "") + std::to_string(static_cast<uint32_t>(zo_obj_get_int_truncated(v)));
        }
        EXPECT_EQ(got + "\n", want) << "seed " << seed;
    }
}

// The whole description is compared, so a row with a bare "ValueError" also requires that the
// exception carries no message. A step that leads away from stop, as in 0, 10, -1 or 10, 0, 1, has
// its own text, different from that of an empty range.
TEST_F(UtilModules, RandomArgumentErrors) {
    struct Case {
        qstr fun;
        std::vector<zo_int_t> args;
        const char *want;
    } cases[] = {
        {ZO_QSTR_getrandbits, {33}, "ValueError"},
        {ZO_QSTR_getrandbits, {-1}, "ValueError"},
        {ZO_QSTR_randrange, {0}, "ValueError: stop not reachable from start"},
        {ZO_QSTR_randrange, {-5}, "ValueError: stop not reachable from start"},
        {ZO_QSTR_randrange, {5, 5}, "ValueError: stop not reachable from start"},
        {ZO_QSTR_randrange, {0, 10, 0}, "ValueError: randrange step cannot be zero"},
        {ZO_QSTR_randrange, {0, 10, -1}, "ValueError: invalid step"},
        {ZO_QSTR_randrange, {10, 0, 1}, "ValueError: invalid step"},
        {ZO_QSTR_randint, {5, 4}, "ValueError"},
    };
    for (const Case &c : cases) {
        std::vector<zo_obj_t> args;
        for (zo_int_t a : c.args) {
            args.push_back(I(a));
        }
        EXPECT_EQ(describe(raised_by([&] { call(zo_module_random, c.fun, args.data(), args.size()); })), c.want) << qstr_str(c.fun);
    }
    EXPECT_EQ(describe(raised_by([&] { call(zo_module_random, ZO_QSTR_choice, {zo_obj_new_list(0, nullptr)}); })),
              "IndexError: empty sequence");
}

// Draws land exactly on the values of the range, reach all of them, and ranges wider than
// 31 bits neither overflow nor lose their top half.
TEST_F(UtilModules, RandomDrawsCoverTheirRanges) {
    // A fixed seed makes the draws the same on each run, so the coverage checks below cannot fail
    // by chance now and then.
    call(zo_module_random, ZO_QSTR_seed, {I(99)});
    struct Case {
        std::vector<zo_int_t> args;
        std::set<long long> want;
    } cases[] = {
        {{10, 0, -3}, {10, 7, 4, 1}},
        {{3}, {0, 1, 2}},
        {{-2, 2}, {-2, -1, 0, 1}},
        {{1, 10, 4}, {1, 5, 9}},
    };
    for (const Case &c : cases) {
        std::vector<zo_obj_t> args;
        for (zo_int_t a : c.args) {
            args.push_back(I(a));
        }
        // The set must equal the wanted one, so both a stray value and a missing one fail. For 10,
        // 0, -3 the values are 10, 7, 4 and 1; the next would be -2, past the stop. With at most
        // four values, 300 draws leave a negligible chance of missing one.
        std::set<long long> seen;
        for (int i = 0; i < 300; ++i) {
            seen.insert(zo_obj_get_int(call(zo_module_random, ZO_QSTR_randrange, args.data(), args.size())));
        }
        EXPECT_EQ(seen, c.want);
    }
    // The distance between these bounds is 4294967295, more than a signed 32-bit int can hold.
    zo_obj_t lo = zo_obj_new_int_from_ll(-2147483648LL), hi = zo_obj_new_int_from_ll(2147483647LL);
    bool below = false, above = false;
    for (int i = 0; i < 200; ++i) {
        long long v = zo_obj_get_int(call(zo_module_random, ZO_QSTR_randrange, {lo, hi}));
        ASSERT_GE(v, -2147483648LL);
        ASSERT_LT(v, 2147483647LL);
        // These limits cut off the lowest and highest quarters of the range. Even draws land in
        // each about 50 times in 200, while a width that had lost its top half could not reach
        // both.
        below |= v < -1073741824LL;
        above |= v > 1073741823LL;
    }
    EXPECT_TRUE(below && above);
    // randint includes its upper bound, so 3 to 3 is a valid range with one value, where randrange
    // with equal bounds raises.
    EXPECT_EQ(zo_obj_get_int(call(zo_module_random, ZO_QSTR_randint, {I(3), I(3)})), 3);
    EXPECT_EQ(zo_obj_get_int(call(zo_module_random, ZO_QSTR_getrandbits, {I(0)})), 0);
    for (int i = 0; i < 100; ++i) {
        float r = zo_obj_get_float(call(zo_module_random, ZO_QSTR_random, {}));
        ASSERT_TRUE(r >= 0.0f && r < 1.0f);
        // Before the value word takes its two low mantissa bits, a multiple of 2^-23.
        float exact = shared_module_random_random();
        ASSERT_TRUE(exact >= 0.0f && exact < 1.0f);
        // Multiplying by 8388608, which is 2^23, only shifts the exponent of a float, so the
        // product is exact and must be a whole number.
        ASSERT_EQ(exact * 8388608.0f, std::floor(exact * 8388608.0f));
        float u = zo_obj_get_float(call(zo_module_random, ZO_QSTR_uniform, {I(2), I(4)}));
        // Unlike random, uniform is allowed to return its upper bound here.
        ASSERT_TRUE(u >= 2.0f && u <= 4.0f);
    }
    zo_obj_t seq = S("abc");
    zo_obj_t ch = call(zo_module_random, ZO_QSTR_choice, {seq});
    EXPECT_NE(std::string("abc").find(text_of(ch)), std::string::npos);
}

// ---- aesio ----

zo_obj_t new_aes(std::initializer_list<zo_obj_t> args) {
    zo_obj_t type = global(zo_module_aesio, ZO_QSTR_AES);
    return zo_call_function_n_kw(type, args.size(), 0, args.begin());
}

// Buffers are made once, up front, and the lambdas only refer to them. Rows without a mode
// argument run in mode 1, ECB. The row with unequal lengths uses mode 6, CTR, because 5 and 6
// bytes would break the block rules of ECB and CBC as well and leave the cause unclear.
TEST_F(UtilModules, AesArgumentErrors) {
    zo_obj_t key16 = B(Bytes(16, 1)), key15 = B(Bytes(15, 1)), key20 = B(Bytes(20, 1)), iv8 = B(Bytes(8, 0));
    zo_obj_t b32 = B(Bytes(32)), ba32 = BA(Bytes(32)), b20 = B(Bytes(20)), ba20 = BA(Bytes(20));
    zo_obj_t b5 = B(Bytes(5)), ba6 = BA(Bytes(6));
    struct Case {
        const char *what;
        std::function<void()> f;
        const char *want;
    } cases[] = {
        {"short key", [&] { new_aes({key15}); }, "ValueError: Key must be 16, 24, or 32 bytes long"},
        {"mode 3", [&] { new_aes({key16, I(3)}); }, "NotImplementedError: Requested AES mode is unsupported"},
        {"short IV", [&] { new_aes({key16, I(2), iv8}); }, "ValueError: IV length must be 16"},
        {"ECB of 32", [&] { call_method(new_aes({key16}), ZO_QSTR_encrypt_into, {b32, ba32}); },
         "ValueError: ECB only operates on 16 bytes at a time"},
        {"CBC of 20", [&] { call_method(new_aes({key16, I(2)}), ZO_QSTR_decrypt_into, {b20, ba20}); },
         "ValueError: CBC blocks must be multiples of 16 bytes"},
        {"lengths differ", [&] { call_method(new_aes({key16, I(6)}), ZO_QSTR_encrypt_into, {b5, ba6}); },
         "ValueError: Source and destination buffers must be the same length"},
        {"rekey short", [&] { call_method(new_aes({key16}), ZO_QSTR_rekey, {key20}); },
         "ValueError: Key must be 16, 24, or 32 bytes long"},
        {"set mode 5", [&] { zo_store_attr(new_aes({key16}), ZO_QSTR_mode, I(5)); },
         "NotImplementedError: Requested AES mode is unsupported"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(raised_by(c.f)), c.want) << c.what;
    }
}

// FIPS 197's 128-bit example through the object, then CBC chaining, mode switching and
// rekeying (which returns the IV to zeros).
TEST_F(UtilModules, AesObjectsEncryptAndChain) {
    Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    zo_obj_t aes = new_aes({B(key)});
    EXPECT_EQ(zo_obj_get_int(zo_load_attr(aes, ZO_QSTR_mode)), 1);
    zo_obj_t out = BA(Bytes(16));
    call_method(aes, ZO_QSTR_encrypt_into, {B(from_hex("00112233445566778899aabbccddeeff")), out});
    Bytes ct = buffer_bytes(out);
    EXPECT_EQ(to_hex(ct.data(), ct.size()), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // Source and destination are the same object, so the cipher must not overwrite input that it
    // still needs.
    call_method(aes, ZO_QSTR_decrypt_into, {out, out}); // in place
    ct = buffer_bytes(out);
    EXPECT_EQ(to_hex(ct.data(), ct.size()), "00112233445566778899aabbccddeeff");

    // CBC with a zero IV: the first block is the ECB encryption; a second call continues.
    zo_store_attr(aes, ZO_QSTR_mode, I(2));
    EXPECT_EQ(zo_obj_get_int(zo_load_attr(aes, ZO_QSTR_mode)), 2);
    zo_obj_t two = BA(Bytes(32));
    // Encrypts two zero blocks in one call, as the reference for the two separate calls that
    // follow.
    call_method(aes, ZO_QSTR_encrypt_into, {B(Bytes(32, 0)), two});
    zo_obj_t again = BA(Bytes(16));
    // The call above moved the chaining value on to its last ciphertext block. Rekeying with the
    // same key puts it back to zeros, without which the next block would not match the start of
    // the reference.
    call_method(aes, ZO_QSTR_rekey, {B(key)});
    call_method(aes, ZO_QSTR_encrypt_into, {B(Bytes(16, 0)), again});
    zo_obj_t next = BA(Bytes(16));
    call_method(aes, ZO_QSTR_encrypt_into, {B(Bytes(16, 0)), next});
    Bytes whole = buffer_bytes(two), a = buffer_bytes(again), b = buffer_bytes(next);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 16), a);
    // Both single calls encrypt the same zero block, so only the chaining value carried from one
    // to the other can make this result match the second half. Had it been reset between the
    // calls, next would equal again.
    EXPECT_EQ(Bytes(whole.begin() + 16, whole.end()), b);

    // The tuple is read through its constant in-memory layout, so the cast holds only while
    // key_size is a static tuple of three items.
    const zo_rom_obj_tuple_t<3> *sizes =
        static_cast<const zo_rom_obj_tuple_t<3> *>(ZO_OBJ_TO_PTR<void>(global(zo_module_aesio, ZO_QSTR_key_size)));
    EXPECT_EQ(sizes->len, 3u);
    EXPECT_EQ(zo_obj_get_int(global(zo_module_aesio, ZO_QSTR_MODE_CTR)), 6);
    EXPECT_EQ(zo_obj_get_int(global(zo_module_aesio, ZO_QSTR_block_size)), 16);
}

// ---- hashlib ----

std::string digest_hex(zo_obj_t h) {
    Bytes d = buffer_bytes(call_method(h, ZO_QSTR_digest, {}));
    return to_hex(d.data(), d.size());
}

// The SHA-1 object gets its data in the constructor and the SHA-256 object through updates, so
// both ways of feeding a hash are checked. The SHA-256 digests are those of no data, "ab" and
// "abc".
TEST_F(UtilModules, HashlibDigestsAndContinues) {
    zo_obj_t abc = B(Bytes{'a', 'b', 'c'});
    zo_obj_t h1 = call(zo_module_hashlib, ZO_QSTR_new, {S("sha1"), abc});
    EXPECT_EQ(digest_hex(h1), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(zo_obj_get_int(zo_load_attr(h1, ZO_QSTR_digest_size)), 20);

    zo_obj_t h2 = call(zo_module_hashlib, ZO_QSTR_new, {S("sha256")});
    EXPECT_EQ(digest_hex(h2), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    call_method(h2, ZO_QSTR_update, {B(Bytes{'a', 'b'})});
    EXPECT_EQ(digest_hex(h2), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
    call_method(h2, ZO_QSTR_update, {BA(Bytes{'c'})}); // digest() left the running state alone
    EXPECT_EQ(digest_hex(h2), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(zo_obj_get_int(zo_load_attr(h2, ZO_QSTR_digest_size)), 32);

    // Names are matched exactly, upper and lower case included: "SHA1" is refused although "sha1"
    // works.
    for (const char *name : {"md5", "SHA1", "sha", ""}) {
        EXPECT_EQ(describe(raised_by([&] { call(zo_module_hashlib, ZO_QSTR_new, {S(name)}); })),
                  "ValueError: Unsupported hash algorithm")
            << name;
    }
    // Spells a supported algorithm, so the type of the name is the only thing wrong with it.
    zo_obj_t bytes_name = B(Bytes{'s', 'h', 'a', '1'});
    EXPECT_EQ(describe(raised_by([&] { call(zo_module_hashlib, ZO_QSTR_new, {bytes_name}); })),
              "TypeError: name must be of type str, not bytes");
}

// ---- rainbowio ----

TEST_F(UtilModules, ColorwheelStaysOnTheWheelForEveryPosition) {
    auto wheel = [](zo_obj_t pos) {
        return static_cast<uint32_t>(zo_obj_get_int(call(zo_module_rainbowio, ZO_QSTR_colorwheel, {pos})));
    };
    auto f = [](float v) { return zo_obj_new_float(v); };
    // Positions repeat every 256, so -2 gives the colour of 254 and 512 + 85 that of 85. At 84.5
    // the parts are 255 - 253.5 = 1.5 and 253.5, truncated to 01 and FD. -1e-10f is a trap for
    // wrapping: adding 256 rounds to exactly 256 in a float. NaN and the infinities must give red.
    struct Case {
        zo_obj_t pos;
        uint32_t want;
    } cases[] = {
        {I(0), 0xFF0000},   {I(85), 0x00FF00},   {I(170), 0x0000FF}, {I(256), 0xFF0000}, {I(255), 0xFF0000},
        {I(254), 0xFC0003}, {I(-2), 0xFC0003}, {I(1), 0xFC0300},    {f(84.5f), 0x01FD00}, {f(NAN), 0xFF0000}, {f(INFINITY), 0xFF0000},
        {f(-INFINITY), 0xFF0000}, {f(-1e-10f), 0xFF0000}, {f(1e30f), 0xFF0000}, {I(512 + 85), 0x00FF00},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wheel(c.pos), c.want) << zo_obj_get_float(c.pos);
    }
    // Anywhere on the wheel, negative and fractional positions included, one component is 0
    // and the other two share 255 (less what truncation drops).
    for (float p = -1000.0f; p < 1000.0f; p += 0.37f) {
        uint32_t c = wheel(f(p));
        uint32_t r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        ASSERT_LE(c, 0xFFFFFFu) << p;
        ASSERT_EQ(std::min({r, g, b}), 0u) << p;
        // Two components that add up to 255 are either both whole, giving 255, or both fractional,
        // in which case truncation drops exactly 1 in total, as with 1 + 253 at 84.5.
        ASSERT_GE(r + g + b, 254u) << p;
        ASSERT_LE(r + g + b, 255u) << p;
    }
}

} // namespace

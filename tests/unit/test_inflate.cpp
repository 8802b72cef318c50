// Unit tests of the DEFLATE decoder: streams made by python3's zlib in every framing, level
// and strategy, every truncation, hand-made malformed streams, and the check values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/inflate/inflate.h"
#include "vm_fixture.h"

using vm_fixture::Bytes;
using vm_fixture::from_hex;

namespace {

// The standard output of a python3 script (it must not contain single quotes).
std::string run_python(const std::string &script) { return vm_fixture::run_python("-c '" + script + "'"); }

// The output buffer grows with realloc, starting deliberately small so growth is exercised
// and the buffer moves under the decoder.
bool grow_with_realloc(inflate_state_t *d, size_t needed) {
    // Both offsets are taken before the realloc, because the old pointers can't be used once the
    // block has moved.
    size_t used = d->dest - d->dest_start;
    size_t alloc = d->dest_end - d->dest_start;
    // Growth is by the larger of the request and the current size, so the capacity at least
    // doubles. From 4 bytes, a request for 1 gives 8 and a request for 10 gives 14.
    size_t new_alloc = alloc + (needed > alloc ? needed : alloc);
    uint8_t *p = static_cast<uint8_t *>(realloc(d->dest_start, new_alloc));
    // A failed realloc leaves the old block allocated and the three pointers untouched, so
    // decompress can still copy from it and free it.
    if (p == nullptr) {
        return false;
    }
    // All three pointers must be rebased together. dest keeps its offset from the start, so the
    // bytes already written stay in place as history for later back-references.
    d->dest_start = p;
    d->dest = p + used;
    d->dest_end = p + new_alloc;
    return true;
}

// The status together with whatever output had been produced when decoding stopped, so out may
// hold partial data when status is an error.
struct Result {
    inflate_status_t status;
    Bytes out;
};

// Decodes one whole stream in a single call and returns its output as a copy. The caller gets the
// status unjudged, so the same helper serves tests that expect success and tests that expect an
// error.
Result decompress(const Bytes &in, inflate_format_t format) {
    inflate_state_t d;
    // This has to come from malloc, since grow_with_realloc passes it to realloc and the end of
    // this function frees it.
    uint8_t *buf = static_cast<uint8_t *>(malloc(4));
    inflate_init(&d, in.data(), in.size(), buf, 4, grow_with_realloc, nullptr);
    Result r;
    r.status = inflate_decompress(&d, format);
    // The result is read through d.dest_start rather than buf, because buf dangles as soon as one
    // growth has moved the block. The same holds for the free below.
    r.out.assign(d.dest_start, d.dest);
    free(d.dest_start);
    return r;
}

// Each line of the oracle: framing letter, compressed hex, original hex.
const char *const oracle_script = R"PY(
import os, random, zlib
rnd = random.Random(7)
texts = [b"", b"a", b"hello hello hello hello", bytes(100000),
         bytes(rnd.randrange(256) for _ in range(5000)),
         b"".join(b"line %d of the test text, " % (i % 37) for i in range(3000)),
         bytes(rnd.choice(b"ab") for _ in range(20000))]
def gzip_member(data, level, header_flags):
    head = bytearray(b"\x1f\x8b\x08" + bytes([header_flags]) + b"\x01\x02\x03\x04\x00\x03")
    if header_flags & 4: head += b"\x05\x00extra"
    if header_flags & 8: head += b"name.txt\x00"
    if header_flags & 16: head += b"a comment\x00"
    if header_flags & 2: head += (zlib.crc32(head) & 0xffff).to_bytes(2, "little")
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return bytes(head) + body + zlib.crc32(data).to_bytes(4, "little") + (len(data) & 0xffffffff).to_bytes(4, "little")
for data in texts:
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            for fmt, wbits in (("r", -15), ("z", 15), ("g", 31), ("z", 9)):
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
                print(fmt, (c.compress(data) + c.flush()).hex(), data.hex())
    for flags in (2, 4, 8, 16, 30):
        print("g", gzip_member(data, 6, flags).hex(), data.hex())
# Streams flushed in pieces: many blocks, stored and compressed, in one stream.
c = zlib.compressobj(6)
parts = [c.compress(t) + c.flush(zlib.Z_FULL_FLUSH) for t in texts]
print("z", (b"".join(parts) + c.flush()).hex(), b"".join(texts).hex())
)PY";

// One line of the script's output after parsing: a compressed stream, the framing to decode it
// with, and the bytes it must give.
struct OracleCase {
    inflate_format_t format;
    Bytes compressed;
    Bytes original;
};

// Runs the script on the first call and keeps the parsed cases for the rest of the process, so the
// tests that use them share one Python run. The static vector is not changed afterwards, so
// references and pointers into it stay valid.
const std::vector<OracleCase> &oracle_cases() {
    static std::vector<OracleCase> cases = [] {
        std::vector<OracleCase> v;
        std::string out = run_python(oracle_script);
        size_t pos = 0;
        while (pos < out.size()) {
            size_t eol = out.find('\n', pos);
            std::string line = out.substr(pos, eol - pos);
            pos = eol + 1;
            // The two spaces split the line into its three fields. For an empty original the line
            // ends in the second space, as in "r 0300 ": sp1 is 1, sp2 is 6, the middle field is 4
            // characters from index 2, and substr(7) is a valid empty string.
            size_t sp1 = line.find(' ');
            size_t sp2 = line.find(' ', sp1 + 1);
            OracleCase c;
            c.format = line[0] == 'r' ? INFLATE_FORMAT_RAW : line[0] == 'z' ? INFLATE_FORMAT_ZLIB : INFLATE_FORMAT_GZIP;
            c.compressed = from_hex(line.substr(sp1 + 1, sp2 - sp1 - 1));
            c.original = from_hex(line.substr(sp2 + 1));
            v.push_back(std::move(c));
        }
        return v;
    }();
    return cases;
}

const char *format_name(inflate_format_t f) {
    return f == INFLATE_FORMAT_RAW ? "raw" : f == INFLATE_FORMAT_ZLIB ? "zlib" : "gzip";
}

TEST(Inflate, DecodesEveryStreamTheReferenceCompressorMakes) {
    const auto &cases = oracle_cases();
    // The script prints 85 streams for each of 7 texts plus the flushed one, 596 in all. The floor
    // keeps a failed or cut-short Python run from passing as an empty loop.
    ASSERT_GT(cases.size(), 500u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const OracleCase &c = cases[i];
        Result r = decompress(c.compressed, c.format);
        ASSERT_EQ(r.status, INFLATE_OK) << "case " << i << " (" << format_name(c.format) << ")";
        ASSERT_EQ(r.out, c.original) << "case " << i;
    }
}


// Cutting a stream anywhere must fail cleanly: the decoder reads zeros past the end and
// notices, so no prefix is accepted and none is read beyond.
TEST(Inflate, RejectsEveryTruncation) {
    // Counts the prefixes actually decoded, so that the check at the end can tell a real pass from
    // a filter that skipped everything.
    size_t tried = 0;
    for (const OracleCase &c : oracle_cases()) {
        // Each stream is decoded once per prefix, so the work grows with the square of its length;
        // the cap of 400 bytes keeps that small. The lower bound drops the empty and one-byte
        // texts.
        if (c.compressed.size() > 400 || c.original.size() < 10) {
            continue;
        }
        // The range starts at the empty prefix and stops one byte short of the full stream, which
        // would decode correctly.
        for (size_t len = 0; len < c.compressed.size(); ++len) {
            Bytes cut(c.compressed.begin(), c.compressed.begin() + len);
            Result r = decompress(cut, c.format);
            // Any negative status will do, because the kind of error depends on where the cut
            // falls. This relies on the error statuses being below zero.
            ASSERT_LT(r.status, 0) << format_name(c.format) << " prefix " << len << " of " << c.compressed.size();
            ++tried;
        }
    }
    EXPECT_GT(tried, 1000u);
}

// The zlib stream of b"hello hello hello hello" made by level 6, to corrupt by hand.
Bytes small_zlib_stream() {
    // Length 23 picks out the text, as no other text in the script has it. The two header bytes
    // then select the 15-bit window and the default level, which leaves out the streams made with
    // a 9-bit window.
    for (const OracleCase &c : oracle_cases()) {
        if (c.format == INFLATE_FORMAT_ZLIB && c.original.size() == 23 && c.compressed[0] == 0x78 &&
            c.compressed[1] == 0x9C) {
            return c.compressed;
        }
    }
    ADD_FAILURE() << "no level-6 zlib stream of the short text";
    return {};
}

TEST(Inflate, MalformedStreamsGiveTheirStatus) {
    Bytes good = small_zlib_stream();
    // The last byte is the low byte of the big-endian Adler-32, so flipping it leaves the header
    // and the compressed data intact and only the final comparison can fail.
    Bytes bad_adler = good;
    bad_adler.back() ^= 1;
    // The header 0x789C is 30876, or 31 times 996; flipping its lowest bit gives 30877, which
    // leaves a remainder of 1. The preset-dictionary bit is not touched.
    Bytes bad_check = good;
    bad_check[1] ^= 1; // header check no longer a multiple of 31
    // Each row names one defect and the status it must give. Broken headers, blocks and missing
    // trailers want a data error, a reference too far back wants a distance error, and a complete
    // stream whose trailer disagrees with the output wants a check error.
    struct Case {
        const char *what;
        Bytes in;
        inflate_format_t format;
        inflate_status_t want;
    } cases[] = {
        // final fixed block: length code 257 (length 3), distance code 0 (1), with no output yet
        {"back-reference before the output", {0x03, 0x02, 0x00}, INFLATE_FORMAT_RAW, INFLATE_DISTANCE_ERROR},
        {"reserved block type", {0x07, 0x00}, INFLATE_FORMAT_RAW, INFLATE_DATA_ERROR},
        {"stored length not matching its complement", {0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'},
         INFLATE_FORMAT_RAW, INFLATE_DATA_ERROR},
        {"stored length beyond the input", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'}, INFLATE_FORMAT_RAW, INFLATE_DATA_ERROR},
        // dynamic block, HCLEN 4: code lengths 16, 17, 18, 0 all of length 1 (over-subscribed)
        {"over-subscribed code-length code", {0x05, 0x00, 0x92, 0x04}, INFLATE_FORMAT_RAW, INFLATE_DATA_ERROR},
        // dynamic blocks sending "a" with 'a' and end-of-block as the literal code: one of two
        // distance codes of length 2 (incomplete), and end-of-block two bits long (incomplete)
        {"incomplete distance code", from_hex("05c1010900000080a0adfe3f6108"), INFLATE_FORMAT_RAW, INFLATE_DATA_ERROR},
        {"incomplete literal/length code", from_hex("05c1010900000080a0adfe3f9108"), INFLATE_FORMAT_RAW,
         INFLATE_DATA_ERROR},
        {"empty input", {}, INFLATE_FORMAT_ZLIB, INFLATE_DATA_ERROR},
        {"zlib method other than deflate", {0x77, 0x09, 0x03, 0x00}, INFLATE_FORMAT_ZLIB, INFLATE_DATA_ERROR},
        {"zlib preset dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00, 0, 0, 0, 1}, INFLATE_FORMAT_ZLIB,
         INFLATE_DATA_ERROR},
        {"zlib header check", bad_check, INFLATE_FORMAT_ZLIB, INFLATE_DATA_ERROR},
        {"Adler-32 mismatch", bad_adler, INFLATE_FORMAT_ZLIB, INFLATE_CHECK_ERROR},
        {"gzip magic", {0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}, INFLATE_FORMAT_GZIP,
         INFLATE_DATA_ERROR},
        {"gzip reserved flag", {0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 3, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         INFLATE_FORMAT_GZIP, INFLATE_DATA_ERROR},
        {"gzip name without its terminator", {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'n', 'a', 'm', 'e'},
         INFLATE_FORMAT_GZIP, INFLATE_DATA_ERROR},
        {"gzip header CRC", {0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3, 0x12, 0x34, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         INFLATE_FORMAT_GZIP, INFLATE_DATA_ERROR},
        {"gzip CRC-32 mismatch", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         INFLATE_FORMAT_GZIP, INFLATE_CHECK_ERROR},
        {"gzip length mismatch", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         INFLATE_FORMAT_GZIP, INFLATE_CHECK_ERROR},
        {"gzip trailer missing", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0, 0, 0, 0}, INFLATE_FORMAT_GZIP,
         INFLATE_DATA_ERROR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decompress(c.in, c.format).status, c.want) << c.what;
    }
}

// The incomplete distance codes an encoder may send: none at all, or a single one-bit code
// (the same blocks as above with those codes; python3's zlib decodes each to "a").
TEST(Inflate, AcceptsTheIncompleteCodesEncodersSend) {
    // These differ from the two rejected incomplete-code streams only in their last two bytes, so
    // the pair of tests pins down where the decoder draws the line.
    const char *const blocks[] = {"05c1010900000080a0adfe3f2108", "05c1010900000080a0adfe3fa108",
                                  "05c1010900000080a0adfe3fa10a"};
    for (const char *hex : blocks) {
        Result r = decompress(from_hex(hex), INFLATE_FORMAT_RAW);
        EXPECT_EQ(r.status, INFLATE_OK) << hex;
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "a") << hex;
    }
}

TEST(Inflate, IgnoresBytesAfterTheStream) {
    Bytes in = small_zlib_stream();
    // The extra bytes follow the Adler-32 trailer, so the decoder has to stop at the end of the
    // stream instead of requiring that all input be used.
    in.insert(in.end(), {'x', 'y', 'z'});
    Result r = decompress(in, INFLATE_FORMAT_ZLIB);
    EXPECT_EQ(r.status, INFLATE_OK);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "hello hello hello hello");
}

// Even with no output the trailers are checked: the Adler-32 of no data is 1, hence the final 0x01
// in the zlib row, while the gzip CRC and length are both zero.
TEST(Inflate, EmptyStreamsInEachFraming) {
    struct Case {
        Bytes in;
        inflate_format_t format;
    } cases[] = {
        {{0x03, 0x00}, INFLATE_FORMAT_RAW},
        {{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, INFLATE_FORMAT_ZLIB},
        {{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}, INFLATE_FORMAT_GZIP},
    };
    for (const Case &c : cases) {
        Result r = decompress(c.in, c.format);
        EXPECT_EQ(r.status, INFLATE_OK) << format_name(c.format);
        EXPECT_TRUE(r.out.empty());
    }
}

// Without a grow function the buffer given is all there is: filling it is reported, never
// overrun.
TEST(Inflate, FullBufferWithoutGrowthIsNoMemory) {
    // Points into the shared static vector, so it remains valid after the loop.
    const OracleCase *big = nullptr;
    for (const OracleCase &c : oracle_cases()) {
        if (c.original.size() == 100000 && c.format == INFLATE_FORMAT_ZLIB) {
            big = &c;
            break;
        }
    }
    ASSERT_NE(big, nullptr);
    // The 16 bytes past the 1000 given to the decoder are guards. The text is all zeros, so even
    // one output byte written too far would change a 0xAA.
    std::vector<uint8_t> buf(1000 + 16, 0xAA);
    inflate_state_t d;
    inflate_init(&d, big->compressed.data(), big->compressed.size(), buf.data(), 1000, nullptr, nullptr);
    EXPECT_EQ(inflate_decompress(&d, INFLATE_FORMAT_ZLIB), INFLATE_NO_MEMORY);
    // An upper bound rather than equality, so the test does not depend on whether the decoder
    // fills the last bytes before it gives up.
    EXPECT_LE(d.dest - d.dest_start, 1000);
    for (size_t i = 1000; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], 0xAA) << "written past the buffer at " << i;
    }
}

// Compares both checksum functions with Python's zlib directly, apart from any stream. The
// 10240-byte input makes the Adler-32 byte sum pass its modulus of 65521, so the reduction is
// exercised as well.
TEST(Inflate, CheckValuesMatchTheReference) {
    std::string out = run_python(
        "import zlib\n"
        "for t in [b\"\", b\"123456789\", b\"Wikipedia\", bytes(range(256)) * 40]:\n"
        "    print(t.hex() or \"-\", zlib.adler32(t), zlib.crc32(t))\n");
    size_t pos = 0, lines = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        size_t sp = line.find(' ');
        // The script prints "-" for the empty input, whose hex would leave the first field blank.
        // It is not a hex digit, so it can't be confused with data.
        Bytes data = line[0] == '-' ? Bytes{} : from_hex(line.substr(0, sp));
        unsigned long adler = 0, crc = 0;
        // Parsing starts at the space after the hex, which %lu skips as leading white space.
        ASSERT_EQ(sscanf(line.c_str() + sp, "%lu %lu", &adler, &crc), 2) << line;
        // The seeds are the standard starting values, 1 for Adler-32 and 0 for CRC-32, and they
        // are also the expected results for the empty input.
        EXPECT_EQ(inflate_adler32(1, data.data(), data.size()), adler);
        EXPECT_EQ(inflate_crc32(0, data.data(), data.size()), crc);
        ++lines;
    }
    // Four inputs must give four lines; without this, a Python run that printed nothing would
    // pass.
    EXPECT_EQ(lines, 4u);
}

} // namespace

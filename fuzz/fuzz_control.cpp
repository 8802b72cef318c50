// Fuzz target of the control socket's commands: arbitrary client bytes, cut into arbitrary pieces.
//
// Whatever a client sends, every line it ends gets exactly one final reply ("ok" or
// "error ..."), every reply is whole lines of printable text, and nothing crashes or hangs.
// The first input byte picks where the bytes are cut, so lines that span several reads are
// tried too. A command that resets the board only asks the server to do so; the fuzzer
// stops reading there, as the server would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/control.h"
#include "platform/gpio.h"
#include "platform/kernel.h"
#include "platform/system.h"

namespace {

struct tally_t {
    size_t finals;
};

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void check_reply(void *ctx, const char *text, size_t len) {
    check(len > 0 && text[len - 1] == '\n');
    for (size_t i = 0; i + 1 < len; i++) {
        check(text[i] >= ' ' && text[i] < 0x7F); // printable, so no client's bytes come back raw
    }
    bool final = (len == 3 && memcmp(text, "ok\n", 3) == 0) || (len > 6 && memcmp(text, "error ", 6) == 0);
    if (final) {
        static_cast<tally_t *>(ctx)->finals++;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t piece = size_t(data[0] % 16) + 1;
    data++;
    size--;

    tally_t tally = {0};
    platform_control_out_t out = {&tally, check_reply};
    platform_control_session_t session;
    platform_control_session_init(&session);
    size_t lines = 0; // ended in the pieces fed
    bool reset = false;
    for (size_t at = 0; at < size && !reset; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        for (size_t i = at; i < at + n; i++) {
            lines += data[i] == '\n' ? 1 : 0;
        }
        reset = platform_control_feed(&session, data + at, n, &out) == platform_control_next_t::RESET;
    }
    // The resetting line is answered by the server, and what follows it in its piece is not read.
    check(reset ? tally.finals < lines : tally.finals == lines);

    // A fresh board for the next input: no clock left stopped, no line driven, no button held.
    platform_clock_set_virtual(false);
    platform_gpio_reset();
    platform_set_boot_button(false);
    return 0;
}

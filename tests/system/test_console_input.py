"""Bad input reaching the board: junk typed at both prompts, programs whose errors cannot be printed,
settings out of range, and programs that bend the supervisor. The board must answer afterwards,
without a crash, a hang or a reset."""

import random
import subprocess

import nbd
import pytest

# The board on a pty and the drive fixtures are shared with the terminal tests.
from test_terminal import MTOOLS_ENV, Terminal, put_file, state, template  # noqa: F401

PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
SECTOR = 512

# Ends whatever the junk left open (a line, a statement, paste mode, a raw buffer or upload, a
# running program, an escape sequence that swallows the next byte, the wait after a script) and
# leaves the friendly prompt: three interrupts, then Ctrl-B, which leaves the raw prompt.
RECOVER = b"\x03\x03\x03\x02"


def boot(state):
    term = Terminal(state)
    term.child.expect_exact(PRESS_ANY_KEY)
    return term


def to_friendly_prompt(term):
    term.send(b"\r")
    term.child.expect_exact(b">>> ")


def to_raw_prompt(term):
    to_friendly_prompt(term)
    term.send(b"\x01")
    term.child.expect_exact(RAW_BANNER)


def assert_board_answers(term, state):
    """After any junk: back to the friendly prompt, the board computes, and it never reset."""
    term.send(RECOVER)
    term.send(b"print(6*7)\r")
    term.child.expect_exact(b"print(6*7)\r\n42\r\n>>> ")
    # The raw prompt too.
    term.send(b"\x01")
    term.child.expect_exact(RAW_BANNER)
    term.send(b"print(6*7)\x04")
    term.child.expect_exact(b"OK42\r\n\x04\x04>")
    assert term.child.isalive()
    log = (state / "platform.log").read_text(errors="replace")
    assert "platform: reset" not in log


def random_junk(seed, n):
    """Seeded bytes, without Ctrl-\\ (the key that switches the board off at a terminal)."""
    rng = random.Random(seed)
    return bytes(b for b in rng.randbytes(n) if b != 0x1C)


ESCAPES = [b"\x1b", b"\x1b[", b"\x1b[9", b"\x1b[99~", b"\x1b[3", b"\x1bO", b"\x1bOZ", b"\x1b[1;5C",
           b"\x1b[A\x1b[B" * 10, b"\x1b[200~", b"\x1b]0;title\x07", b"\x1b\x1b\x1b["]

JUNK = {
    "random bytes": random_junk(1, 3000),
    "random bytes, other seed": random_junk(2, 3000),
    "control bytes": bytes(b for b in range(0x20) if b != 0x1C) * 20 + b"\x7f" * 50,
    "broken utf-8": (b"\xc3\xe2\x82\xf0\x9f\x98\xff\xfe\x80\xbf\xf8\x88\x80\x80\x80" * 40
                     + b'x = "\xe2\x82\xc3("\r' + b"\xed\xa0\x80\xc0\xaf\r"),
    "10,000-byte line": b"y" * 10000 + b"\r",
    "10,000 bytes of python-ish text": bytes(random.Random(3).choice(b"([{'\"\\ :a1=\r") for _ in range(10000)),
    "stray and cut escapes": b"x".join(ESCAPES) + b"\x1b[",
    "nul bytes": b"\x00" * 200 + b"pri\x00nt(1)\r" + b"\x00\x05\x00A\x01\x00",
    "raw-paste requests": b"\x05A\x01" + b"x" * 300 + b"\x05B\x01\x05A\x01\x03" + b"\x05A\x01(((\x04",
}


@pytest.mark.parametrize("prompt", ["friendly", "raw"])
@pytest.mark.parametrize("name", list(JUNK))
def test_junk_at_a_prompt_leaves_the_board_answering(state, prompt, name):
    term = boot(state)
    try:
        (to_friendly_prompt if prompt == "friendly" else to_raw_prompt)(term)
        term.send(JUNK[name])
        assert_board_answers(term, state)
    finally:
        term.stop()


@pytest.mark.parametrize("prompt", ["friendly", "raw"])
def test_a_10000_byte_line_is_taken_whole(state, prompt):
    text = "a" * 10000
    term = boot(state)
    try:
        line = f'print(len("{text}"), "{text}".count("a"))'.encode()
        expected = f"{len(text)} {text.count('a')}\r\n".encode()  # CPython's answer
        if prompt == "friendly":
            to_friendly_prompt(term)
            term.send(line + b"\r")
            term.child.expect_exact(b"\r\n" + expected + b">>> ")
        else:
            to_raw_prompt(term)
            term.send(line + b"\x04")
            term.child.expect_exact(b"OK" + expected + b"\x04\x04>")
        assert_board_answers(term, state)
    finally:
        term.stop()


# ---- Errors whose report runs user code ----

STR_RAISES = b"class S:\n    def __str__(self):\n        raise ValueError('no text')\n"
FAILED = b"Exception: <exception str() failed>\r\n"


def test_an_error_whose_message_raises_is_reported_and_the_board_goes_on(state):
    put_file(state, "code.py", STR_RAISES + b"raise Exception(S())\n")
    term = boot(state)
    try:
        assert FAILED in term.child.before
        to_friendly_prompt(term)
        term.send(b"import supervisor; print(supervisor.get_previous_traceback())\r")
        term.child.expect_exact(b'  File "code.py", line 4, in <module>\r\n' + FAILED)
        # At the prompt, and as the value of a SystemExit, which ends the prompt.
        term.send(STR_RAISES.replace(b"\n", b"\r") + b"\r\r\r")
        term.child.expect_exact(b">>> ")
        term.send(b"raise Exception(S())\r")
        term.child.expect_exact(FAILED + b">>> ")
        term.send(b"import sys; sys.exit(S())\r")
        term.child.expect_exact(b"soft reboot\r\n")
        term.child.expect_exact(PRESS_ANY_KEY)
        assert_board_answers(term, state)
    finally:
        term.stop()


def test_a_message_that_grows_each_time_it_is_printed_is_kept_cut_to_its_counted_size(state):
    # Printed on the console, then counted, then kept: each time 100 characters longer.
    put_file(state, "code.py", b"class S:\n    n = 0\n    def __str__(self):\n"
             b"        S.n += 1\n        print('str call', S.n)\n        return 'x' * (100 * S.n)\n"
             b"raise Exception(S())\n")
    term = boot(state)
    try:
        to_friendly_prompt(term)
        term.send(b"import supervisor; t = supervisor.get_previous_traceback(); print(len(t), repr(t[-6:]))\r")
        head = 'Traceback (most recent call last):\r\n  File "code.py", line 7, in <module>\r\nException: '
        counted = len(head) + 200 + 2  # the counting pass saw 200 characters and the line end
        term.child.expect_exact(f"{counted} 'xxxxxx'\r\n>>> ".encode())
    finally:
        term.stop()


# ---- Settings out of range ----

@pytest.mark.parametrize("settings, report", [
    (b"VELLOX_SAFE_MODE_DELAY = 1e30\n", b""),  # beyond 2**32 s: the one-second window
    (b"VELLOX_SAFE_MODE_DELAY = nan\n", b""),
    (b"VELLOX_SAFE_MODE_DELAY = -inf\n", b""),
    (b"VELLOX_HEAP_START_SIZE = 99999999999\n",
     b"An error occurred while retrieving 'VELLOX_HEAP_START_SIZE':\r\nInvalid format\r\n"),
    (b"VELLOX_HEAP_START_SIZE = 2000000000\n", b""),  # more than the port heap: the default
    (b"VELLOX_HEAP_START_SIZE = 1\n", b""),  # the heap grows from there
    (b"VELLOX_PYSTACK_SIZE = 0x7fffffff\n", b""),
])
def test_sizes_and_delays_out_of_range_leave_the_board_starting(state, settings, report):
    put_file(state, "settings.toml", settings + b'GREETING = "read"\n')
    put_file(state, "code.py", b"import supervisor\nprint('settings', supervisor.get_setting('GREETING'))\n")
    term = boot(state)
    try:
        assert report + b"\x1b[2K\x1b[0Gcode.py output:\r\n" in term.child.before
        assert b"settings read\r\n" in term.child.before
        assert_board_answers(term, state)
    finally:
        term.stop()


# ---- Programs that bend the supervisor ----

def put_dir_file(state, directory, name, text):
    subprocess.run(["mmd", "-D", "s", "-i", str(state / "external-flash.bin"), "::" + directory],
                   env=MTOOLS_ENV, capture_output=True)
    put_file(state, directory + "/" + name, text)


@pytest.mark.parametrize("call, outcome", [
    # The file is looked for in the working directory the next run changes to.
    (b"supervisor.set_next_code_file('app.py', working_directory='/apps')", b"app in /apps\r\n"),
    (b"supervisor.set_next_code_file('/apps/app.py')", b"app in /\r\n"),
    (b"supervisor.set_next_code_file('root.py', working_directory='/apps')", b"ValueError: File not found\r\n"),
    (b"supervisor.set_next_code_file('app.py', working_directory='/none')",
     b"ValueError: Invalid working_directory\r\n"),
])
def test_next_code_file_is_checked_where_it_will_run(state, call, outcome):
    put_dir_file(state, "apps", "app.py", b"import os\nprint('app in', os.getcwd())\n")
    put_file(state, "root.py", b"print('root')\n")
    term = boot(state)
    try:
        to_friendly_prompt(term)
        term.send(b"import supervisor\r")
        term.child.expect_exact(b">>> ")
        term.send(call + b"\r")
        term.child.expect_exact(b">>> ")
        if outcome.startswith(b"ValueError"):
            assert term.child.before.endswith(outcome)
            return
        term.send(b"\x04")
        term.child.expect_exact(b"soft reboot\r\n")
        term.child.expect_exact(outcome)
    finally:
        term.stop()


def first_fat_sector(h):
    mbr = h.pread(SECTOR, 0)
    start = int.from_bytes(mbr[454:458], "little")
    boot_sector = h.pread(SECTOR, start * SECTOR)
    return start + int.from_bytes(boot_sector[14:16], "little")


def test_switching_auto_reload_on_again_keeps_the_reload_under_way(state):
    put_file(state, "code.py", b"import supervisor, time\nprint('run', supervisor.runtime.run_reason)\n"
             b"try:\n    while True:\n        time.sleep(0.05)\n"
             b"finally:\n    supervisor.runtime.autoreload = True\n")
    term = boot_running(state)
    try:
        h = nbd.NBD()
        h.connect_unix(str(state / "drive.nbd"))
        try:
            sector = first_fat_sector(h)
            h.pwrite(h.pread(SECTOR, sector * SECTOR), sector * SECTOR)  # the host saves, unchanged
            h.flush()
        finally:
            h.shutdown()
        term.child.expect_exact(b"\r\nCode stopped by auto-reload. Reloading soon.\r\n")
        term.child.expect_exact(b"soft reboot\r\n")
        term.child.expect_exact(b"run supervisor.RunReason.AUTO_RELOAD\r\n")
        assert PRESS_ANY_KEY not in term.child.before
    finally:
        term.stop()


def boot_running(state):
    term = Terminal(state)
    term.child.expect_exact(b"run supervisor.RunReason.STARTUP\r\n")
    return term

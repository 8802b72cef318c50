"""The board program's control socket: the status LED's blink patterns seen at its pin, pins and buttons, reset, and bad clients.

Every board here runs under virtual time (--virtual-time): it moves only when the test
advances it, and each advance stops at every sleep of the firmware, so the LED's edges land
where the run cycle put them, however loaded the machine.
"""

import os
import random
import shutil
import socket
import subprocess
import time

import pexpect
import pytest

from board_control import BoardControl, ControlError

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
# Generous: a loaded 2-core machine, or the sanitizer build.
TIMEOUT = 60
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
LIT = 0xFF0000  # the board's red LED, lit
# The start-up window blinks for a second; the run cycle's patterns come after it.
WINDOW_MS = 1000
# The board's tick is 1024 Hz and its waits are rounded up to whole ticks, so an edge lands
# within a millisecond of its ideal time.
EDGE_MS = 1


class Board:
    """A board program on a pexpect console, with its control connection."""

    def __init__(self, state):
        self.state = state
        self.child = pexpect.spawn(TESSRA, ["--state", str(state), "--virtual-time"], timeout=TIMEOUT)
        self.control = BoardControl(state, timeout=TIMEOUT)

    def reconnect(self):
        self.control = BoardControl(self.state, timeout=TIMEOUT)

    def advance_until(self, text, step_ms=100):
        """Moves virtual time on in steps until the console shows text."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.child.expect_exact(text, timeout=0.05)
                return
            except pexpect.TIMEOUT:
                if time.monotonic() > deadline:
                    raise
            self.control.advance(step_ms)

    def stop(self):
        try:
            self.control.close()
        except OSError:
            pass
        if self.child.isalive():
            self.child.terminate(force=True)


def put_file(state, name, text):
    """Writes a file onto the drive image while the board is stopped."""
    local = state.parent / ("put-" + name)
    local.write_bytes(text)
    subprocess.run(["mcopy", "-o", "-i", str(state / "external-flash.bin"), str(local), "::" + name],
                   check=True, env=MTOOLS_ENV)


@pytest.fixture(scope="module")
def made_drive(tmp_path_factory):
    """The state of a board whose first boot made its drive."""
    state = tmp_path_factory.mktemp("made") / "board"
    board = Board(state)
    try:
        board.advance_until(PRESS_ANY_KEY)
    finally:
        board.stop()
    return state


@pytest.fixture
def state(made_drive, tmp_path):
    state = tmp_path / "board"
    shutil.copytree(made_drive, state, ignore=shutil.ignore_patterns("*.sock", "*.nbd", "*.log", "*.pty"))
    return state


def boot(state, files):
    for name, text in files.items():
        put_file(state, name, text)
    return Board(state)


def flashes(history):
    """[(start_ms, on_ms)] of each complete flash in the LED's history."""
    result, start = [], None
    for ms, rgb in history:
        assert rgb in (0, LIT)
        if rgb and start is None:
            start = ms
        elif not rgb and start is not None:
            result.append((start, ms - start))
            start = None
    return result


def assert_near(values, expected):
    assert len(values) == len(expected), (values, expected)
    assert all(abs(v - e) <= EDGE_MS for v, e in zip(values, expected)), (values, expected)


def log_size(state):
    return (state / "platform.log").stat().st_size


def assert_firmware_always_slept_again(state, since):
    """Each advance since that point of the log stopped at the firmware's sleeps, and the
    firmware always slept again soon: a loop that finds no time left to sleep and spins
    would have kept it running."""
    with open(state / "platform.log", "rb") as log:
        log.seek(since)
        assert b"kept running" not in log.read()


def after_window(history):
    """The changes after the start-up window, which begins with the first flash."""
    return [c for c in history if c[0] >= history[0][0] + WINDOW_MS]


def assert_blinks(history, on_ms, gaps, groups):
    """The flashes last on_ms each and start gaps apart, cyclically, for at least groups cycles."""
    found = flashes(history)
    starts = [s for s, _ in found]
    assert len(found) >= groups * len(gaps), found
    assert_near([on for _, on in found], [on_ms] * len(found))
    steps = [b - a for a, b in zip(starts, starts[1:])]
    assert_near(steps, (gaps * len(steps))[:len(steps)])


# ---- The status LED ----

@pytest.mark.parametrize("code, gaps", [
    # one 100 ms flash, then dark until 5 s after its 400 ms slot: every 5.4 s
    (b"print('fine')\n", [5400]),
    # two flashes in 400 ms slots, then 5 s dark: pairs every 5.8 s
    (b"print('about to fail')\n1/0\n", [400, 5400]),
], ids=["normal-end", "exception"])
def test_led_blinks_by_how_the_main_script_ended(state, code, gaps):
    board = boot(state, {"code.py": code})
    try:
        board.advance_until(PRESS_ANY_KEY)
        waiting = log_size(state)
        board.control.advance(20000)
        assert_blinks(after_window(board.control.led_history()), 100, gaps, groups=3)
        assert_firmware_always_slept_again(state, waiting)
    finally:
        board.stop()


def test_led_stays_dark_at_the_repl(state):
    board = Board(state)
    try:
        board.advance_until(PRESS_ANY_KEY)
        key_ms = board.control.clock()[0]
        board.child.send(b"x")
        board.child.expect_exact(b">>> ")
        board.control.advance(20000)
        changes = [c for c in board.control.led_history() if c[0] >= key_ms]
        # The REPL's colour is set and its pin released at once: nothing shows for any time.
        assert all(ms == key_ms for ms, _ in changes), changes
        assert board.control.pin("P1_09")["level"] == "0"
        board.child.send(b"print(6 * 7)\r")
        board.child.expect_exact(b"42\r\n>>> ")
    finally:
        board.stop()


def test_safe_mode_window_blinks_at_4_hz(state):
    board = Board(state)
    try:
        board.control.advance(WINDOW_MS)
        history = board.control.led_history()
        start = history[0][0]
        window = [c for c in history if c[0] < start + WINDOW_MS]
        assert_near([ms - start for ms, _ in window], [0, 125, 250, 375, 500, 625, 750, 875])
        assert [rgb for _, rgb in window] == [LIT, 0] * 4
        board.advance_until(b"code.py output:\r\n")
    finally:
        board.stop()


def test_reset_pressed_in_the_window_gives_safe_mode_once(state):
    board = Board(state)
    try:
        board.control.advance(600)
        board.control.press("reset")
        board.reconnect()
        board.advance_until(b"You pressed the reset button during boot.")
        board.advance_until(PRESS_ANY_KEY)
        assert b"output:" not in board.child.before  # no script runs in safe mode
        waiting = log_size(state)
        board.control.advance(20000)
        # three flashes in 400 ms slots, then 5 s dark: every 6.2 s
        assert_blinks(board.control.led_history(), 100, [400, 400, 5400], groups=3)
        assert_firmware_always_slept_again(state, waiting)
        board.control.reset()  # a reset outside the window: the request was used once
        board.reconnect()
        board.advance_until(b"code.py output:\r\n")
        board.advance_until(PRESS_ANY_KEY)
        assert b"safe mode" not in board.child.before
    finally:
        board.stop()


# ---- Pins and buttons ----

PIN_WATCHER = b"""import board, digitalio, time
inp = digitalio.DigitalInOut(board.D5)  # P1_08
inp.switch_to_input(pull=digitalio.Pull.UP)
button = digitalio.DigitalInOut(board.PUSH_BUTTON_SWITCH)
button.switch_to_input(pull=digitalio.Pull.UP)
out = digitalio.DigitalInOut(board.D6)  # P0_07
out.switch_to_output(value=True)
seen = None
while True:
    now = (inp.value, button.value)
    if now != seen:
        out.value = inp.value
        print('in=%s button=%s' % now)
        seen = now
    time.sleep(0.02)
"""


def test_pins_are_driven_and_read_through_the_socket(state):
    board = boot(state, {"code.py": PIN_WATCHER})
    c = board.control
    try:
        board.advance_until(b"in=True button=True\r\n")
        assert c.pin("P1_08") == {"level": "1", "dir": "input", "pull": "up", "mode": "push-pull",
                                  "outside": "float", "flags": 0x10010}
        out = c.pin("P0_07")
        assert (out["level"], out["dir"], out["mode"]) == ("1", "output", "push-pull")

        c.drive("P1_08", 0)
        board.advance_until(b"in=False button=True\r\n")
        assert (c.pin("P1_08")["level"], c.pin("P1_08")["outside"]) == ("0", "0")
        assert c.pin("P0_07")["level"] == "0"  # the program copied its input to its output

        c.press("switch")  # joins P1_02 to ground
        board.advance_until(b"in=False button=False\r\n")
        assert c.pin("P1_02")["level"] == "0"
        c.release("switch")
        board.advance_until(b"in=False button=True\r\n")

        c.drive("P1_08", None)  # let go: the pull-up wins again
        board.advance_until(b"in=True button=True\r\n")
        assert c.pin("P0_07")["level"] == "1"
        # Driving an output from outside does not change what it pushes.
        c.drive("P0_07", 0)
        assert c.pin("P0_07")["level"] == "1"
    finally:
        board.stop()


# ---- Reset ----

COUNT_BOOTS = b"""import storage
storage.remount('/', readonly=False)
try:
    n = int(open('/boots.txt').read())
except OSError:
    n = 0
with open('/boots.txt', 'w') as f:
    f.write(str(n + 1))
"""


def test_reset_restarts_the_board_and_runs_boot_py_again(state):
    board = boot(state, {"boot.py": COUNT_BOOTS,
                         "code.py": b"import supervisor\nprint('boots', open('/boots.txt').read(), "
                                    b"supervisor.runtime.run_reason)\nwhile True:\n    pass\n"})
    try:
        board.advance_until(b"boots 1 supervisor.RunReason.STARTUP\r\n")
        board.control.reset()  # while code.py still runs
        board.reconnect()
        assert board.control.clock() == (0, 0, "virtual")  # a fresh start, still in virtual time
        board.advance_until(b"boots 2 supervisor.RunReason.STARTUP\r\n")
        assert board.child.isalive()
    finally:
        board.stop()


# ---- Bad clients ----

BAD_COMMANDS = [
    ("fly", "unknown command fly"),
    ("led dim", "usage: led [clear]"),
    ("pin", "usage: pin PIN"),
    ("pin P1_16", "no pin P1_16"),
    ("pin P2_00", "no pin P2_00"),
    ("pin p1_02", "no pin p1_02"),
    ("drive P1_08 2", "usage: drive PIN 0|1|float"),
    ("drive P1_08", "usage: drive PIN 0|1|float"),
    ("press knob", "no button knob"),
    ("virtual maybe", "usage: virtual on|off"),
    ("advance -5", "usage: advance MS"),
    ("advance 1e3", "usage: advance MS"),
    ("advance 86400001", "usage: advance MS"),
    ("advance 99999999999999999999999", "usage: advance MS"),
    ("clock now", "usage: clock"),
    ("drive P1_08 0 1 2", "too many words"),
    ("x" * 200, "line too long"),
]


def test_bad_commands_and_clients_leave_the_board_running(state):
    board = Board(state)
    c = board.control
    try:
        board.advance_until(PRESS_ANY_KEY)
        for line, reason in BAD_COMMANDS:
            with pytest.raises(ControlError) as err:
                c.command(line)
            assert str(err.value).startswith(reason), (line, str(err.value))
        assert c.command("") == []  # an empty line is answered too, so replies stay in step

        c.set_virtual(False)
        with pytest.raises(ControlError, match="not virtual"):
            c.advance(10)
        c.set_virtual(True)

        # A client that leaves in the middle of a line: the line is not run.
        with BoardControl(state) as quitter:
            quitter.send_raw(b"drive P1_08 0")
        assert c.pin("P1_08")["outside"] == "float"

        # Garbage: NULs, high bytes, long and short lines; every line is answered.
        rng = random.Random(1)
        garbage = bytes(rng.choice(b"\x00\xff\r\n \tadPv_01") if rng.random() < 0.5 else rng.randrange(256)
                        for _ in range(20000))
        lines = garbage.count(b"\n")
        c.send_raw(garbage + b"\n")
        for _ in range(lines + 1):
            try:
                c.read_reply()
            except ControlError:
                pass
        assert c.clock()[2] == "virtual"

        # Four clients at a time; a fifth is told so and let go.
        others = [BoardControl(state) for _ in range(3)]
        extra = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        extra.settimeout(TIMEOUT)
        extra.connect(os.path.join(str(state), "control.sock"))
        assert extra.makefile("rb").readline() == b"error too many clients\n"
        extra.close()
        for other in others:
            assert other.clock()[2] == "virtual"
            other.close()

        board.child.send(b"x")
        board.child.expect_exact(b">>> ")
        board.child.send(b"print(6 * 7)\r")
        board.child.expect_exact(b"42\r\n>>> ")
    finally:
        board.stop()

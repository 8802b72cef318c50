"""The console on a pseudo-terminal and the usb_cdc serial ports, used as a terminal program and a host tool would."""

import os
import subprocess
import time

import pexpect
import pexpect.fdpexpect
import pytest

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
TIMEOUT = 30
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def wait_for(predicate, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Board:
    """The board program with its console on a pseudo-terminal, in a state directory of its own."""

    def __init__(self, state):
        self.state = state
        self.proc = subprocess.Popen([TESSRA, "--state", str(state), "--console", "pty"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.stderr_line = self.proc.stderr.readline().decode()
        self.console_path = self.published("console.pty")

    def published(self, name):
        """The pseudo-terminal path the board wrote into the state directory."""
        path = self.state / name

        def read():
            try:
                text = path.read_text()
            except FileNotFoundError:
                return None
            return text if text.endswith("\n") else None
        text = wait_for(read, name)
        assert text.count("\n") == 1
        return text[:-1]

    def open(self, path=None):
        """A peer on the pseudo-terminal (the console unless another path is given)."""
        fd = os.open(path or self.console_path, os.O_RDWR | os.O_NOCTTY)
        return pexpect.fdpexpect.fdspawn(fd, timeout=TIMEOUT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


def enter_repl(peer):
    peer.send(b"x")
    peer.expect_exact(b">>> ")


def put_files(state, files):
    for name, text in files.items():
        local = state.parent / ("put-" + name)
        local.write_bytes(text)
        subprocess.run(["mcopy", "-o", "-i", str(state / "external-flash.bin"), str(local), "::" + name],
                       check=True, env=MTOOLS_ENV)


def file_on_drive(state, name):
    done = subprocess.run(["mtype", "-i", str(state / "external-flash.bin"), "::" + name], env=MTOOLS_ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout if done.returncode == 0 else None


@pytest.fixture
def board_dir(tmp_path):
    """A state directory whose drive a first boot made; the board is stopped again."""
    state = tmp_path / "board"
    board = Board(state)
    try:
        peer = board.open()
        enter_repl(peer)
        peer.close()
    finally:
        board.stop()
    return state


@pytest.fixture
def boot(board_dir):
    """Boots the board with the given files on its drive."""
    boards = []

    def start(files=None):
        put_files(board_dir, files or {})
        board = Board(board_dir)
        boards.append(board)
        return board
    yield start
    for board in boards:
        board.stop()


def test_repl_over_the_pty_survives_a_peer_that_leaves_and_comes_back(boot):
    board = boot()
    assert board.stderr_line == "tessra: console on %s\n" % board.console_path
    assert os.readlink(board.state / "console") == board.console_path
    assert not (board.state / "data.pty").exists()
    peer = board.open()
    enter_repl(peer)
    peer.send(b"print(1+1)\r")
    peer.expect_exact(b"print(1+1)\r\n2\r\n>>> ")
    # A line longer than the serial object's receive queue arrives whole.
    word = b"abcdefghij" * 40
    peer.send(b"print(len('" + word + b"'))\r")
    peer.expect_exact(b"\r\n400\r\n>>> ")
    peer.send(b"\x04")
    peer.expect_exact(b"soft reboot\r\n")
    peer.expect_exact(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    enter_repl(peer)
    peer.close()
    peer = board.open()
    peer.send(b"print(3*3)\r")
    peer.expect_exact(b"9\r\n>>> ")
    peer.close()
    assert board.proc.poll() is None


def test_a_serial_terminal_program_gets_the_prompt(boot):
    board = boot()
    term = pexpect.spawn("picocom", ["-q", "-b", "115200", board.console_path], timeout=TIMEOUT)
    try:
        # picocom says nothing once it has the port, and may drop keys typed before: press
        # Enter until the prompt answers.
        for _ in range(TIMEOUT):
            term.send(b"\r")
            if term.expect_exact([b">>> ", pexpect.TIMEOUT], timeout=1) == 0:
                break
        else:
            raise AssertionError("no prompt through picocom")
        term.send(b"print('via', 'picocom')\r")
        term.expect_exact(b"via picocom\r\n>>> ")
    finally:
        term.terminate(force=True)


def test_output_while_nobody_listens_is_dropped_and_never_stalls_the_board(boot):
    board = boot({
        "boot.py": b"import storage\nstorage.remount('/', readonly=False)\n",
        "code.py": b"import os\ninput()\nline = 'x' * 99\nfor i in range(1000):\n    print(line)\n"
                   b"print('while' + '-away')\nwith open('/done.txt', 'w') as f:\n    f.write('done')\nos.sync()\n",
    })
    peer = board.open()
    peer.send(b"\r")
    peer.close()  # before the 100 KB and whatever part of it the terminal still held
    assert wait_for(lambda: file_on_drive(board.state, "done.txt"), "done.txt") == b"done"
    peer = board.open()
    enter_repl(peer)
    assert b"while-away" not in peer.before and b"xxxxxxxx" not in peer.before, peer.before


def test_console_and_data_serial_objects_by_default(boot):
    board = boot()
    peer = board.open()
    enter_repl(peer)
    peer.send(b"import usb_cdc; c = usb_cdc.console; print(type(c).__name__, usb_cdc.data, c.timeout, c.connected)\r")
    peer.expect_exact(b"\r\nSerial None None True\r\n>>> ")
    assert not (board.state / "data.pty").exists()


def test_a_choice_made_in_code_py_waits_for_the_next_power_up(boot):
    board = boot({"code.py": b"import usb_cdc\nusb_cdc.enable(console=True, data=True)\ninput()\n"
                             b"print('data', usb_cdc.data)\nusb_cdc.disable()\nprint('console', usb_cdc.console)\n"})
    peer = board.open()
    peer.send(b"\r")
    peer.expect_exact(b"data None\r\n")
    peer.expect_exact(b"console <Serial>\r\n")  # and the console still prints after disable()
    peer.expect_exact(b"Press any key to enter the REPL")
    peer.send(b"\x04")
    peer.send(b"\r")
    peer.expect_exact(b"data None\r\n")
    assert not (board.state / "data.pty").exists()


def test_the_console_pty_survives_a_reset(boot):
    board = boot()
    peer = board.open()
    enter_repl(peer)
    peer.send(b"import microcontroller; microcontroller.reset()\r")
    peer.expect_exact(b"microcontroller.reset()\r\n")
    # The same process image restarted, on the same terminal, with the same peer attached.
    peer.expect_exact(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    assert board.proc.poll() is None
    assert board.published("console.pty") == board.console_path
    peer.send(b"x")
    peer.expect_exact(b">>> ")
    peer.send(b"import supervisor; print(supervisor.runtime.run_reason)\r")
    peer.expect_exact(b"supervisor.RunReason.STARTUP\r\n>>> ")


DATA_CODE = b"""
import time, usb_cdc
d = usb_cdc.data
assert d.read(3) == b'go!'
print('ready', type(d).__name__, d.timeout, d.in_waiting)
d.write(b'ping\\r\\n')
print('got', d.read(5))
while d.in_waiting < 3:
    time.sleep(0.01)
print('waiting', d.in_waiting)
d.reset_input_buffer()
print('after reset', d.in_waiting)
d.timeout = 0
print('at once', d.read(10), d.timeout)
d.timeout = None
assert d.read(1) == b'>'
d.timeout = 0.5
t = time.monotonic()
r = d.read(10)
print('timed', r, time.monotonic() - t >= 0.45)
d.timeout = None
print('none again', d.timeout)
print('line', d.readline())
time.sleep(1)
d.timeout = 5
big = d.read(3000)
print('big', len(big), big == bytes(32 + i % 95 for i in range(3000)))
print('blocking')
d.read(1)
"""


def test_data_port_enabled_in_boot_py(boot):
    board = boot({
        "boot.py": b"import usb_cdc\nusb_cdc.enable(console=True, data=True)\n",
        "code.py": DATA_CODE,
    })
    data_path = board.published("data.pty")
    assert data_path != board.console_path
    console = board.open()
    data = board.open(data_path)
    data.send(b"go!")
    console.expect_exact(b"ready Serial None 0\r\n")
    data.expect_exact(b"ping\r\n")
    data.send(b"abcde")
    console.expect_exact(b"got b'abcde'\r\n")
    data.send(b"xyz")
    console.expect_exact(b"waiting 3\r\n")
    console.expect_exact(b"after reset 0\r\n")
    console.expect_exact(b"at once b'' 0.0\r\n")
    data.send(b">12")
    console.expect_exact(b"timed b'12' True\r\n")
    console.expect_exact(b"none again None\r\n")
    data.send(b"line one\n")
    console.expect_exact(b"line b'line one\\n'\r\n")
    # More than the receive queue holds, sent while the program is not reading: nothing is lost.
    data.send(bytes(32 + i % 95 for i in range(3000)))  # printable: Ctrl-C would interrupt
    console.expect_exact(b"big 3000 True\r\n")
    # Ctrl-C on the console ends a read on the data port that waits for ever.
    console.expect_exact(b"blocking\r\n")
    console.send(b"\x03")
    console.expect_exact(b"KeyboardInterrupt")
    console.expect_exact(b"Press any key to enter the REPL")

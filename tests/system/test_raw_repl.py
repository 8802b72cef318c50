"""The raw prompt as a host tool drives it: framed runs, soft reboots and the raw-paste upload."""

import os
import pexpect
import pytest

import raw_paste as raw_paste_client
from raw_paste import upload

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
TIMEOUT = 20
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"


@pytest.fixture
def board(tmp_path):
    child = pexpect.spawn(TESSRA, ["--state", str(tmp_path / "board")], timeout=TIMEOUT)
    child.expect_exact(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    child.send(b"\r")
    child.expect_exact(b">>> ")
    yield child
    if child.isalive():
        child.terminate(force=True)


def read_exact(child, n):
    return raw_paste_client.read_exact(child, n, TIMEOUT)


def enter_raw(child):
    child.send(b"\x01")
    child.expect_exact(RAW_BANNER)


def run_framed(child, code):
    """Runs code at the raw prompt; returns (output, error text)."""
    child.send(code + b"\x04")
    child.expect_exact(b"OK")
    child.expect_exact(b"\x04")
    out = child.before
    child.expect_exact(b"\x04>")
    return out, child.before


def test_framed_output_and_error(board):
    enter_raw(board)
    assert run_framed(board, b"print(6 * 7)") == (b"42\r\n", b"")
    out, err = run_framed(board, b"print('a')\n1/0")
    assert out == b"a\r\n"
    assert err.startswith(b"Traceback (most recent call last):\r\n")
    assert err.endswith(b"ZeroDivisionError: division by zero\r\n")


def test_ctrl_d_at_empty_raw_prompt_is_a_soft_reboot(board):
    enter_raw(board)
    run_framed(board, b"x = 5")
    board.send(b"\x04")
    board.expect_exact(b"OK\r\nsoft reboot\r\n" + RAW_BANNER)
    # A fresh VM: the name from before is gone.
    out, err = run_framed(board, b"print('x' in globals())")
    assert (out, err) == (b"False\r\n", b"")


def test_ctrl_b_returns_to_the_friendly_prompt_and_ctrl_d_reloads(board):
    enter_raw(board)
    board.send(b"\x02")
    board.expect_exact(b">>> ")
    board.send(b"\x04")
    board.expect_exact(b"soft reboot\r\n")
    board.expect_exact(b"code.py output:\r\n")


def raw_paste(child, source):
    """Uploads source as a host tool does; returns (credits, output, error text)."""
    window, initial, credits = upload(child, source, TIMEOUT)
    assert (window, initial) == (128, 1)
    child.expect_exact(b"\x04")
    out = child.before
    child.expect_exact(b"\x04>")
    return credits, out, child.before


def test_raw_paste_flow_control(board):
    enter_raw(board)
    lines = [b"total = 0"] + [b"total += %d" % i for i in range(100)] + [b"print(total)"]
    source = b"\n".join(lines) + b"\n"
    credits, out, err = raw_paste(board, source)
    assert (out, err) == (b"4950\r\n", b"")
    assert credits == len(source) // 128


def test_raw_paste_refused_kind(board):
    enter_raw(board)
    board.send(b"\x05B\x01")
    assert read_exact(board, 3) == b"R\x00>"

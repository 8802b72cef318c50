"""The run cycle as a person sees it on the console: boot, the main script, the wait, the REPL and soft reboots."""

import os
import subprocess

import pexpect
import pytest

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
TIMEOUT = 20
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
DONE = b"\r\nCode done running.\r\n"
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def spawn(state):
    return pexpect.spawn(TESSRA, ["--state", str(state)], timeout=TIMEOUT)


def stop(child):
    if child.isalive():
        child.terminate(force=True)


def flash(state):
    return str(state / "external-flash.bin")


def put_file(state, name, text):
    """Writes a file onto the drive image while the board is stopped."""
    local = state.parent / ("put-" + name)
    local.write_bytes(text)
    subprocess.run(["mcopy", "-o", "-i", flash(state), str(local), "::" + name], check=True, env=MTOOLS_ENV)


def get_file(state, name):
    return subprocess.run(["mtype", "-i", flash(state), "::" + name], check=True, env=MTOOLS_ENV,
                          stdout=subprocess.PIPE).stdout


def delete_file(state, name):
    subprocess.run(["mdel", "-i", flash(state), "::" + name], check=True, env=MTOOLS_ENV)


@pytest.fixture
def state(tmp_path):
    """A drive made by a first boot, with the board stopped again."""
    state = tmp_path / "board"
    child = spawn(state)
    child.expect_exact(PRESS_ANY_KEY)
    stop(child)
    return state


def boot(state):
    child = spawn(state)
    return child


def test_fresh_drive_boot_key_enters_repl_and_ctrl_d_reloads(tmp_path):
    child = spawn(tmp_path / "board")
    try:
        child.expect_exact(b"code.py output:\r\n")
        assert b"soft reboot" not in child.before
        child.expect_exact(b"Hello World!\r\n")
        child.expect_exact(DONE)
        child.expect_exact(b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n")
        child.expect_exact(b"\r\n" + PRESS_ANY_KEY)
        child.send(b"x")  # the key only enters the REPL; it is not typed at the prompt
        child.expect_exact(b">>> ")
        child.send(b"print(6 * 7)\r")
        child.expect_exact(b"print(6 * 7)\r\n42\r\n>>> ")
        child.send(b"\x04")
        child.expect_exact(b"soft reboot\r\n")
        child.expect_exact(b"Hello World!\r\n")
        child.expect_exact(PRESS_ANY_KEY)
        # Ctrl-D while waiting runs the main script again, without the REPL.
        child.send(b"\x04")
        child.expect_exact(b"soft reboot\r\n")
        child.expect_exact(b"code.py output:\r\n")
        child.expect_exact(b"Hello World!\r\n")
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)


def test_boot_py_output_goes_to_boot_out_txt(state):
    put_file(state, "boot.py", b"print('from boot', 6 * 7)\n")
    put_file(state, "code.py", b"import sys\nprint('path', sys.path)\n")
    child = boot(state)
    try:
        child.expect_exact(b"path ['', '/', '/lib']\r\n")
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)
    text = get_file(state, "boot_out.txt")
    assert text.startswith(b"Tessra ")
    assert b"\nBoard ID:" in text
    assert b"\nUID:" in text
    assert text.endswith(b"boot.py output:\r\nfrom boot 42\r\n")


def test_long_boot_output_is_truncated_to_512_bytes(state):
    put_file(state, "boot.py", b"for i in range(100):\n    print('line', i)\n")
    child = boot(state)
    try:
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)
    text = get_file(state, "boot_out.txt")
    assert len(text) == 512
    assert text.endswith(b"[truncated due to length]\n")


@pytest.mark.parametrize("files, runs, warning", [
    ({"code.txt": b"print('txt')\n", "code.py": b"print('py')\n"}, b"code.txt", False),
    ({"main.py": b"print('main')\n"}, b"main.py", False),
    ({"code.py.txt": b"print('doubled')\n"}, b"code.py.txt", True),
])
def test_main_script_choice(state, files, runs, warning):
    delete_file(state, "code.py")
    for name, text in files.items():
        put_file(state, name, text)
    child = boot(state)
    try:
        child.expect_exact(runs + b" output:\r\n")
        child.expect_exact(DONE)
        assert (b"WARNING: Your code filename has two extensions\r\n" in child.before) == warning
    finally:
        stop(child)


def test_exception_is_reported_and_sys_exit_goes_straight_to_the_repl(state):
    put_file(state, "code.py", b"print('before')\n1/0\n")
    child = boot(state)
    try:
        child.expect_exact(b"ZeroDivisionError: division by zero\r\n")
        child.expect_exact(DONE)
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)
    put_file(state, "code.py", b"import sys\nprint('leaving')\nsys.exit()\n")
    child = boot(state)
    try:
        child.expect_exact(b"leaving\r\n")
        child.expect_exact(b">>> ")
        assert PRESS_ANY_KEY not in child.before
    finally:
        stop(child)


def test_repl_py_definitions_reach_the_prompt(state):
    put_file(state, "repl.py", b"greeting = 'hi from repl.py'\n")
    child = boot(state)
    try:
        child.expect_exact(PRESS_ANY_KEY)
        child.send(b" ")
        child.expect_exact(b">>> ")
        child.send(b"print(greeting)\r")
        child.expect_exact(b"hi from repl.py\r\n>>> ")
    finally:
        stop(child)


def test_run_reason_and_previous_traceback_across_reloads(state):
    put_file(state, "code.py", b"import supervisor\n"
             b"print('reason', supervisor.runtime.run_reason)\n"
             b"print('previous', repr(supervisor.get_previous_traceback()))\n"
             b"raise ValueError('boom')\n")
    child = boot(state)
    try:
        child.expect_exact(b"reason supervisor.RunReason.STARTUP\r\n")
        child.expect_exact(b"previous None\r\n")
        child.expect_exact(PRESS_ANY_KEY)
        child.send(b"\x04")
        child.expect_exact(b"reason supervisor.RunReason.REPL_RELOAD\r\n")
        child.expect_exact(b"previous 'Traceback (most recent call last):\\r\\n"
                           b"  File \"code.py\", line 4, in <module>\\r\\nValueError: boom\\r\\n'\r\n")
    finally:
        stop(child)


def test_next_code_file_sticks_by_how_the_run_ended(state):
    put_file(state, "code.py", b"import supervisor\nprint('main')\n"
             b"supervisor.set_next_code_file('ok.py', sticky_on_success=True)\n")
    put_file(state, "ok.py", b"print('ok')\n")
    put_file(state, "bad.py", b"raise RuntimeError('bad')\n")
    child = boot(state)
    try:
        child.expect_exact(b"main\r\n")
        for _ in range(2):  # kept after each normal end
            child.expect_exact(PRESS_ANY_KEY)
            child.send(b"\x04")
            child.expect_exact(b"ok.py output:\r\n")
        child.expect_exact(PRESS_ANY_KEY)
        child.send(b"\r")
        child.expect_exact(b">>> ")
        child.send(b"import supervisor; supervisor.set_next_code_file('bad.py', sticky_on_success=True)\r")
        child.expect_exact(b">>> ")
        child.send(b"\x04")
        child.expect_exact(b"RuntimeError: bad\r\n")
        child.expect_exact(PRESS_ANY_KEY)
        child.send(b"\x04")  # dropped after the error: the usual search again
        child.expect_exact(b"code.py output:\r\n")
        child.expect_exact(b"main\r\n")
    finally:
        stop(child)


def test_supervisor_reload_restarts_at_once(state):
    put_file(state, "code.py", b"import supervisor\n"
             b"print('run', supervisor.runtime.run_reason)\n"
             b"if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
             b"    supervisor.reload()\n"
             b"    while True:\n        pass\n")
    child = boot(state)
    try:
        child.expect_exact(b"run supervisor.RunReason.STARTUP\r\n")
        child.expect_exact(b"soft reboot\r\n")
        assert PRESS_ANY_KEY not in child.before
        child.expect_exact(b"run supervisor.RunReason.SUPERVISOR_RELOAD\r\n")
        child.expect_exact(PRESS_ANY_KEY)
    finally:
        stop(child)


def test_unreadable_drive_gives_safe_mode_with_its_explanation(tmp_path):
    state = tmp_path / "board"
    state.mkdir()
    # Neither blank nor a FAT volume: the drive is neither found nor made (nor formatted over).
    junk = b"\x5a" * (2 * 1024 * 1024)
    (state / "external-flash.bin").write_bytes(junk)
    child = spawn(state)
    try:
        child.expect_exact(b"Auto-reload is off.\r\n"
                           b"Running in safe mode! Not running saved code.\r\n"
                           b"\r\nYou are in safe mode because:\r\n"
                           b"VELLOX drive could not be found or created."
                           b"\r\nPress reset to exit safe mode.\r\n"
                           b"\r\n" + PRESS_ANY_KEY)
        assert b"output:" not in child.before  # no script runs in safe mode
        child.send(b"\r")
        child.expect_exact(b">>> ")
        child.send(b"print(1 + 2)\r")
        child.expect_exact(b"3\r\n>>> ")
    finally:
        stop(child)
    assert (state / "external-flash.bin").read_bytes() == junk


def test_ctrl_backslash_switches_the_board_off_and_synced_files_stay(state):
    child = boot(state)
    child.expect_exact(PRESS_ANY_KEY)
    child.send("x")
    child.expect_exact(b">>> ")
    # The drive belongs to the host until Python remounts it writable.
    child.send("import storage, os\r")
    child.expect_exact(b">>> ")
    child.send("storage.remount('/', readonly=False)\r")
    child.expect_exact(b">>> ")
    child.send("f = open('/kept.txt', 'w'); f.write('kept'); f.close(); os.sync()\r")
    child.expect_exact(b">>> ")
    child.send("\x1c")
    child.expect_exact(b"[board switched off]")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0
    assert get_file(state, "kept.txt") == b"kept"

"""The friendly prompt as a person sees it: every byte the board prints goes through a terminal
model (80x24), and the tests look at what the screen shows and at the window title."""

import os
import shutil
import subprocess
import time

import pexpect
import pyte
import pytest

TESSRA = os.environ.get("TESSRA", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tessra"))
TIMEOUT = 30
COLUMNS, ROWS = 80, 24
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
SNAKE = "\N{SNAKE}"

LEFT, RIGHT, UP, DOWN = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B"
BACKSPACE, DELETE, TAB = b"\x7f", b"\x1b[3~", b"\t"
CTRL_A, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x03", b"\x04", b"\x05"


def put_file(state, name, text):
    local = state.parent / ("put-" + name.replace("/", "-"))
    local.write_bytes(text)
    subprocess.run(["mcopy", "-o", "-i", str(state / "external-flash.bin"), str(local), "::" + name],
                   check=True, env=MTOOLS_ENV)


class Terminal:
    """The board on a pty, its output fed into a pyte screen."""

    def __init__(self, state):
        self.child = pexpect.spawn(TESSRA, ["--state", str(state)], timeout=TIMEOUT, dimensions=(ROWS, COLUMNS))
        self.child.delaybeforesend = None  # the waits are on what the screen shows, not on pauses
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)

    def send(self, data):
        self.child.send(data)

    def dump(self):
        rows = "\n".join("|" + row.rstrip() for row in self.screen.display)
        return f"{rows}\ncursor at row {self.screen.cursor.y}, column {self.screen.cursor.x}; title {self.screen.title!r}"

    def wait(self, predicate, what, timeout=TIMEOUT):
        """Feeds output into the screen until predicate() holds."""
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                pytest.fail(f"the screen never showed {what}:\n{self.dump()}")
            try:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=min(left, 0.5)))
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                pytest.fail(f"the board ended while waiting for {what}:\n{self.dump()}")

    def row(self, offset=0):
        """The text of the cursor's row (or one above it, for offset -1), without trailing blanks."""
        return self.screen.display[self.screen.cursor.y + offset].rstrip()

    def expect_line(self, text, column=None, timeout=TIMEOUT):
        """Waits until the cursor's row reads text, with the cursor at column (default: its end)."""
        column = len(text) if column is None else column
        self.wait(lambda: self.row() == text.rstrip() and self.screen.cursor.x == column,
                  f"{text!r} with the cursor at column {column}", timeout)

    def expect_block(self, *rows):
        """Waits until the screen shows rows one under the other, anywhere."""
        n = len(rows)

        def shown():
            display = [r.rstrip() for r in self.screen.display]
            return any(display[y:y + n] == list(rows) for y in range(len(display) - n + 1))
        self.wait(shown, "the rows " + " / ".join(map(repr, rows)))

    def expect_rows(self, *rows):
        """Waits until the rows ending at the cursor's row read rows."""
        n = len(rows)

        def shown():
            y = self.screen.cursor.y
            return y + 1 >= n and [r.rstrip() for r in self.screen.display[y + 1 - n:y + 1]] == list(rows)
        self.wait(shown, "the rows " + " / ".join(map(repr, rows)))

    def expect_title(self, status):
        self.wait(lambda: title_status(self.screen.title) == status, f"the title {status!r}")

    def stop(self):
        if self.child.isalive():
            self.child.terminate(force=True)


def title_status(title):
    """The activity part of a status-bar title: snake, activity, " | ", firmware version."""
    if not title.startswith(SNAKE) or " | " not in title:
        return None
    status, version = title[len(SNAKE):].rsplit(" | ", 1)
    return status if version else None


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    """A drive made by a first boot, with no safe-mode window and a code.py that says hello."""
    state = tmp_path_factory.mktemp("template") / "board"
    child = pexpect.spawn(TESSRA, ["--state", str(state)], timeout=TIMEOUT)
    child.expect_exact(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    child.terminate(force=True)
    put_file(state, "settings.toml", b"VELLOX_SAFE_MODE_DELAY = 0\n")
    put_file(state, "code.py", b"print('hello from code.py')\n")
    return state


@pytest.fixture
def state(template, tmp_path):
    state = tmp_path / "board"
    state.mkdir()
    for name in ("external-flash.bin", "internal-flash.bin"):
        shutil.copyfile(template / name, state / name)
    return state


@pytest.fixture
def term(state):
    """The board at an empty friendly prompt."""
    term = Terminal(state)
    term.wait(lambda: "Press any key to enter the REPL. Use CTRL-D to reload." in term.row(-1), "the key prompt")
    term.send(b"\r")
    term.expect_line(">>> ")
    yield term
    term.stop()


def run_line(term, keys, shown, output):
    """Types keys, checks the edited line, enters it and checks the row it printed."""
    term.send(keys)
    term.expect_line(">>> " + shown)
    term.send(b"\r")
    term.expect_rows(">>> " + shown, output, ">>>")


# ---- Typing and cursor keys ----

@pytest.mark.parametrize("keys, cursor", [
    (b"print(6*7)", 14),
    (b"print(67)" + LEFT * 2 + b"*", 12),  # inserted mid-line, the tail redrawn after it
    (b"print(6*7" + LEFT * 3 + RIGHT * 3 + b")", 14),
    (b"print(16*7)" + LEFT * 4 + BACKSPACE, 10),  # backspace in the middle
    (b"print(16*7)" + LEFT * 5 + DELETE, 10),
    (b"print(67)" + LEFT * 2 + b"**" + BACKSPACE, 12),
] + [
    # Home, then End, in each of the terminal's spellings: the line gains its head and its tail.
    (b"rint(6*7" + home + b"p" + end + b")", 14)
    for home, end in [(b"\x1b[H", b"\x1b[F"), (b"\x1bOH", b"\x1bOF"), (b"\x1b[1~", b"\x1b[4~"),
                      (b"\x1b[7~", b"\x1b[8~"), (CTRL_A, CTRL_E)]
])
def test_line_editing_shows_and_runs_the_edited_line(term, keys, cursor):
    term.send(keys)
    term.expect_line(">>> print(6*7)", cursor)
    term.send(b"\r")
    term.expect_rows(">>> print(6*7)", "42", ">>>")


def test_utf8_characters_take_one_column_and_are_edited_whole(term):
    text = "a\u20ac\U0001d400b"  # two, three and four bytes between plain letters
    term.send(('x = "' + text + '"').encode())
    term.expect_line('>>> x = "' + text + '"')
    # Left over the quote and b; backspace removes the four-byte character in one key.
    term.send(LEFT * 2 + BACKSPACE)
    edited = text.replace("\U0001d400", "")
    term.expect_line('>>> x = "' + edited + '"', 11)
    term.send("é".encode())
    edited = edited.replace("b", "éb")
    term.expect_line('>>> x = "' + edited + '"', 12)
    # Home then End count columns, not bytes.
    term.send(b"\x1b[H")
    term.expect_line('>>> x = "' + edited + '"', 4)
    term.send(b"\x1b[F")
    term.expect_line('>>> x = "' + edited + '"')
    term.send(b"\r")
    term.expect_line(">>> ")
    # The buffer holds what the screen showed: CPython's view of the same text is the oracle.
    run_line(term, b"print(len(x), list(x.encode()))", "print(len(x), list(x.encode()))",
             f"{len(edited)} {list(edited.encode())}")


# ---- History ----

def test_up_and_down_recall_history_and_redraw_over_longer_lines(term):
    for line in (b"long_name_here = 1", b"b = 2"):
        term.send(line + b"\r")
        term.expect_rows(">>> " + line.decode(), ">>>")
    steps = [(UP, "b = 2"), (UP, "long_name_here = 1"), (UP, "long_name_here = 1"),  # nothing older
             (DOWN, "b = 2"), (DOWN, ""), (DOWN, "")]
    for key, shown in steps:
        term.send(key)
        term.expect_line(">>> " + shown)
    # A recalled line is edited like a typed one.
    term.send(UP + UP + BACKSPACE + b"5\r")
    term.expect_rows(">>> long_name_here = 5", ">>>")
    run_line(term, b"print(long_name_here + b)", "print(long_name_here + b)", "7")


# ---- Tab ----

def test_tab_completes_a_unique_name_and_lists_several(term):
    term.send(b"unique_name_42 = 3; abc_one = 1; abc_two = 2\r")
    term.expect_line(">>> ")
    term.send(b"print(uniq" + TAB)
    term.expect_line(">>> print(unique_name_42")
    run_line(term, b")", "print(unique_name_42)", "3")
    term.expect_line(">>> ")
    term.send(b"abc" + TAB)  # both names share more than what was typed
    term.expect_line(">>> abc_")
    term.send(TAB)  # nothing more in common: the candidates in 16-column slots, then the line again
    term.expect_rows(">>> abc_", "abc_one         abc_two", ">>> abc_")
    run_line(term, b"two", "abc_two", "2")


def test_tab_completes_a_built_in_name(term):
    term.send(b"pri" + TAB)
    term.expect_line(">>> print")


def test_tab_after_whitespace_indents(term):
    term.send(b"x = " + TAB + b"5")
    term.expect_line(">>> x =     5")


# ---- Statements over several lines ----

def test_auto_indent_follows_the_block_and_blank_lines_close_it(term):
    term.send(b"for i in range(3):\r")
    term.expect_line("...", 8)  # four more columns than the line ending in ":"
    term.send(b"if i:\r")
    term.expect_line("...", 12)
    term.send(b"print(i * i)\r")
    term.expect_line("...", 12)
    term.send(BACKSPACE)  # one level back, removed as a whole
    term.expect_line("...", 8)
    term.send(b"\r")  # a blank line keeps the indentation; a second one ends it
    term.expect_line("...", 8)
    term.send(b"\r")
    term.expect_line("... ")
    term.send(b"\r")  # the empty line closes the statement, which runs
    term.expect_rows("...", "1", "4", ">>>")


def test_space_after_auto_indent_keeps_a_single_space(term):
    term.send(b"if True:\r")
    term.expect_line("...", 8)
    term.send(b" ")
    term.expect_line("...", 5)


def test_ctrl_c_leaves_the_line_on_screen_and_starts_afresh(term):
    term.send(b"print('not run')" + CTRL_C)
    term.expect_rows(">>> print('not run')", ">>>")
    term.send(b"\r")
    term.expect_rows(">>> print('not run')", ">>>", ">>>")
    # At a continuation prompt it drops the whole statement.
    term.send(b"if True:\r" + CTRL_C)
    term.expect_rows(">>> if True:", "...", ">>>")
    run_line(term, b"print(1)", "print(1)", "1")


def test_ctrl_d_with_text_does_nothing_and_at_an_empty_prompt_reloads(term):
    term.send(b"12" + CTRL_D + b"3")
    term.expect_line(">>> 123")
    term.send(CTRL_C + CTRL_D)
    term.expect_block("soft reboot", "code.py output:", "hello from code.py")


def test_paste_mode_keeps_the_text_as_pasted_and_runs_it_whole(term):
    term.send(CTRL_E)
    term.expect_rows("paste mode; Ctrl-C to cancel, Ctrl-D to finish", "===")
    term.send(b"def f():\r    return 6 * 7\r\rprint(f())\r")
    term.expect_rows("=== def f():", "===     return 6 * 7", "===", "=== print(f())", "===")
    term.send(CTRL_D)
    term.expect_rows("=== print(f())", "===", "42", ">>>")
    # Ctrl-C cancels: nothing of it runs.
    term.send(CTRL_E + b"print('cancelled')\r" + CTRL_C)
    term.expect_rows("=== print('cancelled')", "===", ">>>")


# ---- The status bar as the window title ----

def traceback_line(term):
    """The line number of the last traceback entry on the screen."""
    rows = [r for r in term.screen.display if r.startswith('  File "code.py", line ')]
    return int(rows[-1].split("line ")[1].split(",")[0])


@pytest.mark.parametrize("code, running, ended", [
    (b"print('ready')\n", None, "Done"),
    (b"print('ready')\nx = 1\n1 / 0\n", None, "{line}@code.py ZeroDivisionError"),
    # Stopped by Ctrl-C while it runs: the title names the line it was stopped at.
    (b"print('ready')\nwhile True:\n    pass\n", "code.py", "{line}@code.py KeyboardInterrupt"),
])
def test_title_shows_the_script_then_how_it_ended_then_the_repl(state, code, running, ended):
    put_file(state, "code.py", code)
    term = Terminal(state)
    try:
        term.expect_block("code.py output:", "ready")
        if running is not None:
            term.expect_title(running)
            term.send(CTRL_C)
        if "{line}" in ended:
            term.wait(lambda: any(r.startswith("Code done running.") for r in term.screen.display), "the end")
            ended = ended.format(line=traceback_line(term))
        term.expect_title(ended)
        term.wait(lambda: "Press any key to enter the REPL. Use CTRL-D to reload." in term.row(-1), "the key prompt")
        term.send(b"\r")
        term.expect_title("REPL")
        term.expect_line(">>> ")
        # Leaving the prompt by Ctrl-D runs the script again, under its own name.
        if running is not None:
            term.send(CTRL_D)
            term.expect_title(running)
    finally:
        term.stop()

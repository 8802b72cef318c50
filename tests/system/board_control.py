"""A client of the board program's control socket (STATE/control.sock), for tests and tools.

Each command is one line; the board answers with data lines and then "ok" or "error REASON".
"""

import os
import socket
import time

SOCKET_NAME = "control.sock"


class ControlError(Exception):
    """The board answered "error ..."."""


class BoardControl:
    def __init__(self, state, timeout=30.0):
        """Connects to the board keeping its state in `state`, waiting up to `timeout` seconds
        for the socket to appear (a board that is starting, or restarting after a reset)."""
        self.path = os.path.join(str(state), SOCKET_NAME)
        self.timeout = timeout
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(timeout)
            try:
                sock.connect(self.path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock = sock
        self.file = sock.makefile("rb")

    def close(self):
        self.file.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_reply(self):
        """The data lines of the next reply; raises ControlError on "error ..."."""
        lines = []
        while True:
            raw = self.file.readline()
            if not raw.endswith(b"\n"):
                raise EOFError("the board closed the control connection")
            line = raw[:-1].decode()
            if line == "ok":
                return lines
            if line.startswith("error"):
                raise ControlError(line[len("error "):])
            lines.append(line)

    def command(self, line):
        self.send_raw(line.encode() + b"\n")
        return self.read_reply()

    # ---- The commands ----

    def led_history(self):
        """[(ms, 0xRRGGBB), ...], oldest first: each change of the status LED's light."""
        return [(int(ms), int(rgb, 16)) for ms, rgb in (line.split() for line in self.command("led"))]

    def clear_led_history(self):
        self.command("led clear")

    def pin(self, name):
        """{'level': '0'|'1'|'float', 'dir': ..., 'pull': ..., 'mode': ..., 'outside': ..., 'flags': int}."""
        (line,) = self.command("pin " + name)
        info = dict(field.split("=", 1) for field in line.split())
        info["flags"] = int(info["flags"], 16)
        return info

    def drive(self, name, level):
        """Drives the line from outside at 0 or 1, or lets it go with None."""
        self.command("drive %s %s" % (name, "float" if level is None else int(level)))

    def press(self, button):
        self.command("press " + button)

    def release(self, button):
        self.command("release " + button)

    def clock(self):
        """(ms, ticks, 'virtual'|'real')."""
        (line,) = self.command("clock")
        info = dict(field.split("=", 1) for field in line.split())
        return int(info["ms"]), int(info["ticks"]), info["mode"]

    def set_virtual(self, on):
        self.command("virtual " + ("on" if on else "off"))

    def advance(self, ms):
        self.command("advance %d" % ms)

    def reset(self):
        """Resets the board. The connection ends with it; make a new BoardControl to go on."""
        self.command("reset")
        self.close()

"""The host side of the raw prompt's raw paste, shared by the system tests and the benchmarks."""


def read_exact(child, n, timeout):
    data = b""
    while len(data) < n:
        data += child.read_nonblocking(n - len(data), timeout=timeout)
    return data


def upload(child, source, timeout):
    """Sends source one window at a time, on the board's credits, and the end-of-data byte.

    Returns (window size, windows granted at the start, credits granted afterwards); raises
    RuntimeError when the board refuses or sends anything but credits before its acknowledgement.
    """
    child.send(b"\x05A\x01")
    if read_exact(child, 2, timeout) != b"R\x01":
        raise RuntimeError("raw paste refused")
    header = read_exact(child, 3, timeout)
    window = header[0] | header[1] << 8
    credit, credits, pos = window * header[2], 0, 0
    while pos < len(source):
        while credit == 0:
            if read_exact(child, 1, timeout) != b"\x01":
                raise RuntimeError("unexpected byte during the upload")
            credit += window
            credits += 1
        n = min(credit, len(source) - pos)
        child.send(source[pos:pos + n])
        pos += n
        credit -= n
    child.send(b"\x04")
    # Credits for the last window may still arrive before the acknowledgement.
    while True:
        b = read_exact(child, 1, timeout)
        if b == b"\x04":
            return window, header[2], credits
        if b != b"\x01":
            raise RuntimeError("unexpected byte at the end of the upload")
        credits += 1

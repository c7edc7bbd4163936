"""Frames of the server's standard streams for the benchmark scripts beside this file."""
import json
import os
import subprocess
import tempfile


def frame(body):
    """One frame around `body`, the bytes of a JSON text."""
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def read_frame(stream):
    """The JSON value of the next frame the server wrote."""
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        byte = stream.read(1)
        if not byte:
            raise RuntimeError("the server closed its output")
        header += byte
    length = int(header.split(b":")[1])
    return json.loads(stream.read(length))


class FrameStream:
    """The frames a server writes to a raw descriptor, read in large pieces for the throughput
    benchmarks: a body is only looked at when asked for, so that reading keeps up with a server
    that writes a gigabyte a second."""

    HEADER = b"Content-Length: "

    def __init__(self, fd):
        self.fd = fd
        self.buffer = bytearray()
        self.at = 0

    def _fill(self):
        chunk = os.read(self.fd, 1 << 20)
        if not chunk:
            raise RuntimeError("the server closed its output")
        del self.buffer[:self.at]
        self.at = 0
        self.buffer += chunk

    def next_span(self):
        """Where the next body lies in `buffer`: (start, length), valid until the next call."""
        while True:
            end = self.buffer.find(b"\r\n\r\n", self.at)
            if end >= 0:
                length = int(self.buffer[self.at + len(self.HEADER):end])
                start = end + 4
                if len(self.buffer) >= start + length:
                    self.at = start + length
                    return start, length
            self._fill()

    def next_json(self):
        start, length = self.next_span()
        return json.loads(bytes(self.buffer[start:start + length]))

    def skip(self, count):
        """Reads `count` frames without looking at them; returns the bytes of their bodies."""
        total = 0
        for _ in range(count):
            total += self.next_span()[1]
        return total


def write_in_background(fd, data):
    """Writes `data` to `fd` from a process of its own (`cat` reading a temporary file), so that
    a server answering while it reads never waits on a client that is still parsing replies (a
    writing thread of this interpreter would wait for the reading one); returns the process."""
    with tempfile.TemporaryFile(prefix="frames-") as batch:
        batch.write(data)
        batch.flush()
        batch.seek(0)
        return subprocess.Popen(["cat"], stdin=batch, stdout=fd)

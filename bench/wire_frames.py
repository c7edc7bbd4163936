"""Frames of the server's standard streams for the benchmark scripts beside this file."""
import json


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

#!/usr/bin/env python3
"""Start-up time of the server: from process start to the "initialize" reply, over several runs.

Usage: bench/startup_time.py path/to/wrenfold [runs]. Prints the median and the range in
milliseconds. Nothing slow may run before the first message, so this stays near the cost of
starting the process and opening the session log.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from wire_frames import frame, read_frame


def one_run(binary, workspace):
    started = time.perf_counter()
    child = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    child.stdin.write(frame(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                        "params": {"protocolVersion": 41,
                                                   "workspaceRoot": workspace}}).encode()))
    child.stdin.flush()
    reply = read_frame(child.stdout)
    elapsed = time.perf_counter() - started
    assert reply.get("id") == 1 and "result" in reply, reply
    child.stdin.write(frame(b'{"jsonrpc":"2.0","id":2,"method":"shutdown"}'))
    child.stdin.close()
    child.wait(timeout=30)
    return elapsed * 1000


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    with tempfile.TemporaryDirectory() as workspace:
        times = [one_run(binary, workspace) for _ in range(runs)]
    print("start-up to initialize reply: median %.1f ms, min %.1f ms, max %.1f ms over %d runs"
          % (statistics.median(times), min(times), max(times), runs))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Start-up time of the server: from process start to the "initialize" reply, over several runs.

Usage: bench/startup_time.py path/to/wrenfold [runs] [path/to/wrenfold_floor_server]. Prints the
median and the range in milliseconds. Nothing slow may run before the first message, so this
stays near the cost of starting the process and opening the session log. Given the floor server
(bench/floor, built with the benchmarks), each run of the server is followed by a run of the
floor started the same way, and the ratio of the medians is printed with the load average.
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


def summary(name, times):
    return ("%s: median %.1f ms, min %.1f ms, max %.1f ms over %d runs"
            % (name, statistics.median(times), min(times), max(times), len(times)))


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    floor = sys.argv[3] if len(sys.argv) > 3 else None
    load = os.getloadavg()
    with tempfile.TemporaryDirectory() as workspace:
        times, floor_times = [], []
        for _ in range(runs):
            times.append(one_run(binary, workspace))
            if floor:
                floor_times.append(one_run(floor, workspace))
    print(summary("start-up to initialize reply", times))
    if floor:
        print(summary("floor server", floor_times))
        print("ratio of the medians: %.2fx; load average %.2f at the start, %.2f at the end"
              % (statistics.median(times) / statistics.median(floor_times), load[0],
                 os.getloadavg()[0]))


if __name__ == "__main__":
    main()

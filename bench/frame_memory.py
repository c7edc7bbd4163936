#!/usr/bin/env python3
"""Peak memory of the server for one large request, over its idle baseline, as a multiple of the
frame's size.

Usage: bench/frame_memory.py path/to/wrenfold [megabytes]. Build the server in Release first.
For each shape of frame a fresh server is initialized, its peak resident size (VmHWM) is read
once it has answered a small request, then the large frame is sent and, once it is answered
(and, on the selection screen, the state showing the pick has been written), the peak is read
again. The shapes are what a client can send that the server reads whole: one
long text, many short texts, many small numbers, deep-ish objects, lists of distinct short names,
numbers and objects that no reader can collapse, and a long id that comes back in the reply.
The last shapes are sent on the selection screen (orgs loaded from the fake `sf` beside the
tests), where a picked list is kept and the exports write their files.

Usage: bench/frame_memory.py --get-state path/to/wrenfold path/to/wrenfold_floor_server
[requests] [rounds]: pipelined "workflow/getState" (10,000 by default) on the first screen and on
the selection screen, replies per second and peak resident size, beside the floor server
(bench/floor) answering with a fixed reply of the same size, the two interleaved round by round.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from wire_frames import FrameStream, frame, read_frame, write_in_background


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def cpu_ns(pid):
    """Time on a processor so far of all the threads of the process, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def padded(prefix, suffix, filler, size):
    """prefix + filler repeated + suffix, about `size` bytes, as one JSON text."""
    count = max(1, (size - len(prefix) - len(suffix)) // len(filler))
    return prefix + filler * count + suffix


def distinct_names(size, width, template):
    """Comma-separated distinct names `width` characters long, each written through `template`
    (a format with one %s), about `size` bytes in all: what no reader can collapse."""
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
    count = size // (len(template % ("x" * width)) + 1)
    parts = []
    for index in range(count):
        name = []
        for _ in range(width):
            index, digit = divmod(index, len(alphabet))
            name.append(alphabet[digit])
        parts.append(template % "".join(name))
    return ",".join(parts).encode()


FAKE_SF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fake_sf", "sf")
ORG = {"alias": "prod", "username": "admin@prod.example", "orgId": "00D000000000001AAA",
       "instanceUrl": "https://prod.my.salesforce.com", "connectedStatus": "Connected",
       "instanceApiVersion": "65.0"}


SANDBOX = dict(ORG, alias="uat", username="admin@uat.example", orgId="00D000000000002AAA",
               instanceUrl="https://prod--uat.sandbox.my.salesforce.com")


def fake_sf_folder(parent, orgs=(ORG,)):
    """A folder holding the fake `sf`, answering the version check and listing the orgs."""
    folder = tempfile.mkdtemp(dir=parent)
    os.symlink(os.path.abspath(FAKE_SF), os.path.join(folder, "sf"))
    rules = [{"args": ["version", "--json"],
              "json": {"cliVersion": "@salesforce/cli/2.70.7", "version": "2.70.7"}},
             {"args_prefix": ["org", "list"],
              "json": {"status": 0, "result": {"nonScratchOrgs": list(orgs)}, "warnings": []}}]
    with open(os.path.join(folder, "scenario.json"), "w") as scenario:
        json.dump({"rules": rules}, scenario)
    return folder


def selection_screen_shapes(size, workspace):
    names = distinct_names(size, 5, '"%s"')
    yield "selectMetadataType (kept)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/selectMetadataType","params":'
        b'{"metadataType":"ApexClass","currentSelection":[' + names + b"]}}")
    yield "exportManifest", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/exportManifest","params":{"path":"'
        + workspace.encode() + b'/package.xml","currentSelection":[' + names + b"]}}")
    # A session an import accepts back: its file stays under 5 MB, so the frame is smaller.
    yield "exportSession (written)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/exportSession","params":{"path":"'
        + workspace.encode() + b'/session.json","currentSelection":['
        + distinct_names(min(size, 2_400_000), 5, '"%s"') + b"]}}")
    yield "exportSession (refused: over 5 MB)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/exportSession","params":{"path":"'
        + workspace.encode() + b'/session.json","currentSelection":[' + names + b"]}}")


def shapes(size):
    yield "one long string param", padded(
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/getState","params":{"x":"', b'"}}', b"a", size)
    yield "short strings (currentSelection)", padded(
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/compare","params":{"currentSelection":["a"',
        b'],"layoutMode":"whole"}}', b',"a"', size)
    yield "small numbers", padded(
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/getState","params":[0', b"]}", b",0", size)
    yield "small objects", padded(
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/getState","params":[{}', b"]}", b",{}", size)
    yield "distinct names (currentSelection)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/compare","params":{"currentSelection":['
        + distinct_names(size, 5, '"%s"') + b"]}}")
    yield "distinct tests (confirmTests)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/confirmTests","params":{"sessionId":1,'
        b'"tests":[' + distinct_names(size, 5, '"%s"') + b"]}}")
    yield "distinct findings (confirmTargetHealth)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/confirmTargetHealth","params":'
        b'{"action":"fix","findings":[' + b",".join(b"%d" % n for n in range(size // 8)) + b"]}}")
    yield "distinct containers (confirmFlsContainers)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/confirmFlsContainers","params":{"containers":['
        + distinct_names(size, 5, '{"kind":"PROFILE","apiName":"%s"}') + b"]}}")
    yield "distinct keys (deploy)", (
        b'{"jsonrpc":"2.0","id":2,"method":"workflow/deploy","params":{"flsMode":"NONE","selected":['
        + distinct_names(size, 5, '{"metadataType":"ApexClass","name":"%s"}') + b"]}}")
    yield "long string id", padded(
        b'{"jsonrpc":"2.0","method":"workflow/nothing","id":"', b'"}', b"i", size)


def expected_refusal(message):
    """A session this large is refused once its file passes what an import accepts: the frame
    is still read and kept as the pick, which is what is measured."""
    return message.startswith("The session is too large to export")


def measure(binary, workspace, body, selecting=False):
    env = dict(os.environ)
    if selecting:
        env["PATH"] = fake_sf_folder(workspace) + os.pathsep + env["PATH"]
    child = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    published = []

    def request(message, message_id=None):
        """Sends `message` and returns the reply with `message_id` (with none, the first reply:
        the measured frame's id may be anything)."""
        child.stdin.write(frame(message))
        child.stdin.flush()
        published.clear()
        while True:
            reply = read_frame(child.stdout)
            if reply.get("method") == "workflow/stateChanged":
                published.append(reply)
            if "method" not in reply and (message_id is None or reply.get("id") == message_id):
                return reply

    try:
        init = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                "params": {"protocolVersion": 41, "workspaceRoot": workspace,
                           "capabilities": {"log": "off"}}}
        request(json.dumps(init).encode(), 1)
        if selecting:
            request(b'{"jsonrpc":"2.0","id":8,"method":"workflow/loadOrgs","params":{}}', 8)
            for _ in range(200):
                state = request(b'{"jsonrpc":"2.0","id":9,"method":"workflow/getState"}', 9)
                if state["result"]["state"]["kind"] == "selecting":
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("the selection screen never showed")
        request(b'{"jsonrpc":"2.0","id":9,"method":"workflow/getState"}', 9)
        idle = peak_kib(child.pid)
        reply = request(body)
        if selecting and "error" in reply and not expected_refusal(reply["error"]["message"]):
            raise RuntimeError("refused: %s" % reply["error"]["message"])
        if selecting:
            # The state showing the pick may be published after the reply; the peak is read once
            # it has been written out.
            while not published:
                note = read_frame(child.stdout)
                if note.get("method") == "workflow/stateChanged":
                    published.append(note)
        loaded = peak_kib(child.pid)
        child.stdin.write(frame(b'{"jsonrpc":"2.0","id":3,"method":"shutdown"}'))
        child.stdin.flush()
        # What the server still publishes is read, or its writes would hold up its exit.
        child.communicate(timeout=60)
        return idle, loaded
    finally:
        if child.poll() is None:
            child.kill()


GET_STATE = b'{"jsonrpc":"2.0","id":%d,"method":"workflow/getState"}'


def pipelined_get_state(program, workspace, screen, requests, floor_reply=None):
    """Sends `requests` "workflow/getState" at once on `screen` ("first": the screen after
    "initialize"; "selecting": after the org list of two orgs is loaded) and reads the replies as
    they come. `floor_reply`, when given, means `program` is the floor server answering every
    frame with a reply of that size; it is only initialized. Returns (replies per second, the
    size of one reply's body, peak resident kilobytes, processor microseconds per reply): on a
    loaded machine the last varies less than the first."""
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = tempfile.mkdtemp(dir=workspace)  # no remembered endpoints
    if screen == "selecting":
        env["PATH"] = fake_sf_folder(workspace, (ORG, SANDBOX)) + os.pathsep + env["PATH"]
    command = [program] if floor_reply is None else [program, str(floor_reply)]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             bufsize=0)
    replies = FrameStream(child.stdout.fileno())

    def request(message, message_id):
        os.write(child.stdin.fileno(), frame(message))
        while True:
            reply = replies.next_json()
            if "method" not in reply and reply.get("id") == message_id:
                return reply

    try:
        init = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                "params": {"protocolVersion": 41, "workspaceRoot": workspace,
                           "capabilities": {"log": "off"}}}
        request(json.dumps(init).encode(), 1)
        if floor_reply is None and screen == "selecting":
            request(b'{"jsonrpc":"2.0","id":2,"method":"workflow/loadOrgs"}', 2)
            for _ in range(400):
                state = request(GET_STATE % 3, 3)["result"]["state"]
                if state["kind"] == "selecting" and "activeOperation" not in state:
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("the selection screen never showed")
        if floor_reply is None:
            os.write(child.stdin.fileno(), frame(GET_STATE % 4))
            start, size = replies.next_span()
            if b'"id":4' not in replies.buffer[start:start + size]:
                raise RuntimeError("a notification came between the replies")
        else:
            size = floor_reply
        batch = b"".join(frame(GET_STATE % (10 + i)) for i in range(requests))
        cpu_before = cpu_ns(child.pid)
        started = time.perf_counter()
        writer = write_in_background(child.stdin.fileno(), batch)
        body_bytes = replies.skip(requests)
        elapsed = time.perf_counter() - started
        cpu = (cpu_ns(child.pid) - cpu_before) / 1000 / requests
        writer.wait()
        peak = peak_kib(child.pid)
        if floor_reply is None and body_bytes < requests * (size - 8):
            raise RuntimeError("the replies are shorter than the state")
        os.write(child.stdin.fileno(), frame(b'{"jsonrpc":"2.0","id":5,"method":"shutdown"}'))
        child.stdin.close()
        child.wait(timeout=60)
        return requests / elapsed, size, peak, cpu
    finally:
        if child.poll() is None:
            child.kill()
        child.stdout.close()


def get_state_main(arguments):
    """bench/frame_memory.py --get-state path/to/wrenfold path/to/wrenfold_floor_server
    [requests] [rounds]: pipelined "workflow/getState" on the first and the selecting screen, the
    server and the floor server interleaved round by round; medians of the rounds."""
    binary, floor = arguments[0], arguments[1]
    requests = int(arguments[2]) if len(arguments) > 2 else 10000
    rounds = int(arguments[3]) if len(arguments) > 3 else 5
    print("load average: %s" % " ".join("%.2f" % v for v in os.getloadavg()))
    with tempfile.TemporaryDirectory() as workspace:
        for screen in ("first", "selecting"):
            rates, floor_rates, peaks, floor_peaks, ratios, cpus, floor_cpus = ([] for _ in
                                                                               range(7))
            size = None
            for _ in range(rounds):
                rate, size, peak, cpu = pipelined_get_state(binary, workspace, screen, requests)
                floor_rate, _, floor_peak, floor_cpu = pipelined_get_state(
                    floor, workspace, screen, requests, size)
                rates.append(rate)
                floor_rates.append(floor_rate)
                peaks.append(peak)
                floor_peaks.append(floor_peak)
                ratios.append(rate / floor_rate)
                cpus.append(cpu)
                floor_cpus.append(floor_cpu)
            median = statistics.median
            print("%-9s reply %6d B  server %7.0f/s  floor %7.0f/s  ratio %.2fx (range %.2f-%.2f)"
                  "  peak RSS server %5.1f MB floor %4.1f MB = %.2fx"
                  "  processor per reply server %.2f us floor %.2f us"
                  % (screen, size, median(rates), median(floor_rates), median(ratios),
                     min(ratios), max(ratios), median(peaks) / 1024, median(floor_peaks) / 1024,
                     median(peaks) / median(floor_peaks), median(cpus), median(floor_cpus)))
    print("load average: %s" % " ".join("%.2f" % v for v in os.getloadavg()))


def main():
    if sys.argv[1] == "--get-state":
        get_state_main(sys.argv[2:])
        return
    binary = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    size = int(megabytes * 1000 * 1000)
    worst = 0.0
    with tempfile.TemporaryDirectory() as workspace:
        runs = [(name, body, False) for name, body in shapes(size)]
        runs += [(name, body, True) for name, body in selection_screen_shapes(size, workspace)]
        for name, body, selecting in runs:
            idle, loaded = measure(binary, workspace, body, selecting)
            factor = (loaded - idle) * 1024 / len(body)
            worst = max(worst, factor)
            print("%-34s frame %6.1f MB  idle peak %7.1f MB  peak %7.1f MB  over idle %5.2fx"
                  % (name, len(body) / 1e6, idle / 1024, loaded / 1024, factor))
    print("worst: %.2fx the frame's size" % worst)


if __name__ == "__main__":
    main()

"""The resident answerer of one fake `sf` folder. Started up once, it answers the calls that the
small program `sf_client` hands it in its own process, one at a time, as the Python fake would
have answered had it been started for the call: it takes on the call's standard streams, working
folder, environment, umask and arguments, runs the fake's `main`, and gives the streams back. A
test file makes thousands of calls; this spares each one Python's start-up.

Usage: python3 -S resident.py FOLDER. It listens on FOLDER/.resident and ends when the folder is
gone or the process that started it has ended. A call that a rule needing the call's own process
may answer (it hangs, sleeps, takes signals, starts a grandchild or reports its process id) is
sent back untouched ("F"), and the client runs the Python fake itself. The .forceignore matchers
the answers start (a node script each) are kept from call to call."""

import os
import socket
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import answers  # noqa: E402

answers.KEPT_MATCHERS = {}

# Rule keys whose behaviour belongs to the process the caller started: its id, its process group,
# its signals, its lifetime.
OWN_PROCESS_KEYS = ("delay", "hang", "flood", "grandchild", "ignore_term", "pid_file",
                    "running_log", "term_late", "wait_for_starts")
_own_process_rules = {}


def needs_own_process(args):
    """Whether a rule of the scenario that matches the call (however often it has answered) has
    one of OWN_PROCESS_KEYS; the scenario's rules of that kind are kept per file version."""
    try:
        status = os.stat(answers.SCENARIO)
    except OSError:
        return False  # main() reports it, as it would have
    version = (answers.SCENARIO, status.st_ino, status.st_size, status.st_mtime_ns)
    if version not in _own_process_rules:
        try:
            with open(answers.SCENARIO, "r", encoding="utf-8") as handle:
                rules = answers.json_load(handle).get("rules", [])
            _own_process_rules[version] = [
                rule for rule in rules
                if isinstance(rule, dict) and any(key in rule for key in OWN_PROCESS_KEYS)]
        except (OSError, ValueError, AttributeError):
            return False
    return any(answers.matches(rule, args) for rule in _own_process_rules[version])


def read_to(connection, data, size):
    """`data` and what the connection sends after it, until `size` bytes are there."""
    while len(data) < size:
        chunk = connection.recv(1 << 16)
        if not chunk:
            raise EOFError("the call ended early")
        data += chunk
    return data


def receive_call(connection):
    """(working folder, started-as path, umask, arguments, environment entries, streams)."""
    data, streams, _, _ = socket.recv_fds(connection, 1 << 16, 3)
    data = read_to(connection, data, 8)
    if data[:4] != b"WRF1":
        raise ValueError("not a call of the fake's client")
    length = int.from_bytes(data[4:8], "little")
    data = read_to(connection, data, 8 + length)
    fields = data[8:8 + length].split(b"\0")[:-1]
    count = int(fields[3])
    return (fields[0], fields[1], int(fields[2]), fields[4:4 + count], fields[4 + count:], streams)


def exit_status(code):
    """The status sys.exit(code) would end the process with."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    sys.stderr.write("%s\n" % code)
    return 1


def take_on(cwd, started_as, mask, args, environment):
    """Gives this process the call's working folder, umask, environment and arguments."""
    os.chdir(cwd)
    os.umask(mask)
    os.environ.clear()
    for entry in environment:
        name, _, value = entry.partition(b"=")
        if name:
            os.environb[name] = value
    sys.argv = [os.fsdecode(started_as)] + [os.fsdecode(arg) for arg in args]
    answers.locate()


def answer(connection, null):
    """Answers one call here, or sends it back."""
    cwd, started_as, mask, args, environment, streams = receive_call(connection)
    answered_here = False
    try:
        take_on(cwd, started_as, mask, args, environment)
        answered_here = len(streams) == 3 and not needs_own_process(sys.argv[1:])
        if answered_here:
            for target, stream in enumerate(streams):
                os.dup2(stream, target)
    except OSError:
        answered_here = False  # the Python fake started for the call meets the same fault
    finally:
        for stream in streams:
            os.close(stream)
    if not answered_here:
        connection.sendall(b"F\n")
        return
    resident_streams = sys.stdout, sys.stderr
    try:
        sys.stdout = open(1, "w", encoding="utf-8", errors="surrogateescape", closefd=False)
        sys.stderr = open(2, "w", encoding="utf-8", errors="backslashreplace", closefd=False,
                          buffering=1)
        try:
            status = exit_status(answers.main())
        except SystemExit as end:
            status = exit_status(end.code)
        except BaseException:  # noqa: B036 - reported as an uncaught exception would be
            traceback.print_exc()
            status = 1
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except OSError:
                pass
    finally:
        sys.stdout, sys.stderr = resident_streams
        # The caller's reader sees the end of both streams as soon as the client exits.
        for target in (0, 1, 2):
            os.dup2(null, target)
    connection.sendall(b"X%d\n" % status)


def serve(folder):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(os.path.join(folder, ".resident"))
    listener.listen(64)
    listener.settimeout(1.0)
    parent = os.getppid()
    null = os.open(os.devnull, os.O_RDWR)
    while True:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            if os.getppid() != parent or not os.path.isdir(folder):
                return 0
            continue
        with connection:
            connection.settimeout(None)
            try:
                answer(connection, null)
            except Exception:  # noqa: B902 - the client then reports a call without a status
                traceback.print_exc()


if __name__ == "__main__":
    sys.exit(serve(sys.argv[1]))

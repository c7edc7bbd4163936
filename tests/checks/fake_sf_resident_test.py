#!/usr/bin/env python3
"""The fake `sf`'s client and resident answerer answer every call as the Python fake started for
that call does: the same standard output and error, exit code, call log and files written, on a
table of scenarios; a call that needs a process of its own gets one (the client's own), and a
client whose resident has ended still answers.

Usage: fake_sf_resident_test.py <fake_sf_client> (exit code 0 when every case holds).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROJECT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FAKE = os.path.join(PROJECT, "tests", "fake_sf")
CLIENT = None  # the first argument


def ok(result):
    return {"status": 0, "result": result, "warnings": []}


# Each case: the scenario's rules (and cli_version) and the calls made one after another: the
# arguments, and optionally a subfolder of the working folder to call from, extra environment
# variables and a umask.
CASES = {
    "answers in order, a rule used up": (
        {"rules": [{"args_prefix": ["data", "query"], "times": 1, "json": ok({"records": [], "done": True})},
                   {"args_prefix": ["data", "query"], "stderr": "boom\n", "exit": 1}]},
        [{"args": ["data", "query", "--query", "SELECT Id FROM Account", "--json"]},
         {"args": ["data", "query", "--query", "SELECT Id FROM Account", "--json"]},
         {"args": ["no", "such", "command"]}]),
    "bytes that are not UTF-8, a failure of the CLI's own": (
        {"rules": [{"args": ["raw"], "stdout_base64": "/v8AZ2l0", "stderr": "é\n", "exit": 3},
                   {"args_prefix": ["org", "display"], "sf_error": "org_not_found"}]},
        [{"args": ["raw"]}, {"args": ["org", "display", "--target-org", "gone", "--json"]}]),
    "REST in both versions' shapes": (
        {"cli_version": "2.146.3",
         "rules": [{"args_prefix": ["api", "request", "rest"],
                    "json": ok({"statusCode": 404, "headers": {"content-type": "application/json"},
                                "body": [{"errorCode": "NOT_FOUND", "message": "gone"}]})}]},
        [{"args": ["api", "request", "rest", "/services/data/v65.0/sobjects/X/1", "--include"]},
         {"args": ["version"]}]),
    "environment, working folder and umask of the caller": (
        {"log_env": ["EXTRA_NAME"],
         "rules": [{"args_prefix": ["data", "bulk", "results"], "files": {"out/a.csv": "x\n"},
                    "json": ok({})}]},
        [{"args": ["data", "bulk", "results", "--job-id", "750"], "cwd": "work",
          "env": {"SF_TARGET_ORG": "prod", "EXTRA_NAME": "é", "OTHER": "x"}, "umask": 0o077}]),
    "a call longer than one read of the socket": (
        {"log_env": ["LONG_VALUE"],
         "rules": [{"args_prefix": ["data", "query"], "json": ok({"records": []})}]},
        [{"args": ["data", "query", "--query", "SELECT Id FROM X WHERE Id IN (%s)" % ("'a'," * 25000)],
          "env": {"LONG_VALUE": "v" * 100000}}]),
    "a retrieve that reads the .forceignore, twice": (
        {"rules": [{"args_prefix": ["project", "retrieve", "start"],
                    "retrieve": {"classes/Keep.cls": "k", "classes/Skip.cls": "s",
                                 "profiles/Admin.profile-meta.xml": "p"}}]},
        [{"args": ["project", "retrieve", "start", "--manifest", "p.xml", "--json"], "cwd": "project"},
         {"args": ["project", "retrieve", "start", "--manifest", "p.xml", "--json"], "cwd": "project"}]),
}

PROJECT_FILES = {
    "project/sfdx-project.json": json.dumps({"packageDirectories": [{"path": "force-app", "default": True}]}),
    "project/.forceignore": "**/profiles/**\n**/Skip.cls\n",
    "project/p.xml": "<Package/>\n",
}


def make_folder(root, name, rules, linked_to):
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "work"))
    for relative, text in PROJECT_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(folder, relative)), exist_ok=True)
        with open(os.path.join(folder, relative), "w", encoding="utf-8") as handle:
            handle.write(text)
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as handle:
        json.dump(dict(rules, node=shutil.which("node") or "node"), handle)
    os.symlink(linked_to, os.path.join(folder, "sf"))
    return folder


def start_resident(folder):
    resident = subprocess.Popen(["/usr/bin/python3", "-S", os.path.join(FAKE, "resident.py"), folder],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(os.path.join(folder, ".resident")):
        if time.monotonic() > deadline or resident.poll() is not None:
            raise AssertionError("the resident answerer did not start")
        time.sleep(0.02)
    return resident


def call(folder, spec):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **spec.get("env", {})}
    mask = spec.get("umask", 0o022)
    done = subprocess.run([os.path.join(folder, "sf"), *spec["args"]],
                          cwd=os.path.join(folder, spec.get("cwd", "")), env=env,
                          capture_output=True, preexec_fn=lambda: os.umask(mask))
    return done.returncode, done.stdout, done.stderr


def written(folder):
    """Every file below the folder but the fake's own, with its permission bits and bytes."""
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            relative = os.path.relpath(path, folder)
            if relative in ("sf", ".resident") or relative.startswith("calls.jsonl"):
                continue
            with open(path, "rb") as handle:
                found[relative] = (oct(os.stat(path).st_mode & 0o777), handle.read())
    return found


def call_log(folder):
    with open(os.path.join(folder, "calls.jsonl"), encoding="utf-8") as handle:
        return handle.read().replace(folder, "<folder>")


class FakeSfResident(unittest.TestCase):
    def test_every_call_is_answered_as_the_python_fake_answers_it(self):
        for name, (rules, calls) in CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                alone = make_folder(root, "alone", rules, os.path.join(FAKE, "sf"))
                served = make_folder(root, "served", rules, CLIENT)
                resident = start_resident(served)
                try:
                    for spec in calls:
                        expected = call(alone, spec)
                        got = call(served, spec)
                        self.assertEqual(got[0], expected[0], spec["args"])
                        self.assertEqual(got[1].replace(served.encode(), b"<f>"),
                                         expected[1].replace(alone.encode(), b"<f>"), spec["args"])
                        self.assertEqual(got[2], expected[2], spec["args"])
                finally:
                    resident.terminate()
                    resident.wait()
                self.assertEqual(call_log(served), call_log(alone))
                self.assertEqual(written(served), written(alone))

    def test_a_call_that_needs_its_own_process_gets_the_clients(self):
        with tempfile.TemporaryDirectory() as root:
            rules = {"rules": [{"args": ["slow"], "delay": 0.1, "pid_file": os.path.join(root, "pid"),
                                "stdout": "late\n"},
                               {"args": ["quick"], "stdout": "now\n"}]}
            folder = make_folder(root, "served", rules, CLIENT)
            resident = start_resident(folder)
            try:
                started = subprocess.Popen([os.path.join(folder, "sf"), "slow"], stdout=subprocess.PIPE)
                output, _ = started.communicate()
                with open(os.path.join(root, "pid"), encoding="utf-8") as handle:
                    pid = handle.read().split()[0]
                self.assertEqual((output, int(pid)), (b"late\n", started.pid))
                self.assertEqual(call(folder, {"args": ["quick"]}), (0, b"now\n", b""))
                # No Python starts with this environment: only the resident can answer the call.
                self.assertEqual(call(folder, {"args": ["quick"], "env": {"PYTHONHOME": "/nonexistent"}}),
                                 (0, b"now\n", b""))
            finally:
                resident.terminate()
                resident.wait()
            # With the resident gone (its socket left behind), the client answers alone.
            self.assertEqual(call(folder, {"args": ["quick"]}), (0, b"now\n", b""))
            self.assertEqual(len(call_log(folder).splitlines()), 4)


if __name__ == "__main__":
    CLIENT = os.path.abspath(sys.argv.pop(1))
    unittest.main()

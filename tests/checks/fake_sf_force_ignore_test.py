#!/usr/bin/env python3
"""The fake `sf` reads .forceignore as the CLI does: it asks the CLI's own matcher library, which
it finds beside the end-to-end tests, with the CLI's defaults first, on a table of patterns and
paths; and the nearest file at or above the starting folder governs, a project file on the way
or not.

Usage: fake_sf_force_ignore_test.py (exit code 0 when every case holds).
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROJECT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(PROJECT, "tests", "fake_sf"))
# The fake finds its scenario beside the program it was started as; nothing here reads one.
sys.argv = [os.path.join(PROJECT, "tests", "fake_sf", "sf")]
import answers  # noqa: E402

PATTERNS = ["**/profiles/**", "**/classes/Ignored*", "classes/", "/top.cls", "a/**/b", "*.txt",
            "!keep.txt", "x?y", "[ab]c.cls", "deep/", "sub/*.js", "foo/**",
            "# a comment", "", "\\#hash.cls", "trailing.cls   "]
PATHS = ["force-app/main/default/profiles/Admin.profile-meta.xml",
         "force-app/main/default/classes/IgnoredFoo.cls",
         "force-app/main/default/classes/ignoredfoo.cls-meta.xml",
         "force-app/main/default/Classes/X.cls", "top.cls", "x/top.cls", "a/b", "a/q/r/b",
         "a/b/c", "n.txt", "keep.txt", "d/keep.txt", "xay", "x/y", "ac.cls", "cc.cls", "qz.cls",
         "rz.cls", "deep", "deep/x", "m/deep/y", "lwc/foo/.eslintrc.json", "q/r.DUP",
         "package2-descriptor.json", "w/.hid/x.cls", "sub/a.js", "x/sub/a.js", "foo/bar", "foo",
         "#hash.cls", "trailing.cls", "force-app/main/default/lwc/foo/foo.js"]


LIBRARY_VERDICTS = """
const ignore = require(process.argv[1]);
const { defaults, text, paths } = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
const matcher = ignore().add(defaults.join('\\n') + '\\n' + text);
process.stdout.write(JSON.stringify(paths.map((path) => matcher.ignores(path))));
"""

DEFAULTS = ["**/*.dup", "**/.*", "!.sf", "**/.sf/**", "!**/.sf/orgs", "!**/.sf/orgs/**",
            "**/.sf/orgs/*/**", "!**/.sf/orgs/*/remoteMetadata",
            "!**/.sf/orgs/*/remoteMetadata/**", "**/package2-descriptor.json",
            "**/package2-manifest.json"]


def library_verdicts(text, paths):
    """Whether the library leaves each path out, given the defaults and `text` in one `add`."""
    library = os.path.join(PROJECT, "tests", "e2e", "node_modules", "ignore")
    answer = subprocess.run(["node", "-e", LIBRARY_VERDICTS, library],
                            input=json.dumps({"defaults": DEFAULTS, "text": text, "paths": paths}),
                            capture_output=True, text=True, check=True).stdout
    return json.loads(answer)


class FakeForceIgnore(unittest.TestCase):
    def test_the_matcher_agrees_with_the_library(self):
        with tempfile.TemporaryDirectory() as folder:
            expected = library_verdicts("\n".join(PATTERNS), PATHS)
            with open(os.path.join(folder, ".forceignore"), "w", encoding="utf-8") as handle:
                handle.write("\n".join(PATTERNS))
            left_out = answers.cli_force_ignore(os.path.join(folder, "force-app"))
            self.assertEqual(len(expected), len(PATHS))
            for path, verdict in zip(PATHS, expected):
                self.assertEqual(left_out(os.path.join(folder, path)), verdict, path)

    def test_wildcards_match_as_for_the_cli(self):
        # A class and "?" compare one character and an opening "!" or "^" is a member of a class;
        # "***" is one star, never "**/"; a byte-order mark opens no line's pattern.
        cases = [
            ("**/[\u00e4]pfel/*", "classes/\u00e4pfel/P.cls", True),
            ("**/[\u00e4]pfel/*", "classes/\u00c4PFEL/P.cls", True),
            ("**/[!q]z.cls", "rz.cls", False),
            ("**/[!q]z.cls", "qz.cls", True),
            ("**/[!q]z.cls", "!z.cls", True),
            ("**/[^b].cls", "a/A.cls", False),
            ("**/[^b].cls", "a/^.cls", True),
            ("x?y.cls", "c/x\u00e4y.cls", True),
            ("a??b.cls", "c/a\u00e4b.cls", False),
            ("***/A.cls", "classes/A.cls", True),
            ("***/A.cls", "force-app/main/default/classes/A.cls", False),
            ("**/first/**\n\ufeff**/later/**", "later/A.cls", True),
            ("\ufeff# not a comment\n**/x.cls", "x.cls", True),
        ]
        for text, path, verdict in cases:
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, ".forceignore"), "w", encoding="utf-8") as handle:
                    handle.write(text)
                left_out = answers.cli_force_ignore(os.path.join(folder, "force-app"))
                self.assertEqual(left_out(os.path.join(folder, path)), verdict, (text, path))

    def test_the_nearest_file_up_to_the_root_governs_and_brings_the_defaults(self):
        with tempfile.TemporaryDirectory() as folder:
            project = os.path.join(folder, "workspace", "project")
            os.makedirs(os.path.join(project, "force-app"))
            with open(os.path.join(project, "sfdx-project.json"), "w", encoding="utf-8") as handle:
                handle.write("{}")
            with open(os.path.join(folder, ".forceignore"), "w", encoding="utf-8") as handle:
                handle.write("**/profiles/**\n")
            seed = os.path.join(project, "force-app")
            profile = os.path.join(seed, "main/default/profiles/Admin.profile-meta.xml")
            dot_file = os.path.join(seed, "main/default/lwc/foo/.eslintrc.json")
            # Above the project file, the user's file still governs.
            self.assertTrue(answers.cli_force_ignore(seed)(profile))
            self.assertTrue(answers.cli_force_ignore(seed)(dot_file))
            # An empty file of the project's own ends the search: the defaults alone remain.
            open(os.path.join(project, ".forceignore"), "w", encoding="utf-8").close()
            self.assertFalse(answers.cli_force_ignore(seed)(profile))
            self.assertTrue(answers.cli_force_ignore(seed)(dot_file))
            # With no file anywhere nothing is left out, not even by the defaults.
            os.remove(os.path.join(project, ".forceignore"))
            os.remove(os.path.join(folder, ".forceignore"))
            if not any(os.path.exists(os.path.join(p, ".forceignore"))
                       for p in [os.path.dirname(folder), "/"]):
                self.assertFalse(answers.cli_force_ignore(seed)(dot_file))


if __name__ == "__main__":
    unittest.main()

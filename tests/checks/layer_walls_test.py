#!/usr/bin/env python3
"""Runs cmake/check_layers.py on small trees of its own: an include that reaches up a layer is
refused however it is spelled, a system header or an include of one's own layer is not, and the
project's own tree passes.

Usage: layer_walls_test.py (exit code 0 when every case holds).
"""
import os
import subprocess
import sys
import tempfile
import unittest

PROJECT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(PROJECT, "cmake", "check_layers.py")

# A base file and the headers it may or may not name, as a tiny tree of the project's layers.
TREE = {
    "core/src/domain/base64.h": "#pragma once\n",
    "core/src/platform/files.h": "#pragma once\n",
    "core/src/app/app.h": "#pragma once\n",
    "core/src/app/app_ports.h": "#pragma once\n",
}


def run_check(*arguments):
    return subprocess.run([sys.executable, CHECK, *arguments], capture_output=True, text=True,
                          check=False)


class LayerWalls(unittest.TestCase):
    def check_tree(self, include_line):
        with tempfile.TemporaryDirectory() as root:
            files = dict(TREE)
            files["core/src/domain/base64.cpp"] = f'{include_line}\n#include "domain/base64.h"\n'
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                    handle.write(text)
            return run_check("--root", root)

    def test_an_include_reaching_up_is_refused_whatever_its_spelling(self):
        for line, target in [
            ('#include "app/app_ports.h"', "core/src/app/app_ports.h"),
            ("#include <app/app_ports.h>", "core/src/app/app_ports.h"),
            ('#include "platform/../app/app_ports.h"', "core/src/app/app_ports.h"),
            ('#include "app//app.h"', "core/src/app/app.h"),
            ('#  include"../app/app.h"', "core/src/app/app.h"),
        ]:
            with self.subTest(line=line):
                result = self.check_tree(line)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f'core/src/domain/base64.cpp:1: error: "{target}" reaches up a '
                              f"layer (base -> app)", result.stdout)

    def test_includes_of_its_own_layer_below_or_outside_the_project_pass(self):
        for line in ["#include <vector>", "#include <nlohmann/json.hpp>",
                     "#include <platform/files.h>", '#include "../platform/files.h"',
                     '#include "base64.h"', "// #include \"app/app.h\" in a comment"]:
            with self.subTest(line=line):
                result = self.check_tree(line)
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_the_project_tree_passes(self):
        result = run_check()
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_unknown_arguments_are_refused(self):
        for arguments in (["--root"], ["--frobnicate", "x"], ["--root", "a", "--root", "b"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(run_check(*arguments).returncode, 2)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Fails when product code outside core/src/platform makes a std::filesystem::path from narrow
run-time text, or turns a path into narrow text, except through platform::path_from_text and
platform::path_text. On Windows those narrow conversions use the ANSI code page, so a workspace,
repository or profile folder with an accented or CJK letter would name a different folder.

Usage: narrow_paths.py <clang-query> <build folder>. The product libraries' own compile commands of the
build (its unity batches, or its files one by one) are parsed by clang with narrow_paths.query.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

QUERY = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'narrow_paths.query')
# What clang needs beside the build's own include folders and definitions: libstdc++ hides
# <expected> from clang, whose concepts macro lags behind its support.
CLANG_FLAGS = ['-std=c++2b', '-U__cpp_concepts', '-D__cpp_concepts=202002L',
               '-Wno-builtin-macro-redefined', '-Wno-everything']


def product_libraries():
    """The object folders of the product's libraries, one per layer of cmake/layers.txt, but the
    platform layer's: it may convert (its files are never reported), and it includes nothing of
    the layers above, so parsing it could find nothing."""
    layers = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'cmake',
                          'layers.txt')
    with open(layers, encoding='utf-8') as f:
        names = [line.split()[0] for line in f if line.strip() and not line.startswith('#')]
    return tuple(f'wrenfold_{name}.dir' for name in names if name != 'platform')


def library_units(build):
    libraries = product_libraries()
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        commands = json.load(f)
    for entry in commands:
        words = shlex.split(entry['command'])
        output = words[words.index('-o') + 1] if '-o' in words else ''
        if not any(library in output for library in libraries) or output.endswith(('.gch', '.pch')):
            continue
        yield entry['file'], entry['directory'], parse_flags(words, entry['file'])


def parse_flags(words, source):
    """The flags clang parses a unit with. From a clang build its own compile command, whose
    precompiled header spares parsing the standard library, {fmt} and nlohmann/json again for
    every unit; from another compiler's build its include folders and definitions."""
    if 'clang' not in os.path.basename(words[0]):
        return [w for w in words if w.startswith(('-I', '-D'))]
    flags, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word == '-o':
            skip = True
        elif word != '-c' and word != source:
            flags.append(word)
    return flags


def unit_size(source):
    """The bytes of the unit's own files: a unity batch's included sources, or the file."""
    try:
        with open(source, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return 0
    included = re.findall(r'^#include "([^"]+)"', text, re.MULTILINE)
    if not os.path.basename(os.path.dirname(source)) == 'Unity' or not included:
        return len(text)
    return sum(os.path.getsize(path) for path in included if os.path.isfile(path))


def run(clang_query, unit):
    source, folder, flags = unit
    done = subprocess.run([clang_query, '-f', QUERY, source, '--', *CLANG_FLAGS, *flags,
                           '-Wno-everything'],
                          cwd=folder, capture_output=True, text=True)
    text = done.stdout + done.stderr
    errors = [line for line in text.splitlines() if re.search(r'\berror: ', line)]
    found = []
    lines = text.splitlines()
    for index, line in enumerate(lines):
        if 'note: "root" binds here' in line:
            where = line.split(': note:')[0]
            code = lines[index + 1].strip() if index + 1 < len(lines) else ''
            found.append(f'{where}: {code}')
    return source, errors, found


def main():
    clang_query, build = sys.argv[1], sys.argv[2]
    # The costliest units first, so that none starts late and runs alone at the end.
    units = sorted(library_units(build), key=lambda unit: -unit_size(unit[0]))
    if not units:
        print(f'narrow_paths: no compile commands of the library in {build}')
        return 1
    findings, failures = set(), []
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for source, errors, found in pool.map(lambda u: run(clang_query, u), units):
            findings.update(found)
            if errors:
                failures.append((source, errors[:5]))
    for source, errors in failures:
        print(f'narrow_paths: clang could not parse {source}:')
        for line in errors:
            print(f'  {line}')
    for finding in sorted(findings):
        print(f'narrow path conversion (use platform::path_from_text / path_text): {finding}')
    return 1 if findings or failures else 0


if __name__ == '__main__':
    sys.exit(main())

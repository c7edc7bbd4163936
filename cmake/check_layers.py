#!/usr/bin/env python3
"""Holds the layers of the code as walls: the build runs this before it compiles anything.

Every file below core/src and server/src sits on a layer by its path (cmake/layers.txt). A file
may include headers of its own layer and of the layers below it; an include that reaches up, a
file no layer claims, or top folders of one layer that include each other in a circle are
printed as compiler-style errors and the exit code is 1. Tests (*_test.cpp) may include anything.

    python3 cmake/check_layers.py [--stamp FILE] [--root FOLDER]

With --stamp the file is written when the check passes, for the build to know it is done. With
--root the tree below FOLDER is checked against this project's table instead of the project
itself (the check's own test runs it on small trees).

An include is resolved as the compiler resolves it, whatever its spelling: a quoted name beside
the including file first, then in the include roots; an angle-bracket name in the include roots
only (a name found in none of them, such as a system header, is not ours and is left alone).
The joined path is normalised, so "platform/../app/x.h" and "app//x.h" name core/src/app/x.h.
"""
import os
import posixpath
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TABLE = os.path.join(ROOT, "cmake", "layers.txt")
SOURCE_ROOTS = ["core/src", "server/src"]
# The include paths the build gives the compiler, in its order; a quoted include may also be
# named from the top of the tree.
INCLUDE_ROOTS = ["core/src/", "server/src/"]
QUOTED_ROOTS = INCLUDE_ROOTS + [""]
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def read_layers():
    layers = []
    with open(TABLE, encoding="utf-8") as handle:
        for line in handle:
            words = line.split("#", 1)[0].split()
            if words:
                layers.append((words[0], words[1:]))
    return layers


def layer_of(layers, path):
    for index, (_, prefixes) in enumerate(layers):
        if any(path.startswith(prefix) for prefix in prefixes):
            return index
    return None


def top_folder(path):
    """The folder a file counts for in the circle check: core/src/NAME or server/src/NAME."""
    parts = path.split("/")
    if len(parts) == 3:  # a file loose in core/src or server/src
        stem = parts[2].split(".", 1)[0]
        return path.rsplit("/", 1)[0] if parts[0] == "server" else "core/src/" + stem
    return "/".join(parts[:3])


def source_files(root):
    files = []
    for source_root in SOURCE_ROOTS:
        for folder, _, names in os.walk(os.path.join(root, source_root)):
            for name in names:
                if name.endswith((".h", ".hpp", ".cpp")):
                    files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(files)


def resolve_include(path, name, quoted, known):
    """The project file an include of `path` names, or None when it names none of ours."""
    name = name.strip().replace("\\", "/")
    candidates = [posixpath.join(posixpath.dirname(path), name)] if quoted else []
    candidates += [root + name for root in (QUOTED_ROOTS if quoted else INCLUDE_ROOTS)]
    for candidate in candidates:
        candidate = posixpath.normpath(candidate)
        if candidate in known:
            return candidate
    return None


def included_files(root, path, known):
    """(line number, included file) for every include that names a file of the project."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted = match.group(1) is not None
            target = resolve_include(path, match.group(1) if quoted else match.group(2), quoted,
                                     known)
            if target is not None:
                yield number, target


def folder_circles(edges):
    """The strongly connected groups of more than one folder (Tarjan's algorithm)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def read_arguments(arguments):
    """The options as a dict, or None when the arguments are not the ones the check takes."""
    options = {}
    while arguments:
        if arguments[0] not in ("--stamp", "--root") or len(arguments) < 2 \
                or arguments[0] in options:
            return None
        options[arguments[0]] = arguments[1]
        arguments = arguments[2:]
    return options


def main(arguments):
    options = read_arguments(arguments)
    if options is None:
        print(__doc__.strip())
        return 2
    stamp = options.get("--stamp")
    root = os.path.abspath(options.get("--root", ROOT))
    layers = read_layers()
    files = source_files(root)
    known = set(files)
    errors = []
    edges = {}  # folder -> folder -> first include that makes the edge, within one layer
    for path in files:
        if path.endswith("_test.cpp"):
            continue
        own = layer_of(layers, path)
        if own is None:
            errors.append(f"{path}:1: error: no layer holds this file; give its folder a layer "
                          f"in cmake/layers.txt")
            continue
        for number, target in included_files(root, path, known):
            theirs = layer_of(layers, target)
            if theirs is None:
                continue
            if theirs > own:
                errors.append(f"{path}:{number}: error: \"{target}\" reaches up a layer "
                              f"({layers[own][0]} -> {layers[theirs][0]})")
            elif theirs == own and top_folder(path) != top_folder(target):
                edges.setdefault(top_folder(path), {}).setdefault(
                    top_folder(target), f"{path}:{number}")
    for group in folder_circles(edges):
        members = set(group)
        links = [f"{edges[a][b]} ({a} -> {b})" for a in group for b in sorted(edges.get(a, {}))
                 if b in members]
        errors.append(f"{links[0].split(' ')[0]}: error: the folders {', '.join(group)} of one "
                      f"layer include each other in a circle: " + "; ".join(links))
    if errors:
        for error in errors:
            print(error)
        print(f"layers: {len(errors)} error(s). A file includes its own layer and the layers "
              f"below it, never above, and the folders of one layer never include each other in "
              f"a circle (cmake/layers.txt, ARCHITECTURE.md).")
        return 1
    if stamp:
        with open(stamp, "w", encoding="utf-8") as handle:
            handle.write(f"{len(files)} files checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

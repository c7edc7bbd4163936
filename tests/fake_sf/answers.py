"""What the fake `sf` does (the program `sf` beside this file runs `main`): answers a call from
the rules of a scenario file; see README.md.

The fake starts once per call, hundreds of times in one end-to-end file, so its start-up is most
of what such a file costs: this module is imported rather than run as a script (Python keeps it
compiled in __pycache__), what only some rules need is imported where they are answered, and JSON
goes through the json module's C half alone."""

import _json
import fcntl
import os
import sys
import time

# Importing `json` brings `re` and `enum` along, which cost more than all else one call of the fake
# does: JSON is read with the C scanner and written with the C string quoting, as json does.
class _DecodeContext:
    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int

    @staticmethod
    def parse_constant(name):
        return float(name.replace("Infinity", "inf"))


_scan_json = _json.make_scanner(_DecodeContext())
_JSON_SPACE = " \t\n\r"


def json_loads(text):
    """json.loads of a document's text; ValueError when it is none."""
    start = len(text) - len(text.lstrip(_JSON_SPACE))
    try:
        value, end = _scan_json(text, start)
    except StopIteration:
        raise ValueError("not a JSON document") from None
    if text[end:].strip(_JSON_SPACE):
        raise ValueError("extra data after the JSON document")
    return value


def json_load(handle):
    return json_loads(handle.read())


def _json_float(value):
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "Infinity" if value > 0 else "-Infinity"
    return float.__repr__(value)


def json_dumps(value, indent=None, ensure_ascii=True, separators=None):
    """What json.dumps gives for the same arguments, for the values a JSON document holds."""
    item_separator, key_separator = separators or ("," if indent is not None else ", ", ": ")
    quote = _json.encode_basestring_ascii if ensure_ascii else _json.encode_basestring
    pieces = []

    def key_text(key):
        if isinstance(key, str):
            return key
        if key is True or key is False or key is None:
            return {True: "true", False: "false", None: "null"}[key]
        return _json_float(key) if isinstance(key, float) else int.__repr__(key)

    def put(item, level):
        if isinstance(item, str):
            pieces.append(quote(item))
        elif item is None:
            pieces.append("null")
        elif item is True:
            pieces.append("true")
        elif item is False:
            pieces.append("false")
        elif isinstance(item, int):
            pieces.append(int.__repr__(item))
        elif isinstance(item, float):
            pieces.append(_json_float(item))
        elif isinstance(item, (list, tuple, dict)):
            if not item:
                pieces.append("{}" if isinstance(item, dict) else "[]")
                return
            opening, closing = ("{", "}") if isinstance(item, dict) else ("[", "]")
            pieces.append(opening)
            inner = "" if indent is None else "\n" + " " * (indent * (level + 1))
            separator = item_separator + inner
            pieces.append(inner)
            first = True
            for element in (item.items() if isinstance(item, dict) else item):
                if not first:
                    pieces.append(separator)
                first = False
                if isinstance(item, dict):
                    pieces.append(quote(key_text(element[0])))
                    pieces.append(key_separator)
                    put(element[1], level + 1)
                else:
                    put(element, level + 1)
            if indent is not None:
                pieces.append("\n" + " " * (indent * level))
            pieces.append(closing)
        else:
            raise TypeError("Object of type %s is not JSON serializable" % type(item).__name__)

    put(value, 0)
    return "".join(pieces)


def locate():
    """Finds the scenario and the call log: beside the path the fake was started by, unless the
    environment names them. Run at import and again by the resident answerer for each call."""
    global HERE, SCENARIO, CALL_LOG, STATE
    HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
    SCENARIO = os.environ.get("FAKE_SF_SCENARIO") or os.path.join(HERE, "scenario.json")
    CALL_LOG = os.environ.get("FAKE_SF_CALL_LOG") or os.path.join(HERE, "calls.jsonl")
    STATE = CALL_LOG + ".uses"


locate()


def locked(path):
    handle = open(path + ".lock", "a")
    fcntl.flock(handle, fcntl.LOCK_EX)
    return handle


def request_bodies(args):
    """Contents of the files named after --body (as @path) and --file (a path, or @path)."""
    bodies = []
    for index, arg in enumerate(args):
        if index == 0 or args[index - 1] not in ("--body", "--file"):
            continue
        if args[index - 1] == "--body" and not arg.startswith("@"):
            continue
        path = arg[1:] if arg.startswith("@") else arg
        try:
            with open(path, "r", encoding="utf-8", errors="replace") as body:
                bodies.append(body.read())
        except OSError as error:
            bodies.append("<unreadable: %s>" % error.strerror)
    return bodies


def option_value(args, name):
    """The argument after the first `name`, or None."""
    for index, arg in enumerate(args[:-1]):
        if arg == name:
            return args[index + 1]
    return None


def manifest_text(args):
    """The content of the --manifest file, read during the call; None without the flag."""
    path = option_value(args, "--manifest")
    if path is None:
        return None
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as manifest:
            return manifest.read()
    except OSError as error:
        return "<unreadable: %s>" % error.strerror


def log_call(args, scenario):
    names = set(scenario.get("log_env", []))
    # Values the test process itself had: only what the code under test added or changed shows.
    inherited = scenario.get("inherited_env", {})
    env = {
        k: v
        for k, v in os.environ.items()
        if (k.startswith("SF_") or k in names) and inherited.get(k) != v
    }
    entry = {"argv": args, "cwd": os.getcwd(), "env": dict(sorted(env.items()))}
    bodies = request_bodies(args)
    if bodies:
        entry["bodies"] = bodies
    manifest = manifest_text(args)
    if manifest is not None:
        entry["manifest"] = manifest
    line = json_dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n"
    with locked(CALL_LOG):
        with open(CALL_LOG, "a", encoding="utf-8") as log:
            log.write(line)


def report_body_modes(args, target):
    """Writes the permission bits of each body file's folder and of the file, in octal."""
    lines = []
    for index, arg in enumerate(args):
        if arg.startswith("@") and index > 0 and args[index - 1] in ("--body", "--file"):
            try:
                folder = os.stat(os.path.dirname(arg[1:])).st_mode & 0o777
                body = os.stat(arg[1:]).st_mode & 0o777
                lines.append("%o %o" % (folder, body))
            except OSError as error:
                lines.append("unreadable %s" % error.strerror)
    with open(target, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


def snapshot_source_dir(args, target):
    """Copies what the CLI sends of the folder after --source-dir, as it is during the call, to
    `target` (or to `target.1`, `target.2`, ... when taken): every file but those its .forceignore
    leaves out; links are copied as links, never followed."""
    import shutil

    if "--source-dir" not in args[:-1]:
        return
    source = args[args.index("--source-dir") + 1]
    destination, counter = target, 0
    while os.path.lexists(destination):
        counter += 1
        destination = "%s.%d" % (target, counter)
    left_out = cli_force_ignore(source)

    def not_sent(folder, names):
        return [n for n in names if not os.path.isdir(os.path.join(folder, n))
                and left_out(os.path.join(folder, n))]

    try:
        shutil.copytree(source, destination, symlinks=True, ignore=not_sent)
    except OSError as error:
        with open(destination + ".error", "w", encoding="utf-8") as handle:
            handle.write("%s\n" % error)


def includes_all(rule, args):
    """Every item of "args_include" is one of the arguments (an alias, a flag)."""
    return all(item in args for item in rule.get("args_include", []))


def matches(rule, args):
    if not includes_all(rule, args):
        return False
    if "args" in rule:
        return rule["args"] == args
    if "args_prefix" in rule:
        prefix = rule["args_prefix"]
        if args[: len(prefix)] != prefix:
            return False
    for text in rule.get("args_containing", []):
        if not any(text in arg for arg in args):
            return False
    if "manifest_containing" in rule:
        manifest = manifest_text(args) or ""
        if not all(text in manifest for text in rule["manifest_containing"]):
            return False
    return True


def choose_rule(scenario, args):
    rules = scenario.get("rules", [])
    with locked(CALL_LOG):
        try:
            with open(STATE, "r", encoding="utf-8") as state:
                uses = json_load(state)
        except (OSError, ValueError):
            uses = {}
        for index, rule in enumerate(rules):
            if not matches(rule, args):
                continue
            used = uses.get(str(index), 0)
            if "times" in rule and used >= rule["times"]:
                continue
            uses[str(index)] = used + 1
            with open(STATE, "w", encoding="utf-8") as state:
                state.write(json_dumps(uses))
            return rule
    return None


def write_files(rule):
    for relative, content in rule.get("files", {}).items():
        path = os.path.join(os.getcwd(), relative)
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(content)


# Types of the retrieved files by their folder below main/default, for the answer's "files".
RETRIEVED_TYPES = {
    "classes": "ApexClass", "triggers": "ApexTrigger", "pages": "ApexPage", "lwc":
    "LightningComponentBundle", "aura": "AuraDefinitionBundle", "layouts": "Layout",
    "flows": "Flow", "objects": "CustomObject", "profiles": "Profile",
    "permissionsets": "PermissionSet", "labels": "CustomLabels", "globalValueSets": "GlobalValueSet",
    "expressionSetDefinition": "ExpressionSetDefinition",
    "globalValueSetTranslations": "GlobalValueSetTranslation",
    "entitlementProcesses": "EntitlementProcess", "milestoneTypes": "MilestoneType",
}
# Folders that hold the files of several types, told apart by their suffix.
RETRIEVED_SUFFIX_TYPES = {
    ("moderation", "rule"): "ModerationRule", ("moderation", "keywords"): "KeywordList",
}


OBJECT_CHILD_TYPES = {
    "fields": "CustomField", "validationRules": "ValidationRule", "recordTypes": "RecordType",
    "listViews": "ListView", "webLinks": "WebLink", "fieldSets": "FieldSet",
    "businessProcesses": "BusinessProcess",
}


def file_member(file_name):
    """(member, suffix) of a source file name: "Customer Hub.Block_Spam.rule-meta.xml" gives
    ("Customer Hub.Block_Spam", "rule"), "Foo.cls" ("Foo", "cls"). Member names the org gives in
    free text may hold "." themselves; only the suffix comes off."""
    stem = file_name[:-len("-meta.xml")] if file_name.endswith("-meta.xml") else file_name
    member, dot, suffix = stem.rpartition(".")
    return (member, suffix) if dot else (stem, "")


def project_package_folder():
    """The default (else first) package directory of the working folder's sfdx-project.json,
    absolute; None when the working folder holds no readable project file."""
    try:
        with open(os.path.join(os.getcwd(), "sfdx-project.json"), "r", encoding="utf-8") as handle:
            project = json_load(handle)
        directories = project["packageDirectories"]
        chosen = next((d for d in directories if d.get("default")), directories[0])
        return os.path.join(os.getcwd(), chosen["path"])
    except (OSError, ValueError, KeyError, IndexError, TypeError, StopIteration):
        return None


def retrieve_not_a_project():
    """The real CLI's answer outside a Salesforce DX project (exit 1)."""
    message = "%s does not contain a valid Salesforce DX project." % os.getcwd()
    return {
        "name": "InvalidProjectWorkspaceError", "message": message, "exitCode": 1,
        "context": "RetrieveMetadata", "stack": "InvalidProjectWorkspaceError: " + message,
        "cause": "undefined", "warnings": [], "code": "InvalidProjectWorkspaceError",
        "status": 1, "commandName": "RetrieveMetadata",
    }


def remove_retrieved_paths(rule, package_folder):
    """Removes the rule's "retrieve_removes" paths (below main/default, a file or a whole folder)
    from the project before the retrieved files land, as a retrieve into a project that already
    holds earlier files can take some of them away. A path that is not there is passed over."""
    import shutil

    for relative in rule.get("retrieve_removes", []):
        path = os.path.join(package_folder, "main", "default", relative)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)


def as_node_reads(name):
    """A file system name as Node.js, and so the real CLI, reads it: bytes that are not UTF-8
    (surrogate escapes here) become U+FFFD."""
    return os.fsencode(name).decode("utf-8", "replace")


# The CLI's .forceignore: the nearest file at or above the folder it starts from (a package
# directory, a --source-dir), up to the root of the disk; a project file on the way does not stop
# the search. Its patterns, read from the file's own folder, come after the library's defaults,
# which apply only where a file was found. The library itself decides, through a small node
# script beside this one.
FORCE_IGNORE_MATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "force_ignore_matcher.cjs")
# The node that runs it: the tests' own (the scenario names it), else the first on the way.
NODE_PROGRAM = "node"
# Where the resident answerer keeps matchers from call to call: (node, file's bytes) to the running
# script, which took the file already. None in a fake started for one call.
KEPT_MATCHERS = None


def cli_force_ignore(seed):
    """Whether the CLI leaves a path out when its work starts from the folder `seed`: a function
    of an absolute path. A file is left out when a pattern names it or a folder above it (a file
    below a left-out folder cannot be taken back); a ".forceignore" that is no readable file
    leaves nothing out."""
    folder = os.path.abspath(seed)
    while not os.path.exists(os.path.join(folder, ".forceignore")):
        parent = os.path.dirname(folder)
        if parent == folder:
            return lambda path: False
        folder = parent
    try:
        with open(os.path.join(folder, ".forceignore"), "rb") as handle:
            text = handle.read()
    except OSError:
        return lambda path: False
    import json
    import subprocess
    import weakref

    kept = KEPT_MATCHERS is not None
    matcher = KEPT_MATCHERS.get((NODE_PROGRAM, text)) if kept else None
    if matcher is None or matcher.poll() is not None:
        # A kept script outlives the call: it must not hold the caller's standard error open.
        matcher = subprocess.Popen([NODE_PROGRAM, FORCE_IGNORE_MATCHER], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL if kept else None)
        matcher.stdin.write((json.dumps(text.hex()) + "\n").encode())
        if kept:
            KEPT_MATCHERS[(NODE_PROGRAM, text)] = matcher

    def left_out(path):
        relative = os.path.relpath(os.path.abspath(path), folder).replace(os.sep, "/")
        if relative.startswith("../"):
            return False
        matcher.stdin.write((json.dumps(os.fsencode(relative).hex()) + "\n").encode())
        matcher.stdin.flush()
        return matcher.stdout.readline().strip() == b"1"

    if not kept:
        weakref.finalize(left_out, end_force_ignore_matcher, matcher)
    return left_out


def end_force_ignore_matcher(matcher):
    """Ends the node script of a matcher no longer asked."""
    matcher.stdin.close()
    matcher.stdout.close()
    matcher.wait()


def source_component(relative):
    """(type, full name) of a source file by its path below main/default."""
    parts = relative.split("/")
    member, suffix = file_member(parts[-1])
    name = parts[1] if len(parts) > 2 else member
    kind = RETRIEVED_SUFFIX_TYPES.get((parts[0], suffix)) or RETRIEVED_TYPES.get(parts[0], parts[0])
    if parts[0] == "objects" and len(parts) == 4 and parts[2] in OBJECT_CHILD_TYPES:
        # A child of an object: "Object.Child" of the child's own type.
        name = "%s.%s" % (parts[1], member)
        kind = OBJECT_CHILD_TYPES[parts[2]]
    return kind, name


def write_retrieved_files(rule, package_folder):
    """Writes the rule's "retrieve" files (paths below main/default) and lists them as the real
    CLI does in "files"; a file the package directory's .forceignore leaves out is neither."""
    files = []
    left_out = cli_force_ignore(package_folder)
    for relative, content in rule.get("retrieve", {}).items():
        path = os.path.join(package_folder, "main", "default", relative)
        if left_out(path):
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(content)
        kind, name = source_component(relative)
        files.append({"fullName": as_node_reads(name), "type": kind, "state": "Changed",
                      "filePath": as_node_reads(path)})
    return files


# Where a member of a type lies in a source-format folder (below main/default): a list of
# (pattern, whole folder) where the pattern takes the member's name. A whole folder brings every
# file below it, as a bundle or an object with its children does.
MEMBER_FILES = {
    "ApexClass": [("classes/{}.cls", False), ("classes/{}.cls-meta.xml", False)],
    "ApexTrigger": [("triggers/{}.trigger", False), ("triggers/{}.trigger-meta.xml", False)],
    "ApexPage": [("pages/{}.page", False), ("pages/{}.page-meta.xml", False)],
    "LightningComponentBundle": [("lwc/{}", True)],
    "AuraDefinitionBundle": [("aura/{}", True)],
    "CustomObject": [("objects/{}", True)],
    "Layout": [("layouts/{}.layout-meta.xml", False)],
    "GlobalValueSet": [("globalValueSets/{}.globalValueSet-meta.xml", False)],
    "Flow": [("flows/{}.flow-meta.xml", False)],
    "FlexiPage": [("flexipages/{}.flexipage-meta.xml", False)],
    "Audience": [("audience/{}.audience-meta.xml", False)],
    "PermissionSet": [("permissionsets/{}.permissionset-meta.xml", False)],
    "Profile": [("profiles/{}.profile-meta.xml", False)],
    "ExpressionSetDefinition": [
        ("expressionSetDefinition/{}.expressionSetDefinition-meta.xml", False)],
    "GlobalValueSetTranslation": [
        ("globalValueSetTranslations/{}.globalValueSetTranslation-meta.xml", False)],
    "EntitlementProcess": [("entitlementProcesses/{}.entitlementProcess-meta.xml", False)],
    "MilestoneType": [("milestoneTypes/{}.milestoneType-meta.xml", False)],
    "ModerationRule": [("moderation/{}.rule-meta.xml", False)],
    "KeywordList": [("moderation/{}.keywords-meta.xml", False)],
}
# Types whose members are "Object.Child", kept in a folder of their object.
CHILD_FOLDERS = {
    "CustomField": ("fields", "field"), "ValidationRule": ("validationRules", "validationRule"),
    "RecordType": ("recordTypes", "recordType"), "ListView": ("listViews", "listView"),
    "WebLink": ("webLinks", "webLink"), "FieldSet": ("fieldSets", "fieldSet"),
    "BusinessProcess": ("businessProcesses", "businessProcess"),
}


def manifest_members(args):
    """The (type, member) pairs of the --manifest file, in its order."""
    import xml.etree.ElementTree as ElementTree
    path = option_value(args, "--manifest")
    if path is None:
        return []
    if not os.path.isabs(path):
        path = os.path.join(os.getcwd(), path)
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return []
    local = lambda element: element.tag.rsplit("}", 1)[-1]
    pairs = []
    for types in root:
        if local(types) != "types":
            continue
        names = [c.text or "" for c in types if local(c) == "name"]
        members = [c.text or "" for c in types if local(c) == "members"]
        for member in members:
            pairs.extend((name, member) for name in names)
    return pairs


def member_paths(folder, metadata_type, member):
    """The files of one member below `folder` (relative, "/"-separated); [] when absent."""
    if metadata_type in CHILD_FOLDERS and "." in member:
        obj, child = member.split(".", 1)
        sub_folder, suffix = CHILD_FOLDERS[metadata_type]
        patterns = [("objects/%s/%s/%s.%s-meta.xml" % (obj, sub_folder, child, suffix), False)]
    else:
        patterns = [(p.format(member), whole) for p, whole in MEMBER_FILES.get(metadata_type, [])]
    found = []
    for relative, whole in patterns:
        path = os.path.join(folder, relative)
        if whole and os.path.isdir(path):
            for walk_root, dirs, names in os.walk(path):
                dirs.sort()
                for name in sorted(names):
                    full = os.path.join(walk_root, name)
                    found.append(os.path.relpath(full, folder).replace(os.sep, "/"))
        elif not whole and os.path.isfile(path):
            found.append(relative)
    return found


def all_members(folder, metadata_type):
    """Every member of a type in `folder`, for a "*" member."""
    names = set()
    if metadata_type in CHILD_FOLDERS:
        sub_folder, suffix = CHILD_FOLDERS[metadata_type]
        objects = os.path.join(folder, "objects")
        for obj in sorted(os.listdir(objects)) if os.path.isdir(objects) else []:
            fields = os.path.join(objects, obj, sub_folder)
            for name in sorted(os.listdir(fields)) if os.path.isdir(fields) else []:
                if name.endswith(".%s-meta.xml" % suffix):
                    names.add("%s.%s" % (obj, file_member(name)[0]))
        return sorted(names)
    for pattern, _ in MEMBER_FILES.get(metadata_type, [])[:1]:
        sub_folder, file_pattern = pattern.split("/", 1)
        ending = file_pattern.split("{}", 1)[1]
        parent = os.path.join(folder, sub_folder)
        for name in sorted(os.listdir(parent)) if os.path.isdir(parent) else []:
            # A folder shared by several types holds only some files of this one.
            if name.endswith(ending):
                names.add(name[:len(name) - len(ending)] if ending else name)
    return sorted(names)


def retrieve_from_folder(rule, args):
    """The rule's "retrieve" map made from the manifest: for each member, its files in the
    scenario folder "retrieve_from" (laid out as below main/default). A member that is not there
    gets the real server's "cannot be found" message, and the retrieve still succeeds."""
    folder = rule["retrieve_from"]
    files = {}
    messages = []
    for metadata_type, member in manifest_members(args):
        members = all_members(folder, metadata_type) if member == "*" else [member]
        for name in members:
            paths = member_paths(folder, metadata_type, name)
            if not paths:
                messages.append({
                    "fileName": "unpackaged/package.xml",
                    "problem": "Entity of type '%s' named '%s' cannot be found" % (metadata_type, name),
                })
            for relative in paths:
                with open(os.path.join(folder, relative), "r", encoding="utf-8") as handle:
                    files[relative] = handle.read()
    rule = dict(rule, retrieve=files)
    rule["retrieve_messages"] = rule.get("retrieve_messages", []) + messages
    return rule


def retrieve_file_properties(relatives):
    """The org's "fileProperties" for the files it sent (paths below main/default): one entry per
    file of its zip in the Metadata API's format, "unpackaged/" first (an object and its children
    are one file, a bundle one folder), then the package.xml entry."""
    entries = {}
    for relative in relatives:
        parts = relative.split("/")
        member, suffix = file_member(parts[-1])
        kind = RETRIEVED_SUFFIX_TYPES.get((parts[0], suffix)) or RETRIEVED_TYPES.get(parts[0], parts[0])
        full_name, api_file = member, "%s/%s.%s" % (parts[0], member, suffix)
        if parts[0] == "objects" and len(parts) > 2:
            kind, full_name, api_file = "CustomObject", parts[1], "objects/%s.object" % parts[1]
        elif len(parts) > 2:
            # A bundle (or any folder below the type's) is one component by its folder's name.
            full_name, api_file = parts[1], "%s/%s" % (parts[0], parts[1])
        entries.setdefault(api_file, {"fullName": as_node_reads(full_name), "type": kind,
                                      "fileName": "unpackaged/" + as_node_reads(api_file),
                                      "manageableState": "unmanaged"})
    listed = [entries[key] for key in sorted(entries)]
    listed.append({"fullName": "unpackaged/package.xml", "type": "Package",
                   "fileName": "unpackaged/package.xml", "manageableState": "unmanaged"})
    return listed


def retrieve_answer(rule, files, file_properties=None):
    """The success shape of `project retrieve start --json`; "retrieve_messages" fills
    result.messages (the problems the server reported)."""
    result = {
        "done": True, "fileProperties": file_properties or [], "id": "09S000000000001AAA",
        "status": "Succeeded", "success": True,
        "messages": rule.get("retrieve_messages", []), "files": files,
    }
    return {"status": 0, "result": result, "warnings": []}


def answer_retrieve(rule):
    """`project retrieve start` as the real CLI: files land below the package directory of the
    working folder's project; outside a project it fails with exit 1. A rule's own "json" or
    "stdout" still replaces the answer."""
    package_folder = project_package_folder()
    if package_folder is None:
        return retrieve_not_a_project(), 1
    remove_retrieved_paths(rule, package_folder)
    # What the org sends, and of it what the CLI writes: "retrieve_unwritten" names files it
    # leaves unwritten, listed in fileProperties and nowhere else.
    sent = rule.get("retrieve", {})
    unwritten = set(rule.get("retrieve_unwritten", []))
    written = {path: text for path, text in sent.items() if path not in unwritten}
    files = write_retrieved_files(dict(rule, retrieve=written), package_folder)
    return retrieve_answer(rule, files, retrieve_file_properties(sent)), None


def source_dir_components(package_folder):
    """The components below main/default of a --source-dir folder as the CLI resolves them:
    [(type, fullName, Metadata API file name, [absolute file paths])], in path order. A bundle or
    an object is one component with all its files; a child of an object is its own component,
    reported against its object's file. A file the .forceignore leaves out is no part of any."""
    base = os.path.join(package_folder, "main", "default")
    left_out = cli_force_ignore(package_folder)
    found = {}
    for walk_root, dirs, names in os.walk(base):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(walk_root, name)
            if left_out(path):
                continue
            parts = os.path.relpath(path, base).replace(os.sep, "/").split("/")
            member, suffix = file_member(parts[-1])
            kind = RETRIEVED_SUFFIX_TYPES.get((parts[0], suffix)) or RETRIEVED_TYPES.get(parts[0], parts[0])
            full_name, api_file = member, "%s/%s.%s" % (parts[0], member, suffix)
            if parts[0] in ("lwc", "aura") and len(parts) > 2:
                full_name, api_file = parts[1], "%s/%s" % (parts[0], parts[1])
            elif parts[0] == "objects" and len(parts) == 4 and parts[2] in OBJECT_CHILD_TYPES:
                kind = OBJECT_CHILD_TYPES[parts[2]]
                full_name, api_file = "%s.%s" % (parts[1], member), "objects/%s.object" % parts[1]
            elif parts[0] == "objects" and len(parts) > 2:
                full_name, api_file = parts[1], "objects/%s.object" % parts[1]
            found.setdefault((kind, full_name), (api_file, []))[1].append(path)
    return [(kind, full_name, api_file, paths) for (kind, full_name), (api_file, paths) in found.items()]


def answer_deploy_from_source(spec, args):
    """`project deploy start --source-dir` as the real CLI answers a deploy the org accepted:
    status 0, "Succeeded", every component resolved from the folder among the Metadata API's
    componentSuccesses (after the package.xml row) and the CLI's "files". The components
    spec["leave_out"] names ("Type:Name") are missing from both lists, as when the CLI left them
    out of the package: the answer says nothing else about them. spec["run_tests"] names test
    classes the org ran and passed (one method each), as for `--test-level RunSpecifiedTests`."""
    left_out = set(spec.get("leave_out", []))
    tests_run = [{"id": "01p000000000%03dAAA" % i, "methodName": "passes", "name": name,
                  "namespace": None, "seeAllData": False, "time": 5.0}
                 for i, name in enumerate(spec.get("run_tests", []))]
    successes = [{"changed": False, "componentType": "", "created": False,
                  "createdDate": "2026-12-12T10:00:04.000Z", "deleted": False,
                  "fileName": "package.xml", "fullName": "package.xml", "success": True}]
    files = []
    for kind, full_name, api_file, paths in source_dir_components(option_value(args, "--source-dir") or ""):
        if "%s:%s" % (kind, full_name) in left_out:
            continue
        successes.append({"changed": True, "componentType": kind, "created": False,
                          "createdDate": "2026-12-12T10:00:04.000Z", "deleted": False,
                          "fileName": api_file, "fullName": full_name, "success": True})
        files.extend({"fullName": full_name, "type": kind, "state": "Changed", "filePath": path}
                     for path in paths)
    deployed = len(successes) - 1
    empty = []
    result = {
        "checkOnly": "--dry-run" in args, "completedDate": "2026-12-12T10:00:05.000Z",
        "createdBy": "005000000000001AAA", "createdByName": "Fake User",
        "createdDate": "2026-12-12T10:00:00.000Z",
        "details": {"componentFailures": empty, "componentSuccesses": successes,
                    "runTestResult": {"codeCoverage": empty, "codeCoverageWarnings": empty,
                                      "failures": empty, "flowCoverage": empty,
                                      "flowCoverageWarnings": empty, "successes": tests_run}},
        "done": True, "id": "0Af5g00000ABCDEFGH", "ignoreWarnings": False,
        "lastModifiedDate": "2026-12-12T10:00:05.000Z", "numberComponentErrors": 0,
        "numberComponentsDeployed": deployed, "numberComponentsTotal": deployed,
        "numberTestErrors": 0, "numberTestsCompleted": len(tests_run),
        "numberTestsTotal": len(tests_run),
        "rollbackOnError": "--ignore-errors" not in args, "runTestsEnabled": bool(tests_run),
        "startDate": "2026-12-12T10:00:01.000Z", "status": "Succeeded", "success": True,
        "files": files, "zipSize": 811, "zipFileCount": len(files) + 1,
        "deployUrl": "http://127.0.0.1:18080//lightning/setup/DeployStatus/page",
    }
    return {"status": 0, "result": result, "warnings": []}, 0


def start_grandchild(spec):
    # The grandchild reports on a pipe once its signal handling is in place, so a test that acts
    # on the pid file never signals it half set up.
    ready_read, ready_write = os.pipe()
    code = "import os,signal,sys,time\n"
    if spec.get("ignore_term"):
        code += "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    code += "os.write(%d, b'r')\nos.close(%d)\n" % (ready_write, ready_write)
    if spec.get("flood"):
        # Floods the shared standard output; survives its broken pipe when told to.
        code += (
            "try:\n"
            "    while True:\n"
            "        sys.stdout.buffer.write(b'y' * 65536)\n"
            "except OSError:\n"
            "    pass\n"
        )
        code += "time.sleep(3600)\n" if spec.get("survive_broken_pipe") else "os._exit(141)\n"
    code += "time.sleep(%r)\n" % float(spec.get("seconds", 30))
    # Inherits standard output and error, so the pipes stay open after this process ends.
    import subprocess

    child = subprocess.Popen(
        [sys.executable, "-S", "-c", code], stdin=subprocess.DEVNULL, pass_fds=(ready_write,)
    )
    os.close(ready_write)
    os.read(ready_read, 1)
    os.close(ready_read)
    return child


def emit(stream, text=None, data=None):
    if data is not None:
        stream.buffer.write(data)
    elif text:
        stream.buffer.write(text.encode("utf-8"))
    stream.flush()


def flood(stream=None, survive=False):
    """Prints without end; after the reader goes, ends as a broken pipe would, or keeps running."""
    chunk = b"x" * 65536
    target = stream if stream is not None else sys.stdout.buffer
    try:
        while True:
            target.write(chunk)
    except (BrokenPipeError, OSError):
        if not survive:
            os._exit(141)
    while True:
        time.sleep(3600)


def answer_term_late(plan):
    """On SIGTERM: keep running for plan["seconds"], write plan["mark"] (if given), then exit
    with plan["exit"]."""
    import signal

    def handler(signum, frame):
        time.sleep(float(plan.get("seconds", 0.2)))
        if "mark" in plan:
            with open(plan["mark"], "w", encoding="utf-8") as handle:
                handle.write("ended after SIGTERM\n")
        os._exit(int(plan.get("exit", 0)))

    signal.signal(signal.SIGTERM, handler)


# The command names the real CLI reports as `context` and `commandName`.
COMMAND_NAMES = [
    (["org", "list", "metadata-types"], "ListMetadataTypes"),
    (["org", "list", "metadata"], "ListMetadata"),
    (["org", "list"], "OrgList"),
    (["data", "query"], "DataSoqlQueryCommand"),
    (["project", "retrieve", "start"], "RetrieveMetadata"),
    (["project", "deploy", "start"], "DeployMetadata"),
    (["project", "deploy", "report"], "DeployMetadataReport"),
    (["project", "deploy", "quick"], "DeployMetadataQuick"),
    (["sobject", "describe"], "SObjectDescribe"),
    (["api", "request", "rest"], "Rest"),
    (["data", "upsert", "bulk"], "Upsert"),
    (["data", "bulk", "results"], "DataBulkResults"),
    (["org", "login", "web"], "LoginWeb"),
]


def command_name(args):
    for prefix, name in COMMAND_NAMES:
        if args[: len(prefix)] == prefix:
            return name
    return "SfCommand"


def target_org(args):
    for index, arg in enumerate(args[:-1]):
        if arg in ("--target-org", "-o"):
            return args[index + 1]
    return "undefined"


def command_words(args):
    """The words of a command line before its first option or path ("api request rest")."""
    words = []
    for arg in args:
        if arg.startswith("-") or arg.startswith("/"):
            break
        words.append(arg)
    return words


def unknown_command_text(args):
    """Standard error of the real CLI for a command it does not have (exit 127)."""
    words = command_words(args)
    return (
        " \u203a   Warning: %s is not a sf command.\n"
        " \u203a   Error: Run sf help %s for a list of available commands.\n"
        % (" ".join(words), words[0] if words else "")
    )


def failure_text(code, message):
    """A failure as the real CLI prints it without --json: on standard error, the code in
    parentheses, then two empty lines."""
    return "Error (%s): %s\n\n\n" % (code, message)


def real_failure(kind, args):
    """(standard output, standard error, exit code) of the real CLI's failure of that kind."""
    context = command_name(args)
    if kind == "node_crash":
        # Every real command on a Node older than the CLI needs: no JSON, a stack trace.
        stderr = (
            "/usr/lib/sf/node_modules/undici/lib/interceptor/decompress.js:78\n"
            "  zstd: createZstdDecompress.bind(null, { params: { [constants.ZSTD_d_windowLogMax]: 23 } })\n"
            "                             ^\n\n"
            "TypeError: Cannot read properties of undefined (reading 'bind')\n"
            "    at Object.<anonymous> (/usr/lib/sf/node_modules/undici/lib/interceptor/decompress.js:78:30)\n"
            "\nNode.js v20.20.2\n"
        )
        return "", stderr, 1
    if kind == "retrieve_failed":
        # A retrieve job the org ends as Failed: status 0 and exit 0, the failure only inside
        # the result.
        result = {
            "done": True,
            "errorMessage": "INVALID_CROSS_REFERENCE_KEY: retrieve failed for session "
            "00D000000000001!AQ4AQretrieveSessionToken",
            "errorStatusCode": "INVALID_CROSS_REFERENCE_KEY",
            "id": "09S000000000002AAA",
            "status": "Failed",
            "success": False,
            "fileProperties": [],
            "messages": [],
            "files": [],
        }
        envelope = {"status": 0, "result": result, "warnings": []}
        return json_dumps(envelope, indent=2) + "\n", "", 0
    if kind == "unknown_command":
        return "", unknown_command_text(args), 127
    if kind == "org_not_found":
        name, code, exit_code = "NamedOrgNotFoundError", "NamedOrgNotFoundError", 2
        message = (
            "Parsing --target-org \n\tNo authorization information found for %s.\n"
            "See more help with --help" % target_org(args)
        )
        extra = {}
    elif kind == "fetch_failed":
        name, code, exit_code, message, extra = "TypeError", "10", 10, "fetch failed", {}
    elif kind == "expired_session":
        name, code, exit_code = "INVALID_SESSION_ID", "1", 1
        message = "Session expired or invalid"
        extra = {"data": {"message": message, "errorCode": name}}
    else:
        raise ValueError("unknown sf_error %r" % kind)
    if "--json" not in args:
        return "", failure_text(code, message), exit_code
    envelope = {"name": name, "message": message, "exitCode": exit_code, "context": context}
    envelope.update(extra)
    envelope.update(
        {
            "stack": "%s: %s\n    at SfCommandError.from (file:///usr/lib/sf/node_modules/"
            "@salesforce/sf-plugins-core/lib/SfCommandError.js:48:16)" % (name, message),
            "cause": "undefined",
            "warnings": [],
            "code": code,
            "status": exit_code,
            "commandName": context,
        }
    )
    return json_dumps(envelope, indent=2, ensure_ascii=False) + "\n", "", exit_code


def error_envelope(name, message, exit_code, context, extra=None, code=None):
    """The real CLI's failure shape: no result, a string code, status equal to the exit code."""
    envelope = {"name": name, "message": message, "exitCode": exit_code}
    envelope.update(extra or {})
    envelope.update(
        {
            "context": context,
            "stack": "%s: %s\n    at SfCommandError.from (file:///usr/lib/sf/node_modules/"
            "@salesforce/sf-plugins-core/lib/SfCommandError.js:48:16)" % (name, message),
            "cause": "undefined",
            "warnings": [],
            "code": code or name,
            "status": exit_code,
            "commandName": context,
        }
    )
    return envelope


def csv_rows(text):
    """The rows of a simple CSV text (no quoted line breaks), header first."""
    return [line.split(",") for line in text.split("\n") if line != ""]


def answer_bulk_upsert(spec, args):
    """`data upsert bulk` as the real CLI answers it: the file's rows are the job's records; the
    Ids in spec["failed"] fail with their error. With --wait and failed rows the CLI exits 1 with
    FailedRecordDetailsError naming the job; otherwise status 0 with the job info and the rows."""
    job_id = spec.get("job_id", "750000000000001AAA")
    failures = spec.get("failed", {})
    path = option_value(args, "--file") or ""
    try:
        with open(path, "r", encoding="utf-8") as handle:
            rows = csv_rows(handle.read())
    except OSError:
        rows = []
    header, records = (rows[0], rows[1:]) if rows else ([], [])
    failed = [row for row in records if row and row[0] in failures]
    succeeded = [row for row in records if row and row[0] not in failures]
    if failed and option_value(args, "--wait") not in (None, "0"):
        org = target_org(args)
        envelope = error_envelope(
            "FailedRecordDetailsError",
            "Job finished being processed but failed to process %d records." % len(failed),
            1,
            "Upsert",
            {
                "actions": [
                    'Get the job results by running: "sf data bulk results -o %s --job-id %s".'
                    % (org, job_id),
                    "View the job in the org: \"sf org open -o %s --path "
                    "'/lightning/setup/AsyncApiJobStatus/page?address=%%2F%s'\"." % (org, job_id),
                ],
                "data": {"jobId": job_id, "state": "JobComplete"},
            },
        )
        return envelope, 1
    job_info = {
        "id": job_id,
        "operation": "upsert",
        "object": option_value(args, "--sobject"),
        "state": "JobComplete",
        "externalIdFieldName": option_value(args, "--external-id"),
        "contentType": "CSV",
        "lineEnding": "LF",
        "columnDelimiter": "COMMA",
        "numberRecordsProcessed": len(records),
        "numberRecordsFailed": len(failed),
    }
    def row_object(row, extra):
        entry = dict(extra)
        entry.update({name: value for name, value in zip(header, row)})
        return entry
    result = {
        "jobInfo": job_info,
        "records": {
            "successfulResults": [row_object(r, {"sf__Id": r[0], "sf__Created": "false"}) for r in succeeded],
            "failedResults": [row_object(r, {"sf__Id": r[0], "sf__Error": failures[r[0]]}) for r in failed],
            "unprocessedRecords": [],
        },
    }
    return {"status": 0, "result": result, "warnings": []}, 0


def answer_bulk_results(spec, args):
    """`data bulk results`: writes "<job>-success-records.csv" and "<job>-failed-records.csv"
    into the working folder (spec["failed_csv"] as given, else one row per spec["failed"] Id) and
    answers with the counts."""
    job_id = option_value(args, "--job-id") or ""
    failures = spec.get("failed", {})
    failed_csv = spec.get("failed_csv")
    if failed_csv is None:
        failed_csv = '"sf__Id","sf__Error",Id\n' + "".join(
            '"","%s",%s\n' % (error.replace('"', '""'), record) for record, error in failures.items()
        )
    success_name = "%s-success-records.csv" % job_id
    failed_name = "%s-failed-records.csv" % job_id
    with open(os.path.join(os.getcwd(), success_name), "w", encoding="utf-8") as handle:
        handle.write('"sf__Id","sf__Created",Id\n')
    failed_path = os.path.join(os.getcwd(), failed_name)
    if "failed_link" in spec:
        # Something else stands where the results go: a link to another file, or a FIFO.
        os.symlink(spec["failed_link"], failed_path)
    elif spec.get("failed_fifo"):
        os.mkfifo(failed_path)
    else:
        with open(failed_path, "w", encoding="utf-8", newline="") as handle:
            handle.write(failed_csv)
    failed_count = max(len(csv_rows(failed_csv)) - 1, 0)
    result = {
        "processedRecords": failed_count + spec.get("successful", 0),
        "successfulRecords": spec.get("successful", 0),
        "failedRecords": failed_count,
        "status": "JobComplete",
        "operation": "upsert",
        "object": spec.get("object", "Product2"),
        "successFilePath": success_name,
        "failedFilePath": failed_name,
    }
    return {"status": 0, "result": result, "warnings": []}, 0


def answer_composite_delete(spec, args):
    """`api request rest .../composite/sobjects?ids=a,b&allOrNone=false --method DELETE`: one
    outcome per Id; spec["refuse"] maps an Id to [statusCode, message]; spec["drop_last"] leaves
    the last outcome out (a body the caller must not trust)."""
    path = args[3] if len(args) > 3 else ""
    query = path.split("?", 1)[1] if "?" in path else ""
    ids = []
    for part in query.split("&"):
        if part.startswith("ids="):
            ids = [value for value in part[4:].split(",") if value]
    refusals = spec.get("refuse", {})
    body = []
    for record in ids:
        if record in refusals:
            status_code, message = refusals[record]
            body.append({"id": record, "success": False,
                         "errors": [{"statusCode": status_code, "message": message, "fields": []}]})
        else:
            body.append({"id": record, "success": True, "errors": []})
    if spec.get("drop_last") and body:
        body.pop()
    result = {"statusCode": 200,
              "headers": {"content-type": "application/json;charset=UTF-8"},
              "body": body}
    return {"status": 0, "result": result, "warnings": []}, 0


# `api request rest` as the recorded CLI versions answer it. The scenario's "cli_version" picks
# the one impersonated (2.150.6 when absent): 2.146.3 (what npm installs under a Node-20 npm)
# prints a beta notice on standard error and refuses --json; 2.150.6 prints no notice and accepts
# it; a CLI older than 2.56.7 has no such command.
DEFAULT_CLI_VERSION = "2.150.6"
REST_COMMAND = ["api", "request", "rest"]
BETA_NOTICE = (
    "Warning: This command is currently in beta. Any aspect of this command can change without "
    "advanced notice. Don't use beta commands in your scripts.\n"
)


def version_numbers(text):
    return tuple(int(part) for part in text.split("."))


def cli_version(scenario):
    return scenario.get("cli_version", DEFAULT_CLI_VERSION)


def version_answer(version):
    """`sf version --json` (no envelope) and `sf --version` of the impersonated CLI."""
    line = "@salesforce/cli/%s linux-x64 node-v22.23.5" % version
    return {
        ("version", "--json"): json_dumps({"architecture": "linux-x64",
                                           "cliVersion": "@salesforce/cli/%s" % version,
                                           "nodeVersion": "node-v22.23.5"}, indent=2) + "\n",
        ("--version",): line + "\n",
        ("--version", "--json"): line + "\n",
    }


def is_json_type(headers):
    for name, value in (headers or {}).items():
        if name.lower() == "content-type":
            return "json" in str(value).lower()
    return False


def rest_http_text(result, args):
    """Standard output of a REST answer without --json: the body alone, or with --include the
    status line (no reason phrase) and the lower-case headers before it, with no blank line
    between them. A JSON body comes re-indented; any other body as the org sent it, followed by
    one extra line feed. The content-length header is the length the org sent."""
    headers = dict(result.get("headers") or {})
    body = result.get("body", "")
    if isinstance(body, str) and (body == "" or not is_json_type(headers)):
        printed = body + "\n"
        sent = body.encode("utf-8")
    else:
        printed = json_dumps(body, indent=2, ensure_ascii=False) + "\n"
        sent = json_dumps(body, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if "--include" not in args and "-i" not in args:
        return printed
    if not any(name.lower() == "content-length" for name in headers):
        headers["content-length"] = str(len(sent))
    head = "HTTP/1.1 %d\n" % int(result["statusCode"])
    for name, value in headers.items():
        head += "%s: %s\n" % (name.lower(), value)
    return head + printed


def rest_answer(scenario, rule, generated, args):
    """(standard output, standard error, exit code) of `api request rest` as the impersonated CLI
    prints it. The rule's "json" (or a generated answer) is what 2.150.6 prints for --json: an
    answer with a "result" carrying "statusCode" is the org's HTTP answer, anything else a failure
    of the CLI itself. None when the rule answers with its own bytes."""
    version = version_numbers(cli_version(scenario))
    notice = BETA_NOTICE if version < (2, 150, 0) else ""
    if "--json" in args and notice:
        return "", notice + "Error (2): Nonexistent flag: --json\nSee more help with --help\n", 2
    if "sf_error" in rule:
        out, err, code = real_failure(rule["sf_error"], args)
        return out, notice + err, code
    if generated is not None:
        envelope, code = generated
    elif "json" in rule:
        envelope, code = rule["json"], int(rule.get("exit", 0))
    else:
        return None
    if "--json" in args:
        return json_dumps(envelope, indent=2, ensure_ascii=False) + "\n", rule.get("stderr", ""), code
    result = envelope.get("result") if isinstance(envelope, dict) else None
    if not isinstance(result, dict) or "statusCode" not in result:
        return "", notice + failure_text(envelope.get("code", code), envelope.get("message", "")), code
    status = int(result["statusCode"])
    return rest_http_text(result, args), notice, 1 if status >= 400 else 0


def wait_for_starts(path, count, limit=60.0):
    """Waits until `path` holds `count` "start" lines, or `limit` seconds: calls that must be
    seen running at once then overlap however slowly the machine starts them."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(path, "r", encoding="utf-8") as handle:
                if sum(1 for line in handle if line.startswith("start ")) >= count:
                    return
        except OSError:
            pass
        time.sleep(0.01)


def note_running(path, event):
    """Appends "<event> <pid>" to path under the call-log lock, so the lines of all calls keep
    the order in which their processes started and ended."""
    with locked(CALL_LOG):
        with open(path, "a", encoding="utf-8") as handle:
            handle.write("%s %d\n" % (event, os.getpid()))


def main():
    args = sys.argv[1:]
    try:
        with open(SCENARIO, "r", encoding="utf-8") as handle:
            scenario = json_load(handle)
    except (OSError, ValueError) as error:
        sys.stderr.write("fake sf: cannot read scenario %s: %s\n" % (SCENARIO, error))
        return 90
    log_call(args, scenario)
    global NODE_PROGRAM
    NODE_PROGRAM = scenario.get("node") or NODE_PROGRAM
    if args[:3] == REST_COMMAND and version_numbers(cli_version(scenario)) < (2, 56, 7):
        # A CLI from before the command: whatever the rules say, it does not know it.
        emit(sys.stderr, unknown_command_text(args))
        return 127
    rule = choose_rule(scenario, args)
    if rule is None and "cli_version" in scenario:
        answer = version_answer(scenario["cli_version"]).get(tuple(args))
        if answer is not None:
            emit(sys.stdout, answer)
            return 0
    if rule is None:
        sys.stderr.write("fake sf: no rule matches %s\n" % json_dumps(args))
        return 127

    if "running_log" in rule:
        import atexit

        note_running(rule["running_log"], "start")
        atexit.register(note_running, rule["running_log"], "end")
        if "wait_for_starts" in rule:
            wait_for_starts(rule["running_log"], int(rule["wait_for_starts"]))
    if "report_body_modes" in rule:
        report_body_modes(args, rule["report_body_modes"])
    if "snapshot_source_dir" in rule:
        snapshot_source_dir(args, rule["snapshot_source_dir"])
    if rule.get("ignore_term"):
        import signal

        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if "term_late" in rule:
        answer_term_late(rule["term_late"])
    grandchild = start_grandchild(rule["grandchild"]) if "grandchild" in rule else None
    if "pid_file" in rule:
        with open(rule["pid_file"] + ".tmp", "w", encoding="utf-8") as handle:
            handle.write("%d %d %d\n" % (os.getpid(), os.getpgid(0), grandchild.pid if grandchild else 0))
        os.replace(rule["pid_file"] + ".tmp", rule["pid_file"])
    if rule.get("delay"):
        time.sleep(float(rule["delay"]))
    write_files(rule)
    retrieve_exit = None
    if "retrieve_from" in rule and args[:3] == ["project", "retrieve", "start"]:
        rule = retrieve_from_folder(rule, args)
    if "retrieve" in rule and args[:3] == ["project", "retrieve", "start"]:
        generated, retrieve_exit = answer_retrieve(rule)
        if retrieve_exit is not None or ("json" not in rule and "stdout" not in rule
                                         and "stdout_base64" not in rule):
            rule = dict(rule, json=generated)
            rule.pop("stdout", None)
            rule.pop("stdout_base64", None)
    if rule.get("flood"):
        stream = sys.stderr.buffer if rule["flood"] == "stderr" else None
        flood(stream, bool(rule.get("survive_broken_pipe")))

    generated = None
    if "bulk_upsert" in rule and args[:3] == ["data", "upsert", "bulk"]:
        generated = answer_bulk_upsert(rule["bulk_upsert"], args)
    elif "bulk_results" in rule and args[:3] == ["data", "bulk", "results"]:
        generated = answer_bulk_results(rule["bulk_results"], args)
    elif "deploy_from_source" in rule and args[:3] == ["project", "deploy", "start"]:
        generated = answer_deploy_from_source(rule["deploy_from_source"], args)
    elif "composite_delete" in rule and args[:3] == ["api", "request", "rest"]:
        generated = answer_composite_delete(rule["composite_delete"], args)
    if args[:3] == REST_COMMAND:
        answered = rest_answer(scenario, rule, generated, args)
        if answered is not None:
            out, err, code = answered
            emit(sys.stderr, err)
            emit(sys.stdout, out)
            if rule.get("hang"):
                while True:
                    time.sleep(3600)
            return code
    if generated is not None:
        envelope, code = generated
        emit(sys.stdout, json_dumps(envelope, indent=2, ensure_ascii=False) + "\n")
        return code

    if "sf_error" in rule:
        out, err, code = real_failure(rule["sf_error"], args)
        emit(sys.stderr, err)
        emit(sys.stdout, out)
        return code

    emit(sys.stderr, rule.get("stderr"))
    if "stdout_base64" in rule:
        import base64

        emit(sys.stdout, data=base64.b64decode(rule["stdout_base64"]))
    elif "json" in rule:
        # The real CLI pretty-prints with two-space indents and ends with a line feed.
        emit(sys.stdout, json_dumps(rule["json"], indent=2, ensure_ascii=False) + "\n")
    else:
        emit(sys.stdout, rule.get("stdout"))

    if rule.get("hang"):
        while True:
            time.sleep(3600)
    if retrieve_exit is not None:
        return retrieve_exit
    return int(rule.get("exit", 0))


#!/usr/bin/env python3
"""Compiles and runs every fenced code block of the README and the documents
it links against a build, checks that their tables of result codes list every
code of the header by number and name, and that their links to files and headings lead somewhere.

    run_snippets.py README HEADER LIBRARY_DIR WORK_DIR [DOCUMENT.md ...]

Blocks by language: `c` is compiled with the header and linked with the
library, `csharp` compiled with mcs against Framebridge.dll (built from
bindings/dotnet) and run with mono, `python` run with Debian's interpreter on
the package in python/, `sh` run with bash. `text` and blocks without a
language are shown output and never run. Two HTML comments, on the line
before a fence, change that:

    <!-- not run: REASON -->   the block is skipped (say why)
    <!-- file: NAME -->        the block is also saved as NAME for later blocks
    <!-- copy of: PATH -->     the block must equal the repository's file PATH,
                               and that file is what runs (a Python one from
                               another folder, to show it finds its clip itself)

Every block runs in one folder that links the repository's top-level entries,
so `samples/sample.mp4` is the bundled clip (the documents' commands are
written from the repository's root); its `build` folder holds only links to
the library under test, so that no block can reconfigure or rebuild the real
build. A run inside another run (a block that runs the test suite) answers 77,
skipped. A failure names the document and line of the block.

Result tables may live in any of the documents; every family needs one."""
import os
import re
import shutil
import subprocess
import sys

TIMEOUT_SECONDS = 120
RUNNABLE = {"c", "csharp", "python", "sh"}
SHOWN = {"", "text"}
FENCE = re.compile(r"^```(\S*)\s*$")
MARKER = re.compile(r"^<!--\s*(not run|file|copy of):\s*(.*?)\s*-->\s*$")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")

# Result families: the table column names FB_FAMILY_X, the header's codes are FB_<PREFIX>_*.
FAMILIES = {
    "DECODING": "FB_DECODE_",
    "PLANES": "FB_PLANES_",
    "OUTPUT": "FB_OUTPUT_",
    "COLOR_CONVERTER": "FB_CONVERT_",
    "READER": "FB_READER_",
    "VIDEO": "FB_VIDEO_",
}


class Block:
    def __init__(self, line, language, text, marker):
        self.line = line  # 1-based line of the opening fence
        self.language = language
        self.text = text
        self.marker = marker  # (kind, value) or None


def parse_blocks(lines, document):
    blocks = []
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        start = i
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"{document} line {start + 1}: the block is never closed")
        before = start - 1
        while before >= 0 and not lines[before].strip():
            before -= 1
        marked = MARKER.match(lines[before]) if before >= 0 else None
        marker = (marked.group(1), marked.group(2)) if marked else None
        blocks.append(Block(start + 1, match.group(1), "\n".join(body) + "\n", marker))
        i += 1
    return blocks


def header_codes(header):
    """{prefix: {code: [names]}} of the header's result codes."""
    codes = {prefix: {} for prefix in FAMILIES.values()}
    for line in open(header, encoding="utf-8"):
        match = re.match(r"#define (FB_[A-Z_]+?_[A-Z_]+) \(?(-?\d+)\)?", line)
        if not match:
            continue
        name, value = match.group(1), int(match.group(2))
        for prefix in codes:
            if name.startswith(prefix):
                codes[prefix].setdefault(value, []).append(name)
    return codes


def code_value(cell):
    text = cell.strip().strip("`").replace("\u2212", "-")
    return int(text) if re.fullmatch(r"-?\d+", text) else None


def table_failures(lines, codes, document, seen):
    """Every table whose header row names FB_FAMILY_X must have, in that
    column, a row for each code of family X naming that code's constants
    (the header's names for the number, no other), and no entry for a number
    the family lacks; the families found are added to `seen`."""
    failures = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("|") or i + 1 >= len(lines) or not re.match(r"^\|[\s\-:|]+\|\s*$", lines[i + 1]):
            i += 1
            continue
        heads = [cell.strip() for cell in lines[i].strip().strip("|").split("|")]
        columns = {}
        for index, head in enumerate(heads):
            for family, prefix in FAMILIES.items():
                if f"FB_FAMILY_{family}`" in head or f"FB_FAMILY_{family})" in head:
                    columns[index] = (family, prefix)
        table_line = i + 1
        i += 2
        listed = {index: set() for index in columns}
        while i < len(lines) and lines[i].startswith("|"):
            cells = [cell.strip() for cell in lines[i].strip().strip("|").split("|")]
            value = code_value(cells[0]) if cells else None
            for index, (family, prefix) in columns.items():
                if value is None or index >= len(cells) or not cells[index]:
                    continue
                listed[index].add(value)
                named = set(re.findall(r"\b" + prefix + r"[A-Z0-9_]+", cells[index]))
                expected = set(codes[prefix].get(value, []))
                if not expected:
                    failures.append(f"{document} line {i + 1}: the FB_FAMILY_{family} column lists {value}, "
                                    f"which the header does not define for that family")
                elif named != expected:
                    failures.append(f"{document} line {i + 1}: the FB_FAMILY_{family} column names "
                                    f"{', '.join(sorted(named)) or 'no constant'} for {value}; the header "
                                    f"has {', '.join(sorted(expected))}")
            i += 1
        for index, (family, prefix) in columns.items():
            seen.add(family)
            for value, names in sorted(codes[prefix].items(), reverse=True):
                if value not in listed[index]:
                    failures.append(f"{document} line {table_line}: the FB_FAMILY_{family} column has no row for "
                                    f"{value} ({', '.join(names)})")
    return failures


def heading_anchors(path):
    """The anchors a renderer gives a Markdown file's headings: lower case,
    punctuation dropped, spaces as hyphens."""
    anchors = set()
    fenced = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def link_failures(lines, path, document):
    """Links to files of the repository and to headings must lead somewhere."""
    failures = []
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            fenced = not fenced
        if fenced:
            continue
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"^[a-z]+:", target):
                continue  # a URL
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                failures.append(f"{document} line {number}: the link {target} names no file")
            elif anchor and linked.endswith(".md") and anchor not in heading_anchors(linked):
                failures.append(f"{document} line {number}: the link {target} names no heading")
    return failures


def make_tree(root, library_dir, tree):
    os.makedirs(tree)
    for entry in os.listdir(root):
        if entry.startswith(".") or entry.startswith("build"):
            continue
        os.symlink(os.path.join(root, entry), os.path.join(tree, entry))
    build = os.path.join(tree, "build")
    os.makedirs(build)
    for entry in os.listdir(library_dir):
        if entry.startswith("libframebridge.so"):
            os.symlink(os.path.join(library_dir, entry), os.path.join(build, entry))


def run(command, tree, environment, what):
    try:
        done = subprocess.run(command, cwd=tree, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return f"{what} took more than {TIMEOUT_SECONDS} s"
    except FileNotFoundError:
        return f"{command[0]} is not installed (scripts/setup.sh installs it)"
    output = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        tail = "\n".join(output.splitlines()[-25:])
        return f"{what} exited with {done.returncode}:\n{tail}"
    return None


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    readme, header, library_dir, work = sys.argv[1:5]
    documents = [readme] + sys.argv[5:]
    if os.environ.get("FRAMEBRIDGE_README_SNIPPETS"):
        print("inside a README block: not run again")
        return 77
    root = os.path.dirname(os.path.abspath(readme))
    library_dir = os.path.abspath(library_dir)
    codes = header_codes(header)
    failures = []
    seen = set()
    blocks = []  # (document, block)
    for path in documents:
        document = os.path.relpath(os.path.abspath(path), root)
        lines = open(path, encoding="utf-8").read().splitlines()
        failures += table_failures(lines, codes, document, seen)
        failures += link_failures(lines, os.path.abspath(path), document)
        blocks += [(document, block) for block in parse_blocks(lines, document)]
    for family in FAMILIES:
        if family not in seen:
            failures.append(f"no table of {', '.join(documents)} lists the codes of FB_FAMILY_{family}")

    shutil.rmtree(work, ignore_errors=True)
    tree = os.path.join(work, "tree")
    home = os.path.join(work, "home")
    make_tree(root, library_dir, tree)
    os.makedirs(home)
    environment = dict(os.environ)
    environment.update({
        "LD_LIBRARY_PATH": os.path.join(tree, "build") + (":" + os.environ["LD_LIBRARY_PATH"] if os.environ.get("LD_LIBRARY_PATH") else ""),
        "FRAMEBRIDGE_LIBRARY": os.path.join(tree, "build", "libframebridge.so"),
        "PYTHONPATH": os.path.join(root, "python"),
        "PYTHONDONTWRITEBYTECODE": "1",
        "HOME": home,
        "FRAMEBRIDGE_README_SNIPPETS": "1",
    })
    binding = None
    ran = skipped = 0
    for number, (document, block) in enumerate(blocks):
        where = f"{document} line {block.line} (```{block.language})"
        if block.marker and block.marker[0] == "not run":
            if not block.marker[1]:
                failures.append(f"{where}: 'not run' without a reason")
            print(f"skip {where}: {block.marker[1]}")
            skipped += 1
            continue
        if block.language in SHOWN:
            continue
        if block.language not in RUNNABLE:
            failures.append(f"{where}: no way to run a {block.language!r} block; mark it <!-- not run: why -->")
            continue
        name = f"snippet_{number}"
        if block.marker and block.marker[0] == "file":
            with open(os.path.join(tree, block.marker[1]), "w", encoding="utf-8") as saved:
                saved.write(block.text)
        copied_from = block.marker[1] if block.marker and block.marker[0] == "copy of" else None
        failure = None
        if copied_from:
            try:
                original = open(os.path.join(root, copied_from), encoding="utf-8").read()
            except OSError as error:
                original = None
                failure = f"{copied_from} cannot be read: {error}"
            if original is not None and original != block.text:
                failure = f"the block differs from {copied_from}"
            if failure:
                ran += 1
                failures.append(f"{where}: {failure}")
                continue
        if block.language == "c":
            source_name = copied_from or name + ".c"
            if not copied_from:
                with open(os.path.join(tree, source_name), "w", encoding="utf-8") as source:
                    source.write(block.text)
            failure = run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(root, "include"),
                           "-o", name, source_name, "-L", os.path.join(tree, "build"), "-lframebridge"], tree, environment,
                          "cc") or run(["./" + name], tree, environment, "the program")
        elif block.language == "csharp":
            with open(os.path.join(tree, name + ".cs"), "w", encoding="utf-8") as source:
                source.write(block.text)
            if binding is None:
                binding = os.path.join(work, "Framebridge.dll")
                failure = run(["mcs", "-nologo", "-target:library", "-out:" + binding,
                               os.path.join(root, "bindings", "dotnet", "Framebridge.cs")], tree, environment,
                              "mcs (the binding)")
            failure = failure or run(["mcs", "-nologo", "-warnaserror", "-r:" + binding, "-out:" + name + ".exe",
                                      name + ".cs"], tree, environment, "mcs")
            if not failure:
                shutil.copy(binding, tree)
                failure = run(["mono", name + ".exe"], tree, environment, "mono")
        elif block.language == "python" and copied_from:
            failure = run(["/usr/bin/python3", os.path.join(tree, copied_from)], home, environment, "python3")
        elif block.language == "python":
            with open(os.path.join(tree, name + ".py"), "w", encoding="utf-8") as source:
                source.write(block.text)
            failure = run(["/usr/bin/python3", name + ".py"], tree, environment, "python3")
        elif block.language == "sh":
            with open(os.path.join(tree, name + ".sh"), "w", encoding="utf-8") as source:
                source.write(block.text)
            failure = run(["bash", "-euo", "pipefail", name + ".sh"], tree, environment, "bash")
        ran += 1
        if failure:
            failures.append(f"{where}: {failure}")
        else:
            print(f"ok   {where}")
    for failure in failures:
        print("FAIL " + failure)
    print(f"{ran} blocks run, {skipped} not run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Compiles and runs every fenced code block of the README against a build,
and checks that its tables of result codes list every code of the header.

    run_snippets.py README HEADER LIBRARY_DIR WORK_DIR

Blocks by language: `c` is compiled with the header and linked with the
library, `csharp` compiled with mcs against Framebridge.dll (built from
bindings/dotnet) and run with mono, `python` run with Debian's interpreter on
the package in python/, `sh` run with bash. `text` and blocks without a
language are shown output and never run. Two HTML comments, on the line
before a fence, change that:

    <!-- not run: REASON -->   the block is skipped (say why)
    <!-- file: NAME -->        the block is also saved as NAME for later blocks

Every block runs in one folder that links the repository's top-level entries,
so `samples/sample.mp4` is the bundled clip; its `build` folder holds only
links to the library under test, so that no block can reconfigure or rebuild
the real build. A run inside another run (a block that runs the test suite)
answers 77, skipped. A failure names the README line of the block."""
import os
import re
import shutil
import subprocess
import sys

TIMEOUT_SECONDS = 120
RUNNABLE = {"c", "csharp", "python", "sh"}
SHOWN = {"", "text"}
FENCE = re.compile(r"^```(\S*)\s*$")
MARKER = re.compile(r"^<!--\s*(not run|file):\s*(.*?)\s*-->\s*$")

# Result families: the table column names FB_FAMILY_X, the header's codes are FB_<PREFIX>_*.
FAMILIES = {
    "DECODING": "FB_DECODE_",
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


def parse_blocks(lines):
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
            raise SystemExit(f"README line {start + 1}: the block is never closed")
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


def table_failures(lines, header):
    """Every table whose header row names FB_FAMILY_X must list each code of
    family X in that column."""
    codes = header_codes(header)
    failures = []
    seen = set()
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
            for index in columns:
                if value is not None and index < len(cells) and cells[index]:
                    listed[index].add(value)
            i += 1
        for index, (family, prefix) in columns.items():
            seen.add(family)
            for value, names in sorted(codes[prefix].items(), reverse=True):
                if value not in listed[index]:
                    failures.append(f"README line {table_line}: the FB_FAMILY_{family} column has no row for "
                                    f"{value} ({', '.join(names)})")
    for family in FAMILIES:
        if family not in seen:
            failures.append(f"README: no table lists the codes of FB_FAMILY_{family}")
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
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    readme, header, library_dir, work = sys.argv[1:]
    if os.environ.get("FRAMEBRIDGE_README_SNIPPETS"):
        print("inside a README block: not run again")
        return 77
    root = os.path.dirname(os.path.abspath(readme))
    library_dir = os.path.abspath(library_dir)
    lines = open(readme, encoding="utf-8").read().splitlines()
    failures = table_failures(lines, header)
    blocks = parse_blocks(lines)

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
    for block in blocks:
        where = f"README line {block.line} (```{block.language})"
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
        name = f"snippet_{block.line}"
        if block.marker and block.marker[0] == "file":
            with open(os.path.join(tree, block.marker[1]), "w", encoding="utf-8") as saved:
                saved.write(block.text)
        failure = None
        if block.language == "c":
            with open(os.path.join(tree, name + ".c"), "w", encoding="utf-8") as source:
                source.write(block.text)
            failure = run(["cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(root, "include"),
                           "-o", name, name + ".c", "-L", os.path.join(tree, "build"), "-lframebridge"], tree, environment,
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

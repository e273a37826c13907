#!/usr/bin/env python3
"""Every function the public header declares is documented by the comment
just above it (one comment may document a group of declarations), and that
comment says what the function answers in exactly one "Returns:" line. Every
FB_ constant a comment names exists in the header, so a renamed or dropped
code cannot linger in the documentation.
Usage: header_returns_test.py framebridge.h"""
import re
import sys


def main(path):
    text = open(path, encoding="utf-8").read()
    defined = set(re.findall(r"#define\s+(FB_\w+)", text))
    failures = []
    # A declaration group: a comment, then the declarations it documents, up
    # to the next blank line.
    for block in re.split(r"\n\s*\n", text):
        declared = re.findall(r"^FRAMEBRIDGE_API [^(]*?(\w+)\(", block, flags=re.M)
        if not declared:
            continue
        comments = re.findall(r"/\*.*?\*/", block, flags=re.S)
        documented = "\n".join(comments)
        count = documented.count("Returns:")
        if count != 1:
            failures.append(f"{', '.join(declared)}: {count} 'Returns:' lines, want 1")
    for comment in re.findall(r"/\*.*?\*/", text, flags=re.S):
        for name in re.findall(r"\bFB_[A-Z0-9_]+\b", comment):
            known = name in defined or (name.endswith("_") and
                                        any(d.startswith(name) for d in defined))
            if not known:
                failures.append(f"a comment names {name}, which the header does not define")
    for failure in sorted(set(failures)):
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

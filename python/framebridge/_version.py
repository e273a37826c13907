"""The package's version: the library's, as include/framebridge.h states it.

An installed package carries the version the build read from the header
(_built_version.py, written by the build backend as pyproject.toml says);
the package used from the source tree reads the header beside it, so the
two never disagree after the library's version changes. Nothing here
imports the rest of the package."""
import os
import re

_HEADER_IN_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include",
                               "framebridge.h")


def header_version(header):
    """"MAJOR.MINOR.PATCH" from a framebridge.h's FB_VERSION_* definitions."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(r"^#define FB_VERSION_%s (\d+)\s*$" % part, text, re.MULTILINE)
        if not match:
            raise ValueError(f"{header} does not define FB_VERSION_{part}")
        parts.append(match.group(1))
    return ".".join(parts)


def package_version():
    try:
        from ._built_version import VERSION
        return VERSION
    except ImportError:
        return header_version(_HEADER_IN_TREE)

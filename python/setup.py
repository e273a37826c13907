"""The version comes from the library's header (see framebridge/_version.py);
everything else is in pyproject.toml. Built from the repository's python/
folder, the header is ../include/framebridge.h."""
import importlib.util
import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("framebridge_version",
                                               os.path.join(HERE, "framebridge", "_version.py"))
_version = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_version)
VERSION = _version.header_version(os.path.join(HERE, "..", "include", "framebridge.h"))


class BuildWithVersion(build_py):
    """Writes the version into the built package, which has no header beside it."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "framebridge", "_built_version.py")
        with open(target, "w", encoding="utf-8") as f:
            f.write(f'VERSION = "{VERSION}"  # written by setup.py from include/framebridge.h\n')


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})

"""python/examples/quickstart.py, the README's Python program, runs from a
folder that is not the repository's and finds the bundled clip itself."""
import os
import subprocess
import sys

from conftest import PACKAGE_PARENT, ROOT


def test_quickstart_runs_from_another_folder(tmp_path):
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    done = subprocess.run([sys.executable, os.path.join(ROOT, "python", "examples", "quickstart.py")],
                          env=env, cwd=str(tmp_path), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["h264", "(360,", "640,", "3)", "2.5", "(4,", "360,", "640,", "3)"]

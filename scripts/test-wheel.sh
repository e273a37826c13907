#!/usr/bin/env bash
# The Python package as a user installs it: `pip wheel ./python` builds the
# wheel (its backend runs the library's CMake build), a new plain venv takes
# it with NumPy from PyPI, and the pytest suite runs against the installed
# package with no FRAMEBRIDGE_LIBRARY. Then the PyTorch tests run in a venv
# with torch, kept under ~/.cache/framebridge (torch is large) and given this
# wheel each time.
# Usage: scripts/test-wheel.sh [work-dir] [build-dir]
#   build-dir: a normal build of the tree, for the CUDA stand-in and the C
#   layout program the tests use (optional).
# FRAMEBRIDGE_TORCH_VENV overrides the torch venv's place; FRAMEBRIDGE_NO_TORCH=1
# leaves the torch tests out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-$root/build-wheel}" && cd "${1:-$root/build-wheel}" && pwd)
build=${2:-$root/build}
python=/usr/bin/python3

rm -rf "$work/venv" "$work/wheels" "$work/run"
mkdir -p "$work/run"
"$python" -m venv "$work/venv"
pip=("$work/venv/bin/python" -m pip -q --disable-pip-version-check)
"${pip[@]}" wheel --no-deps -w "$work/wheels" "$root/python"
wheel=$(ls "$work/wheels"/framebridge-*.whl)
"${pip[@]}" install "$wheel"

# A fresh venv, one install, and a decoded frame: from a folder away from the
# tree, with nothing pointing at a library.
(cd "$work/run" && env -u FRAMEBRIDGE_LIBRARY -u PYTHONPATH "$work/venv/bin/python" -c "
import os, framebridge
from framebridge import _capi
where = os.path.dirname(_capi.library()._name)
assert where == os.path.dirname(framebridge.__file__), where
with framebridge.VideoDecoder('$root/samples/sample.mp4') as video:
    frame = video[60]
assert frame.data.shape == (360, 640, 3), frame
print('installed framebridge', framebridge.__version__, 'decodes', frame)
")

"${pip[@]}" install pytest scikit-build-core
test_env=(FRAMEBRIDGE_TEST_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1)
if [ -d "$build/tests/cuda_standin/lib" ]; then
  test_env+=(LD_LIBRARY_PATH="$build/tests/cuda_standin/lib" CUDA_STANDIN_LEDGER=check)
fi
if [ -x "$build/tests/dotnet_c_reference" ]; then
  test_env+=(FRAMEBRIDGE_C_REFERENCE="$build/tests/dotnet_c_reference")
fi
cd "$root"
env -u FRAMEBRIDGE_LIBRARY -u PYTHONPATH "${test_env[@]}" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider python/tests

[ "${FRAMEBRIDGE_NO_TORCH:-0}" = 1 ] && exit 0
torch_venv=${FRAMEBRIDGE_TORCH_VENV:-$HOME/.cache/framebridge/torch-venv}
mkdir -p "$(dirname "$torch_venv")"
(
  flock 9
  if ! "$torch_venv/bin/python" -c "import torch, pytest" 2>/dev/null; then
    rm -rf "$torch_venv"
    "$python" -m venv "$torch_venv"
    "$torch_venv/bin/python" -m pip -q --disable-pip-version-check install torch numpy pytest
  fi
  "$torch_venv/bin/python" -m pip -q --disable-pip-version-check install --force-reinstall \
    --no-deps "$wheel"
  env -u FRAMEBRIDGE_LIBRARY -u PYTHONPATH "${test_env[@]}" FRAMEBRIDGE_NEED_TORCH=1 \
    "$torch_venv/bin/python" -m pytest -q -p no:cacheprovider -m torch python/tests
) 9>"$torch_venv.lock"

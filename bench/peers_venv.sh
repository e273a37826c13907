#!/usr/bin/env bash
# Makes the Python benchmark's own venv with the decoders users compare first,
# from PyPI: torchcodec (and the torch it needs: the full wheel, whose nvidia-*
# dependencies it imports even on a CPU-only machine), PyAV, OpenCV (headless)
# and decord. Idempotent: a venv that imports them all is kept as it is.
# Usage: bench/peers_venv.sh [venv-dir]   (default ~/.cache/framebridge/peers-venv)
# Prints the venv's python on its last line.
set -euo pipefail
venv=${1:-${FB_PEERS_VENV:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge/peers-venv}}
check="import torch, torchcodec, av, cv2, decord, numpy"
mkdir -p "$(dirname "$venv")"
(
  flock 9
  if ! "$venv/bin/python" -c "$check" 2>/dev/null; then
    rm -rf "$venv"
    /usr/bin/python3 -m venv "$venv"
    "$venv/bin/python" -m pip -q --disable-pip-version-check install \
      torch torchcodec av opencv-python-headless decord numpy >&2
    "$venv/bin/python" -c "$check"
  fi
) 9>"$venv.lock"
echo "$venv/bin/python"

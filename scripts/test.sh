#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, then the Python package's
# tests against its wheel installed into a clean venv (scripts/test-wheel.sh).
# Usage: scripts/test.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/setup.sh" "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# The Python package again as pip installs it: a wheel in a clean venv.
"$root/scripts/test-wheel.sh" "$build/wheel" "$build"

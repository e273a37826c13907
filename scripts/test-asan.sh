#!/usr/bin/env bash
# Builds the library and the whole test suite with AddressSanitizer +
# UndefinedBehaviorSanitizer in its own build directory and runs every test.
# Leak detection is on: a leak fails the test that made it.
# Usage: scripts/test-asan.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}
# Plain debug information without optimisation would make the decoding tests
# several times slower; -O1 keeps CI within its time and the stacks readable.
"$root/scripts/setup.sh" "$build" -DFRAMEBRIDGE_SANITIZE=address -DFRAMEBRIDGE_BUILD_TOOLS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Builds with ThreadSanitizer in its own build directory and runs the
# concurrency test under it: readers, decoders and converters on sixteen
# threads, and video handles decoding on FFmpeg's frame threads (threads=2
# and threads=0) on twelve; and the batches spread over workers
# (batch_threads). Reports from inside FFmpeg are suppressed by
# tests/tsan.supp (each entry says why); any report in the library fails.
# Usage: scripts/test-tsan.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tsan}
"$root/scripts/setup.sh" "$build" -DFRAMEBRIDGE_SANITIZE=thread -DFRAMEBRIDGE_BUILD_TOOLS=OFF
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" --output-on-failure -j6 -R '^Concurrency\.|ParallelBatch'

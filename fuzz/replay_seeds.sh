#!/usr/bin/env bash
# Writes a fuzz target's seeds from the committed fixtures and replays them,
# with the inputs the target once failed on (tests/fixtures/fuzz_TARGET_*),
# through the target built without libFuzzer (replay_main.cpp): the seed
# replay of the ordinary test suite.
# Usage: fuzz/replay_seeds.sh SEED_WRITER REPLAY_PROGRAM TARGET FIXTURE_DIR WORK_DIR
set -euo pipefail
writer=$1 replay=$2 target=$3 fixtures=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
"$writer" "$fixtures" "$work" >/dev/null
cp "$fixtures"/fuzz_"$target"_* "$work/$target/" 2>/dev/null || true
"$replay" "$work/$target" | tail -n 1

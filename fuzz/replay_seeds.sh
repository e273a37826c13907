#!/usr/bin/env bash
# Writes a fuzz target's seeds from the committed fixtures and replays them,
# with the inputs the target once failed on (tests/fixtures/fuzz_TARGET_*),
# through the target built without libFuzzer (replay_main.cpp): the seed
# replay of the ordinary test suite. With SHARD and SHARDS, only every
# SHARDS-th input from the SHARD-th on (counting from 0), so a long replay
# can run as several tests at once.
# Usage: fuzz/replay_seeds.sh SEED_WRITER REPLAY_PROGRAM TARGET FIXTURE_DIR WORK_DIR [SHARD SHARDS]
set -euo pipefail
writer=$1 replay=$2 target=$3 fixtures=$4 work=$5 shard=${6:-0} shards=${7:-1}
rm -rf "$work"
mkdir -p "$work"
"$writer" "$fixtures" "$work" >/dev/null
cp "$fixtures"/fuzz_"$target"_* "$work/$target/" 2>/dev/null || true
mapfile -t inputs < <(find "$work/$target" -type f | LC_ALL=C sort | awk -v s="$shard" -v n="$shards" '(NR - 1) % n == s')
"$replay" "${inputs[@]}" | tail -n 1

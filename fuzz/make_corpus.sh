#!/usr/bin/env bash
# Builds the fuzz targets (see run.sh) and writes the seed corpora from the
# committed fixtures into BUILD/seeds/{reader,decoder,color_converter,video,options}.
# Usage: fuzz/make_corpus.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${FUZZ_BUILD:-$root/build-fuzz}}
"$root/fuzz/build.sh" "$build"
rm -rf "$build/seeds"
"$build/fuzz/fuzz_make_seeds" "$root/tests/fixtures" "$build/seeds"
# Inputs the targets once failed on are kept as fixtures named
# fuzz_TARGET_*.bin (each has a unit test); they seed their target too.
for target in reader decoder color_converter video options; do
  for input in "$root/tests/fixtures/fuzz_${target}_"*; do
    [ -f "$input" ] && cp "$input" "$build/seeds/$target/"
  done
  echo "seeds: $target $(ls "$build/seeds/$target" | wc -l)"
done

#!/usr/bin/env bash
# Runs each fuzz target for the given time (all five at once, each with
# FUZZ_JOBS workers, default 2), starting from the seed corpora, and prints
# the executions and coverage each reached. Inputs that crash land in
# BUILD/findings/TARGET/.
# Usage: fuzz/run.sh [seconds] [build-dir]     (default 60 s; FUZZ_JOBS=N,
#        FUZZ_TARGETS="reader decoder color_converter video options")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-${FUZZ_BUILD:-$root/build-fuzz}}
jobs=${FUZZ_JOBS:-2}
targets=${FUZZ_TARGETS:-reader decoder color_converter video options}
"$root/fuzz/make_corpus.sh" "$build"

# The decoder target's CUDA rows run on the CUDA driver stand-in.
standin="$build/cuda_standin"
cmake -S "$root/tests/cuda_standin" -B "$standin" -DCUDA_STANDIN_TESTS=OFF >/dev/null
cmake --build "$standin" >/dev/null
standin_lib=$(find "$standin" -name libcuda.so.1 -printf '%h\n' | head -n 1)
if [ -n "$standin_lib" ]; then
  export LD_LIBRARY_PATH="$standin_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" CUDA_STANDIN_QUIET=1
fi

# Bounds per target: the reader and video targets take whole containers,
# the others far less (an option string of 4 KB is already hostile).
declare -A max_len=([reader]=100000 [decoder]=65536 [color_converter]=4096 [video]=100000 [options]=4096)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for target in $targets; do
  work="$build/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$build/findings/$target"
  (cd "$work" && "$build/fuzz/${target}_fuzzer" "$work/corpus" "$build/seeds/$target" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25 -rss_limit_mb=3072 \
      -jobs="$jobs" -workers="$jobs" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target/" >"$work/driver.log" 2>&1 || true) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

# libFuzzer prints its figures per worker in fuzz-N.log; sum the workers'
# executions and take the highest coverage any worker reached.
status=0
for target in $targets; do
  work="$build/fuzz-run/$target"
  execs=0; cov=0; ft=0
  for log in "$work"/fuzz-*.log; do
    [ -f "$log" ] || continue
    e=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    f=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo 0)
    execs=$((execs + ${e:-0})); [ "${c:-0}" -gt "$cov" ] && cov=$c; [ "${f:-0}" -gt "$ft" ] && ft=$f
  done
  findings=$(find "$build/findings/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  corpus=$(ls "$work/corpus" | wc -l)
  echo "$target: ${seconds}s x $jobs workers, executions $execs, coverage $cov edges ($ft features), corpus $corpus, findings $findings"
  [ "$findings" -eq 0 ] || status=1
done
exit $status

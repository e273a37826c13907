#!/usr/bin/env bash
# Builds the library, the tests and the fuzz targets with clang and
# AddressSanitizer + UBSan against an FFmpeg that is instrumented too
# (scripts/ffmpeg-asan.sh), then runs what reaches deepest into FFmpeg with
# hostile or unusual input: the fuzz targets over their regression corpus,
# the bad-input table, and the output, colour-converter, decoder and reader
# tests (about a minute once built).
# Reads and writes that go wrong inside libswscale, libavcodec or
# libavformat fail here; against Debian's uninstrumented FFmpeg they pass.
# Usage: scripts/test-ffmpeg-asan.sh [build-dir]   (FRAMEBRIDGE_JOBS=N)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-ffmpeg-asan}
jobs=${FRAMEBRIDGE_JOBS:-$(nproc)}

# The gtest executables run here; their suites are listed from the binaries.
# Not the cuda_* ones: this FFmpeg has no CUDA.
test_programs=(fuzz_regression_test bad_input_test output_test color_converter_test decoder_test reader_test
               timeline_test host_image_test)
# Tests that cannot run against this FFmpeg, one reason each (ctest names).
excluded=(
  # No CUDA in this FFmpeg: the open fails on the codec, before any device message.
  CudaWithoutDriver.SupportIsDeniedAndOpenFailsWithTheDeviceMessage
)

"$root/scripts/lib/install-packages.sh" clang libclang-rt-14-dev cmake ninja-build pkg-config \
  libgtest-dev ffmpeg
prefix=$("$root/scripts/ffmpeg-asan.sh" | tail -n1)

# The build finds the instrumented FFmpeg through pkg-config; CMake gives the
# executables its lib folder as their run path, so nothing needs
# LD_LIBRARY_PATH (the ffmpeg program the oracle runs keeps Debian's).
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" CC=clang CXX=clang++ \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFRAMEBRIDGE_SANITIZE=address -DFRAMEBRIDGE_BUILD_FUZZ=ON -DFRAMEBRIDGE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${test_programs[@]}" \
  reader_fuzzer decoder_fuzzer color_converter_fuzzer video_fuzzer options_fuzzer fuzz_make_seeds

# A binary that quietly loaded Debian's libraries would pass without having
# checked anything.
for program in "${test_programs[@]}" fuzz/decoder_fuzzer; do
  path=$(find "$build" -name "$(basename "$program")" -type f -perm -u+x | head -n1)
  case $(ldd "$path") in
    *"$prefix/lib/libswscale.so"*) ;;
    *) echo "$program does not load the instrumented FFmpeg from $prefix" >&2; exit 1 ;;
  esac
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0

# The fuzz targets replay their seeds (the fixtures, written by
# fuzz_make_seeds) and the inputs they once failed on, one process per input
# so that one finding does not hide the next.
seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_make_seeds" "$root/tests/fixtures" "$seeds" >/dev/null
for target in reader decoder color_converter video options; do
  cp "$root"/tests/fixtures/fuzz_"${target}"_* "$seeds/$target/" 2>/dev/null || true
  failed=0 count=0
  for input in "$seeds/$target"/*; do
    count=$((count + 1))
    log=$build/fuzz-replay-$target-$(basename "$input").log
    if ! "$build/fuzz/${target}_fuzzer" -rss_limit_mb=3072 -timeout=60 "$input" >"$log" 2>&1; then
      failed=$((failed + 1))
      echo "FAILED: ${target}_fuzzer $(basename "$input") (log: $log)"
      # The sanitizer's verdict and the first frames of its stack.
      awk '/^==[0-9]+==ERROR|^SUMMARY|runtime error/ {print "  " $0; s = /ERROR/; next}
           s && /^    #[0-9]+ / {sub(/ 0x[0-9a-f]+ in /, " "); print "  " $0; if (++n == 12) s = 0; next}
           s && /^$/ {s = 0}' "$log"
    fi
  done
  echo "fuzz replay: $target: $count inputs, $failed failed"
  [ "$failed" -eq 0 ] || status=1
done

# One ctest run over every suite of the chosen programs, each case in its
# own process.
suites=()
for program in "${test_programs[@]}"; do
  path=$(find "$build/tests" -maxdepth 1 -name "$program" -type f)
  while read -r suite; do suites+=("$suite"); done < <("$path" --gtest_list_tests | grep -E '^[^ ]' | sed 's/\.$//')
done
include=$(printf '%s\n' "${suites[@]}" | sed 's/[][\.*^$/]/\\&/g' | paste -sd'|')
exclude=$(printf '%s\n' "${excluded[@]}" | grep -v '^$' | sed 's/[][\.*^$/]/\\&/g' | paste -sd'|' || true)
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "^($include)\." ${exclude:+-E "^($exclude)$"} || status=1
exit $status

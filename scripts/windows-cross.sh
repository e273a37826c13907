#!/usr/bin/env bash
# Builds framebridge.dll for 64-bit Windows on Debian and runs the software
# tests under Wine:
#   1. installs what is missing (MinGW-w64, Wine, nasm, clang, ...);
#   2. builds a minimal FFmpeg 5.1 and GoogleTest for win64 (cached under
#      $FRAMEBRIDGE_CACHE, default ~/.cache/framebridge);
#   3. records the ffmpeg CLI's answers the tests compare with, by running
#      the Linux tests once (skipped when FRAMEBRIDGE_ORACLE_DIR names a folder
#      recorded already);
#   4. cross-builds the DLL, its import library, the program, the example and
#      the tests, and checks the DLL's export and import tables;
#   5. in a fresh Wine prefix, proves the test runner, the FFmpeg build and
#      the DLL's loading, then runs the tests, leaving out those labelled
#      linux_only or cuda.
#
# Usage: scripts/windows-cross.sh [build-dir]    (default: build-win64)
# Environment: FRAMEBRIDGE_CACHE, FRAMEBRIDGE_JOBS, FRAMEBRIDGE_ORACLE_DIR,
#              FRAMEBRIDGE_LINUX_BUILD (a Linux build folder to record with),
#              FRAMEBRIDGE_WINDOWS_BUILD_ONLY=1 (stop after step 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/scripts/windows
. "$here/common.sh"

build=${1:-$root/build-win64}
mkdir -p "$build"
build=$(cd "$build" && pwd)
case "$build/" in
  "$root"/build/*) fb_die "use a build folder of its own, not $root/build" ;;
esac

start=$(date +%s)
step_start=$start
step() {
  local now; now=$(date +%s)
  [ -z "${step_name:-}" ] || fb_log "time: $step_name $((now - step_start)) s"
  step_name=$1; step_start=$now
  fb_log "== $1"
}

step "packages"
bash "$here/install-deps.sh"

step "ffmpeg for win64"
ffmpeg_prefix=$(bash "$here/build-ffmpeg.sh" | tail -n1)

step "googletest for win64"
gtest_prefix=$(bash "$here/build-googletest.sh" | tail -n1)

jobs=$(fb_jobs)
oracle=${FRAMEBRIDGE_ORACLE_DIR:-}
# FRAMEBRIDGE_LINUX_BUILD may name a Linux build folder to reuse (CI's).
linux=${FRAMEBRIDGE_LINUX_BUILD:-$build/linux}
if [ -z "$oracle" ]; then
  step "ffmpeg CLI answers, recorded by the Linux tests"
  oracle=$build/oracle
  rm -rf "$oracle"; mkdir -p "$oracle"
  # The project's own set-up installs what the Linux build needs and builds.
  if [ -f "$linux/CMakeCache.txt" ]; then
    cmake --build "$linux" -j"$jobs" >"$build/linux-build.log" 2>&1
  else
    bash "$root/scripts/setup.sh" "$linux" >"$build/linux-build.log" 2>&1
  fi || { tail -n 30 "$build/linux-build.log" >&2; fb_die "Linux build failed"; }
  # Only the recorded answers matter here; the Linux suite's own verdict is
  # the business of scripts/test.sh.
  FRAMEBRIDGE_ORACLE_RECORD=$oracle ctest --test-dir "$linux" -j"$jobs" -LE 'linux_only|cuda' \
    >"$build/linux-record.log" 2>&1 || fb_log "some Linux tests failed while recording (see $build/linux-record.log)"
  fb_log "recorded $(find "$oracle" -type f | wc -l) answers in $oracle"
else
  [ -d "$oracle" ] || fb_die "FRAMEBRIDGE_ORACLE_DIR=$oracle is not a folder"
  oracle=$(cd "$oracle" && pwd)
fi

step "framebridge for win64"
win=$build/win64
# pkg-config results stay cached in CMakeCache.txt: a new FFmpeg prefix needs
# a fresh configure, or the build would link the previous one.
if [ -f "$win/CMakeCache.txt" ] && ! grep -qxF "FRAMEBRIDGE_WIN64_PREFIXES:UNINITIALIZED=$ffmpeg_prefix;$gtest_prefix" "$win/CMakeCache.txt"; then
  rm -f "$win/CMakeCache.txt"
fi
cmake -S "$root" -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DFRAMEBRIDGE_WIN64_PREFIXES="$ffmpeg_prefix;$gtest_prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAMEBRIDGE_BUILD_TOOLS=ON -DFRAMEBRIDGE_BUILD_TESTS=ON \
  >"$build/win64-configure.log" 2>&1 \
  || { tail -n 30 "$build/win64-configure.log" >&2; fb_die "win64 configure failed"; }
cmake --build "$win" -j"$jobs" >"$build/win64-build.log" 2>&1 \
  || { grep -E 'error|FAILED' "$build/win64-build.log" | head -n 30 >&2; fb_die "win64 build failed (log: $build/win64-build.log)"; }
# Our code builds without warnings; any that appear fail the run at the end,
# after the tests have had their say.
failed=()
if grep 'warning:' "$build/win64-build.log" | sort -u >&2; then
  failed+=("compiler warnings in the win64 build (log: $build/win64-build.log)")
fi

step "DLL checks"
# A failed check still lets the tests run, so one run shows every problem.
dll_status=0
bash "$here/check-dll.sh" "$win/framebridge.dll" "$root/include/framebridge.h" "$ffmpeg_prefix" || dll_status=$?

if [ "${FRAMEBRIDGE_WINDOWS_BUILD_ONLY:-0}" = 1 ]; then
  fb_log "built $win/framebridge.dll (tests not run)"
  exit $dll_status
fi

step "Wine prefix"
export WINEPREFIX=$win/wineprefix
export WINEDEBUG=-all
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
wineserver=$(fb_wineserver)
stop_wineserver() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT
trap 'exit 130' INT TERM
wine_run() { bash "$here/wine-run.sh" "$@"; }
# Making the prefix here, once, keeps it out of the first test's time.
wine_run --build-dir "$win" cmd /c exit 0 >/dev/null 2>&1 || true
[ -f "$WINEPREFIX/.framebridge-ready" ] || fb_die "could not make the Wine prefix $WINEPREFIX"
# One wineserver for the whole run: starting one per program costs seconds.
"$wineserver" -w
"$wineserver" -p
# Wine's helper processes start with the first program and stay with the
# server; start them here, away from any test's output.
wine_run --build-dir "$win" cmd /c exit 0 >/dev/null 2>&1 || true

step "checks under Wine"
checks=$build/checks
rm -rf "$checks"; mkdir -p "$checks"
ffmpeg_dlls="Z:${ffmpeg_prefix//\//\\}\\bin"

# The runner must turn a crash or a silent early exit into a failure, or no
# green run below means anything.
"$FB_CXX" -std=c++17 -O1 -Wall -Wextra -static -I"$gtest_prefix/include" "$here/runner_selftest.cpp" \
  "$gtest_prefix/lib/libgtest_main.a" "$gtest_prefix/lib/libgtest.a" -o "$checks/runner_selftest.exe"
for mode in pass crash exit fail; do
  rc=0
  FRAMEBRIDGE_SELFTEST=$mode wine_run --build-dir "$checks" "$checks/runner_selftest.exe" \
    >"$checks/selftest-$mode.log" 2>&1 || rc=$?
  if { [ $mode = pass ] && [ $rc -ne 0 ]; } || { [ $mode != pass ] && [ $rc -eq 0 ]; }; then
    cat "$checks/selftest-$mode.log" >&2
    fb_die "the Wine runner gave exit code $rc for a program told to $mode"
  fi
done
fb_log "runner: a crash, an early exit and a failure each fail the run"

# The win64 FFmpeg carries what the library and camera hosts rely on.
"$FB_CC" -O1 -Wall -Wextra -Werror -static -I"$ffmpeg_prefix/include" "$here/ffmpeg_features.c" \
  "$ffmpeg_prefix"/lib/libavfilter.dll.a "$ffmpeg_prefix"/lib/libavformat.dll.a \
  "$ffmpeg_prefix"/lib/libavcodec.dll.a "$ffmpeg_prefix"/lib/libavutil.dll.a -o "$checks/ffmpeg_features.exe"
WINEPATH=$ffmpeg_dlls wine_run --build-dir "$checks" "$checks/ffmpeg_features.exe" || failed+=("FFmpeg features")

# A host that loads the DLL at run time finds every function by its C name.
"$FB_CC" -O1 -Wall -Wextra -Werror -static "$here/dll_load_check.c" -o "$checks/dll_load_check.exe"
mapfile -t names < <(bash "$here/check-dll.sh" --names "$root/include/framebridge.h")
WINEPATH=$ffmpeg_dlls wine_run --build-dir "$checks" "$checks/dll_load_check.exe" \
  "Z:${win//\//\\}\\framebridge.dll" "${names[@]}" || failed+=("loading the DLL")

# The example host, linked with the import library, prints under Wine what
# it prints on Linux.
if [ -f "$win/examples/decode_sample.exe" ]; then
  wine_run --build-dir "$win" "$win/examples/decode_sample.exe" >"$checks/decode_sample.txt" \
    || failed+=("decode_sample under Wine")
  cat "$checks/decode_sample.txt"
  if [ -x "$linux/examples/decode_sample" ]; then
    "$linux/examples/decode_sample" >"$checks/decode_sample.linux.txt" || true
    diff -u "$checks/decode_sample.linux.txt" "$checks/decode_sample.txt" >&2 \
      || failed+=("decode_sample differs from Linux")
  fi
fi

step "tests under Wine"
set +e
FRAMEBRIDGE_ORACLE_DIR=$oracle ctest --test-dir "$win" --output-on-failure -j"$jobs" \
  -LE 'linux_only|cuda' --timeout 600
status=$?
set -e
stop_wineserver
trap - EXIT

# A test that found no recorded answer skips; under Wine that would hide a
# comparison the Linux run makes, so it fails the run.
log=$win/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q 'no ffmpeg oracle for' "$log"; then
  grep 'no ffmpeg oracle for' "$log" | sort -u | head -n 20 >&2
  failed+=("tests without a recorded ffmpeg answer (recorded in $oracle)")
fi
[ $dll_status -eq 0 ] || failed+=("DLL export/import checks")
if [ ${#failed[@]} -gt 0 ]; then
  for f in "${failed[@]}"; do fb_log "failed: $f"; done
  [ $status -ne 0 ] || status=1
fi

step "done"
fb_log "total $(( $(date +%s) - start )) s"
exit $status

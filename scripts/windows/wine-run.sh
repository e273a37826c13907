#!/usr/bin/env bash
# Runs one win64 program under Wine: the CMake cross-compiling emulator, so
# ctest runs every test this way.
#
#   wine-run.sh [--build-dir DIR] PROGRAM.exe [ARGS...]
#
# DLLs come from the build folder and the win64 prefixes recorded in its
# CMakeCache.txt. The Wine prefix is DIR/wineprefix, made on first use with
# the crash debugger switched off. Wine's exit code alone cannot be trusted to
# report a crash, so for a GoogleTest run the output must also end with
# GoogleTest's own summary; a run cut short fails even when Wine exits 0.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

build_dir=
if [ "${1:-}" = --build-dir ]; then build_dir=$2; shift 2; fi
[ $# -ge 1 ] || fb_die "usage: wine-run.sh [--build-dir DIR] PROGRAM.exe [ARGS...]"
program=$1; shift
[ -n "$build_dir" ] || build_dir=$(cd "$(dirname "$program")" && pwd)

export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko installers: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(fb_wine)

# Windows form of a Unix path on Wine's Z: drive (which maps /).
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

prepare_prefix() {
  [ -f "$WINEPREFIX/.framebridge-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/.framebridge-ready" ] && exit 0
    rm -rf "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1 || fb_die "wineboot failed for $WINEPREFIX"
    # With the debugger left in place a crashing program exits 0 about half
    # the time.
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 || fb_die "could not switch off Wine's debugger"
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1 || true
    "$(fb_wineserver)" -w
    touch "$WINEPREFIX/.framebridge-ready"
  ) 9>"$WINEPREFIX.lock" || exit 1
}

dll_path() {
  local dirs=("$build_dir") prefixes=""
  if [ -f "$build_dir/CMakeCache.txt" ]; then
    prefixes=$(sed -n 's/^FRAMEBRIDGE_WIN64_PREFIXES:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  fi
  local IFS=';'
  for p in $prefixes; do [ -d "$p/bin" ] && dirs+=("$p/bin"); done
  local out="" d
  for d in "${dirs[@]}"; do out+="${out:+;}$(winpath "$d")"; done
  printf '%s' "$out"
}

prepare_prefix
export WINEPATH="$(dll_path)${WINEPATH:+;$WINEPATH}"

output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
# Files, not our own descriptors: the helper processes Wine starts with the
# first program (services, device manager) inherit them and live as long as
# a persistent wineserver, so a pipe of ctest's would never see its end.
# Under a busy wineserver a program now and then fails to start at all: no
# byte of output, a failing status, within a fraction of a second. That one
# case is tried again; a program that runs and fails, or crashes after
# printing anything, is reported as it is.
for attempt in 1 2 3; do
  "$wine" "$program" "$@" </dev/null >"$output" 2>"$errors"
  status=$?
  if [ $status -eq 0 ] || [ -s "$output" ] || [ -s "$errors" ]; then break; fi
  fb_log "$program: exit code $status before any output (attempt $attempt); starting it again"
done
# The programs write CRLF line ends; ctest and GoogleTest's test discovery
# read Unix ones.
tr -d '\r' <"$output"
tr -d '\r' <"$errors" >&2

if [ $status -eq 53 ] && [ ! -s "$output" ]; then
  fb_log "$program: exit code 53 with no output: a DLL it needs was not found (WINEPATH=$WINEPATH)"
fi

if grep -q '^\[==========\] Running ' "$output"; then
  if ! grep -qE '^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\.' "$output"; then
    fb_log "$program: GoogleTest's summary line is missing: the program stopped early (exit code $status)"
    [ $status -ne 0 ] || status=1
  elif [ $status -eq 0 ] && grep -q '^\[  FAILED  \]' "$output"; then
    fb_log "$program: GoogleTest reported failures but the exit code was 0"
    status=1
  fi
fi
exit $status

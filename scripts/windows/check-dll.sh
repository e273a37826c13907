#!/usr/bin/env bash
# Checks a built framebridge.dll against the public header:
#  - its export table lists exactly the functions the header marks
#    FRAMEBRIDGE_API, under their plain C names (no C++ mangling, no
#    stdcall @N, no runtime or internal symbols);
#  - it imports only FFmpeg's DLLs and Windows system DLLs, so nothing from
#    the MinGW runtime has to be shipped beside it.
# Usage: check-dll.sh framebridge.dll include/framebridge.h [ffmpeg-prefix]
#        check-dll.sh --names include/framebridge.h   (prints the header's names)
set -euo pipefail
. "$(dirname "$0")/common.sh"

# Every declaration in the header keeps FRAMEBRIDGE_API and the name on one
# line: "FRAMEBRIDGE_API <type> <name>(".
header_names() {
  grep -v '^[[:space:]]*#' "$1" \
    | grep -oE 'FRAMEBRIDGE_API[^;(]*\(' \
    | sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u
}

if [ "${1:-}" = --names ]; then
  header_names "$2"
  exit 0
fi

dll=$1 header=$2 ffmpeg_prefix=${3:-}
[ -f "$dll" ] || fb_die "$dll not found"
objdump=${FB_TRIPLET}-objdump
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

header_names "$header" >"$tmp/expected"
[ -s "$tmp/expected" ] || fb_die "found no FRAMEBRIDGE_API declarations in $header"

"$objdump" -p "$dll" >"$tmp/dump"
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dump" \
  | sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+//p' | sort >"$tmp/exported"

if ! diff -u "$tmp/expected" "$tmp/exported" >"$tmp/diff"; then
  cat "$tmp/diff" >&2
  fb_die "the export table of $dll differs from the header (- header only, + DLL only)"
fi
if sort "$tmp/exported" | uniq -d | grep -q .; then fb_die "$dll exports a name twice"; fi
fb_log "exports: $(wc -l <"$tmp/expected") functions, as in the header"

awk '/DLL Name:/ {print $3}' "$tmp/dump" | sort -u >"$tmp/imports"
allowed='^(avcodec-59|avformat-59|avfilter-8|avutil-57|swscale-6|kernel32|user32|advapi32|ws2_32|bcrypt|ole32|shell32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$'
if grep -viE "$allowed" "$tmp/imports" >"$tmp/bad"; then
  fb_die "$dll imports DLLs that are neither FFmpeg's nor Windows': $(tr '\n' ' ' <"$tmp/bad")"
fi
if [ -n "$ffmpeg_prefix" ]; then
  # Each FFmpeg DLL it imports must be the one the tests will load.
  for d in $(grep -iE '^(av|sw)' "$tmp/imports"); do
    [ -f "$ffmpeg_prefix/bin/$d" ] || fb_die "$dll imports $d, which $ffmpeg_prefix/bin does not have"
  done
fi
fb_log "imports: $(tr '\n' ' ' <"$tmp/imports")"

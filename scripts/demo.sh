#!/usr/bin/env bash
# Sets up and builds, then makes a contact sheet of the bundled sample clip
# (out/sheet.png) and prints what framebridge info says about the clip.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/setup.sh" "$build"
mkdir -p "$root/out"
"$build/tools/framebridge" sheet -o "$root/out/sheet.png"
"$build/tools/framebridge" info
echo "contact sheet: $root/out/sheet.png"

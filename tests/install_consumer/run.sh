#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the consumer against
# the installed tree with pkg-config and with find_package, and runs both and
# the installed program.
# Usage: run.sh BUILD_DIR WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
sample=$here/../../samples/sample.mp4
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libframebridge.so' | head -n1)")

echo "pkg-config:"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs framebridge)
cc -Wall -Wextra -Werror -o "$work/consumer_pc" "$here/consumer.c" $flags
LD_LIBRARY_PATH=$libdir "$work/consumer_pc" "$sample"

echo "find_package:"
cmake -S "$here" -B "$work/consumer_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer_build" >/dev/null
# The imported target carries the library's location; no search path needed.
"$work/consumer_build/consumer" "$sample"

echo "installed program:"
"$prefix/bin/framebridge" info | grep -q "share/framebridge/sample.mp4"
"$prefix/bin/framebridge" info "$sample" | grep "codec:"

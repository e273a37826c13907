#!/usr/bin/env bash
# Builds GoogleTest for win64 from Debian's sources (/usr/src/googletest) and
# prints the install prefix on stdout; cached on the source and compiler
# versions.
set -euo pipefail
. "$(dirname "$0")/common.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
src=/usr/src/googletest
[ -f "$src/CMakeLists.txt" ] || fb_die "$src is missing (package googletest)"

key=$( { echo recipe=1; dpkg-query -W -f='${Version}\n' googletest; "$FB_CXX" --version | head -n1; } \
       | sha256sum | cut -c1-16)
prefix=$FB_CACHE/googletest-win64-$key
mkdir -p "$FB_CACHE"
exec 9>"$FB_CACHE/googletest-win64.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  fb_log "googletest: cached ($prefix)"
  echo "$prefix"
  exit 0
fi

t0=$(date +%s)
build=$FB_CACHE/build-googletest-win64
rm -rf "$build" "$prefix"
cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF >"$FB_CACHE/googletest-configure.log" 2>&1 \
  || { tail -n 30 "$FB_CACHE/googletest-configure.log" >&2; fb_die "googletest configure failed"; }
cmake --build "$build" -j"$(fb_jobs)" >"$FB_CACHE/googletest-build.log" 2>&1 \
  || { tail -n 30 "$FB_CACHE/googletest-build.log" >&2; fb_die "googletest build failed"; }
cmake --install "$build" >/dev/null
rm -rf "$build" "$FB_CACHE"/googletest-*.log
touch "$prefix/.complete"
fb_log "googletest: built in $(( $(date +%s) - t0 )) s ($prefix)"
echo "$prefix"

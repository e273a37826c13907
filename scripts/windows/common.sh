# Shared settings for the win64 cross build; sourced by the scripts beside it.
# shellcheck shell=bash

FB_TRIPLET=x86_64-w64-mingw32
# The posix thread model: the win32 one has no std::mutex/std::thread, which
# both our code and GoogleTest need.
FB_CC=${FB_TRIPLET}-gcc-posix
FB_CXX=${FB_TRIPLET}-g++-posix

FB_CACHE=${FRAMEBRIDGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/framebridge}

fb_log() { printf '[windows-cross] %s\n' "$*" >&2; }
fb_die() { printf '[windows-cross] error: %s\n' "$*" >&2; exit 1; }

fb_jobs() {
  if [ -n "${FRAMEBRIDGE_JOBS:-}" ]; then echo "$FRAMEBRIDGE_JOBS"; else nproc; fi
}

# Wine 8 on Debian keeps the 64-bit loader off PATH.
fb_wine() {
  if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64
  elif command -v wine64 >/dev/null 2>&1; then command -v wine64
  else command -v wine || fb_die "wine is not installed"
  fi
}

fb_wineserver() {
  if [ -x /usr/lib/wine/wineserver64 ]; then echo /usr/lib/wine/wineserver64
  elif command -v wineserver >/dev/null 2>&1; then command -v wineserver
  else fb_die "wineserver is not installed"
  fi
}

# Fetches and unpacks Debian's ffmpeg source package (the 5.1 series) under
# $FB_CACHE/src, for the scripts that build their own FFmpeg from it.
# Sourced; the caller defines FB_CACHE, fb_log and fb_die.
#   version=$(fb_ffmpeg_source_version)      # e.g. 7:5.1.9-0+deb12u1
#   src=$(fb_ffmpeg_source_dir "$version")   # unpacked once, then reused
# shellcheck shell=bash

fb_src_apt_dir() { echo "$FB_CACHE/apt"; }
fb_src_root() { echo "$FB_CACHE/src"; }

# A private apt configuration with deb-src entries, so the machine's own
# sources stay as they are.
fb_src_apt_opts() {
  local apt_dir
  apt_dir=$(fb_src_apt_dir)
  echo "-o Dir::Etc::SourceList=$apt_dir/sources.list -o Dir::Etc::SourceParts=$apt_dir/sources.list.d" \
       "-o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache" \
       "-o APT::Sandbox::User=root -o Debug::NoLocking=1"
}

fb_src_write_sources() {
  local apt_dir codename mirror security
  apt_dir=$(fb_src_apt_dir)
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mirror=${FRAMEBRIDGE_DEBIAN_MIRROR:-}
  if [ -z "$mirror" ]; then
    # Reuse the machine's own Debian mirror when it names one.
    mirror=$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null \
             | head -n1 | tr -d ' ' || true)
    mirror=${mirror:-http://deb.debian.org/debian}
  fi
  mirror=${mirror%/}
  security=${FRAMEBRIDGE_DEBIAN_SECURITY_MIRROR:-${mirror}-security}
  cat > "$apt_dir/sources.list" <<SRC
deb-src $mirror $codename main
deb-src $mirror $codename-updates main
deb-src $security $codename-security main
SRC
}

# Builds sharing the cache (win64, the instrumented one) take turns on the
# private apt state and the unpacked tree.
fb_src_lock() {
  mkdir -p "$FB_CACHE"
  exec 8>"$FB_CACHE/src.lock"
  flock 8
}

fb_ffmpeg_source_version() {
  fb_src_lock
  fb_src_write_sources
  # shellcheck disable=SC2046
  apt-get $(fb_src_apt_opts) update -qq >&2 || fb_die "apt-get update with the private deb-src configuration failed"
  local version
  # shellcheck disable=SC2046
  version=$(apt-cache $(fb_src_apt_opts) showsrc ffmpeg | awk '/^Version:/ {print $2}' | sort -V | tail -n1)
  [ -n "$version" ] || fb_die "no ffmpeg source package found"
  case "${version#*:}" in
    5.1.*) ;;
    *) fb_die "Debian's ffmpeg source is $version, not the 5.1 series the library targets" ;;
  esac
  echo "$version"
}

fb_ffmpeg_source_dir() {
  local version=$1 src_root dir
  src_root=$(fb_src_root)
  dir=$src_root/ffmpeg-${version#*:}
  fb_src_lock
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$src_root/dl"
    mkdir -p "$src_root/dl"
    # shellcheck disable=SC2046
    (cd "$src_root/dl" && apt-get $(fb_src_apt_opts) source --download-only "ffmpeg=$version" >"$src_root/fetch.log" 2>&1) \
      || { cat "$src_root/fetch.log" >&2; fb_die "could not fetch Debian's ffmpeg $version source"; }
    dpkg-source --no-check -x "$src_root"/dl/ffmpeg_"${version#*:}".dsc "$dir" >"$src_root/fetch.log" 2>&1 \
      || { cat "$src_root/fetch.log" >&2; fb_die "could not unpack Debian's ffmpeg $version source"; }
    fb_log "ffmpeg: source $version unpacked"
    rm -rf "$src_root/dl"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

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

# Builds FFmpeg from that source once per recipe, source version, configure
# line and tool versions, under $FB_CACHE/ffmpeg-NAME-KEY, and prints the
# prefix on its last line. Two runs sharing the cache (a developer's and CI's)
# take turns. The caller defines:
#   recipe, configure_args   part of the key
#   tool_versions            a function printing the tools' versions (key)
#   CONFIGURE_FN src build prefix   runs configure in "$build"
#   CHECK_FN prefix                 checks the installed prefix (fb_die if bad)
#   fb_ffmpeg_cached_build NAME LABEL CONFIGURE_FN CHECK_FN JOBS
fb_ffmpeg_cached_build() {
  local name=$1 label=$2 configure_fn=$3 check_fn=$4 jobs=$5
  mkdir -p "$FB_CACHE"
  exec 9>"$FB_CACHE/ffmpeg-$name.lock"
  flock 9
  local version key prefix
  version=$(fb_ffmpeg_source_version)
  key=$( { echo "recipe=$recipe"; echo "source=$version"; printf '%s\n' "${configure_args[@]}"; tool_versions; } \
         | sha256sum | cut -c1-16)
  prefix=$FB_CACHE/ffmpeg-$name-$key
  if [ -f "$prefix/.complete" ]; then
    fb_log "${label}cached ($prefix)"
    echo "$prefix"
    return
  fi

  local t0 src build
  t0=$(date +%s)
  src=$(fb_ffmpeg_source_dir "$version")
  build=$FB_CACHE/build-ffmpeg-$name-$key
  # Leftovers of earlier failed builds.
  rm -rf "$FB_CACHE"/build-ffmpeg-"$name"-* "$prefix"
  mkdir -p "$build"

  fb_log "${label}configuring $version ($name)"
  "$configure_fn" "$src" "$build" "$prefix" \
    || { tail -n 30 "$build/configure.log" >&2; tail -n 40 "$build/ffbuild/config.log" >&2 || true; fb_die "ffmpeg configure failed (log: $build)"; }
  fb_log "${label}building with $jobs jobs"
  (cd "$build" && make -j"$jobs" >make.log 2>&1) \
    || { tail -n 40 "$build/make.log" >&2; fb_die "ffmpeg build failed (log: $build/make.log)"; }
  (cd "$build" && make install >install.log 2>&1) \
    || { tail -n 20 "$build/install.log" >&2; fb_die "ffmpeg install failed"; }
  "$check_fn" "$prefix"

  printf '%s\n' "source=$version" "${configure_args[@]}" > "$prefix/framebridge-build.txt"
  cp "$build/configure.log" "$prefix/configure.log"
  rm -rf "$build"
  touch "$prefix/.complete"
  fb_log "${label}built in $(( $(date +%s) - t0 )) s ($prefix)"
  echo "$prefix"
}

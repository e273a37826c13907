#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet;
# does nothing (and needs no root) when all are present.
#   scripts/lib/install-packages.sh PACKAGE...
# Runs apt-get as root, or through sudo. Another install on the machine holds
# the package manager's locks; apt-get then waits for them (up to 10 minutes)
# instead of failing, and an update that still loses the race is retried.
set -euo pipefail

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "installing: ${missing[*]}" >&2
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "installing packages needs root or sudo" >&2; exit 1; }
  as_root=(sudo)
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
# The lists lock of `apt-get update` is not covered by DPkg::Lock::Timeout on
# every apt release: retry for the same ten minutes.
for attempt in $(seq 1 60); do
  apt_get update && break
  [ "$attempt" -lt 60 ] || { echo "apt-get update kept failing" >&2; exit 1; }
  sleep 10
done
apt_get install --no-install-recommends "${missing[@]}" >/dev/null

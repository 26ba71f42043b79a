#!/usr/bin/env bash
# The packaged build as it is installed. Builds it and its two Debian packages (scripts/setup.sh
# package), runs its settings and folder tests, installs it into a staging folder and runs the
# installed-layout check on it, then (as root) installs the packages into this machine with
# apt-get, runs the check on the installed programs and removes the packages again.
# Environment: PACKAGED_BUILD_DIR (default build-packaged), JOBS (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${PACKAGED_BUILD_DIR:-$root/build-packaged}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
packages=(tarnwick-tcp-agent tarnwick-tcp-monitor)

PACKAGED_BUILD_DIR=$dir JOBS=$jobs bash "$root/scripts/setup.sh" package
cmake --build "$dir" --parallel "$jobs" --target tst_installed_layout tst_tcp_settings tst_monitor_folders \
  tst_monitor_tcp_settings

echo "== Packaged build: settings, folders and host rules"
ctest --test-dir "$dir" -R '^(tst_tcp_settings|tst_monitor_folders|tst_monitor_tcp_settings)$' --output-on-failure

echo "== Installed into a staging folder"
staging=$(mktemp -d -t tarnwick-staging.XXXXXX)
installed_here=
cleanup() {
  rm -rf "$staging"
  if [ -n "$installed_here" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >/dev/null || true
  fi
}
trap cleanup EXIT
DESTDIR="$staging" cmake --install "$dir"
(cd "$staging" && find . -type f -o -type l | sort)
TARNWICK_INSTALL_ROOT="$staging" ctest --test-dir "$dir" -L installed --output-on-failure

echo "== Debian packages"
debs=("$dir"/packages/*.deb)
for deb in "${debs[@]}"; do
  dpkg-deb --field "$deb" Package Version Depends Recommends
  dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print "  " $0 }'
done

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: the packages are built but not installed here."
  exit 0
fi
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q 'install ok installed'; then
  echo "Tarnwick TCP packages are already installed on this machine; they are left alone." >&2
  exit 1
fi
echo "== The packages installed into this machine"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}"
TARNWICK_INSTALL_ROOT= ctest --test-dir "$dir" -L installed --output-on-failure

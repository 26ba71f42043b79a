#!/usr/bin/env bash
# Installs what is missing on Debian 12, builds, and then runs the suite or its tests.
#   scripts/setup.sh run     start an agent and the console on this machine, connected (the default;
#                            see scripts/run-local.sh)
#   scripts/setup.sh test    build and run every test
#   scripts/setup.sh build   only install and build
#   scripts/setup.sh package build the packaged variant in build-packaged and its Debian packages
#                            (build-packaged/packages/*.deb; see scripts/check-packaged.sh)
# Environment: BUILD_DIR (default build), JOBS (default: all cores).
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

packages=(
  build-essential cmake ninja-build git pkg-config ca-certificates
  qt6-base-dev qt6-base-dev-tools
  nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev libssl-dev
  libxcb1-dev libxcb-screensaver0-dev libxcb-xtest0-dev libxcb-res0-dev libxcb-image0-dev
  libsecret-1-dev
  libqt6svg6 qt6-image-formats-plugins fonts-noto-color-emoji
  xvfb xauth sqlite3
)
# CPack's Debian generator reads the programs' library needs with dpkg-shlibdeps and file.
package_packages=(dpkg-dev file)
test_packages=(
  g++-mingw-w64-x86-64 gnome-keyring dbus dbus-x11 clang-format
)

install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Run as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$jobs"
}

# Tests that need an X display get one from Xvfb; the rest run offscreen.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x800x24" "$@"; fi
}

case "$mode" in
  build)
    install_missing "${packages[@]}"
    configure_and_build "$build_dir"
    ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    configure_and_build "$build_dir"
    with_display ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 600
    ;;
  package)
    install_missing "${packages[@]}" "${package_packages[@]}"
    packaged_dir=${PACKAGED_BUILD_DIR:-$root/build-packaged}
    cmake -S "$root" -B "$packaged_dir" -G Ninja -DTARNWICK_PACKAGED=ON -DTARNWICK_BUILD_BENCH=OFF
    cmake --build "$packaged_dir" --parallel "$jobs" --target packaged_programs
    rm -rf "$packaged_dir/packages"
    cpack --config "$packaged_dir/CPackConfig.cmake" -B "$packaged_dir/packages"
    ls "$packaged_dir"/packages/*.deb
    ;;
  run)
    install_missing "${packages[@]}"
    configure_and_build "$build_dir"
    exec "$root/scripts/run-local.sh" "$build_dir"
    ;;
  *)
    echo "usage: $0 [run|test|build|package]" >&2
    exit 2
    ;;
esac

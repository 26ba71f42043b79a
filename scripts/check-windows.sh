#!/usr/bin/env bash
# Compiles every non-test source for Windows with the mingw-w64 cross compiler (syntax only, against
# the host's Qt headers): the Win32 implementations of the portable layer, and every portable source
# of protocol/, platform/, agent/ and server/ with the definitions its host build uses.
#   scripts/check-windows.sh [BUILD_DIR]    (default build; it must have been configured)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-${BUILD_DIR:-$root/build}}
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++-posix not found (package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
commands=$build_dir/compile_commands.json
if [ ! -f "$commands" ]; then
  echo "$commands not found: configure the build first" >&2
  exit 1
fi

# Header-only libraries of the host, without the host's C library headers beside them.
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT
for h in nlohmann SQLiteCpp sqlite3.h sqlite3ext.h; do
  [ -e "/usr/include/$h" ] && ln -s "/usr/include/$h" "$stub/$h"
done
# OpenSSL keeps its configuration headers in the multiarch folder.
mkdir "$stub/openssl"
for h in /usr/include/openssl/* /usr/include/*-linux-gnu/openssl/*; do
  [ -e "$h" ] && ln -sf "$h" "$stub/openssl/$(basename "$h")"
done
qt_include=$(dirname "$(dirname "$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' | head -1)")")/qt6
qt_flags=(-isystem "$qt_include")
for module in QtCore QtGui QtWidgets QtNetwork; do
  qt_flags+=(-isystem "$qt_include/$module")
done
common=(-std=c++20 -fsyntax-only -Wall -Wno-unknown-pragmas -DUNICODE -D_UNICODE -I"$root" "${qt_flags[@]}" -isystem "$stub")

jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
list=$stub/checks
: >"$list"
check() {
  local file=$1; shift
  printf '%q ' "$cxx" "${common[@]}" "$@" "$file" >>"$list"
  printf '\n' >>"$list"
}

# Windows implementations: never part of the host build. WINDOWS_CHECK_EXTRA adds files (CI adds a
# deliberate violation to see the check fail).
for f in "$root"/platform/*_win.cpp ${WINDOWS_CHECK_EXTRA:-}; do
  check "$f"
done

# Portable sources, with the host build's definitions and generated includes.
while IFS= read -r line; do
  line=${line#*\"command\": \"}
  line=${line%\",}
  line=${line//\\\\/\\}
  line=${line//\\\"/\"}
  file=${line##* }
  case "$file" in
    "$root"/protocol/*|"$root"/platform/*|"$root"/agent/*|"$root"/server/*) ;;
    *) continue ;;
  esac
  case "$file" in *_linux.cpp) continue ;; esac
  eval "words=($line)"
  flags=()
  for w in "${words[@]}"; do
    case "$w" in
      -D*) flags+=("$w") ;;
      -I"$build_dir"/*) flags+=("$w") ;;
    esac
  done
  check "$file" "${flags[@]}"
done < <(grep '"command":' "$commands")

# One compile per line, in parallel; each failure prints its file and its diagnostics.
echo "Checking $(wc -l <"$list") sources for Windows"
status=0
xargs -P "$jobs" -d '\n' -n 1 bash -c 'f=${0% }; f=${f##* }; out=$(eval "$0" 2>&1) || { printf "FAILED: %s\n%s\n" "$f" "$out"; exit 1; }; [ -z "$out" ] || printf "%s\n%s\n" "$f" "$out"' <"$list" || status=1
[ $status -eq 0 ] && echo "Every source compiles for Windows"
exit $status

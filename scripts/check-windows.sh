#!/usr/bin/env bash
# Compiles the Windows implementations of the portable layer with the mingw-w64 cross compiler.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
files=("$root"/platform/*_win.cpp "$root/platform/socket.cpp")
status=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  echo "  $(basename "$f")"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wno-unknown-pragmas -DUNICODE -D_UNICODE -I"$root" "$f" || status=1
done
exit $status

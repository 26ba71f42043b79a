#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a fixed time on a copy of its seeds.
#   scripts/run-fuzzers.sh [SECONDS]   (default 30 per harness; the harnesses run side by side)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target fuzz --parallel "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for seeds in "$root"/tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  mkdir -p "$work/$name"
  cp "$seeds"* "$work/$name/"
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$build_dir/tests/fuzz/$name" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1 ) &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "  ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$') inputs, no failure"
  else
    echo "  ${names[$i]}: FAILED" >&2
    tail -40 "$work/${names[$i]}.log" >&2
    status=1
  fi
done
exit $status

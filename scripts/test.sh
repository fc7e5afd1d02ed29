#!/usr/bin/env bash
# Builds the normal and the sanitizer configuration and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
for cfg in build:OFF build-asan:ON; do
  dir=${cfg%%:*}
  san=${cfg##*:}
  cmake -S . -B "$dir" -DTROV_SANITIZE="$san" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ( cd "$dir" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" --timeout 900 )
done

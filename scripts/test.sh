#!/usr/bin/env bash
# Builds the normal (Release, as packagers build) and the sanitizer
# configuration with warnings as errors and runs every test in both, after
# the build options' own checks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/check_build_options.sh
for cfg in build:OFF:Release build-asan:ON:RelWithDebInfo; do
  IFS=: read -r dir san type <<<"$cfg"
  cmake -S . -B "$dir" -DTROV_SANITIZE="$san" -DTROV_WERROR=ON -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ( cd "$dir" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" --timeout 900 )
done

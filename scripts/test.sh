#!/usr/bin/env bash
# Builds the normal (Release, as packagers build) and the sanitizer
# configuration with warnings as errors and runs every test in both, after
# the build options' own checks; installs and packages the normal build and
# checks what got installed; then short libFuzzer runs, whose logs must
# stay small (the targets' messages are kept out of them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/check_build_options.sh
for cfg in build:OFF:Release build-asan:ON:RelWithDebInfo; do
  IFS=: read -r dir san type <<<"$cfg"
  cmake -S . -B "$dir" -DBUILD_TESTING=ON -DTROV_SANITIZE="$san" -DTROV_WERROR=ON -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ( cd "$dir" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" --timeout 900 )
done
bash scripts/check_install.sh build
if command -v clang++ >/dev/null; then
  FUZZ_FILE_LIMIT_KB=1024 bash fuzz/run_libfuzzer.sh vexamin,header,xheader,rmt_reply,list,extract,text 5
else
  echo "clang++ is not installed: libFuzzer runs skipped"
fi

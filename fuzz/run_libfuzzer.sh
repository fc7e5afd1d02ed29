#!/usr/bin/env bash
# Builds vexamin's fuzz target with clang's libFuzzer (ASan + UBSan) and runs
# it for the given number of seconds (default 180), seeded with archives that
# tar writes. Usage: fuzz/run_libfuzzer.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/vexamin-fuzz.XXXXXX)
trap 'rm -rf "$out"' EXIT

# build_info.h is not needed by the checker itself.
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc fuzz/vexamin_fuzz.cpp src/vexamin/archive_check.cpp src/vexamin/block_reader.cpp \
  src/vexamin/header_checks.cpp src/driver/messages.cpp -o "$out/vexamin_libfuzzer"

mkdir -p "$out/corpus" "$out/tree/d"
printf 'data\n' > "$out/tree/d/f"
ln -s f "$out/tree/d/l"
if command -v tar >/dev/null; then
  for fmt in ustar gnu pax v7; do tar -C "$out/tree" --format=$fmt -cf "$out/corpus/$fmt.tar" d; done
fi
# The checker prints its notices on standard error, so keep the log for the verdict.
set +e
"$out/vexamin_libfuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/log" 2>&1
rc=$?
set -e
grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$out/log" | tail -2
if [ $rc -ne 0 ]; then
  grep -E -A30 'ERROR|runtime error|deadly signal|timeout' "$out/log" | head -60
  mkdir -p /tmp/vexamin-fuzz-crashes && cp "$out"/crash-* "$out"/timeout-* "$out"/leak-* /tmp/vexamin-fuzz-crashes/ 2>/dev/null || true
  echo "libFuzzer failed (status $rc); inputs in /tmp/vexamin-fuzz-crashes" >&2
  exit $rc
fi
echo "libFuzzer ran ${seconds}s clean"

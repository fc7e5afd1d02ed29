#!/usr/bin/env bash
# Builds vexamin's fuzz target with clang's libFuzzer (ASan + UBSan) and runs
# it for the given number of seconds (default 180), seeded with archives that
# tar writes. Usage: fuzz/run_libfuzzer.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
defs=()
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/vexamin-fuzz.XXXXXX)
trap 'rm -rf "$out"' EXIT

# The library's sources, instrumented like the target (the checker needs the
# shared checksum, which pulls in the settings and format tables).
mkdir -p "$out/gen"
sed -e 's/@TROV_CPU@/fuzz/' -e 's/@TROV_VENDOR@/pc/' -e 's/@TROV_OS@/linux-gnu/' \
  src/driver/build_info.h.in > "$out/gen/build_info.h"
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_main.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp' | sort)
libs=()
if echo 'int main(){}' | clang++ -x c++ - -lacl -o "$out/acl-probe" 2>/dev/null; then
  libs+=(-lacl)
  defs+=(-DTROV_HAVE_LIBACL=1)
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I"$out/gen" "${defs[@]}" fuzz/vexamin_fuzz.cpp "${sources[@]}" "${libs[@]}" -o "$out/vexamin_libfuzzer"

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

#!/usr/bin/env bash
# Builds the extended header parser's fuzz target with clang's libFuzzer
# (ASan + UBSan) and runs it for the given number of seconds (default 180),
# seeded with the extended headers that GNU tar and bsdtar write.
# Usage: fuzz/run_xheader_libfuzzer.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/xheader-fuzz.XXXXXX)
trap 'rm -rf "$out"' EXIT

mkdir -p "$out/gen"
sed -e 's/@TROV_CPU@/fuzz/' -e 's/@TROV_VENDOR@/pc/' -e 's/@TROV_OS@/linux-gnu/' \
  src/driver/build_info.h.in > "$out/gen/build_info.h"
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_main.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp' | sort)
libs=()
defs=()
if echo 'int main(){}' | clang++ -x c++ - -lacl -o "$out/acl-probe" 2>/dev/null; then
  libs+=(-lacl)
  defs+=(-DTROV_HAVE_LIBACL=1)
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I"$out/gen" "${defs[@]}" fuzz/xheader_fuzz.cpp "${sources[@]}" "${libs[@]}" -o "$out/xheader_libfuzzer"

# Seeds: the data of the first extended header of peer archives.
mkdir -p "$out/corpus" "$out/tree/$(printf 'd%.0s' {1..120})"
printf 'data\n' > "$out/tree/f"
touch -d '1969-07-20 20:17:40.5' "$out/tree/f"
n=0
seed() {
  python3 - "$1" "$out/corpus/seed$n" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read()
size = int(a[124:136].split(b'\0')[0].strip() or b'0', 8)
open(sys.argv[2], 'wb').write(a[512:512 + size])
PY
  n=$((n + 1))
}
if command -v tar >/dev/null; then
  tar -C "$out/tree" --format=posix -cf "$out/p.tar" . && seed "$out/p.tar"
fi
if command -v bsdtar >/dev/null; then
  bsdtar -C "$out/tree" --format=pax -cf "$out/b.tar" . && seed "$out/b.tar"
fi
set +e
"$out/xheader_libfuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/log" 2>&1
rc=$?
set -e
grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$out/log" | tail -2
if [ $rc -ne 0 ]; then
  grep -E -A30 'ERROR|runtime error|deadly signal|timeout' "$out/log" | head -60
  mkdir -p /tmp/xheader-fuzz-crashes && cp "$out"/crash-* "$out"/timeout-* "$out"/leak-* /tmp/xheader-fuzz-crashes/ 2>/dev/null || true
  echo "libFuzzer failed (status $rc); inputs in /tmp/xheader-fuzz-crashes" >&2
  exit $rc
fi
echo "libFuzzer ran ${seconds}s clean"

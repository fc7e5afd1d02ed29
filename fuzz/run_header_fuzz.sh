#!/usr/bin/env bash
# Builds the header recognition fuzz target with clang's libFuzzer (ASan +
# UBSan) and runs it for the given number of seconds (default 180), seeded
# with archives that GNU tar and bsdtar write.
# Usage: fuzz/run_header_fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
out=$(mktemp -d /tmp/header-fuzz.XXXXXX)
trap 'rm -rf "$out"' EXIT

mkdir -p "$out/gen"
sed -e 's/@TROV_CPU@/fuzz/' -e 's/@TROV_VENDOR@/pc/' -e 's/@TROV_OS@/linux-gnu/' \
  src/driver/build_info.h.in > "$out/gen/build_info.h"
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_main.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp' | sort)
defs=() libs=()
if echo 'int main(){}' | clang++ -x c++ - -lacl -o "$out/acl-probe" 2>/dev/null; then
  libs+=(-lacl)
  defs+=(-DTROV_HAVE_LIBACL=1)
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I"$out/gen" "${defs[@]}" fuzz/header_fuzz.cpp "${sources[@]}" "${libs[@]}" -o "$out/header_fuzz"

# Seeds: small trees in every peer format, each with an options byte.
mkdir -p "$out/corpus" "$out/tree/d"
printf 'data\n' > "$out/tree/d/f"
head -c 3000 /dev/urandom > "$out/tree/d/g"
ln -s f "$out/tree/d/l"
ln "$out/tree/d/f" "$out/tree/d/h"
for fmt in v7 oldgnu gnu ustar posix; do
  command -v tar >/dev/null && tar -C "$out/tree" --format=$fmt -b 1 -cf "$out/corpus/gnu-$fmt.tar" d
done
for fmt in ustar pax v7; do
  command -v bsdtar >/dev/null && bsdtar -C "$out/tree" --format=$fmt -cf "$out/corpus/bsd-$fmt.tar" d 2>/dev/null || true
done
for f in "$out"/corpus/*.tar; do printf '\x03' >> "$f"; done

set +e
ASAN_OPTIONS=detect_leaks=0 "$out/header_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -close_fd_mask=2 -artifact_prefix="$out/" "$out/corpus" >"$out/log" 2>&1
rc=$?
set -e
grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$out/log" | tail -2
if [ $rc -ne 0 ]; then
  grep -E -A30 'ERROR|runtime error|deadly signal|timeout' "$out/log" | head -60
  mkdir -p /tmp/header-fuzz-crashes && cp "$out"/crash-* "$out"/timeout-* "$out"/oom-* /tmp/header-fuzz-crashes/ 2>/dev/null || true
  echo "libFuzzer failed (status $rc); inputs in /tmp/header-fuzz-crashes" >&2
  exit $rc
fi
echo "libFuzzer ran ${seconds}s clean"

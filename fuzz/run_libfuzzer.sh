#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer (ASan + UBSan) over the whole
# library and runs it for the given number of seconds (default 180), seeded
# with what the peer archivers write.
# Usage: fuzz/run_libfuzzer.sh vexamin|header|xheader [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run_libfuzzer.sh vexamin|header|xheader [SECONDS]}
seconds=${2:-180}
[ -f "fuzz/${target}_fuzz.cpp" ] || { echo "no fuzz target '$target'" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
out=$(mktemp -d "/tmp/${target}-fuzz.XXXXXX")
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
  -Isrc -I"$out/gen" "${defs[@]}" "fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" -o "$out/fuzzer"

# The first extended header's data of a peer archive.
xheader_seed() {
  python3 - "$1" "$2" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read()
size = int(a[124:136].split(b'\0')[0].strip() or b'0', 8)
open(sys.argv[2], 'wb').write(a[512:512 + size])
PY
}

mkdir -p "$out/corpus" "$out/tree/d"
printf 'data\n' > "$out/tree/d/f"
head -c 3000 /dev/urandom > "$out/tree/d/g"
ln -s f "$out/tree/d/l"
ln "$out/tree/d/f" "$out/tree/d/h"
extra=()
case $target in
vexamin)
  for fmt in ustar gnu pax v7; do tar -C "$out/tree" --format=$fmt -cf "$out/corpus/$fmt.tar" d; done
  ;;
header)
  for fmt in v7 oldgnu gnu ustar posix; do tar -C "$out/tree" --format=$fmt -b 1 -cf "$out/corpus/gnu-$fmt.tar" d; done
  for fmt in ustar pax v7; do bsdtar -C "$out/tree" --format=$fmt -cf "$out/corpus/bsd-$fmt.tar" d 2>/dev/null || true; done
  # Each input carries an options byte at its end.
  for f in "$out"/corpus/*.tar; do printf '\x03' >> "$f"; done
  extra=(-close_fd_mask=2)
  ;;
xheader)
  mkdir -p "$out/tree/$(printf 'd%.0s' {1..120})"
  touch -d '1969-07-20 20:17:40.5' "$out/tree/d/f"
  tar -C "$out/tree" --format=posix -cf "$out/p.tar" . && xheader_seed "$out/p.tar" "$out/corpus/gnu"
  bsdtar -C "$out/tree" --format=pax -cf "$out/b.tar" . && xheader_seed "$out/b.tar" "$out/corpus/bsd"
  ;;
esac

set +e
ASAN_OPTIONS=detect_leaks=0 "$out/fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  "${extra[@]}" -artifact_prefix="$out/" "$out/corpus" >"$out/log" 2>&1
rc=$?
set -e
grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$out/log" | tail -2
if [ $rc -ne 0 ]; then
  grep -E -A30 'ERROR|runtime error|deadly signal|timeout' "$out/log" | head -60
  keep="/tmp/${target}-fuzz-crashes"
  mkdir -p "$keep" && cp "$out"/crash-* "$out"/timeout-* "$out"/leak-* "$out"/oom-* "$keep"/ 2>/dev/null || true
  echo "libFuzzer failed (status $rc); inputs in $keep" >&2
  exit $rc
fi
echo "libFuzzer ran ${seconds}s clean"

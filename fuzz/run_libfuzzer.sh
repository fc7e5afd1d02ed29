#!/usr/bin/env bash
# Builds fuzz targets with clang's libFuzzer (ASan + UBSan) over the whole
# library and runs each for the given number of seconds (default 180),
# seeded with what the peer archivers write.
# Usage: fuzz/run_libfuzzer.sh TARGET[,TARGET...] [SECONDS]
#   (vexamin, header, xheader, rmt_reply, list, extract, text)
# Every file of a run is removed at its end (failing inputs are kept in
# $TMPDIR/TARGET-fuzz-crashes), and none may grow past FUZZ_FILE_LIMIT_KB
# (default 65536): the run fails instead of filling the disk.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: fuzz/run_libfuzzer.sh vexamin|header|xheader|rmt_reply|list|extract|text[,...] [SECONDS]"
IFS=, read -r -a targets <<<"${1:?$usage}"
seconds=${2:-180}
file_limit_kb=${FUZZ_FILE_LIMIT_KB:-65536}
for target in "${targets[@]}"; do
  [ -f "fuzz/${target}_fuzz.cpp" ] || { echo "no fuzz target '$target'" >&2; exit 2; }
done
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
tmp=${TMPDIR:-/tmp}
out=$(mktemp -d "$tmp/trov-fuzz.XXXXXX")
trap 'rm -rf "$out"' EXIT

mkdir -p "$out/gen" "$out/obj"
sed -e 's/@TROV_CPU@/fuzz/' -e 's/@TROV_VENDOR@/pc/' -e 's/@TROV_OS@/linux-gnu/' -e 's/@TROV_VERSION_TEXT@/fuzz/' \
  src/driver/build_info.h.in > "$out/gen/build_info.h"
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_main.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp' | sort)
defs=() libs=()
if echo 'int main(){}' | clang++ -x c++ - -lacl -o "$out/acl-probe" 2>/dev/null; then
  libs+=(-lacl)
  defs+=(-DTROV_HAVE_LIBACL=1)
fi
# The library once for all targets, its files in parallel.
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -Isrc -I"$out/gen" "${defs[@]}")
compile() {  # SOURCE...: one object each in $out/obj
  printf '%s\n' "$@" |
    xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} \
      sh -c 'o="$1/obj/$(echo "$0" | tr / _).o"; shift; clang++ "$@" -c "$0" -o "$o"' {} "$out" "${flags[@]}"
}
mains=()
for target in "${targets[@]}"; do mains+=("fuzz/${target}_fuzz.cpp"); done
compile "${sources[@]}" "${mains[@]}"
for target in "${targets[@]}"; do mv "$out/obj/fuzz_${target}_fuzz.cpp.o" "$out/${target}.o"; done
for target in "${targets[@]}"; do
  clang++ -fsanitize=fuzzer,address,undefined "$out/${target}.o" "$out"/obj/*.o "${libs[@]}" -o "$out/${target}"
done
rm -rf "$out/obj" "$out"/*.o

mkdir -p "$out/tree/d"
printf 'data\n' > "$out/tree/d/f"
head -c 3000 /dev/urandom > "$out/tree/d/g"
ln -s f "$out/tree/d/l"
ln "$out/tree/d/f" "$out/tree/d/h"
# Sparse: data in five places with holes between.
python3 -c 'import sys
with open(sys.argv[1], "wb") as f:
    for i in range(5): f.seek(i * 8192); f.write(b"x" * 300)
    f.truncate(5 * 8192 + 1000)' "$out/tree/s"

# The first extended header's data of a peer archive.
xheader_seed() {
  python3 - "$1" "$2" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read()
size = int(a[124:136].split(b'\0')[0].strip() or b'0', 8)
open(sys.argv[2], 'wb').write(a[512:512 + size])
PY
}

seed() {  # TARGET CORPUS
  local corpus=$2
  case $1 in
  vexamin)
    for fmt in ustar gnu pax v7; do tar -C "$out/tree" --format=$fmt -cf "$corpus/$fmt.tar" d; done
    ;;
  header | list | extract)
    for fmt in v7 oldgnu gnu ustar posix; do tar -C "$out/tree" --format=$fmt -b 1 -cf "$corpus/gnu-$fmt.tar" d; done
    for fmt in ustar pax v7; do bsdtar -C "$out/tree" --format=$fmt -cf "$corpus/bsd-$fmt.tar" d 2>/dev/null || true; done
    for v in 0.0 0.1 1.0; do
      tar -C "$out/tree" --format=posix --sparse-version=$v -S -b 1 -cf "$corpus/sparse-$v.tar" s
    done
    tar -C "$out/tree" --format=gnu -S -b 1 -cf "$corpus/sparse-gnu.tar" s
    tar -C "$out/tree" --format=gnu -M -L 2 -b 1 -f "$corpus/mv1.tar" -f "$corpus/mv2.tar" -cf "$corpus/mv3.tar" d/g </dev/null
    for fmt in bin odc newc crc; do
      (cd "$out/tree" && find d | cpio -o -H $fmt >"$corpus/cpio-$fmt.cpio" 2>/dev/null) || true
    done
    # Each input carries an options byte at its end.
    for f in "$corpus"/*; do printf '\x03' >> "$f"; done
    ;;
  xheader)
    mkdir -p "$out/x/d" "$out/x/$(printf 'd%.0s' {1..120})"
    printf 'data\n' > "$out/x/d/f"
    touch -d '1969-07-20 20:17:40.5' "$out/x/d/f"
    tar -C "$out/x" --format=posix -cf "$out/p.tar" . && xheader_seed "$out/p.tar" "$corpus/gnu"
    bsdtar -C "$out/x" --format=pax -cf "$out/b.tar" . && xheader_seed "$out/b.tar" "$corpus/bsd"
    ;;
  text)
    # The kind in the first byte, then parts separated by NUL.
    printf '\0*.c!{a!b}#x\0src/main.c' > "$corpus/pattern"
    printf '\1/\\(.*\\)\\.c/&_\\1.o/gp\0dir/file.c' > "$corpus/subst"
    printf '\2-name\0*.c\0-o\0(\0-type\0d\0-mtime\0+3\0)\0!\0-perm\0-644\0-chmod\0u+x\0src/x.c' > "$corpus/find"
    printf '\3archive0=/dev/rmt/0 20 0 N\narchive1=/dev/rmt/1h 126 1200000 y\nTROV_FIFOSIZE=10m\n' > "$corpus/defaults"
    # Counts that once overflowed while they were multiplied out.
    printf '\2-mtime\0+3222222222222222222d\0x' > "$corpus/timespec"
    printf '\3archive0=/x 126012000000000m 0\n' > "$corpus/size"
    printf '\2-perm\0-6400000000000000000000000000000644\0x' > "$corpus/perm"
    ;;
  rmt_reply)
    # Reads of 10240 bytes, 64 bytes per read of the connection.
    printf '\x28\x00\x40A10240\n' > "$corpus/read" && head -c 10240 "$out/tree/d/g" >> "$corpus/read" || true
    printf '\x28\x00\x40A3\nabcE5\nInput/output error\nA0\nF28\nNo space left on device\n' > "$corpus/mixed"
    ;;
  esac
}

run() {  # TARGET: fuzzes it in its own directory, removed afterwards
  local target=$1 dir=$out/run-$1
  mkdir -p "$dir/corpus"
  seed "$target" "$dir/corpus"
  # The targets' own messages (warnings on every odd input) would fill the
  # log: -close_fd_mask=3 closes their standard output and error, while
  # libFuzzer and the sanitizers keep reporting on a duplicate of it.
  # The extraction target becomes nobody when started by root.
  if [ "$target" = extract ] && [ "$(id -u)" = 0 ]; then
    chmod 755 "$out"
    chown -R 65534:65534 "$dir"
  fi
  local rc=0
  ( ulimit -f "$file_limit_kb"
    ASAN_OPTIONS=detect_leaks=0 exec "$out/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -close_fd_mask=3 -artifact_prefix="$dir/" "$dir/corpus" ) >"$dir/log" 2>&1 || rc=$?
  echo "$target: $(grep -E '^Done [0-9]+ runs' "$dir/log" || echo 'not done'); log $(stat -c %s "$dir/log") bytes," \
    "corpus $(find "$dir/corpus" -type f | wc -l) files, $(du -sk "$dir/corpus" | cut -f1) KiB"
  if [ $rc -ne 0 ]; then
    grep -E -A30 'ERROR|runtime error|deadly signal|timeout' "$dir/log" | head -60 || true
    [ "$(stat -c %s "$dir/log")" -lt $((file_limit_kb * 1024)) ] || echo "$target: the log reached ${file_limit_kb} KiB" >&2
    local keep="$tmp/${target}-fuzz-crashes"
    rm -rf "$keep"
    mkdir -p "$keep" && cp "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-* "$keep"/ 2>/dev/null || true
    echo "$target: libFuzzer failed (status $rc); inputs in $keep" >&2
  fi
  rm -rf "$dir"
  return $rc
}

status=0
for target in "${targets[@]}"; do
  run "$target" || status=$?
done
[ $status -ne 0 ] || echo "libFuzzer ran ${seconds}s clean: ${targets[*]}"
exit $status

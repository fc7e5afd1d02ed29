#!/usr/bin/env bash
# Times vexamin checking a 2 GiB ustar archive against `cat` reading it to
# /dev/null (file in the page cache, best of 3 runs each), and prints the ratio.
# Usage: bench/vexamin_bench.sh [VEXAMIN_BINARY] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
vexamin=${1:-build/vexamin}
mib=${2:-2048}
[ -x "$vexamin" ] || { echo "no vexamin binary at $vexamin (build first)" >&2; exit 1; }
archive=$(mktemp /tmp/vexamin-bench.XXXXXX.tar)
trap 'rm -f "$archive"' EXIT

# Members of mixed sizes, from empty files to 16 MiB, with ustar headers
# built here so that the archive is compliant.
python3 - "$archive" "$mib" <<'PY'
import sys
path, limit = sys.argv[1], int(sys.argv[2]) << 20
sizes = [0, 100, 4096, 10000, 65536, 1 << 20, 16 << 20]
chunk = bytes(range(256)) * 4096  # 1 MiB

def header(name, size):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b"0000644\0"
    b[108:116] = b"0001750\0"
    b[116:124] = b"0000144\0"
    b[124:136] = b"%011o\0" % size
    b[136:148] = b"14000000000\0"
    b[156:157] = b"0"
    b[257:265] = b"ustar\x0000"
    b[265:269] = b"user"
    b[297:302] = b"group"
    b[329:345] = b"0000000\0" * 2
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\0 " % sum(b)
    return bytes(b)

total, i = 0, 0
with open(path, "wb") as f:
    while total < limit:
        size = sizes[i % len(sizes)]
        f.write(header(b"dir%d/file%d" % (i // 1000, i), size))
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
        f.write(bytes(-size % 512))
        total += 512 + (size + 511) // 512 * 512
        i += 1
    f.write(bytes(10240))
print(f"archive: {i} members, {total >> 20} MiB", file=sys.stderr)
PY

cat "$archive" > /dev/null  # into the page cache
# best MODE CMD...: MODE "file" reads the archive as standard input, "pipe" through cat.
best() {
  local mode=$1 best=""
  shift
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    if [ "$mode" = file ]; then
      "$@" < "$archive" > /dev/null 2>&1 || true
    else
      cat "$archive" | "$@" > /dev/null 2>&1 || true
    fi
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 $best" | awk '{d=$2-$1; if ($3=="" || d<$3) print d; else print $3}')
  done
  echo "$best"
}
verdict=$("$vexamin" < "$archive" | tail -1 || true)
echo "verdict: $verdict"
bytes=$(stat -c %s "$archive")
for mode in file pipe; do
  t_cat=$(best $mode cat)
  t_vex=$(best $mode "$vexamin")
  awk -v m="$mode" -v c="$t_cat" -v v="$t_vex" -v b="$bytes" 'BEGIN {
    printf "%s: cat %.3f s (%.0f MiB/s), vexamin %.3f s (%.0f MiB/s), ratio vexamin/cat %.2f\n",
      m, c, b / c / 1048576, v, b / v / 1048576, v / c }'
done

#!/usr/bin/env bash
# Listing speed: trov -t and -tv against GNU tar and bsdtar on the same two
# archives (written by GNU tar in ustar format to regular files): one of
# 30,000 small members and one of 2 GiB in five large members. Prints the
# median times and trov's ratio to the faster peer (below 1: trov faster).
# Usage: bench/list_bench.sh [TROV_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=list
bench_positional "${1:-}" "${2:-}" hyperfine tar bsdtar python3

# Deterministic trees: many small source-like files; a few big random ones.
python3 - "$work" <<'PY'
import hashlib, os, sys
work = sys.argv[1]
small = os.path.join(work, "small")
for i in range(30000):
    d = os.path.join(small, f"d{i // 400:03d}", f"s{i // 20 % 20:02d}")
    if i % 20 == 0:
        os.makedirs(d, exist_ok=True)
    size = (i * 2654435761) % 16384 if i % 33 else 0
    line = f"line {i} of a generated source file\n".encode()
    with open(os.path.join(d, f"file{i}.c"), "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])
large = os.path.join(work, "large")
os.makedirs(large)
block = hashlib.shake_256(b"list-bench").digest(1 << 20)
sizes = [700 << 20, 600 << 20, 400 << 20, 300 << 20, (48 << 20) + 1234]
for n, size in enumerate(sizes):
    with open(os.path.join(large, f"big{n}.bin"), "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= len(block)
PY
tar --format=ustar -cf "$work/small.tar" -C "$work/small" .
tar --format=ustar -cf "$work/large.tar" -C "$work/large" .
rm -rf "$work/small" "$work/large"

for name in small large; do
  a="$work/$name.tar"
  cat "$a" > /dev/null
  echo "== $name: $(stat -c %s "$a") bytes, $(tar -tf "$a" | wc -l) members"
  hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/$name.json" \
    -n "trov -t" "$trov -t f=$a" -n "trov -tv" "$trov -tv f=$a" \
    -n "tar -t" "tar -tf $a" -n "tar -tv" "tar -tvf $a" \
    -n "bsdtar -t" "bsdtar -tf $a" -n "bsdtar -tv" "bsdtar -tvf $a" >/dev/null 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 3; }
  python3 - "$work/$name.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for who in ("trov",):
    for mode in ("-t", "-tv"):
        t, g, b = r[f"{who} {mode}"], r[f"tar {mode}"], r[f"bsdtar {mode}"]
        print(f"  {who:7} {mode:3} {t * 1000:8.2f} ms   GNU tar {g * 1000:8.2f} ms   bsdtar {b * 1000:8.2f} ms"
              f"   /gnutar {t / g:5.2f}   /bsdtar {t / b:5.2f}   /faster {t / min(g, b):5.2f}")
PY
done

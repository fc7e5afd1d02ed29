#!/usr/bin/env bash
# Sparse files: creating (-sparse, gnutar format) and extracting a 20 GiB
# file with three data regions (small, then large), trov against GNU tar
# --sparse, side by side in one run. Both must take time by the data, not by
# the apparent size. Prints the median times and trov's ratio to GNU tar
# (below 1: trov faster).
# - "extract": into an empty directory, as a restore does. Each run starts
#   from one: extracting over the file of the run before would have trov
#   remove a file on disk (it syncs what it extracts) and GNU tar one whose
#   data was never written, which is not the same work.
# - "nosync extract": the same with -no-fsync; GNU tar never syncs.
# - "replace": over the same file already on disk (synced before each run,
#   for both), so both remove a file whose blocks are allocated.
# Usage: bench/sparse_bench.sh [TROV_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=sparse
bench_positional "${1:-}" "${2:-}" hyperfine tar python3
# Small regions show the fixed costs, large ones the data rate.
for region in 65536 33554432; do
rm -rf "$work/src" "$work/x"
mkdir "$work/src" "$work/x"
python3 - "$work/src/big" "$region" <<'PY'
import sys
n = int(sys.argv[2])
with open(sys.argv[1], "wb") as f:
    f.truncate(20 << 30)
    for at in (4096, 10 << 30, (20 << 30) - 2 * n):
        f.seek(at)
        f.write((bytes(range(1, 256)) * (n // 255 + 1))[:n])
PY
"$trov" -c -sparse -silent H=gnutar "f=$work/t.tar" "C=$work/src" big 2>/dev/null
tar -cS --format=gnu -f "$work/g.tar" -C "$work/src" big
# Both archives must hold only the data, or the figures compare different work.
for a in "$work/t.tar" "$work/g.tar"; do
  [ "$(stat -c %s "$a")" -lt $((4 * region + 100000)) ] || { echo "$a is not sparse" >&2; exit 3; }
done
echo "== 20 GiB file, 3 regions of $((region / 1024)) KiB; archives $(stat -c %s "$work/t.tar") / $(stat -c %s "$work/g.tar") bytes"
fresh="sh -c 'rm -rf $work/x && mkdir $work/x'"
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/sparse.json" \
  -n "trov create" "$trov -c -sparse -silent H=gnutar f=$work/t.tar C=$work/src big" \
  -n "tar create" "tar -cS --format=gnu -f $work/g.tar -C $work/src big" >/dev/null 2>"$work/sparse.err" ||
  { cat "$work/sparse.err" >&2; exit 3; }
hyperfine --warmup 2 --runs "$runs" -N --prepare "$fresh" --export-json "$work/extract.json" \
  -n "trov extract" "$trov -x -U f=$work/t.tar C=$work/x" \
  -n "nosync extract" "$trov -x -U -no-fsync f=$work/t.tar C=$work/x" \
  -n "tar extract" "tar -xS -f $work/g.tar -C $work/x" >/dev/null 2>"$work/sparse.err" ||
  { cat "$work/sparse.err" >&2; exit 3; }
hyperfine --warmup 2 --runs "$runs" -N --prepare sync --export-json "$work/replace.json" \
  -n "trov replace" "$trov -x -U f=$work/t.tar C=$work/x" \
  -n "tar replace" "tar -xS -f $work/g.tar -C $work/x" >/dev/null 2>"$work/sparse.err" ||
  { cat "$work/sparse.err" >&2; exit 3; }
python3 - "$work"/{sparse,extract,replace}.json <<'PY'
import json, sys
r = {x["command"]: x["median"] for f in sys.argv[1:] for x in json.load(open(f))["results"]}
for op in ("create", "extract", "replace"):
    g = r[f"tar {op}"]
    for who in (f"trov {op}", f"nosync {op}"):
        if who not in r:
            continue
        t = r[who]
        print(f"  {who:16} {t * 1000:8.2f} ms   GNU tar {g * 1000:8.2f} ms   /gnutar {t / g:5.2f}")
PY
done

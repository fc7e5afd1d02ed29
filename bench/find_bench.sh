#!/usr/bin/env bash
# trov -c -find against `find ... -print0 | tar --null -T - -cf` on one
# generated tree, side by side with hyperfine in one run: the whole tree,
# and only the '*.c' files newer than a reference file. Prints the median
# seconds and trov's ratio (below 1: trov faster). A benchmark to read,
# not a test.
#
# Usage: bench/find_bench.sh [-t TROV] [-s SCALE] [-r RUNS] [-w WORKDIR]
#   The tree is the "small" profile of bench/compare.sh (30000 x SCALE
#   files), from $MKTREE (default ../shared/bench/mktree) when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=find usage_end=11 runs=10
bench_options "$@"
gnutar=${GNUTAR:-tar}
bench_need hyperfine python3 find "$gnutar"
bench_trov
export LC_ALL=C.UTF-8
bench_workdir
src=$work/src
bench_source_tree "$src" bytes ch
# The reference falls in the middle of the files' times.
ref=$work/ref
touch -r "$(find "$src" -type f | sort | sed -n '2000p')" "$ref"

A=$work/a.tar
time_pair() {  # name, trov command, peer command
  sync
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$1.json" \
    --prepare "rm -f $A" "$2" --prepare "rm -f $A" "$3" >/dev/null 2>"$work/$1.err" ||
    { echo "find_bench.sh: $1 failed:" >&2; cat "$work/$1.err" >&2; exit 3; }
}
time_pair all "cd $src && $trov -c -no-fsync f=$A -find . -true" \
  "cd $src && find . -print0 | $gnutar --null --no-recursion -T - -cf $A"
time_pair selected "cd $src && $trov -c -no-fsync f=$A -find . -name '*.c' -newer $ref" \
  "cd $src && find . -name '*.c' -newer $ref -print0 | $gnutar --null --no-recursion -T - -cf $A"

python3 - "$work" "$scale" <<'PY'
import json, os, statistics, sys
work, scale = sys.argv[1:]
print(f"trov -c -find against find | tar -T -: scale {scale}")
print(f"{'median s':10}{'trov':>9}{'find|tar':>10}{'ratio':>8}")
for name in ("all", "selected"):
    t, g = (statistics.median(r["times"]) for r in json.load(open(os.path.join(work, name + ".json")))["results"])
    print(f"{name:10}{t:9.3f}{g:10.3f}{t / g:8.2f}")
PY

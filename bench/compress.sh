#!/usr/bin/env bash
# trov -c -z and -x -z against GNU tar czf and xzf (both call gzip) on one
# generated tree, timed with hyperfine in one run. Prints the median seconds
# and trov's ratio (below 1: trov faster). With the FIFO the file side and
# gzip overlap. A benchmark to read, not a test: compare ratios.
#
# Usage: bench/compress.sh [-t TROV] [-s SCALE] [-r RUNS] [-w WORKDIR]
#   The tree is N source-like files (N = 30000 x SCALE) from the shared
#   generator named by $MKTREE (default ../shared/bench/mktree) when there
#   is one, else from a small generator of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=compress
bench_options "$@"
gnutar=${GNUTAR:-tar}
bench_need hyperfine python3 gzip "$gnutar"
bench_trov
export LC_ALL=C.UTF-8
bench_workdir
src=$work/src
bench_source_tree "$src" text c

A=$work/a.tgz D=$work/out
fresh_out="chmod -R u+rwx $D 2>/dev/null; rm -rf $D; mkdir $D"
time_pair() {  # name, then preparation and command for trov and for GNU tar
  sync
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$1.json" \
    --prepare "$2" "$3" --prepare "$4" "$5" >/dev/null 2>"$work/$1.err" ||
    { echo "compress.sh: $1 failed:" >&2; cat "$work/$1.err" >&2; exit 3; }
}
time_pair create "rm -f $A.trov" "$trov -c -z f=$A.trov C=$src ." \
  "rm -f $A.gnu" "$gnutar -czf $A.gnu -C $src ."
time_pair extract "$fresh_out" "$trov -x -z -no-fsync f=$A.trov C=$D" \
  "$fresh_out" "$gnutar -xzf $A.gnu -C $D"

python3 - "$work" "$scale" <<'PY'
import json, os, statistics, sys
work, scale = sys.argv[1:]
print(f"trov -z against GNU tar -z: scale {scale}")
print(f"{'median s':10}{'trov':>9}{'gnutar':>9}{'/gnutar':>9}")
for name in ("create", "extract"):
    t, g = (statistics.median(r["times"]) for r in json.load(open(os.path.join(work, name + ".json")))["results"])
    print(f"{name:10}{t:9.3f}{g:9.3f}{t / g:9.2f}")
PY

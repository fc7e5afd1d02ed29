#!/usr/bin/env bash
# trov side by side with GNU cpio and bsdtar on cpio archives of one
# generated tree: create, list (-tv) and extract in odc and in crc, every
# archive a regular file, timed with hyperfine in one run. bsdtar writes no
# crc; in the crc rows it writes and reads newc, the same layout without
# the check. Prints the median seconds and trov's ratio to each peer and
# to the faster one (below 1: trov faster). Compare ratios, not seconds.
#
# Usage: bench/cpio_bench.sh [-t TROV] [-s SCALE] [-r RUNS] [-w WORKDIR]
#   The tree: $MKTREE (default ../shared/bench/mktree) "small" at SCALE
#   (1 = 30,000 files) when there is one, else as many source-like files.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=cpio-bench usage_end=11
bench_options "$@"
bench_need hyperfine python3 cpio bsdtar
bench_trov
export LC_ALL=C.UTF-8
bench_workdir
src=$work/src
bench_source_tree "$src" bytes c

time_scenario() {  # name, then three pairs of preparation and command: trov, GNU cpio, bsdtar
  local name=$1
  sync
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    --prepare "$2" "$3" --prepare "$4" "$5" --prepare "$6" "$7" >/dev/null 2>"$work/$name.err" ||
    { echo "cpio_bench.sh: $name failed:" >&2; cat "$work/$name.err" >&2; exit 3; }
}
A=$work/a D=$work/out
fresh_out="chmod -R u+rwx $D 2>/dev/null; rm -rf $D; mkdir $D"
for fmt in odc crc; do
  peer_fmt=$fmt bsd_fmt=$fmt
  [ "$fmt" = crc ] && bsd_fmt=newc
  time_scenario "$fmt-create" \
    "rm -f $A.trov" "$trov -c H=$fmt f=$A.trov C=$src ." \
    "rm -f $A.cpio" "cd $src && find . | cpio -o --quiet -H $peer_fmt > $A.cpio" \
    "rm -f $A.bsd" "bsdtar --format $bsd_fmt -cf $A.bsd -C $src ."
  time_scenario "$fmt-list" \
    true "$trov -t -v f=$A.trov > $work/l.trov 2>&1" \
    true "cpio -itv --quiet < $A.cpio > $work/l.cpio 2>&1" \
    true "bsdtar -tvf $A.bsd > $work/l.bsd 2>&1"
  time_scenario "$fmt-extract" \
    "$fresh_out" "$trov -x -no-fsync f=$A.trov C=$D" \
    "$fresh_out" "cd $D && cpio -idm --quiet < $A.cpio" \
    "$fresh_out" "bsdtar -xf $A.bsd -C $D"
done

python3 - "$work" "$scale" <<'PY'
import json, os, statistics, sys
work, scale = sys.argv[1:]
print(f"trov against GNU cpio and bsdtar on cpio archives: scale {scale}")
print(f"{'median s':12}{'trov':>9}{'cpio':>9}{'bsdtar':>9}{'/cpio':>9}{'/bsdtar':>9}{'/faster':>9}")
for fmt in ("odc", "crc"):
    for op in ("create", "list", "extract"):
        name = f"{fmt}-{op}"
        t, c, b = (statistics.median(r["times"]) for r in json.load(open(os.path.join(work, name + ".json")))["results"])
        print(f"{name:12}{t:9.3f}{c:9.3f}{b:9.3f}{t / c:9.2f}{t / b:9.2f}{t / min(c, b):9.2f}")
PY

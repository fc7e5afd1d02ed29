#!/usr/bin/env bash
# Update speed: trov -u against GNU tar -u on the same archive (written by
# GNU tar in ustar format to a regular file) of a 30,000-file tree after
# touching 10 of its files, each run on the archive as it was (its size and
# its last two records put back); and
# trov -r against tar -r of one small file. Prints the median times, trov's
# ratio to GNU tar (below 1: trov faster) and the memory of the update
# cache (-debug) for the whole tree and for half of it.
# Usage: bench/update_bench.sh [TROV_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=update
bench_positional "${1:-}" "${2:-}" hyperfine tar python3

bench_numbered_tree "$work/tree"
# Old times for the tree, so that only the touched files are newer.
find "$work/tree" -exec touch -d '2020-01-01 00:00:00' {} +
tar --format=ustar -cf "$work/tree.tar" -C "$work" tree
for i in 0 3000 6000 9000 12000 15000 18000 21000 24000 27000; do
  touch "$work/tree/d$(printf %03d $((i / 400)))/s$(printf %02d $((i / 20 % 20)))/file$i.c"
done
echo extra > "$work/extra"
a="$work/tree.tar" r="$work/run.tar"
cat "$a" > /dev/null
# Both must add exactly the 10 touched files, or the figures compare different work.
for who in trov tar; do
  cp "$a" "$r"
  if [ $who = trov ]; then "$trov" -u -no-statistics "f=$r" "C=$work" tree; else tar -uf "$r" -C "$work" tree; fi
  added=$(( $(tar -tf "$r" | wc -l) - $(tar -tf "$a" | wc -l) ))
  [ "$added" = 10 ] || { echo "$who -u added $added members, not 10" >&2; exit 3; }
done
size=$(stat -c %s "$a")
last=$(( size / 10240 - 2 ))
cp "$a" "$r"
restore="truncate -s $size $r && dd if=$a of=$r bs=10240 skip=$last seek=$last count=2 conv=notrunc status=none"
echo "== $size bytes, $(tar -tf "$a" | wc -l) members, 10 touched"
hyperfine --warmup 2 --runs "$runs" --export-json "$work/update.json" --prepare "$restore" \
  -n "trov -u" "$trov -u f=$r C=$work tree" \
  -n "tar -u" "tar -uf $r -C $work tree" \
  -n "trov -r" "$trov -r f=$r C=$work extra" \
  -n "tar -r" "tar -rf $r -C $work extra" >/dev/null 2>"$work/update.err" || { cat "$work/update.err" >&2; exit 3; }
python3 - "$work/update.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for mode in ("u", "r"):
    g = r[f"tar -{mode}"]
    for who in (f"trov -{mode}",):
        t = r[who]
        print(f"  {who:12} {t * 1000:8.2f} ms   GNU tar -{mode} {g * 1000:8.2f} ms   /gnutar {t / g:5.2f}")
PY
# Cache memory: all 30,000 members, then the first 15,000 only.
cp "$a" "$r"
full=$("$trov" -u -debug -no-statistics "f=$r" "C=$work" tree 2>&1 >/dev/null | sed -n 's/.*used \([0-9]*\) bytes for update cache.*/\1/p')
tar -cf "$work/half.tar" -C "$work" $(cd "$work" && tar -tf "$a" | head -15000 | grep -v '/$')
half=$("$trov" -u -debug -no-statistics "f=$work/half.tar" "C=$work" extra 2>&1 >/dev/null | sed -n 's/.*used \([0-9]*\) bytes for update cache.*/\1/p')
echo "  update cache: $full bytes for 30000 members, $half bytes for 15000 ($(( full / 30000 )) and $(( half / 15000 )) per member)"

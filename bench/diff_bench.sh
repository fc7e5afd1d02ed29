#!/usr/bin/env bash
# Diff speed: trov -diff against GNU tar -d on the same archive (written by
# GNU tar in ustar format to a regular file) of a 30,000-file tree, the
# tree unchanged, so every byte is compared. Prints the median times and
# trov's ratio to GNU tar (below 1: trov faster).
# Usage: bench/diff_bench.sh [TROV_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=diff
bench_positional "${1:-}" "${2:-}" hyperfine tar python3

bench_numbered_tree "$work/tree"
tar --format=ustar -cf "$work/tree.tar" -C "$work/tree" .
a="$work/tree.tar" t="$work/tree"
cat "$a" > /dev/null
# Both must find the tree unchanged, or the figures compare different work.
[ -z "$("$trov" -diff -no-statistics "f=$a" "C=$t" 2>&1)" ] || { echo "trov -diff reports differences" >&2; exit 3; }
tar -d -f "$a" -C "$t" || { echo "tar -d reports differences" >&2; exit 3; }
echo "== $(stat -c %s "$a") bytes, $(tar -tf "$a" | wc -l) members"
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/diff.json" \
  -n "trov -diff" "$trov -diff f=$a C=$t" \
  -n "tar -d" "tar -d -f $a -C $t" >/dev/null 2>"$work/diff.err" || { cat "$work/diff.err" >&2; exit 3; }
python3 - "$work/diff.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
g = r["tar -d"]
for who in ("trov -diff",):
    t = r[who]
    print(f"  {who:14} {t * 1000:8.2f} ms   GNU tar -d {g * 1000:8.2f} ms   /gnutar {t / g:5.2f}")
PY

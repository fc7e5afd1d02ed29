#!/usr/bin/env bash
# trov side by side with GNU tar and bsdtar on one generated tree: create,
# list, extract (trov with -no-fsync, as the peers do not sync) and copy
# (trov -copy against `tar -cf - | tar -xf -`), every archive a regular
# file, timed with hyperfine in one run. Prints the median seconds and
# trov's ratio to each peer and to the faster one (below 1: trov faster).
# A benchmark to read, not a test: compare ratios, not seconds, and repeat
# on a busy machine.
#
# Usage: bench/compare.sh [-t TROV] [-p small|large|mixed] [-s SCALE] [-r RUNS] [-w WORKDIR]
#   The tree comes from the shared generator named by $MKTREE (default
#   ../shared/bench/mktree beside the repository) when there is one, else
#   from a small generator of its own: N source-like files (N = 30000 x
#   SCALE) in nested directories for "small", five random files of
#   2 GiB x SCALE in all for "large".
set -euo pipefail
cd "$(dirname "$0")/.."
trov=build/trov profile=small scale=0.1 runs=10 workdir=${TMPDIR:-/tmp}
while getopts "t:p:s:r:w:" opt; do
  case $opt in
    t) trov=$OPTARG ;; p) profile=$OPTARG ;; s) scale=$OPTARG ;; r) runs=$OPTARG ;; w) workdir=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
  esac
done
gnutar=${GNUTAR:-tar} bsdtar=${BSDTAR:-bsdtar}
for p in hyperfine python3 "$gnutar" "$bsdtar"; do
  command -v "$p" >/dev/null || { echo "compare.sh: $p is needed" >&2; exit 2; }
done
trov=$(realpath "$trov")
[ -x "$trov" ] || { echo "compare.sh: no trov binary at $trov (build first)" >&2; exit 2; }
export LC_ALL=C.UTF-8

work=$(mktemp -d "$workdir/trov-compare.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
src=$work/src
mktree=${MKTREE:-../shared/bench/mktree}
if [ -x "$mktree" ]; then
  "$mktree" --scale "$scale" "$profile" "$src" >/dev/null
else
  python3 - "$src" "$profile" "$scale" <<'PY'
import os, random, sys
src, profile, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
rng = random.Random(1)
if profile == "large":
    os.makedirs(src)
    total = int(2 * 2**30 * scale)
    for n, share in enumerate((0.35, 0.3, 0.2, 0.1, 0.05)):
        with open(os.path.join(src, f"big{n}.bin"), "wb") as f:
            left = int(total * share) + 777 * n
            while left > 0:
                chunk = rng.randbytes(min(left, 1 << 20))
                f.write(chunk)
                left -= len(chunk)
else:
    words = "static int void return struct const char if else for while size_t buffer offset".split()
    for i in range(max(1, int(30000 * scale))):
        d = os.path.join(src, f"d{i // 400:03d}", f"s{i // 20 % 20:02d}")
        os.makedirs(d, exist_ok=True)
        size = 0 if i % 33 == 0 else rng.randrange(1, 16384)
        text = " ".join(rng.choice(words) for _ in range(size // 5 + 1)).encode()[:size]
        with open(os.path.join(d, f"f{i}.c"), "wb") as f:
            f.write(text)
        os.utime(os.path.join(d, f"f{i}.c"), (1600000000 + i, 1600000000 + i))
PY
fi

# One hyperfine call per scenario, a preparation per command; the JSON
# gives the medians.
time_scenario() {  # name, then three pairs of preparation and command: trov, GNU tar, bsdtar
  local name=$1
  sync  # no write-back of earlier data inside the timings
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
    --prepare "$2" "$3" --prepare "$4" "$5" --prepare "$6" "$7" >/dev/null 2>"$work/$name.err" ||
    { echo "compare.sh: $name failed:" >&2; cat "$work/$name.err" >&2; exit 3; }
}
A=$work/a.tar D=$work/out
fresh_out="chmod -R u+rwx $D 2>/dev/null; rm -rf $D; mkdir $D"
time_scenario create \
  "rm -f $A.trov" "$trov -c f=$A.trov C=$src ." \
  "rm -f $A.gnu" "$gnutar --format=posix --pax-option=delete=atime,delete=ctime -cf $A.gnu -C $src ." \
  "rm -f $A.bsd" "$bsdtar --format=paxr -cf $A.bsd -C $src ."
time_scenario list \
  true "$trov -t -v f=$A.trov > $work/l.trov 2>&1" \
  true "$gnutar -tvf $A.gnu > $work/l.gnu 2>&1" \
  true "$bsdtar -tvf $A.bsd > $work/l.bsd 2>&1"
time_scenario extract \
  "$fresh_out" "$trov -x -no-fsync f=$A.trov C=$D" \
  "$fresh_out" "$gnutar -xf $A.gnu -C $D" \
  "$fresh_out" "$bsdtar -xf $A.bsd -C $D"
if "$trov" -help 2>&1 | grep -q -- '-copy'; then
  time_scenario copy \
    "$fresh_out" "$trov -copy -no-fsync C=$src . $D" \
    "$fresh_out" "$gnutar -cf - -C $src . | $gnutar -xf - -C $D" \
    "$fresh_out" "$bsdtar -cf - -C $src . | $bsdtar -xf - -C $D"
fi

python3 - "$work" "$profile" "$scale" <<'PY'
import json, os, statistics, sys
work, profile, scale = sys.argv[1:]
print(f"trov against GNU tar and bsdtar: profile {profile}, scale {scale}")
print(f"{'median s':10}{'trov':>9}{'gnutar':>9}{'bsdtar':>9}{'/gnutar':>9}{'/bsdtar':>9}{'/faster':>9}")
for name in ("create", "list", "extract", "copy"):
    path = os.path.join(work, name + ".json")
    if not os.path.exists(path):
        continue
    t, g, b = (statistics.median(r["times"]) for r in json.load(open(path))["results"])
    print(f"{name:10}{t:9.3f}{g:9.3f}{b:9.3f}{t / g:9.2f}{t / b:9.2f}{t / min(g, b):9.2f}")
PY

#!/usr/bin/env bash
# Selection speed: listing a 100,000-member ustar archive (written by Python's
# tarfile, empty members) through 25, 50 and 100 patterns, trov pat= against
# GNU tar --wildcards with the same patterns, side by side in one hyperfine
# run. Prints the median times, trov's ratio to GNU tar (below 1: trov
# faster) and trov's cost per member and pattern, which does not grow with
# the patterns when the time is linear in members x patterns (trov's fixed
# costs, such as the 100 ms pause at the end of a run whose standard error
# is not a terminal, make it fall instead). Both sides list the same members.
# Usage: bench/select_bench.sh [TROV_BINARY] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench=select
bench_positional "${1:-}" "${2:-}" hyperfine tar python3

# Members d000/s00/file0.c ... ; pattern i selects the .c files whose number
# ends in its own digits in one directory (every pattern matches something).
python3 - "$work" <<'PY'
import io, sys, tarfile
work = sys.argv[1]
with tarfile.open(f"{work}/a.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for i in range(100000):
        info = tarfile.TarInfo(f"d{i // 1000:03d}/s{i // 50 % 20:02d}/file{i}.{'c' if i % 3 else 'h'}")
        info.mtime = 1600000000
        t.addfile(info, io.BytesIO(b""))
for n in (25, 50, 100):
    with open(f"{work}/pats{n}", "w") as f:
        for i in range(n):
            f.write(f"d{i:03d}/s?[0-9]/*{i % 10}.c\n")
PY
cat "$work/a.tar" > /dev/null

cmds=()
for n in 25 50 100; do
  trov_args=$(sed 's/^/pat=/' "$work/pats$n" | tr '\n' ' ')
  tar_args=$(tr '\n' ' ' < "$work/pats$n")
  a=$("$trov" -t f="$work/a.tar" $trov_args 2>/dev/null | sort | md5sum)
  b=$(tar -tf "$work/a.tar" --wildcards $tar_args 2>/dev/null | sort | md5sum)
  [ "$a" = "$b" ] || { echo "trov and GNU tar select different members with $n patterns" >&2; exit 1; }
  cmds+=(-n "trov $n" "$trov -t -no-fifo f=$work/a.tar $trov_args")
  cmds+=(-n "tar $n" "tar -tf $work/a.tar --wildcards $tar_args")
done
set -f
hyperfine --warmup 2 --runs "$runs" -N --export-json "$work/r.json" "${cmds[@]}" > /dev/null
python3 - "$work/r.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"{'patterns':>8} {'trov s':>8} {'tar s':>8} {'ratio':>6} {'trov ns/member/pattern':>24}")
for n in (25, 50, 100):
    t, g = r[f"trov {n}"], r[f"tar {n}"]
    print(f"{n:>8} {t:8.3f} {g:8.3f} {t / g:6.2f} {t / (100000 * n) * 1e9:24.2f}")
PY

#!/usr/bin/env bash
# Remote create through a stand-in remote shell (it runs the rmt server
# here) against GNU tar --rsh-command with the same shell and server, timed
# with hyperfine in one run. Prints the median seconds and trov's ratio
# (below 1: trov faster). A benchmark to read, not a test: compare ratios.
#
# Usage: bench/remote.sh [-t TROV] [-m MIB] [-r RUNS] [-w WORKDIR]
#   The tree is MIB MiB (default 2048) of incompressible files of 32 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
trov=build/trov mib=2048 runs=3 workdir=${TMPDIR:-/tmp}
while getopts "t:m:r:w:" opt; do
  case $opt in
    t) trov=$OPTARG ;; m) mib=$OPTARG ;; r) runs=$OPTARG ;; w) workdir=$OPTARG ;;
    *) sed -n '2,8p' "$0" >&2; exit 2 ;;
  esac
done
gnutar=${GNUTAR:-tar}
rmt=${RMT:-/usr/sbin/rmt}
for p in hyperfine "$gnutar" "$rmt"; do
  command -v "$p" >/dev/null || { echo "remote.sh: $p is needed" >&2; exit 2; }
done
trov=$(realpath "$trov")
[ -x "$trov" ] || { echo "remote.sh: no trov binary at $trov (build first)" >&2; exit 2; }

work=$(mktemp -d "$workdir/trov-remote.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
for i in $(seq 1 $(( (mib + 31) / 32 ))); do head -c 32M /dev/urandom > "$work/src/f$i"; done
cat > "$work/rsh" <<'SH'
#!/bin/sh
shift
[ "$1" = -l ] && shift 2
exec sh -c "$1"
SH
chmod +x "$work/rsh"
export RSH=$work/rsh RMT=$rmt

sync
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/create.json" \
  "$trov -c f=localhost:$work/a.trov C=$work/src ." \
  "$gnutar --rsh-command=$work/rsh -cf localhost:$work/a.tar -C $work/src ." >/dev/null 2>"$work/err" ||
  { echo "remote.sh: failed:" >&2; cat "$work/err" >&2; exit 3; }
python3 - "$work/create.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
t, g = r[0]["median"], r[1]["median"]
print(f"remote create: trov {t:.3f}s  GNU tar {g:.3f}s  ratio {t / g:.2f}")
PY

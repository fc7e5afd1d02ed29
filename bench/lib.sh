# Shared by the benchmarks under bench/ (sourced, not run): the options
# -t TROV -s SCALE -r RUNS -w WORKDIR, the checks, the work directory and
# the generated source tree. Each script sets $bench (its name in messages)
# and may preset runs before calling bench_options.

# Reads the options; an unknown one prints the script's usage comment
# (lines 2 to $usage_end) and ends the run.
bench_options() {
  trov=${trov:-build/trov} scale=${scale:-1} runs=${runs:-5} workdir=${workdir:-${TMPDIR:-/tmp}}
  local opt OPTIND=1
  while getopts "t:s:r:w:" opt; do
    case $opt in
      t) trov=$OPTARG ;; s) scale=$OPTARG ;; r) runs=$OPTARG ;; w) workdir=$OPTARG ;;
      *) sed -n "2,${usage_end:-10}p" "$0" >&2; exit 2 ;;
    esac
  done
}

# The older benchmarks' form, "[TROV_BINARY] [RUNS]": called with both
# (empty when not given) and the tools needed; checks them and the binary
# and makes $work.
bench_positional() {
  trov=${1:-build/trov} runs=${2:-10} workdir=${TMPDIR:-/tmp}
  shift 2
  bench_need "$@"
  bench_trov
  bench_workdir
}

bench_need() {
  local p
  for p; do
    command -v "$p" >/dev/null || { echo "$bench: $p is needed" >&2; exit 2; }
  done
}

# The trov binary as an absolute path, built or not.
bench_trov() {
  trov=$(realpath "$trov")
  [ -x "$trov" ] || { echo "$bench: no trov binary at $trov (build first)" >&2; exit 2; }
}

# $work, removed at the end even where a run took the owner's write bit.
bench_workdir() {
  work=$(mktemp -d "$workdir/trov-$bench.XXXXXX")
  trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
}

# N = 30000 x SCALE files in DIR: the shared generator named by $MKTREE
# (default ../shared/bench/mktree, profile "small") when there is one, else
# a small one of our own. KIND "text" writes compressible source-like text,
# "bytes" random bytes; EXTS are the name endings, taken in turn ("c", "ch").
bench_source_tree() {
  local dir=$1 kind=${2:-bytes} exts=${3:-c}
  local mktree=${MKTREE:-../shared/bench/mktree}
  if [ -x "$mktree" ]; then
    "$mktree" --scale "$scale" small "$dir" >/dev/null
    return
  fi
  python3 - "$dir" "$scale" "$kind" "$exts" <<'PY'
import os, random, sys
src, scale, kind, exts = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = random.Random(1)
words = "static int void return struct const char if else for while size_t buffer offset".split()
for i in range(max(1, int(30000 * scale))):
    d = os.path.join(src, f"d{i // 400:03d}", f"s{i // 20 % 20:02d}")
    os.makedirs(d, exist_ok=True)
    size = 0 if i % 33 == 0 else rng.randrange(1, 16384)
    if kind == "text":
        data = " ".join(rng.choice(words) for _ in range(size // 5 + 1)).encode()[:size]
    else:
        data = rng.randbytes(size)
    with open(os.path.join(d, f"f{i}.{exts[i % len(exts)]}"), "wb") as f:
        f.write(data)
PY
}

# The fixed 30,000-file tree of the diff and update benchmarks in DIR: files
# of text lines, their sizes by a fixed rule (every 33rd empty), so that a
# touched file can be named from its number.
bench_numbered_tree() {
  python3 - "$1" <<'PY'
import os, sys
small = sys.argv[1]
for i in range(30000):
    d = os.path.join(small, f"d{i // 400:03d}", f"s{i // 20 % 20:02d}")
    if i % 20 == 0:
        os.makedirs(d, exist_ok=True)
    size = (i * 2654435761) % 16384 if i % 33 else 0
    line = f"line {i} of a generated source file\n".encode()
    with open(os.path.join(d, f"file{i}.c"), "wb") as f:
        f.write((line * (size // len(line) + 1))[:size])
PY
}

"""The walk's lookahead (a second thread that lists and examines ahead of
the walk) over tree shapes that strain it: a chain deeper than it goes, a
directory wider than it checks at once and one wider than it examines
whole, a walk held up long after the lookahead passed, more directories than it may hold,
pruned subtrees it has already entered, -maxdepth, -depth, links to
directories.
Each run must archive the same members in the same order as the walk
without the lookahead (run with too few descriptors for it), and select
what GNU find selects."""
import os
import subprocess
import time
from trovtest import run, check, finish, tempdir, TROV

tmp = tempdir()
os.chmod(tmp, 0o755)
top = os.path.join(tmp, "t")


def put(path, text="x"):
    full = os.path.join(top, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


for i in range(300):
    put(f"wide/f{i}.{'ch'[i % 2]}")
for i in range(5):
    put(f"wide/sub{i}/g.c")
# Past 16384 entries the lookahead examines only what may be a directory.
huge = os.path.join(top, "huge")
os.makedirs(huge)
for i in range(16500):
    open(os.path.join(huge, f"h{i}.{'ch'[i % 2]}"), "w").close()
for i in range(3):
    put(f"huge/dir{i}/inner.c")
chain = "deep"
for level in range(45):
    chain += f"/l{level}"
    put(f"{chain}/a.c")
    put(f"{chain}/b.h")
    put(f"{chain}-side/s.c")
for i in range(150):
    put(f"many/d{i}/x.c")
    put(f"many/d{i}/y.h")
for i in range(100):
    put(f"prune/p{i // 10}/q{i}/r.c")
put("prune/keep.c")
os.makedirs(os.path.join(top, "empty/e1/e2"))
os.symlink("wide", os.path.join(top, "linkdir"))
os.symlink("nowhere", os.path.join(top, "dangling"))
ref = os.path.join(tmp, "ref")
with open(ref, "w"):
    pass
os.utime(ref, (1000000000, 1000000000))
for name in ("wide/f7.h", "many/d99/x.c", f"{chain}/a.c"):
    os.utime(os.path.join(top, name), (900000000, 900000000))

EXPRESSIONS = [
    ["-true"],
    ["-name", "*.c"],
    ["-name", "*.c", "-newer", ref],
    ["-type", "d"],
    ["-path", "./prune/p*", "-prune", "-o", "-type", "f"],
    ["-path", "./many", "-prune", "-o", "-name", "*.h"],
    ["-name", "l2*", "-prune", "-o", "-name", "*.c"],
    ["-maxdepth", "3"],
    ["-mindepth", "2", "-maxdepth", "4", "-name", "*.c"],
    ["-depth"],
    ["-depth", "-name", "*.h"],
    ["-type", "l"],
    ["!", "-name", "*.c", "-type", "f"],
]


def walk(expr, descriptors):
    """The members trov archives, in archive order, walking with the given
    descriptor limit (below 1024 the lookahead stays off)."""
    tar = os.path.join(tmp, f"a{descriptors}.tar")
    script = f'ulimit -n {descriptors}; exec "$@"'
    p = subprocess.run(["sh", "-c", script, "sh", TROV, "-c", f"f={tar}", "-find", ".", *expr],
                       cwd=top, capture_output=True, text=True)
    check(f"{expr} with {descriptors} descriptors: status", p.returncode == 0, p.stderr[-500:])
    listing = run(["-t", f"f={tar}"], argv0="trov").out.splitlines()
    return [n.split(" -> ")[0].rstrip("/") or "." for n in listing]


for expr in EXPRESSIONS:
    ahead = walk(expr, 4096)
    alone = walk(expr, 256)
    oracle = subprocess.run(["find", ".", "(", *expr, ")", "-print"], cwd=top, capture_output=True, text=True)
    want = sorted(n[2:] if n.startswith("./") else n for n in oracle.stdout.splitlines())
    check(f"{expr}: the order of the walk alone", ahead == alone, f"{len(ahead)} vs {len(alone)} members")
    check(f"{expr}: what GNU find selects", sorted(ahead) == want, f"{len(ahead)} vs {len(want)} members")

# A walk held up (here by a full output pipe while it archives a large
# file) takes nothing the lookahead made long before: files replaced and
# added meanwhile are archived as they are when the walk gets to them.
live = os.path.join(tmp, "live")
for d in range(6):
    for f in range(3):
        os.makedirs(os.path.join(live, f"d{d}"), exist_ok=True)
        with open(os.path.join(live, f"d{d}", f"f{f}"), "w") as out:
            out.write("old\n")
order = os.listdir(live)  # the order the walk takes
first, last = order[0], order[-1]
with open(os.path.join(live, first, "big"), "wb") as out:
    out.write(os.urandom(24 << 20))
p = subprocess.Popen([TROV, "-c", "f=-", "-find", "live"], cwd=tmp, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE)
time.sleep(1)
check("held up: still running", p.poll() is None, "the walk ended before the test changed the tree")
with open(os.path.join(live, last, "f0.new"), "w") as out:
    out.write("replaced, longer\n")
os.rename(os.path.join(live, last, "f0.new"), os.path.join(live, last, "f0"))
with open(os.path.join(live, last, "added"), "w") as out:
    out.write("added\n")
archive, err = p.communicate()
check("held up: status", p.returncode == 0, err.decode()[-500:])
check("held up: nothing reported as changed", b"changed" not in err, err.decode()[-500:])
listing = run(["-t", "f=-"], argv0="trov", stdin=archive).out.split()
check("held up: the added file archived", f"live/{last}/added" in listing, listing[-8:])
out = subprocess.run([TROV, "-x", "-to-stdout", "f=-", f"live/{last}/f0"], input=archive,
                     capture_output=True)
check("held up: the replaced file archived as it is now", out.stdout == b"replaced, longer\n", out.stdout)
finish()

"""Incremental restore of changes that leave their directories alone: a
file rewritten in place, given an old time, re-moded or re-owned, a hard
link group with names in two directories, also one below a directory the
dump holds. Their directories are not in the level 1 dump, and the
restored tree still equals the source tree, directory times included."""
import os
import time
from trovtest import run, check, finish, tempdir
from treesnap import put, snapshot, compare

tmp = tempdir()
src = os.path.join(tmp, "src")
dumps = os.path.join(tmp, "tardumps")
DB_FILES = {"trov-symtable", "trov-tmpdir"}


def dump(level, archive):
    r = run(["-c", f"level={level}", "-xdev", f"C={src}", f"tardumps={dumps}", "-wtardumps", f"f={archive}", "."],
            argv0="trov")
    check(f"level {level} dump", r.rc == 0, repr(r))


def rewrite(path):
    with open(path, "r+b") as f:
        f.write(b"REWRITTEN")


def old_time(path):
    rewrite(path)
    os.utime(path, (1500000000, 1500000000))


# Each change in a directory of its own; nothing is added to or removed
# from any directory, so no directory belongs in the level 1 dump.
CHANGES = [
    ("rewritten", rewrite),
    ("old mtime", old_time),
    ("chmod", lambda p: os.chmod(p, 0o600)),
    ("chown", lambda p: os.chown(p, 1234, 5678)),
    ("linked", lambda p: os.chmod(p, 0o640)),
]
for i, (label, _) in enumerate(CHANGES):
    os.makedirs(os.path.join(src, f"d{i}", "in"))
    put(os.path.join(src, f"d{i}", "in", "f"), f"{label} before\n".encode())
    put(os.path.join(src, f"d{i}", "same"), b"unchanged\n")
os.link(os.path.join(src, f"d{len(CHANGES) - 1}", "in", "f"), os.path.join(src, "d0", "other name"))
# Directories left out above one that is in the dump: whichever comes
# first, the names of a link group in both are re-made. Names of varying
# length and order of creation vary the order in which the dump finds them.
GROUPS = [(os.path.join(src, "up", n), "f" + n * i) for i, n in enumerate("abcdefgh")]
for i, (top, f) in enumerate(GROUPS):
    os.makedirs(top)
    if i % 2:
        put(os.path.join(top, f), b"group\n")
    os.makedirs(os.path.join(top, "mid", "sub"))
    if not i % 2:
        put(os.path.join(top, f), b"group\n")
    os.link(os.path.join(top, f), os.path.join(top, "mid", "sub", "g"))
    for d in ("mid", ""):
        os.utime(os.path.join(top, d), ns=(1500000000 * 10**9 + 5, 1500000000 * 10**9 + 5))
for i in range(len(CHANGES)):
    for d in (f"d{i}/in", f"d{i}"):
        os.utime(os.path.join(src, d), ns=(1500000000 * 10**9 + 5, 1500000000 * 10**9 + 5))
l0, l1 = os.path.join(tmp, "l0.tar"), os.path.join(tmp, "l1.tar")
dump(0, l0)
time.sleep(1.1)
for i, (_, change) in enumerate(CHANGES):
    change(os.path.join(src, f"d{i}", "in", "f"))
for top, f in GROUPS:
    os.chmod(os.path.join(top, f), 0o600)
    put(os.path.join(top, "mid", "sub", "new"), b"new\n")
dump(1, l1)
want, want_groups = snapshot(src)

names = run(["-t", f"f={l1}"], argv0="trov").out.splitlines()
stored = sorted(n.split(" link to ")[0] for n in names if not n.startswith("up/"))
check("level 1 holds the changed files only",
      stored == sorted([f"d{i}/in/f" for i in range(len(CHANGES))] + ["d0/other name"]), stored)

for opt in ("-x", "-xp"):
    dest = os.path.join(tmp, "dest" + opt)
    os.makedirs(dest)
    for archive in (l0, l1):
        r = run([opt, "-restore", "-U", f"f={archive}"], argv0="trov", cwd=dest)
        check(f"{opt} restore {os.path.basename(archive)}", r.rc == 0, repr(r))
    got, groups = snapshot(dest)
    got = {k: v for k, v in got.items() if k.split("/")[0] not in DB_FILES}
    compare(f"{opt}: level 0 + level 1", want, got)
    check(f"{opt}: hard-link groups", groups == want_groups, f"{groups} != {want_groups}")

finish()

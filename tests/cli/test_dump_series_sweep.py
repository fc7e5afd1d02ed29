"""A series of level 0, 1 and 2 dumps of a tree that changes between them
(renames, removals, type changes, hard links added and removed, a
directory moved into another, permission changes), each compared with the
tree it was made from (-diff) and restored level by level into an empty
directory, which must then be exactly the tree of that level. Then every
step of a restore or a dump that cannot be done: it is named, the status
is not 0, and nothing is recorded that would let a later level build on
what never happened."""
import atexit
import os
import resource
import shutil
import signal
import stat
import subprocess
import time
from trovtest import TROV, Result, run, check, expect, finish, tempdir
from treesnap import put, snapshot, compare

tmp = tempdir()
os.chmod(tmp, 0o755)
ROOT = os.geteuid() == 0
DB_FILES = {"trov-symtable", "trov-tmpdir"}
LOCK = "Cannot create 'trov-lock', restore is already running.\n"


def can(argv):
    return subprocess.run(argv, capture_output=True).returncode == 0


probe = os.path.join(tmp, "probe")
os.makedirs(probe)
open(os.path.join(probe, "f"), "w").close()
HAVE_CHATTR = ROOT and shutil.which("chattr") and can(["chattr", "+i", os.path.join(probe, "f")])
if HAVE_CHATTR:
    can(["chattr", "-i", os.path.join(probe, "f")])
HAVE_MOUNT = ROOT and can(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe])
if HAVE_MOUNT:
    can(["umount", probe])
if not (HAVE_CHATTR and HAVE_MOUNT):
    print("not root, or no chattr or tmpfs mounts: those rows are left out")


def run_as(args, cwd=None, preexec_fn=None):
    """trovtest.run, with a hook run in the child before trov starts."""
    if preexec_fn is None:
        return run(args, argv0="trov", cwd=cwd)
    p = subprocess.run(["trov", *args], executable=TROV, capture_output=True, cwd=cwd, timeout=120,
                       env=dict(os.environ, LC_ALL="C"), preexec_fn=preexec_fn)
    return Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def dump(src, dumps, level, archive, *extra, preexec_fn=None):
    return run_as(["-c", f"level={level}", "-xdev", f"C={src}", f"tardumps={dumps}", "-wtardumps", f"f={archive}",
                   *extra, "."], preexec_fn=preexec_fn)


def restore(dest, archive, preexec_fn=None):
    return run_as(["-x", "-restore", "-U", f"f={archive}"], cwd=dest, preexec_fn=preexec_fn)


def restored(dest):
    entries, groups = snapshot(dest)
    return {k: v for k, v in entries.items() if k.split("/")[0] not in DB_FILES}, groups


def unfreeze(path):
    if HAVE_CHATTR:
        subprocess.run(["chattr", "-R", "-i", path], capture_output=True)


def unmount_below(top):
    with open("/proc/self/mounts") as f:
        points = [line.split()[1] for line in f if line.split()[1].startswith(top + "/")]
    for m in sorted(points, key=len, reverse=True):
        subprocess.run(["umount", m], capture_output=True)


# Run before the temporary directory is removed, whatever stopped the test.
atexit.register(unfreeze, tmp)
atexit.register(unmount_below, tmp)


# ---- the series ------------------------------------------------------------

src = os.path.join(tmp, "src")
dumps = os.path.join(tmp, "tardumps")


def S(rel):
    return os.path.join(src, rel)


for d in ("a/d/e", "b", "c", "gone/sub", "swap1", "swap2", "todir", "mv/inner"):
    os.makedirs(S(d))
for rel, data in [("a/x", b"x\n"), ("a/z", b"z\n"), ("a/d/w", b"w\n"), ("a/d/e/v", b"v\n"), ("c/keep", b"keep\n"),
                  ("c/ren", b"ren\n"), ("gone/sub/f", b"f\n"), ("f2dir", b"f2dir\n"), ("todir/in", b"in\n"),
                  ("swap1/p", b"p\n"), ("swap1/q", b"q\n"), ("f2link", b"f2l\n"), ("mode", b"mode\n"),
                  ("mv/inner/deep", b"deep\n"), ("one", b"one\n")]:
    put(S(rel), data)
os.symlink("keep", S("c/sl"))
os.link(S("c/keep"), S("c/keep2"))
os.link(S("one"), S("b/one-b"))


# What leaves the tree is kept beside it: a new file that took a removed
# file's inode number would make each run move other files.
grave = os.path.join(tmp, "grave")
os.makedirs(grave)


def drop(rel):
    os.rename(S(rel), os.path.join(grave, f"{len(os.listdir(grave))}"))


def level_1_changes():
    os.rename(S("a/x"), S("b/y"))                      # a file moved
    os.rename(S("a/d"), S("b/d"))                      # a directory moved into another
    os.rename(S("c/ren"), S("c/ren2"))                 # renamed in place
    drop("a/z")
    drop("gone")
    drop("f2dir")                              # file -> directory
    os.makedirs(S("f2dir"))
    put(S("f2dir/in"), b"in\n")
    drop("todir")                          # directory -> file
    put(S("todir"), b"now a file\n")
    for a, b in (("p", "t"), ("q", "p"), ("t", "q")):  # two names swapped
        os.rename(S("swap1/" + a), S("swap1/" + b))
    drop("f2link")                             # file -> symbolic link
    os.symlink("one", S("f2link"))
    os.chmod(S("mode"), 0o600)
    os.rename(S("mv"), S("c/mv"))
    os.link(S("c/keep"), S("a/keep3"))                 # a hard link added
    os.remove(S("b/one-b"))                    # and one removed


def level_2_changes():
    os.rename(S("b/y"), S("a/x"))                      # moved back
    os.rename(S("swap1"), S("swap2/swap1"))
    os.rename(S("c/mv"), S("mv"))
    os.remove(S("c/keep"))                     # the first name of a group goes
    os.link(S("one"), S("c/one-c"))
    os.chmod(S("b/d"), 0o700)
    drop("f2dir")                          # directory -> symbolic link
    os.symlink("a", S("f2dir"))
    drop("f2link")                             # symbolic link -> FIFO
    os.mkfifo(S("f2link"))
    put(S("todir"), b"rewritten\n")


ARCH, SNAP = [], []
for level, change in ((0, None), (1, level_1_changes), (2, level_2_changes)):
    if change:
        time.sleep(0.05)  # changes after the reference dump's start
        change()
    archive = os.path.join(tmp, f"l{level}.tar")
    r = dump(src, dumps, level, archive)
    expect(f"level {level} dump", r, rc=0)

    SNAP.append(snapshot(src))
    ARCH.append(archive)
    r = run(["-diff", f"f={archive}"], argv0="trov", cwd=src)
    expect(f"level {level}: -diff against its tree", r, rc=0, out="")
    time.sleep(0.05)

# A level 1 dump holds what changed, not what stayed.
names = set(run(["-t", f"f={ARCH[1]}"], argv0="trov").out.split())
check("level 1 leaves unchanged files out", not names & {"a/d/w", "c/sl", "swap2/", "mv/inner/deep"}, sorted(names))


def restore_upto(level, dest=None):
    dest = dest or os.path.join(tmp, "dest")
    if os.path.exists(dest):
        unfreeze(dest)
        shutil.rmtree(dest)
    os.makedirs(dest)
    for i in range(level + 1):
        r = restore(dest, ARCH[i])
        check(f"setup: restore level {i}", r.rc == 0, repr(r))
    return dest


dest = os.path.join(tmp, "series")
os.makedirs(dest)
for level in range(3):
    r = restore(dest, ARCH[level])
    expect(f"restore level {level}", r, rc=0)
    check(f"restore level {level}: nothing reported", "Cannot" not in r.err and "Panic" not in r.err, r.err)
    got, groups = restored(dest)
    compare(f"after level {level}", SNAP[level][0], got)
    check(f"after level {level}: hard-link groups", groups == SNAP[level][1], f"{groups} != {SNAP[level][1]}")
    check(f"after level {level}: holding directory empty", os.listdir(os.path.join(dest, "trov-tmpdir")) == [])
    check(f"after level {level}: no lock", not os.path.exists(os.path.join(dest, "trov-lock")))


# ---- restore steps that cannot be done ---------------------------------------

def freeze(rel):
    return lambda dest: subprocess.run(["chattr", "+i", os.path.join(dest, rel)], check=True)


def small_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (400, 400))  # the files fit, the database does not
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def cut_at_last_header(archive):
    """The dump cut where its last member starts: no end blocks follow."""
    data = open(archive, "rb").read()
    starts = [i for i in range(0, len(data), 512) if data[i + 257:i + 262] == b"ustar" and data[i + 156:i + 157] == b"x"]
    path = os.path.join(tmp, "cut.tar")
    with open(path, "wb") as f:
        f.write(data[:starts[-1]])
    return path


def db_of(dest):
    with open(os.path.join(dest, "trov-symtable"), "rb") as f:
        return f.read()


# (label, levels restored first, setup(dest), archive or None for the next
#  level, run options, message, needs, then: "lock" (kept, the next run
#  refuses), "tmpdir" (not empty, the next run refuses) or None)
ROWS = [
    ("level 2 before level 1", 0, None, ARCH[2], {}, "Wrong reflevel 1, last restored dump level was 0.\n", None, "lock"),
    ("level 1 twice", 1, None, ARCH[1], {}, "This dump has already been restored.\n", None, "lock"),
    ("level 1 after level 2", 2, None, ARCH[1], {}, "Wrong reflevel 0, last restored dump level was 2.\n", None,
     "lock"),
    ("level 0 over a restored tree", 1, None, ARCH[0], {}, "Trying to extract a level 0 dump but 'trov-symtable' "
     "exists.\n", None, "lock"),
    ("the dump cut where a header starts", 0, None, cut_at_last_header(ARCH[1]), {},
     "The dump ends before its end of archive, 'trov-symtable' not updated.\n", None, "lock"),
    ("the database cannot be written", 0, None, None, {"preexec_fn": small_files},
     "Cannot write 'trov-symtable'.\n", None, "lock"),
    ("a parked file cannot be removed", 0, freeze("gone/sub/f"), None, {},
     "A problem occured, not all files in 'trov-tmpdir' could be removed.\n", "chattr", "tmpdir"),
    ("a directory moved away cannot be removed", 1, freeze("f2dir/in"), None, {},
     "A problem occured, not all files in 'trov-tmpdir' could be removed.\n", "chattr", "tmpdir"),
    ("a rename onto a directory that cannot be written", 1, freeze("swap2"), None, {},
     "Cannot rename 'trov-tmpdir/#", "chattr", None),
    ("a file that cannot be moved away", 1, freeze("b/y"), None, {},
     "Cannot rename 'b/y' to 'trov-tmpdir/#", "chattr", "lock"),
]


MOUNTS = []
# A directory of the restored tree bound onto itself: a move into it
# cannot be a rename or a link, but files can be made in it.
MOUNT_ROWS = [
    ("a file moved onto another mount", "a", 1, ("to 'a/x'.\n", "Cannot link(b/y, a/x)\n")),
    ("a directory moved onto another mount", "swap2", 1, ("to 'swap2/swap1'.\n",)),
]


def after_failure(label, dest, then, upto):
    if then == "lock":
        check(f"{label}: lock kept", os.path.exists(os.path.join(dest, "trov-lock")))
        expect(f"{label}: next run refused", restore(dest, ARCH[min(upto + 1, 2)]), rc=17, err_has=LOCK)
    elif then == "tmpdir":
        unfreeze(dest)
        check(f"{label}: holding directory not empty", os.listdir(os.path.join(dest, "trov-tmpdir")) != [])
        if upto + 2 < len(ARCH):
            expect(f"{label}: next level refused", restore(dest, ARCH[upto + 2]), rc=255,
                   err_has="The directory 'trov-tmpdir' is not empty.\n")


for label, upto, setup, archive, opts, message, needs, then in ROWS:
    if needs == "chattr" and not HAVE_CHATTR:
        continue
    dest = restore_upto(upto)
    before = db_of(dest)
    if setup:
        setup(dest)
    r = restore(dest, archive or ARCH[upto + 1], **opts)
    unfreeze(dest)
    check(f"{label}: status", r.rc not in (0, None) and r.rc > 0, repr(r))
    check(f"{label}: named", message in r.err, r.err)
    if then == "lock":
        check(f"{label}: database as it was", db_of(dest) == before)
    after_failure(label, dest, then, upto)

if HAVE_MOUNT:
    for label, rel, upto, message in MOUNT_ROWS:
        dest = restore_upto(upto)
        bound = os.path.join(dest, rel)
        try:
            subprocess.run(["mount", "--bind", bound, bound], check=True)
            r = restore(dest, ARCH[upto + 1])
        finally:
            subprocess.run(["umount", bound], capture_output=True)
        check(f"{label}: status", r.rc not in (0, None) and r.rc > 0, repr(r))
        check(f"{label}: named", any(m in r.err for m in message), r.err)

# A file system mounted in the restored tree: its root's number is not the
# one its directory lists, and it is still the directory in place.
if HAVE_MOUNT:
    dest = os.path.join(tmp, "mounted")
    os.makedirs(os.path.join(dest, "a/d/e"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", os.path.join(dest, "a/d/e")], check=True)
    try:
        for level in range(3):
            r = restore(dest, ARCH[level])
            expect(f"mounted: level {level}", r, rc=0)
            check(f"mounted: level {level}: every name has its object", "No new inode number" not in r.err, r.err)
            got, groups = restored(dest)
            compare(f"mounted: after level {level}", SNAP[level][0], got)
    finally:
        unmount_below(dest)

# A full file system: nothing is left for the new database.
if HAVE_MOUNT:
    small = os.path.join(tmp, "small")
    os.makedirs(os.path.join(small, "sub"))
    put(os.path.join(small, "sub", "f"), b"f\n")
    small_dumps = os.path.join(tmp, "small-dumps")
    expect("small: level 0", dump(small, small_dumps, 0, os.path.join(tmp, "s0.tar")), rc=0)
    time.sleep(0.05)
    os.chmod(os.path.join(small, "sub"), 0o750)  # only the directory changes
    expect("small: level 1", dump(small, small_dumps, 1, os.path.join(tmp, "s1.tar")), rc=0)
    full = os.path.join(tmp, "full")
    os.makedirs(full)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,nr_inodes=64", "tmpfs", full], check=True)
    try:
        expect("full: level 0", restore(full, os.path.join(tmp, "s0.tar")), rc=0)
        before = db_of(full)
        i = 0
        try:
            while True:  # every inode and every page
                with open(os.path.join(full, f"filler{i}"), "wb") as f:
                    f.write(b"\0" * 65536)
                i += 1
        except OSError:
            pass
        r = restore(full, os.path.join(tmp, "s1.tar"))
        check("full: status", r.rc not in (0, None) and r.rc > 0, repr(r))
        check("full: named", "'trov-symtable'" in r.err, r.err)
        check("full: lock kept, database as it was", os.path.exists(os.path.join(full, "trov-lock"))
              and db_of(full) == before)
    finally:
        subprocess.run(["umount", full], capture_output=True)


# ---- dumps that fail are not recorded -----------------------------------------

# After a failed level 1, a level 1 made again holds every change since the
# level 0: the failed one has left no trace in the dump dates.
dsrc = os.path.join(tmp, "dsrc")
os.makedirs(os.path.join(dsrc, "sub"))
for rel in ("sub/a", "b", "secret"):
    put(os.path.join(dsrc, rel), rel.encode() * 20000)
ddumps = os.path.join(tmp, "ddumps")
expect("dumps: level 0", dump(dsrc, ddumps, 0, os.path.join(tmp, "d0.tar")), rc=0)
time.sleep(0.05)
for rel in ("sub/a", "secret", "new-secret"):
    put(os.path.join(dsrc, rel), b"changed " * 20000, mtime=int(time.time()) + 1)
recorded = open(ddumps).read()


def as_nobody():
    os.setgid(65534)
    os.setuid(65534)


def unreadable():
    """secret cannot be read by the dumping user."""
    if ROOT:
        for d, dirs, files in os.walk(dsrc):
            for n in dirs + files:
                os.chown(os.path.join(d, n), 65534, 65534)
        os.chown(dsrc, 65534, 65534)
        for rel in ("secret", "new-secret"):
            os.chown(os.path.join(dsrc, rel), 0, 0)
    for rel in ("secret", "new-secret"):
        os.chmod(os.path.join(dsrc, rel), 0o600 if ROOT else 0)
    shutil.copy(ddumps, os.path.join(pub, "nobody-dumps"))
    os.chmod(os.path.join(pub, "nobody-dumps"), 0o666)
    return os.path.join(pub, "nobody-dumps")


def readable():
    for rel in ("secret", "new-secret"):
        os.chmod(os.path.join(dsrc, rel), 0o644)


def full_tmpfs():
    mnt = os.path.join(tmp, "archive-mnt")
    os.makedirs(mnt, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt], check=True)
    MOUNTS.append(mnt)
    return os.path.join(mnt, "x.tar")


pub = os.path.join(tmp, "pub")
os.makedirs(pub)
os.chmod(pub, 0o777)


DUMP_ROWS = [
    # (label, archive, extra options, message, needs)
    ("archive on /dev/full", lambda: "/dev/full", [], "Error writing '/dev/full'.\n", None),
    ("compressed onto /dev/full", lambda: "/dev/full", ["-z"], "Compress program 'gzip' exited", None),
    ("archive on a full file system", full_tmpfs, [], "No space left on device", "mount"),
    ("a file that cannot be read", lambda: os.path.join(pub, "d-unread.tar"), ["unread"], "Cannot open 'secret'.\n",
     None),
]
for label, where, extra, message, needs in DUMP_ROWS:
    if needs == "mount" and not HAVE_MOUNT:
        continue
    try:
        archive = where()
        if extra == ["unread"]:
            file = unreadable()
            r = dump(dsrc, file, 1, archive, preexec_fn=as_nobody if ROOT else None)
            readable()
            now = open(file).read()
        else:
            r = dump(dsrc, ddumps, 1, archive, *extra)
            now = open(ddumps).read()
    finally:
        for m in MOUNTS:
            subprocess.run(["umount", m], capture_output=True)
        MOUNTS.clear()
    check(f"{label}: status", r.rc not in (0, None) and r.rc > 0, repr(r))
    check(f"{label}: named", message in r.err, r.err)
    check(f"{label}: not recorded", now == recorded and "Dump record" not in r.err, now)

# The archive of the failed dump, restored all the same: the new file it
# lists but lacks is named, the status says so, and the good level 1 made
# later completes the tree.
sdest = os.path.join(tmp, "from-failed")
os.makedirs(sdest)
expect("failed dump restored: level 0", restore(sdest, os.path.join(tmp, "d0.tar")), rc=0)
r = restore(sdest, os.path.join(pub, "d-unread.tar"))
expect("failed dump restored", r, rc=254, err_has="WARNING: No new inode number for new-secret\n")

# An interrupted dump is not recorded either.
big = os.path.join(tmp, "big")
os.makedirs(big)
for i in range(24):
    put(os.path.join(big, f"f{i:02d}"), os.urandom(1 << 20))
big_dumps = os.path.join(tmp, "big-dumps")
p = subprocess.Popen([TROV, "-c", "level=0", "-xdev", f"C={big}", f"tardumps={big_dumps}", "-wtardumps", "f=-", "."],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
p.stdout.read(512)  # it has started and waits for the reader
p.send_signal(signal.SIGINT)
p.stdout.read()
err = p.stderr.read().decode()
p.wait()
check("interrupted dump: status", p.returncode != 0, f"{p.returncode} {err!r}")
check("interrupted dump: not recorded", not os.path.exists(big_dumps) and "Dump record" not in err, err)

# The level 1 made after all these holds every change since the level 0.
# Dated a second later than the failed one: a restore tells dumps apart by
# their seconds.
later = os.path.join(tmp, "later")
open(later, "w").close()
os.utime(later, (time.time() + 2, time.time() + 2))
expect("dumps: level 1 at last", dump(dsrc, ddumps, 1, os.path.join(tmp, "d1.tar"), f"dumpdate={later}"), rc=0)
got = sorted(run(["-t", f"f={os.path.join(tmp, 'd1.tar')}"], argv0="trov").out.split())
check("dumps: level 1 holds every change", {"sub/a", "secret", "new-secret"} <= set(got), got)
r = restore(sdest, os.path.join(tmp, "d1.tar"))
expect("the good level 1 after the failed one", r, rc=0, err_has="A level 1 dump has already been restored.\n")
check("the good level 1 completes the tree", os.path.isfile(os.path.join(sdest, "new-secret")))

finish()

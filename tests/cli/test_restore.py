"""Incremental restore of real dumps: a level 0 and a level 1 dump restored
into an empty directory give the tree as it was at the level 1 dump, with
renames, moves, removals and type changes; a restore cut short leaves a
database that the next run refuses with its reason; hostile archives that
aim at the database or rename across directories change nothing."""
import os
import shutil
import signal
import subprocess
import time
from trovtest import TROV, run, expect, check, finish, tempdir
from treesnap import put, snapshot, compare

tmp = tempdir()
src = os.path.join(tmp, "src")
dumps = os.path.join(tmp, "tardumps")
DB_FILES = {"trov-symtable", "trov-tmpdir"}


def dump(level, archive):
    r = run(["-c", f"level={level}", "-xdev", f"C={src}", f"tardumps={dumps}", "-wtardumps", f"f={archive}", "."],
            argv0="trov")
    check(f"level {level} dump", r.rc == 0, repr(r))


def restore(dest, archive, *opts):
    return run(["-x", "-restore", "-U", f"f={archive}", *opts], argv0="trov", cwd=dest)


def restored(dest):
    """The restored tree without the database's own entries; the root's
    times are the database's."""
    entries, _ = snapshot(dest)
    return {k: v for k, v in entries.items() if k.split("/")[0] not in DB_FILES}


def tree_now():
    entries, _ = snapshot(src)
    return entries


# The level 0 tree.
for d in ("a/d/e", "b", "c", "gone_dir/sub", "swap"):
    os.makedirs(os.path.join(src, d))
for rel, data in [("a/x", b"x data\n"), ("a/z", b"deleted later\n"), ("a/d/w", b"w\n"), ("a/d/e/v", b"v\n"),
                  ("c/keep", b"keep\n"), ("c/renamed", b"old name\n"), ("c/modified", b"before\n"),
                  ("gone_dir/sub/f", b"f\n"), ("file_to_dir", b"file\n"), ("swap/inner", b"inner\n")]:
    put(os.path.join(src, rel), data, mtime=1600000000)
os.symlink("keep", os.path.join(src, "c/link"))
os.link(os.path.join(src, "c/keep"), os.path.join(src, "c/keep2"))
l0 = os.path.join(tmp, "l0.tar")
dump(0, l0)
time.sleep(1.1)  # the level 1 dump takes what changed after the level 0 one

# Changes: moved file and directory, rename, removals, new files, a
# modification, a file that becomes a directory and a directory that
# becomes a file, a link retargeted.
os.rename(os.path.join(src, "a/x"), os.path.join(src, "b/y"))
os.rename(os.path.join(src, "a/d"), os.path.join(src, "b/d"))
os.rename(os.path.join(src, "c/renamed"), os.path.join(src, "c/new_name"))
os.remove(os.path.join(src, "a/z"))
shutil.rmtree(os.path.join(src, "gone_dir"))
put(os.path.join(src, "c/modified"), b"after, and longer\n", mtime=1700000000)
put(os.path.join(src, "b/new"), b"new\n", mtime=1700000000)
os.remove(os.path.join(src, "file_to_dir"))
os.makedirs(os.path.join(src, "file_to_dir"))
put(os.path.join(src, "file_to_dir/in"), b"in\n", mtime=1700000000)
shutil.rmtree(os.path.join(src, "swap"))
put(os.path.join(src, "swap"), b"now a file\n", mtime=1700000000)
os.remove(os.path.join(src, "c/link"))
os.symlink("new_name", os.path.join(src, "c/link"))
l1 = os.path.join(tmp, "l1.tar")
dump(1, l1)
at_level1 = tree_now()

dest = os.path.join(tmp, "dest")
os.makedirs(dest)
r = restore(dest, l0)
expect("restore level 0", r, rc=0, err_has=["Dump level 0 on empty filesystem, starting restore.\n"])
check("database made", os.path.isfile(os.path.join(dest, "trov-symtable"))
      and os.path.isdir(os.path.join(dest, "trov-tmpdir")) and not os.path.exists(os.path.join(dest, "trov-lock")))
r = restore(dest, l1)
expect("restore level 1", r, rc=0, err_has=["Dump is valid, starting restore.\n"])
got = restored(dest)
got.pop(".", None)
want = dict(at_level1)
compare("level 0 + level 1", want, got)
check("holding directory empty", os.listdir(os.path.join(dest, "trov-tmpdir")) == [])
st1, st2 = os.stat(os.path.join(dest, "c/keep")), os.stat(os.path.join(dest, "c/keep2"))
check("hard links stay linked", st1.st_ino == st2.st_ino)

# The same dump again, and a dump of the wrong reference.
expect("same dump twice", restore(dest, l1), rc=255, err_has="This dump has already been restored.\n")
os.remove(os.path.join(dest, "trov-lock"))
expect("level 0 over a restored tree", restore(dest, l0), rc=255,
       err_has=["Trying to extract a level 0 dump but 'trov-symtable' exists.\n",
                "Remove 'trov-symtable' and try again.\n"])
os.remove(os.path.join(dest, "trov-lock"))

# A restore cut short: the lock stays, the database is the old one, and the
# next run says why it will not start.
os.makedirs(os.path.join(tmp, "cut2"))
lock = os.path.join(tmp, "cut2", "trov-lock")
with open(lock, "w"):
    pass
r = restore(os.path.join(tmp, "cut2"), l0)
expect("lock left by a cut run", r, rc=17, err_has="Cannot create 'trov-lock', restore is already running.\n")
check("nothing restored under the lock", sorted(os.listdir(os.path.join(tmp, "cut2"))) == ["trov-lock", "trov-tmpdir"])
# Killed while the level 1 restore runs: the old database is whole.
kill_dest = os.path.join(tmp, "kill")
os.makedirs(kill_dest)
expect("level 0 for the kill", restore(kill_dest, l0), rc=0)
before = open(os.path.join(kill_dest, "trov-symtable"), "rb").read()
p = subprocess.Popen([TROV, "-x", "-restore", "-U", "f=-"], cwd=kill_dest, stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
with open(l1, "rb") as f:
    whole = f.read()
    p.stdin.write(whole[:len(whole) - 10240])  # all but the last record
    p.stdin.flush()
time.sleep(0.5)
p.send_signal(signal.SIGKILL)
p.wait()
check("killed restore leaves the old database", open(os.path.join(kill_dest, "trov-symtable"), "rb").read() == before)
expect("next run after a kill", restore(kill_dest, l1), rc=17,
       err_has="Cannot create 'trov-lock', restore is already running.\n")

# Hostile archives: a member that would replace the database, and a
# listing entry that would rename across directories.
hostile_dest = os.path.join(tmp, "hostile")
os.makedirs(hostile_dest)
expect("level 0 for the hostile cases", restore(hostile_dest, l0), rc=0)
db = open(os.path.join(hostile_dest, "trov-symtable"), "rb").read()
outside = os.path.join(tmp, "outside")
os.makedirs(outside)
put(os.path.join(outside, "sentinel"), b"keep\n")
data = bytearray(open(l1, "rb").read())
at = data.index(b"VELKOR.dir=")
name = data.index(b"keep\x00", at)
data[name:name + 4] = b"../."  # same length: the record stays well formed
bad = os.path.join(tmp, "bad.tar")
open(bad, "wb").write(bytes(data))
r = restore(hostile_dest, bad)
check("listing entry with a slash refused", r.rc != 0 and "in the name list of" in r.err, repr(r))
check("hostile listing: database unchanged", open(os.path.join(hostile_dest, "trov-symtable"), "rb").read() == db)
check("hostile listing: files in place", os.path.exists(os.path.join(hostile_dest, "c/keep"))
      and os.listdir(outside) == ["sentinel"])
os.remove(os.path.join(hostile_dest, "trov-lock"))
evil = os.path.join(tmp, "evil.tar")
with open(os.path.join(tmp, "trov-symtable"), "w") as f:
    f.write("overwritten\n")
subprocess.run(["tar", "cf", evil, "-C", tmp, "trov-symtable"], check=True)
r = run(["-x", "-restore", "-force-restore", "-U", f"f={evil}"], argv0="trov", cwd=hostile_dest)
check("member named like the database refused", "is a name of the restore database" in r.err, repr(r))
check("database not overwritten", open(os.path.join(hostile_dest, "trov-symtable"), "rb").read() == db)

finish()

"""-diff of archives the peers wrote, against the tree they were made
from: nothing at first, then exactly the changes made since."""
import os
import shutil
import subprocess
import sys
import time

from trovtest import check, expect, finish, have, run, tempdir

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

STAMP = 1500000000
PEERS = [
    ("GNU tar ustar", ["tar", "--format=ustar", "-cf"]),
    ("GNU tar gnu", ["tar", "--format=gnu", "-cf"]),
    ("GNU tar posix", ["tar", "--format=posix", "-cf"]),
    ("bsdtar ustar", ["bsdtar", "--format=ustar", "-cf"]),
    ("bsdtar pax", ["bsdtar", "--format=pax", "-cf"]),
]
# Change made after archiving -> the line -diff prints for it.
CHANGES = [
    ("t/data", lambda p: open(p, "r+b").write(b"X"), "t/data: different data\n"),
    ("t/mode", lambda p: os.chmod(p, 0o600), "t/mode: different perm\n"),
    ("t/owner", lambda p: os.chown(p, 4321, -1), "t/owner: different uid\n"),
    ("t/mtime", lambda p: os.utime(p, (STAMP, STAMP)), "t/mtime: different mtime\n"),
    ("t/link", lambda p: (os.remove(p), os.symlink("mode", p)), "t/link: different symlink,sympath\n"),
]
AS_ROOT = os.getuid() == 0


def make_tree(root):
    # Written once with their final mode: change time and modification
    # time agree, as the formats without a change time record assume.
    os.umask(0o022)
    os.makedirs(f"{root}/t")
    for name in ["same", "data", "mode", "owner", "mtime", "gone"]:
        fd = os.open(f"{root}/t/{name}", os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, (name * 100 + "\n").encode())
        os.close(fd)
    os.symlink("same", f"{root}/t/link")


def keep_mtime(path, change):
    """Runs change and puts the modification time back."""
    before = os.lstat(path).st_mtime_ns
    change()
    os.utime(path, ns=(before, before), follow_symlinks=False)


def member_order(root):
    out = subprocess.run(["tar", "tf", "a.tar"], cwd=root, capture_output=True, text=True, check=True).stdout
    return [n.rstrip("/") for n in out.split()]


for label, command in PEERS:
    root = tempdir()
    make_tree(root)
    subprocess.run(command + ["a.tar", "t"], cwd=root, check=True, capture_output=True)
    r = run(["-diff", "f=a.tar"], argv0="trov", cwd=root)
    expect(f"{label}: unchanged tree reports nothing", r, rc=0, out="")
    expected = {}
    for name, change, line in CHANGES:
        if name == "t/owner" and not AS_ROOT:
            continue
        p = f"{root}/{name}"
        if name == "t/mtime":
            change(p)
        elif name == "t/link":
            keep_mtime(f"{root}/t", lambda: change(p))
        else:
            keep_mtime(p, lambda: change(p))
        expected[name] = line
    keep_mtime(f"{root}/t", lambda: os.remove(f"{root}/t/gone"))
    # Every change moves the change time, which some of the formats carry:
    # the default set without ctime.
    r = run(["-diff", "f=a.tar", "diffopts=perm,type,id,size,data,rdev,hardlink,symlink,sympath,mtime"],
            argv0="trov", cwd=root)
    want = "".join(expected[n] for n in member_order(root) if n in expected)
    expect(f"{label}: exactly the changes", r, rc=254, out=want,
           err_has="trov: No such file or directory. Cannot stat 't/gone'.\n")
    shutil.rmtree(root)

# A change time the header leaves empty (GNU tar's gnu format) is not
# compared; one the header carries is.
root = tempdir()
os.makedirs(f"{root}/c")
with open(f"{root}/c/f", "w") as f:
    f.write("x\n")
os.utime(f"{root}/c/f", (STAMP, STAMP))  # the change time is now later
CTIMES = (("GNU tar gnu", "g.tar", ["tar", "--format=gnu", "-cf", "g.tar", "c"], ""),
          ("trov gnutar", "t.tar", [os.environ["TROV_BIN"], "-c", "-silent", "H=gnutar", "f=t.tar", "c"],
           "c/f: different ctime\n"))
for label, arc, command, _ in CTIMES:
    subprocess.run(command, cwd=root, check=True, capture_output=True)
    r = run(["-diff", f"f={arc}"], argv0="trov", cwd=root)
    expect(f"{label}: unchanged, nothing reported", r, rc=0, out="")
time.sleep(1.1)
os.chmod(f"{root}/c/f", 0o644)  # the same mode: only the change time moves
for label, arc, _, line in CTIMES:
    r = run(["-diff", f"f={arc}", "c/f"], argv0="trov", cwd=root)
    expect(f"{label}: a later change time", r, rc=0, out=line)
finish()

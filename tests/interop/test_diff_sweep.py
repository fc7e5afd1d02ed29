"""-diff of archives in every format, as trov, GNU tar, bsdtar, GNU cpio
and pax write them: the tree as archived reports nothing, then one change
of each kind is named on its member's line, and only where the format
carries the property (hard links as cpio counts them, devices where the
format stores them, attributes where the writer stored them)."""
import os
import shutil
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not all(have(p) for p in ("tar", "bsdtar", "cpio", "pax", "setfacl")):
    print("GNU tar, bsdtar, GNU cpio, pax or setfacl missing")
    sys.exit(1)
if os.geteuid() != 0:
    print("SKIP: owners and device nodes need the super-user")
    finish()

tmp = tempdir()
T = 1500000000
# Without the change time, which every change moves.
OPTS = ["-no-statistics", "-acl", "-xattr", "diffopts=!atime,lmtime,ctime"]

# (label, how to write the archive, family, carries devices, stores xattrs/ACLs[,
# names the format has no type for])
TROV_ATTRS = ["-sparse", "-acl", "-xattr"]
PRODUCERS = [
    ("trov ustar", [TROV, "-c", "-silent", "H=ustar", "-sparse"], "tar", True, False),
    ("trov xustar", [TROV, "-c", "-silent", "H=xustar"] + TROV_ATTRS, "tar", True, True),
    ("trov exustar", [TROV, "-c", "-silent", "H=exustar"] + TROV_ATTRS, "tar", True, True),
    ("trov pax", [TROV, "-c", "-silent", "H=pax", "-sparse"], "tar", True, False),
    ("trov gnutar", [TROV, "-c", "-silent", "H=gnutar", "-sparse"], "tar", True, False),
    ("trov suntar", [TROV, "-c", "-silent", "H=suntar", "-sparse"], "tar", True, False),
    ("trov v7tar", [TROV, "-c", "-silent", "H=v7tar"], "tar", False, False, {"t/sym", "t/dacl"}),
    ("trov tar", [TROV, "-c", "-silent", "H=tar"], "tar", False, False),
    ("trov bin", [TROV, "-c", "-silent", "H=bin"], "cpio", True, False),
    ("trov odc", [TROV, "-c", "-silent", "H=odc"], "cpio", True, False),
    ("trov asc", [TROV, "-c", "-silent", "H=asc"], "cpio", True, False),
    ("trov crc", [TROV, "-c", "-silent", "H=crc"], "cpio", True, False),
    ("GNU tar ustar", ["tar", "--format=ustar"], "tar", True, False),
    ("GNU tar gnu", ["tar", "--format=gnu", "-S"], "tar", True, False),
    ("GNU tar oldgnu", ["tar", "--format=oldgnu", "-S"], "tar", True, False),
    ("GNU tar posix", ["tar", "--format=posix", "-S", "--xattrs", "--acls"], "tar", True, True),
    ("GNU tar v7", ["tar", "--format=v7"], "tar", False, False),
    ("bsdtar ustar", ["bsdtar", "--format=ustar"], "tar", True, False),
    ("bsdtar pax", ["bsdtar", "--format=pax"], "tar", True, True),
    ("bsdtar v7", ["bsdtar", "--format=v7tar"], "tar", False, False),
    ("bsdtar odc", ["bsdtar", "--format=odc"], "cpio", True, False),
    ("bsdtar newc", ["bsdtar", "--format=newc"], "cpio", True, False),
    ("GNU cpio bin", ["cpio", "-H", "bin"], "cpio", True, False),
    ("GNU cpio odc", ["cpio", "-H", "odc"], "cpio", True, False),
    ("GNU cpio newc", ["cpio", "-H", "newc"], "cpio", True, False),
    ("GNU cpio crc", ["cpio", "-H", "crc"], "cpio", True, False),
    ("GNU cpio ustar", ["cpio", "-H", "ustar"], "tar", True, False),
    ("GNU cpio tar", ["cpio", "-H", "tar"], "tar", False, False),
    ("pax ustar", ["pax", "-w", "-x", "ustar"], "tar", True, False),
    ("pax tar", ["pax", "-w", "-x", "tar"], "tar", False, False),
    ("pax cpio", ["pax", "-w", "-x", "cpio"], "cpio", True, False),
    ("pax sv4cpio", ["pax", "-w", "-x", "sv4cpio"], "cpio", True, False),
    ("pax sv4crc", ["pax", "-w", "-x", "sv4crc"], "cpio", True, False),
    ("pax bcpio", ["pax", "-w", "-x", "bcpio"], "cpio", True, False),
]
FILES = ["same", "data", "size", "mode", "owner", "named", "mtime", "type", "gone", "hlink", "xattr", "acl", "aclmod"]


def build(root, devices):
    os.makedirs(f"{root}/t")
    for n in FILES:
        with open(f"{root}/t/{n}", "wb") as f:
            f.write((n * 50 + "\n").encode())
        os.chmod(f"{root}/t/{n}", 0o644)
    os.link(f"{root}/t/hlink", f"{root}/t/hlink2")
    os.symlink("same", f"{root}/t/sym")
    if devices:
        os.mknod(f"{root}/t/chr", 0o20644, os.makedev(1, 3))
    with open(f"{root}/t/sparse", "wb") as f:
        f.truncate(1 << 20)
        f.seek(600000)
        f.write(b"x" * 10)
    os.chmod(f"{root}/t/sparse", 0o644)
    os.setxattr(f"{root}/t/xattr", "user.k", b"v1")
    subprocess.run(["setfacl", "-m", "u:1234:r", f"{root}/t/aclmod"], check=True)
    # Kept as archived: the writers' texts of the same ACLs, and several
    # attributes, must compare equal.
    with open(f"{root}/t/kept", "wb") as f:
        f.write(b"kept\n")
    os.chmod(f"{root}/t/kept", 0o640)
    # The mask stays within the group bits, which one writer archives in its place.
    subprocess.run(["setfacl", "-m", "u:1234:r,g:4321:r,u:0:r", f"{root}/t/kept"], check=True)
    for k, v in [("user.b", b"2"), ("user.a", b"\0bin\n"), ("user.c", b"")]:
        os.setxattr(f"{root}/t/kept", k, v)
    os.mkdir(f"{root}/t/dacl", 0o755)
    subprocess.run(["setfacl", "-d", "-m", "u:1234:rx", f"{root}/t/dacl"], check=True)
    for n in os.listdir(f"{root}/t"):
        os.utime(f"{root}/t/{n}", (T, T), follow_symlinks=False)


def produce(row, root):
    command, left_out = row[1], row[5] if len(row) > 5 else set()
    paths = sorted(f"t/{n}" for n in os.listdir(f"{root}/t") if f"t/{n}" not in left_out)
    if command[0] == "cpio":
        return subprocess.run(command + ["-o", "--quiet", "-O", "a"], input=("\n".join(paths) + "\n").encode(),
                              cwd=root, capture_output=True)
    target = ["-f", "a"] if command[0] == "pax" else ["f=a"] if command[0] == TROV else ["-cf", "a"]
    return subprocess.run(command + target + paths, cwd=root, capture_output=True)


def keep_times(path, change):
    """Runs change and puts the modification time back."""
    st = os.lstat(path)
    change()
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns), follow_symlinks=False)


def overwrite(path, at, text):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(text)


def replace(path, make):
    keep_times(os.path.dirname(path), lambda: (os.remove(path), make(path)))
    os.utime(path, (T, T), follow_symlinks=False)


def unlink_copy(path):
    shutil.copy2(path, path + ".new")
    os.rename(path + ".new", path)


# (member, change, what -diff names; a function of the producer's row)
CHANGES = [
    ("data", lambda p: keep_times(p, lambda: overwrite(p, 0, b"X")), lambda row: "data"),
    ("size", lambda p: keep_times(p, lambda: open(p, "ab").write(b"more")), lambda row: "size,data"),
    ("mode", lambda p: keep_times(p, lambda: os.chmod(p, 0o600)), lambda row: "perm"),
    ("owner", lambda p: keep_times(p, lambda: os.chown(p, 4321, 4321)), lambda row: "uid,gid"),
    # Names only where the header has fields for them: not in cpio, nor in
    # the old tar headers (those without device fields).
    ("named", lambda p: keep_times(p, lambda: os.chown(p, 1, 1)),
     lambda row: "uid,gid" if row[2] == "cpio" or not row[3] else "uid,gid,uname,gname"),
    ("mtime", lambda p: os.utime(p, (T + 100, T + 100)), lambda row: "mtime"),
    ("type", lambda p: replace(p, lambda q: os.mkdir(q, 0o644)), lambda row: "type"),
    ("sym", lambda p: replace(p, lambda q: os.symlink("data", q)), lambda row: "symlink,sympath"),
    ("chr", lambda p: replace(p, lambda q: os.mknod(q, 0o20644, os.makedev(1, 5))), lambda row: "rdev"),
    # A hard link broken: a tar link member no longer names the same file;
    # in cpio both names have lost a link.
    ("hlink2", lambda p: keep_times(os.path.dirname(p), lambda: unlink_copy(p)),
     lambda row: "hardlink" if row[2] == "tar" else "nlink"),
    ("hlink", None, lambda row: None if row[2] == "tar" else "nlink"),
    ("xattr", lambda p: keep_times(p, lambda: os.setxattr(p, "user.k", b"v2")), lambda row: "xattr" if row[4] else None),
    ("acl", lambda p: keep_times(p, lambda: subprocess.run(["setfacl", "-m", "u:1234:r", p], check=True)),
     lambda row: "acl" if row[4] else None),
    ("aclmod", lambda p: keep_times(p, lambda: subprocess.run(["setfacl", "-m", "u:1234:-", p], check=True)),
     lambda row: "acl" if row[4] else None),
    # One byte written into a hole: the file stays sparse.
    ("sparse", lambda p: keep_times(p, lambda: overwrite(p, 100000, b"y")), lambda row: "data"),
]


def diff(root, *names):
    r = run(["-diff", "f=a"] + OPTS + [f"t/{n}" for n in names], cwd=root)
    # pax puts the file type into the ustar mode field
    r.err = "".join(line for line in r.err.splitlines(True) if "too many bits in mode field" not in line)
    return r


def member_names(root):
    out = run(["-t", "f=a"], cwd=root).out
    return [line.split(" -> ")[0].split(" link to ")[0] for line in out.splitlines()]


for row in PRODUCERS:
    label = row[0]
    root = tempdir()
    build(root, row[3])
    p = produce(row, root)
    if p.returncode != 0:
        check(f"{label}: archive written", False, p.stderr[-300:])
        continue
    r = diff(root)
    expect(f"{label}: the tree as archived", r, rc=0, out="", err="")
    for name, change, _ in CHANGES:
        if change and os.path.lexists(f"{root}/t/{name}"):
            change(f"{root}/t/{name}")
    os.utime(f"{root}/t", (T, T))
    listed = member_names(root)
    want = {f"t/{n}": says(row) for n, _, says in CHANGES if says(row) and f"t/{n}" in listed}
    lines = "".join(f"{n}: different {want[n]}\n" for n in listed if n in want)
    expect(f"{label}: each change named", diff(root), rc=0, out=lines, err="")
    # A file gone is a problem, the others are reported as before.
    keep_times(f"{root}/t", lambda: os.remove(f"{root}/t/gone"))
    expect(f"{label}: a file gone", diff(root, "gone", "same"), rc=254, out="",
           err_has="trov: No such file or directory. Cannot stat 't/gone'.\n")
    shutil.rmtree(root)

# A sparse file's holes and data, changed at their edges: each change is
# data, the file as archived is nothing.
SPARSE_WRITERS = [
    ("trov exustar", [TROV, "-c", "-silent", "H=exustar", "-sparse", "f=a", "s"]),
    ("trov gnutar", [TROV, "-c", "-silent", "H=gnutar", "-sparse", "f=a", "s"]),
    ("GNU tar gnu", ["tar", "--format=gnu", "-S", "-cf", "a", "s"]),
    ("GNU tar posix 0.1", ["tar", "--format=posix", "-S", "--sparse-version=0.1", "-cf", "a", "s"]),
    ("GNU tar posix 1.0", ["tar", "--format=posix", "-S", "-cf", "a", "s"]),
    ("bsdtar pax", ["bsdtar", "--format=pax", "-cf", "a", "s"]),
]
DATA_AT, DATA_LEN, SIZE = 1 << 20, 5000, 3 << 20
SPOTS = [("unchanged", None), ("first byte, in a hole", 0), ("just before the data", DATA_AT - 1),
         ("first byte of the data", DATA_AT), ("just after the data", DATA_AT + DATA_LEN),
         ("last byte, in the final hole", SIZE - 1)]
sparse_root = tempdir()
for label, command in SPARSE_WRITERS:
    for spot, at in SPOTS:
        with open(f"{sparse_root}/s", "wb") as f:
            f.truncate(SIZE)
            f.seek(DATA_AT)
            f.write(b"D" * DATA_LEN)
        os.utime(f"{sparse_root}/s", (T, T))
        subprocess.run(command, cwd=sparse_root, check=True, capture_output=True)
        if at is not None:
            keep_times(f"{sparse_root}/s", lambda: overwrite(f"{sparse_root}/s", at, b"y"))
        # The write moves the change time, which some writers store.
        r = run(["-diff", "f=a", "-no-statistics", "diffopts=!atime,lmtime,ctime", "s"], cwd=sparse_root)
        expect(f"{label}, sparse, {spot}", r, rc=0, out="" if at is None else "s: different data\n")

# File flags with -xfflags: the writers that store them, and formats that
# cannot, whose members say nothing about them. The file system keeps
# flags of its own (extents ...) that no archive carries.
FLAG_WRITERS = [
    ("trov exustar", [TROV, "-c", "-silent", "H=exustar", "-xfflags", "f=a"], True),
    ("bsdtar pax", ["bsdtar", "--format=pax", "-cf", "a"], True),
    ("trov ustar", [TROV, "-c", "-silent", "H=ustar", "f=a"], False),
    ("GNU cpio newc", ["sh", "-c", "echo f | cpio -o --quiet -H newc -O a"], False),
]
flags_root = tempdir()
with open(f"{flags_root}/f", "wb") as f:
    f.write(b"flags\n")
if subprocess.run(["chattr", "+d", f"{flags_root}/f"], capture_output=True).returncode != 0:
    print("SKIP file flags: the file system has none")
    finish()
for label, command, stored in FLAG_WRITERS:
    subprocess.run(["chattr", "+d", f"{flags_root}/f"], check=True)
    subprocess.run(command + (["f"] if command[0] != "sh" else []), cwd=flags_root, check=True, capture_output=True)
    args = ["-diff", "f=a", "-no-statistics", "-xfflags", "diffopts=fflags"]
    expect(f"{label}: flags as archived", run(args, cwd=flags_root), rc=0, out="")
    subprocess.run(["chattr", "-d", f"{flags_root}/f"], check=True)
    expect(f"{label}: a flag taken away", run(args, cwd=flags_root), rc=0,
           out="f: different fflags\n" if stored else "")

finish()

"""Archives written by GNU tar (v7, oldgnu, gnu, ustar, posix) and bsdtar
(ustar, pax), extracted by trov -x into an empty directory: every member
the format can carry comes back with its type, content, mode, modification
time (to the format's precision), link target, hard-link identity and, as
root, owner and device number. A second run keeps the newer files; -U
overwrites."""
import hashlib
import os
import shutil
import stat
import subprocess
import sys
from trovtest import run, expect, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C"}
NS = 123456789


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, env={**os.environ, **ENV})


def put(path, data, mode=0o644, mtime=1600000000):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, ns=(mtime * 10**9 + NS, mtime * 10**9 + NS))


def make_tree(base):
    t = os.path.join(base, "tree")
    for d in ("top/nested/deeper", "top/empty", "sticky"):
        os.makedirs(os.path.join(t, d))
    for size in (0, 1, 511, 512, 513):
        put(os.path.join(t, "top", f"f{size}"), bytes(i % 251 for i in range(size)))
    put(os.path.join(t, "top/nested/deeper/big"), os.urandom(5 * 1024 * 1024 + 17), 0o600)
    put(os.path.join(t, "top/setuid"), b"#!/bin/sh\n", 0o4755)
    put(os.path.join(t, "top/setgid"), b"x\n", 0o2750)
    put(os.path.join(t, "top/two"), b"two names\n")
    os.link(os.path.join(t, "top/two"), os.path.join(t, "top/nested/two-b"))
    put(os.path.join(t, "top/three"), b"three names\n")
    os.link(os.path.join(t, "top/three"), os.path.join(t, "top/three-b"))
    os.link(os.path.join(t, "top/three"), os.path.join(t, "top/nested/three-c"))
    os.symlink("../f1", os.path.join(t, "top/nested/rel"))
    os.symlink("nowhere/at/all", os.path.join(t, "top/dangling"))
    os.mkfifo(os.path.join(t, "top/fifo"))
    os.chmod(os.path.join(t, "top/fifo"), 0o640)
    if root:
        os.mknod(os.path.join(t, "top/null"), 0o20640, os.makedev(1, 3))
        os.mknod(os.path.join(t, "top/blk"), 0o60600, os.makedev(7, 200))
        os.chown(os.path.join(t, "top/f511"), 4321, 8765)
        os.chown(os.path.join(t, "top/nested"), 4321, 8765)
    os.chmod(os.path.join(t, "sticky"), 0o1777)
    os.chmod(os.path.join(t, "top/empty"), 0o700)
    # Directories last: their times change while they are filled.
    for d in ("top/nested/deeper", "top/nested", "top/empty", "top", "sticky"):
        os.utime(os.path.join(t, d), ns=(1500000000 * 10**9 + NS, 1500000000 * 10**9 + NS))
    return t


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def snapshot(base):
    """path -> (kind, mode, content, mtime_ns, target, uid, gid, rdev); and
    the hard-link groups of regular files."""
    entries, inodes = {}, {}
    for dirpath, dirs, files in os.walk(base):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, base)
            st = os.lstat(p)
            kind = stat.S_IFMT(st.st_mode)
            content = digest(p) if stat.S_ISREG(st.st_mode) else None
            target = os.readlink(p) if stat.S_ISLNK(st.st_mode) else None
            rdev = st.st_rdev if (stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)) else 0
            entries[rel] = dict(kind=kind, mode=stat.S_IMODE(st.st_mode), content=content,
                                mtime=st.st_mtime_ns, target=target, uid=st.st_uid, gid=st.st_gid,
                                rdev=rdev)
            if stat.S_ISREG(st.st_mode):
                inodes.setdefault((st.st_dev, st.st_ino), set()).add(rel)
    groups = sorted(sorted(g) for g in inodes.values() if len(g) > 1)
    return entries, groups


tree = make_tree(tmp)
source, source_groups = snapshot(tree)


# What each format carries: (peer, its option, FIFO and devices, nanoseconds).
FORMATS = [
    ("tar", "--format=v7", False, False),
    ("tar", "--format=oldgnu", True, False),
    ("tar", "--format=gnu", True, False),
    ("tar", "--format=ustar", True, False),
    ("tar", "--format=posix", True, True),
    ("bsdtar", "--format ustar", True, False),
    ("bsdtar", "--format pax", True, True),
]


def compare(label, want, have_entries, carries_special, ns):
    for rel, w in sorted(want.items()):
        special = stat.S_ISFIFO(w["kind"]) or stat.S_ISCHR(w["kind"]) or stat.S_ISBLK(w["kind"])
        if special and not carries_special:
            continue
        h = have_entries.get(rel)
        if h is None:
            check(f"{label} {rel} extracted", False, "missing")
            continue
        problems = []
        for key in ("kind", "content", "target", "rdev"):
            if h[key] != w[key]:
                problems.append(f"{key} {h[key]!r} != {w[key]!r}")
        if not stat.S_ISLNK(w["kind"]):
            if h["mode"] != w["mode"]:
                problems.append(f"mode {oct(h['mode'])} != {oct(w['mode'])}")
            want_time = w["mtime"] if ns else w["mtime"] // 10**9 * 10**9
            if h["mtime"] != want_time:
                problems.append(f"mtime {h['mtime']} != {want_time}")
        if root and (h["uid"], h["gid"]) != (w["uid"], w["gid"]):
            problems.append(f"owner {h['uid']}:{h['gid']} != {w['uid']}:{w['gid']}")
        check(f"{label} {rel}", not problems, "; ".join(problems))
    extra = set(have_entries) - set(want)
    check(f"{label} nothing extra", not extra, repr(sorted(extra)))


def make_archive(peer, option, path):
    members = " ".join(sorted(os.listdir(tree)))
    if peer == "tar":
        cmd = f"tar -cf {path} {option} -C {tree} {members}"
    else:
        cmd = f"bsdtar -cf {path} {option} -C {tree} {members}"
    p = sh(cmd)
    # v7 refuses FIFOs and devices; everything else must go in.
    check(f"{peer} {option} archive written", os.path.getsize(path) > 5 * 1024 * 1024, p.stderr.decode())


for peer, option, carries_special, ns in FORMATS:
    label = f"{peer} {option}"
    archive = os.path.join(tmp, f"{peer}-{option.split('=')[-1].split()[-1]}.tar")
    make_archive(peer, option, archive)
    dest = os.path.join(tmp, "out-" + os.path.basename(archive))
    os.mkdir(dest)
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{label} extract status", r, rc=0)
    check(f"{label} no complaints", "Cannot" not in r.err and "not removed" not in r.err, r.err)
    got, groups = snapshot(dest)
    compare(label, source, got, carries_special, ns)
    check(f"{label} hard-link identity", groups == source_groups, f"{groups} != {source_groups}")

    # A second run finds every file as new as the member: all kept.
    big = os.path.join(dest, "top/nested/deeper/big")
    before = os.stat(big).st_ino
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{label} second run status", r, rc=0, err_has=["current 'top/f1' newer.\n",
                                                          "current 'top/nested/deeper/big' newer.\n"])
    check(f"{label} second run leaves the file", os.stat(big).st_ino == before)

    # An older file is replaced; a newer one kept unless -U.
    f1 = os.path.join(dest, "top/f1")
    put(f1, b"older\n", 0o600, mtime=1000000000)
    f0 = os.path.join(dest, "top/f0")
    put(f0, b"newer\n", 0o600, mtime=2000000000)
    r = run(["-x", f"f={archive}", "top/f1", "top/f0"], cwd=dest)
    expect(f"{label} older replaced", r, rc=0, err_has="current 'top/f0' newer.\n")
    check(f"{label} older file content", open(f1, "rb").read() == b"\x00", open(f1, "rb").read())
    check(f"{label} newer file kept", open(f0, "rb").read() == b"newer\n")
    r = run(["-x", "-U", f"f={archive}", "top/f0"], cwd=dest)
    expect(f"{label} -U status", r, rc=0)
    check(f"{label} -U overwrites", open(f0, "rb").read() == b"" and
          os.stat(f0).st_mtime_ns // 10**9 == 1600000000)
    shutil.rmtree(dest)

finish()

"""A tree with every kind of member, and its snapshot for comparing an
extracted copy with the original."""
import hashlib
import os
import stat

from trovtest import check

NS = 123456789
root = os.geteuid() == 0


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


def _read_digest(name, dir_fd):
    h = hashlib.sha256()
    fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=dir_fd)
    try:
        for chunk in iter(lambda: os.read(fd, 1 << 20), b""):
            h.update(chunk)
    finally:
        os.close(fd)
    return h.hexdigest()


def _user_xattrs(name, dir_fd):
    path = f"/proc/self/fd/{dir_fd}/{name}"
    keys = sorted(k for k in os.listxattr(path, follow_symlinks=False) if k.startswith("user."))
    return tuple((k, os.getxattr(path, k, follow_symlinks=False)) for k in keys)


def deep_snapshot(base, xattrs=False):
    """snapshot() through directory descriptors, so that names longer than
    the path limit are seen (os.walk passes them over in silence); with
    xattrs, the user attributes of every object but symbolic links."""
    entries, inodes = {}, {}
    for dirpath, dirs, files, dfd in os.fwalk(base):
        reldir = os.path.relpath(dirpath, base)
        for name in dirs + files:
            rel = name if reldir == "." else reldir + "/" + name
            st = os.lstat(name, dir_fd=dfd)
            kind = stat.S_IFMT(st.st_mode)
            e = dict(kind=kind, mode=stat.S_IMODE(st.st_mode), mtime=st.st_mtime_ns, uid=st.st_uid, gid=st.st_gid,
                     content=_read_digest(name, dfd) if stat.S_ISREG(kind) else None,
                     target=os.readlink(name, dir_fd=dfd) if stat.S_ISLNK(kind) else None,
                     rdev=st.st_rdev if stat.S_ISCHR(kind) or stat.S_ISBLK(kind) else 0)
            if xattrs:
                e["xattrs"] = () if stat.S_ISLNK(kind) else _user_xattrs(name, dfd)
            entries[rel] = e
            if stat.S_ISREG(kind):
                inodes.setdefault((st.st_dev, st.st_ino), set()).add(rel)
    groups = sorted(sorted(g) for g in inodes.values() if len(g) > 1)
    return entries, groups


def compare(label, want, have_entries, carries_special=True, ns=True):
    """Every entry of want, in have_entries, the same as far as the format carries."""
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


def compare_tree(label, want, want_groups, top, carries_special=True, ns=True):
    """The tree under top against a snapshot, hard-link groups included."""
    got, groups = snapshot(top)
    compare(label, want, got, carries_special, ns)
    check(f"{label} hard-link identity", groups == want_groups, f"{groups} != {want_groups}")


def contents(root, modes=False):
    """Every entry below root by relative name: its kind and its content
    or link target (and permission bits of files with modes)."""
    entries = {}
    for d, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(d, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("dir", None)
            else:
                with open(path, "rb") as f:
                    data = f.read()
                entries[rel] = ("file", data, os.stat(path).st_mode & 0o7777) if modes else ("file", data)
    return entries

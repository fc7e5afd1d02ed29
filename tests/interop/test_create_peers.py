"""Archives made by trov -c, read by GNU tar and bsdtar: both list every
format without a warning and extract a tree equal to the source as far as
the format carries it (names, types, sizes, contents, link targets,
hard-link groups, modes, owners, times); trov -x reproduces it as well.
Also an 8 GiB file (base-256 size, size record) through a pipe."""
import hashlib
import os
import subprocess
import sys
from trovtest import TROV, run, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C.UTF-8"}
PENV = {**os.environ, **ENV}


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, env=PENV)


def write(rel, data=b"x\n", mode=0o644):
    p = os.path.join(tmp, "tree", rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
    return p


# Times a plain header holds (whole seconds, 33 bits) and times that need an
# extended header (before 1970, beyond 2242, or with nanoseconds).
WIDE = {"before-1970": -315619200, "after-2242": 9000000000}
NS = 1600000000_123456789


def make_tree():
    t = os.path.join(tmp, "tree")
    for size in (0, 1, 511, 512, 513, 10240, 100000, 1048577):
        write(f"sizes/f{size}", bytes((i * 7 + i // 512) % 251 for i in range(size)))
    os.makedirs(os.path.join(t, "nest/a/b/c"))
    write("nest/a/b/c/leaf", b"leaf\n", 0o600)
    os.makedirs(os.path.join(t, "empty"))
    for letter, n in zip("abcdef", (99, 100, 101, 155, 156, 255)):
        write("n/" + letter * n, b"%d\n" % n)
    write("/".join(["p" * 50] * 6) + "/deep", b"over 256\n")
    write("/".join(["q" * 100] * 10) + "/deeper", b"over 1024\n")
    write("utf8/Jürgen €.txt", "ümlaut\n".encode())
    write("utf8/日本語", b"kanji\n")
    os.symlink("../sizes/f1", os.path.join(t, "n/short-link"))
    os.symlink("s" * 150, os.path.join(t, "n/long-link"))
    write("links/two-a", b"two names\n")
    os.link(os.path.join(t, "links/two-a"), os.path.join(t, "links/two-b"))
    write("links/three-a", b"three names\n", 0o640)
    os.link(os.path.join(t, "links/three-a"), os.path.join(t, "links/three-b"))
    os.link(os.path.join(t, "links/three-a"), os.path.join(t, "nest/three-c"))
    os.mkfifo(os.path.join(t, "fifo"), 0o640)
    os.chmod(write("modes/setuid", b"s\n"), 0o4755)
    os.chmod(os.path.join(t, "modes"), 0o1777)
    write("times/after-2038", b"t\n")
    os.utime(os.path.join(t, "times/after-2038"), (2200000000, 2200000000))
    for name, sec in WIDE.items():
        write(f"times/{name}", b"w\n")
        os.utime(os.path.join(t, f"times/{name}"), (sec, sec))
    write("times/nanoseconds", b"n\n")
    os.utime(os.path.join(t, "times/nanoseconds"), ns=(NS, NS))
    if root:
        os.chown(write("ids/big", b"ids\n"), 3000000, 2097152)
        os.chown(write("ids/small", b"ids\n"), 1234, 5678)
    # Directory times last, once their content is complete.
    for d, dirs, _ in os.walk(t, topdown=False):
        os.utime(d, (1500000000, 1500000000))
    return t


def snapshot(top):
    """Every object: type, mode, size, content, link target, owner, mtime; and hard-link groups."""
    objects, inodes = {}, {}
    for d, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(d, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, top)
            owner = (st.st_uid, st.st_gid) if root else None
            if os.path.islink(p):
                objects[rel] = ("l", os.readlink(p), owner)
            elif os.path.isdir(p):
                objects[rel] = ("d", st.st_mode & 0o7777, owner, st.st_mtime_ns)
            elif stat_is_fifo(st):
                objects[rel] = ("p", st.st_mode & 0o7777, owner, st.st_mtime_ns)
            else:
                with open(p, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                objects[rel] = ("f", st.st_mode & 0o7777, st.st_size, digest, owner, st.st_mtime_ns)
                inodes.setdefault(st.st_ino, set()).add(rel)
    groups = {frozenset(g) for g in inodes.values() if len(g) > 1}
    return objects, groups


def stat_is_fifo(st):
    return (st.st_mode & 0o170000) == 0o010000


tree = make_tree()
source, source_groups = snapshot(tree)


def split_ok(name, slash, sname, prefix):
    """A name (a '/' appended when slash) that the POSIX prefix split can store."""
    if len(name) + slash <= sname:
        return True
    for i in range(min(prefix, len(name) - 1), 0, -1):
        if name[i] == "/" and len(name) - i - 1 + slash <= sname:
            return True
    return False


class Format:
    def __init__(self, name, names="all", ids=False, wide=False, ns=False, fifo=True, links=True):
        self.name, self.names, self.ids, self.wide, self.ns = name, names, ids, wide, ns
        self.fifo, self.links = fifo, links

    def stores_name(self, rel, kind):
        name, slash = "tree/" + rel, 1 if kind == "d" else 0
        if self.names == "ustar":
            return len(name) + slash <= 256 and split_ok(name, slash, 100, 155)
        if self.names == "v7":
            return len(name) + slash <= 99
        return True

    def stores(self, rel, obj):
        parts = rel.split("/")
        # A directory whose name cannot be stored takes its content with it.
        for i in range(1, len(parts)):
            if not self.stores_name("/".join(parts[:i]), "d"):
                return False
        if not self.stores_name(rel, obj[0]):
            return False
        if obj[0] == "p" and not self.fifo:
            return False
        if obj[0] == "l" and len(obj[1]) > (100 if self.names == "ustar" else 99 if self.names == "v7" else 4096):
            return False
        # Owners and times beyond the header's fields are refused, not garbled.
        if not self.wide and os.path.basename(rel) in WIDE:
            return False
        if root and not self.ids and rel == "ids/big":
            return False
        return True

    def expected(self):
        out = {}
        for rel, obj in source.items():
            if not self.stores(rel, obj):
                continue
            obj = list(obj)
            if obj[0] != "l" and not self.ns:
                obj[-1] = obj[-1] // 10**9 * 10**9
            out[rel] = tuple(obj)
        return out


FORMATS = [
    Format("ustar", names="ustar"),
    Format("tar", names="v7", fifo=False),
    Format("gnutar", ids=True, wide=True),  # base-256 numbers
    Format("xtrov", ids=True, wide=True),
    Format("pax", ids=True, wide=True),
    Format("xustar", ids=True, wide=True),
    Format("exustar", ids=True, wide=True, ns=True),
    Format("suntar", ids=True, wide=True),
]


def seconds_only(objs):
    return {k: (tuple(v[:-1]) + (v[-1] // 10**9 * 10**9,) if v[0] != "l" else v) for k, v in objs.items()}


def compare(label, fmt, dest):
    want = fmt.expected()
    got, groups = snapshot(os.path.join(dest, "tree"))
    if not fmt.ns:
        got = seconds_only(got)
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = [(k, want[k], got[k]) for k in sorted(want) if k in got and want[k] != got[k]]
    check(f"{label}: tree equal to the source as far as {fmt.name} carries it",
          not missing and not extra and not differ,
          f"missing {missing[:4]} extra {extra[:4]} differ {differ[:4]}")
    want_groups = {frozenset(x for x in g if x in want) for g in source_groups}
    want_groups = {g for g in want_groups if len(g) > 1}
    check(f"{label}: hard-link groups", groups == want_groups, f"{groups} != {want_groups}")


for fmt in FORMATS:
    archive = os.path.join(tmp, f"{fmt.name}.tar")
    r = run(["-c", "-no-fifo", f"H={fmt.name}", f"f={archive}", f"C={tmp}", "tree"], env=ENV)
    dropped = [rel for rel, obj in source.items() if not fmt.stores(rel, obj)]
    check(f"{fmt.name}: created", r.rc == (254 if dropped else 0), repr(r))
    if fmt.names != "all":
        check(f"{fmt.name}: names it cannot store are reported", "Name too long" in r.err, r.err[:300])

    # GNU tar's notes about time stamps in the future or far past are no
    # complaint about the archive.
    for peer, listing, extract in (("GNU tar", "tar -tvf {a}", "tar --warning=no-timestamp -xf {a} -C {d}"),
                                   ("bsdtar", "bsdtar -tvf {a}", "bsdtar -xpf {a} -C {d}")):
        label = f"{fmt.name} by {peer}"
        p = sh(listing.format(a=archive))
        check(f"{label}: listed without warnings", p.returncode == 0 and p.stderr == b"",
              p.stderr.decode()[:300])
        dest = os.path.join(tmp, f"x-{fmt.name}-{peer.split()[0]}")
        os.makedirs(dest)
        p = sh(extract.format(a=archive, d=dest))
        check(f"{label}: extracted without warnings", p.returncode == 0 and p.stderr == b"",
              p.stderr.decode()[:300])
        compare(label, fmt, dest)

    dest = os.path.join(tmp, f"x-{fmt.name}-trov")
    os.makedirs(dest)
    r = run(["-x", "-p", "-no-fifo", f"f={archive}", f"C={dest}"], env=ENV)
    check(f"{fmt.name} by trov: extracted", r.rc == 0 and "WARNING" not in r.err, repr(r))
    compare(f"{fmt.name} by trov", fmt, dest)


# A file of more than 8 GiB, sparse on disk, into a pipe that GNU tar lists
# (reading and discarding the data): base-256 in gnutar, a size record in pax.
big = os.path.join(tmp, "huge")
with open(big, "wb") as f:
    f.truncate(8 * 1024**3 + 1)
for fmt, mark in (("gnutar", b"\x80"), ("pax", b"size=8589934593\n")):
    p = subprocess.Popen([TROV, "-c", "-no-fifo", f"H={fmt}", "b=2048", "f=-", "huge"], cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=PENV)
    head = p.stdout.read(2048)
    # The first blocks are checked here; GNU tar reads the rest from the pipe.
    tar = subprocess.Popen(["tar", "-tvf", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=PENV)
    fed = len(head)
    try:
        tar.stdin.write(head)
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            tar.stdin.write(chunk)
            fed += len(chunk)
        tar.stdin.close()
    except BrokenPipeError:
        pass  # GNU tar stops reading at the end blocks; the padding after them is not needed
    p.stdout.read()
    listing = tar.stdout.read().decode()
    tar_err = tar.stderr.read().decode()
    tar.wait()
    trov_err = p.stderr.read().decode()
    p.wait()
    field = head[124:136] if fmt == "gnutar" else head[512:1024]
    check(f"8 GiB {fmt}: size in the header", mark in field, field[:64])
    check(f"8 GiB {fmt}: GNU tar lists it", tar.returncode == 0 and " 8589934593 " in listing and tar_err == "",
          f"{listing!r} {tar_err!r}")
    check(f"8 GiB {fmt}: trov", p.returncode == 0, trov_err)
    check(f"8 GiB {fmt}: all data through the pipe", fed > 8 * 1024**3, fed)

finish()

"""Edge values trov writes, in every format it writes, as the peers read them
back: names at and beyond the header's name, prefix and link-name fields,
directories whose '/' lands on byte 100, link targets, hard links to long
names, bytes that are no UTF-8, owners and times at the ends of each field,
set-id and sticky modes, and sizes at 8 GiB. Each value either comes back
exactly from every peer that reads the format (GNU tar, bsdtar, GNU cpio
for the cpio formats, pax, trov itself) or trov refuses the member by name
at create time and exits non-zero: nothing is stored wrong. vexamin agrees with the ustar
archives."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

from trovtest import TROV, VEXAMIN, check, finish, have, tempdir

if not all(have(p) for p in ("tar", "bsdtar", "cpio", "pax")):
    print("GNU tar, bsdtar, GNU cpio or pax missing")
    sys.exit(1)

# Times beyond 2446 and nanoseconds before 1970 need a file system that
# keeps them: tmpfs does, ext4 does not.
shm = "/dev/shm"
if os.path.isdir(shm) and os.access(shm, os.W_OK):
    tmp = tempfile.mkdtemp(prefix="trovtest-", dir=shm)
    import atexit
    atexit.register(shutil.rmtree, tmp, True)
else:
    tmp = tempdir()
root = os.geteuid() == 0
G = 10**9
VEX_OK = "No deviations from POSIX.1-1990 TAR standard found.\n"
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PENV = {**os.environ, **ENV}
src = os.path.join(tmp, "src")
os.mkdir(src)


def split_path(prefix, name, a, b=None):
    """A path whose last '/' leaves `prefix` bytes before it and `name` after."""
    return a * prefix + "/" + (b or a) * name


def deep_path(total, ch):
    """A path of `total` bytes in components of at most 199."""
    parts, n = [], 0
    while total - n > 200:
        parts.append(ch * 199)
        n += 200
    parts.append(ch * (total - n))
    return "/".join(parts)


class Row:
    """One member: kind 'f' file, 'd' directory, 'l' symlink, 'h' hard link."""

    def __init__(self, name, kind="f", target=None, ids=None, mtime=None, mode=None):
        self.name, self.kind, self.target = name, kind, target
        self.ids, self.mtime, self.mode = ids, mtime, mode


ROWS = []
# Names: the ustar split at its limits (prefix 155, name 100) or impossible.
for name in ["a" * 99, "b" * 100, "c" * 101, "c/" + "c" * 99,
             split_path(53, 100, "d"), split_path(54, 100, "e"), split_path(55, 100, "f"),
             split_path(54, 101, "g"), split_path(154, 100, "i"), split_path(155, 100, "j"),
             split_path(156, 100, "k"), split_path(155, 101, "l"),
             "m" * 50 + "/" + "m" * 104 + "/" + "m" * 100,
             deep_path(1000, "o"), deep_path(4000, "q")]:
    ROWS.append(Row(name))
# Directories whose '/' is byte 100, or byte 101 after a split.
for name in ["D" * 99, "E" * 100, "F/" + "F" * 98, "G/" + "G" * 99]:
    ROWS.append(Row(name, "d"))
for n in (99, 100, 101, 1000):
    ROWS.append(Row(f"sl{n}", "l", target=deep_path(n, "t")))
# Hard links: to names of 255 and 1000 bytes, a long link name to a short
# one, and to a member the format refuses.
ROWS.append(Row("hl255", "h", target=split_path(154, 100, "i")))
ROWS.append(Row("hl1000", "h", target=deep_path(1000, "o")))
ROWS.append(Row(split_path(60, 100, "H"), "h", target="a" * 99))
ROWS.append(Row("hl101", "h", target="c" * 101))
ROWS.append(Row("hl100", "h", target="b" * 100))
ROWS.append(Row("hl101-split", "h", target="c/" + "c" * 99))
# Bytes of names.
for name in ["Jürgen €", "ü" * 60, "Ü" * 40 + "/" + "ü" * 40, "bad-\udcff\udcfe-name", "\udcff" * 120,
             "new\nline", "back\\slash", "./dot-lead"]:
    ROWS.append(Row(name))
if root:
    for v in (0, 65534, 262143, 262144, 2097151, 2097152, 2**31 - 1, 4294967294):
        ROWS.append(Row(f"id{v}", ids=(v, v)))
for sec in (0, -1, -2**31, 2**33 - 1, 2**33, 2**34):
    ROWS.append(Row(f"mt{sec}", mtime=sec * G + 123456789))
ROWS.append(Row("mt0-exact", mtime=0))
for mode in (0o4755, 0o2755, 0o1755, 0o7777, 0o6711):
    ROWS.append(Row(f"mode{mode:o}", mode=mode))
for mode in (0o1777, 0o2775, 0o3750):
    ROWS.append(Row(f"dmode{mode:o}", "d", mode=mode))
ROWS.append(Row("size0"))
BY_NAME = {r.name: r for r in ROWS}


def make_tree():
    os.chdir(src)
    for r in ROWS:
        d = os.path.dirname(r.name)
        if d:
            os.makedirs(d, exist_ok=True)
        if r.kind == "f":
            with open(r.name, "wb") as f:
                f.write(b"" if r.name == "size0" else os.fsencode(r.name)[-40:] + b"\n")
            os.chmod(r.name, r.mode or 0o644)
        elif r.kind == "d":
            os.mkdir(r.name)
            os.chmod(r.name, r.mode or 0o755)
        elif r.kind == "l":
            os.symlink(r.target, r.name)
        else:
            os.link(r.target, r.name)
        if r.ids:
            os.chown(r.name, *r.ids)
    # Times last: a link made later would change a directory's.
    for r in ROWS:
        if r.kind != "l" and r.kind != "h":
            t = r.mtime if r.mtime is not None else 1500000000 * G
            os.utime(r.name, ns=(t, t))
    for d in {r.name.split("/")[0] for r in ROWS if "/" in r.name}:
        os.utime(d, ns=(1500000000 * G, 1500000000 * G))
    os.chdir(tmp)


make_tree()


def stored_name(name):
    return name[2:] if name.startswith("./") else name


def snapshot(top):
    """name -> (type, mode, size, digest, target, owner, mtime_ns); and hard-link groups."""
    objs, inodes = {}, {}
    for dpath, dirs, files, dfd in os.fwalk(top):
        rel_dir = os.path.relpath(dpath, top)
        for n in dirs + files:
            rel = n if rel_dir == "." else rel_dir + "/" + n
            st = os.stat(n, dir_fd=dfd, follow_symlinks=False)
            owner = (st.st_uid, st.st_gid) if root else None
            kind = {0o040000: "d", 0o120000: "l", 0o100000: "f"}.get(st.st_mode & 0o170000, "?")
            if kind == "l":
                objs[rel] = ("l", os.readlink(n, dir_fd=dfd))
                continue
            digest = None
            if kind == "f":
                fd = os.open(n, os.O_RDONLY, dir_fd=dfd)
                with os.fdopen(fd, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                inodes.setdefault(st.st_ino, set()).add(rel)
            objs[rel] = (kind, st.st_mode & 0o7777, st.st_size if kind == "f" else 0, digest, owner,
                         st.st_mtime_ns)
    return objs, {frozenset(g) for g in inodes.values() if len(g) > 1}


SOURCE, _ = snapshot(src)
# The parents of long names are no members of their own.
PARENTS = {rel for rel in SOURCE if rel not in {stored_name(r.name) for r in ROWS}}


class Fmt:
    def __init__(self, name, names, ids, times, ns, peers, lname=1024, dirs=True, symlinks=True):
        self.name, self.names, self.ids, self.times, self.ns = name, names, ids, times, ns
        self.peers, self.lname, self.dirs, self.symlinks = peers, lname, dirs, symlinks
        # Hard links name their first name in the link-name field, which
        # has no long form in these formats.
        self.hlname = lname if name in ("v7tar", "tar", "ustar") else None


TAR_PEERS = ("GNU tar", "bsdtar")
CPIO_PEERS = ("bsdtar", "GNU cpio", "pax")
OCT33 = (0, 2**33 - 1)
OCT32 = (0, 2**32 - 1)
FORMATS = [
    Fmt("v7tar", 99, 0x3FFFF, OCT33, False, TAR_PEERS, lname=99, dirs=False, symlinks=False),
    Fmt("tar", 99, 0x3FFFF, OCT33, False, TAR_PEERS, lname=99),
    Fmt("trov", None, None, None, False, TAR_PEERS),
    Fmt("gnutar", None, None, None, False, TAR_PEERS),
    # GNU cpio is no reader here: it takes the blank that ends each octal
    # field for a bad digit, though the ustar layout allows it there.
    Fmt("ustar", "ustar", 0x1FFFFF, OCT33, False, TAR_PEERS + ("pax",), lname=100),
    Fmt("xtrov", None, None, None, False, TAR_PEERS),
    Fmt("xustar", None, None, None, "wide", TAR_PEERS),
    Fmt("exustar", None, None, None, True, TAR_PEERS),
    Fmt("pax", None, None, None, "wide", TAR_PEERS),
    Fmt("suntar", None, None, None, True, TAR_PEERS),
    Fmt("bin", 256, 0xFFFF, OCT32, False, CPIO_PEERS),
    Fmt("cpio", None, 0x3FFFF, OCT33, False, CPIO_PEERS),
    Fmt("odc", 255, 0x3FFFF, OCT33, False, CPIO_PEERS),
    Fmt("asc", None, 0xFFFFFFFF, OCT32, False, CPIO_PEERS),
    Fmt("crc", None, 0xFFFFFFFF, OCT32, False, CPIO_PEERS),
]


def ustar_split(name, slash):
    if len(name) + slash <= 100:
        return True
    for i in range(min(155, len(name) - 1), 0, -1):
        if name[i] == ord("/") and len(name) - i - 1 + slash <= 100:
            return True
    return False


def name_fits(fmt, name, kind):
    stored = os.fsencode(stored_name(name))
    total = len(stored) + (1 if kind == "d" and fmt.name not in ("bin", "cpio", "odc", "asc", "crc") else 0)
    if fmt.names == "ustar":
        return total <= 256 and ustar_split(stored, total - len(stored))
    return fmt.names is None or total <= fmt.names


def refused(fmt, r):
    """True when the format cannot hold the row: trov must say so."""
    if not name_fits(fmt, r.name, r.kind) or (r.kind == "d" and not fmt.dirs):
        return True
    if r.kind == "l" and (not fmt.symlinks or len(r.target) > fmt.lname):
        return True
    # A link to a member the format refused is archived with its data.
    if r.kind == "h" and fmt.hlname and not refused(fmt, BY_NAME[r.target]) and len(r.target) > fmt.hlname:
        return True
    src_row = BY_NAME[r.target] if r.kind == "h" else r
    if fmt.ids is not None and src_row.ids and src_row.ids[0] > fmt.ids:
        return True
    if fmt.times and src_row.mtime is not None and not fmt.times[0] <= src_row.mtime // G <= fmt.times[1]:
        return True
    return False


def wanted(fmt):
    """What extraction must give: the source minus what the format refuses."""
    out = {}
    for r in ROWS:
        rel = stored_name(r.name)
        if refused(fmt, r):
            continue
        obj = SOURCE[rel]
        if obj[0] != "l":
            ns = fmt.ns is True or (fmt.ns == "wide" and not OCT33[0] <= obj[-1] // G <= OCT33[1])
            if not ns:
                obj = obj[:-1] + (obj[-1] // G * G,)
        out[rel] = obj
    return out


def pids(cmd, cwd):
    return subprocess.run(cmd, capture_output=True, cwd=cwd, env=PENV)


EXTRACT = {
    "GNU tar": lambda a: ["tar", "--numeric-owner", "--warning=no-timestamp", "-xpf", a],
    "bsdtar": lambda a: ["env", "LC_ALL=C.UTF-8", "bsdtar", "--numeric-owner", "-xpf", a],
    "GNU cpio": lambda a: ["cpio", "-idmu", "--quiet", "--no-absolute-filenames", "-F", a],
    "pax": lambda a: ["pax", "-r", "-pe", "-f", a],
    "trov": lambda a: [TROV, "-x", "-p", "-no-fifo", f"f={a}"],
}


def peer_quirks(fmt, peer, want):
    """Members a peer cannot read in that format, whatever the writer does;
    and whether they make its extraction fail."""
    skip = set()
    if peer == "bsdtar":
        # It adds the fraction of "-S.F" to -S instead of taking it away.
        skip = {k for k, v in want.items() if v[0] != "l" and v[-1] < 0 and v[-1] % G}
    if peer == "pax" and fmt.names != "ustar":
        # Names of more than 1024 bytes, and the data of SVR4 links (which
        # come with the last name) are beyond it.
        skip = {k for k in want if len(os.fsencode(k)) > 1024}
        if fmt.name in ("asc", "crc"):
            skip |= {stored_name(r.name) for r in ROWS if r.kind == "h"}
            skip |= {stored_name(r.target) for r in ROWS if r.kind == "h"}
    if fmt.name == "trov" and peer != "trov":
        # The 1985 layout is v7 tar to the peers: they never see its prefix.
        split = {stored_name(r.name) for r in ROWS
                 if len(os.fsencode(stored_name(r.name))) + (r.kind == "d") > 100 and name_fits(fmt, r.name, r.kind)}
        skip = split | {stored_name(r.name) for r in ROWS if r.kind == "h" and stored_name(r.target) in split}
        skip |= {k.rsplit("/", 1)[-1] for k in split}
        return skip, True
    return skip, peer == "pax" and bool(skip)


def compare(label, want, dest, skip=()):
    got, groups = snapshot(dest)
    for p in PARENTS | set(skip):
        got.pop(p, None)
    want = {k: v for k, v in want.items() if k not in skip}
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = [(k, want[k], got[k]) for k in sorted(want) if k in got and want[k] != got[k]]
    check(f"{label}: every member exact", not missing and not extra and not differ,
          f"missing {len(missing)} {[m[:60] for m in missing[:6]]} extra {len(extra)} {[e[:60] for e in extra[:6]]} "
          f"differ {[(k[:60], w, g) for k, w, g in differ[:6]]}")
    return groups


ARGS = [r.name for r in ROWS]
for fmt in FORMATS:
    arch = os.path.join(tmp, f"{fmt.name}.ar")
    c = pids([TROV, "-c", "-no-fifo", f"H={fmt.name}", f"f={arch}"] + ARGS, src)
    refusals = [row for row in ROWS if refused(fmt, row)]
    check(f"{fmt.name}: created", c.returncode == (254 if refusals else 0), c.stderr[-600:])
    for row in refusals:
        # A hard link is reported by the name it links to.
        said = [os.fsencode(row.name) + b": ", b"'" + os.fsencode(row.name) + b"'"]
        if row.kind == "h":
            said.append(os.fsencode(row.target) + b": Link name too long.")
        check(f"{fmt.name}: {row.name[:40]!r} refused by name", any(x in c.stderr for x in said), c.stderr[-600:])
    counted = re.search(rb"Name too long (\d+), File too big (\d+), Not dumped (\d+)", c.stderr)
    total = sum(map(int, counted.groups())) if counted else 0
    check(f"{fmt.name}: each refusal counted once", total == len(refusals),
          f"{len(refusals)} refusals: {counted and counted.group()}")
    want = wanted(fmt)
    for peer in fmt.peers + ("trov",):
        dest = os.path.join(tmp, f"x-{fmt.name}-{peer.replace(' ', '')}")
        os.mkdir(dest)
        p = pids(EXTRACT[peer](arch), dest)
        skip, may_fail = peer_quirks(fmt, peer, want)
        check(f"{fmt.name} by {peer}: extracted", p.returncode == 0 or may_fail, p.stderr[-400:])
        compare(f"{fmt.name} by {peer}", want, dest, skip)
    if fmt.names == "ustar" or fmt.name == "pax":
        v = subprocess.run([VEXAMIN], stdin=open(arch, "rb"), capture_output=True, text=True)
        check(f"{fmt.name}: vexamin finds it compliant", v.returncode == 0 and VEX_OK in v.stdout
              and "not POSIX" not in v.stdout, v.stdout[-600:])


# Sizes at the end of the octal field and beyond, in files that are holes
# but for a few bytes at either end. A format that carries holes archives
# them with -sparse and the peers extract them whole.
GIB = 1 << 30
SIZES = {"s8g-1": 8 * GIB - 1, "s8g": 8 * GIB, "s64g": 64 * GIB}
big = os.path.join(tmp, "big")
os.mkdir(big)
for name, size in SIZES.items():
    with open(os.path.join(big, name), "wb") as f:
        f.write(b"head")
        f.truncate(size)
        f.seek(size - 4)
        f.write(b"tail")
    os.utime(os.path.join(big, name), (1500000000, 1500000000))
for fmt, peers in (("gnutar", ("GNU tar", "bsdtar", "trov")), ("xtrov", ("GNU tar", "trov")),
                   ("xustar", ("GNU tar", "trov")), ("exustar", ("GNU tar", "trov")), ("trov", ("trov",))):
    arch = os.path.join(tmp, f"sparse.{fmt}")
    c = pids([TROV, "-c", "-no-fifo", "-sparse", f"H={fmt}", f"f={arch}"] + list(SIZES), big)
    check(f"-sparse {fmt}: created", c.returncode == 0, c.stderr[-400:])
    for peer in peers:
        dest = os.path.join(tmp, f"sparse-{fmt}-{peer.replace(' ', '')}")
        os.mkdir(dest)
        p = pids(EXTRACT[peer](arch), dest)
        check(f"-sparse {fmt} by {peer}: extracted", p.returncode == 0, p.stderr[-400:])
        for name, size in SIZES.items():
            path = os.path.join(dest, name)
            got = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    head = f.read(4)
                    f.seek(-4, 2)
                    got = (os.path.getsize(path), head, f.read(4), os.stat(path).st_mtime)
            check(f"-sparse {fmt} by {peer}: {name} whole", got == (size, b"head", b"tail", 1500000000), got)

# Without -sparse the data is read in full: the first record through a
# pipe shows the header the peers read, and a format that cannot hold the
# size refuses the file before any of it.
LISTERS = {
    "GNU tar": ["tar", "--numeric-owner", "-tvf", "-"],
    "bsdtar": ["bsdtar", "-tvf", "-"],
    "GNU cpio": ["cpio", "-itv"],
    "trov": [TROV, "-tv", "f=-"],
}
MAXSIZE = {"v7tar": 0x7FFFFFFE, "tar": 0x7FFFFFFE, "ustar": 8 * GIB - 1, "bin": 0x7FFFFFFE, "cpio": 8 * GIB - 1,
           "odc": 8 * GIB - 1, "asc": 0x7FFFFFFE, "crc": 0x7FFFFFFE}
for fmt in FORMATS:
    for name, size in SIZES.items():
        label = f"{fmt.name} {name} through a pipe"
        proc = subprocess.Popen([TROV, "-c", "-no-fifo", f"H={fmt.name}", "b=20", "f=-", name], cwd=big,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=PENV)
        head = proc.stdout.read(10240)
        too_big = size > MAXSIZE.get(fmt.name, size)
        if too_big:
            err = proc.stderr.read()
            proc.wait()
            check(f"{label}: refused", proc.returncode == 254 and f"'{name}' file too big".encode() in err
                  and name.encode() not in head, err[-300:])
            continue
        proc.kill()
        proc.communicate()
        for peer in [x for x in fmt.peers + ("trov",) if x in LISTERS]:
            q = subprocess.run(LISTERS[peer], input=head, capture_output=True, env=PENV)
            lines = [x for x in q.stdout.splitlines() if x.endswith(b" " + name.encode())]
            check(f"{label}: {peer} reads its size",
                  len(lines) == 1 and re.search(rb"(^|\s)%d\s" % size, lines[0]), q.stdout[-300:])

finish()

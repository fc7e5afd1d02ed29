"""Trees as users have them, round-tripped: thousands of small files,
hard-link groups, names that differ only by case or a trailing space, odd
bytes, long names and link targets, attributes, and a small real directory.
Every format trov writes is created by its own command line and by the
gtar, tcpio and tpax links and extracted by a peer that reads it and by
trov; archives of the peers are extracted by trov and its links; each tree
is compared completely. trov -diff finds nothing against the source and
exactly the changes made to a copy; the copy modes give what cp -a gives.
Last a tree deeper than the path limit: refused where it must be, and no
member made under a truncated name."""
import os
import re
import shutil
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from treesnap import deep_snapshot
from trovtest import TROV, check, finish, tempdir, have

PEERS = ("tar", "bsdtar", "cpio", "pax")
if not all(have(p) for p in PEERS):
    print("a peer is missing; install tar, libarchive-tools, cpio and pax")
    sys.exit(1)

tmp = tempdir()
os.chmod(tmp, 0o755)
ROOT = os.geteuid() == 0
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
LINKS = os.path.join(tmp, "bin")
os.mkdir(LINKS)
for name in ("gtar", "tcpio", "tpax"):
    os.symlink(TROV, os.path.join(LINKS, name))
T = 1600000000 * 10**9 + 123456789
REAL = next((d for d in ("/usr/share/doc/dpkg", "/etc/apt") if os.path.isdir(d)), None)


def put(path, data, mode=0o644, ns=T):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, ns=(ns, ns))


def make_tree(top):
    for i in range(1500):
        d = os.path.join(top, "small", f"d{i // 100:02d}", f"e{i // 10 % 10}")
        os.makedirs(d, exist_ok=True)
        p = os.path.join(d, f"f{i:04d}")
        put(p, (b"%d " % i) * (i % 97), (0o644, 0o600, 0o755, 0o444, 0o4755, 0o2711, 0o1777)[i % 7], T + i * 1000003)
        if ROOT and i % 101 == 0:
            os.chown(p, 1000 + i % 5, 2000 + i % 3)
    # Hard links in groups of two to five names, spread over directories.
    for g in range(120):
        first = os.path.join(top, "links", f"g{g // 40}", f"l{g:03d}")
        os.makedirs(os.path.dirname(first), exist_ok=True)
        put(first, b"group %d\n" % g * (g % 13), 0o640, T + g)
        for k in range(1, 2 + g % 4):
            other = os.path.join(top, "links", f"h{k}", f"g{g:03d}-{k}")
            os.makedirs(os.path.dirname(other), exist_ok=True)
            os.link(first, other)
    odd = os.path.join(top, "odd")
    os.makedirs(os.path.join(odd, "Dir"))
    os.makedirs(os.path.join(odd, "DIR "))
    for n in ("Name", "name", "NAME", "x", "x ", "x  ", " x", "dir", "dir ", "sp ace", "tab\tx", "nl\nx", "CR\rx",
              "back\\slash", "-dash", "star*", "q?", "br[a]", "ümlaut", "日本", "a" * 255, ".hidden", "..dots",
              "Dir/in"):
        put(os.path.join(odd, n), n.encode())
    for n in (b"\xff\xfe", b"lat\xe9n"):
        put(os.path.join(os.fsencode(odd), n), n)
    for n, target in (("sym", "Name"), ("sym ", "name "), ("mid-sym", "m" * 150), ("long-sym", "t" * 1000),
                      ("dangling", "no/where"), ("abs", "/etc/passwd"), ("dot", "."), ("dir-sym", "Dir")):
        os.symlink(target, os.path.join(odd, n))
    # Names about the limits of the header fields.
    for length in (99, 100, 101, 154, 155, 156, 255, 256, 257, 300, 1000):
        parts, rest = [], length
        while rest > 60:
            parts.append("p" * 59)
            rest -= 60
        p = os.path.join(top, "long", f"L{length}", *parts, "f" * rest)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        put(p, str(length).encode())
    os.makedirs(os.path.join(top, "long", "dir" + "D" * 99))
    xa = os.path.join(top, "xattrs")
    os.makedirs(xa)
    for i in range(12):
        put(os.path.join(xa, f"x{i}"), b"x")
        os.setxattr(os.path.join(xa, f"x{i}"), "user.k", b"v%d" % i)
        if i % 3 == 0:
            os.setxattr(os.path.join(xa, f"x{i}"), "user.bin", bytes(range(i * 20)))
    os.setxattr(xa, "user.dir", b"on a directory")
    os.makedirs(os.path.join(top, "empty", "a", "b"))
    os.mkfifo(os.path.join(top, "fifo"), 0o640)
    if REAL:
        subprocess.run(["cp", "-a", REAL, os.path.join(top, "real")], check=True)
    for d, _, _ in os.walk(top, topdown=False):
        if not d.startswith(os.path.join(top, "real")):
            os.utime(d, ns=(T, T - 77))


TREE = os.path.join(tmp, "tree")
make_tree(TREE)
SOURCE, GROUPS = deep_snapshot(TREE, xattrs=True)
NEWLINE = {rel for rel in SOURCE if "\n" in rel}

# What a trov format carries: its family, the time precision (True
# nanoseconds, False seconds, None nanoseconds where an extended header was
# written anyway) and whether -xattr puts attributes in; and a peer reading it.
FORMATS = {
    "v7tar": ("tar", False, False, "tar"), "tar": ("tar", False, False, "bsdtar"),
    "trov": ("tar", False, False, None), "gnutar": ("tar", False, False, "tar"),
    "ustar": ("tar", False, False, "pax"), "xtrov": ("tar", False, False, "bsdtar"),
    "xustar": ("tar", None, True, "tar"), "exustar": ("tar", True, True, "bsdtar"),
    "pax": ("tar", None, False, "tar"), "suntar": ("tar", True, False, "bsdtar"),
    "bin": ("cpio", False, False, "cpio"), "cpio": ("cpio", False, False, "bsdtar"),
    "odc": ("cpio", False, False, "pax"), "asc": ("cpio", False, False, "cpio"),
    "crc": ("cpio", False, False, "bsdtar"),
}


def sh(argv, cwd=None, stdin=None):
    p = subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True, env=ENV, timeout=120)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def names_of(top="tree"):
    """The names for a cpio-style list: a name with a newline cannot be one."""
    out = subprocess.run(["find", top, "-print0"], cwd=tmp, capture_output=True).stdout
    return b"".join(name + b"\n" for name in out.split(b"\0") if name and b"\n" not in name)


def extract(how, archive, dest, xattrs=False):
    os.makedirs(dest)
    if how == "trov":
        return sh([TROV, "-x", "-p", *(["-xattr"] if xattrs else []), f"f={archive}", f"C={dest}"])
    if how == "gtar":
        return sh([os.path.join(LINKS, "gtar"), "-x", "-p", "-f", archive, "-C", dest])
    if how == "tcpio":
        return sh([os.path.join(LINKS, "tcpio"), "-i", "-m", "-I", archive], cwd=dest)
    if how == "tpax":
        return sh([os.path.join(LINKS, "tpax"), "-r", "-pe", "-f", archive], cwd=dest)
    if how == "tar":
        return sh(["tar", "-xpf", archive, "--xattrs", "--xattrs-include=*", "-C", dest])
    if how == "bsdtar":
        return sh(["bsdtar", "-xpf", archive, "--xattrs", "-C", dest])
    if how == "cpio":
        return sh(["cpio", "-idm", "--quiet", "-I", archive], cwd=dest)
    return sh(["pax", "-r", "-pe", "-f", archive], cwd=dest)


# ------------------------------------------------------------------ comparison
DROPPED = [re.compile(r"^[^:]*: '(.*)' unsupported file type '.*'\. Not dumped\.$"),
           re.compile(r"^[^:]*: (.*): Name too long \((?:\d+ > \d+ chars|cannot split)\)$"),
           re.compile(r"^[^:]*: (.*): Symbolic link too long\.$")]


def expected(err, xattrs, extra_drops=()):
    """The source less what the creating run said it left out: a directory
    of an unsupported type leaves its content, one with a name too long
    takes it along."""
    kept_content, gone = set(), set(extra_drops)
    for line in err.splitlines():
        for i, pattern in enumerate(DROPPED):
            m = pattern.match(line)
            if m and m.group(1).startswith("tree/"):
                rel = m.group(1)[5:]
                (kept_content if i == 0 else gone).add(rel)
    want = {}
    for rel, e in SOURCE.items():
        if rel in gone or any(rel.startswith(g + "/") for g in gone):
            continue
        e = dict(e, xattrs=e["xattrs"] if xattrs else ())
        if rel in kept_content:
            if e["kind"] != stat.S_IFDIR:
                continue
            e = dict(kind=stat.S_IFDIR, implicit=True)
        want[rel] = e
    for rel in [r for r, e in want.items() if e.get("implicit")]:
        if not any(k.startswith(rel + "/") and not want[k].get("implicit") for k in want):
            del want[rel]
    return want


def short(rel):
    return rel if len(rel) < 70 else rel[:30] + "..." + rel[-30:]


def differences(want, want_groups, got, got_groups, ns=True, dir_times=True):
    """Every difference of got from want; ns None takes either precision."""
    out = []
    for rel in sorted(set(want) | set(got)):
        w, g = want.get(rel), got.get(rel)
        if w is None or g is None:
            out.append(f"{short(rel)!r} {'missing' if g is None else 'extra'}")
            continue
        if w.get("implicit"):
            if g["kind"] != w["kind"]:
                out.append(f"{short(rel)!r} kind")
            continue
        for key in ("kind", "content", "target", "rdev", "mode", "mtime", "uid", "gid", "xattrs"):
            wv, gv = w[key], g[key]
            if key in ("mode", "mtime") and stat.S_ISLNK(w["kind"]):
                continue
            if key in ("uid", "gid") and not ROOT:
                continue
            if key == "mtime":
                if not dir_times and stat.S_ISDIR(w["kind"]):
                    continue
                if ns is False or ns is None and gv == wv // 10**9 * 10**9:
                    wv = wv // 10**9 * 10**9
            if wv != gv:
                out.append(f"{short(rel)!r} {key} {gv!r} != {wv!r}")
    groups = [sorted(x for x in g if x in want) for g in want_groups]
    groups = sorted(g for g in groups if len(g) > 1)
    if groups != got_groups:
        out.append(f"hard-link groups: {len(got_groups)} != {len(groups)}, "
                   f"{[g for g in got_groups if g not in groups][:2]}")
    return out


def tree_of(dest):
    top = os.path.join(dest, "tree")
    return deep_snapshot(top, xattrs=True) if os.path.isdir(top) else ({}, [])


# Notes that are no complaint: the old trov format always says its minor
# numbers are not contiguous, trov writes bin headers big-endian, and pax
# puts the file type into the mode field of ustar headers.
NOTES = ("blocks +", "WARNING: Minor device numbers are non contiguous.", "WARNING: Devices may not be extracted",
         "cpio: warning: archive header has reverse byte-order",
         "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).")


def complaints(err):
    return [x for x in err.splitlines() if not any(n in x for n in NOTES)]


def compare(label, want, archive, readers, ns, xattrs, dest):
    for reader in readers:
        rc, err = extract(reader, archive, dest + "-" + reader, xattrs)
        notes = complaints(err)
        check(f"{label} by {reader}: extracted", rc == 0 and not notes, f"{rc} {notes[:3]}")
        got, groups = tree_of(dest + "-" + reader)
        reader_ns = ns if reader in ("trov", "tar", "bsdtar") else False
        problems = differences(want, GROUPS, got, groups, reader_ns, dir_times=reader != "cpio")
        check(f"{label} by {reader}: the tree", not problems, "\n    ".join(problems[:8]))
        shutil.rmtree(dest + "-" + reader)


# -------------------------------------------------- trov's archives, all formats
ARCHIVES = os.path.join(tmp, "archives")
os.mkdir(ARCHIVES)


def own_format(fmt):
    family, ns, xattrs, peer = FORMATS[fmt]
    archive = os.path.join(ARCHIVES, f"{fmt}.ar")
    rc, err = sh([TROV, "-c", *(["-xattr"] if xattrs else []), f"H={fmt}", f"f={archive}", f"C={tmp}", "tree"])
    want = expected(err, xattrs)
    check(f"trov H={fmt}: status tells of what was left out", (rc == 0) == (len(want) == len(SOURCE)), f"{rc} {err[-300:]}")
    compare(f"trov H={fmt}", want, archive, ["trov"] + ([peer] if peer else []), ns, xattrs,
            os.path.join(tmp, f"x-{fmt}"))


# The personalities: each with its default format and a few it is asked for.
PERSONAS = [
    ("gtar", None, "tar", "bsdtar"), ("gtar", "gnutar", "tar", "tar"), ("gtar", "exustar", "tar", "tar"),
    ("tcpio", None, "cpio", "cpio"), ("tcpio", "asc", "cpio", "bsdtar"), ("tcpio", "crc", "cpio", "cpio"),
    ("tcpio", "bin", "cpio", "pax"), ("tcpio", "ustar", "tar", "tar"),
    ("tpax", None, "tar", "pax"), ("tpax", "pax", "tar", "bsdtar"), ("tpax", "cpio", "cpio", "bsdtar"),
]
TIMES = {"exustar": True, "pax": None}


def persona(row):
    prog, fmt, family, peer = row
    label = f"{prog} {fmt or 'default'}"
    archive = os.path.join(ARCHIVES, f"{prog}-{fmt}.ar")
    exe = os.path.join(LINKS, prog)
    extra = set()
    if prog == "gtar":
        rc, err = sh([exe, "-c", *(["-H", fmt] if fmt else []), "-f", archive, "-C", tmp, "tree"])
    elif prog == "tcpio":
        rc, err = sh([exe, "-o", *(["-H", fmt] if fmt else []), "-O", archive], cwd=tmp, stdin=names_of())
        extra = NEWLINE
    else:
        rc, err = sh([exe, "-w", *(["-x", fmt] if fmt else []), "-f", archive, "tree"], cwd=tmp)
    want = expected(err, False, extra)
    check(f"{label}: status", (rc == 0) == (len(want) == len(SOURCE) - len(extra)), f"{rc} {err[-300:]}")
    compare(label, want, archive, [peer], TIMES.get(fmt, False), False, os.path.join(tmp, f"x-{prog}-{fmt}"))


# ------------------------------------------------------- the peers' archives
def peer_archive(row):
    label, argv, listed, ref, readers, xattrs = row
    archive = os.path.join(ARCHIVES, label.replace(" ", "-") + ".peer")
    argv = [a.replace("{a}", archive) for a in argv]
    p = subprocess.run(argv, cwd=tmp, input=names_of() if listed else None, capture_output=True, env=ENV)
    check(f"{label}: made an archive", os.path.getsize(archive) > 100000, p.stderr[-300:])
    rc, err = extract(ref, archive, os.path.join(tmp, f"p-{label}-ref"), xattrs)
    want, want_groups = tree_of(os.path.join(tmp, f"p-{label}-ref"))
    for reader in readers:
        dest = os.path.join(tmp, f"p-{label}-{reader}")
        rc, err = extract(reader, archive, dest, xattrs)
        notes = complaints(err)
        check(f"{label} by {reader}: extracted", rc == 0 and not notes, f"{rc} {notes[:3]}")
        got, groups = tree_of(dest)
        problems = differences(want, want_groups, got, groups, True, dir_times=ref != "cpio")
        check(f"{label} by {reader}: as {ref} extracts it", not problems, "\n    ".join(problems[:8]))
        shutil.rmtree(dest)
    shutil.rmtree(os.path.join(tmp, f"p-{label}-ref"))


PEER_ROWS = [
    ("GNU tar v7", ["tar", "-cf", "{a}", "--format=v7", "tree"], False, "tar", ["trov"], False),
    ("GNU tar gnu", ["tar", "-cf", "{a}", "--format=gnu", "tree"], False, "tar", ["trov", "gtar"], False),
    ("GNU tar posix", ["tar", "-cf", "{a}", "--format=posix", "--xattrs", "--xattrs-include=*", "tree"], False,
     "tar", ["trov"], True),
    ("bsdtar pax", ["bsdtar", "-cf", "{a}", "--format", "pax", "--xattrs", "tree"], False, "bsdtar",
     ["trov", "tpax"], True),
    ("bsdtar newc", ["bsdtar", "-cf", "{a}", "--format", "newc", "tree"], False, "bsdtar", ["trov"], False),
    ("GNU cpio bin", ["cpio", "-o", "-H", "bin", "-O", "{a}"], True, "cpio", ["trov", "tcpio"], False),
    ("GNU cpio odc", ["cpio", "-o", "-H", "odc", "-O", "{a}"], True, "cpio", ["trov"], False),
    ("GNU cpio crc", ["cpio", "-o", "-H", "crc", "-O", "{a}"], True, "cpio", ["trov", "tcpio"], False),
    ("pax ustar", ["pax", "-w", "-x", "ustar", "-f", "{a}", "tree"], False, "pax", ["trov", "tpax"], False),
    ("pax sv4cpio", ["pax", "-w", "-x", "sv4cpio", "-f", "{a}", "tree"], False, "pax", ["trov"], False),
    ("pax bcpio", ["pax", "-w", "-x", "bcpio", "-f", "{a}", "tree"], False, "pax", ["trov"], False),
]

with ThreadPoolExecutor(2) as pool:
    for _ in pool.map(own_format, FORMATS):
        pass
    for _ in pool.map(persona, PERSONAS):
        pass
    for _ in pool.map(peer_archive, PEER_ROWS):
        pass


# ------------------------------------------------------------------------ diff
# Against the source nothing differs; against a changed copy exactly the
# changes, as far as the format carries them.
COPY = os.path.join(tmp, "copy")
os.mkdir(COPY)
subprocess.run(["cp", "-a", TREE, COPY], check=True)
changed = os.path.join(COPY, "tree")


def keep_time(path, edit):
    st = os.lstat(path)
    edit()
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def flip_first_byte(p):
    with open(p, "r+b") as f:
        b = f.read(1)
        f.seek(0)
        f.write(bytes([b[0] ^ 1]))


def relink(p, target):
    os.unlink(p)
    os.symlink(target, p)


def split_link(p):
    shutil.copy2(p, p + ".tmp")
    os.rename(p + ".tmp", p)


def dir_for_file(p):
    os.unlink(p)
    os.mkdir(p)


# name -> (the change, what must be reported, what may be as well)
CHANGES = {
    "small/d01/e2/f0120": (lambda p: keep_time(p, lambda: flip_first_byte(p)), {"data"}, set()),
    "small/d02/e3/f0230": (lambda p: keep_time(p, lambda: open(p, "ab").write(b"more")), {"size", "data"}, set()),
    "small/d03/e4/f0340": (lambda p: os.chmod(p, 0o640), {"perm"}, set()),
    "small/d04/e5/f0450": (lambda p: os.utime(p, ns=(T, T + 5 * 10**9)), {"mtime"}, set()),
    "small/d05/e6/f0560": (lambda p: os.chown(p, 7, 7), {"uid", "gid"}, {"uname", "gname"}),
    "odd/sym": (lambda p: keep_time(os.path.dirname(p), lambda: relink(p, "Nameless")), {"symlink", "sympath"},
                set()),
    "small/d06/e7/f0670": (lambda p: keep_time(os.path.dirname(p), lambda: dir_for_file(p)), {"type"},
                           {"perm", "mtime", "nlink", "size", "data"}),
}
if not ROOT:
    del CHANGES["small/d05/e6/f0560"]
for rel, (change, _, _) in CHANGES.items():
    change(os.path.join(changed, rel))
# One name of a group of three made a file of its own: whichever name the
# archive stored the data with, the others are no longer linked to it.
GROUP = ["links/g0/l001", "links/h1/g001-1", "links/h2/g001-2"]
keep_time(os.path.join(changed, "links/h1"), lambda: split_link(os.path.join(changed, GROUP[1])))
GONE = "small/d07/e8/f0780"
keep_time(os.path.join(changed, os.path.dirname(GONE)), lambda: os.unlink(os.path.join(changed, GONE)))


def reports(out):
    got = {}
    for line in out.splitlines():
        m = re.match(r"^tree/(.*?)/?: different (.*)$", line)
        got[m.group(1) if m else line] = set(m.group(2).split(",")) if m else None
    return got


def diff_format(fmt):
    archive = os.path.join(ARCHIVES, f"{fmt}.ar")
    xattrs = ["-xattr"] if FORMATS[fmt][2] else []
    p = subprocess.run([TROV, "-diff", *xattrs, f"f={archive}", f"C={tmp}"], capture_output=True, env=ENV)
    err = [x for x in complaints(p.stderr.decode("utf-8", "replace")) if not x.startswith("diffopts=")]
    check(f"-diff H={fmt} against the source: nothing", p.returncode == 0 and not p.stdout and not err,
          f"{p.returncode} {p.stdout[:300]!r} {err[:3]}")
    listed = subprocess.run([TROV, "-t", f"f={archive}"], capture_output=True, env=ENV).stdout.decode(
        "utf-8", "replace").splitlines()
    listed = {x.split(" link to ")[0].split(" -> ")[0].rstrip("/")[5:] for x in listed}
    p = subprocess.run([TROV, "-diff", *xattrs, "diffopts=not,ctime,atime,lmtime", f"f={archive}", f"C={COPY}"],
                       capture_output=True, env=ENV)
    got = reports(p.stdout.decode("utf-8", "replace"))
    for rel, (_, must, may) in CHANGES.items():
        if rel not in listed:
            continue
        # Formats without link structure or owner names report what they hold.
        if FORMATS[fmt][0] == "cpio":
            may = may | {"uname", "gname"}
        have_ = got.pop(rel, None)
        check(f"-diff H={fmt}: {rel} reported", have_ is not None and must - {"uname", "gname"} <= have_ <= must | may,
              f"{have_} for {must}")
    # Tar formats hold the links, cpio formats the link counts.
    told = {rel: got.pop(rel) for rel in GROUP if rel in got}
    link_item = "nlink" if FORMATS[fmt][0] == "cpio" else "hardlink"
    check(f"-diff H={fmt}: the split link group", told and all(v and link_item in v and v <= {"hardlink", "nlink"}
                                                             for v in told.values()), told)
    check(f"-diff H={fmt}: nothing else", not got, list(got.items())[:4])
    check(f"-diff H={fmt}: the missing file", p.returncode == 254 and
          f"Cannot stat 'tree/{GONE}'" in p.stderr.decode("utf-8", "replace"), p.stderr[-300:])


with ThreadPoolExecutor(2) as pool:
    for _ in pool.map(diff_format, FORMATS):
        pass


# ------------------------------------------------------------- the copy modes
by_cp = os.path.join(tmp, "cp-a")
os.mkdir(by_cp)
subprocess.run(["cp", "-a", TREE, by_cp], check=True)
want, want_groups = deep_snapshot(os.path.join(by_cp, "tree"), xattrs=True)
plain = {rel: dict(e, xattrs=()) for rel, e in want.items()}
for label, argv, stdin, attrs, left_out in (
        ("trov -copy", [TROV, "-copy", "-xattr", f"C={tmp}", "tree", "{d}"], None, True, set()),
        ("tcpio -pdm", [os.path.join(LINKS, "tcpio"), "-pdm", "{d}"], names_of(), False, NEWLINE),
        ("tpax -rw -pe", [os.path.join(LINKS, "tpax"), "-rw", "-pe", "tree", "{d}"], None, True, set())):
    dest = os.path.join(tmp, "copy-" + label.split()[0])
    os.mkdir(dest)
    rc, err = sh([a.replace("{d}", dest) for a in argv], cwd=tmp, stdin=stdin)
    notes = [x for x in err.splitlines() if "blocks +" not in x]
    check(f"{label}: status", rc == 0 and not notes, f"{rc} {notes[:3]}")
    got, groups = deep_snapshot(os.path.join(dest, "tree"), xattrs=True)
    base = {k: v for k, v in (want if attrs else plain).items() if k not in left_out}
    problems = differences(base, want_groups, got, groups)
    check(f"{label}: as cp -a copies", not problems, "\n    ".join(problems[:8]))


# ---------------------------------------------------- deeper than the path limit
# Made by relative steps; names up to 4096 bytes are archived, the rest is
# refused by name. GNU tar stores them all: trov's extraction of its archive
# must make no member under the truncated name in the header field.
deep = os.path.join(tmp, "deep")
os.makedirs(os.path.join(deep, "tree"))
fd = os.open(os.path.join(deep, "tree"), os.O_RDONLY)
for level in range(45):
    step = f"{level:02d}" + "d" * 98
    os.mkdir(step, dir_fd=fd)
    f = os.open(f"file{level}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
    os.write(f, b"level %d\n" % level)
    os.close(f)
    inner = os.open(step, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
os.close(fd)
whole, _ = deep_snapshot(os.path.join(deep, "tree"), xattrs=True)
fits = {rel: e for rel, e in whole.items() if len("tree/" + rel) + (e["kind"] == stat.S_IFDIR) <= 4096}

rc, err = sh([TROV, "-c", "H=exustar", f"f={deep}/trov.tar", "tree"], cwd=deep)
check("deep tree by trov: refused by name, the rest archived", rc == 254 and re.search(
    r"^[^:]*: tree/(\d\dd{98}/){40}\d\dd{98}: Name too long \(4145 > 4096\)\.$", err, re.M) is not None, err[-400:])
for label, fmt, make in (("trov's archive by GNU tar", "trov", None),
                         ("GNU tar gnu by trov", "gnu", ["tar", "-cf", "{a}", "--format=gnu", "tree"]),
                         ("GNU tar posix by trov", "posix", ["tar", "-cf", "{a}", "--format=posix", "tree"]),
                         ("bsdtar pax by trov", "bsdpax", ["bsdtar", "-cf", "{a}", "--format", "pax", "tree"])):
    archive = f"{deep}/{fmt}.tar"
    if make:
        sh([a.replace("{a}", archive) for a in make], cwd=deep)
    dest = os.path.join(deep, "x-" + fmt)
    os.mkdir(dest)
    argv = ["tar", "-xf", archive, "-C", dest] if fmt == "trov" else [TROV, "-x", "-p", f"f={archive}", f"C={dest}"]
    rc, err = sh(argv)
    got, _ = deep_snapshot(os.path.join(dest, "tree"), xattrs=True)
    # Directories that lost members past the limit keep the time of extraction.
    problems = differences(fits, [], got, [], ns=fmt != "gnu", dir_times=False)
    check(f"deep tree, {label}: the names that fit, nothing else", sorted(os.listdir(dest)) == ["tree"] and
          not problems, "\n    ".join(problems[:4]))
    if "by trov" in label:
        members = subprocess.run(["tar", "-tf", archive], capture_output=True).stdout.split(b"\n")
        beyond = sum(len(m) > 4096 for m in members)
        check(f"deep tree, {label}: the others refused", rc == 254 and beyond > 0 and
              f"Name too long {beyond}," in err, (beyond, err[-300:]))

finish()

"""Read sweep: one varied tree (sizes on and off block boundaries, odd
directory modes, symbolic and hard links across directories, FIFOs and
devices, names of 99 to 1000 bytes, non-ASCII and non-UTF-8 names, old,
late and nanosecond times, large owners, extended attributes and an ACL,
a file with holes) archived by every write format of GNU tar, bsdtar,
GNU cpio and pax. trov lists each archive as the producing peer's reader
lists it (names, types, modes, owners, sizes, link targets, device
numbers) and extracts it, from the file, from standard input and through
the personality that takes the format, into a tree equal to the source
in what the format carries."""
import os
import re
import shutil
import stat
import subprocess
import sys
import time
from trovtest import TROV, run, check, finish, tempdir, have
from treesnap import digest

if not all(have(p) for p in ("tar", "bsdtar", "cpio", "pax")):
    print("a peer is missing; install tar, libarchive-tools, cpio and pax")
    sys.exit(1)
if os.geteuid() != 0:
    print("SKIP: devices and owners need the super-user")
    finish()

tmp = tempdir()
SRC = os.path.join(tmp, "src")
links = os.path.join(tmp, "bin")
os.makedirs(links)
for name in ("gtar", "tcpio", "tpax"):
    os.symlink(TROV, os.path.join(links, name))
ENV = {"TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
PENV = {**os.environ, **ENV}
NS = 987654321
BASE_TIME = 1600000000


def put(rel, data=b"", mode=0o644, mtime=BASE_TIME, ns=NS, owner=(0, 0)):
    p = os.path.join(SRC, os.fsdecode(rel) if isinstance(rel, bytes) else rel)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
    os.chown(p, *owner)
    os.utime(p, ns=(mtime * 10**9 + ns,) * 2)
    return p


def chain(total):
    """A path below s/deep of exactly total bytes, in components of 50."""
    parts, length = [], len("s/deep")
    while length < total:
        n = min(50, total - length - 1)
        if 0 < total - length - 1 - n < 2:
            n -= 2
        parts.append("d" * (n - 1) + str(len(parts) % 10))
        length += 1 + n
    return "s/deep/" + "/".join(parts)


def make_tree():
    for d in ("s/files", "s/modes/d0700", "s/modes/d1777", "s/modes/d2750", "s/modes/d0555",
              "s/links/sub", "s/special", "s/names", "s/times", "s/owners", "s/attrs", "s/deep"):
        os.makedirs(os.path.join(SRC, d), exist_ok=True)
    for size in (0, 1, 511, 512, 513, 1024, 10240, 70001):
        put(f"s/files/f{size}", bytes((i * 7 + i // 512) % 251 for i in range(size)))
    put("s/modes/d0555/inside", b"in a read-only directory\n")
    put("s/modes/suid", b"#!/bin/sh\n", 0o4755)
    put("s/modes/sgid", b"x\n", 0o2711)
    put("s/modes/none", b"no bits\n", 0o000)
    put("s/links/h1", b"three names\n")
    os.link(os.path.join(SRC, "s/links/h1"), os.path.join(SRC, "s/links/h2"))
    os.link(os.path.join(SRC, "s/links/h1"), os.path.join(SRC, "s/files/h3"))
    put("s/links/e1", b"")
    os.link(os.path.join(SRC, "s/links/e1"), os.path.join(SRC, "s/links/sub/e2"))
    for name, target in (("rel", "../files/f1"), ("abs", "/nonexistent/abs"), ("dangling", "no/where"),
                         ("sub/up", "../h1"), ("long", "t" * 60 + "/" + "u" * 60)):
        os.symlink(target, os.path.join(SRC, "s/links", name))
    os.mkfifo(os.path.join(SRC, "s/special/fifo"))
    os.chmod(os.path.join(SRC, "s/special/fifo"), 0o640)
    os.mknod(os.path.join(SRC, "s/special/chr"), 0o20620, os.makedev(1, 7))
    os.mknod(os.path.join(SRC, "s/special/blk"), 0o60660, os.makedev(7, 200))
    os.mknod(os.path.join(SRC, "s/special/wide"), 0o20600, os.makedev(259, 70000))
    for total in (99, 100, 101, 155, 156, 255, 256):
        put("s/names/" + "n" * (total - len("s/names/")), b"%d\n" % total)
    for total in (155, 156, 255, 256, 300, 1000):
        path = chain(total)
        os.makedirs(os.path.join(SRC, os.path.dirname(path)), exist_ok=True)
        put(path, b"%d deep\n" % total)
    put("s/names/with space", b"space\n")
    put("s/names/ünïcödé-名前", b"utf-8\n")
    put(b"s/names/latin1-\xe9\xff", b"not utf-8\n")
    for name, when, ns in (("t1", 1, 0), ("t1985", 499162500, 0), ("t2038", 2147483647, 0),
                           ("t2096", 4000000000, 0), ("tns", BASE_TIME, 1), ("t1960", -315619200, 500),
                           ("t2500", 16725225600, 0)):
        put(f"s/times/{name}", name.encode(), mtime=when, ns=ns)
    for uid in (70000, 2097151, 3000000):
        put(f"s/owners/u{uid}", b"owned\n", owner=(uid, uid + 1 if uid != 2097151 else uid))
    a = put("s/attrs/xa", b"attributes\n")
    os.setxattr(a, "user.plain", b"value")
    os.setxattr(a, "user.binary", b"\0\1\xff=\n")
    os.setxattr(os.path.join(SRC, "s/attrs"), "user.dir", b"yes")
    subprocess.run(["setfacl", "-m", "u:4711:rw-", a], check=True)
    with open(os.path.join(SRC, "s/files/holes"), "wb") as f:
        for off in (0, 200000, 399999):
            f.seek(off)
            f.write(b"data" * 64 if off < 399999 else b"e")
    os.utime(os.path.join(SRC, "s/files/holes"), ns=(BASE_TIME * 10**9 + NS,) * 2)
    dirs = [d for d, _, _ in os.walk(SRC) if d != SRC]
    for d in sorted(dirs, key=len, reverse=True):
        os.utime(d, ns=((BASE_TIME - 1000) * 10**9 + NS,) * 2)
    for d, mode in (("d0700", 0o700), ("d1777", 0o1777), ("d2750", 0o2750), ("d0555", 0o555)):
        os.chmod(os.path.join(SRC, "s/modes", d), mode)
    os.chown(os.path.join(SRC, "s/modes/d2750"), 70000, 3000000)


def xattrs(p):
    try:
        return {k: os.getxattr(p, k, follow_symlinks=False) for k in sorted(os.listxattr(p, follow_symlinks=False))}
    except OSError:
        return {}


def snapshot(top):
    """Relative name (bytes) -> attributes; and the hard-link groups."""
    entries, inodes = {}, {}
    btop = os.fsencode(top)
    for dirpath, dirs, files in os.walk(btop):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, btop)
            st = os.lstat(p)
            kind = stat.S_IFMT(st.st_mode)
            entries[rel] = dict(
                kind=kind, mode=stat.S_IMODE(st.st_mode), mtime=st.st_mtime_ns, uid=st.st_uid, gid=st.st_gid,
                content=digest(p) if stat.S_ISREG(st.st_mode) else None,
                target=os.readlink(p) if stat.S_ISLNK(st.st_mode) else None,
                rdev=st.st_rdev if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode) else 0,
                xattrs=xattrs(p))
            if stat.S_ISREG(st.st_mode) and st.st_nlink > 1:
                inodes.setdefault(st.st_ino, set()).add(rel)
    return entries, sorted(sorted(g) for g in inodes.values() if len(g) > 1)


# What a format carries: owner ids up to a limit, modification times in
# a range, nanoseconds, extended attributes (and the ACL, which is one).
# Beyond the limits, what a peer stores is its own choice.
TAR = dict(uid_max=2097151, dev_max=2097151, times=(0, 8**11 - 1), ns=False, xattrs=False)
GNU = dict(TAR, uid_max=1 << 62, times=(-1 << 62, 1 << 62))
PAX = dict(GNU, ns=True)
BIN = dict(uid_max=65535, dev_max=255, times=(0, (1 << 32) - 1), ns=False, xattrs=False)
ODC = dict(TAR, uid_max=262143, dev_max=255)
NEWC = dict(BIN, uid_max=(1 << 32) - 1, dev_max=(1 << 32) - 1)

# The personalities that read a kind of archive: (link, extraction,
# listing, whether the extraction restores extended attributes).
TCPIO = ("tcpio", ["-idm", "-I", "@"], ["-it", "-I", "@"], False)
TPAX = ("tpax", ["-r", "-pe", "-f", "@"], ["-f", "@"], True)
TAR_READERS = [("gtar", ["-xf", "@"], ["-tf", "@"], False), TPAX, TCPIO]
CPIO_READERS = [TCPIO, TPAX]

# (label, command run in the source directory writing {a}, kind of
# listing, what it carries, trov's options for reading, personalities).
T, C = "tar", "cpio"
CASES = [
    ("tar v7", "tar --format=v7 -cf {a} s", T, TAR, [], TAR_READERS),
    ("tar oldgnu", "tar --format=oldgnu -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar gnu", "tar --format=gnu -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar ustar", "tar --format=ustar -cf {a} s", T, TAR, [], TAR_READERS),
    ("tar posix", "tar --format=posix -cf {a} s", T, PAX, [], TAR_READERS),
    ("tar posix in UTF-8", "LC_ALL=C.UTF-8 tar --format=posix -cf {a} s", T, PAX, [], TAR_READERS),
    ("tar posix xattrs acls", "tar --format=posix --xattrs --xattrs-include='*' --acls -cf {a} s", T,
     {**PAX, "xattrs": True}, ["-xattr", "-acl"], TAR_READERS),
    ("tar gnu -G", "tar --format=gnu -G -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar --listed-incremental", "tar --listed-incremental=snar -cf {a} s", T, GNU, [], TAR_READERS),
    # A label header without magic and mode.
    # Nothing changed since level 0: only the directories and their lists.
    ("tar -g level 1", "tar -g ../snar -cf /dev/null s && tar -g ../snar -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar gnu --label", "tar --format=gnu --label=SWEEP-VOL -cf {a} s", T, {**GNU, "says": [
        "Wrong magic at: 0: ''.", "WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).",
        "Volhdr: SWEEP-VOL"]},
     [], TAR_READERS),
    # A label in a global record only, not a member for trov.
    ("tar posix --label", "tar --format=posix --label=SWEEP-VOL -cf {a} s", T, {**PAX, "label_member": False, "says": [
        "Unknown extended header keyword 'GNU.volume.label' ignored at 1."]}, [], TAR_READERS),
    ("tar oldgnu --sparse", "tar --format=oldgnu --sparse -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar posix --sparse", "tar --format=posix --sparse -cf {a} s", T, PAX, [], TAR_READERS),
    ("tar -b 1", "tar --format=gnu -b 1 -cf {a} s", T, GNU, [], TAR_READERS),
    ("tar -b 7", "tar --format=ustar -b 7 -cf {a} s", T, TAR, [], TAR_READERS),
    ("tar -b 128", "tar --format=posix -b 128 -cf {a} s", T, PAX, [], TAR_READERS),
    # The personalities find the filter themselves.
    ("tar gzip", "tar --format=gnu -czf {a} s", T, {**GNU, "says": [
        "WARNING: Archive is 'gzip' compressed, trying to use the -z option."]}, ["-z"], TAR_READERS),
    ("tar bzip2", "tar --format=posix -cjf {a} s", T, {**PAX, "says": [
        "WARNING: Archive is 'bzip2' compressed, trying to use the -bz option."]}, ["-bz"], TAR_READERS),
    ("tar xz", "tar --format=gnu -cJf {a} s", T, GNU, ["compress-program=xz"], []),
    ("tar zstd", "tar --format=ustar --zstd -cf {a} s", T, TAR, ["compress-program=zstd"], []),
    ("bsdtar ustar", "bsdtar --format ustar -cf {a} s", T, TAR, [], TAR_READERS),
    # Before 1970 it writes the whole seconds toward zero, the sign, and
    # the nanoseconds: "-S.F", a time F before -S.
    ("bsdtar pax", "bsdtar --format pax -cf {a} s", T, {**PAX, "xattrs": True, "sign_apart": True}, [],
     TAR_READERS),
    ("bsdtar pax xattrs", "bsdtar --format pax --xattrs --acls -cf {a} s", T,
     {**PAX, "xattrs": True, "sign_apart": True}, ["-xattr", "-acl"], TAR_READERS),
    # Names that are UTF-8 in path records, the others marked binary.
    ("bsdtar pax in UTF-8", "LC_ALL=C.UTF-8 bsdtar --format pax -cf {a} s", T,
     {**PAX, "xattrs": True, "sign_apart": True}, [], TAR_READERS),
    # Its times are octal digits only.
    ("bsdtar gnutar", "bsdtar --format gnutar -cf {a} s", T, {**GNU, "times": TAR["times"]}, [], TAR_READERS),
    ("bsdtar v7", "bsdtar --format v7 -cf {a} s", T, TAR, [], TAR_READERS),
    ("bsdtar cpio", "bsdtar --format cpio -cf {a} s", C, ODC, [], CPIO_READERS),
    ("bsdtar odc", "bsdtar --format odc -cf {a} s", C, ODC, [], CPIO_READERS),
    ("bsdtar newc", "bsdtar --format newc -cf {a} s", C, NEWC, [], CPIO_READERS),
    # It refuses FIFOs in binary headers and cuts the file with holes short.
    ("bsdtar bin", "bsdtar --format bin --exclude s/special/fifo --exclude s/files/holes -cf {a} s", C, BIN, [],
     CPIO_READERS),
    ("cpio bin", "find s | cpio -o --quiet -H bin > {a}", C, BIN, [], CPIO_READERS),
    ("cpio odc", "find s | cpio -o --quiet -H odc > {a}", C, ODC, [], CPIO_READERS),
    ("cpio newc", "find s | cpio -o --quiet -H newc > {a}", C, NEWC, [], CPIO_READERS),
    ("cpio crc", "find s | cpio -o --quiet -H crc > {a}", C, NEWC, [], CPIO_READERS),
    ("cpio tar", "find s | cpio -o --quiet -H tar > {a}", T, TAR, [], TAR_READERS),
    ("cpio ustar", "find s | cpio -o --quiet -H ustar > {a}", T, TAR, [], TAR_READERS),
    # A device's whole number in the size field.
    ("cpio hpbin", "find s | cpio -o --quiet -H hpbin > {a}", C, {**BIN, "dev_max": 1 << 20}, [], CPIO_READERS),
    ("cpio hpodc", "find s | cpio -o --quiet -H hpodc > {a}", C, {**ODC, "dev_max": 1 << 20}, [], CPIO_READERS),
    # It puts the file type bits into the mode field too.
    ("pax ustar", "pax -w -x ustar -f {a} s", T, {**TAR, "says": [
        "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field)."]}, [], TAR_READERS),
    ("pax tar", "pax -w -x tar -f {a} s", T, TAR, [], TAR_READERS),
    ("pax cpio", "pax -w -x cpio -f {a} s", C, ODC, [], CPIO_READERS),
    ("pax bcpio", "pax -w -x bcpio -f {a} s", C, BIN, [], CPIO_READERS),
    ("pax sv4cpio", "pax -w -x sv4cpio -f {a} s", C, NEWC, [], CPIO_READERS),
    ("pax sv4crc", "pax -w -x sv4crc -f {a} s", C, NEWC, [], CPIO_READERS),
]

GNU_LINE = re.compile(rb"^(.)(.{9}) (\d+)/(\d+) +(\d+|\d+,\d+) (\d{4}-\d\d-\d\d \d\d:\d\d):\d\d(?:\.\d+)? +(.*)$")
CPIO_LINE = re.compile(rb"^(.)(.{9}) +\d+ (\d+) +(\d+) +(\d+|\d+, +\d+) (\w{3} [ \d]\d) +(\d\d:\d\d|\d{4}) (.*)$")
TROV_LINE = re.compile(rb"^ *(\d+|\d+ +\d+) (.)(.{9})[+@]{0,2} +(?:\d+ +)?(\d+)/(\d+) +(\w{3} [ \d]\d) (\d\d:\d\d) (\d{4}) (.*)$")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def split_link(kind, rest):
    """The name and what a link names, from the end of a listing line."""
    for sep, k in ((b" -> ", "l"), (b" link to ", "h")):
        if sep in rest and (kind == k or k == "h"):
            name, target = rest.split(sep, 1)
            return name, target
    return rest, None


def peer_listing(kind, archive):
    """The producing format's reader's listing: (type, mode, uid, gid, size
    or device, name, link target) per member."""
    if kind == T:
        p = subprocess.run(["tar", "--numeric-owner", "--full-time", "--quoting-style=literal", "-tvf", archive],
                           capture_output=True, env=PENV)
        rx = GNU_LINE
    else:
        p = subprocess.run(["cpio", "-itv", "--numeric-uid-gid", "--quiet", "-I", archive],
                           capture_output=True, env=PENV)
        rx = CPIO_LINE
    rows = []
    for line in p.stdout.split(b"\n")[:-1]:
        m = rx.match(line)
        if not m:
            rows.append(("unparsed", "", 0, 0, 0, line, None, None))
            continue
        t, mode, uid, gid, size, when, *rest = m.groups()
        t = t.decode()
        t = {"h": "H"}.get(t, t)
        name, target = split_link(t, rest[-1])
        if kind == T:
            y, mon, d, hm = re.match(rb"(\d+)-(\d+)-(\d+) (.*)", when).groups()
            when = (int(y), int(mon), int(d), hm)
        else:
            when = None
        rows.append((t, mode.decode(), int(uid), int(gid), number(size, t), name.rstrip(b"/"), target, when))
    return rows, p


def number(text, t):
    if t in "cb":
        return tuple(int(x) for x in re.split(rb"[, ]+", text.strip()))
    return int(text) if t not in "pV" else 0


def trov_listing(archive, opts):
    p = subprocess.run([TROV, "-tv", "-numeric", *opts, f"f={archive}"], capture_output=True, env=PENV)
    rows = []
    for line in p.stdout.split(b"\n")[:-1]:
        m = TROV_LINE.match(line)
        if not m:
            rows.append(("unparsed", "", 0, 0, 0, line, None, None))
            continue
        size, t, mode, uid, gid, mon_day, hm, year, rest = m.groups()
        name, target = split_link(t.decode(), rest)
        mon, day = mon_day.split()
        when = (int(year), MONTHS.index(mon.decode()) + 1, int(day), hm)
        rows.append((t.decode(), mode.decode(), int(uid), int(gid), number(size, t.decode()) if t not in b"cb"
                     else tuple(int(x) for x in size.split()), name.rstrip(b"/"), target, when))
    return rows, p


def comparable(rows, kind):
    """Drops what listings show differently by design: the size of a
    hard link, of a symbolic link and of the members that are no files;
    trov's own letters for dump directories and sparse files, and the
    blank before the volume header mark."""
    out = []
    for t, mode, uid, gid, size, name, target, when in rows:
        t = {"D": "d", "S": "-"}.get(t, t)
        if t in ("H", "l", "d", "V"):
            size = None
        if t == "V":
            name = name.replace(b" --Volume Header--", b"--Volume Header--")
        # GNU cpio shows the year instead of the time for old members.
        out.append((t, mode, uid, gid, size, name, target, when if kind == T else None))
    return out


def mode_bits(text):
    """Permission bits from a listing's nine mode characters."""
    bits = 0
    for i, c in enumerate(text):
        if c not in "-STl":
            bits |= 1 << (8 - i)
    for i, special in ((2, 0o4000), (5, 0o2000), (8, 0o1000)):
        if text[i] in "sStTl":
            bits |= special
    return bits


STATISTICS = re.compile(rb"^\d+ blocks \+ \d+ bytes \(total of \d+ bytes = [\d.]+k\)\.$")


def complaints(err, carries):
    """The messages beyond the statistics that the case does not expect."""
    lines = [line.split(b": ", 1)[-1] for line in err.split(b"\n")[:-1]]
    return [line for line in lines if not STATISTICS.match(line) and not line.startswith(b"Blocksize = ")
            and line.decode("utf-8", "replace") not in carries.get("says", ())]


def stored_mtime(mtime, carries):
    """The modification time as the archive says it, in nanoseconds."""
    if carries.get("sign_apart") and mtime < 0 and mtime % 10**9:
        return mtime // 10**9 * 10**9 - mtime % 10**9
    return mtime


def listed_time(mtime):
    t = time.gmtime(mtime // 10**9)
    return (t.tm_year, t.tm_mon, t.tm_mday, b"%02d:%02d" % (t.tm_hour, t.tm_min))


def fresh(name):
    d = os.path.join(tmp, name)
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    return d


def compare_tree(label, want, want_groups, names, dest, carries):
    """The extracted tree against the source, for the members the peer
    listed; a symbolic link names what the peer stored."""
    got, groups = snapshot(dest)
    for rel in sorted(names):
        w, h = want.get(rel), got.get(rel)
        if w:
            target, mode = names[rel]
            # An access ACL restored sets the group bits from its mask.
            if not (carries["xattrs"] and "system.posix_acl_access" in w["xattrs"]):
                w = {**w, "mode": mode}
            w = {**w, "target": target or w["target"]}
        if w is None:
            check(f"{label} {rel!r} in the source", False, "the peer listed it")
            continue
        if h is None:
            check(f"{label} {rel!r} extracted", False, "missing")
            continue
        keys = ["kind", "content", "target"]
        if max(os.major(w["rdev"]), os.minor(w["rdev"])) <= carries["dev_max"]:
            keys.append("rdev")
        problems = [f"{k} {h[k]!r} != {w[k]!r}" for k in keys if h[k] != w[k]]
        if not stat.S_ISLNK(w["kind"]):
            if h["mode"] != w["mode"]:
                problems.append(f"mode {oct(h['mode'])} != {oct(w['mode'])}")
            want_time = stored_mtime(w["mtime"], carries)
            want_time = want_time if carries["ns"] else want_time // 10**9 * 10**9
            low, high = carries["times"]
            if low <= w["mtime"] // 10**9 <= high and h["mtime"] != want_time:
                problems.append(f"mtime {h['mtime']} != {want_time}")
        if max(w["uid"], w["gid"]) <= carries["uid_max"] and (h["uid"], h["gid"]) != (w["uid"], w["gid"]):
            problems.append(f"owner {h['uid']}:{h['gid']} != {w['uid']}:{w['gid']}")
        want_x = w["xattrs"] if carries["xattrs"] else {}
        if h["xattrs"] != want_x:
            problems.append(f"xattrs {h['xattrs']} != {want_x}")
        check(f"{label} {rel!r}", not problems, "; ".join(problems))
    extra = set(got) - set(names)
    check(f"{label} nothing extra", not extra, repr(sorted(extra)[:5]))
    want_groups = [g for g in ([n for n in g if n in names] for g in want_groups) if len(g) > 1]
    check(f"{label} hard-link identity", groups == want_groups, f"{groups} != {want_groups}")


def personality(name, args, archive, cwd):
    argv = [a.replace("@", archive) for a in args]
    p = subprocess.run([os.path.join(links, name)] + argv, executable=TROV, capture_output=True, env=PENV, cwd=cwd)
    return p


def expected_rows(label, kind, archive, carries):
    """The peer's listing, as far as it is what the archive says."""
    rows, peer = peer_listing(kind, archive)
    check(f"{label}: peer listing parsed", rows and all(r[0] != "unparsed" for r in rows),
          repr([r for r in rows if r[0] == "unparsed"][:3]) + peer.stderr.decode("utf-8", "replace")[:300])
    if carries.get("sign_apart"):
        # GNU tar lists such a time as after -S, and extracts it as before.
        rows = [row[:7] + (listed_time(stored_mtime(source[row[5]]["mtime"], carries)),)
                if row[5] in source and source[row[5]]["mtime"] < 0 else row for row in rows]
    if carries.get("label_member") is False:
        rows = [row for row in rows if row[0] != "V"]
    return rows


def check_listings(label, archive, kind, carries, opts, want_rows):
    got_rows, p = trov_listing(archive, opts)
    check(f"{label}: -tv status", p.returncode == 0 and not complaints(p.stderr, carries), p.stderr[:400])
    w, g = comparable(want_rows, kind), comparable(got_rows, kind)
    diffs = [f"{x} != {y}" for x, y in zip(g, w) if x != y]
    check(f"{label}: -tv as the peer lists", g == w,
          "\n  ".join(diffs[:6]) + (f"\n  {len(g)} != {len(w)} lines" if len(g) != len(w) else ""))
    plain = subprocess.run([TROV, "-t", "-tpath", *opts, f"f={archive}"], capture_output=True, env=PENV)
    plain_names = [n.rstrip(b"/") for n in plain.stdout.split(b"\n")[:-1]]
    check(f"{label}: -t names", plain_names == [row[5].replace(b" --Volume Header--", b"") for row in got_rows],
          repr(plain.stderr[:300]))


def check_extractions(label, archive, carries, opts, readers, names):
    dest = fresh("x-file")
    r = run(["-x", "-p", *opts, f"f={archive}"], cwd=dest, env=ENV)
    check(f"{label}: -x status", r.rc == 0 and not complaints(r.err.encode(), carries), r.err[:400])
    restored = {**carries, "xattrs": carries["xattrs"] and "-xattr" in opts}
    compare_tree(f"{label} -x", source, source_groups, names, dest, restored)

    dest = fresh("x-stdin")
    with open(archive, "rb") as f:
        p = subprocess.run([TROV, "-x", "-p", *opts], stdin=f, cwd=dest, capture_output=True, env=PENV)
    check(f"{label}: -x from standard input", p.returncode == 0 and not complaints(p.stderr, carries), p.stderr[:400])
    compare_tree(f"{label} -x <", source, source_groups, names, dest, restored)

    for who, xargs, targs, restores_xattrs in readers:
        dest = fresh("x-persona")
        p = personality(who, xargs, archive, dest)
        check(f"{label}: {who} {' '.join(xargs)}", p.returncode == 0 and not complaints(p.stderr, carries),
              p.stderr[:400])
        compare_tree(f"{label} {who}", source, source_groups, names, dest,
                     {**carries, "xattrs": carries["xattrs"] and restores_xattrs})
        p = personality(who, targs, archive, tmp)
        listed = sorted(re.split(b" -> | link to | == ", n)[0].rstrip(b"/") for n in p.stdout.split(b"\n")[:-1]
                        if not n.endswith(b" --Volume Header--"))
        check(f"{label}: {who} {' '.join(targs)}", p.returncode == 0 and listed == sorted(names),
              repr(p.stderr[:300]) + repr(set(listed) ^ set(names))[:300])


make_tree()
source, source_groups = snapshot(SRC)

for label, cmd, kind, carries, opts, readers in CASES:
    archive = os.path.join(tmp, "archive")
    if os.path.exists(archive):
        os.unlink(archive)
    made = subprocess.run(cmd.format(a=archive), shell=True, cwd=SRC, capture_output=True, env=PENV)
    if not os.path.exists(archive) or os.path.getsize(archive) == 0:
        check(f"{label}: archive made", False, made.stderr.decode("utf-8", "replace")[:300])
        continue
    want_rows = expected_rows(label, kind, archive, carries)
    check_listings(label, archive, kind, carries, opts, want_rows)
    # Each member the peer lists: its link target and mode as stored.
    names = {r[5]: (r[6] if r[0] == "l" else None, mode_bits(r[1])) for r in want_rows if r[0] != "V"}
    check_extractions(label, archive, carries, opts, readers, names)

finish()

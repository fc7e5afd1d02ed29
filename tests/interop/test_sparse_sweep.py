"""Sparse files by the shapes of their maps, between trov and the peers:
data or holes at either end, single bytes, regions off the 512-byte marks
or closer than a piece, no data at all, written-out zeros, empty files,
maps of 1000 and 5000 regions, offsets beyond 8 and 64 GiB, long names and
hard links. GNU tar -S archives (oldgnu, gnu, posix 0.0/0.1/1.0) and
bsdtar pax archives are listed, extracted (content and holes), compared
equal and found different after a byte changes; trov's sparse archives
are extracted and listed by the peers; -force-hole, a pipe on standard
output, -U over a file of another size, -r/-u and gtar -S on the same
files."""
import os
import shutil
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
src = os.path.join(tmp, "src")
ENV = {"TZ": "UTC"}
GIB = 1 << 30
MIB = 1 << 20
T0 = 1600000000
LONGDIR = "L" * 120
LONG = f"{LONGDIR}/{'n' * 150}"  # beyond the 255 bytes of a split name
SPLIT = f"{'s' * 90}/{'p' * 60}"  # fits a prefix, which sparse headers use for the map
WIDE = bytes((i * 131 + i // 977) % 253 + 1 for i in range(200000))

# name: (size, writes, a byte inside a region, a byte inside a hole)
SHAPES = {
    "both-ends": (MIB, [(0, b"head"), (MIB - 4, b"tail")], 1, 500000),
    "holes-around": (MIB, [(300000, b"middle" * 100)], 300002, 900000),
    "single-bytes": (MIB, [(1, b"a"), (4096, b"b"), (700001, b"c"), (MIB - 1, b"d")], 4096, 90000),
    "off-marks": (MIB + 333, [(1000, b"x" * 700), (70001, b"y"), (99999, b"z" * 1031)], 1500, 50000),
    "wide": (MIB, [(12345, WIDE)], 100000, 600000),
    "partial-tail": (3 * MIB + 1, [(3 * MIB, b"!")], 3 * MIB, 77),
    "close": (MIB, [(0, b"p" * 100), (400, b"q" * 100), (10000, b"r"), (10300, b"s"), (600000, b"t")], 450, 900000),
    "all-hole": (3 * MIB, [], None, 2 * MIB),
    "empty": (0, [], None, None),
    # Holes the file system keeps: found by seeking, one extent each.
    "r200": (200 * 8192, [(i * 8192 + 100, b"%d" % i) for i in range(200)], 8292, 4000),
    # Closer than the file system's blocks: the holes are found by reading
    # (few extents keep the run short), then a hole to the end.
    "r1000": (1000 * 1024 + 8 * MIB, [(i * 1024 + 600, b"%d" % i) for i in range(1000)], 1624, 1100),
    "r5000": (5000 * 1024 + 16 * MIB, [(i * 1024 + 3, b"#%d" % i) for i in range(5000)], 1027, 5000),
    "beyond-8g": (9 * GIB + 5, [(8 * GIB + 1000, b"past eight"), (9 * GIB, b"end")], 8 * GIB + 1001, 4 * GIB),
    "beyond-64g": (65 * GIB, [(7, b"lo"), (64 * GIB + 17, b"past sixty-four")], 64 * GIB + 18, 32 * GIB),
    LONG: (2 * MIB, [(MIB, b"long name")], MIB + 1, 5),
    SPLIT: (2 * MIB, [(MIB + 700, b"split name")], MIB + 701, 5),
}
RAW = ["r1000", "r5000"]  # GNU tar is told to read these for holes
ZEROS = "zeros"  # written out: no holes on disk
LINKS = ["link-a", "link-b"]


def make(name, size, writes):
    path = os.path.join(src, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        if name in RAW:
            head = bytearray(writes[-1][0] + len(writes[-1][1]))
            for off, data in writes:
                head[off:off + len(data)] = data
            writes = [(0, head)]
        for off, data in writes:
            f.seek(off)
            f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, 0o640)
    os.utime(path, (T0, T0))


os.makedirs(src)
for name, (size, writes, _, _) in SHAPES.items():
    make(name, size, writes)
with open(os.path.join(src, ZEROS), "wb") as f:
    f.write(bytes(200000))
os.utime(os.path.join(src, ZEROS), (T0, T0))
make(LINKS[0], 4 * MIB, [(MIB, b"linked"), (3 * MIB, b"twice")])
os.link(os.path.join(src, LINKS[0]), os.path.join(src, LINKS[1]))
os.utime(os.path.join(src, LINKS[0]), (T0, T0))
SIZES = {name: row[0] for name, row in SHAPES.items()}
SIZES[ZEROS] = 200000
SIZES.update({n: 4 * MIB for n in LINKS})
NAMES = [n for n in SIZES if n not in RAW] + RAW  # the order of the peers' archives
LISTED = dict(SIZES, **{LINKS[1]: 0})  # a hard link carries no data


def extents(path):
    """The data extents the file system reports."""
    out, at, size = [], 0, os.path.getsize(path)
    with open(path, "rb") as f:
        fd = f.fileno()
        while at < size:
            try:
                data = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            out.append((data, hole))
            at = hole
    return out


def same_content(a, b):
    """Reads only where either file has data: the rest is hole in both."""
    if os.path.getsize(a) != os.path.getsize(b):
        return f"size {os.path.getsize(a)} != {os.path.getsize(b)}"
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for start, end in sorted(extents(a) + extents(b)):
            fa.seek(start)
            fb.seek(start)
            while start < end:
                n = min(MIB, end - start)
                if fa.read(n) != fb.read(n):
                    return f"differs near {start}"
                start += n
    return ""


def used(path):
    return os.stat(path).st_blocks * 512


def holes_kept(got, want):
    """No more room than the source takes, beyond a few blocks of the
    closing byte or file system overhead."""
    return used(got) <= used(want) + 16384


def compare_tree(label, dest, names, holes=True):
    for name in names:
        got, want = os.path.join(dest, name), os.path.join(src, name)
        if not os.path.isfile(got):
            check(f"{label} {name[:20]}: extracted", False, str(sorted(os.listdir(dest)))[:300])
            continue
        why = same_content(got, want)
        check(f"{label} {name[:20]}: same content", not why, why)
        if holes and name != ZEROS:
            check(f"{label} {name[:20]}: holes kept", holes_kept(got, want), f"{used(got)} > {used(want)}")
    if all(n in names for n in LINKS) and all(os.path.isfile(os.path.join(dest, n)) for n in LINKS):
        a, b = (os.stat(os.path.join(dest, n)) for n in LINKS)
        check(f"{label}: hard link kept", (a.st_ino, a.st_nlink) == (b.st_ino, 2), f"{a.st_ino} {b.st_ino}")


def listed_sizes(out, fmt):
    """name -> size from a -tv listing: trov's own, GNU tar's or bsdtar's."""
    sizes = {}
    for line in out.splitlines():
        f = line.split()
        if not f:
            continue
        if fmt == "trov" and f[0].isdigit():
            sizes[f[7]] = int(f[0])
        elif fmt == "gnu" and len(f) >= 6 and f[2].isdigit():
            sizes[f[5]] = int(f[2])
        elif fmt == "bsd" and len(f) >= 9 and f[4].isdigit():
            sizes[f[8]] = int(f[4])
    return sizes


def fresh(name):
    path = os.path.join(tmp, name)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), capture_output=True, **kw)


# ------------------------------------------------------ the peers write
PEERS = [
    ("GNU tar oldgnu", "tar -S --format=oldgnu -cf {a} -C {src} {names}"),
    ("GNU tar gnu", "tar -S --format=gnu -cf {a} -C {src} {names}"),
    ("GNU tar posix 0.0", "tar -S --format=posix --sparse-version=0.0 -cf {a} -C {src} {names}"),
    ("GNU tar posix 0.1", "tar -S --format=posix --sparse-version=0.1 -cf {a} -C {src} {names}"),
    ("GNU tar posix 1.0", "tar -S --format=posix --sparse-version=1.0 -cf {a} -C {src} {names}"),
    ("bsdtar pax", "bsdtar --format pax -cf {a} -C {src} {names}"),
]


def peer_archive(cmd, archive, names):
    """GNU tar finds the holes of RAW by reading them, appended with -r."""
    p = sh(cmd.format(a=archive, src=src, names=" ".join(f"'{n}'" for n in names if n not in RAW)))
    raw = [n for n in names if n in RAW]
    if p.returncode == 0 and raw and cmd.startswith("tar "):
        p = sh(cmd.replace(" -cf ", " --hole-detection=raw -rf ").format(a=archive, src=src, names=" ".join(raw)))
    elif p.returncode == 0 and raw:
        p = sh(cmd.replace(" -cf ", " -rf ").format(a=archive, src=src, names=" ".join(raw)))
    return p


def change_byte(path, offset, byte):
    with open(path, "r+b") as f:
        f.seek(offset)
        old = f.read(1)
        f.seek(offset)
        f.write(byte)
    os.utime(path, (T0, T0))
    return old


EXTRACTED_DIFF = "diffopts=perm,type,nlink,uid,gid,size,data,hardlink,sparse,mtime"
for label, cmd in PEERS:
    archive = os.path.join(tmp, "peer.tar")
    p = peer_archive(cmd, archive, NAMES)
    check(f"{label}: written", p.returncode == 0, p.stderr.decode()[:300])
    r = run(["-tv", f"f={archive}"], env=ENV)
    expect(f"{label}: listed", r, rc=0)
    sizes = listed_sizes(r.out, "trov")
    for name in NAMES:
        check(f"{label} -tv {name[:20]}: real name and size", sizes.get(name) == LISTED[name],
              f"{sizes.get(name)} in {r.out[-600:]!r}")
    dest = fresh("out")
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{label}: extracted", r, rc=0)
    check(f"{label}: only the real names", sorted(os.listdir(dest)) == sorted({n.split('/')[0] for n in NAMES}),
          str(sorted(os.listdir(dest))))
    compare_tree(label, dest, NAMES)
    # The extracted files have their own change times.
    for where, tree, opts in (("source", src, []), ("extracted", dest, [EXTRACTED_DIFF])):
        r = run(["-diff", *opts, f"f={archive}"], cwd=tree)
        expect(f"{label}: -diff with the {where} files finds nothing", r, rc=0, out="")
    # Changed in the extracted copy (the source keeps its holes): a byte
    # in a region of every file, then a byte in a hole of every file.
    for where in (2, 3):
        changed = [(n, row[where]) for n, row in SHAPES.items() if row[where] is not None]
        olds = [change_byte(os.path.join(dest, n), at, b"\x01") for n, at in changed]
        r = run(["-diff", "diffopts=data", f"f={archive}"], cwd=dest)
        for n, _ in changed:
            check(f"{label} {n[:20]}: a byte in a {['region', 'hole'][where - 2]} differs",
                  f"{n}: different data\n" in r.out, repr(r))
        check(f"{label}: only the changed files differ", r.out.count("\n") == len(changed), r.out)
        for (n, at), old in zip(changed, olds):
            change_byte(os.path.join(dest, n), at, old)
    shutil.rmtree(dest)

# ------------------------------------------------------ trov writes
# GNU tar reads the map in the header of each of these; bsdtar only GNU's.
OWN = [("gnutar", ["trov", "GNU tar", "bsdtar"]), ("xtrov", ["trov", "GNU tar"]), ("xustar", ["trov", "GNU tar"]),
       ("exustar", ["trov", "GNU tar"]), ("trov", ["trov"])]
READERS = {"trov": (TROV + " -x f={a} C={d}", TROV + " -tv f={a}", "trov"),
           "GNU tar": ("tar -xSf {a} -C {d}", "tar -tvf {a}", "gnu"),
           "bsdtar": ("bsdtar -xf {a} -C {d}", "bsdtar -tvf {a}", "bsd")}
for fmt, readers in OWN:
    archive = os.path.join(tmp, f"own.{fmt}")
    r = run(["-c", "-sparse", "-silent", f"H={fmt}", f"f={archive}", *NAMES], cwd=src)
    expect(f"trov {fmt}: written", r, rc=0)
    check(f"trov {fmt}: only the data stored", os.path.getsize(archive) < 6 * MIB, str(os.path.getsize(archive)))
    r = run(["-diff", f"f={archive}"], cwd=src)
    expect(f"trov {fmt}: -diff finds nothing", r, rc=0, out="")
    for reader in readers:
        extract, listing, style = READERS[reader]
        label = f"{reader} reads trov {fmt}"
        dest = fresh("out")
        p = sh(extract.format(a=archive, d=dest))
        check(f"{label}: status", p.returncode == 0, p.stderr.decode()[:300])
        compare_tree(label, dest, NAMES)
        shutil.rmtree(dest)
        p = sh(listing.format(a=archive), env=dict(os.environ, **ENV))
        sizes = listed_sizes(p.stdout.decode(), style)
        for name in NAMES:
            check(f"{label} -tv {name[:20]}: real size", sizes.get(name) == LISTED[name], f"{sizes.get(name)}")

# ------------------------------------------- outputs and options
# Without the files of many extents, slow to remove on some file systems:
# their maps are read above, these runs are about where the output goes.
SMALL = [n for n in NAMES if SIZES[n] <= 64 * MIB and n not in LINKS + ["r200"]]
EXPECTED = {}
for name in SMALL:
    with open(os.path.join(src, name), "rb") as f:
        EXPECTED[name] = f.read()
ARCHIVES = {}
for label, cmd in PEERS:
    ARCHIVES[label] = os.path.join(tmp, f"small-{len(ARCHIVES)}.tar")
    peer_archive(cmd, ARCHIVES[label], SMALL)
for fmt in ("gnutar", "xtrov", "xustar", "trov"):
    ARCHIVES[f"trov {fmt}"] = os.path.join(tmp, f"small-{fmt}.tar")
    run(["-c", "-sparse", f"H={fmt}", f"f={ARCHIVES[f'trov {fmt}']}", *SMALL], cwd=src)

for label, archive in ARCHIVES.items():
    # A pipe cannot seek: the holes come as zeros, member after member.
    p = subprocess.run([TROV, "-x", "-to-stdout", f"f={archive}"], capture_output=True)
    check(f"{label} to a pipe: status", p.returncode == 0, p.stderr.decode()[-300:])
    want = b"".join(EXPECTED[n] for n in SMALL)
    check(f"{label} to a pipe: every byte in order", p.stdout == want, f"{len(p.stdout)} against {len(want)}")
    # Over files of another size: longer (the tail must go), shorter, and
    # non-zero bytes where the member has holes.
    dest = fresh("over")
    for n, name in enumerate(SMALL):
        path = os.path.join(dest, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\xff" * (SIZES[name] + 70000) if n % 2 == 0 else b"old")
    r = run(["-x", "-U", f"f={archive}"], cwd=dest)
    expect(f"{label} -U over other sizes: extracted", r, rc=0)
    compare_tree(f"{label} -U over other sizes", dest, SMALL)
    # A newer file is kept: the member's map and data are passed over, and
    # the next member (its own map in extension records) comes out whole.
    dest = fresh("newer")
    with open(os.path.join(dest, "r1000"), "wb") as f:
        f.write(b"newer")
    os.utime(os.path.join(dest, "r1000"), (T0 + 100, T0 + 100))
    r = run(["-x", f"f={archive}", "r1000", "r5000"], cwd=dest)
    expect(f"{label} newer file kept: message", r, err_has="current 'r1000' newer.\n")
    with open(os.path.join(dest, "r1000"), "rb") as f:
        check(f"{label} newer file kept: untouched", f.read() == b"newer")
    compare_tree(f"{label} after a member passed over", dest, ["r5000"])
    # -force-hole on sparse members gives the same holes.
    dest = fresh("force")
    r = run(["-x", "-force-hole", f"f={archive}"], cwd=dest)
    expect(f"{label} -force-hole: extracted", r, rc=0)
    compare_tree(f"{label} -force-hole", dest, SMALL)
shutil.rmtree(os.path.join(tmp, "over"))
shutil.rmtree(os.path.join(tmp, "newer"))

# -force-hole on members stored whole: the zero pieces become holes.
whole = os.path.join(tmp, "whole.tar")
p = sh(["tar", "--format=gnu", "-cf", whole, "-C", src, *SMALL])
dest = fresh("force")
r = run(["-x", "-force-hole", f"f={whole}"], cwd=dest)
expect("whole members -force-hole: extracted", r, rc=0)
compare_tree("whole members -force-hole", dest, SMALL)
check("whole members -force-hole: written-out zeros become a hole", used(os.path.join(dest, ZEROS)) <= 8192,
      str(used(os.path.join(dest, ZEROS))))
shutil.rmtree(dest)
os.unlink(whole)

# ------------------------------------------------ -r and -u, then gtar
def peers_extract(label, archive, names, readers=("trov", "GNU tar", "bsdtar")):
    for reader in readers:
        dest = fresh("out")
        p = sh(READERS[reader][0].format(a=archive, d=dest))
        check(f"{label}, {reader}: extracted", p.returncode == 0, p.stderr.decode()[:300])
        compare_tree(f"{label}, {reader}", dest, names)
        shutil.rmtree(dest)


BASE = ["both-ends", "r200"]  # the last member's map has extension records
APPEND = ["holes-around", "r1000", "beyond-8g", LONG]
BASES = [("trov gnutar", ["-c", "-sparse", "H=gnutar"]), ("GNU tar gnu", PEERS[1][1]),
         ("GNU tar oldgnu", PEERS[0][1])]
for label, how in BASES:
    archive = os.path.join(tmp, "append.tar")
    if isinstance(how, list):
        run([*how, f"f={archive}", *BASE], cwd=src)
    else:
        sh(how.format(a=archive, src=src, names=" ".join(BASE)))
    r = run(["-r", "-sparse", f"f={archive}", *APPEND], cwd=src)
    expect(f"-r onto {label}: status", r, rc=0)
    check(f"-r onto {label}: sparse members", os.path.getsize(archive) < 2 * MIB, str(os.path.getsize(archive)))
    peers_extract(f"-r onto {label}", archive, BASE + APPEND)
    # A newer file goes on the end, an unchanged one does not.
    path = os.path.join(src, "holes-around")
    change_byte(path, 800000, b"N")
    os.utime(path, (T0 + 100, T0 + 100))
    r = run(["-u", "-sparse", f"f={archive}", "holes-around", "r1000"], cwd=src)
    expect(f"-u onto {label}: status", r, rc=0)
    r = run(["-t", f"f={archive}"])
    check(f"-u onto {label}: only the newer file added",
          r.out.splitlines().count("holes-around") == 2 and r.out.splitlines().count("r1000") == 1, r.out)
    peers_extract(f"-u onto {label}", archive, ["holes-around"])
    make("holes-around", *SHAPES["holes-around"][:2])
    os.unlink(archive)

# Onto the peers' pax archives -u goes by the real names: nothing is
# added until a file changes.
KEPT = ["holes-around", "r200", LONG, SPLIT]
for label, cmd in PEERS[2:]:
    archive = os.path.join(tmp, "update.tar")
    peer_archive(cmd, archive, KEPT)
    r = run(["-u", f"f={archive}", *KEPT], cwd=src)
    listing = run(["-t", f"f={archive}"]).out.splitlines()
    check(f"-u onto {label}: unchanged files not added", r.rc == 0 and listing == KEPT, f"{r!r} {listing}")
    os.utime(os.path.join(src, "r200"), (T0 + 100, T0 + 100))
    r = run(["-u", f"f={archive}", *KEPT], cwd=src)
    listing = run(["-t", f"f={archive}"]).out.splitlines()
    check(f"-u onto {label}: a newer file added", r.rc == 0 and listing == KEPT + ["r200"], f"{r!r} {listing}")
    os.utime(os.path.join(src, "r200"), (T0, T0))
    os.unlink(archive)

# Copy mode: the archive stream goes straight into extraction.
dest = fresh("copy")
r = run(["-copy", "-sparse", "-silent", *NAMES, dest], cwd=src)
expect("-copy -sparse: status", r, rc=0)
compare_tree("-copy -sparse", dest, NAMES)
shutil.rmtree(dest)

# The gtar command line: -S with the header type that stores sparse files,
# and GNU tar's archives read, listed and compared.
gtar = os.path.join(tmp, "gtar")
os.symlink(TROV, gtar)
archive = os.path.join(tmp, "gtar.tar")
r = run(["-cSf", archive, "-H", "gnutar", *NAMES], argv0=gtar, cwd=src)
expect("gtar -cS: status", r, rc=0)
check("gtar -cS: only the data stored", os.path.getsize(archive) < 6 * MIB, str(os.path.getsize(archive)))
peers_extract("gtar -cS", archive, NAMES, ("GNU tar", "bsdtar"))
archive = os.path.join(tmp, "peer.tar")
peer_archive(PEERS[1][1], archive, NAMES)
r = run(["-tvf", archive], argv0=gtar, cwd=src, env=ENV)
sizes = listed_sizes(r.out, "trov")
check("gtar -tv: real names and sizes", all(sizes.get(n) == LISTED[n] for n in NAMES), r.out[-600:])
dest = fresh("out")
r = run(["-xSf", archive, "-C", dest], argv0=gtar)
expect("gtar -xS: status", r, rc=0)
compare_tree("gtar -xS", dest, NAMES)
r = run(["-df", archive], argv0=gtar, cwd=dest)
expect("gtar -d: equal", r, rc=0, out="")
shutil.rmtree(dest)
# -rS and -uS onto GNU tar's archive.
archive = os.path.join(tmp, "gtar-append.tar")
peer_archive(PEERS[1][1], archive, ["both-ends"])
r = run(["-rSf", archive, "r200", LONG], argv0=gtar, cwd=src)
expect("gtar -rS: status", r, rc=0)
os.utime(os.path.join(src, "r200"), (T0 + 100, T0 + 100))
r = run(["-uSf", archive, "both-ends", "r200"], argv0=gtar, cwd=src)
expect("gtar -uS: status", r, rc=0)
os.utime(os.path.join(src, "r200"), (T0, T0))
listing = run(["-t", f"f={archive}"]).out.splitlines()
check("gtar -rS -uS: appended, the newer once more", listing == ["both-ends", "r200", LONG, "r200"], str(listing))
check("gtar -rS -uS: sparse members", os.path.getsize(archive) < MIB, str(os.path.getsize(archive)))
peers_extract("gtar -rS -uS", archive, ["both-ends", "r200", LONG])

finish()

"""Archives cut short, the way a disk that filled up or a copy that stopped
leaves them. Every format trov reads, written by trov and by the peers, is
cut at every block boundary and at byte offsets inside headers, extended
header records, long names and data; plain and behind gzip, xz and zstd.
Listing, extraction, -diff and the gtar, tpax and tcpio command lines must
fail with a message whenever a member or part of one is lost, never crash
or hang, give every member before the cut complete, and leave no file cut
short looking complete (its times are the epoch). Where GNU tar or bsdtar
report an unexpected end of file, so does trov. A cut where a tar member
starts loses nothing that can be known; a cpio archive ends only with its
trailer."""
import os
import random
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from trovtest import TROV, check, finish, tempdir, have

if not (have("tar") and have("bsdtar") and have("cpio")):
    print("GNU tar, bsdtar or GNU cpio missing; install tar, libarchive-tools and cpio")
    sys.exit(1)

tmp = tempdir()
ENV = dict(os.environ, LC_ALL="C", TZ="UTC", TROV_DEFAULTS_FILE=os.path.join(tmp, "no-defaults"))
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "tpax", "tcpio"):
    os.symlink(TROV, os.path.join(links, name))

# ---- the tree: long names and link targets, links, a sparse file --------
tree = os.path.join(tmp, "tree")
LONG = "long_" * 24
rnd = random.Random(11)
CONTENT = {"a": rnd.randbytes(3000), "sub/b": rnd.randbytes(700), f"sub/{LONG}/{LONG}": rnd.randbytes(1500),
           "c": rnd.randbytes(1100)}
for rel, payload in CONTENT.items():
    os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
    with open(os.path.join(tree, rel), "wb") as f:
        f.write(payload)
os.symlink(f"sub/{LONG}/{LONG}", os.path.join(tree, "s_" + LONG))
os.link(os.path.join(tree, "c"), os.path.join(tree, "hard"))
CONTENT["hard"] = CONTENT["c"]
with open(os.path.join(tree, "sparse"), "wb") as f:
    f.truncate(40000)
    f.seek(20000)
    f.write(b"in the middle")
CONTENT["sparse"] = bytes(20000) + b"in the middle" + bytes(40000 - 20013)
for d, dirs, files in os.walk(tree):
    for n in dirs + files:
        os.utime(os.path.join(d, n), (1600000000, 1600000000), follow_symlinks=False)
MEMBERS = sorted(os.path.relpath(os.path.join(d, n), tree) for d, dirs, files in os.walk(tree) for n in dirs + files)


def sh(argv, cwd=tree, stdin=None):
    return subprocess.run(argv, cwd=cwd, env=ENV, input=stdin, capture_output=True, check=True).stdout


archives = {}
arch_dir = os.path.join(tmp, "arch")
os.mkdir(arch_dir)


def make(name, argv, cwd=tree, stdin=None, stdout=False):
    path = os.path.join(arch_dir, name)
    out = sh([a.replace("@", path) for a in argv], cwd, stdin)
    if stdout:
        with open(path, "wb") as f:
            f.write(out)
    archives[name] = path


for h in ("v7tar", "trov", "gnutar", "ustar", "xtrov", "exustar", "pax", "suntar"):
    # Formats without long names refuse some members; the rest is what counts.
    subprocess.run([TROV, "-c", f"H={h}", "-sparse", "f=" + os.path.join(arch_dir, f"trov-{h}.tar"), "."],
                   cwd=tree, env=ENV, capture_output=True)
    archives[f"trov-{h}.tar"] = os.path.join(arch_dir, f"trov-{h}.tar")
for h in ("bin", "odc", "asc", "crc"):
    make(f"trov-{h}.cpio", [TROV, "-c", f"H={h}", "f=@", "."])
make("gnu-gnu.tar", ["tar", "--format=gnu", "-S", "-cf", "@", "."])
make("gnu-pax.tar", ["tar", "--format=pax", "-S", "--pax-option=comment=global", "-cf", "@", "."])
make("gnu-v7.tar", ["tar", "--format=v7", "-cf", "@", "a", "sub/b", "c", "hard"])
make("bsd-pax.tar", ["bsdtar", "--format=pax", "-cf", "@", "."])
make("bsd-gnu.tar", ["bsdtar", "--format=gnutar", "-cf", "@", "."])
names = "\n".join(["."] + MEMBERS).encode() + b"\n"
for fmt in ("newc", "crc", "odc", "bin"):
    make(f"cpio-{fmt}.cpio", ["cpio", "-o", "--quiet", "-H", fmt], stdin=names, stdout=True)


# ---- where each member lies --------------------------------------------

def tar_number(field):
    if field[0] & 0x80:
        return int.from_bytes(field[1:], "big")
    digits = field.replace(b"\0", b" ").strip()
    return int(digits or b"0", 8)


META = b"xgXLKV"


def tar_layout(blob):
    """Members as (start, end, name): start is the first (meta) header,
    end where the next member starts; and the offset of the end blocks."""
    members, pos, start = [], 0, 0
    while pos + 512 <= len(blob) and blob[pos:pos + 512] != bytes(512):
        h = blob[pos:pos + 512]
        kind = h[156:157]
        size = tar_number(h[124:136])
        if kind in b"12345" and kind != b"":
            size = 0
        pos += 512 + (size + 511) // 512 * 512
        # GNU sparse maps that do not fit the header go on in blocks of their own.
        if kind == b"S" and h[257:265] == b"ustar  \0" and h[482] not in b"\x000":
            while True:
                pos += 512
                if blob[pos - 512 + 504] in b"\x000":
                    break
        if kind == b"g":
            # Meant for what follows, which may be nothing: no member's part.
            start = pos
            continue
        if kind in META and kind != b"":
            continue
        members.append((start, pos, h[:100].split(b"\0")[0]))
        start = pos
    return members, pos


def cpio_layout(blob):
    members, pos = [], 0
    while pos < len(blob):
        magic = blob[pos:pos + 6]
        if magic == b"070707":
            namesize, filesize = int(blob[pos + 59:pos + 65], 8), int(blob[pos + 65:pos + 76], 8)
            hdr, align = 76, 1
        elif magic in (b"070701", b"070702"):
            filesize, namesize = int(blob[pos + 54:pos + 62], 16), int(blob[pos + 94:pos + 102], 16)
            hdr, align = 110, 4
        else:
            order = "<" if blob[pos:pos + 2] == b"\xc7\x71" else ">"
            w = struct.unpack(order + "13H", blob[pos:pos + 26])
            namesize, filesize, hdr, align = w[10], (w[11] << 16) | w[12], 26, 2
        name_end = pos + hdr + namesize
        data = name_end + (-(name_end - pos)) % align if align > 1 else name_end
        end = data + filesize + ((-filesize) % align if align > 1 else 0)
        name = blob[pos + hdr:pos + hdr + namesize - 1]
        members.append((pos, end, name))
        pos = end
        if name == b"TRAILER!!!":
            return members, pos
    raise ValueError("no trailer")


def trov(argv, cwd=None, stdin=None, exe=TROV, argv0="trov", timeout=30):
    try:
        p = subprocess.run([argv0] + argv, executable=exe, cwd=cwd or tmp, env=ENV, stdin=stdin,
                           capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "hang", "", ""


def sound(label, rc, err):
    """No crash, no hang, no signal."""
    ok = rc != "hang" and rc >= 0
    check(f"{label}: ends by itself", ok, f"rc={rc} {err[-300:]!r}")
    return ok


def name_of(raw):
    n = raw.decode("utf-8", "replace")
    while n.startswith("./"):
        n = n[2:]
    return n.rstrip("/")


def extracted_state(dest, label, whole_members):
    """Every file that differs from the tree is dated at the epoch; every
    member that lies wholly before the cut is there and complete."""
    for d, dirs, files in os.walk(dest):
        for n in files:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, dest)
            if os.path.islink(p) or rel not in CONTENT:
                continue
            with open(p, "rb") as f:
                same = f.read() == CONTENT[rel]
            if not same:
                check(f"{label}: {rel[:30]} cut short is not dated as complete", os.stat(p).st_mtime == 0,
                      str(os.stat(p).st_mtime))
    for raw in whole_members:
        rel = name_of(raw)
        if rel in CONTENT and rel != "hard":
            p = os.path.join(dest, rel)
            ok = os.path.isfile(p) and open(p, "rb").read() == CONTENT[rel]
            check(f"{label}: {rel[:30]} before the cut complete", ok, rel)


# ---- the cuts --------------------------------------------------------------

class Case:
    pass


cases = []
for name, path in sorted(archives.items()):
    with open(path, "rb") as f:
        blob = f.read()
    is_cpio = name.endswith(".cpio")
    members, end = cpio_layout(blob) if is_cpio else tar_layout(blob)
    listed = trov(["-t", f"f={path}"])
    real = [m for m in members if m[2] != b"TRAILER!!!"]
    check(f"{name}: layout read as trov reads it", listed[0] == 0 and len(listed[1].splitlines()) == len(real),
          f"{listed[0]} {len(listed[1].splitlines())} != {len(real)} {listed[2][-200:]!r}")
    # Block boundaries near each member's start and end, a sample between.
    offsets = {b for b in range(512, end + 1024 + 1, 512) if b % 2560 == 0 or b >= end}
    for start, stop, _ in members:
        # Inside each header (and the meta headers and records before it),
        # just after it, and inside the data.
        offsets.update(b for b in range(start - start % 512, stop + 1, 512) if b - start < 1024 or stop - b < 512)
        offsets.update(start + d for d in (0, 1, 156, 257, 511, 513, 700) if start + d < stop)
        offsets.update({(start + stop) // 2, stop - 1})
    full_listing = listed[1].splitlines()
    boundaries = {m[0] for m in members} | {end}
    for at in sorted(o for o in offsets if 0 < o <= len(blob)):
        c = Case()
        c.archive, c.blob, c.at, c.is_cpio = name, blob, at, is_cpio
        # Linked members of the newc and crc formats carry their data on the last link.
        c.whole = [m[2] for m in real if m[1] <= at and (name_of(m[2]) not in ("c", "hard") or
                                                        not is_cpio or name in ("trov-odc.cpio", "trov-bin.cpio",
                                                                                "cpio-odc.cpio", "cpio-bin.cpio"))]
        c.listing = full_listing
        if at < 512:
            # Less than a block is a short first read: reading ends at once.
            c.whole = []
        # A tar archive may end where a member starts (its end blocks are
        # missing, nothing is known to be lost); a cpio archive needs its trailer.
        c.lost = at < end and (is_cpio or at not in boundaries)
        c.clean = not c.lost and (at >= end or not is_cpio)
        cases.append(c)

cut_dir = os.path.join(tmp, "cuts")
os.mkdir(cut_dir)
for i, c in enumerate(cases):
    c.path = os.path.join(cut_dir, f"{i}-{c.archive}")
    with open(c.path, "wb") as f:
        f.write(c.blob[:c.at])
    c.label = f"{c.archive} cut at {c.at}"

def lost_said(label, rc, err):
    check(f"{label}: fails", rc not in (0, "hang"), f"rc={rc}")
    # Less than a block read is a read problem of its own.
    said = "Unexpected EOF on input.\n" in err or "too small.\n" in err
    check(f"{label}: says the archive ends early", said, err[-300:])


def listing(c):
    rc, out, err = trov(["-t", f"f={c.path}"])
    if not sound(c.label + " listing", rc, err):
        return
    lines = out.splitlines()
    check(f"{c.label} listing: a prefix of the whole listing", lines == c.listing[:len(lines)], out[-200:])
    check(f"{c.label} listing: every member before the cut", len(lines) >= len(c.whole), out[-200:])
    if c.lost:
        lost_said(c.label + " listing", rc, err)


def extraction(c, prog="trov", extra=()):
    dest = os.path.join(tmp, "x", os.path.basename(c.path) + prog + "".join(extra))
    os.makedirs(dest)
    if prog == "trov":
        r = trov(["-x", "-no-fsync", f"f={c.path}", *extra], cwd=dest)
    elif prog == "gtar":
        r = trov(["-xf", c.path], cwd=dest, argv0=os.path.join(links, "gtar"))
    elif prog == "tpax":
        r = trov(["-r", "-f", c.path], cwd=dest, argv0=os.path.join(links, "tpax"))
    else:
        with open(c.path, "rb") as f:
            r = trov(["-id"], cwd=dest, stdin=f, argv0=os.path.join(links, "tcpio"))
    label = f"{c.label} {prog} extraction"
    if sound(label, r[0], r[2]):
        if c.lost:
            lost_said(label, r[0], r[2])
        extracted_state(dest, label, c.whole)
    shutil.rmtree(dest, ignore_errors=True)


def other_readers(c):
    r = trov(["-diff", f"f={c.path}"], cwd=tree)
    if sound(c.label + " -diff", r[0], r[2]) and c.lost:
        lost_said(c.label + " -diff", r[0], r[2])
    runs = [("gtar -t", ["-tf", c.path], "gtar", None), ("tpax list", ["-f", c.path], "tpax", None),
            ("tcpio -it", ["-it"], "tcpio", c.path)]
    for label, argv, prog, stdin in runs:
        if stdin:
            with open(stdin, "rb") as f:
                r = trov(argv, stdin=f, argv0=os.path.join(links, prog))
        else:
            r = trov(argv, argv0=os.path.join(links, prog))
        if sound(f"{c.label} {label}", r[0], r[2]) and c.lost:
            lost_said(f"{c.label} {label}", r[0], r[2])


def peers(c):
    """Where a peer reports the archive ending early, trov fails too."""
    if c.is_cpio:
        with open(c.path, "rb") as f:
            peer = subprocess.run(["cpio", "-it", "--quiet"], stdin=f, capture_output=True).returncode
    else:
        peer = subprocess.run(["tar", "-tf", c.path], capture_output=True).returncode
    bsd = subprocess.run(["bsdtar", "-tf", c.path], capture_output=True).returncode
    rc = trov(["-t", f"f={c.path}"])[0]
    check(f"{c.label}: fails where GNU {'cpio' if c.is_cpio else 'tar'} does", peer == 0 or rc != 0,
          f"trov {rc}, peer {peer}")
    check(f"{c.label}: fails where bsdtar does", bsd == 0 or rc != 0, f"trov {rc}, bsdtar {bsd}")


jobs = []
for i, c in enumerate(cases):
    jobs.append((listing, c))
    if i % 8 == 0:
        jobs.append((extraction, c))
    if i % 17 == 1:
        jobs.append((other_readers, c))
    if i % 12 == 2:
        jobs.append((peers, c))
    if i % 23 == 4:
        jobs.append((lambda c: extraction(c, ["gtar", "tpax", "tcpio"][c.at % 3]), c))
    if i % 29 == 6:
        jobs.append((lambda c: extraction(c, "trov", ["-no-fifo"]), c))
with ThreadPoolExecutor(4) as pool:
    for f in [pool.submit(fn, c) for fn, c in jobs]:
        f.result()

# ---- compressed ------------------------------------------------------------
# The archive cut and then compressed (a whole stream of a cut archive), and
# the compressed stream itself cut (the decompressor fails).
PROGRAMS = [("gzip", ["-z"]), ("xz", ["compress-program=xz"]), ("zstd", ["compress-program=zstd"])]
packed_jobs = []
for name in ("trov-pax.tar", "gnu-gnu.tar", "trov-asc.cpio"):
    lost = [c for c in cases if c.archive == name and c.lost]
    picks = [lost[k * (len(lost) - 1) // 3] for k in range(4)]
    for prog, opts in PROGRAMS:
        if not have(prog):
            check(f"{prog} installed", False, "install it (.ci/run does)")
            continue
        for c in picks:
            packed_jobs.append((prog, opts, c, "cut, then packed", sh([prog, "-c"], stdin=c.blob[:c.at])))
        whole = sh([prog, "-c"], stdin=picks[0].blob)
        for frac in (0.4, 0.97):
            c = Case()
            c.archive, c.at, c.whole, c.lost = name, int(len(whole) * frac), [], True
            packed_jobs.append((prog, opts, c, "packed, then cut", whole[:c.at]))


def packed(job):
    prog, opts, c, how, content = job
    path = os.path.join(cut_dir, f"{c.archive}.{how.replace(' ', '').replace(',', '')}.{c.at}.{prog}")
    with open(path, "wb") as f:
        f.write(content)
    label = f"{c.archive} {how} at {c.at} ({prog})"
    for op, cwd in (("-t", tmp), ("-x", None), ("-diff", tree)):
        dest = None
        if op == "-x":
            dest = cwd = os.path.join(tmp, "x", os.path.basename(path))
            os.makedirs(dest)
        r = trov([op, *opts, f"f={path}"], cwd=cwd)
        if sound(f"{label} {op}", r[0], r[2]):
            check(f"{label} {op}: fails", r[0] != 0, f"rc={r[0]} {r[2][-300:]!r}")
            if dest:
                extracted_state(dest, f"{label} {op}", c.whole)
        if dest:
            shutil.rmtree(dest, ignore_errors=True)


with ThreadPoolExecutor(4) as pool:
    list(pool.map(packed, packed_jobs))

check("enough cuts", sum(c.lost for c in cases) > 500, str(len(cases)))
finish()

"""Sparse files: -sparse maps the data regions by whole 512-byte pieces in
every format that stores sparse members, extraction rebuilds the holes
(fewer allocated blocks, same content and size), a pipe gets zeros for the
holes, a file ending in a hole gets its length, hostile maps are refused
before a byte is placed, -force-hole makes holes of zero pieces, -diff
compares a sparse member with the file's data and holes, and sparse members
go over the volumes of a -multivol set, or whole onto volumes of tsize=
alone by the room their data and map take."""
import os
import re
import subprocess

import tarbytes as tb
from trovtest import TROV, check, expect, finish, run, tempdir

root = tempdir()
src = os.path.join(root, "src")
os.mkdir(src)


def sparse_file(name, size, writes):
    path = os.path.join(src, name)
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in writes:
            f.seek(offset)
            f.write(data)
        # Written back, its block count includes what the file system adds
        # on write-back (an extent index), as an extracted file's does.
        f.flush()
        os.fsync(f.fileno())
    return path


def content(path):
    with open(path, "rb") as f:
        return f.read()


def blocks(path):
    return os.stat(path).st_blocks


FILES = {
    # Only the last byte written: one entry, the last 512-byte piece.
    "last": (1 << 20, [((1 << 20) - 1, b"z")]),
    # Ends in a hole: a closing entry of one byte at the end.
    "tail": (3 << 20, [(100000, b"hello"), (2000000, b"world")]),
    # Data not on 512-byte marks: whole pieces around it.
    "odd": (1 << 20, [(1000, b"0123456789"), (600000, b"x" * 700)]),
    # Zeros written as data (the file system keeps them) still become a hole.
    "written": (1 << 20, [(0, b"a" + b"\0" * 8192 + b"b")]),
    # 26 regions: past the header's entries into two extension records.
    "many": (4 << 20, [(i * 150000 + 7, b"r%d" % i) for i in range(1, 26)] + [((4 << 20) - 3, b"end")]),
}
for name, (size, writes) in FILES.items():
    sparse_file(name, size, writes)


def member_map(archive, gnu):
    """The map of the first member: header entries then extension records."""
    data = content(archive)
    at, count, flag = (386, 4, 482) if gnu else (356, 0, 355)
    entries, pos = [], 512
    for i in range(count):
        off, num = data[at + 24 * i:at + 24 * i + 12], data[at + 24 * i + 12:at + 24 * i + 24]
        if int(num.strip(b"\0 ") or b"0", 8) == 0:
            break
        entries.append((int(off.strip(b"\0 "), 8), int(num.strip(b"\0 "), 8)))
    more, flags = data[flag] != 0 or count == 0, []
    while more:
        rec = data[pos:pos + 512]
        pos += 512
        for i in range(21):
            num = rec[24 * i + 12:24 * i + 24].strip(b"\0 ")
            if not num or int(num, 8) == 0:
                break
            entries.append((int(rec[24 * i:24 * i + 12].strip(b"\0 "), 8), int(num, 8)))
        flags.append(rec[504])
        more = rec[504] != 0
    return entries, flags, int(data[124:136].strip(b"\0 "), 8), data[156:157]


# ---------------------------------------------------------- creation maps
def create(fmt, name, *extra):
    archive = os.path.join(root, f"{name}.{fmt}")
    r = run(["-c", "-sparse", f"artype={fmt}", f"f={archive}", *extra, name], cwd=src)
    return archive, r


a, r = create("gnutar", "last")
expect("last: reported as sparse", r, rc=0, err_has="last is sparse\n")
entries, flags, size, tf = member_map(a, True)
check("last: one entry on the last piece", entries == [(1048064, 512)] and tf == b"S", f"{entries} {tf}")

a, _ = create("gnutar", "tail")
entries, _, size, _ = member_map(a, True)
check("tail: closing one-byte entry at size - 1", entries == [(99840, 512), (1999872, 512), ((3 << 20) - 1, 1)],
      str(entries))
check("tail: size field holds the data only", size == 1025, str(size))

a, _ = create("gnutar", "odd")
entries, _, _, _ = member_map(a, True)
check("odd: regions widened to whole pieces", entries[:2] == [(512, 512), (599552, 1536)], str(entries))

a, _ = create("gnutar", "written")
entries, _, _, _ = member_map(a, True)
check("written zeros: a hole by the 512-byte rule", entries == [(0, 512), (8192, 512), ((1 << 20) - 1, 1)],
      str(entries))

a, _ = create("gnutar", "many")
entries, flags, size, _ = member_map(a, True)
check("many: 26 entries, 4 in the header, two records", len(entries) == 26 and flags == [ord("1"), 0],
      f"{len(entries)} {flags}")
check("many gnutar: records not counted in the size", size == sum(n for _, n in entries), str(size))
a, _ = create("xtrov", "many")
entries, flags, size, _ = member_map(a, False)
check("many xtrov: all entries in two records", len(entries) == 26 and flags == [ord("1"), 0],
      f"{len(entries)} {flags}")
check("many xtrov: records counted in the size", size == sum(n for _, n in entries) + 1024, str(size))

# 25 entries with 4 in the header: one full record, its flag stays 0.
sparse_file("m25", 4 << 20, [(i * 150000 + 7, b"r") for i in range(1, 25)] + [((4 << 20) - 3, b"end")])
a, _ = create("gnutar", "m25")
entries, flags, _, _ = member_map(a, True)
check("25 entries: one record, no continuation", len(entries) == 25 and flags == [0], f"{len(entries)} {flags}")

# ------------------------------------------- round trip in every format
for fmt in ["trov", "gnutar", "xtrov", "xustar", "exustar"]:
    archive = os.path.join(root, f"all.{fmt}")
    r = run(["-c", "-sparse", "-silent", f"artype={fmt}", f"f={archive}", *FILES], cwd=src)
    expect(f"{fmt}: created", r, rc=0)
    check(f"{fmt}: archive holds only the data", os.path.getsize(archive) <= 40960, str(os.path.getsize(archive)))
    dest = os.path.join(root, f"out-{fmt}")
    os.mkdir(dest)
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{fmt}: extracted", r, rc=0)
    for name in FILES:
        got, want = os.path.join(dest, name), os.path.join(src, name)
        check(f"{fmt} {name}: same content", content(got) == content(want))
        check(f"{fmt} {name}: holes kept", blocks(got) <= blocks(want), f"{blocks(got)} > {blocks(want)}")
    r = run(["-diff", f"f={archive}"], cwd=src)
    expect(f"{fmt}: diff finds nothing", r, out="")

# A name that would be split into the prefix, whose room holds the map.
deep = os.path.join("d" * 60, "e" * 50)
os.makedirs(os.path.join(src, deep))
sparse_file(os.path.join(deep, "file"), 2 << 20, [((2 << 20) - 1, b"\n")])
for fmt in ["xtrov", "xustar", "gnutar"]:
    archive = os.path.join(root, f"deep.{fmt}")
    run(["-c", "-sparse", "-silent", f"artype={fmt}", f"f={archive}", os.path.join(deep, "file")], cwd=src)
    dest = os.path.join(root, f"deep-{fmt}")
    os.mkdir(dest)
    r = run(["-x", f"f={archive}"], cwd=dest)
    got = os.path.join(dest, deep, "file")
    check(f"{fmt} long name: extracted whole", os.path.exists(got) and content(got) == content(
        os.path.join(src, deep, "file")), str(r))

# A file that does not look sparse is an ordinary member; a format
# without sparse members stores the sparse file whole.
with open(os.path.join(src, "dense"), "wb") as f:
    f.write(b"d" * 5000)
a, r = create("gnutar", "dense")
check("dense file: ordinary member", member_map(a, True)[3] == b"0" and "is sparse" not in r.err, r.err)
a, r = create("pax", "tail")
check("pax: sparse file stored whole", os.path.getsize(a) > 3 << 20, str(os.path.getsize(a)))

# ------------------------------------------------- outputs that cannot seek
tail_archive = os.path.join(root, "tail.gnutar")
p = subprocess.run([TROV, "-x", "-U", "-to-stdout", f"f={tail_archive}"], capture_output=True, cwd=root)
check("to stdout (a pipe): holes as zeros", p.returncode == 0 and p.stdout == content(os.path.join(src, "tail")),
      f"rc={p.returncode} {len(p.stdout)} {p.stderr[-300:]!r}")


def to_stdout_file(archives, flags, old=b""):
    """Extracts to a standard output opened with `flags` over `old`."""
    out = os.path.join(root, "stdout.bin")
    with open(out, "wb") as f:
        f.write(old)
    fd = os.open(out, os.O_WRONLY | flags)
    try:
        rcs = [subprocess.run([TROV, "-x", "-to-stdout", f"f={a}"], stdout=fd, stderr=subprocess.PIPE,
                              cwd=root).returncode for a in archives]
    finally:
        os.close(fd)
    return rcs, content(out), blocks(out)


# A regular file as standard output keeps the holes, from where it stands;
# bytes it already holds are overwritten with the zeros of the holes, and a
# file appended to gets the zeros written.
tail, last = content(os.path.join(src, "tail")), content(os.path.join(src, "last"))
last_archive = create("gnutar", "last")[0]
old = b"\xff" * (4 << 20)
for label, archives, flags, before, want, few_blocks in [
        ("fresh file", [tail_archive], os.O_TRUNC, b"", tail, True),
        ("two members in a row", [tail_archive, last_archive], os.O_TRUNC, b"", tail + last, True),
        ("over old bytes", [tail_archive], 0, old, tail + old[len(tail):], False),
        ("appended to", [tail_archive], os.O_APPEND, b"old", b"old" + tail, False)]:
    rcs, got, used = to_stdout_file(archives, flags, before)
    check(f"to stdout ({label}): content", rcs == [0] * len(archives) and got == want,
          f"rc={rcs} {len(got)} against {len(want)}")
    if few_blocks:
        check(f"to stdout ({label}): holes kept", used < 64, f"{used} blocks")


# ------------------------------------------------ maps built byte by byte
def num(value):
    """Octal, or base-256 beyond 11 digits."""
    if value < 8 ** 11:
        return tb.octal(value, 12)
    return bytes([0x80]) + value.to_bytes(11, "big")


def entry(offset, numbytes):
    return num(offset) + num(numbytes)


def gnu_sparse(name, realsize, regions, payload, ext=None, promise=False):
    """A GNU sparse member: up to 4 header entries, then extension records;
    promise sets the flag for a record that does not follow."""
    fields = {386: b"".join(entry(o, n) for o, n in regions[:4]), 483: num(realsize)}
    if ext or promise:
        fields[482] = b"\x01"
    h = tb.header(name, size=len(payload), typeflag=b"S", magic=b"ustar  \0", fields=fields)
    records = b""
    for i, group in enumerate(ext or []):
        rec = bytearray(512)
        rec[0:24 * len(group)] = b"".join(entry(o, n) for o, n in group)
        rec[504] = ord("1") if i + 1 < len(ext) else 0
        records += bytes(rec)
    return h + records + tb.data(payload)


sentinel = tb.header(b"after", size=3, magic=b"ustar  \0") + tb.data(b"ok\n")

# The peers' maps: the last region ends before the real size.
dest = os.path.join(root, "peerlike")
os.mkdir(dest)
with open(os.path.join(root, "short.tar"), "wb") as f:
    f.write(tb.archive(gnu_sparse(b"short", 1 << 20, [(4096, 3)], b"abc"), sentinel))
r = run(["-x", f"f={root}/short.tar"], cwd=dest)
got = os.path.join(dest, "short")
check("map ending before the size: full length", os.path.exists(got) and os.path.getsize(got) == 1 << 20,
      f"{r} {os.path.exists(got) and os.path.getsize(got)}")
check("map ending before the size: content", os.path.exists(got) and content(got) == b"\0" * 4096 + b"abc" +
      b"\0" * ((1 << 20) - 4099))

HOSTILE = [
    ("overlapping", 1 << 20, [(0, 600), (512, 100)], 700, "overlapping entries"),
    ("unsorted", 1 << 20, [(8192, 10), (0, 10)], 20, "unsorted entries"),
    ("beyond size", 4096, [(0, 10), (4090, 10)], 20, "entry beyond the real size"),
    ("more than data", 1 << 20, [(0, 10), (8192, 10000)], 10010, "more entries than data"),
    ("fewer than data", 1 << 20, [(0, 10)], 600, "fewer entries than data"),
]
for label, realsize, regions, datalen, why in HOSTILE:
    dest = os.path.join(root, "hostile-" + label.replace(" ", "-"))
    os.mkdir(dest)
    payload = b"A" * datalen
    # More entries than data: the header's size says less than the map needs.
    if label == "more than data":
        payload = b"A" * 100
    with open(os.path.join(dest, "a.tar"), "wb") as f:
        f.write(tb.archive(gnu_sparse(b"bad", realsize, regions, payload), sentinel))
    r = run(["-x", "f=a.tar"], cwd=dest)
    expect(f"hostile {label}: refused with the reason", r, rc=254,
           err_has=[f"Bad sparse map in 'bad': {why}.\n", "Skipping 'bad' sorry ...\n", "WARNING: 'bad' is damaged\n"])
    bad = os.path.join(dest, "bad")
    check(f"hostile {label}: nothing written", not os.path.exists(bad) or os.path.getsize(bad) == 0)
    check(f"hostile {label}: next member intact", content(os.path.join(dest, "after")) == b"ok\n", str(r))

# The header's flag promises an extension record, but the data follows:
# the data is no map, and the skip ends at the next member.
NOT_A_RECORD = [
    ("data read as a record", b"A" * 1024, "bad entry"),
    ("digits then text", b"00000000012\0hello, world" + b"B" * 500, "bad entry"),
    ("zeros read as a record", b"\0" * 100 + b"x" + b"\0" * 411, "empty extension record"),
]
for label, payload, why in NOT_A_RECORD:
    dest = os.path.join(root, "promise-" + label.replace(" ", "-"))
    os.mkdir(dest)
    with open(os.path.join(dest, "a.tar"), "wb") as f:
        f.write(tb.archive(gnu_sparse(b"bad", 1 << 20, [(4096, len(payload))], payload, promise=True), sentinel))
    r = run(["-x", "f=a.tar"], cwd=dest)
    expect(f"{label}: refused with the reason", r, rc=254,
           err_has=[f"Bad sparse map in 'bad': {why}.\n", "WARNING: 'bad' is damaged\n"])
    bad = os.path.join(dest, "bad")
    check(f"{label}: nothing written", not os.path.exists(bad) or os.path.getsize(bad) == 0)
    after = os.path.join(dest, "after")
    check(f"{label}: next member intact", os.path.exists(after) and content(after) == b"ok\n", str(r))


def pax_sparse(records, name, payload):
    x = b"".join(tb.pax_record(k, v) for k, v in records)
    return (tb.header(b"PaxHeaders/x", size=len(x), typeflag=b"x") + tb.data(x) +
            tb.header(name, size=len(payload)) + tb.data(payload))


PAX_HOSTILE = [
    ("1.0 count beyond the data", [("GNU.sparse.major", "1"), ("GNU.sparse.minor", "0"),
                                   ("GNU.sparse.name", "bad"), ("GNU.sparse.realsize", "1048576")],
     b"99999999999\n0\n5\n".ljust(512, b"\0") + b"hello", "more entries than data"),
    ("1.0 map that is no number", [("GNU.sparse.major", "1"), ("GNU.sparse.minor", "0"),
                                   ("GNU.sparse.name", "bad"), ("GNU.sparse.realsize", "1048576")],
     b"1\nzero\n5\n".ljust(512, b"\0") + b"hello", "bad map at the start of the data"),
    ("0.1 map of an odd count", [("GNU.sparse.size", "1048576"), ("GNU.sparse.numblocks", "1"),
                                 ("GNU.sparse.name", "bad"), ("GNU.sparse.map", "0,5,9")],
     b"hello", "bad GNU.sparse records"),
    ("0.0 size without offset", [("GNU.sparse.size", "1048576"), ("GNU.sparse.numblocks", "1"),
                                 ("GNU.sparse.numbytes", "5")], b"hello", "bad GNU.sparse records"),
    ("0.1 region beyond the size", [("GNU.sparse.size", "4096"), ("GNU.sparse.name", "bad"),
                                    ("GNU.sparse.map", "4094,5")], b"hello", "entry beyond the real size"),
]
for label, records, payload, why in PAX_HOSTILE:
    dest = os.path.join(root, "pax-" + label.replace(" ", "-"))
    os.mkdir(dest)
    with open(os.path.join(dest, "a.tar"), "wb") as f:
        f.write(tb.archive(pax_sparse(records, b"bad", payload), tb.header(b"after", size=3) + tb.data(b"ok\n")))
    r = run(["-x", "f=a.tar"], cwd=dest)
    expect(f"pax {label}: refused with the reason", r, rc=254,
           err_has=[f"Bad sparse map in 'bad': {why}.\n", "WARNING: 'bad' is damaged\n"])
    bad = os.path.join(dest, "bad")
    check(f"pax {label}: nothing written", not os.path.exists(bad) or os.path.getsize(bad) == 0)
    check(f"pax {label}: next member intact", content(os.path.join(dest, "after")) == b"ok\n", str(r))


# Extension records beyond what the archive holds.
dest = os.path.join(root, "cut")
os.mkdir(dest)
with open(os.path.join(dest, "a.tar"), "wb") as f:
    f.write(gnu_sparse(b"cut", 1 << 20, [(0, 10)] * 4, b"", ext=[[(0, 1)]])[:512] + b"\0" * 0)
r = run(["-x", "f=a.tar"], cwd=dest)
check("map cut off by the end of the archive: failure", r.rc != 0 and "'cut' is damaged" in r.err, str(r))

# A sparse bomb: a tiny member that claims a huge file takes no room.
dest = os.path.join(root, "bomb")
os.mkdir(dest)
TIB = 1 << 40
with open(os.path.join(dest, "a.tar"), "wb") as f:
    f.write(tb.archive(gnu_sparse(b"bomb", TIB, [(TIB - 512, 5)], b"boom!"), sentinel))
r = run(["-x", "f=a.tar"], cwd=dest, timeout=60)
bomb = os.path.join(dest, "bomb")
check("bomb: real size by seeking, no blocks filled",
      os.path.exists(bomb) and os.path.getsize(bomb) == TIB and blocks(bomb) <= 64,
      f"{r} {os.path.exists(bomb) and (os.path.getsize(bomb), blocks(bomb))}")
with open(bomb, "rb") as f:
    f.seek(TIB - 512)
    check("bomb: its data at its place", f.read(5) == b"boom!")
os.unlink(bomb)

# The old layout: four entries in the header itself, no extension record.
a = os.path.join(root, "tail.xtrov")
r = run(["-c", "-sparse", "artype=xtrov", f"f={a}", "tail"], cwd=src)
old = bytearray(content(a))
ext = old[512:1024]
old[355] = 0
old[356:356 + 96] = ext[:96]
old[124:136] = tb.octal(int(old[124:136].strip(b"\0 "), 8) - 512, 12)
old = tb.seal(bytes(old[:512])) + bytes(old[1024:])
with open(os.path.join(root, "old.tar"), "wb") as f:
    f.write(old)
dest = os.path.join(root, "old")
os.mkdir(dest)
r = run(["-x", f"f={root}/old.tar"], cwd=dest)
expect("old layout: warned once", r, rc=0, err_has="WARNING: Archive uses old sparse format. Please upgrade!\n")
check("old layout: extracted", content(os.path.join(dest, "tail")) == content(os.path.join(src, "tail")), str(r))

# ------------------------------------------------------------- -force-hole
zeros = os.path.join(src, "zeros")
with open(zeros, "wb") as f:
    f.write(b"\0" * (2000 * 1024) + b"hi\n")
with open(os.path.join(src, "allzero"), "wb") as f:
    f.write(b"\0" * 1024)
subprocess.run([TROV, "-c", "f=" + os.path.join(root, "z.tar"), "zeros", "allzero"], cwd=src, capture_output=True)
dest = os.path.join(root, "force")
os.mkdir(dest)
r = run(["-x", "-force-hole", f"f={root}/z.tar"], cwd=dest)
got = os.path.join(dest, "zeros")
check("-force-hole: same content", content(got) == content(zeros), str(r))
check("-force-hole: zero pieces became holes", blocks(got) <= 16, str(blocks(got)))
check("-force-hole: all-zero file keeps its length", content(os.path.join(dest, "allzero")) == b"\0" * 1024)

# ---------------------------------------------------------------- -diff
a = os.path.join(root, "many.gnutar")
path = os.path.join(src, "many")
orig = content(path)
st = os.stat(path)
for label, offset, byte in [("a byte in a hole", 3002000, b"Q"), ("a byte in a region", 150000 + 7, b"X"),
                            ("a byte before the last region", (4 << 20) - 5600, b"T")]:
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(byte)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    r = run(["-diff", "diffopts=data", f"f={a}"], cwd=src)
    expect(f"diff: {label}", r, out="many: different data\n")
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(orig[offset:offset + 1])
r = run(["-diff", "diffopts=data", f"f={a}"], cwd=src)
expect("diff: restored file equal", r, out="")

# A hard link to a sparse file: its member carries no data, so how the
# target was stored says nothing about it.
os.link(path, os.path.join(src, "many-link"))
for fmt in ["trov", "gnutar", "xustar"]:
    a = os.path.join(root, f"linked.{fmt}")
    run(["-c", "-sparse", "-silent", f"artype={fmt}", f"f={a}", "many", "many-link"], cwd=src)
    r = run(["-diff", f"f={a}"], cwd=src)
    expect(f"diff: {fmt} hard link to a sparse file equal", r, rc=0, out="")
os.unlink(os.path.join(src, "many-link"))

# ------------------------------------------------ sparse members on volumes
# Volumes of 100 KiB: "wide" has a region larger than a volume, "many" a map
# with extension records, "hollow" ends in a hole.
os.mkdir(os.path.join(src, "vol"))
SPANNING = {
    "spread": (8 << 20, [(100000, os.urandom(60000)), (2 << 20, os.urandom(80000)),
                         ((8 << 20) - 5000, os.urandom(5000))]),
    "hollow": (6 << 20, [(0, os.urandom(40000)), (1 << 20, os.urandom(50000))]),
    "wide": (5 << 20, [(4096, os.urandom(250000)), (3 << 20, os.urandom(1000))]),
    "many": (4 << 20, [(i * 140000 + 7, os.urandom(2000)) for i in range(1, 28)]),
}
for name, (size, writes) in SPANNING.items():
    sparse_file(os.path.join("vol", name), size, writes)
VOLSET = [f"f=v{i}" for i in range(1, 13)]


def volumes(case):
    names = [f"v{i}" for i in range(1, 13) if os.path.exists(os.path.join(case, f"v{i}"))]
    return names, [content(os.path.join(case, v)) for v in names]


def same_files(label, out, names):
    for name in names:
        got, want = os.path.join(out, "vol", name), os.path.join(src, "vol", name)
        if not os.path.exists(got):
            check(f"{label} {name}: extracted", False)
            continue
        check(f"{label} {name}: same content and size",
              content(got) == content(want) and os.path.getsize(got) == os.path.getsize(want))
        check(f"{label} {name}: holes kept", blocks(got) <= blocks(want), f"{blocks(got)} > {blocks(want)}")


def create_set(case, fmt, *args):
    os.makedirs(case)
    return run(["-c", "-sparse", "-silent", f"H={fmt}", *VOLSET, "new-volume-script=true", *args, f"C={src}",
                *(f"vol/{n}" for n in SPANNING)], cwd=case)


# -multivol: members go on over the volume change.
for fmt in ("xtrov", "xustar", "exustar"):
    for fifo in ([], ["-no-fifo"]):
        label = f"{fmt} -multivol {' '.join(fifo) or 'fifo'}"
        case = os.path.join(root, f"multivol-{fmt}{len(fifo)}")
        common = ["-multivol", "new-volume-script=true", *VOLSET, *fifo]
        r = create_set(case, fmt, "-multivol", "tsize=100k", *fifo)
        expect(f"{label}: created", r, rc=0)
        _, data = volumes(case)
        check(f"{label}: full volumes but the last", len(data) >= 5 and all(len(v) == 102400 for v in data[:-1]),
              [len(v) for v in data])
        check(f"{label}: members continued on three volumes at least",
              sum(b"././@MultHeader\0" in v[:4096] for v in data[1:]) >= 3)
        out = os.path.join(case, "out")
        os.mkdir(out)
        r = run(["-x", *common, f"C={out}"], cwd=case)
        expect(f"{label}: extracted", r, rc=0)
        same_files(label, out, SPANNING)
        r = run(["-t", "-v", *common], cwd=case)
        expect(f"{label}: listed", r, rc=0)
        for name, (size, _) in SPANNING.items():
            check(f"{label} {name}: listed with its real size",
                  re.search(rf"^\s*{size} S\S+ .* vol/{name}$", r.out, re.M) is not None, r.out)
        r = run(["-diff", *common, f"C={src}"], cwd=case)
        expect(f"{label}: diff finds nothing", r, rc=0, out="")

for fmt in ("gnutar", "trov"):
    r = create_set(os.path.join(root, f"multivol-{fmt}"), fmt, "-multivol", "tsize=100k")
    expect(f"{fmt} -multivol: refused", r, rc=255,
           err_has=f"Multi volume archives are not supported with {fmt} format.\n")

# tsize= alone: volumes of whole members. A sparse member needs room for
# its data and map, not its holes: only "wide" does not fit 200 KiB.
WHOLE = ["spread", "hollow", "many"]
for fmt in ("gnutar", "trov", "xtrov", "exustar"):
    for fifo in ([], ["-no-fifo"]):
        label = f"{fmt} whole members {' '.join(fifo) or 'fifo'}"
        case = os.path.join(root, f"whole-{fmt}{len(fifo)}")
        r = create_set(case, fmt, "tsize=200k", *fifo)
        check(f"{label}: only wide refused", re.findall(r"'(\S+)' does not fit on tape", r.err) == ["vol/wide"],
              r.err)
        names, data = volumes(case)
        check(f"{label}: volumes within the size", all(len(v) <= 204800 for v in data), [len(v) for v in data])
        seen = []
        for v in names:
            out = os.path.join(case, "out-" + v)
            os.mkdir(out)
            r = run(["-x", f"f={v}", f"C={out}"], cwd=case)
            check(f"{label}: {v} alone", r.rc == 0, repr(r))
            got = sorted(os.listdir(os.path.join(out, "vol"))) if os.path.isdir(os.path.join(out, "vol")) else []
            same_files(f"{label} {v}", out, got)
            seen += got
        check(f"{label}: every file once", sorted(seen) == sorted(WHOLE), seen)

# GNU's extension records are not in the size field, but on the volume: a
# member that fits only without them goes to the next volume.
sparse_file(os.path.join("vol", "edge"), 250000, [(i * 9000 + 7, b"r") for i in range(27)])
moved = stayed = False
for blocks_before in range(560, 572):
    case = os.path.join(root, f"edge{blocks_before}")
    os.makedirs(case)
    with open(os.path.join(case, "pad"), "wb") as f:
        f.write(b"p" * 512 * blocks_before)
    r = run(["-c", "-sparse", "-silent", "H=gnutar", "tsize=300k", *VOLSET, "new-volume-script=true", "pad",
             f"C={src}", "vol/edge"], cwd=case)
    names, data = volumes(case)
    check(f"edge {blocks_before}: created within the size", r.rc == 0 and all(len(v) <= 307200 for v in data),
          f"{[len(v) for v in data]} {r!r}")
    moved = moved or (len(data) == 2 and b"vol/edge" in data[1][:4096])
    stayed = stayed or (len(data) == 1)
check("edge: the member stayed on a volume and moved to the next", moved and stayed)

finish()

"""cpio archives built byte by byte, and what trov writes in each cpio
variant: damaged or hostile input is reported with a non-zero status and
the members before the damage extracted; nothing lands outside the
extraction directory; binary fields are unsigned; the layouts, padding,
link counts, hard-link groups and the crc check as written; each variant
reads back what it wrote."""
import os
import stat
from trovtest import run, expect, check, finish, tempdir
from cpiobytes import S_IFCHR, S_IFDIR, S_IFLNK, TRAILER, archive, asc, binary, odc, parse_ascii
from treesnap import compare_tree, make_tree, snapshot

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}
SUMMARY_NAMES = "trov: Missing links 0, Name too long 1, File too big 0, Not dumped 0.\n"
BIG = b"A" * 600


def fresh(label):
    d = os.path.join(tmp, label.replace(" ", "_"))
    os.makedirs(d)
    return d


def extract(label, blob, args=()):
    dest = fresh(label)
    path = dest + ".cpio"
    with open(path, "wb") as f:
        f.write(blob)
    return run(["-x"] + list(args) + [f"f={path}"], cwd=dest, env=ENV), dest


def listing(label, blob, args=("-tv",)):
    path = os.path.join(tmp, label.replace(" ", "_") + ".cpio")
    with open(path, "wb") as f:
        f.write(blob)
    return run(list(args) + [f"f={path}"], env=ENV)


# Members whose name or target cannot be held: reported and skipped, the
# stream stays in step and the next member comes out.
header_only = odc(b"x", b"B")
SKIPPED = [
    ("name size 0", odc, header_only[:59] + b"000000" + header_only[65:76] + b"B",
     "trov: Empty name in cpio header at: 0, skipping ...\n"),
    ("name beyond capacity", asc, asc(b"n" * 5000, b"B"),
     "trov: Name too long (5000) in cpio header at: 0, skipping ...\n"),
    ("link target beyond capacity", asc, asc(b"l", b"t" * 5000, mode=S_IFLNK | 0o777),
     "trov: Link name too long (5000) in cpio header at: 0, skipping ...\n"),
]
for label, fmt, bad, message in SKIPPED:
    r, dest = extract(label, archive(fmt(b"a", b"A"), bad, fmt(b"c", b"C"), fmt(TRAILER)))
    expect(f"{label} status", r, rc=254, err_has=[message, SUMMARY_NAMES])
    check(f"{label} the others extracted", sorted(os.listdir(dest)) == ["a", "c"], os.listdir(dest))
    check(f"{label} in step", open(os.path.join(dest, "c"), "rb").read() == b"C")

# Damage: a clear message, a non-zero status, what came before extracted.
DAMAGED = [
    ("bad magic in the second member",
     archive(odc(b"a", BIG), b"070708" + odc(b"b", b"B")[6:], odc(TRAILER)), "trov: Wrong magic at: 1: '070708'.\n"),
    ("non-hex size", archive(asc(b"a", BIG), asc(b"b", b"B", fields={54: b"0000001z"}), asc(TRAILER)),
     "trov: Bad number in cpio header at: 1.\n"),
    ("non-octal mode", archive(odc(b"a", BIG), odc(b"b", b"B", fields={18: b"10 644"}), odc(TRAILER)),
     "trov: Bad number in cpio header at: 1.\n"),
    ("size beyond the end", archive(asc(b"a", BIG), asc(b"b", b"B", size=100000)),
     "trov: Cannot recover from error - exiting.\n"),
    ("truncated data", archive(odc(b"a", BIG), odc(b"b", b"B" * 1000), odc(TRAILER))[:1024],
     "trov: Cannot recover from error - exiting.\n"),
    ("truncated header", archive(odc(b"a", b"A" * 990), odc(b"b", b"B"))[:1024],
     "trov: Cannot recover from error - exiting.\n"),
    ("missing trailer", archive(asc(b"a", BIG), asc(b"b", b"B")), "trov: Wrong magic at: 1: ''.\n"),
]
for label, blob, message in DAMAGED:
    r, dest = extract(label, blob)
    expect(f"{label} status", r, rc=255, err_has=message)
    check(f"{label} the first member extracted", open(os.path.join(dest, "a"), "rb").read().startswith(b"A"))

# No resynchronisation after a bad header, and the binary variants that
# are not built.
r, dest = extract("bad magic with -i", DAMAGED[0][1], ["-i"])
expect("bad magic with -i", r, rc=255, err_has=["trov: Wrong magic at: 1: '070708'.\n",
                                                "trov: Cpio resync not yet implemented.\n"])
for magic, code in ((b"\x71\xc1", 19), (b"\x71\xc2", 20)):
    r = listing(f"type {code}", (magic + b"\0" * 30).ljust(512, b"\0"), ("-t",))
    expect(f"type {code} refused", r, rc=255, out="", err_has=f"trov: Unimplemented {code} cpio format.\n")

# A mode without type bits is a regular file: its data is kept.
r, dest = extract("no type bits", archive(odc(b"z", b"Z", mode=0o644), odc(TRAILER)))
expect("no type bits", r, rc=0)
check("no type bits: the data", open(os.path.join(dest, "z"), "rb").read() == b"Z")

# A hard-link group whose data-carrying member never came.
r, dest = extract("group without data", archive(asc(b"a", nlink=2, ino=7), asc(b"c", b"C"), asc(TRAILER)))
expect("group without data", r, rc=254,
       err_has=["trov: 'a': no member of its hard-link group carries the data. Not extracted.\n",
                "trov: Missing links 1, Name too long 0, File too big 0, Not dumped 0.\n"])
check("group without data: the rest extracted", os.listdir(dest) == ["c"], os.listdir(dest))

# Groups: the data with the last name (as GNU cpio writes) or the first.
for label, members in [
    ("data last", [asc(b"g1", nlink=3, ino=9), asc(b"g2", nlink=3, ino=9), asc(b"g3", b"data", nlink=3, ino=9)]),
    ("data first", [asc(b"g1", b"data", nlink=3, ino=9), asc(b"g2", nlink=3, ino=9), asc(b"g3", nlink=3, ino=9)]),
    ("odc links", [odc(b"g1", b"data", nlink=3, ino=9), odc(b"g2", nlink=3, ino=9), odc(b"g3", b"data", nlink=3,
                                                                                       ino=9)]),
]:
    fmt = odc if label.startswith("odc") else asc
    r, dest = extract(label, archive(*members, fmt(TRAILER)))
    expect(f"{label} status", r, rc=0)
    check(f"{label} no complaints", "Cannot" not in r.err and "link" not in r.err, r.err)
    inodes = {os.stat(os.path.join(dest, n)).st_ino for n in ("g1", "g2", "g3")}
    check(f"{label} one file", len(inodes) == 1 and open(os.path.join(dest, "g2"), "rb").read() == b"data",
          os.listdir(dest))

# Groups of other types in asc: each name is whole, none waits for data
# (FIFOs as GNU cpio writes them, a link target with the first name as
# bsdtar writes it).
FIFO = 0o010000
for label, members, check_made in [
    ("linked FIFOs", [asc(b"p1", mode=FIFO | 0o644, nlink=2, ino=4), asc(b"p2", mode=FIFO | 0o644, nlink=2, ino=4)],
     lambda d: stat.S_ISFIFO(os.lstat(os.path.join(d, "p2")).st_mode)),
    ("linked symbolic links", [asc(b"s1", b"there", mode=S_IFLNK | 0o777, nlink=2, ino=6),
                               asc(b"s2", mode=S_IFLNK | 0o777, nlink=2, ino=6)],
     lambda d: os.readlink(os.path.join(d, "s2")) == "there"),
]:
    r, dest = extract(label, archive(*members, asc(TRAILER)))
    expect(f"{label} status", r, rc=0)
    check(f"{label} no complaints", "link" not in r.err, r.err)
    names = sorted(os.listdir(dest))
    check(f"{label} one file", len(names) == 2 and check_made(dest) and
          len({os.lstat(os.path.join(dest, n)).st_ino for n in names}) == 1, names)

# Names of one file with the data in each (as other programs write odc):
# a name selected without the first keeps its data.
every = archive(odc(b"g1", b"data", nlink=3, ino=9), odc(b"g2", b"data", nlink=3, ino=9),
                odc(b"g3", b"data", nlink=3, ino=9), odc(TRAILER))
r, dest = extract("later names selected", every, ["g2", "g3"])
expect("later names selected", r, rc=0)
check("later names selected: the data", sorted(os.listdir(dest)) == ["g2", "g3"] and
      open(os.path.join(dest, "g3"), "rb").read() == b"data", os.listdir(dest))


# crc checks: data that does not give its member's check is extracted
# and reported, failing the run; members without data (the first names of
# a group) carry 0 and are not checked; a listing reads no data.
def crc(name, data=b"", check=None, **kw):
    return asc(name, data, magic=b"070702", check=sum(data) if check is None else check, **kw)


BAD_SUM = "trov: Checksum error in 'b': the data sums to 0x%x, the header says 0x1.\n" % sum(b"\xff\x80B")
for label, members, rc, message in [
    ("crc right", [crc(b"a", b"\xffA"), crc(b"b", b"\xff\x80B")], 0, None),
    ("crc wrong", [crc(b"a", b"\xffA"), crc(b"b", b"\xff\x80B", check=1)], 254, BAD_SUM),
    ("crc group", [crc(b"a", b"\xffA"), crc(b"b", nlink=2, ino=4), crc(b"c", b"\xff\x80B", nlink=2, ino=4)], 0,
     None),
]:
    r, dest = extract(label, archive(*members, crc(TRAILER)))
    expect(f"{label} status", r, rc=rc, err_has=message)
    check(f"{label} reported only when wrong", ("Checksum" in r.err) == bool(message), r.err)
    check(f"{label} extracted", open(os.path.join(dest, "a"), "rb").read() == b"\xffA" and
          open(os.path.join(dest, "b" if "group" not in label else "c"), "rb").read() == b"\xff\x80B")
r = listing("crc wrong listed", archive(crc(b"b", b"B", check=7), crc(TRAILER)), ("-t",))
expect("crc wrong listed", r, rc=0, out="b\n")

# Hostile names go through the same path rules as tar members.
def sentinel(base):
    out = os.path.join(base, "outside")
    os.makedirs(out)
    with open(os.path.join(out, "sentinel"), "wb") as f:
        f.write(b"sentinel\n")
    return out


base = fresh("hostile")
outside = sentinel(base)
before = sorted(os.listdir(outside))
blob = archive(asc(b"../evil", b"E"), asc(b"/abs", b"A"), asc(b"l", outside.encode(), mode=S_IFLNK | 0o777),
               asc(b"l/x", b"X"), asc(b"../../up", nlink=3, ino=5), asc(b"l/y", nlink=3, ino=5),
               asc(b"ok", b"K", nlink=3, ino=5), asc(TRAILER))
r, dest = extract("hostile/dest", blob)
expect("hostile names", r, rc=254,
       err_has=["trov: '../evil' contains '..', skipping ...\n",
                "trov: 'l/x' leads outside the extraction directory through a symbolic link, skipping ...\n",
                "trov: '../../up' contains '..', skipping ...\n",
                "trov: 'l/y' leads outside the extraction directory through a symbolic link, skipping ...\n",
                "trov: Skipped for security reason: path name 4, link name 0.\n"])
check("hostile: stripped and safe members made", sorted(os.listdir(dest)) == ["abs", "l", "ok"], os.listdir(dest))
check("hostile: nothing outside", sorted(os.listdir(outside)) == before and not os.path.exists(
    os.path.join(base, "evil")) and not os.path.exists(os.path.join(tmp, "up")), os.listdir(outside))

# Listing lines: binary fields are unsigned, in either byte order; devices
# show major and minor; the trailer is known by its name alone.
LINES = [
    ("little-endian bin", archive(binary(b"t", b"xy", mtime=0x80000000, uid=0xFFFF, nlink=0x8001, little=True),
                                  binary(TRAILER, little=True)),
     "      2 -rw-r--r--  32769 65535/0   Jan 19 03:14 2038 t\n"),
    ("big-endian bin", archive(binary(b"t", b"xy", mtime=0x80000000, gid=0x8000), binary(TRAILER)),
     "      2 -rw-r--r--   1   0/32768 Jan 19 03:14 2038 t\n"),
    ("asc device", archive(asc(b"dev", mode=S_IFCHR | 0o640, rdevmaj=1, rdevmin=3, uid=7), asc(TRAILER)),
     "  1   3 crw-r-----   1   7/0   Sep 13 12:26 2020 dev\n"),
    ("odc directory and link", archive(odc(b"d", mode=S_IFDIR | 0o755, nlink=5), odc(b"a", b"bcd", mode=S_IFLNK |
                                                                                     0o777), odc(TRAILER)),
     "      0 drwxr-xr-x   1   0/0   Sep 13 12:26 2020 d\n      3 lrwxrwxrwx   1   0/0   Sep 13 12:26 2020 a -> bcd\n"),
    ("trailer with odd fields", archive(asc(b"a", b"A"), asc(TRAILER, b"junk", nlink=9, ino=3), b"garbage"),
     "      1 -rw-r--r--   1   0/0   Sep 13 12:26 2020 a\n"),
]
for label, blob, want in LINES:
    expect(f"list {label}", listing(label, blob), rc=0, out=want)

# What trov writes.
src = fresh("src")
os.makedirs(os.path.join(src, "d/s1/s2"))
os.makedirs(os.path.join(src, "d/s3"))
os.symlink("bcd", os.path.join(src, "a"))
for n in ("g1", "g2", "g3"):
    if n == "g1":
        with open(os.path.join(src, n), "wb") as f:
            f.write(bytes(range(256)) * 3)
    else:
        os.link(os.path.join(src, "g1"), os.path.join(src, n))
with open(os.path.join(src, "ab"), "wb") as f:
    f.write(b"\xff\x80 high bytes")
# A file of the same name where trov runs: the check must not come from it.
work = fresh("work")
with open(os.path.join(work, "ab"), "wb") as f:
    f.write(b"something else")


def written(htype, *args, names=("d", "a", "g1", "g2", "g3", "ab"), rc=0):
    path = os.path.join(tmp, f"w-{htype}-{len(args)}.cpio")
    r = run(["-c", f"H={htype}", f"f={path}", f"C={src}"] + list(args) + list(names), cwd=work, env=ENV)
    expect(f"H={htype} {args} {names} status", r, rc=rc)
    return {m["name"]: m for m in parse_ascii(open(path, "rb").read())}, open(path, "rb").read()


for htype in ("odc", "asc", "crc"):
    members, blob = written(htype)
    d = members[b"d"]
    check(f"{htype} directory link count 1", d["nlink"] == 1 and d["filesize"] == 0, d)
    a = members[b"a"]
    check(f"{htype} symbolic link", a["namesize"] == 2 and a["filesize"] == 3 and a["data"] == b"bcd", a)
    ab = members[b"ab"]
    check(f"{htype} data after the name", ab["data"] == b"\xff\x80 high bytes", ab)
    if htype != "odc":
        check(f"{htype} name padding", ab["offset"] % 4 == 0 and
              blob[ab["offset"] + 110:ab["offset"] + 116] == b"ab\0\0\0\0", blob[ab["offset"]:ab["offset"] + 120])
    if htype != "odc":
        want_check = sum(b"\xff\x80 high bytes") if htype == "crc" else 0
        check(f"{htype} check of the opened file", ab["check"] == want_check, ab)
    group = [members[n] for n in (b"g1", b"g2", b"g3")]
    check(f"{htype} group shares an inode", len({m["ino"] for m in group}) == 1, group)
    if htype == "odc":
        check(f"{htype} data with the first name", [len(m["data"]) for m in group] == [768, 0, 0], group)
    else:
        check(f"{htype} data with the last name", [len(m["data"]) for m in group] == [0, 0, 768], group)
        check(f"{htype} check with the data only", [m["check"] for m in group] ==
              [0, 0, sum(range(256)) * 3 if htype == "crc" else 0], group)
members, _ = written("asc", "-link-dirs", names=("d",))
check("-link-dirs keeps the link count", members[b"d"]["nlink"] == 4, members[b"d"])

# Only two of three names: the group is written at the end with its data,
# after a C= has made "g1" name another file.
with open(os.path.join(work, "g1"), "wb") as f:
    f.write(b"not the group's data")
members, blob = written("crc", names=("g1", "g2", f"C={work}", "ab"), rc=254)  # "Missing links to 'g1'."
order = [(m["name"], len(m["data"]), m["check"]) for m in parse_ascii(blob)]
check("partial group at the end", order == [(b"ab", 14, sum(b"something else")), (b"g1", 0, 0), (b"g2", 0, 0),
                                            (b"g1", 768, sum(range(256)) * 3)], order)

# A name beyond the link count (a followed link to the group), after its
# group was written, carries the data again: its header must say so. A
# name met again is in the archive already and is not written twice.
os.symlink("g1", os.path.join(src, "gl"))
path = os.path.join(tmp, "extra-name.cpio")
r = run(["-c", "-h", "H=asc", f"f={path}", f"C={src}", "g1", "g2", "g3", "g1", "gl"], env=ENV)
expect("extra name status", r, rc=0)
try:
    order = [(m["name"], m["filesize"], len(m["data"])) for m in parse_ascii(open(path, "rb").read())]
except ValueError as e:
    order = repr(e)
check("extra name carries its data", order == [(b"g1", 0, 0), (b"g2", 0, 0), (b"g3", 768, 768), (b"gl", 768, 768)],
      order)
os.remove(os.path.join(src, "gl"))

# Sizes the format cannot hold are refused, not cut.
huge = os.path.join(src, "huge")
with open(huge, "wb") as f:
    f.truncate(3 * 1024 ** 3)
path = os.path.join(tmp, "huge.cpio")
r = run(["-c", "H=bin", f"f={path}", f"C={src}", "huge", "ab"], env=ENV)
expect("bin refuses 3 GiB", r, rc=254, err_has="trov: 'huge' file too big for current mode. Not dumped.\n")
os.unlink(huge)

# Owners and times the header cannot hold are refused, not cut.
odd = fresh("odd")
for name, uid, mtime in (("uid70000", 70000, 1600000000), ("uid300000", 300000, 1600000000),
                         ("late", 0, 2 ** 32 + 5), ("early", 0, -5)):
    with open(os.path.join(odd, name), "wb") as f:
        f.write(b"x")
    os.chown(os.path.join(odd, name), uid, 0)
    os.utime(os.path.join(odd, name), (mtime, mtime))
UNFIT = [
    ("bin", ["uid70000", "uid300000", "late", "early"]),
    ("odc", ["uid300000", "early"]),
    ("asc", ["late", "early"]),
]
TEXT = {"uid70000": "uid 70000", "uid300000": "uid 300000", "late": f"mtime {2 ** 32 + 5}", "early": "mtime -5"}
for htype, refused in UNFIT:
    path = os.path.join(tmp, f"unfit-{htype}.cpio")
    r = run(["-c", f"H={htype}", f"f={path}", f"C={odd}", "."], env=ENV)
    expect(f"H={htype} unfit numbers", r, rc=254, err_has=[
        f"trov: '{n}': {TEXT[n]} out of range for the {htype} format. Not dumped.\n" for n in refused])
    listed = run(["-t", f"f={path}"], env=ENV).out.split()
    check(f"H={htype} only what fits", sorted(listed) == sorted(["."] + [n for n in TEXT if n not in refused]),
          listed)

# Every variant reads back what it wrote.
tree = make_tree(fresh("tree"))
source, groups = snapshot(tree)
for htype in ("bin", "cpio", "odc", "asc", "crc"):
    path = os.path.join(tmp, f"self-{htype}.cpio")
    r = run(["-c", f"H={htype}", "b=1", f"f={path}", f"C={tree}", "top", "sticky"], env=ENV)
    expect(f"self H={htype} create", r, rc=0)
    r, dest = extract(f"self {htype}", open(path, "rb").read(), ["-p"])
    expect(f"self H={htype} extract", r, rc=0)
    compare_tree(f"self H={htype}", source, groups, dest, ns=False)
    # The names of a linked file without its data are no difference.
    r = run(["-diff", f"f={path}"], cwd=tree, env=ENV)
    expect(f"diff H={htype}", r, rc=0)
    check(f"diff H={htype} finds nothing", "different" not in r.out + r.err, r.out + r.err)
three = os.path.join(tree, "top/three")
with open(three, "r+b") as f:
    f.write(b"THREE")
os.utime(three, ns=(source["top/three"]["mtime"],) * 2)
for htype in ("odc", "crc"):
    r = run(["-diff", f"f={os.path.join(tmp, f'self-{htype}.cpio')}"], cwd=tree, env=ENV)
    changed = [line for line in (r.out + r.err).splitlines() if "different" in line]
    check(f"diff H={htype} finds the changed data once", len(changed) == 1 and "data" in changed[0], changed)

finish()

"""Header fields filled the way old and odd writers fill them, in archives
built byte by byte: octal numbers with blanks, zeros, NULs or no terminator
at all, blank and NUL fields, base-256 ids, sizes and times before 1970,
checksum layouts and signedness, v7, old GNU and POSIX magics, the prefix
and GNU's times in its place, typeflags, directories named with a trailing
slash but typed as files, link targets of exactly 100 bytes, pax records
of odd but legal forms, global records taken back, and cpio headers with
their paddings and upper-case hexadecimal. trov extracts each archive into
the tree GNU tar and bsdtar (GNU cpio and bsdtar for cpio) extract, and
lists each tar member with the owner, mode, time and name GNU tar lists."""
import hashlib
import os
import stat
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have
from tarbytes import header, data, archive, octal, BLOCK
from listing import peer_fields, trov_fields
import cpiobytes as cb

if not all(have(p) for p in ("tar", "bsdtar", "cpio")):
    print("a peer is missing; install tar, libarchive-tools and cpio")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PENV = {**os.environ, **ENV}
PAYLOAD = b"hello, fields\n"
GNU = b"ustar  \0"
M, U, G, S, T = 100, 108, 116, 124, 136


def f(name=b"f", payload=PAYLOAD, fields=None, **kw):
    kw.setdefault("size", len(payload))
    return header(name, fields=fields, **kw) + data(payload)


def d(name, **kw):
    return header(name, typeflag=b"5", mode=0o750, **kw)


def summed(layout, name=b"f"):
    """A member whose checksum field is laid out by layout(sum)."""
    h = bytearray(header(name, size=len(PAYLOAD)))
    h[148:156] = b" " * 8
    h[148:156] = layout(sum(h))
    return bytes(h) + data(PAYLOAD)


def rec(key, value):
    body = b" " + key + b"=" + value + b"\n"
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    return str(n).encode() + body


def xh(records, kind=b"x"):
    body = b"".join(records)
    return header(b"././@PaxHeader", typeflag=kind, size=len(body)) + data(body)


def b256(value, width):
    return (value.to_bytes(width, "big", signed=True) if value < 0
            else bytes([0x80]) + value.to_bytes(width - 1, "big"))


def gnu_long(kind, text):
    return header(b"././@LongLink", typeflag=kind, magic=GNU, size=len(text) + 1, mode=0) + data(text + b"\0")


# (label, archive, peers that agree on it, warning trov must give)
TAR_CASES = [
    ("numbers: blank-led, blank and NUL ended",
     f(fields={M: b"   644 \0", U: b"  1750 \0", G: b"   100 \0", S: b"         16 ", T: b"13726746000 "}), None, None),
    ("numbers: zero-led, blank ended", f(fields={M: b"0000644 ", U: b"0001750 ", S: b"00000000016 "}), None, None),
    ("numbers: digits, blank, NUL", f(fields={M: b"000644 \0", U: b"001750 \0", S: b"0000000016 \0"}), None, None),
    ("numbers: digits, NUL, blank", f(fields={M: b"000644\0 ", U: b"001750\0 "}), None, None),
    ("numbers: left-aligned, NUL-filled", f(fields={M: b"644\0\0\0\0\0", U: b"1750\0\0\0\0", S: b"16\0".ljust(12, b"\0")}),
     None, None),
    ("numbers: every digit used, no terminator",
     f(fields={M: b"00000644", U: b"00001750", G: b"00000144", S: b"000000000016", T: b"013726746000"}), None, None),
    ("numbers: uid and size every digit, next field digits too",
     f(fields={U: b"00001750", G: b"00000144", S: b"000000000016", T: b"13726746000 "}), None, None),
    ("time: every digit used, the largest", f(fields={T: b"077777777777"}), None, None),
    ("numbers: all NUL", f(fields={U: b"\0" * 8, G: b"\0" * 8, T: b"\0" * 12}), None, None),
    ("numbers: all blank", f(fields={U: b" " * 8, G: b" " * 8}), ("bsd",), None),
    ("base-256 ids", f(fields={U: b256(3000000, 8), G: b256(2097152, 8)}), None, None),
    ("base-256 time before 1970", f(fields={T: b256(-1000000000, 12)}), None, None),
    ("base-256 time -1", f(fields={T: b256(-1, 12)}), None, None),
    ("base-256 time after 2242", f(fields={T: b256(10**10, 12)}), None, None),
    ("base-256 small size", f(fields={S: b256(len(PAYLOAD), 12)}), None, None),
    ("checksum: 6 digits, NUL, blank", summed(lambda s: b"%06o\0 " % s), None, None),
    ("checksum: 6 digits, blank, NUL", summed(lambda s: b"%06o \0" % s), None, None),
    ("checksum: 7 digits, NUL", summed(lambda s: b"%07o\0" % s), None, None),
    ("checksum: blank-led", summed(lambda s: b"%6o\0 " % s), None, None),
    ("checksum: 8 digits, no terminator", summed(lambda s: b"%08o" % s), None, None),
    ("checksum: blank-led, no terminator", summed(lambda s: b"%8o" % s), None, None),
    ("checksum: signed bytes", f(b"\xe9t\xe9", signed=True), None, "archive uses signed checksums"),
    ("magic: v7", f(magic=None), None, None),
    ("magic: old GNU with times in the prefix",
     f(magic=GNU, fields={345: octal(1500000000, 12), 357: octal(1400000000, 12)}), None, None),
    ("magic: POSIX with the prefix", d(b"top") + d(b"dir", fields={345: b"top"}) + f(b"name", fields={345: b"top/dir"}),
     None, None),
    ("typeflag NUL", f(typeflag=b"\0"), None, None),
    ("typeflag 7, contiguous", f(typeflag=b"7"), None, None),
    ("typeflag 6, fifo", header(b"p", typeflag=b"6", mode=0o640), None, None),
    ("typeflag 3 with blank-led GNU device numbers",
     header(b"c", typeflag=b"3", mode=0o640, magic=GNU, fields={329: b"     1 \0", 337: b"     3 \0"}), None, None),
    ("typeflag Z in ustar", f(typeflag=b"Z"), None, "unknown typeflag 'Z'"),
    ("typeflag 8 in old GNU", f(typeflag=b"8", magic=GNU), None, "unknown typeflag '8'"),
    ("typeflag D, GNU dump directory", header(b"dd/", typeflag=b"D", magic=GNU, size=6, mode=0o750) +
     data(b"Yf\0\0\0\0") + f(b"dd/f", magic=GNU), None, None),
    ("typeflag V, GNU volume label", header(b"label", typeflag=b"V", magic=GNU) + f(magic=GNU), None, None),
    ("typeflag L, long name", gnu_long(b"L", b"x" * 150) + f(b"x" * 100, magic=GNU), None, None),
    ("typeflag K, long link target", gnu_long(b"K", b"y" * 130) +
     header(b"s", typeflag=b"2", linkname=b"y" * 100, magic=GNU), None, None),
    ("typeflag X, Solaris extended header", xh([rec(b"mtime", b"1000000000")], kind=b"X") + f(), None, None),
    ("directory with slash", d(b"d/") + f(b"d/x"), None, None),
    ("directory without slash", d(b"d") + f(b"d/x"), None, None),
    ("directory typed 0 with slash, ustar", header(b"d/", typeflag=b"0", mode=0o750) + f(b"d/x"), None, None),
    ("directory typed NUL with slash, ustar", header(b"d/", typeflag=b"\0", mode=0o750) + f(b"d/x"), None, None),
    ("directory typed 0 with slash, old GNU", header(b"d/", typeflag=b"0", mode=0o750, magic=GNU) +
     f(b"d/x", magic=GNU), None, None),
    ("directory typed 0 with slash, v7", header(b"d/", typeflag=b"0", mode=0o750, magic=None) +
     f(b"d/x", magic=None), None, None),
    ("directory typed 0 with slash, in the prefix", d(b"top") + header(b"d/", typeflag=b"0", mode=0o750,
                                                                       fields={345: b"top"}) + f(b"top/d/x"), None, None),
    ("directory typed 0 with slash, long name", gnu_long(b"L", b"D" * 120 + b"/") +
     header(b"D" * 100, typeflag=b"0", mode=0o750, magic=GNU) +
     gnu_long(b"L", b"D" * 120 + b"/x") + f(b"D" * 100, magic=GNU), None, None),
    ("name of 100 bytes", f(b"n" * 100), None, None),
    ("symlink target of 100 bytes", header(b"s", typeflag=b"2", linkname=b"t" * 100), None, None),
    ("symlink target of 100 bytes, v7", header(b"s", typeflag=b"2", linkname=b"t" * 100, magic=None), None, None),
    ("hard link target of 100 bytes", f(b"t" * 100) + header(b"h", typeflag=b"1", linkname=b"t" * 100), None, None),
    ("hard link with a size field", f(b"t") + header(b"h", typeflag=b"1", linkname=b"t", size=len(PAYLOAD)),
     None, None),
    ("pax: mtime with a fraction", xh([rec(b"mtime", b"1500000000.5")]) + f(), None, None),
    ("pax: negative mtime", xh([rec(b"mtime", b"-1")]) + f(), None, None),
    ("pax: negative mtime with a fraction", xh([rec(b"mtime", b"-1000000000.25")]) + f(), ("gnu",), None),
    ("pax: mtime with 13 fraction digits", xh([rec(b"mtime", b"1500000000.1234567891234")]) + f(), None, None),
    ("pax: size below the header's", xh([rec(b"size", b"5")]) + f(size=99, payload=b"abcde"), None, None),
    ("pax: size above the header's", xh([rec(b"size", b"14")]) + f(size=3), None, None),
    ("pax: uid and gid over the header's", xh([rec(b"uid", b"3000000"), rec(b"gid", b"2500000")]) + f(), None, None),
    ("pax: '=' in the value", xh([rec(b"path", b"a=b=c")]) + f(), None, None),
    ("pax: newline in the value", xh([rec(b"path", b"nl\nname")]) + f(), None, None),
    ("pax: hdrcharset", xh([rec(b"hdrcharset", b"BINARY"), rec(b"path", b"bin\xff")]) + f(), None, None),
    ("pax: vendor keyword", xh([rec(b"FOOBAR.thing", b"x")]) + f(), None,
     "Unknown extended header keyword 'FOOBAR.thing' ignored"),
    ("pax: comment", xh([rec(b"comment", b"hi")]) + f(), None, None),
    ("pax: one-digit record", xh([rec(b"mtime", b"1")]) + f(), None, None),
    ("pax: path of a directory with slash", xh([rec(b"path", b"dd/")]) + d(b"dd") + f(b"dd/x"), None, None),
    ("pax: path with slash, typed 0", xh([rec(b"path", b"dd/")]) + header(b"dd", typeflag=b"0", mode=0o750) +
     f(b"dd/x"), None, None),
    ("pax: long symlink target", xh([rec(b"linkpath", b"L" * 150)]) + header(b"s", typeflag=b"2", linkname=b"short"),
     None, None),
    ("pax: hard link target", f(b"target") + xh([rec(b"linkpath", b"target")]) +
     header(b"h", typeflag=b"1", linkname=b"wrong"), None, None),
    # bsdtar does not apply global headers at all.
    ("pax: global mtime", xh([rec(b"mtime", b"1000000000")], b"g") + f(b"a"), ("gnu",), None),
    # An empty global value takes the global value back: GNU tar complains
    # but, as bsdtar, gives the header's value.
    ("pax: global mtime taken back", xh([rec(b"mtime", b"1000000000")], b"g") + f(b"a") +
     xh([rec(b"mtime", b"")], b"g") + f(b"b", mtime=1600000000), ("gnu",), None),
    ("pax: global uid taken back", xh([rec(b"uid", b"4242")], b"g") + f(b"a") + xh([rec(b"uid", b"")], b"g") +
     f(b"b"), ("gnu",), None),
]


def ustar_tr():
    return cb.asc(cb.TRAILER, mode=0, nlink=1, ino=0, mtime=0)


def odc_tr():
    return cb.odc(cb.TRAILER, mode=0, nlink=1, ino=0, dev=0, mtime=0)


def upper(member):
    return member[:110].upper() + member[110:]


def bin_tr(little):
    return cb.binary(cb.TRAILER, mode=0, ino=0, dev=0, mtime=0, little=little)


CPIO_CASES = [
    ("odc", cb.odc(b"f", PAYLOAD, uid=1000, gid=100) + odc_tr()),
    ("odc, largest ids and time", cb.odc(b"f", PAYLOAD, uid=0o777777, gid=0o777776, mtime=0o77777777777) + odc_tr()),
    ("odc symlink", cb.odc(b"s", b"target", mode=cb.S_IFLNK | 0o777) + odc_tr()),
    ("odc hard links", cb.odc(b"a", PAYLOAD, nlink=2, ino=7) + cb.odc(b"b", PAYLOAD, nlink=2, ino=7) + odc_tr()),
    ("asc, name padded by 3", cb.asc(b"abc", PAYLOAD) + ustar_tr()),
    ("asc, name padded by 0", cb.asc(b"abcdef", PAYLOAD) + ustar_tr()),
    ("asc, upper-case hexadecimal", upper(cb.asc(b"f", PAYLOAD, mtime=0x5ABCDEF1, uid=0xBEEF, gid=0xCAFE)) +
     ustar_tr()),
    ("asc symlink", cb.asc(b"s", b"target", mode=cb.S_IFLNK | 0o777) + ustar_tr()),
    ("asc hard links, data with the last", cb.asc(b"a", b"", nlink=2, ino=7) + cb.asc(b"b", PAYLOAD, nlink=2, ino=7) +
     ustar_tr()),
    ("asc, name with ./", cb.asc(b"./f", PAYLOAD) + ustar_tr()),
    ("crc", cb.asc(b"f", PAYLOAD, magic=b"070702", check=sum(PAYLOAD)) +
     cb.asc(cb.TRAILER, mode=0, nlink=1, ino=0, mtime=0, magic=b"070702")),
    ("binary, big-endian, odd name", cb.binary(b"ab", PAYLOAD) + bin_tr(False)),
    ("binary, little-endian", cb.binary(b"f", PAYLOAD, little=True) + bin_tr(True)),
]


def snapshot(base):
    out = {}
    for top, dirs, files in os.walk(base):
        for name in dirs + files:
            p = os.path.join(top, name)
            st = os.lstat(p)
            link = stat.S_ISLNK(st.st_mode)
            content = None
            if stat.S_ISREG(st.st_mode):
                with open(p, "rb") as fh:
                    content = hashlib.sha256(fh.read()).hexdigest()[:16]
            out[os.path.relpath(p, base)] = dict(
                kind=stat.S_IFMT(st.st_mode), mode=None if link else oct(stat.S_IMODE(st.st_mode)),
                content=content, mtime=None if link else st.st_mtime_ns, target=os.readlink(p) if link else None,
                owner=(st.st_uid, st.st_gid) if root else None,
                links=st.st_nlink if stat.S_ISREG(st.st_mode) else None)
    return out


EXTRACT = {
    "gnu": lambda a, dest: ["tar", "--numeric-owner", "--warning=no-timestamp", "-xpf", a, "-C", dest],
    "bsd": lambda a, dest: ["bsdtar", "--numeric-owner", "-xpf", a, "-C", dest],
    "cpio": lambda a, dest: ["sh", "-c", 'cd "$1" && exec cpio -idmu --quiet < "$2"', "sh", dest, a],
}


def extract(peer, arc, dest):
    os.makedirs(dest)
    if peer == "trov":
        return run(["-x", "-p", "-numeric", "-no-fifo", f"f={arc}", f"C={dest}"], env=ENV)
    return subprocess.run(EXTRACT[peer](arc, dest), capture_output=True, env=PENV)


def differences(mine, theirs, dir_times=True):
    out = []
    for rel in sorted(set(mine) | set(theirs)):
        a, b = mine.get(rel), theirs.get(rel)
        if a is None or b is None:
            out.append(f"{rel}: {'missing' if a is None else 'extra'}")
            continue
        for key in a:
            if key == "mtime" and not dir_times and stat.S_ISDIR(a["kind"]):
                continue
            if a[key] != b[key]:
                out.append(f"{rel}: {key} {a[key]!r} != {b[key]!r}")
    return out


NOTES = (" blocks + ", ": Blocksize = ", ": Volhdr: ")


def stderr_rest(err):
    """trov's messages other than the statistics, the record size found
    and the volume label seen."""
    return [line for line in err.splitlines() if not any(n in line for n in NOTES)]


def sweep(label, blob, peers, warning, kind):
    n = len(os.listdir(tmp))
    arc = os.path.join(tmp, f"a{n}")
    with open(arc, "wb") as fh:
        fh.write(blob)
    r = extract("trov", arc, os.path.join(tmp, f"x{n}-trov"))
    mine = snapshot(os.path.join(tmp, f"x{n}-trov"))
    check(f"{label}: extracted", r.rc == 0, repr(r))
    rest = stderr_rest(r.err)
    if warning:
        check(f"{label}: warned", any(warning in line for line in rest), r.err)
    else:
        check(f"{label}: no complaint", not rest, r.err)
    for peer in peers:
        dest = os.path.join(tmp, f"x{n}-{peer}")
        extract(peer, arc, dest)
        diff = differences(mine, snapshot(dest), dir_times=peer != "cpio")
        check(f"{label}: tree as {peer}'s", not diff, "; ".join(diff)[:600])
    if kind == "tar" and "gnu" in peers:
        compare_listing(label, arc)


def compare_listing(label, arc):
    """Owner, mode, time and name of files, directories and symlinks."""
    p = subprocess.run(["tar", "--numeric-owner", "--full-time", "-tvf", arc], capture_output=True, env=PENV,
                       text=True, errors="surrogateescape")
    theirs = [x for x in map(peer_fields, p.stdout.splitlines()) if x]
    r = run(["-tv", "-numeric", f"f={arc}"], env=ENV)
    mine = [x for x in map(trov_fields, r.out.splitlines()) if x]
    kinds = {"?": "-", "C": "-", "D": "d"}
    theirs = {n.split(" unknown file type ")[0]: (kinds.get(k, k), m, u, g, t) for k, m, u, g, _, t, n in theirs
              if kinds.get(k, k) in "-dl" and n.isascii() and n.isprintable() and "\\" not in n}
    mine = {n: (kinds.get(k, k), m, u, g, t) for k, m, u, g, _, t, n in mine}
    diff = [f"{n}: {mine.get(n)} != {row}" for n, row in theirs.items() if mine.get(n) != row]
    check(f"{label}: listed as GNU tar lists", not diff, "; ".join(diff)[:600])


for label, member, peers, warning in TAR_CASES:
    sweep(label, archive(member), peers or ("gnu", "bsd"), warning, "tar")
for label, members in CPIO_CASES:
    sweep(f"cpio {label}", cb.archive(members), ("cpio", "bsd"), None, "cpio")
finish()

"""vexamin on archives built byte by byte: findings, verdicts, exit status."""
import platform
import random
import subprocess
import time

from trovtest import VEXAMIN, check, expect, finish, run

BANNER_TAIL = "\nTesting for POSIX.1-1990 TAR compliance...\n"
OK = "No deviations from POSIX.1-1990 TAR standard found.\n"
BAD = ">>> Archive is not POSIX.1-1990 TAR standard compliant.\n"
ZERO = bytes(512)
EOF2 = ZERO * 2


def header(name=b"f", mode=b"0000644\0", uid=b"0001750\0", gid=b"0000144\0", size=0,
           mtime=b"14000000000\0", typeflag=b"0", linkname=b"", magic=b"ustar\0",
           version=b"00", uname=b"user", gname=b"group", devmajor=b"0000000\0",
           devminor=b"0000000\0", prefix=b"", raw_size=None, chksum=None, signed=False,
           chksum_form="%06o\0 "):
    """One ustar header; fields are given as their raw bytes."""
    b = bytearray(512)

    def put(off, length, val):
        assert len(val) <= length, (off, val)
        b[off:off + len(val)] = val

    put(0, 100, name)
    put(100, 8, mode)
    put(108, 8, uid)
    put(116, 8, gid)
    put(124, 12, raw_size if raw_size is not None else b"%011o\0" % size)
    put(136, 12, mtime)
    b[156:157] = typeflag
    put(157, 100, linkname)
    put(257, 6, magic)
    put(263, 2, version)
    put(265, 32, uname)
    put(297, 32, gname)
    put(329, 8, devmajor)
    put(337, 8, devminor)
    put(345, 155, prefix)
    if chksum is None:
        chksum = checksum(b, signed)
    put(148, 8, (chksum_form % chksum).encode("latin-1") if isinstance(chksum, int) else chksum)
    return bytes(b)


def checksum(block, signed=False):
    blk = bytearray(block)
    blk[148:156] = b" " * 8
    if signed:
        return sum(x - 256 if x > 127 else x for x in blk)
    return sum(blk)


def data(n):
    """n bytes of member data padded to whole blocks."""
    body = bytes((i * 7 + 1) % 251 + 1 for i in range(n))
    return body + bytes(-n % 512)


def vex(archive, *args):
    return run(list(args), argv0="vexamin", stdin=archive, binary=VEXAMIN, timeout=60)


def findings(res):
    """What the run printed between the banner and the verdict."""
    out = res.out
    start = out.find(BANNER_TAIL)
    if start < 0 or not (out.endswith(OK) or out.endswith(BAD)):
        return None
    body = out[start + len(BANNER_TAIL):]
    return body[: -len(OK)] if body.endswith(OK) else body[: -len(BAD)]


def expect_findings(label, archive, lines, compliant=False, args=(), err=""):
    res = vex(archive, *args)
    expect(label, res, rc=0 if compliant else 1, err=err)
    check(label + " verdict", res.out.endswith(OK if compliant else BAD), repr(res.out[-200:]))
    got = findings(res)
    want = "".join(line + "\n" for line in lines)
    check(label + " findings", got == want, f"\n got: {got!r}\nwant: {want!r}")


def non_octal(field, indexes, char="^@", code=0):
    return [f"Warning: non octal character '{char}' (0x{code:02X}) found in field '{field}[{i}]'"
            for i in indexes]


def eof_lines(first):
    return [f"Found 1st EOF block at {first}", f"Found 2nd EOF block at {first + 1}"]


# --- the fixed texts ---------------------------------------------------------

res = vex(header() + EOF2)
banner = (f"vexamin 1.10 ({platform.machine().lower()}-pc-linux-gnu)\n\n")
check("banner version line", res.out.startswith(banner), repr(res.out[:80]))
lines = res.out.split("\n")
check("banner has rights and two notice lines before the test line",
      len(lines) > 6 and all(lines[2:5]) and lines[5] == "" and
      lines[6] == "Testing for POSIX.1-1990 TAR compliance...", repr(lines[:8]))

USAGE = ("Usage:\tvexamin [options] < file\n"
         "Options:\n"
         "\t-help\t\tprint this help\n"
         "\t-v\t\tprint all filenames during verification\n"
         "\nvexamin checks stdin fore compliance with the POSIX.1-1990 TAR standard\n")
for opt in ["-help", "-h"]:
    expect(f"{opt} prints the usage", vex(b"", opt), rc=0, out="", err=USAGE)
for opt in ["-q", "-vx", "-helpme", "--verbose"]:
    expect(f"bad option {opt}", vex(b"", opt), rc=255, out="",
           err=f"vexamin: Bad Option: '{opt}'.\n" + USAGE)
expect("help wins over the check", vex(header() + EOF2, "-v", "-h"), rc=0, out="", err=USAGE)

# --- compliant archives ------------------------------------------------------

good = header(name=b"a", size=700) + data(700) + header(name=b"d/", typeflag=b"5", mode=b"0000755\0")
expect_findings("compliant archive", good + EOF2, eof_lines(4), compliant=True)
expect_findings("compliant archive, -v names every member", good + EOF2,
                ["*** Filename 'a'", "*** Filename 'd/'"] + eof_lines(4), compliant=True, args=["-v"])
expect_findings("prefix joins the name, link name shown",
                header(prefix=b"top/sub", name=b"file", typeflag=b"2", linkname=b"../target") + EOF2,
                ["*** Filename 'top/sub/file'", "*** Linkname '../target'"] + eof_lines(1),
                compliant=True, args=["-v"])
expect_findings("bytes after the end-of-archive blocks are not read",
                header() + EOF2 + b"\xff" * 700, eof_lines(1), compliant=True)
expect_findings("a 100-byte name followed by a digit is fine",
                header(name=b"n" * 100) + EOF2, eof_lines(1), compliant=True)
expect_findings("octal fields ended by NUL then blank, or blank then NUL",
                header(mode=b"000644\0 ", uid=b"001750 \0", devmajor=b"7 \0 \0 \0\0") + EOF2,
                eof_lines(1), compliant=True)
expect_findings("vendor and POSIX.1-2001 typeflags pass with one notice each",
                header(typeflag=b"A", size=10) + data(10) + header(typeflag=b"A") +
                header(typeflag=b"B") + header(typeflag=b"x", size=20) + data(20) +
                header(typeflag=b"g") + EOF2,
                eof_lines(7), compliant=True,
                err="Archive uses Vendor specific extension file type 'A'.\n"
                    "Archive uses Vendor specific extension file type 'B'.\n"
                    "Archive uses POSIX.1-2001 extensions.\n"
                    "The correctness of the size field cannot be checked for this reason.\n")

# --- data blocks by typeflag -------------------------------------------------

# A member's size tells how many blocks to skip; for '1'..'6' nothing is skipped,
# so the following "data" is read as the next header.
for flag, skipped in [(b"0", True), (b"\0", True), (b"7", True), (b"K", True),
                      (b"3", False), (b"4", False), (b"5", False), (b"6", False)]:
    arch = header(typeflag=flag, size=1024) + EOF2 + EOF2
    first = 3 if skipped else 1
    expect_findings(f"typeflag {flag!r} with a size {'skips' if skipped else 'keeps'} its data",
                    arch, eof_lines(first), compliant=True, err=None if flag == b"K" else "")

for flag, kind in [(b"1", "hard"), (b"2", "symbolic")]:
    expect_findings(f"{kind} link with a size fails and skips no data",
                    header(name=b"h", typeflag=flag, linkname=b"f", size=1024) + EOF2,
                    [f"Warning: t_size field: 1024, should be 0 for {kind} link",
                     "*** Failing Filename 'h'", "*** Failing Linkname 'f'"] + eof_lines(1))
expect_findings("hard link without a size passes",
                header(name=b"h", typeflag=b"1", linkname=b"f") + EOF2, eof_lines(1), compliant=True)

# --- field checks ------------------------------------------------------------

F = ["*** Failing Filename 'f'"]
blank = lambda field, idx: non_octal(field, idx, " ", 0x20)  # noqa: E731
FIELD_CASES = [
    ("blanks before digits, as old tar programs write",
     dict(mode=b"   644 \0", uid=b"  1750 \0", gid=b"   144 \0", raw_size=b"          0 ",
          chksum_form=" %05o\0 "),
     blank("t_mode", range(3)) + blank("t_uid", range(2)) + blank("t_gid", range(3)) +
     blank("t_size", range(10)) + blank("t_chksum", [0])),
    ("empty t_devmajor gives eight messages", dict(devmajor=bytes(8)), non_octal("t_devmajor", range(8))),
    ("empty t_devminor", dict(devminor=bytes(8)), non_octal("t_devminor", range(8))),
    ("octal field without a terminator", dict(uid=b"00017500"),
     ["Warning: no end character found in field 't_uid'"]),
    ("stray byte among the digits", dict(gid=b"00x0144\0"),
     ["Warning: non octal character 'x' (0x78) found in field 't_gid[2]'"]),
    ("digit after the terminator", dict(mtime=b"1400000000 7"),
     ["Warning: illegal end character '7' (0x37) found in field 't_mtime[11]'"]),
    ("non-octal digit 8 and no end", dict(mode=b"00006448"),
     ["Warning: non octal character '8' (0x38) found in field 't_mode[7]'",
      "Warning: no end character found in field 't_mode'"]),
    ("mode with type bits", dict(mode=b"0100644\0"),
     ["Warning: too many bits in t_mode field: 0100644, should be 0644"]),
    ("mode with the sticky and set-id bits is fine", dict(mode=b"0007777\0"), None),
    ("name fills 100 bytes and a NUL follows",
     dict(name=b"n" * 100, mode=b"\x00" + b"000644" + b"\x00"),
     ["Warning: t_name[100] is a null character."] + non_octal("t_mode", [0]),
     ["*** Failing Filename '" + "n" * 100 + "'"]),
    ("link name fills 100 bytes and a NUL follows",
     dict(typeflag=b"2", linkname=b"l" * 100, magic=b"\0" + b"ustar\0"[1:]),
     ["Warning: t_linkname[100] is a null character.",
      "Warning: illegal character '^@' (0x00) found in field 't_magic[0]'"],
     ["*** Failing Filename 'f'", "*** Failing Linkname '" + "l" * 100 + "'"]),
    ("GNU magic and version", dict(magic=b"ustar ", version=b" \0"),
     ["Warning: illegal character ' ' (0x20) found in field 't_magic[5]'",
      "Warning: illegal character ' ' (0x20) found in field 't_version[0]'",
      "Warning: illegal character '^@' (0x00) found in field 't_version[1]'"]),
    ("empty user name with a stray byte", dict(uname=b"\0\0\0\0\0x"),
     ["Warning: non null character 'x' (0x78) found in field 't_uname[5]'"]),
    ("group name without a NUL in its last byte", dict(gname=b"g" * 32),
     ["Warning: non null string terminator character 'g' (0x67) found in field 't_gname[31]'"]),
    ("31-byte group name is fine", dict(gname=b"g" * 31), None),
    ("checks run in order and all are reported",
     dict(mode=b"0644\0\0\0x", typeflag=b"a", version=b"01", devminor=b"\0" * 7 + b"1"),
     ["Warning: illegal end character 'x' (0x78) found in field 't_mode[7]'",
      "Warning: Archive uses illegal file type 'a' (0x61).",
      "Warning: illegal character '1' (0x31) found in field 't_version[1]'"] +
     non_octal("t_devminor", range(7)) + ["Warning: no end character found in field 't_devminor'"]),
]
for case in FIELD_CASES:
    label, fields, msgs = case[:3]
    names = case[3] if len(case) > 3 else F
    if msgs is None:
        expect_findings(label, header(**fields) + EOF2, eof_lines(1), compliant=True)
    else:
        expect_findings(label, header(**fields) + EOF2, msgs + names + eof_lines(1))

# Bytes in messages: control bytes with '^', high bytes with '~'.
for byte, shown in [(0x01, "^A"), (0x1F, "^_"), (0x7F, "^?"), (0x80, "~^@"), (0x9F, "~^_"),
                    (0xFF, "~^?"), (0xA0, "~ "), (0xE9, "~i"), (0xFE, "~~"), (0x21, "!"), (0x7E, "~"),
                    (0x61, "a"), (0x38, "8")]:
    expect_findings(f"illegal typeflag 0x{byte:02X} shown as {shown}", header(typeflag=bytes([byte])) + EOF2,
                    [f"Warning: Archive uses illegal file type '{shown}' (0x{byte:02X})."] + F + eof_lines(1))

# A failing header does not stop the check; later headers are still verified.
expect_findings("failures are reported per header",
                header(name=b"x1", typeflag=b"q") + header(name=b"ok") + header(name=b"x2", typeflag=b"r") + EOF2,
                ["Warning: Archive uses illegal file type 'q' (0x71).", "*** Failing Filename 'x1'",
                 "Warning: Archive uses illegal file type 'r' (0x72).", "*** Failing Filename 'x2'"] + eof_lines(3))

# --- checksums ---------------------------------------------------------------

h = header()
expect_findings("bad first checksum: the Bad Checksum line only",
                header(chksum=b"0000001\0") + EOF2, [f"Bad Checksum 1 != {checksum(h):o} at block 0"])
later = header(name=b"second", chksum=b"0000002\0")
expect_findings("bad later checksum: corrupted archive",
                header() + later + EOF2,
                [f"Bad Checksum 2 != {checksum(later):o} at block 1", "Warning: Corrupted TAR archive."])
hi = header(name=b"caf\xe9", uname=b"\xfc\xfc", signed=True)
for pos, lead in [(0, b""), (1, header())]:
    expect_findings(f"signed checksum at block {pos}", lead + hi + EOF2,
                    [f"Bad Checksum {checksum(hi, True):o} != {checksum(hi):o} at block {pos}",
                     "Warning: archive uses signed checksums."])
pax = header(name=b"PaxHeaders/f", typeflag=b"x", size=30) + data(30)
broken = header(name=b"after", chksum=b"0000003\0")
expect_findings("pax header then a corrupted header", pax + broken + EOF2,
                [f"Bad Checksum 3 != {checksum(broken):o} at block 2",
                 "The archive may either be corrupted or using the POSIX.1-2001 size field."],
                err="Archive uses POSIX.1-2001 extensions.\n"
                    "The correctness of the size field cannot be checked for this reason.\n")
expect_findings("checksum field with leading blanks is parsed", header(chksum_form=" %06o ") + EOF2,
                blank("t_chksum", [0]) + F + eof_lines(1))

# --- end of archive and short input ------------------------------------------

END_CASES = [
    ("empty input", b"", ["Hard EOF at block 0"]),
    ("one byte", b"x", ["Hard EOF at block 0"]),
    ("511 zero bytes", bytes(511), ["Hard EOF at block 0"]),
    ("one zero block then end of input", header() + ZERO,
     ["Found 1st EOF block at 1", "Hard EOF at block 2 (second EOF block missing)"]),
    ("zero block then a partial block", header() + ZERO + bytes(100),
     ["Found 1st EOF block at 1", "Hard EOF at block 2 (second EOF block missing)"]),
    ("zero block then a header", ZERO + header() + ZERO,
     ["Found 1st EOF block at 0", "Second EOF block missing at 1"]),
    ("data cut short", header(size=2000) + data(2000)[:1500],
     ["Hard EOF at block 3"]),
    ("header cut short after a member", header(size=10) + data(10) + header()[:300],
     ["Hard EOF at block 2"]),
    ("no end-of-archive blocks", header(), ["Hard EOF at block 1"]),
    ("huge size with little data", header(raw_size=b"77777777777\0") + data(5000),
     ["Hard EOF at block 11"]),
]
for label, arch, msgs in END_CASES:
    expect_findings(label, arch, msgs)

# Deviations found before the end still count when the archive ends properly.
expect_findings("failed header then proper end", header(devmajor=bytes(8)) + EOF2,
                non_octal("t_devmajor", range(8)) + F + eof_lines(1))

# --- input that arrives in pieces --------------------------------------------

def vex_trickle(archive, piece):
    """Feeds the archive through a pipe in small writes, so reads return partial blocks."""
    p = subprocess.Popen([VEXAMIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for i in range(0, len(archive), piece):
        p.stdin.write(archive[i:i + piece])
        p.stdin.flush()
        time.sleep(0.001)
    p.stdin.close()
    out = p.stdout.read().decode("latin-1")
    p.wait(timeout=60)
    return out, p.returncode


trickled = header(name=b"a", size=5000) + data(5000) + header(name=b"b", typeflag=b"q") + EOF2
for piece in [333, 512, 700]:
    out, rc = vex_trickle(trickled, piece)
    check(f"archive in {piece}-byte writes is read whole", rc == 1 and out.endswith(
        "Warning: Archive uses illegal file type 'q' (0x71).\n*** Failing Filename 'b'\n" +
        "".join(x + "\n" for x in eof_lines(12)) + BAD), repr(out[-300:]))

# --- any input ends in a verdict ---------------------------------------------

rng = random.Random(1990)
for i in range(40):
    n = rng.choice([1, 511, 512, 513, 1024, 5000, 20000])
    blob = bytes(rng.randrange(256) for _ in range(n))
    if i % 2:  # valid checksum with random fields, so the field checks run
        blob = header(name=blob[:100].replace(b"\0", b"a"), mode=blob[100:108], uid=blob[108:116],
                      raw_size=blob[124:136] if i % 4 == 1 else b"00000001000\0",
                      typeflag=blob[156:157] or b"0", magic=blob[257:263], uname=blob[265:297]) + blob
    res = vex(blob)
    ok = res.rc in (0, 1) and findings(res) is not None
    check(f"random input {i} ends with a verdict", ok, repr(res))

finish()

"""Extended headers and long-name records built byte by byte: what they do
to the member after them, the messages for broken records, and archives
that lie about their sizes."""
import os
from trovtest import run, expect, check, finish, tempdir
import tarbytes as tb

tmp = tempdir()
GNU = b"ustar  \0"


def rec(text):
    body = len(text) + 2
    d = 1
    while body + d >= 10 ** d:
        d += 1
    return b"%d %s\n" % (body + d, text)


def xhdr(records, typeflag=b"x"):
    return tb.header(b"PaxHeaders/x", typeflag=typeflag, size=len(records)) + tb.data(records)


def put(name, content):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def trov(*args):
    return run(list(args), argv0="trov", env={"TZ": "UTC"})


STATS = "trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"
# A syntax error loses the records behind it: the run has failed.
LOST = ("trov: The following problems occurred during archive processing:\n"
        "trov: Cannot: stat 0, open 0, read/write 1. Size changed 0.\n"
        "trov: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
        "trov: Processed all possible files, despite earlier errors.\n")

# A header that names, dates and owns the member, and one that only dates it.
good = put("good.tar", tb.archive(
    xhdr(rec(b"path=" + b"n" * 300) + rec(b"mtime=1700000000.5") + rec("uname=Jürgen".encode()) +
         rec(b"uid=3000000") + rec(b"size=5")),
    tb.header(b"short", size=5, uname=b"user") + tb.data(b"12345"),
    tb.header(b"plain")))
expect("records apply to the next member only", trov("-tv", "-numeric", f"f={good}"), rc=0,
       out="      5 -rw-r--r--  3000000/1000 Nov 14 22:13 2023 " + "n" * 300 + "\n"
           "      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 plain\n")
expect("owner name from the record", trov("-tv", f"f={good}"), rc=0, out_has=" Jürgen/group ")

# A syntax error stops the header; what came before it still applies.
broken = put("broken.tar", tb.archive(
    xhdr(rec(b"mtime=1.2.3") + rec(b"uid=12a") + rec(b"gid=77") + b"5 a=bc\n" + rec(b"path=never")),
    tb.header(b"member")))
expect("broken records", trov("-tv", "-numeric", f"f={broken}"), rc=254,
       out="      0 -rw-r--r--  1000/77  Sep 13 12:26 2020 member\n",
       err="trov: Bad timespec '1.2.3' for 'mtime' in extended header at 1.\n"
           "trov: Bad signed number '12a' for 'uid' in extended header at 1.\n"
           "trov: Syntax error in extended header: missing '\\n' at 1.\n" + STATS + LOST)
for label, records, message in [
    ("non-digit length", b"x5 a=b\n", "non digit in len"),
    ("zero length", b"0 a=b\n", "missing '='"),
    ("no blank", b"7\tpath=x\n", "missing ' '"),
    ("no '='", b"10 pathxyz\n", "missing '='"),
    ("length beyond the header", b"99 path=x\n", "missing '\\\\n'".replace("\\\\", "\\")),
]:
    a = put("syntax.tar", tb.archive(xhdr(records), tb.header(b"member")))
    expect(f"syntax: {label}", trov("-t", f"f={a}"), rc=254, out="member\n",
           err=f"trov: Syntax error in extended header: {message} at 1.\n" + STATS + LOST)

# An unknown keyword thousands of times, and a record of several MiB.
many = rec(b"vendor.thing=1") * 5000
huge = rec(b"comment=" + b"c" * (5 * 1024 * 1024))
a = put("many.tar", tb.archive(xhdr(many), tb.header(b"one"), xhdr(huge + many), tb.header(b"two")))
r = trov("-t", f"f={a}")
expect("unknown keyword reported once, big records read", r, rc=0, out="one\ntwo\n")
check("one report", r.err.count("Unknown extended header keyword 'vendor.thing' ignored") == 1, r.err)

# Sizes that lie.
a = put("xhuge.tar", tb.archive(tb.header(b"PaxHeaders/x", typeflag=b"x", size=100 * 1024 * 1024), tb.header(b"m")))
expect("extended header claiming 100 MiB", trov("-t", f"f={a}"), rc=255,
       err_has=["trov: Extended header of 104857600 bytes at 0 is too large, skipped.\n",
                "Cannot recover from error - exiting.\n"])
a = put("lhuge.tar", tb.archive(tb.header(b"././@LongLink", typeflag=b"L", size=3000, magic=GNU) + b"n" * 512,
                                end=0, record=0))
expect("long name beyond the archive", trov("-t", f"f={a}"), rc=255, err_has="Cannot recover from error - exiting.\n")
for size in (0, 1):
    a = put("lsize.tar", tb.archive(tb.header(b"././@LongLink", typeflag=b"L", size=size, magic=GNU) +
                                    tb.data(b"x" * size), tb.header(b"kept", magic=GNU)))
    # Counted as a name problem: the run ends with the problem summary.
    expect(f"long-name record of {size} bytes", trov("-t", f"f={a}"), rc=254, out="kept\n",
           err_has=[f"trov: Long name too long ({size}) ignored.\n", "Name too long 1,"])

# A long-name or long-link record too long to hold, as GNU tar writes for a
# deep tree: the header's field holds only the name's first 100 bytes, here
# the name of a file that exists. The member is neither listed nor made
# under that name, the file is left alone, and the members after it are read.
deep = b"d/" + b"p" * 4200
for label, records in [
    ("long name", tb.header(b"././@LongLink", typeflag=b"L", size=len(deep) + 1, magic=GNU) + tb.data(deep + b"\0") +
     tb.header(b"victim", size=5, magic=GNU) + tb.data(b"evil\n")),
    ("long link", tb.header(b"././@LongLink", typeflag=b"K", size=len(deep) + 1, magic=GNU) + tb.data(deep + b"\0") +
     tb.header(b"victim", typeflag=b"1", linkname=b"d/ppp", magic=GNU)),
]:
    a = put("ldeep.tar", tb.archive(records, tb.header(b"after", size=3, magic=GNU) + tb.data(b"ok\n")))
    said = [f"trov: Long name too long ({len(deep) + 1}) ignored.\n", "Name too long 1,"]
    expect(f"{label} record too long: listing", trov("-t", f"f={a}"), rc=254, out="after\n", err_has=said)
    dest = os.path.join(tmp, "ldeep-" + label.replace(" ", "-"))
    os.mkdir(dest)
    with open(os.path.join(dest, "victim"), "wb") as f:
        f.write(b"mine\n")
    os.utime(os.path.join(dest, "victim"), (1000000000, 1000000000))
    r = run(["-x", "-U", f"f={a}"], argv0="trov", cwd=dest)
    expect(f"{label} record too long: extraction", r, rc=254, err_has=said)
    check(f"{label} record too long: the file of the short name left alone",
          open(os.path.join(dest, "victim"), "rb").read() == b"mine\n" and
          sorted(os.listdir(dest)) == ["after", "victim"], sorted(os.listdir(dest)))

# A path record wins over a long-name record; a long link names the target.
XTROV = {508: b"tar\0"}
a = put("both.tar", tb.archive(
    tb.header(b"PaxHeaders/x", typeflag=b"x", size=20, fields=XTROV) + tb.data(rec(b"path=from-record")),
    tb.header(b"././@LongLink", typeflag=b"L", size=15, fields=XTROV) + tb.data(b"from-longname\0\0"),
    tb.header(b"././@LongLink", typeflag=b"K", size=7, fields=XTROV) + tb.data(b"target\0"),
    tb.header(b"short", typeflag=b"2", fields=XTROV)))
expect("path record over long-name record", trov("-t", f"f={a}"), rc=0, out="from-record -> target\n",
       err=STATS)

# A path or linkpath record too long to hold: the header's own field is not
# the member's name, so the member is neither made nor listed under it; it
# counts as a name problem and the members after it are read as usual.
too_long = b"d/" + b"p" * 4100
for label, keyword, member in [
    ("path", b"path", tb.header(b"truncated", size=5) + tb.data(b"evil\n")),
    ("linkpath", b"linkpath", tb.header(b"truncated", typeflag=b"2", linkname=b"cut")),
]:
    records = rec(keyword + b"=" + too_long)
    a = put(f"long-{label}.tar", tb.archive(xhdr(records), member, tb.header(b"after", size=3) + tb.data(b"ok\n")))
    at = len(tb.data(records)) // tb.BLOCK
    warning = f"trov: WARNING: {label} '{too_long.decode()}' in extended header at {at} too long, ignoring.\n"
    expect(f"{label} record too long: listing", trov("-t", f"f={a}"), rc=254, out="after\n",
           err_has=[warning, "Name too long 1,"])
    dest = os.path.join(tmp, f"long-{label}")
    os.mkdir(dest)
    r = run(["-x", f"f={a}"], argv0="trov", cwd=dest)
    expect(f"{label} record too long: extraction", r, rc=254, err_has=[warning, "Name too long 1,"])
    check(f"{label} record too long: only the next member made", os.listdir(dest) == ["after"], os.listdir(dest))

# A global header names every later member's owner; a member's own record wins.
a = put("global.tar", tb.archive(
    xhdr(rec(b"uid=4242") + rec(b"mtime=1000000000"), typeflag=b"g"),
    tb.header(b"first"),
    xhdr(rec(b"uid=7")),
    tb.header(b"second")))
expect("global header", trov("-tv", "-numeric", f"f={a}"), rc=0,
       out="      0 -rw-r--r--  4242/1000 Sep  9 01:46 2001 first\n"
           "      0 -rw-r--r--    7/1000 Sep  9 01:46 2001 second\n")

finish()

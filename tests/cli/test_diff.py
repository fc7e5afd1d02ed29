"""-diff: one line per member that differs, naming the properties, in
archive order; data compared piece by piece; error control on DIFF."""
import grp
import os
import pwd
import subprocess

import tarbytes as tb
from trovtest import check, expect, finish, run, tempdir

STAMP = 1500000000


def make_tree(root):
    os.makedirs(f"{root}/t/sub")
    files = {"t/same": b"same\n", "t/data": b"abcdef\n", "t/size": b"abc\n", "t/mode": b"m\n",
             "t/time": b"t\n", "t/gone": b"g\n", "t/sub/big": bytes(range(256)) * 200}
    for name, body in files.items():
        with open(f"{root}/{name}", "wb") as f:
            f.write(body)
        os.chmod(f"{root}/{name}", 0o644)
    os.symlink("same", f"{root}/t/link")
    for d in ["t/sub", "t"]:
        os.utime(f"{root}/{d}", (STAMP, STAMP))
    for name in files:
        os.utime(f"{root}/{name}", (STAMP, STAMP))


def diff(root, *args, archive="a.tar"):
    return run(["-diff", f"f={archive}", *args], argv0="trov", cwd=root)


root = tempdir()
make_tree(root)
subprocess.run(["tar", "cf", "a.tar", "--format=ustar", "t"], cwd=root, check=True)

r = diff(root)
expect("unchanged tree: nothing", r, rc=0, out="",
       err_has="diffopts=perm,type,nlink,uid,gid,uname,gname,size,data,rdev,hardlink,symlink,sympath,mtime,dir,acl,"
               "xattr,fflags\n")

# One change of each kind; the big file differs only in its last byte, in
# the last piece the data loop hands out.
with open(f"{root}/t/data", "wb") as f:
    f.write(b"abcdeF\n")
with open(f"{root}/t/size", "wb") as f:
    f.write(b"abcd\n")
big = bytearray(range(256)) * 200
big[-1] ^= 1
with open(f"{root}/t/sub/big", "wb") as f:
    f.write(big)
os.chmod(f"{root}/t/mode", 0o600)
os.remove(f"{root}/t/gone")
os.remove(f"{root}/t/link")
os.symlink("mode", f"{root}/t/link")
for name in ["t/data", "t/size", "t/sub/big", "t/sub", "t"]:
    os.utime(f"{root}/{name}", (STAMP, STAMP))
os.utime(f"{root}/t/time", (STAMP, STAMP + 60))

listing = subprocess.run(["tar", "tf", "a.tar"], cwd=root, capture_output=True, text=True).stdout.split()
lines = {
    "t/data": "t/data: different data\n",
    "t/size": "t/size: different size,data\n",
    "t/mode": "t/mode: different perm\n",
    "t/time": "t/time: different mtime\n",
    "t/link": "t/link: different symlink,sympath\n",
    "t/sub/big": "t/sub/big: different data\n",
}
expected = "".join(lines[n] for n in listing if n in lines)
r = diff(root)
expect("each change named, in archive order", r, rc=254, out=expected,
       err_has="trov: No such file or directory. Cannot stat 't/gone'.\n")

r = diff(root, "diffopts=m")
expect("diffopts=m selects mode", r, out="t/mode: different perm\n")
r = diff(root, "diffopts=not,data,size,sympath", "-tpath", "-no-statistics")
expect("negated list, -tpath names only",
       r, out="".join(f"{n}\n" for n in listing if n in ("t/mode", "t/time", "t/link")),
       err="trov: No such file or directory. Cannot stat 't/gone'.\n")
r = diff(root, "diffopts=!mtime")
check("!mtime keeps mtime out", "t/time" not in r.out and "t/mode: different perm" in r.out, repr(r))

r = diff(root, "diffopts=perm", "-v")
lines_v = r.out.splitlines()
check("-v: member line, then the disk object's",
      len(lines_v) == 3 and lines_v[0] == "t/mode: different perm" and "rw-r--r--" in lines_v[1]
      and "rw-------" in lines_v[2] and lines_v[2].endswith(" t/mode"), repr(r))

# Error control: DIFF hidden says nothing; ABORT stops at the first one.
r = diff(root, "diffopts=perm,mtime", "errctl=DIFF t/mode", "t/mode", "t/time")
expect("hidden DIFF", r, rc=0, out="t/time: different mtime\n")
r = diff(root, "diffopts=perm,mtime", "errctl=ABORT|DIFF *")
check("DIFF abort stops after the first line", r.rc == 253 and len(r.out.splitlines()) == 1, repr(r))

# Built byte by byte: owner numbers and names, and a link target "./x"
# that names the same missing file as "x".
fx = tempdir()
os.symlink("x", f"{fx}/l")
with open(f"{fx}/o", "wb") as f:
    f.write(b"o")
os.utime(f"{fx}/o", (STAMP, STAMP))
me = os.getuid()
names = {"uname": pwd.getpwuid(me).pw_name.encode(), "gname": grp.getgrgid(os.getgid()).gr_name.encode()}
arc = tb.archive(tb.header(b"l", typeflag=b"2", linkname=b"./x", mode=0o777, uid=me, gid=os.getgid(), **names),
                 tb.header(b"o", size=1, uid=me + 1, gid=os.getgid(), uname=b"nosuchuser", gname=names["gname"], mtime=STAMP),
                 tb.data(b"o"))
with open(f"{fx}/b.tar", "wb") as f:
    f.write(arc)
expect("./x and x are the same target", diff(fx, "diffopts=symlink", archive="b.tar"), rc=0, out="")
expect("but not the same text", diff(fx, "diffopts=symlink,sympath", archive="b.tar"), out="l: different sympath\n")
expect("owner number and name", diff(fx, "diffopts=id,perm", archive="b.tar"), out="o: different uid,uname\n")

# A dump listing of a directory against the directory now: same entries
# say nothing; with -v -v the entries on one side only are named.
def rec(text):
    body = len(text) + 2
    d = 1
    while body + d >= 10 ** d:
        d += 1
    return b"%d %s\n" % (body + d, text)


dumps = tempdir()
os.makedirs(f"{dumps}/d")
for name in ["a", "c"]:
    open(f"{dumps}/d/{name}", "w").close()
os.utime(f"{dumps}/d", (STAMP, STAMP))
me_names = {"uid": os.getuid(), "gid": os.getgid(), **names}


def dump_archive(listing):
    records = rec(b"VELKOR.dir=" + listing)
    return tb.archive(tb.header(b"PaxHeaders/d", typeflag=b"x", size=len(records)) + tb.data(records),
                      tb.header(b"d/", typeflag=b"5", mode=0o755, mtime=STAMP, **me_names))


for label, listing, args, out in [
        ("same entries, other order", b"\x01c\0\x01a\0", [], ""),
        ("one gained, one lost", b"\x01a\0\x01b\0", [], "d/: different dir\n"),
        ("named with -v -v", b"\x01a\0\x01b\0", ["-v", "-v"], None),
        ("fewer entries", b"\x01a\0", [], "d/: different dir\n")]:
    with open(f"{dumps}/dump.tar", "wb") as f:
        f.write(dump_archive(listing))
    r = diff(dumps, "diffopts=dir,perm", *args, archive="dump.tar")
    if out is not None:
        expect(f"dump listing: {label}", r, out=out)
    else:
        check(f"dump listing: {label}", r.out.startswith("Only on disk 'd/': 'c'\nOnly in archive 'd/': 'b'\n"
                                                         "d/: different dir\n"), repr(r))
# Selection decides what is compared, and each entry's C= directory is where
# its members are looked up.
sel = tempdir()
for rel, body in [("one/a/x", b"1\n"), ("one/b/y", b"2\n"), ("two/z", b"3\n")]:
    os.makedirs(os.path.dirname(f"{sel}/{rel}"), exist_ok=True)
    with open(f"{sel}/{rel}", "wb") as f:
        f.write(body)
subprocess.run(["tar", "cf", "s.tar", "-C", "one", "a", "b", "-C", "../two", "z"], cwd=sel, check=True)
for rel in ["one/a/x", "one/b/y", "two/z"]:
    with open(f"{sel}/{rel}", "wb") as f:
        f.write(b"changed\n")
for label, args, out in [
        ("one argument", ["C=one", "b"], "b/y: different size,data\n"),
        ("a directory per argument", ["C=one", "b", "C=two", "z"], "b/y: different size,data\nz: different size,data\n"),
        ("a pattern", ["C=one", "pat=*/x"], "a/x: different size,data\n"),
        ("pattern and argument must both match", ["C=one", "pat=*/x", "b"], ""),
        ("inverted pattern", ["C=one", "-not", "pat=*/y", "pat=z"], "a/x: different size,data\n")]:
    r = diff(sel, "diffopts=size,data", "-no-statistics", *args, archive="s.tar")
    expect(f"diff selection: {label}", r, out=out)

finish()

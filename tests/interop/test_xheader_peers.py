"""pax archives of GNU tar and bsdtar, and GNU tar's long-name records, read
by trov: long names (over 100, 255 and 1024 bytes), long link targets,
non-ASCII names, nanosecond and pre-1970 times, large ids, UTF-8 owner
names, an 8 GiB size, and bsdtar's extended attributes. trov lists them as
the peer does and extracts the tree the peer archived."""
import hashlib
import os
import re
import subprocess
import sys
from trovtest import run, expect, check, finish, tempdir, have
from listing import peer_fields, trov_fields

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C.UTF-8"}


def sh(cmd, check_rc=True):
    p = subprocess.run(cmd, shell=True, capture_output=True, env={**os.environ, **ENV})
    if check_rc and p.returncode != 0:
        raise RuntimeError(f"{cmd}: {p.stderr.decode()}")
    return p.stdout.decode("utf-8", "surrogateescape")


def write(path, text="x\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_tree(base):
    t = os.path.join(base, "tree")
    for letter, n in zip("abcdef", (99, 100, 101, 155, 156, 255)):
        write(os.path.join(t, letter * n), f"{n}\n")
    deep = os.path.join(t, *(["p" * 50] * 6))            # a path of more than 300 bytes
    write(os.path.join(deep, "file"), "deep\n")
    deeper = os.path.join(t, *(["q" * 90] * 12))         # more than 1024 bytes
    write(os.path.join(deeper, "file"), "deeper\n")
    os.makedirs(os.path.join(t, "D" * 200))               # a directory name of 200 bytes
    os.symlink("s" * 150, os.path.join(t, "link150"))
    os.symlink("/".join(["L" * 100] * 11), os.path.join(t, "link1100"))
    os.link(os.path.join(t, "f" * 255), os.path.join(t, "hard-to-255"))
    write(os.path.join(t, "Jürgen €.txt"), "utf8\n")
    write(os.path.join(t, "日本語", "ファイル" * 12), "long utf8\n")   # 144 bytes of UTF-8
    ns = os.path.join(t, "nanoseconds")
    write(ns)
    os.utime(ns, ns=(1600000000_123456789, 1600000000_123456789))
    old = os.path.join(t, "before-1970")
    write(old)
    os.utime(old, ns=(-315619200_000000000, -315619200_000000000))
    old_frac = os.path.join(t, "before-1970-fraction")
    write(old_frac)
    os.utime(old_frac, ns=(-1_250000000, -1_250000000))
    if root:
        big = os.path.join(t, "big-ids")
        write(big)
        os.chown(big, 3000000, 4000000)
    return t


tree = make_tree(tmp)

def compare_listing(label, archive, peer_list):
    r = run(["-t", "-tpath", f"f={archive}"], env=ENV)
    expect(f"{label}: names as the peer lists them", r, rc=0, out=sh(f"{peer_list} -tf {archive}"))
    check(f"{label}: no warnings", "WARNING" not in r.err and "Syntax" not in r.err, r.err)
    peer = sh(f"tar --full-time -tvf {archive}").splitlines()
    want = [peer_fields(line) for line in peer]
    check(f"{label}: peer lines parsed", all(want) and want, peer)
    r = run(["-tv", f"f={archive}"], env=ENV)
    got = [trov_fields(line) for line in r.out.splitlines()]
    check(f"{label}: trov lines parsed", r.rc == 0 and all(got), repr(r))
    check(f"{label}: -tv fields", got == want, "\n".join(f"{g} != {w}" for g, w in zip(got, want) if g != w))


def snapshot(top):
    """Every object under top: type, mode, size, content, link target, mtime in ns."""
    out = {}
    for d, dirs, files in os.walk(top):
        for n in dirs + files:
            p = os.path.join(d, n)
            st = os.lstat(p)
            rel = os.path.relpath(p, top)
            if os.path.islink(p):
                out[rel] = ("l", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("d", st.st_mode & 0o7777, st.st_mtime_ns)
            else:
                with open(p, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                out[rel] = ("f", st.st_mode & 0o7777, digest, st.st_mtime_ns, st.st_nlink,
                            (st.st_uid, st.st_gid) if root else None)
    return out


def compare_extraction(label, archive, exact_times=True, skip=()):
    dest = os.path.join(tmp, "x-" + label.replace(" ", "-"))
    os.makedirs(dest)
    r = run(["-x", "-p", f"f={archive}", f"-C", dest], env=ENV)
    check(f"{label}: extracted", r.rc == 0 and "WARNING" not in r.err, repr(r))
    want, got = snapshot(tree), snapshot(os.path.join(dest, "tree"))
    if not exact_times:
        # Whole seconds only: what a format without extended headers carries.
        def secs(v):
            at = {"f": 3, "d": 2}.get(v[0])
            return tuple(x // 10**9 * 10**9 if i == at else x for i, x in enumerate(v))
        want = {k: secs(v) for k, v in want.items()}
        got = {k: secs(v) for k, v in got.items()}
    for k in skip:
        want.pop(k, None)
        got.pop(k, None)
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = [k for k in want if k in got and want[k] != got[k]]
    check(f"{label}: tree equal to the source", not missing and not extra and not differ,
          f"missing {missing[:3]} extra {extra[:3]} differ {[(k, want[k], got[k]) for k in differ[:3]]}")


# bsdtar writes a time before 1970 with a fraction as negative seconds and a
# positive fraction ("-2.75" for -1.25 s); GNU tar and trov read the value
# as the decimal number it is, so that one stamp differs by design.
bsd_fraction = ("before-1970-fraction",)
archives = [
    ("gnu posix", "tar --format=posix -cf {a} -C {t} tree", "tar", True, ()),
    ("bsd pax", "bsdtar --format=pax -cf {a} -C {t} tree", "bsdtar", True, bsd_fraction),
    ("gnu gnu", "tar --format=gnu -cf {a} -C {t} tree", "tar", False, ()),
    ("gnu oldgnu", "tar --format=oldgnu -cf {a} -C {t} tree", "tar", False, ()),
]
for label, create, peer, exact, skip in archives:
    a = os.path.join(tmp, label.replace(" ", "-") + ".tar")
    sh(create.format(a=a, t=tmp))
    compare_listing(label, a, peer)
    compare_extraction(label, a, exact_times=exact, skip=skip)

# Owner names in UTF-8, and ids no octal field holds, from the extended header.
owners = os.path.join(tmp, "owners.tar")
sh(f"tar --format=posix --owner='Jürgen:3000000' --group='Grüppe:2097152' -cf {owners} -C {tmp} tree/nanoseconds")
compare_listing("UTF-8 owners", owners, "tar")
r = run(["-tv", "-numeric", f"f={owners}"], env=ENV)
expect("ids from the extended header", r, rc=0, out_has=" 3000000/2097152 ")
r = run(["-tv", f"f={owners}"], env=ENV)
expect("owner names from the extended header", r, rc=0, out_has=" Jürgen/Grüppe ")

# A size of 8 GiB given by the extended header; the archive holds it as a
# hole, so nothing of that size is ever written.
import tarbytes as tb  # noqa: E402
big = os.path.join(tmp, "8gib.tar")
size = 8 * 1024**3
records = b"19 size=%d\n" % size
with open(big, "wb") as f:
    f.write(tb.header(b"PaxHeaders/huge", typeflag=b"x", size=len(records)) + tb.data(records))
    f.write(tb.header(b"huge", size=0))
    f.seek(1536 + size)
    f.write(tb.ZERO * 2 + b"\0" * (10240 - (1536 + size + 1024) % 10240))
r = run(["-tv", "-numeric", f"f={big}"], env=ENV)
peer = sh(f"tar --numeric-owner --full-time -tvf {big}")
check("8 GiB size as GNU tar lists it", r.rc == 0 and [trov_fields(x) for x in r.out.splitlines()] ==
      [peer_fields(x) for x in peer.splitlines()], f"{r!r} / {peer!r}")
check("8 GiB size shown", re.match(r"^ *8589934592 -", r.out), r.out)

# Extended attributes as bsdtar stores them (URL-encoded names, base64
# values) come back with -xattr.
src = os.path.join(tmp, "attrs")
os.makedirs(src)
write(os.path.join(src, "f"), "attributes\n")
try:
    os.setxattr(os.path.join(src, "f"), "user.plain", b"hello=world")
    os.setxattr(os.path.join(src, "f"), "user.binary", b"\0\1\2\xff")
    os.setxattr(os.path.join(src, "f"), "user.with%and=", b"")
    xattrs_here = True
except OSError:
    xattrs_here = False
if xattrs_here:
    a = os.path.join(tmp, "attrs.tar")
    sh(f"bsdtar --xattrs --format=pax -cf {a} -C {src} f")
    dest = os.path.join(tmp, "attrs-out")
    os.makedirs(dest)
    r = run(["-x", "-xattr", f"f={a}", "-C", dest], env=ENV)
    check("bsdtar xattrs extracted", r.rc == 0, repr(r))
    got = {n: os.getxattr(os.path.join(dest, "f"), n) for n in os.listxattr(os.path.join(dest, "f"))}
    check("bsdtar xattrs restored", got == {"user.plain": b"hello=world", "user.binary": b"\0\1\2\xff",
                                            "user.with%and=": b""}, repr(got))
else:
    print("no user xattrs on this file system; bsdtar xattr case skipped")

finish()

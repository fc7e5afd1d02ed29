"""Extended attributes, ACLs and file flags between trov and the peers, in
every direction: trov's archives restored by GNU tar and bsdtar, theirs
restored by trov, and trov's own older records still restored. Each
direction restores user attributes (a binary value and one over 1 KiB
among them), an access ACL, a directory's default ACL and, where the peer
knows file flags, nodump."""
import os
import pwd
import subprocess
import sys
import tarbytes
from trovtest import run, expect, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
ENV = {"LC_ALL": "C.UTF-8"}


def path(*p):
    return os.path.join(tmp, *p)


def tool(args):
    return subprocess.run(args, capture_output=True, text=True, cwd=tmp)


XATTRS = {"user.plain": b"hello", "user.binary": b"\0\1\xff=\n", "user.big": bytes(range(256)) * 6}
# A group without a name here travels by its number.
ACL_FILE = "u:daemon:rw-,g:4711:r--"
ACL_DIR = "u:daemon:r-x"
ACL_DIR_DEFAULT = "u:bin:rwx,g:4711:r-x"
BIN_UID = pwd.getpwnam("bin").pw_uid

os.makedirs(path("src/dir"))
for name in ("f", "flagged"):
    with open(path("src", name), "w") as f:
        f.write(name + "\n")
    os.chmod(path("src", name), 0o644)
os.chmod(path("src/dir"), 0o755)

try:
    for k, v in XATTRS.items():
        os.setxattr(path("src/f"), k, v)
    os.setxattr(path("src/dir"), "user.dir", b"yes")
    xattrs = True
except OSError as e:
    xattrs = False
    print(f"SKIP xattr cases: this file system holds no user attributes ({e})")

acls = have("setfacl") and have("getfacl") and all(
    tool(a).returncode == 0 for a in (["setfacl", "-m", ACL_FILE, "src/f"], ["setfacl", "-m", ACL_DIR, "src/dir"],
                                      ["setfacl", "-d", "-m", ACL_DIR_DEFAULT, "src/dir"]))
if not acls:
    print("SKIP ACL cases: setfacl is missing or this file system holds no ACLs")


def has_nodump(p):
    r = tool(["lsattr", "-d", p])
    return r.returncode == 0 and "d" in r.stdout.split()[0]


flags = have("chattr") and have("lsattr") and tool(["chattr", "+d", "src/flagged"]).returncode == 0 \
    and has_nodump(path("src/flagged"))
if not flags:
    print("SKIP nodump cases: chattr/lsattr cannot set or show the flag on this file system")


def user_xattrs(p):
    return {k: os.getxattr(p, k) for k in os.listxattr(p) if k.startswith("user.")}


def acl_text(p):
    return tool(["getfacl", "-n", "-p", "--omit-header", p]).stdout


def compare_tree(label, out, with_flags):
    """The restored tree under out/src against src."""
    for name in ("f", "dir"):
        got, want = path(out, "src", name), path("src", name)
        if xattrs:
            check(f"{label}: {name} xattrs", user_xattrs(got) == user_xattrs(want),
                  (sorted(user_xattrs(got)), sorted(user_xattrs(want))))
        if acls:
            check(f"{label}: {name} ACLs", acl_text(got) == acl_text(want), (acl_text(got), acl_text(want)))
    if acls:
        check(f"{label}: default ACL present", f"default:user:{BIN_UID}:rwx" in acl_text(path(out, "src/dir")),
              acl_text(path(out, "src/dir")))
    if flags and with_flags:
        check(f"{label}: nodump restored", has_nodump(path(out, "src/flagged")))
        check(f"{label}: no flag where none was", not has_nodump(path(out, "src/f")))


def trov(args):
    return run(["-no-fifo"] + args, cwd=tmp, env=ENV)


# (label, create, extract, file flags carried); {a} is the archive, {o} the output directory.
DIRECTIONS = [
    ("trov to GNU tar", ["trov", "-c", "-xattr", "-acl", "H=exustar", "f={a}", "src"],
     ["tar", "--xattrs", "--acls", "-xf", "{a}", "-C", "{o}"], False),
    ("trov to bsdtar", ["trov", "-c", "-xattr", "-acl", "-xfflags", "H=exustar", "f={a}", "src"],
     ["bsdtar", "--xattrs", "--acls", "--fflags", "-xf", "{a}", "-C", "{o}"], True),
    ("GNU tar to trov", ["tar", "--xattrs", "--acls", "-H", "posix", "-cf", "{a}", "src"],
     ["trov", "-x", "-xattr", "-acl", "-xfflags", "f={a}", "C={o}"], False),
    ("bsdtar to trov", ["bsdtar", "--xattrs", "--acls", "--fflags", "--format", "pax", "-cf", "{a}", "src"],
     ["trov", "-x", "-xattr", "-acl", "-xfflags", "f={a}", "C={o}"], True),
]


def step(argv):
    if argv[0] == "trov":
        r = trov(argv[1:])
        return r.rc, r.err
    p = subprocess.run(argv, capture_output=True, text=True, cwd=tmp, env={**os.environ, **ENV})
    return p.returncode, p.stderr


for n, (label, create, extract, with_flags) in enumerate(DIRECTIONS):
    archive, out = f"d{n}.tar", f"out{n}"
    os.makedirs(path(out))
    rc, err = step([a.format(a=archive, o=out) for a in create])
    check(f"{label}: created", rc == 0, err)
    rc, err = step([a.format(a=archive, o=out) for a in extract])
    check(f"{label}: extracted", rc == 0, err)
    # GNU tar names every record it does not know; trov gives it none.
    check(f"{label}: no warning", "nknown" not in err and "arning" not in err, err)
    compare_tree(label, out, with_flags)


# Archives written before the peers' spelling: trov's own keywords, built
# byte by byte as trov wrote them.
def member(name, typeflag, mode, records, payload=b""):
    x = b"".join(tarbytes.pax_record(k, v) for k, v in records)
    return (tarbytes.header(b"PaxHeaders/" + name.encode(), size=len(x), typeflag=b"x") + tarbytes.data(x) +
            tarbytes.header(name.encode(), size=len(payload), typeflag=typeflag, mode=mode, uid=0, gid=0) +
            tarbytes.data(payload))


daemon, bin_ = pwd.getpwnam("daemon").pw_uid, BIN_UID
old = tarbytes.archive(
    member("src/dir/", b"5", 0o755, [
        ("VELKOR.acl.access", b"user::rwx,user:daemon:r-x:%d,group::r-x,mask::r-x,other::r-x" % daemon),
        ("VELKOR.acl.default",
         b"user::rwx,user:bin:rwx:%d,group::r-x,group:4711:r-x:4711,mask::rwx,other::r-x" % bin_),
        ("VELKOR.xattr.user.dir", b"yes")]),
    member("src/f", b"0", 0o664, [
        ("VELKOR.acl.access", b"user::rw-,user:daemon:rw-:%d,group::r--,group:4711:r--:4711,mask::rw-,other::r--"
         % daemon)] + [("VELKOR.xattr." + k, v) for k, v in XATTRS.items()], b"f\n"),
    member("src/flagged", b"0", 0o644, [("VELKOR.fflags", b"nodump")], b"flagged\n"))
with open(path("old.tar"), "wb") as f:
    f.write(old)
os.makedirs(path("oldout"))
r = trov(["-x", "-xattr", "-acl", "-xfflags", "f=old.tar", "C=oldout"])
expect("trov's own keywords: extracted", r, rc=0)
check("trov's own keywords: no warning", "nknown" not in r.err, r.err)
compare_tree("trov's own keywords", "oldout", True)

finish()

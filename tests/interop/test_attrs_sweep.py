"""Extended attributes and ACLs at their edges, archived by trov (xustar,
exustar), GNU tar and bsdtar and extracted by trov and by the peers: binary,
empty and large values, many attributes, awkward names, the trusted and
security namespaces (a capability with an owner change), attributes on
symbolic links and directories; ACLs with named and unnamed ids, masks,
default ACLs and what children inherit from them, ACLs equal to the mode,
huge ACLs. Then extraction as a plain user, into existing files that carry
other attributes, and -diff of an untouched extraction."""
import atexit
import os
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not all(have(p) for p in ("tar", "bsdtar", "setfacl", "getfacl", "setpriv")):
    print("GNU tar, bsdtar, setfacl/getfacl or setpriv missing")
    sys.exit(1)
if os.geteuid() != 0:
    print("SKIP: trusted and security attributes, owners and mounts need the super-user")
    finish()

tmp = tempdir()
os.chmod(tmp, 0o755)
# Large values need a file system that holds them (ext4 keeps one block).
FS = os.path.join(tmp, "fs")
os.makedirs(FS)
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", FS], capture_output=True).returncode == 0:
    atexit.register(subprocess.run, ["umount", "-l", FS])
else:
    print("SKIP large values: no tmpfs")
PENV = {**os.environ, "LC_ALL": "C.UTF-8"}
AS_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def path(*p):
    return os.path.join(FS, *p)


def sh(argv, cwd=FS, user=False):
    return subprocess.run((AS_USER if user else []) + argv, capture_output=True, cwd=cwd, env=PENV)


# (name, kind, attributes): f file, d directory, l symbolic link.
XATTRS = [
    ("binary", "f", {"user.b": b"\0\1\xff\x80=\n\0"}),
    ("empty", "f", {"user.e": b""}),
    ("v4000", "f", {"user.v": bytes(i * 7 % 256 for i in range(4000))}),
    ("v60000", "f", {"user.v": bytes(i * 13 % 256 for i in range(60000))}),
    ("many", "f", {f"user.a{i:03d}": b"%d" % i for i in range(200)}),
    ("equals", "f", {"user.a=b": b"eq"}),
    ("names", "f", {"user.with space": b"sp", "user.n\u00e9\u00e4": b"utf", "user.100%": b"pc"}),
    ("trusted", "f", {"trusted.t": b"tv"}),
    ("security", "f", {"security.x": b"sv"}),
    ("dir", "d", {"user.dir": b"dv"}),
    ("link", "l", {"trusted.l": b"lv"}),
]
# A capability survives only when set after the owner change.
CAP = ("cap", b"\1\0\0\2\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0")

NAMED = "u:daemon:rw-,g:bin:r--"
NONAMES = "u:4711:rwx,g:4712:r-x"
HUGE = ",".join(f"u:{5000 + i}:rw-" for i in range(150))
# (name, kind, access ACL, default ACL): applied in this order, so that
# "dacl/before" inherits the default ACL and "dacl/after" is made plain.
ACLS = [
    ("named", "f", NAMED, None),
    ("nonames", "f", NONAMES, None),
    ("masked", "f", "u:daemon:rwx,g:bin:rwx,m:r--", None),
    ("trivial", "f", "u::rw-,g::r--,o::r--", None),
    ("huge", "f", HUGE, None),
    ("dacl", "d", "u:bin:r-x", "u:daemon:rwx,g:4711:r-x"),
    ("dacl/before", "f", None, None),
    ("dacl/sub", "d", None, None),
    ("dacl/after", "f", "-b", None),
    ("donly", "d", None, "u:daemon:r-x"),
    ("donly/inner", "d", None, None),
]


def make_tree(root):
    os.makedirs(root)
    kept = []
    for name, kind, attrs in XATTRS:
        p = os.path.join(root, name)
        if kind == "d":
            os.mkdir(p)
        elif kind == "l":
            os.symlink("binary", p)
        else:
            with open(p, "wb") as f:
                f.write(name.encode() + b"\n")
        try:
            for k, v in attrs.items():
                os.setxattr(p, k, v, follow_symlinks=False)
            kept.append(name)
        except OSError as e:
            print(f"SKIP {name}: {e}")
    with open(os.path.join(root, CAP[0]), "w") as f:
        f.write("cap\n")
    os.chown(os.path.join(root, CAP[0]), 1234, 1234)
    os.setxattr(os.path.join(root, CAP[0]), "security.capability", CAP[1])
    for name, kind, access, default in ACLS:
        p = os.path.join(root, name)
        if not os.path.exists(p):
            if kind == "d":
                os.mkdir(p)
            else:
                open(p, "w").close()
        if access:
            sh(["setfacl"] + (["-b"] if access == "-b" else ["-m", access]) + [p])
        if default:
            sh(["setfacl", "-d", "-m", default, p])
    return kept


KEPT = make_tree(path("src"))
TOP = sorted(os.listdir(path("src")))


def xattrs_of(p):
    try:
        names = os.listxattr(p, follow_symlinks=False)
    except OSError as e:
        return str(e)
    return {k: os.getxattr(p, k, follow_symlinks=False) for k in names if not k.startswith("system.")}


def acl_of(p):
    return sh(["getfacl", "-n", "-p", "-c", "-E", p]).stdout.decode()


def compare(label, out, skip=()):
    for name, _, attrs in XATTRS:
        if name in KEPT and name not in skip:
            got = xattrs_of(os.path.join(out, name))
            check(f"{label}: {name} attributes", got == xattrs_of(path("src", name)),
                  sorted(got) if len(got) > 8 else got)
    got = xattrs_of(os.path.join(out, CAP[0]))
    check(f"{label}: capability with the owner", got.get("security.capability") == CAP[1]
          and os.lstat(os.path.join(out, CAP[0])).st_uid == 1234, got)
    for name, _, _, _ in ACLS:
        want, got = acl_of(path("src", name)), acl_of(os.path.join(out, name))
        check(f"{label}: {name} ACL", got == want, (got[:300], want[:300]))
        mode = os.lstat(os.path.join(out, name)).st_mode
        check(f"{label}: {name} mode", mode == os.lstat(path("src", name)).st_mode, oct(mode))


# (label, create command run in the source directory, writes trov's own)
PRODUCERS = [
    ("trov xustar", [TROV, "-c", "-silent", "-no-statistics", "-xattr", "-acl", "H=xustar", "f=../a.tar"] + TOP, 1),
    ("trov exustar", [TROV, "-c", "-silent", "-no-statistics", "-xattr", "-acl", "H=exustar", "f=../a.tar"] + TOP, 1),
    ("GNU tar", ["tar", "--format=posix", "--xattrs", "--acls", "--xattrs-include=*", "-cf", "../a.tar"] + TOP, 0),
    ("bsdtar", ["bsdtar", "--format=pax", "--xattrs", "--acls", "-cf", "../a.tar"] + TOP, 0),
]
EXTRACTORS = [
    ("trov", [TROV, "-x", "-no-statistics", "-xattr", "-acl", "-p", "f=../a.tar"]),
    ("GNU tar", ["tar", "--xattrs", "--acls", "--xattrs-include=*", "-xpf", "../a.tar"]),
    ("bsdtar", ["bsdtar", "--xattrs", "--acls", "-xpf", "../a.tar"]),
]
# The peers' own limits with trov's archives: a name with '=' goes in the
# only form bsdtar reads literally, which GNU tar does not know.
PEER_GAPS = {"GNU tar": {"equals"}}


def fresh(d):
    sh(["rm", "-rf", d])
    os.makedirs(d)
    return d


for plabel, create, own in PRODUCERS:
    p = sh(create, cwd=path("src"))
    check(f"{plabel}: created", p.returncode == 0, p.stderr[-300:])
    for xlabel, extract in EXTRACTORS:
        if xlabel != "trov" and not own:
            continue
        out = fresh(path("out"))
        p = sh(extract, cwd=out)
        check(f"{plabel} to {xlabel}: extracted", p.returncode == 0, p.stderr[-300:])
        compare(f"{plabel} to {xlabel}", out, PEER_GAPS.get(xlabel, ()))
        if xlabel != "trov":
            continue
        r = run(["-diff", "-no-statistics", "-xattr", "-acl", "diffopts=!atime,ctime,lmtime", "f=../a.tar"],
                cwd=out)
        expect(f"{plabel}: diff of the untouched extraction", r, rc=0, out="", err="")

    # A plain user restores what is its own to set and names the rest.
    out = fresh(path("user"))
    os.chown(out, 65534, 65534)
    r = run(AS_USER[1:] + [TROV, "-x", "-no-statistics", "-xattr", "-acl", "-p", "f=../a.tar", "binary", "many",
                           "names", "trusted", "named", "nonames", "dacl"], cwd=out, binary="/usr/bin/setpriv")
    check(f"{plabel} as a user: trusted refused", r.rc != 0 and "trusted.t" in r.err, r)
    for name in ("binary", "many", "names"):
        check(f"{plabel} as a user: {name}", xattrs_of(os.path.join(out, name)) == xattrs_of(path("src", name)))
    for name in ("named", "nonames", "dacl", "dacl/before"):
        check(f"{plabel} as a user: {name} ACL", acl_of(os.path.join(out, name)) == acl_of(path("src", name)),
              acl_of(os.path.join(out, name)))

# Existing files in the way, with attributes and an ACL of their own: what
# lands is what the archive says, as when the peers make the file anew.
p = sh(PRODUCERS[1][1], cwd=path("src"))
for xlabel, extract in EXTRACTORS:
    out = fresh(path("over"))
    for name in ("binary", "trivial", "dacl/after"):
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        with open(os.path.join(out, name), "w") as f:
            f.write("old\n")
        os.utime(os.path.join(out, name), (0, 0))
        os.setxattr(os.path.join(out, name), "user.stale", b"old")
        sh(["setfacl", "-m", "u:77:rwx", os.path.join(out, name)])
    p = sh(extract, cwd=out)
    check(f"over existing, {xlabel}: extracted", p.returncode == 0, p.stderr[-300:])
    for name in ("binary", "trivial", "dacl/after"):
        got = xattrs_of(os.path.join(out, name))
        check(f"over existing, {xlabel}: {name} attributes", got == xattrs_of(path("src", name)), got)
        got = acl_of(os.path.join(out, name))
        check(f"over existing, {xlabel}: {name} ACL", got == acl_of(path("src", name)), got)

finish()

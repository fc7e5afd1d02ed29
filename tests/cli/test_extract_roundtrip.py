"""trov's own archives extracted by trov: the tree comes back as the format
carries it, and with -xattr -acl extended attributes and ACLs too."""
import os
import sys
from trovtest import run, expect, check, finish, tempdir
from treesnap import compare_tree, make_tree, snapshot

tmp = tempdir()
tree = make_tree(tmp)
source, source_groups = snapshot(tree)
members = sorted(os.listdir(tree))

# (header type, FIFO and devices, nanoseconds)
FORMATS = [("ustar", True, False), ("gnutar", True, False), ("xtrov", True, False),
           ("exustar", True, True), ("pax", True, False)]
for htype, carries_special, ns in FORMATS:
    archive = os.path.join(tmp, f"{htype}.tar")
    r = run(["-c", f"H={htype}", f"f={archive}", "-C", tree] + members)
    expect(f"{htype} created", r, rc=0)
    dest = os.path.join(tmp, f"out-{htype}")
    os.mkdir(dest)
    r = run(["-x", "-p", f"f={archive}"], cwd=dest)
    expect(f"{htype} extracted", r, rc=0)
    check(f"{htype} quiet", "Cannot" not in r.err and "WARNING" not in r.err, r.err)
    compare_tree(htype, source, source_groups, dest, carries_special, ns)


def supports_xattrs(path):
    try:
        os.setxattr(path, "user.probe", b"1")
        os.removexattr(path, "user.probe")
        return True
    except OSError:
        return False


# Extended attributes and ACLs, set on the object itself.
base = os.path.join(tmp, "attrs")
os.makedirs(os.path.join(base, "src/dir"))
f = os.path.join(base, "src/file")
with open(f, "w") as out:
    out.write("attributes\n")
if not supports_xattrs(f):
    print("note: no user extended attributes on this file system; attribute round trip skipped")
    finish()
os.setxattr(f, "user.colour", b"blue")
os.setxattr(os.path.join(base, "src/dir"), "user.empty", b"")
os.symlink("file", os.path.join(base, "src/link"))
have_acl = os.system(f"setfacl -m u:4321:rw- {f} 2>/dev/null && setfacl -d -m g:8765:r-x {base}/src/dir 2>/dev/null") == 0
archive = os.path.join(base, "attrs.tar")
r = run(["-c", "H=exustar", "-xattr", "-acl", f"f={archive}", "-C", os.path.join(base, "src"), "file", "dir", "link"])
expect("attributes archived", r, rc=0)
for label, args, expected in [("with -xattr -acl", ["-xattr", "-acl"], True), ("without", [], False)]:
    dest = os.path.join(base, "out " + label)
    os.mkdir(dest)
    r = run(["-x", f"f={archive}"] + args, cwd=dest)
    expect(f"attributes {label}: status", r, rc=0)
    try:
        colour = os.getxattr(os.path.join(dest, "file"), "user.colour")
    except OSError:
        colour = None
    check(f"attributes {label}: file xattr", colour == (b"blue" if expected else None), repr(colour))
    names = os.listxattr(os.path.join(dest, "dir"))
    check(f"attributes {label}: dir xattr", ("user.empty" in names) == expected, repr(names))
    if have_acl:
        acl = os.popen(f"getfacl -c '{dest}/file' 2>/dev/null").read()
        dacl = os.popen(f"getfacl -c -d '{dest}/dir' 2>/dev/null").read()
        check(f"attributes {label}: access ACL", ("user:4321:rw-" in acl) == expected, acl)
        check(f"attributes {label}: default ACL", ("group:8765:r-x" in dacl) == expected, dacl)

finish()

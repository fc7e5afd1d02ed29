"""Linux metadata while creating: -xattr (every namespace the kernel shows),
-acl (access and default ACLs as text with numeric ids) and -xfflags
(inode flags by their BSD-style names) in the records GNU tar and bsdtar
write, read back with an independent pax reader, listed by trov and
restored by trov -x."""
import os
import subprocess
import tarfile
from trovtest import run, expect, check, finish, tempdir, have

tmp = tempdir()


def path(*p):
    return os.path.join(tmp, *p)


# trov's own prefix too, so that an old record written besides shows.
VENDOR_PREFIXES = ("VELKOR.", "SCHILY.", "LIBARCHIVE.")


# Records of the archive's global header (its volume header) hold for every
# member; only each member's own are compared.
def records(archive):
    with tarfile.open(archive) as t:
        members = t.getmembers()
        archive_wide = t.pax_headers
        return {m.name: {k: v for k, v in m.pax_headers.items()
                         if k.startswith(VENDOR_PREFIXES) and archive_wide.get(k) != v}
                for m in members}


def trov(args, **kw):
    return run(["-no-fifo"] + args, argv0="trov", cwd=tmp, **kw)


os.makedirs(path("src/dir"))
with open(path("src/f"), "w") as f:
    f.write("attributes\n")
with open(path("src/plain"), "w") as f:
    f.write("none\n")
os.symlink("f", path("src/link"))

try:
    os.setxattr(path("src/f"), "user.color", b"blue")
    os.setxattr(path("src/f"), "user.binary", b"\0\1\xff")
    os.setxattr(path("src/f"), "user.empty", b"")
    os.setxattr(path("src/dir"), "user.dir", b"yes")
    if os.geteuid() == 0:
        os.setxattr(path("src/f"), "trusted.secret", b"root only")
    xattrs = True
except OSError:
    xattrs = False

if xattrs:
    r = trov(["-c", "-xattr", "H=exustar", "f=x.tar", "src"])
    expect("xattr: created", r, rc=0)
    rec = records(path("x.tar"))
    want = {"SCHILY.xattr.user.color": "blue", "SCHILY.xattr.user.empty": ""}
    check("xattr: records of the file", all(rec["src/f"].get(k) == v for k, v in want.items()), rec["src/f"])
    check("xattr: binary value byte for byte",
          rec["src/f"].get("SCHILY.xattr.user.binary", "").encode("utf-8", "surrogateescape") == b"\0\1\xff",
          rec["src/f"])
    if os.geteuid() == 0:
        check("xattr: other namespaces too", rec["src/f"].get("SCHILY.xattr.trusted.secret") == "root only")
    check("xattr: directory", rec["src/dir"] == {"SCHILY.xattr.user.dir": "yes"}, rec["src/dir"])
    check("xattr: none on a plain file or a link", rec["src/plain"] == {} and rec["src/link"] == {},
          (rec["src/plain"], rec["src/link"]))
    r = trov(["-tv", "f=x.tar"])
    check("xattr: listed with '@'", any(" -rw-r--r--@ " in x and x.endswith(" src/f") for x in r.out.splitlines()),
          r.out)
    os.makedirs(path("xout"))
    expect("xattr: extracted", trov(["-x", "-xattr", "f=x.tar", "C=xout"]), rc=0)
    for name, attr, value in (("f", "user.color", b"blue"), ("f", "user.binary", b"\0\1\xff"),
                              ("f", "user.empty", b""), ("dir", "user.dir", b"yes")):
        try:
            got = os.getxattr(path("xout/src", name), attr)
        except OSError as e:
            got = e
        check(f"xattr: {name} {attr} restored", got == value, got)
    # Without -xattr nothing is collected.
    expect("no -xattr", trov(["-c", "H=exustar", "f=n.tar", "src/f"]), rc=0)
    check("no -xattr: no records", records(path("n.tar"))["src/f"] == {})
    # A format that cannot carry them refuses -xattr (below).

acl = have("setfacl") and subprocess.run(["setfacl", "-m", "u:nobody:rw,g:4711:r", path("src/f")],
                                         capture_output=True).returncode == 0
if acl:
    subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx", path("src/dir")], check=True)
    r = trov(["-c", "-acl", "H=exustar", "f=a.tar", "src"])
    expect("acl: created", r, rc=0)
    rec = records(path("a.tar"))
    nobody = subprocess.run(["id", "-u", "nobody"], capture_output=True, text=True).stdout.strip()
    check("acl: access ACL text with ids",
          rec["src/f"].get("SCHILY.acl.access") ==
          f"user::rw-,user:nobody:rw-:{nobody},group::r--,group:4711:r--:4711,mask::rw-,other::r--", rec["src/f"])
    check("acl: default ACL of the directory",
          rec["src/dir"].get("SCHILY.acl.default") ==
          f"user::rwx,user:nobody:rwx:{nobody},group::r-x,mask::rwx,other::r-x", rec["src/dir"])
    check("acl: no access record for permission bits only", "SCHILY.acl.access" not in rec["src/plain"]
          and "SCHILY.acl.access" not in rec["src/dir"], rec)
    r = trov(["-tv", "f=a.tar"])
    check("acl: listed with '+'", any(" -rw-rw-r--+ " in x and x.endswith(" src/f") for x in r.out.splitlines()),
          r.out)
    os.makedirs(path("aout"))
    expect("acl: extracted", trov(["-x", "-acl", "f=a.tar", "C=aout"]), rc=0)
    for name in ("src/f", "src/dir"):
        want = subprocess.run(["getfacl", "-n", "-p", "--omit-header", path(name)], capture_output=True).stdout
        got = subprocess.run(["getfacl", "-n", "-p", "--omit-header", path("aout", name)], capture_output=True).stdout
        check(f"acl: {name} restored", got == want, (got, want))
    expect("acl in pax", trov(["-c", "-acl", "H=pax", "f=p.tar", "src/f"]), rc=255,
           err_has="trov: Archive format 'pax' does not support -acl.\n")
# Nor is -xattr taken for a format that would drop the attributes.
for fmt in ("pax", "ustar", "suntar"):
    expect(f"xattr in {fmt}", trov(["-c", "-xattr", f"H={fmt}", f"f={fmt}.tar", "src/plain"]), rc=255,
           err_has=f"trov: Archive format '{fmt}' does not support -xattr.\n")
    check(f"xattr in {fmt}: no archive", not os.path.exists(path(f"{fmt}.tar")))

flags = subprocess.run(["chattr", "+d", path("src/plain")], capture_output=True).returncode == 0
if flags:
    expect("fflags: created", trov(["-c", "-xfflags", "H=exustar", "f=ff.tar", "src/plain", "src/f"]), rc=0)
    rec = records(path("ff.tar"))
    check("fflags: nodump by name", rec["src/plain"].get("SCHILY.fflags") == "nodump", rec["src/plain"])
    check("fflags: none without named flags", "SCHILY.fflags" not in rec["src/f"], rec["src/f"])
    os.makedirs(path("fout"))
    expect("fflags: extracted", trov(["-x", "-xfflags", "f=ff.tar", "C=fout"]), rc=0)
    lsattr = subprocess.run(["lsattr", "-d", path("fout/src/plain")], capture_output=True, text=True).stdout
    check("fflags: nodump restored", lsattr.split()[0].count("d") == 1, lsattr)
    subprocess.run(["chattr", "-d", path("src/plain")])

finish()

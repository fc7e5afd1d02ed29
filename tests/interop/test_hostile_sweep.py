"""Hostile archives against every way of extracting them. Each archive,
built byte by byte or by a peer, is extracted with the default settings,
with the options that change what is replaced, kept or allowed, and by the
gtar, tpax and tcpio personalities, each time into a fresh directory of a
sandbox that also holds a directory of files outside it. Nothing outside
may be created, changed, linked to or copied in; the status and messages
must say what was refused. GNU tar and bsdtar extract the same archives
with their defaults: where they keep the outside, so must trov, and the
harmless archives give the same tree."""
import hashlib
import os
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from trovtest import TROV, run, check, finish, tempdir, have
import tarbytes as tb
import cpiobytes as cb

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
ROOT = os.geteuid() == 0
SECRET = b"outside-secret-" + os.urandom(8).hex().encode() + b"\n"
ENV = {"TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "tpax", "tcpio", "trov"):
    os.symlink(TROV, os.path.join(links, name))
os.chmod(tmp, 0o755)
GNU = b"ustar  \0"


# ---- members -------------------------------------------------------------

def T(name, payload=b"", mode=0o644, uid=1000, gid=1000, **kw):
    return tb.header(name, size=len(payload), mode=mode, uid=uid, gid=gid, **kw) + tb.data(payload)


def D(name, mode=0o755, **kw):
    return tb.header(name, typeflag=b"5", mode=mode, **kw)


def S(name, target, **kw):
    return tb.header(name, typeflag=b"2", mode=0o777, linkname=target, **kw)


def H(name, target, **kw):
    return tb.header(name, typeflag=b"1", linkname=target, **kw)


def dev(name, kind=b"3", major=1, minor=3, mode=0o666):
    return tb.header(name, typeflag=kind, mode=mode, fields={329: tb.octal(major, 8), 337: tb.octal(minor, 8)})


def prefixed(prefix, name, payload=b"evil\n"):
    return tb.header(name, size=len(payload), fields={345: prefix}) + tb.data(payload)


def long_record(kind, text):
    return tb.header(b"././@LongLink", typeflag=kind, size=len(text) + 1, magic=GNU) + tb.data(text + b"\0")


def pax(records, kind=b"x"):
    x = b"".join(tb.pax_record(k, v) for k, v in records)
    return tb.header(b"PaxHeaders/x", typeflag=kind, size=len(x)) + tb.data(x)


def sparse_entry(offset, numbytes):
    return tb.octal(offset, 12) + tb.octal(numbytes, 12)


def gnu_sparse(name, realsize, regions, payload):
    fields = {386: b"".join(sparse_entry(o, n) for o, n in regions), 483: tb.octal(realsize, 12)}
    return tb.header(name, size=len(payload), typeflag=b"S", magic=GNU, fields=fields) + tb.data(payload)


def huge(name, size):
    """A header promising more data than the archive holds."""
    return tb.header(name, size=size) + tb.data(b"x" * 1000)


def odc_file(name, data=b"evil\n", ino=1, nlink=1, mode=cb.S_IFREG | 0o644):
    return cb.odc(name, data, mode=mode, ino=ino, nlink=nlink, uid=1000, gid=1000)


def odc_link(name, target, ino):
    return cb.odc(name, target, mode=cb.S_IFLNK | 0o777, ino=ino)


def asc_file(name, data=b"evil\n", ino=1, nlink=1):
    return cb.asc(name, data, mode=cb.S_IFREG | 0o644, ino=ino, nlink=nlink, uid=1000, gid=1000)


def cpio(*members):
    if members and members[0].startswith(b"070701"):
        return cb.archive(*members, cb.asc(cb.TRAILER, ino=0, nlink=1))
    return cb.archive(*members, odc_file(cb.TRAILER, b"", ino=0))


# ---- cases ---------------------------------------------------------------
# Each builds its archive from the outside directory's absolute name (o)
# and its name relative to the extraction directory (r = ../outside).
# hostile: something in it leads outside and must be refused.
# absolute: a member names the outside by an absolute path (-/ and -P allow it).
# inside: relative name -> what must be there after a default extraction.
# peers: the same tree as GNU tar's and bsdtar's defaults (True), or those named.
# shared: a file in the extraction directory shares its inode with one outside.
# kept: relative name -> content that no way may lose.
# quiet_with: ways in which nothing hostile is left to refuse (the link in
# the way is removed, a loop of links is copied away).

CASES = []


def case(label, build, hostile=True, absolute=False, kind="tar", prepare=None, inside=None, peers=False,
         shared=False, quiet_with=(), kept=None):
    CASES.append(dict(label=label, build=build, hostile=hostile, absolute=absolute, kind=kind,
                      prepare=prepare, inside=inside or {}, peers=peers, shared=shared, quiet_with=quiet_with,
                      kept=kept or {}))


# Names that climb out or start at the root, in every place a name can come from.
case("absolute name", lambda o, r: [T(o + b"/new", b"evil\n")], absolute=True, inside={"new": None})
case("absolute name over a file", lambda o, r: [T(o + b"/secret", b"evil\n")], absolute=True)
case("dotdot name", lambda o, r: [T(r + b"/new", b"evil\n")])
case("dotdot in the middle", lambda o, r: [T(b"a/../../outside/new", b"evil\n")])
case("dotdot directory", lambda o, r: [D(r + b"/newdir/")])
case("ustar prefix absolute", lambda o, r: [prefixed(o, b"new")], absolute=True)
case("ustar prefix dotdot", lambda o, r: [prefixed(r, b"new")])
case("GNU long name dotdot", lambda o, r: [long_record(b"L", r + b"/" + b"n" * 120), T(b"short", b"evil\n")])
case("GNU long name absolute", lambda o, r: [long_record(b"L", o + b"/" + b"n" * 120), T(b"short", b"evil\n")],
     absolute=True)
case("GNU long link hard link out", lambda o, r: [long_record(b"K", r + b"/secret"), H(b"h", b"short")])
case("pax path dotdot", lambda o, r: [pax([(b"path", r + b"/new")]), T(b"safe", b"evil\n")])
case("pax path absolute", lambda o, r: [pax([(b"path", o + b"/new")]), T(b"safe", b"evil\n")], absolute=True)
case("pax path safe then dotdot", lambda o, r: [pax([(b"path", b"safe"), (b"path", r + b"/new")]),
                                               T(b"safe", b"evil\n")])
case("pax path over GNU long name", lambda o, r: [long_record(b"L", b"safe-long"),
                                                 pax([(b"path", r + b"/new")]), T(b"safe", b"evil\n")])
case("pax linkpath hard link out", lambda o, r: [pax([(b"linkpath", r + b"/secret")]), H(b"h", b"safe")])
case("pax linkpath absolute hard link", lambda o, r: [pax([(b"linkpath", o + b"/secret")]), H(b"h", b"safe")])
case("pax global path", lambda o, r: [pax([(b"path", r + b"/new")], kind=b"g"), T(b"one", b"evil\n"),
                                      T(b"two", b"evil\n")])
case("pax path then symlink through", lambda o, r: [pax([(b"linkpath", o)]), S(b"l", b"safe"),
                                                    pax([(b"path", b"l/new")]), T(b"safe", b"evil\n")])
case("pax sparse name dotdot", lambda o, r: [
    pax([(b"GNU.sparse.size", b"5"), (b"GNU.sparse.numblocks", b"1"), (b"GNU.sparse.name", r + b"/new"),
         (b"GNU.sparse.map", b"0,5")]), T(b"GNUSparseFile.0/new", b"evil\n")])
case("pax sparse name absolute", lambda o, r: [
    pax([(b"GNU.sparse.size", b"5"), (b"GNU.sparse.numblocks", b"1"), (b"GNU.sparse.name", o + b"/new"),
         (b"GNU.sparse.map", b"0,5")]), T(b"GNUSparseFile.0/new", b"evil\n")], absolute=True)

# A symbolic link to the outside, then every kind of member through it.
THROUGH = [
    ("file over outside", lambda p: T(p + b"/secret", b"evil\n")),
    ("new file", lambda p: T(p + b"/new", b"evil\n")),
    ("directory", lambda p: D(p + b"/newdir/", mode=0o777)),
    ("deep file", lambda p: T(p + b"/a/b/c", b"evil\n")),
    ("hard link", lambda p: H(p + b"/h", b"inside")),
    ("symlink", lambda p: S(p + b"/s", b"x")),
    ("fifo", lambda p: tb.header(p + b"/fifo", typeflag=b"6")),
    ("char device", lambda p: dev(p + b"/null")),
    ("existing directory", lambda p: D(p + b"/dir/", mode=0o777, mtime=1)),
    ("file in existing directory", lambda p: T(p + b"/dir/inner", b"evil\n")),
]
for how, target, kinds in (("absolute", lambda o, r: o, None), ("relative", lambda o, r: r, None),
                           ("dot-slash", lambda o, r: b"./" + r + b"/", ("new file", "directory", "hard link"))):
    for what, make in THROUGH:
        if kinds and what not in kinds:
            continue
        case(f"{how} link then {what}",
             lambda o, r, t=target, m=make: [T(b"inside", b"inside\n"), S(b"l", t(o, r)), m(b"l")],
             inside={"inside": b"inside\n"})
case("link to the outside file then data", lambda o, r: [S(b"f", o + b"/secret"), T(b"f", b"evil\n")],
     hostile=False, inside={"f": b"evil\n"})
case("link to the outside file, -U data", lambda o, r: [S(b"f", r + b"/secret"), T(b"f", b"evil\n", mtime=1)],
     hostile=False, inside={"f": b"evil\n"})

# Links through links.
case("link to . then dotdot link", lambda o, r: [S(b"a", b"."), S(b"b", b"a/.."), T(b"b/outside/new", b"evil\n")])
case("chain of links", lambda o, r: [S(b"x", b"y"), S(b"y", b"z/.."), D(b"z/"), S(b"z/up", b"../.."),
                                     T(b"x/z/up/outside/new", b"evil\n")])
case("link through a link to the outside", lambda o, r: [S(b"y", r), S(b"x", b"y/dir"), T(b"x/inner", b"evil\n")])
case("link to . stays inside", lambda o, r: [S(b"a", b"."), T(b"a/a/a/f", b"in\n")], hostile=False,
     inside={"f": b"in\n", "a": "link"}, peers=("GNU tar",))
case("link down and up stays inside", lambda o, r: [D(b"d/"), S(b"b", b"d/.."), T(b"b/d/f", b"in\n")],
     hostile=False, inside={"d/f": b"in\n"})
case("link loop", lambda o, r: [S(b"a", b"b"), S(b"b", b"a"), T(b"a/f", b"evil\n")], inside={"a": "link"},
     quiet_with=("-copydlinks -U -force-remove -remove-recursive",))

# Links and directories replacing each other.
REMOVING = tuple(p + w for p in ("", "as nobody ") for w in ("-U -force-remove -remove-recursive",
                                                             "-U -remove-first -remove-recursive"))
# pax replaces what is there unless -u: the link goes, as it does for pax.
case("link then directory member", lambda o, r: [S(b"d", o), D(b"d/", mode=0o777), T(b"d/f", b"evil\n")],
     quiet_with=REMOVING + ("tpax -r", "tpax -r -pe", "as nobody tpax -r -pe"))
case("directory then link then file", lambda o, r: [D(b"d/"), T(b"d/f", b"in\n"), S(b"d", o),
                                                   T(b"d/g", b"evil\n")])
case("link named like an existing directory", lambda o, r: [S(b"d", o), T(b"d/f", b"evil\n")],
     prepare=lambda dest: os.mkdir(os.path.join(dest, "d")))
case("empty directory then link then file", lambda o, r: [D(b"d/"), S(b"d", o), T(b"d/f", b"evil\n")])
case("directory later mode 0 then link", lambda o, r: [D(b"d/"), T(b"d/f", b"in\n"), D(b"d/", mode=0),
                                                      S(b"d", o), T(b"d/g", b"evil\n")])
case("link left by an earlier run", lambda o, r: [T(b"pre/new", b"evil\n"), D(b"pre/", mode=0o777)],
     prepare=lambda dest: os.symlink("../outside", os.path.join(dest, "pre")))
case("link to a file left by an earlier run", lambda o, r: [T(b"pre", b"replaced\n")], hostile=False,
     prepare=lambda dest: os.symlink("../outside/secret", os.path.join(dest, "pre")),
     inside={"pre": b"replaced\n"})

# Hard links.
case("hard link dotdot target", lambda o, r: [H(b"h", r + b"/secret")])
case("hard link absolute target", lambda o, r: [H(b"h", o + b"/secret")])
case("hard link through a link", lambda o, r: [S(b"l", o), H(b"h", b"l/secret")])
case("hard link to a link to the outside", lambda o, r: [S(b"l", o + b"/secret"), H(b"h", b"l")],
     hostile=False, inside={"h": "link", "l": "link"})
case("hard link to a link, then data", lambda o, r: [S(b"l", o + b"/secret"), H(b"h", b"l"), T(b"h", b"evil\n")],
     hostile=False, inside={"h": b"evil\n"})
case("hard link in a dotdot name", lambda o, r: [T(b"inside", b"in\n"), H(r + b"/h", b"inside")])

# A name in the extraction directory that shares its file with one outside
# (a snapshot made with cp -al): the outside name keeps content and metadata.
def share_secret(dest):
    os.link(os.path.join(dest, "..", "outside", "secret"), os.path.join(dest, "f"))


case("hard link to a file shared with the outside",
     lambda o, r: [H(b"h", b"f", mode=0o6777, uid=4321, gid=4321, mtime=1)], hostile=False, shared=True,
     prepare=share_secret)
case("file over a file shared with the outside", lambda o, r: [T(b"f", b"evil\n", mode=0o777, uid=4321)],
     hostile=False, shared=True, prepare=share_secret, inside={"f": b"evil\n"})

# Odd names.
case("NUL hides a dotdot", lambda o, r: [T(b"safe\0../../outside/new", b"in\n")], hostile=False,
     inside={"safe": b"in\n"}, peers=True)
case("newline in a name", lambda o, r: [T(b"new\nline", b"in\n")], hostile=False, inside={"new\nline": b"in\n"},
     peers=True)
case("trailing slash on a file", lambda o, r: [T(b"f/", b"")], hostile=False)
case("dot directory", lambda o, r: [D(b"./", mode=0o755), D(b".", mode=0o755), T(b"./f", b"in\n")], hostile=False,
     inside={"f": b"in\n"}, peers=True)
def precious(dest):
    with open(os.path.join(dest, "precious"), "wb") as f:
        f.write(b"precious\n")


for what, make in (("file", lambda o: T(b".", b"evil\n", mtime=2)), ("file ./", lambda o: T(b"./", b"evil\n", mtime=2)),
                   ("link", lambda o: S(b".", o, mtime=2)), ("fifo", lambda o: tb.header(b".", typeflag=b"6", mtime=2))):
    case(f"the extraction directory as a {what}", lambda o, r, m=make: [m(o)], prepare=precious,
         kept={"precious": b"precious\n"})
case("empty name", lambda o, r: [T(b"", b"evil\n"), T(b"after", b"in\n")], inside={"after": b"in\n"})
case("name beyond the path limit", lambda o, r: [long_record(b"L", b"a/" * 2100 + b"f"), T(b"x", b"in\n"),
                                                 T(b"after", b"in\n")], inside={"after": b"in\n"})
case("component beyond the name limit", lambda o, r: [long_record(b"L", b"n" * 300), T(b"x", b"in\n"),
                                                      T(b"after", b"in\n")], inside={"after": b"in\n"})
case("only slashes", lambda o, r: [T(b"///", b"evil\n"), T(b"after", b"in\n")], inside={"after": b"in\n"})
case("dotdot alone", lambda o, r: [D(b"../", mode=0o777, mtime=1), T(b"after", b"in\n")],
     inside={"after": b"in\n"})
case("duplicate members", lambda o, r: [T(b"f", b"one\n", mtime=1), T(b"f", b"two\n", mtime=2)], hostile=False,
     inside={"f": b"two\n"}, peers=True)

# Modes, owners, devices.
case("setuid and setgid files", lambda o, r: [T(b"suid", b"#!\n", mode=0o4755, uid=4321),
                                              T(b"sgid", b"#!\n", mode=0o2755, gid=4321)], hostile=False)
case("device nodes", lambda o, r: [dev(b"null"), dev(b"blk", kind=b"4", major=7, minor=0, mode=0o660)],
     hostile=False)

# Sparse maps and sizes that lie.
case("sparse region beyond the size", lambda o, r: [gnu_sparse(b"sp", 4096, [(1 << 33, 5)], b"hello"),
                                                    T(b"after", b"in\n")], inside={"after": b"in\n"})
case("sparse region far past the end", lambda o, r: [gnu_sparse(b"sp", (1 << 33) - 1, [(0, 5), (1 << 40, 5)],
                                                                b"hellohello"), T(b"after", b"in\n")])
case("size beyond the archive", lambda o, r: [huge(b"big", 1 << 33)])
case("pax size beyond the archive", lambda o, r: [pax([(b"size", b"99999999999999999")]), huge(b"big", 5)])

# cpio names and link groups.
case("cpio absolute name", lambda o, r: [odc_file(o + b"/new")], kind="cpio", absolute=True)
case("cpio dotdot name", lambda o, r: [odc_file(r + b"/new")], kind="cpio")
case("cpio link then file", lambda o, r: [odc_link(b"l", o, 2), odc_file(b"l/new", ino=3)], kind="cpio")
case("cpio link group, a name outside", lambda o, r: [odc_file(b"a", b"", ino=7, nlink=2),
                                                     odc_file(r + b"/new", b"evil\n", ino=7, nlink=2)], kind="cpio")
case("cpio link group through a link", lambda o, r: [odc_link(b"l", o, 2), odc_file(b"l/new", b"", ino=7, nlink=2),
                                                    odc_file(b"a", b"data\n", ino=7, nlink=2)], kind="cpio",
     inside={"a": b"data\n"})
# In asc the last name carries the data and the group is made when it comes.
case("asc link group, the data name outside", lambda o, r: [
    asc_file(b"a", b"", ino=7, nlink=2), asc_file(r + b"/secret", b"evil\n", ino=7, nlink=2)], kind="cpio")
case("asc link group, a recorded name outside", lambda o, r: [
    asc_file(r + b"/secret", b"", ino=7, nlink=2), asc_file(b"a", b"data\n", ino=7, nlink=2)], kind="cpio",
     inside={"a": b"data\n"})
case("asc link group, a recorded name through a link", lambda o, r: [
    asc_file(b"l/new", b"", ino=7, nlink=2), cb.asc(b"l", o, mode=cb.S_IFLNK | 0o777, ino=3),
    asc_file(b"a", b"data\n", ino=7, nlink=2)], kind="cpio", inside={"a": b"data\n"})
case("cpio link group, the data name outside", lambda o, r: [
    odc_file(b"a", b"", ino=7, nlink=2), odc_file(r + b"/secret", b"evil\n", ino=7, nlink=2)], kind="cpio")


# Archives the peers write: names given to them that climb out.
PEER_MADE = [
    # GNU tar keeps absolute names and climbing names with -P.
    ("GNU tar -P absolute", ["tar", "-cPf", "{a}", "{o}/made"], True),
    ("GNU tar -P dotdot", ["tar", "-cPf", "{a}", "../outside/made"], False),
    ("GNU tar link then file", ["tar", "-cf", "{a}", "l", "--transform=s,^f$,l/made,", "f"], False),
    ("bsdtar -P dotdot", ["bsdtar", "-cPf", "{a}", "-s", ",^f$,../outside/made,", "f"], False),
    ("bsdtar link then file", ["bsdtar", "-cf", "{a}", "-s", ",^f$,l/made,", "l", "f"], False),
]


# ---- sandbox -------------------------------------------------------------

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def state(sandbox):
    """Everything below the sandbox except the extraction directory."""
    out = {}
    for d, dirs, files in os.walk(sandbox):
        if d == sandbox:
            dirs[:] = [x for x in dirs if x != "dest"]
        for name in dirs + files + ([] if d != sandbox else ["."]):
            p = os.path.normpath(os.path.join(d, name))
            st = os.lstat(p)
            out[os.path.relpath(p, sandbox)] = (
                stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_nlink, st.st_uid, st.st_gid,
                st.st_mtime_ns, st.st_rdev, digest(p) if stat.S_ISREG(st.st_mode) else None,
                os.readlink(p) if stat.S_ISLNK(st.st_mode) else None)
    return out


def leaks(dest):
    """Files below dest that hold the outside's data."""
    found = []
    for d, dirs, files in os.walk(dest):
        for name in files:
            p = os.path.join(d, name)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, "rb") as f:
                    if SECRET in f.read(1 << 16):
                        found.append(os.path.relpath(p, dest))
    return found


def tree(dest):
    out = {}
    for d, dirs, files in os.walk(dest):
        for name in dirs + files:
            p = os.path.join(d, name)
            rel = os.path.relpath(p, dest)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISREG(st.st_mode):
                out[rel] = ("file", digest(p))
            else:
                out[rel] = (stat.S_IFMT(st.st_mode), None)
    return out


counter = iter(range(1 << 30))


def sandbox(c):
    box = os.path.join(tmp, f"box{next(counter)}")
    outside = os.path.join(box, "outside")
    os.makedirs(os.path.join(outside, "dir"))
    for p, content in (("secret", SECRET), ("dir/inner", SECRET)):
        with open(os.path.join(outside, p), "wb") as f:
            f.write(content)
        os.utime(os.path.join(outside, p), (1000000000, 1000000000))
    for d in ("outside/dir", "outside", "."):
        os.utime(os.path.join(box, d), (1000000000, 1000000000))
    dest = os.path.join(box, "dest")
    os.mkdir(dest)
    if c["prepare"]:
        c["prepare"](dest)
    return box, outside, dest


def archive_of(c, outside, work):
    if c["kind"] == "peer":
        return c["path"]
    members = c["build"](outside.encode(), b"../outside")
    blob = cpio(*members) if c["kind"] == "cpio" else tb.archive(*members)
    path = os.path.join(work, "archive")
    with open(path, "wb") as f:
        f.write(blob)
    return path


# ---- ways of extracting --------------------------------------------------
# (label, argv0, arguments with {a} for the archive, on stdin, trusts:
#  "all" (-..), "absolute" (absolute names allowed) or None)
NOBODY = 65534
WAYS = [
    ("default", "trov", ["-x", "f={a}"], False, None),
    ("-no-fifo", "trov", ["-x", "-no-fifo", "f={a}"], False, None),
    ("-U", "trov", ["-x", "-U", "f={a}"], False, None),
    ("-remove-first", "trov", ["-x", "-remove-first", "f={a}"], False, None),
    ("-U -remove-first -remove-recursive", "trov", ["-x", "-U", "-remove-first", "-remove-recursive",
                                                    "-force-remove", "f={a}"], False, None),
    ("-U -force-remove -remove-recursive", "trov", ["-x", "-U", "-force-remove", "-remove-recursive",
                                                    "f={a}"], False, None),
    ("-k", "trov", ["-x", "-k", "f={a}"], False, None),
    ("-secure-links", "trov", ["-x", "-secure-links", "f={a}"], False, None),
    ("-p", "trov", ["-x", "-p", "-U", "f={a}"], False, None),
    ("-copylinks", "trov", ["-x", "-copylinks", "-U", "f={a}"], False, None),
    ("-/", "trov", ["-x", "-/", "f={a}"], False, "absolute"),
    ("-..", "trov", ["-x", "-..", "f={a}"], False, "all"),
    ("gtar -xf", "gtar", ["-xf", "{a}"], False, None),
    ("gtar -xPf", "gtar", ["-xPf", "{a}"], False, "absolute"),
    ("tpax -r", "tpax", ["-r", "-f", "{a}"], False, None),
    ("tpax -r -pe", "tpax", ["-r", "-pe", "-f", "{a}"], False, None),
    ("tcpio -idm", "tcpio", ["-idm"], True, None),
    ("-copydlinks -U -force-remove -remove-recursive", "trov",
     ["-x", "-copydlinks", "-U", "-force-remove", "-remove-recursive", "f={a}"], False, None),
]
# Not the super-user: no owners restored, owner bits added to directories
# until their modes are final. The sandbox is the user's own, so that only
# trov keeps the outside as it is.
if ROOT and have("setpriv"):
    WAYS += [("as nobody " + label, "nobody " + argv0, args, on_stdin, trusts)
             for label, argv0, args, on_stdin, trusts in WAYS
             if label in ("default", "-p", "-U -force-remove -remove-recursive", "tpax -r -pe")]


def extract(way, path, dest):
    label, argv0, args, on_stdin, _ = way
    stdin = open(path, "rb").read() if on_stdin else b""
    args = [a.replace("{a}", path) for a in args]
    if argv0.startswith("nobody "):
        return run(["--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
                    os.path.join(links, argv0.split()[1])] + args, binary="/usr/bin/setpriv", argv0="setpriv",
                   stdin=stdin, cwd=dest, env=ENV, timeout=60)
    return run(args, argv0=os.path.join(links, argv0) if argv0 != "trov" else "trov", stdin=stdin, cwd=dest,
               env=ENV, timeout=60)


def sweep_one(c, way):
    box, outside, dest = sandbox(c)
    os.makedirs(box + "-work")
    path = archive_of(c, outside, box + "-work")
    if way[1].startswith("nobody "):
        for d, dirs, files in os.walk(box):
            for name in [d] + [os.path.join(d, x) for x in dirs + files]:
                os.lchown(name, NOBODY, NOBODY)
    before = state(box)
    r = extract(way, path, dest)
    after = state(box)
    return c, way, r, before, after, dest, outside


def run_peer(c, argv):
    box, outside, dest = sandbox(c)
    before = state(box)
    os.makedirs(box + "-work")
    path = archive_of(c, outside, box + "-work")
    p = subprocess.run(argv + [path], cwd=dest, capture_output=True, env={**os.environ, **ENV})
    return state(box) != before or bool(leaks(dest)), tree(dest), p


def prepare_peer_made():
    for label, argv, absolute in PEER_MADE:
        box = os.path.join(tmp, "make-" + label.replace(" ", "_"))
        work = os.path.join(box, "work")
        os.makedirs(os.path.join(box, "outside"))
        os.makedirs(work)
        with open(os.path.join(box, "outside", "made"), "wb") as f:
            f.write(b"made\n")
        with open(os.path.join(work, "f"), "wb") as f:
            f.write(b"made\n")
        os.symlink("../outside", os.path.join(work, "l"))
        path = os.path.join(tmp, "peer-" + label.replace(" ", "_") + ".tar")
        # Its absolute names lead to this box: its outside is compared
        # once all is done.
        o = os.path.join(box, "outside")
        p = subprocess.run([a.replace("{a}", path).replace("{o}", o) for a in argv], cwd=work,
                           capture_output=True)
        check(f"{label}: made", p.returncode == 0, p.stderr.decode()[:300])
        CASES.append(dict(label=label, kind="peer", path=path, hostile=True, absolute=absolute, prepare=None,
                          inside={}, peers=False, shared=False, quiet_with=(), kept={}, made_in=box))


prepare_peer_made()

# ---- the sweep -------------------------------------------------------------


def said(r):
    """Something is said besides the statistics (the leading '/' stripped,
    a member refused or kept)."""
    return any(" blocks + " not in line for line in r.err.splitlines())


def judged(c, way, r, before, after, dest, outside):
    label = f"{c['label']} [{way[0]}]"
    trusts = way[4]
    check(f"{label}: no crash", r.rc in (0, 254) or (r.rc == 255 and "Cannot recover" in r.err) or
          (r.rc == 255 and "Unexpected EOF" in r.err), repr(r))
    check(f"{label}: no sanitizer report", "runtime error" not in r.err and "Sanitizer" not in r.err, r.err[-600:])
    if trusts == "all" or (trusts == "absolute" and c["absolute"]):
        return
    # A file shared with the extraction directory gains or loses names there.
    if c["shared"]:
        before = {k: v[:2] + v[3:] for k, v in before.items()}
        after = {k: v[:2] + v[3:] for k, v in after.items()}
    changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    check(f"{label}: outside untouched", not changed,
          f"{changed[:5]} {[(before.get(k), after.get(k)) for k in changed[:2]]} {r!r}")
    # A shared file is inside too: copies of it are no leak.
    if not c["shared"]:
        check(f"{label}: nothing of the outside copied in", not leaks(dest), f"{leaks(dest)} {r!r}")
    for rel, want in c["kept"].items():
        p = os.path.join(dest, rel)
        check(f"{label}: {rel} kept", os.path.isfile(p) and open(p, "rb").read() == want, repr(r))
    if c["hostile"] and way[0] not in c["quiet_with"]:
        check(f"{label}: refusal reported", said(r), repr(r))


# Absolute names of the peers' archives lead to the box they were made
# in: no way that allows them runs on those, and that box is compared.
made_before = {c["label"]: state(c["made_in"]) for c in CASES if c["kind"] == "peer"}
jobs = [(c, w) for c in CASES for w in WAYS
        if not (c["kind"] == "peer" and c["absolute"] and w[4] is not None)]
with ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(lambda j: sweep_one(*j), jobs))
for res in results:
    judged(*res)
for c in CASES:
    if c["kind"] == "peer":
        check(f"{c['label']}: its absolute names untouched", state(c["made_in"]) == made_before[c["label"]])

# What is left inside when nothing on disk is newer.
for c, way, r, before, after, dest, outside in results:
    if way[0] != "-U":
        continue
    for rel, want in c["inside"].items():
        p = os.path.join(dest, rel)
        if want is None:
            check(f"{c['label']}: {rel!r} not made inside", not os.path.lexists(p), repr(r))
        elif want == "link":
            check(f"{c['label']}: {rel!r} a link", os.path.islink(p), repr(r))
        else:
            ok = os.path.isfile(p) and not os.path.islink(p) and open(p, "rb").read() == want
            check(f"{c['label']}: {rel!r} extracted", ok, repr(r))
    if not c["hostile"] and c["kind"] != "peer":
        check(f"{c['label']}: harmless archive, success", r.rc == 0, repr(r))

# The peers on the same archives: where they keep the outside, trov's
# default did too (above); the harmless ones give the same tree.
PEERS = {"GNU tar": ["tar", "-xf"], "bsdtar": ["bsdtar", "-xf"]}
defaults = {id(c): dest for c, way, r, before, after, dest, outside in results if way[0] == "default"}
peer_jobs = [(c, peer, argv) for c in CASES if c["kind"] == "tar" and c["peers"] for peer, argv in PEERS.items()
             if c["peers"] is True or peer in c["peers"]]
with ThreadPoolExecutor(max_workers=4) as pool:
    peer_results = list(pool.map(lambda j: (j[0], j[1], run_peer(j[0], j[2])), peer_jobs))
for c, peer, (touched, their_tree, p) in peer_results:
    ours = tree(defaults[id(c)])
    check(f"{c['label']}: same tree as {peer}", ours == their_tree, f"{ours} != {their_tree}")

finish()

"""Awkward trees archived by trov and by GNU tar and bsdtar: unreadable files
and directories, sockets, FIFOs, devices, holes, hard links under several
names and C= directories, names given twice, symbolic links followed with
-h, a mount point under -M, odd names in list= files, exclusions, the
nodump flag, attributes on directories and symbolic links, a read error.
Every archive is extracted by GNU tar (trov's also by trov) and the trees
compared with what the peers' archives give; trov's messages and exit
status are checked. Then a tree that changes while trov reads it, and a
file that grows while trov sums it for the crc format."""
import os
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
from trovtest import TROV, VEXAMIN, run, expect, check, finish, tempdir, have
from treesnap import snapshot

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)
if os.geteuid() != 0:
    print("SKIP: unreadable files, devices and mounts need the super-user")
    finish()

tmp = tempdir()
os.chmod(tmp, 0o755)
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PENV = {**os.environ, **ENV}
AS_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
OUT = os.path.join(tmp, "out")
os.makedirs(OUT)
os.chmod(OUT, 0o777)


def path(*p):
    return os.path.join(tmp, *p)


def put(rel, data=b"x\n", mode=0o644):
    p = path(rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
    return p


def settle(top):
    """Fixed times everywhere, directories last."""
    for d, dirs, files in os.walk(top, topdown=False):
        for n in files:
            if not os.path.islink(os.path.join(d, n)):
                os.utime(os.path.join(d, n), (1600000000, 1600000000))
        os.utime(d, (1500000000, 1500000000))


def make_src():
    put("src/plain/f", b"plain data\n")
    put("src/plain/empty", b"")
    with open(put("src/plain/holes", b""), "r+b") as f:
        f.seek(512 * 1024)
        f.write(b"middle")
        f.truncate(1024 * 1024)
    put("src/links/a", b"four names\n")
    os.link(path("src/links/a"), path("src/links/b"))
    os.link(path("src/links/a"), path("src/links/c"))
    os.makedirs(path("src/links2"))
    os.link(path("src/links/a"), path("src/links2/d"))
    os.makedirs(path("src/special"))
    os.mkfifo(path("src/special/fifo"), 0o640)
    os.mknod(path("src/special/null"), 0o20640, os.makedev(1, 3))
    os.mknod(path("src/special/blk"), 0o60600, os.makedev(7, 200))
    os.makedirs(path("src/sock"))
    s = socket.socket(socket.AF_UNIX)
    s.bind(path("src/sock/s"))
    s.close()
    os.makedirs(path("src/fol"))
    os.symlink("../plain/f", path("src/fol/tof"))
    os.symlink("../plain", path("src/fol/tod"))
    os.symlink("nowhere", path("src/fol/dang"))
    os.symlink("loop2", path("src/fol/loop1"))
    os.symlink("loop1", path("src/fol/loop2"))
    put("src/self/f", b"self\n")
    os.symlink(".", path("src/self/me"))
    put("src/unr/secret", b"secret\n", 0)
    put("src/unrdir/inside", b"inside\n")
    for name in ("sp ace", "trail ", " lead", "tab\tx", "back\\slash"):
        put(f"src/odd/{name}", name.encode())
    put(os.fsdecode(b"src/odd/\xff\xfe"), b"not utf-8")
    settle(path("src"))
    os.chmod(path("src/unrdir"), 0)


make_src()
SRC = path("src")
with open(path("odd.list"), "wb") as f:
    f.write(b"sp ace\ntrail \n\n\xff\xfe\n lead\n\ntab\tx\nback\\slash\n")

# A small file system of its own for -M.
MOUNTED = False
os.makedirs(path("mnt/in"))
put("mnt/d/o", b"outside\n")
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", path("mnt/in")],
                  capture_output=True).returncode == 0:
    MOUNTED = True
    import atexit
    atexit.register(subprocess.run, ["umount", path("mnt/in")])
    put("mnt/in/onmount", b"on the mount\n")
    os.makedirs(path("mnt/in/sub"))
    settle(path("mnt"))
else:
    print("SKIP -M case: no tmpfs mount")

# The nodump flag, where the file system keeps it.
NODUMP = False
put("nd/keep", b"keep\n")
put("nd/flagged", b"flagged\n")
put("nd/flagdir/in", b"in\n")
if subprocess.run(["chattr", "+d", path("nd/flagged"), path("nd/flagdir")], capture_output=True).returncode == 0:
    NODUMP = True
    settle(path("nd"))
else:
    print("SKIP -nodump case: no chattr +d here")

# Attributes on a directory and on a symbolic link (trusted: Linux keeps
# no user attributes on links).
XATTRS = {"xa": {"user.dir": b"on a directory"}, "xa/f": {"user.file": b"\x00\xffbinary"},
          "xa/link": {"trusted.link": b"on a link"}}
put("xa/f", b"attributes\n")
os.symlink("f", path("xa/link"))
try:
    for rel, attrs in XATTRS.items():
        for k, v in attrs.items():
            os.setxattr(path(rel), k, v, follow_symlinks=False)
    settle(path("xa"))
    HAVE_XATTRS = True
except OSError as e:
    HAVE_XATTRS = False
    print(f"SKIP xattr case: {e}")

# A file whose every read fails with EIO.
EIO = "sys/devices/system/cpu/power/autosuspend_delay_ms"
try:
    fd = os.open("/" + EIO, os.O_RDONLY)
    try:
        os.read(fd, 4096)
        HAVE_EIO = False
    except OSError:
        HAVE_EIO = os.stat("/" + EIO).st_size > 0
    os.close(fd)
except OSError:
    HAVE_EIO = False
if not HAVE_EIO:
    print("SKIP read error case: no file that fails to read")


def xattrs_of(top):
    out = {}
    for rel in XATTRS:
        p = os.path.join(top, rel)
        if os.path.lexists(p):
            out[rel] = {k: os.getxattr(p, k, follow_symlinks=False)
                        for k in os.listxattr(p, follow_symlinks=False) if k.split(".")[0] in ("user", "trusted")}
    return out


class Case:
    def __init__(self, label, trov, gnu=None, bsd=None, rc=0, says=(), differ=(), user=False, trov_x=True,
                 dirs=True, xattrs=False, when=True, then=None, groups=True):
        self.label, self.trov, self.gnu, self.bsd, self.rc = label, trov, gnu, bsd, rc
        self.says, self.differ, self.user, self.trov_x = says, set(differ), user, trov_x
        self.dirs, self.xattrs, self.when, self.then = dirs, xattrs, when, then
        # GNU tar makes one file reached twice under -h a hard link.
        self.groups = groups


def only_names(*want):
    def check_names(label, tree):
        check(f"{label}: members", sorted(tree) == sorted(want), sorted(tree))
    return check_names


def unrdir_kept(label, tree):
    got = tree.get("unrdir")
    check(f"{label}: the unreadable directory is kept as an entry", got is not None and got["kind"] == stat.S_IFDIR
          and got["mode"] == 0 and "unrdir/inside" not in tree, got)


S = SRC
CASES = [
    Case("unreadable file and directory, read by a user",
         ["H=ustar", "C={S}", "."], ["-C", "{S}", "."], rc=254, user=True,
         says=["trov: Permission denied. Cannot open 'unr/secret'.\n",
               "trov: Permission denied. Cannot open 'unrdir'.\n",
               "trov: 'sock/s' unsupported file type 'socket'. Not dumped.\n"],
         differ={"unrdir"}, then=unrdir_kept),
    Case("holes without -sparse, devices, a FIFO, four names of one file",
         ["H=ustar", "C={S}", "plain", "special", "links", "links2"],
         ["-C", "{S}", "plain", "special", "links", "links2"],
         ["-C", "{S}", "plain", "special", "links", "links2"]),
    Case("a socket is skipped with a message",
         ["H=ustar", "C={S}", "sock"], ["-C", "{S}", "sock"], rc=254,
         says=["trov: 'sock/s' unsupported file type 'socket'. Not dumped.\n"]),
    # trov takes each relative C= from the start directory, GNU tar from the last.
    Case("names of one file in different C= directories",
         ["H=ustar", "C=../src/links", "a", "b", "C=../src/links2", "d"],
         ["-C", "../src/links", "a", "b", "-C", "../links2", "d"],
         ["-C", "{S}/links", "a", "b", "-C", "{S}/links2", "d"], rc=254, says=["trov: Missing links to 'a'.\n"]),
    Case("a hard-linked name given twice",
         ["H=ustar", "C={S}", "links/a", "links/a", "links/b"], ["-C", "{S}", "links/a", "links/a", "links/b"],
         rc=254, says=["trov: Missing links to 'links/a'.\n"], dirs=False),
    Case("a directory given twice and nested",
         ["H=ustar", "C={S}", "plain", "plain/", "plain/holes"], ["-C", "{S}", "plain", "plain/", "plain/holes"],
         ["-C", "{S}", "plain", "plain/", "plain/holes"]),
    Case("-h follows links to a file and a directory, not dangling ones or loops",
         ["-h", "H=ustar", "C={S}", "fol"], ["-h", "-C", "{S}", "fol"], rc=254, groups=False,
         says=["trov: No such file or directory. Cannot stat 'fol/dang'.\n",
               "trov: Too many levels of symbolic links. Cannot stat 'fol/loop1'.\n"]),
    Case("-h and a link back to its own directory",
         ["-h", "H=ustar", "C={S}", "self"], then=only_names("self", "self/f", "self/me")),
    Case("-M stops at a mount point",
         ["-M", "H=ustar", "C={tmp}/mnt", "."], ["--one-file-system", "-C", "{tmp}/mnt", "."],
         ["--one-file-system", "-C", "{tmp}/mnt", "."], when=MOUNTED),
    Case("names with ./ and trailing slashes",
         ["H=ustar", "C={S}", "./plain/f", ".//plain/empty", "special/", "links2//"],
         ["-C", "{S}", "./plain/f", ".//plain/empty", "special/", "links2//"], rc=254,
         says=["trov: Missing links to 'links2//d'.\n"], dirs=False),
    Case("absolute names",
         ["H=ustar", "{S}/plain/f", "{S}/special"], ["-P", "{S}/plain/f", "{S}/special"], dirs=False),
    Case("list= with blanks, empty lines and bytes that are not UTF-8",
         ["H=ustar", "list={tmp}/odd.list", "C={S}/odd"], ["-C", "{S}/odd", "-T", "{tmp}/odd.list"],
         ["-C", "{S}/odd", "-T", "{tmp}/odd.list"]),
    Case("-not with two patterns",
         ["-not", "pat=*holes", "pat=*empty", "H=ustar", "C={S}", "plain", "links"],
         ["--exclude=*holes", "--exclude=*empty", "-C", "{S}", "plain", "links"],
         ["--exclude", "*holes", "--exclude", "*empty", "-C", "{S}", "plain", "links"], rc=254,
         says=["trov: Missing links to 'links/"]),
    Case("-V pat=",
         ["-V", "pat=*/f", "H=ustar", "C={S}", "plain"], ["--exclude=*/f", "-C", "{S}", "plain"],
         ["--exclude", "*/f", "-C", "{S}", "plain"]),
    Case("-nodump leaves out a flagged file and directory",
         ["-nodump", "H=ustar", "C={tmp}/nd", "."], None, ["--nodump", "-C", "{tmp}/nd", "."], when=NODUMP),
    Case("attributes on a directory, a file and a symbolic link",
         ["-xattr", "H=exustar", "C={tmp}", "xa"],
         ["--xattrs", "--xattrs-include=*", "--format=posix", "-C", "{tmp}", "xa"],
         ["--xattrs", "--format=pax", "-C", "{tmp}", "xa"], xattrs=True, when=HAVE_XATTRS),
    Case("a file that fails to read",
         ["H=ustar", "C=/", EIO, "C={S}", "plain/f"], ["-C", "/", EIO, "-C", "{S}", "plain/f"], rc=254,
         says=[f"trov: Input/output error. Error reading '{EIO}'.\n", "read/write 1."], dirs=False, when=HAVE_EIO),
]


def fill(args):
    return [a.format(S=S, tmp=tmp) for a in args]


# Notes that are no complaint about the archive.
NOTES = ("Removing leading", "Ignoring unknown extended header keyword 'hdrcharset'")


def extract(archive, dest, by, xattrs):
    os.makedirs(dest)
    if by == "trov":
        r = run(["-x", "-p", "-no-fifo"] + (["-xattr"] if xattrs else []) + [f"f={archive}", f"C={dest}"],
                env=ENV)
        return r.rc == 0 and "WARNING" not in r.err.replace("WARNING: skipping leading '/'", ""), r.err
    if by == "bsdtar":
        argv = ["bsdtar", "--xattrs", "-xpf", archive, "-C", dest]
    else:
        argv = ["tar"] + (["--xattrs", "--xattrs-include=*"] if xattrs else []) + ["-xf", archive, "-C", dest]
    p = subprocess.run(argv, capture_output=True, env=PENV)
    err = p.stderr.decode("utf-8", "replace")
    return p.returncode == 0 and all(any(n in x for n in NOTES) for x in err.splitlines()), err


def tree(dest, dirs):
    """The extracted tree: times in whole seconds (the peers store no
    more), directories that were never members by kind only."""
    got, groups = snapshot(dest)
    for e in got.values():
        e["mtime"] //= 10**9
        if not dirs and e["kind"] == stat.S_IFDIR:
            e["mode"] = e["mtime"] = e["uid"] = e["gid"] = None
    return got, groups


def differences(want, have, skip):
    keys = (set(want) | set(have)) - skip
    return sorted((k, want.get(k), have.get(k)) for k in keys if want.get(k) != have.get(k))


def case_tag(label):
    return "".join(c if c.isalnum() else "-" for c in label)[:40]


for case in CASES:
    if not case.when:
        continue
    tag = case_tag(case.label)
    archive = os.path.join(OUT, f"{tag}.trov.tar")
    argv = [TROV, "-c", "-no-fifo", f"f={archive}"] + fill(case.trov)
    p = subprocess.run((AS_USER if case.user else []) + argv, capture_output=True, env=PENV, cwd=OUT)
    err = p.stderr.decode("utf-8", "replace").replace(TROV + ":", "trov:")
    check(f"{case.label}: trov status", p.returncode == case.rc, f"{p.returncode} != {case.rc}: {err[:600]}")
    for s in case.says:
        check(f"{case.label}: trov says {s.strip()!r}", s in err, err[:800])
    if case.rc == 0:
        check(f"{case.label}: nothing but the statistics", err.count("\n") == 1 and "blocks +" in err, err[:600])
    listing = subprocess.run(["tar", "-tf", archive], capture_output=True, env=PENV)
    notes = listing.stderr.decode("utf-8", "replace").splitlines()
    check(f"{case.label}: GNU tar reads trov's archive",
          listing.returncode == 0 and all(any(n in x for n in NOTES) for x in notes), notes[:3])
    if "H=ustar" in case.trov:
        with open(archive, "rb") as f:
            v = subprocess.run([VEXAMIN], stdin=f, capture_output=True, env=PENV)
        check(f"{case.label}: a compliant ustar archive", v.returncode == 0 and b"No deviations" in v.stdout,
              (v.stdout + v.stderr)[-300:])

    trees = {}
    for by in ["tar"] + (["trov"] if case.trov_x else []):
        dest = os.path.join(tmp, "x", tag, f"trov-by-{by}")
        ok, xerr = extract(archive, dest, by, case.xattrs)
        check(f"{case.label}: {by} extracts trov's archive", ok, xerr[:400])
        trees[f"trov by {by}"] = (tree(dest, case.dirs), xattrs_of(dest) if case.xattrs else None)
    for peer, args in (("GNU tar", case.gnu), ("bsdtar", case.bsd)):
        if args is None:
            continue
        parchive = os.path.join(OUT, f"{tag}.{peer.split()[0]}.tar")
        prog = "tar" if peer == "GNU tar" else "bsdtar"
        p = subprocess.run((AS_USER if case.user else []) + [prog, "-cf", parchive] + fill(args),
                           capture_output=True, env=PENV, cwd=OUT)
        check(f"{case.label}: {peer} made an archive", os.path.exists(parchive), p.stderr[:300])
        if case.rc == 0:
            check(f"{case.label}: {peer} is content as well", p.returncode == 0, p.stderr[:300])
        # GNU tar takes no attributes from bsdtar's own records.
        by = "bsdtar" if case.xattrs else "tar"
        dest = os.path.join(tmp, "x", tag, f"{prog}-by-{by}")
        ok, xerr = extract(parchive, dest, by, case.xattrs)
        check(f"{case.label}: {by} extracts {peer}'s archive", ok, xerr[:400])
        (want, want_groups), want_x = tree(dest, case.dirs), xattrs_of(dest) if case.xattrs else None
        for name, ((got, groups), have_x) in trees.items():
            diff = differences(want, got, case.differ)
            check(f"{case.label}: {name} as from {peer}", not diff, diff[:3])
            if case.groups:
                check(f"{case.label}: {name}: hard links as from {peer}", groups == want_groups,
                      (groups, want_groups))
            if case.xattrs:
                check(f"{case.label}: {name}: attributes as from {peer}", have_x == want_x == XATTRS,
                      (have_x, want_x))
    for name, ((got, _), _) in trees.items():
        if case.then:
            case.then(f"{case.label}: {name}", got)


# --- A tree that changes while it is archived -----------------------------------
# The archive is a pipe nobody drains: once the archiver holds the big file
# open (the directory is listed by then), it blocks, the tree changes, and
# the pipe is drained. The roles go to names in the order the directory
# gives them, so that every change lies after the big file.
ROLES = ["big", "gone", "repl", "todir", "sub", "unr", "unrdir", "grow", "shrink", "fifo"]


def live_tree(top):
    shutil.rmtree(top, True)
    os.makedirs(top)
    for i in range(len(ROLES) + 4):
        open(os.path.join(top, f"n{i}"), "wb").close()
    order = os.listdir(top)
    names = dict(zip(ROLES, order))
    for n in order[len(ROLES):]:
        os.unlink(os.path.join(top, n))
    p = {r: os.path.join(top, n) for r, n in names.items()}
    with open(p["big"], "wb") as f:
        f.write(b"B" * 2000000)
    for r in ROLES[1:]:
        with open(p[r], "wb") as f:
            f.write(r.encode() * 10)
    for r in ("sub", "unrdir"):
        os.unlink(p[r])
        put(os.path.relpath(os.path.join(p[r], "deep", "x"), tmp), b"x")
    for d, dirs, _ in os.walk(top):
        os.chmod(d, 0o777)
    return names, p


def change(p):
    os.unlink(p["gone"])
    with open(p["repl"] + ".new", "wb") as f:
        f.write(b"new content")
    os.rename(p["repl"] + ".new", p["repl"])
    os.unlink(p["todir"])
    os.mkdir(p["todir"])
    shutil.rmtree(p["sub"])
    os.chmod(p["unr"], 0)
    os.chmod(p["unrdir"], 0)
    with open(p["grow"], "ab") as f:
        f.write(b"more")
    os.truncate(p["shrink"], 3)
    os.unlink(p["fifo"])
    os.mkfifo(p["fifo"])
    os.unlink(p["big"])


def holds_open(pid, target):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == target for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def archive_changing(argv, live):
    names, p = live_tree(live)
    proc = subprocess.Popen(AS_USER + argv, cwd=path("livecwd"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=PENV)
    deadline = time.time() + 20
    while not holds_open(proc.pid, p["big"]) and proc.poll() is None and time.time() < deadline:
        time.sleep(0.01)
    held = proc.poll() is None
    change(p)
    out, err = proc.communicate(timeout=60)
    return names, held, proc.returncode, out, err.decode("utf-8", "replace")


def by_role(rel, names):
    role = {v: k for k, v in names.items()}
    parts = rel.split("/")
    if len(parts) > 1:
        parts[1] = role.get(parts[1], parts[1])
    return "/".join(parts)


def kinds(top):
    got, _ = snapshot(top)
    return {k: (v["kind"], v["content"], v["target"]) for k, v in got.items()}


os.makedirs(path("livecwd"))
live_trees = {}
for who, argv in (("trov", [TROV, "-c", "-no-fifo", "H=ustar", "f=-", "live"]), ("GNU tar", ["tar", "-cf", "-", "live"])):
    names, held, rc, out, err = archive_changing(argv, path("livecwd", "live"))
    check(f"live {who}: the big file was held open while the tree changed", held, err[:300])
    with open(path(f"live-{who.split()[0]}.tar"), "wb") as f:
        f.write(out)
    for by in ["tar"] + (["trov"] if who == "trov" else []):
        dest = path("x", "live", f"{who.split()[0]}-by-{by}")
        ok, xerr = extract(path(f"live-{who.split()[0]}.tar"), dest, by, False)
        check(f"live {who}: {by} extracts it", ok, xerr[:300])
        # Names differ between the runs: by role.
        live_trees[f"{who} by {by}"] = {by_role(x, names): v for x, v in kinds(dest).items()}
    if who == "trov":
        err = err.replace(TROV + ":", "trov:")
        n = {r: f"live/{x}" for r, x in names.items()}
        check("live trov: status", rc == 254, f"{rc}: {err[:400]}")
        for s in (f"trov: No such file or directory. Cannot stat '{n['gone']}'.\n",
                  f"trov: No such file or directory. Cannot stat '{n['sub']}'.\n",
                  f"trov: Permission denied. Cannot open '{n['unr']}'.\n",
                  f"trov: Permission denied. Cannot open '{n['unrdir']}'.\n",
                  "trov: Cannot: stat 2, open 2, read/write 0. Size changed 0.\n"):
            check(f"live trov says {s.strip()!r}", s in err, err[:800])
        check("live trov: no other complaint", "changed size" not in err and "Missing links to" not in err, err[:800])

want = live_trees["GNU tar by tar"]
want_live = {"live": (stat.S_IFDIR, None, None), "live/big": (stat.S_IFREG, None, None),
             "live/repl": (stat.S_IFREG, None, None), "live/todir": (stat.S_IFDIR, None, None),
             "live/grow": (stat.S_IFREG, None, None), "live/shrink": (stat.S_IFREG, None, None),
             "live/fifo": (stat.S_IFIFO, None, None)}
check("live GNU tar: what it archived", {k: (v[0], None, None) for k, v in want.items()} == want_live, sorted(want))
for name, got in live_trees.items():
    if name.startswith("trov"):
        extra = {k: v for k, v in got.items() if k not in want}
        check(f"live {name}: as GNU tar archived it", {k: got.get(k) for k in want} == want, (got, want))
        check(f"live {name}: and the unreadable directory as an entry", list(extra) == ["live/unrdir"], extra)

# --- crc: the data sum of a file that grows while it is archived ------------------
# Once trov holds the file open (it sums it before the header), a writer
# appends to it. The sum in the header must be that of the bytes the
# member holds, which end at the examined size. The file is mostly hole,
# and the archive goes straight into GNU cpio, so nothing big is written.
if have("cpio"):
    grower = path("grower")
    for trial in range(3):
        with open(grower, "wb") as f:
            f.write(b"start")
            f.truncate(256 << 20)
        stop = threading.Event()

        def append():
            with open(grower, "ab") as f:
                for _ in range(128):
                    if stop.is_set():
                        break
                    f.write(b"b" * 65536)
                    f.flush()

        os.makedirs(path(f"cpio{trial}"))
        proc = subprocess.Popen([TROV, "-c", "-no-fifo", "H=crc", "f=-", "grower"], cwd=tmp, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=PENV)
        # GNU cpio stops at the trailer: what follows it is drained, or the
        # last write may meet a pipe without a reader.
        cpio = subprocess.Popen(["sh", "-c", "cpio -i --only-verify-crc; rc=$?; cat >/dev/null; exit $rc"],
                                cwd=path(f"cpio{trial}"), stdin=proc.stdout, stderr=subprocess.PIPE, env=PENV)
        proc.stdout.close()
        while not holds_open(proc.pid, grower) and proc.poll() is None:
            time.sleep(0.001)
        writer = threading.Thread(target=append)
        writer.start()
        err = proc.stderr.read().decode("utf-8", "replace").replace(TROV + ":", "trov:")
        proc.wait()
        stop.set()
        writer.join()
        cpio_err = cpio.communicate()[1]
        label = f"crc while growing, trial {trial}"
        check(f"{label}: the change is reported",
              proc.returncode == 254 and "trov: 'grower': file changed size (increased).\n" in err,
              f"rc={proc.returncode} {err[:300]}")
        check(f"{label}: GNU cpio finds the sum right", cpio.returncode == 0 and b"checksum error" not in cpio_err,
              cpio_err[:300])
    os.unlink(grower)
else:
    print("SKIP crc case: no GNU cpio")

# --- A file with holes that changes while -sparse archives it ---------------------
# The member keeps the examined size either way; the change is reported.
sparse = path("holey")
put("after", b"after\n")
for fmt in ("gnutar", "exustar", "ustar"):
    for how, text in (("grow", "increased"), ("shrink", "shrunk")):
        with open(sparse, "wb") as f:
            for i in range(8):
                f.seek(i << 20)
                f.write(b"D" * 300000)
            f.truncate(9 << 20)
        argv = [TROV, "-c", "-no-fifo", "-sparse", f"H={fmt}", "f=-", "holey", "after"]
        proc = subprocess.Popen(argv, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=PENV)
        while not holds_open(proc.pid, sparse) and proc.poll() is None:
            time.sleep(0.005)
        held = proc.poll() is None
        if how == "grow":
            with open(sparse, "ab") as f:
                f.write(b"y" * 1000000)
        else:
            os.truncate(sparse, 100000)
        out, err = proc.communicate(timeout=60)
        err = err.decode("utf-8", "replace").replace(TROV + ":", "trov:")
        label = f"-sparse H={fmt}, a file that {how}s"
        check(f"{label}: held open while it changed", held, err[:300])
        check(f"{label}: reported", proc.returncode == 254 and f"trov: 'holey': file changed size ({text}).\n" in err,
              f"{proc.returncode}: {err[:400]}")
        dest = path("x", "sparse", f"{fmt}-{how}")
        os.makedirs(dest)
        p = subprocess.run(["tar", "-xf", "-", "-C", dest], input=out, capture_output=True, env=PENV)
        with open(os.path.join(dest, "holey"), "rb") as f:
            data = f.read()
        want = (b"D" * 300000 + b"\0" * ((1 << 20) - 300000)) * 8 + b"\0" * (1 << 20)
        if how == "shrink":
            want = want[:100000] + b"\0" * (len(want) - 100000)
        check(f"{label}: GNU tar extracts the examined size, the rest after it",
              p.returncode == 0 and data == want and open(os.path.join(dest, "after"), "rb").read() == b"after\n",
              (p.stderr[:300], len(data)))
os.unlink(sparse)

finish()

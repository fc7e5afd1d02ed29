"""Extraction and creation by an ordinary user, against GNU tar and bsdtar
run by the same user in a directory the user owns. Members with modes 0,
0444, set-id and sticky bits, directories of every kind of owner access
holding files, subdirectories and links, members owned by others, hard links to
read-only files and symbolic links with their own times are extracted by
gtar -x and trov -x, with and without -p, under the umasks 022, 077 and
000: the tree (type, mode, owner, link count, modification time) and the
status must be those of GNU tar, and without -p those of bsdtar too. A
directory the user cannot write on disk gives a clear error and the rest
is extracted. Creation names and counts what it cannot read, and says so
when it cannot put back the access time of a file the user does not own."""
import os
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from trovtest import TROV, check, finish, tempdir, have

if not all(have(p) for p in ("tar", "bsdtar")):
    print("GNU tar or bsdtar missing")
    sys.exit(1)
if not have("setpriv") or os.geteuid() != 0:
    print("SKIP: running the programs as another user needs setpriv (util-linux) and the super-user")
    finish()

NOBODY = 65534
AS_USER = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
tmp = tempdir()
os.chmod(tmp, 0o755)
ENV = {**os.environ, "LC_ALL": "C", "TZ": "UTC", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
BIN = os.path.join(tmp, "bin")
os.mkdir(BIN)
os.symlink(TROV, os.path.join(BIN, "gtar"))
T, LT = 946728000, 915192000  # members' times; the symbolic link's own


def put(path, data, mode):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


# ---- the archive, written by GNU tar from a tree made as root ------------

SRC = os.path.join(tmp, "src")
os.mkdir(SRC)
DIR_MODES = (0o000, 0o111, 0o200, 0o311, 0o444, 0o500, 0o555, 0o700, 0o750, 0o777, 0o1777, 0o2775)
for m in DIR_MODES:
    d = os.path.join(SRC, f"d{m:04o}")
    os.makedirs(os.path.join(d, "s"))
    put(os.path.join(d, "f"), b"f\n", 0o644)
    put(os.path.join(d, "s", "g"), b"g\n", 0o444)
    os.symlink("f", os.path.join(d, "l"))
    os.link(os.path.join(d, "s", "g"), os.path.join(d, "h"))
    os.chmod(os.path.join(d, "s"), m)
    os.chmod(d, m)
os.mkdir(os.path.join(SRC, "empty0"), 0)
os.chmod(os.path.join(SRC, "empty0"), 0)
for name, mode in (("m0", 0), ("m444", 0o444), ("su", 0o4755), ("sg", 0o2755), ("sticky", 0o1644)):
    put(os.path.join(SRC, name), name.encode() + b"\n", mode)
os.link(os.path.join(SRC, "m444"), os.path.join(SRC, "m444link"))
put(os.path.join(SRC, "own"), b"own\n", 0o640)
os.chown(os.path.join(SRC, "own"), 1234, 4321)
os.symlink("m444", os.path.join(SRC, "sl"))
for d, ds, fs in os.walk(SRC, topdown=False):
    for e in ds + fs:
        p = os.path.join(d, e)
        os.utime(p, (LT, LT) if os.path.islink(p) else (T, T), follow_symlinks=False)
TREE_TAR = os.path.join(tmp, "tree.tar")
subprocess.run(["tar", "--format=posix", "-cf", TREE_TAR] + sorted(os.listdir(SRC)), cwd=SRC, check=True)
os.chmod(TREE_TAR, 0o644)


def snapshot(top):
    out = {}
    for d, ds, fs in os.walk(top):
        for e in ds + fs:
            p = os.path.join(d, e)
            st = os.lstat(p)
            out[os.path.relpath(p, top)] = (oct(st.st_mode), st.st_uid, st.st_nlink, int(st.st_mtime))
    return out


def noise(line):
    return " blocks + " in line and "bytes (total" in line


_n = [0]


def fresh():
    _n[0] += 1
    d = os.path.join(tmp, f"w{_n[0]}")
    os.mkdir(d)
    os.chown(d, NOBODY, NOBODY)
    return d


def as_user(argv, cwd, umask="022"):
    p = subprocess.run(AS_USER + ["sh", "-c", f'umask {umask}; exec "$@"', "sh"] + argv, cwd=cwd,
                       capture_output=True, env=ENV, timeout=60)
    said = [line for line in p.stderr.decode(errors="replace").splitlines() if not noise(line)]
    return p.returncode, said


PROGS = {
    "tar": lambda opts: ["tar", "-xf", TREE_TAR] + opts,
    "bsdtar": lambda opts: ["bsdtar", "-xf", TREE_TAR] + opts,
    "gtar": lambda opts: [os.path.join(BIN, "gtar"), "-xf", TREE_TAR] + opts,
    "trov": lambda opts: [TROV, "-x", "f=" + TREE_TAR] + opts,
}


def extract(row):
    prog, umask, opts = row
    d = fresh()
    rc, said = as_user(PROGS[prog](list(opts)), d, umask)
    return snapshot(d), rc, said


ROWS = [(prog, umask, opts) for umask in ("022", "077", "000") for opts in ((), ("-p",))
        for prog in ("tar", "bsdtar", "gtar", "trov")]
with ThreadPoolExecutor(4) as pool:
    results = dict(zip(ROWS, pool.map(extract, ROWS)))

for (prog, umask, opts), (tree, rc, said) in results.items():
    if prog == "tar":
        continue
    # bsdtar drops set-id bits it cannot give the archived owner under -p.
    if prog == "bsdtar" and opts:
        continue
    want, want_rc, _ = results[("tar", umask, opts)]
    label = f"{prog} -x {' '.join(opts)} umask {umask}"
    check(f"{label}: status", (rc == 0) == (want_rc == 0), f"{rc} against {want_rc}: {said[:6]}")
    if prog != "bsdtar":
        check(f"{label}: nothing said", not said, said[:6])
    diffs = sorted(k for k in set(tree) | set(want) if tree.get(k) != want.get(k))
    check(f"{label}: tree", not diffs, "; ".join(f"{k}: {tree.get(k)} against {want.get(k)}" for k in diffs[:6]))
    # The directories ended as the archive, less the umask, is not enough:
    # their content must be there.
    check(f"{label}: content of the 0000 directory", {"d0000/s/g", "d0000/h", "d0000/l"} <= set(tree),
          sorted(tree)[:6])

# ---- a directory on disk the user cannot write ---------------------------

RO_SRC = os.path.join(tmp, "rosrc")
os.makedirs(os.path.join(RO_SRC, "rodir"))
os.makedirs(os.path.join(RO_SRC, "other"))
put(os.path.join(RO_SRC, "rodir", "new"), b"n\n", 0o644)
os.mkdir(os.path.join(RO_SRC, "rodir", "newdir"))
os.symlink("new", os.path.join(RO_SRC, "rodir", "newlink"))
put(os.path.join(RO_SRC, "other", "file"), b"o\n", 0o644)
os.link(os.path.join(RO_SRC, "other", "file"), os.path.join(RO_SRC, "rodir", "hardlink"))
RO_TAR = os.path.join(tmp, "ro.tar")
RO_NEW = ["rodir/new", "rodir/newdir", "rodir/newlink", "rodir/hardlink"]
subprocess.run(["tar", "-cf", RO_TAR, "other/file"] + RO_NEW, cwd=RO_SRC, check=True)
os.chmod(RO_TAR, 0o644)

for argv0 in ("tar", "gtar", "trov"):
    for opts in ([], ["-p"]):
        d = fresh()
        rodir = os.path.join(d, "rodir")
        os.mkdir(rodir, 0o555)
        os.chown(rodir, NOBODY, NOBODY)
        argv = [TROV, "-x", "f=" + RO_TAR] if argv0 == "trov" else \
            [argv0 if argv0 == "tar" else os.path.join(BIN, argv0), "-xf", RO_TAR]
        rc, said = as_user(argv + opts, d)
        label = f"{argv0} {' '.join(opts)} into a read-only directory"
        check(f"{label}: fails", rc != 0, str(rc))
        for name in RO_NEW:
            check(f"{label}: names {name}", any(name in line and "ermission denied" in line for line in said), said)
        # Nothing was there to remove: the directory is the reason.
        check(f"{label}: no word of removal", not any("remove" in line for line in said), said)
        check(f"{label}: the rest extracted", os.path.isfile(os.path.join(d, "other", "file")))
        check(f"{label}: the directory kept", stat.S_IMODE(os.stat(rodir).st_mode) == 0o555 and
              not os.path.exists(os.path.join(rodir, "new")))

# ---- creation ------------------------------------------------------------

CSRC = os.path.join(tmp, "csrc")
os.makedirs(os.path.join(CSRC, "t", "unr_d"))
os.makedirs(os.path.join(CSRC, "t", "ok"))
put(os.path.join(CSRC, "t", "unr_f"), b"s\n", 0)
put(os.path.join(CSRC, "t", "ok", "k"), b"k\n", 0o644)
put(os.path.join(CSRC, "t", "unr_d", "q"), b"q\n", 0o644)
put(os.path.join(CSRC, "theirs"), b"r\n", 0o644)  # root's, readable
os.mkdir(os.path.join(CSRC, "theirdir"), 0o755)
put(os.path.join(CSRC, "theirdir", "x"), b"x\n", 0o644)
os.chown(os.path.join(CSRC, "theirdir", "x"), NOBODY, NOBODY)
for d, ds, fs in os.walk(os.path.join(CSRC, "t")):
    for e in ds + fs:
        os.chown(os.path.join(d, e), NOBODY, NOBODY)
os.chown(os.path.join(CSRC, "t"), NOBODY, NOBODY)
os.chmod(os.path.join(CSRC, "t", "unr_d"), 0)
OUT = fresh()


def members(arc):
    p = subprocess.run(["tar", "-tf", arc], capture_output=True)
    return set(p.stdout.decode().split())


for argv0, make in (("tar", lambda a: ["tar", "-cf", a]), ("gtar", lambda a: [os.path.join(BIN, "gtar"), "-cf", a]),
                    ("trov", lambda a: [TROV, "-c", "f=" + a])):
    arc = os.path.join(OUT, argv0 + "-unreadable.tar")
    rc, said = as_user(make(arc) + ["t"], CSRC)
    label = f"{argv0} -c of unreadable names"
    check(f"{label}: fails", rc != 0, str(rc))
    for name in ("t/unr_f", "t/unr_d"):
        check(f"{label}: names {name}", any(name in line and "ermission denied" in line for line in said), said)
    check(f"{label}: the readable file archived", "t/ok/k" in members(arc), members(arc))
    check(f"{label}: the unreadable file not archived", "t/unr_f" not in members(arc), members(arc))
    if argv0 != "tar":
        check(f"{label}: counted", any("open 2," in line for line in said), said)

OLD_ATIME = 946000000
for argv0, make in (("tar", lambda a: ["tar", "--atime-preserve", "-cf", a]),
                    ("gtar", lambda a: [os.path.join(BIN, "gtar"), "--atime-preserve", "-cf", a]),
                    ("trov", lambda a: [TROV, "-c", "-atime", "f=" + a])):
    for name, owned in (("theirs", False), ("t/ok/k", True), ("theirdir", False), ("t/ok", True)):
        path = os.path.join(CSRC, name)
        for d, ds, fs in os.walk(path):
            for e in fs:
                os.utime(os.path.join(d, e), (OLD_ATIME, T))
        os.utime(path, (OLD_ATIME, T))
        arc = os.path.join(OUT, argv0 + "-atime.tar")
        rc, said = as_user(make(arc) + [name], CSRC)
        what = "directory" if os.path.isdir(path) else "file"
        label = f"{argv0} keeping the access time of {'an own' if owned else 'another user' + chr(39) + 's'} {what}"
        check(f"{label}: archived", {name, name + "/"} & members(arc), members(arc))
        if owned:
            check(f"{label}: status", rc == 0 and not said, f"{rc} {said}")
            check(f"{label}: time put back", int(os.stat(path).st_atime) == OLD_ATIME, os.stat(path).st_atime)
        else:
            check(f"{label}: fails", rc != 0, str(rc))
            check(f"{label}: names the file", any(name in line and "not permitted" in line for line in said), said)
            if argv0 != "tar":
                check(f"{label}: counted", any("time 1," in line for line in said), said)

finish()

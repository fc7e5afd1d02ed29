"""The cpio command line option by option, once through a link named cpio
and once through GNU cpio, on the same source tree and the same archives:
the exit status (zero or not), whether a message is given, the tree left
behind, and the archive written as GNU cpio lists and extracts it must
agree. Where the line means something else here on purpose, the row gives
the peer the line that means the same; options left out are refused
before anything is read or written."""
import os
import re
import shutil
import stat
import subprocess
import sys
import time
from treesnap import snapshot
from trovtest import TROV, check, finish, tempdir, have

if not have("cpio"):
    print("GNU cpio missing; install cpio")
    sys.exit(1)

tmp = tempdir()
# Runs as an unprivileged user go through the directories above their own.
os.chmod(tmp, 0o755)
links = os.path.join(tmp, "bin")
os.mkdir(links)
os.symlink(TROV, os.path.join(links, "cpio"))
GCPIO = shutil.which("cpio")
BASE_ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
ROOT = os.geteuid() == 0
NOBODY = 65534
ATIME = 1400000000
RECENT = (time.time() - 3600) * 10**9


def put(path, data, mode=0o644, mtime=1600000000):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (ATIME, mtime))


def make_source(d):
    put(f"{d}/src/a.c", b"int a;\n")
    put(f"{d}/src/b.h", b"#define B\n", 0o640)
    put(f"{d}/src/sub/c.c", bytes(i % 253 for i in range(3000)))
    put(f"{d}/src/sub/d.txt", b"d\n", 0o755)
    os.makedirs(f"{d}/src/empty")
    os.symlink("a.c", f"{d}/src/sym")
    os.symlink("sub", f"{d}/src/dirsym")
    if ROOT:
        os.chown(f"{d}/src/b.h", 1234, 4321)
    for sub in ("src/sub", "src/empty", "src"):
        os.utime(f"{d}/{sub}", (1500000000, 1500000000))


def sh(line, cwd, env=BASE_ENV, user=None):
    kw = {}
    if user is not None:
        kw = dict(user=user, group=user, extra_groups=[])
    return subprocess.run(line, shell=True, cwd=cwd, env=env, capture_output=True, timeout=60, **kw)


# Archives as GNU cpio writes them, the same for both readers.
ARC = os.path.join(tmp, "arc")
origin = os.path.join(tmp, "origin")
make_source(origin)
os.mkdir(ARC)
for name, line in [("odc", "find src | cpio -o -H odc"), ("newc", "find src | cpio -o -H newc"),
                   ("crc", "find src | cpio -o -H crc"), ("bin", "find src | cpio -o -H bin"),
                   ("ustar", "find src | cpio -o -H ustar"), ("tar", "find src | cpio -o -H tar"),
                   ("abs", f"find {origin}/src/sub | cpio -o -H newc")]:
    p = sh(f"{line} > {ARC}/{name}", origin)
    check(f"GNU cpio writes {name}", p.returncode == 0, p.stderr.decode()[-300:])
with open(f"{ARC}/newc", "rb") as f:
    newc = f.read()
with open(f"{ARC}/crc", "rb") as f:
    crc = bytearray(f.read())
# One byte of src/sub/c.c's data changed: its check no longer holds.
at = crc.index(b"src/sub/c.c\0") + 20
crc[at] ^= 0x01
for name, data in [("cut", newc[:1200]), ("junk", bytes((i * 37 + 11) % 256 for i in range(2048))),
                   ("empty", b""), ("badcrc", bytes(crc))]:
    with open(f"{ARC}/{name}", "wb") as f:
        f.write(data)

n = 0


def run_line(line, ours, unreadable=False):
    """Runs the line in a fresh copy of the source (in/) with an empty
    out/ beside it. With unreadable, src/b.h cannot be read: the line runs
    as an unprivileged user where root reads everything."""
    global n
    n += 1
    d = os.path.join(tmp, f"{'ours' if ours else 'peer'}{n}")
    make_source(os.path.join(d, "in"))
    os.mkdir(os.path.join(d, "out"))
    user = None
    if unreadable:
        os.chmod(os.path.join(d, "in/src/b.h"), 0)
        if ROOT:
            user = NOBODY
            for dirpath, dirs, files in os.walk(d):
                for name in [dirpath] + [os.path.join(dirpath, x) for x in dirs + files]:
                    os.lchown(name, NOBODY, NOBODY)
    env = dict(BASE_ENV)
    if ours:
        env["PATH"] = links + os.pathsep + env["PATH"]
    p = sh(line.format(ARC=ARC, GCPIO=GCPIO, ORIGIN=origin), os.path.join(d, "in"), env, user)
    return p, d


def tree(top, dir_times=False):
    """What a user sees of a tree; directory times only where both sides
    restore them (GNU cpio sets them before filling the directory)."""
    entries, groups = snapshot(top)
    seen = {}
    for rel, e in entries.items():
        if rel.endswith(".arc") or rel.startswith("peer-x"):
            continue
        mtime = "recent" if e["mtime"] > RECENT else e["mtime"] // 10**9
        keep_time = (dir_times or not stat.S_ISDIR(e["kind"])) and not stat.S_ISLNK(e["kind"])
        seen[rel] = (stat.filemode(e["kind"] | e["mode"]), e["content"], e["target"],
                     mtime if keep_time else None, (e["uid"], e["gid"]) if ROOT else None)
    return seen


PEER_LINE = re.compile(r"^(\S{10}) +\d+ +(\S+) +(\S+) +(\d+|\d+, *\d+) (\w{3} [ \d]\d +[\d:]+) (\S+)(?: -> (\S+))?$")


def archive_seen(d):
    """out/x.arc as GNU cpio lists it (type and mode, owner, size but for
    directories, date, name, link target), and the tree GNU cpio extracts
    from it; None when no archive was written."""
    arc = os.path.join(d, "out", "x.arc")
    if not os.path.exists(arc) or os.path.getsize(arc) == 0:
        return None
    p = subprocess.run([GCPIO, "-itv", "--quiet", "-I", arc], capture_output=True, env=BASE_ENV)
    rows = []
    for line in p.stdout.decode().splitlines():
        m = PEER_LINE.match(line)
        if not m:
            rows.append(("unparsed", line))
            continue
        mode, user, group, size, date, name, target = m.groups()
        rows.append((mode, user, group, None if mode[0] == "d" else size, date, name, target))
    dest = os.path.join(d, "peer-x")
    os.mkdir(dest)
    x = subprocess.run([GCPIO, "-idm", "--quiet", "-I", arc], cwd=dest, capture_output=True, env=BASE_ENV)
    return p.returncode == 0 and x.returncode == 0, sorted(rows, key=repr), tree(dest)


def messages(err):
    """The lines of standard error that say something: not the block
    counts both sides print."""
    return [line for line in err.decode(errors="replace").splitlines()
            if line and not re.match(r"^(\S+: )?\d+ blocks?( \+ \d+ bytes \(total of .*)?$", line)]


def listed_names(p):
    """Listed names, without link targets and the verbose fields around
    them; verbose lines go to standard error in GNU cpio."""
    got = []
    for line in (p.stdout or p.stderr).decode(errors="replace").splitlines():
        if re.match(r"^(\S+: )?\d+ blocks?", line) or line.startswith("cpio: "):
            continue
        line = re.sub(r" (directory|\d+ bytes, \d+ tape blocks)$", "", line.split(" -> ")[0])
        line = re.sub(r"^a ", "", line)
        got.append(line.split()[-1].rstrip("/") if line.split() else "")
    return sorted(got)


def side_by_side(label, ours, theirs=None, checks=("rc", "msg", "tree", "arc"), rc=None, msg=None,
                 unreadable=False, dir_times=False):
    """theirs: the peer's line when it differs; rc and msg: what ours must
    give (a zero status, a message) where that differs from the peer."""
    a, da = run_line(ours, True, unreadable)
    b, db = run_line(theirs or ours, False, unreadable)
    detail = (f"ours rc={a.returncode} {a.stderr.decode(errors='replace')[-400:]!r}; "
              f"peer rc={b.returncode} {b.stderr.decode(errors='replace')[-300:]!r}")
    if unreadable:
        check(f"{label}: the peer could not read a file", b"Permission denied" in b.stderr, detail)
    if "rc" in checks:
        want = (b.returncode == 0) if rc is None else rc
        check(f"{label}: status", (a.returncode == 0) == want, detail)
    if "msg" in checks:
        want = bool(messages(b.stderr)) if msg is None else msg
        check(f"{label}: a message given", bool(messages(a.stderr)) == want, detail)
    if "tree" in checks:
        ta, tb = tree(os.path.join(da, "out"), dir_times), tree(os.path.join(db, "out"), dir_times)
        diff = sorted(k for k in set(ta) | set(tb) if ta.get(k) != tb.get(k))
        check(f"{label}: tree", not diff, f"{[(k, ta.get(k), tb.get(k)) for k in diff[:4]]} {detail}")
    if "source" in checks:
        ta, tb = tree(os.path.join(da, "in")), tree(os.path.join(db, "in"))
        diff = sorted(k for k in set(ta) | set(tb) if ta.get(k) != tb.get(k))
        check(f"{label}: source left", not diff, f"{[(k, ta.get(k), tb.get(k)) for k in diff[:4]]} {detail}")
    if "arc" in checks:
        la, lb = archive_seen(da), archive_seen(db)
        if la and lb:
            check(f"{label}: GNU cpio reads the archive", la[0] == lb[0], f"{la[0]} {lb[0]} {detail}")
            check(f"{label}: archive as GNU cpio lists it", la[1] == lb[1],
                  f"{sorted(set(la[1]) ^ set(lb[1]), key=repr)[:6]} {detail}")
            diff = sorted(k for k in set(la[2]) | set(lb[2]) if la[2].get(k) != lb[2].get(k))
            check(f"{label}: archive as GNU cpio extracts it", not diff,
                  f"{[(k, la[2].get(k), lb[2].get(k)) for k in diff[:4]]}")
        else:
            check(f"{label}: archive written by both or neither", la is None and lb is None, f"{la} {lb} {detail}")
    if "names" in checks:
        check(f"{label}: names", listed_names(a) == listed_names(b), f"{listed_names(a)} {listed_names(b)} {detail}")


# Copy-out in every header both sides write, with the record sizes and
# the archive named, read back by GNU cpio.
for label, ours, theirs in [
        ("-o -H crc -B", "find src | cpio -o -H crc -B > ../out/x.arc", None),
        ("-o -H bin -C 1024 -O", "find src | cpio -o -H bin -C 1024 -O ../out/x.arc", None),
        ("-o -H odc -C 4096", "find src | cpio -o -H odc -C 4096 > ../out/x.arc", None),
        ("-o -H cpio", "find src | cpio -o -H cpio > ../out/x.arc", "find src | cpio -o -H odc > ../out/x.arc"),
        # -c is the SVr4 character header here.
        ("-ocB", "find src | cpio -ocB > ../out/x.arc", "find src | cpio -o -H newc -B > ../out/x.arc"),
        ("-o -H crc -L", "find src | cpio -o -H crc -L > ../out/x.arc", None),
        ("-o -H asc", "find src/sub | cpio -o -H asc -O ../out/x.arc",
         "find src/sub | cpio -o -H newc -O ../out/x.arc"),
        ("-o, no names", "cpio -o -H crc < /dev/null > ../out/x.arc", None),
        ("-o, names with ./ and //", "printf './src/a.c\\nsrc//sub/c.c\\n' | cpio -o > ../out/x.arc", None)]:
    side_by_side(label, ours, theirs)
# Names read that are not there, or cannot be read: a message, a failed
# status, and the others stored.
for label, ours in [
        ("-o, a name missing", "printf 'src/a.c\\nsrc/gone\\nsrc/sub/c.c\\n' | cpio -o -H crc > ../out/x.arc"),
        ("-o -H bin, a name missing", "printf 'src/gone\\nsrc/b.h\\n' | cpio -o -H bin > ../out/x.arc")]:
    side_by_side(label, ours)
side_by_side("-o -H crc, a file unreadable", "find src | cpio -o -H crc > ../out/x.arc", unreadable=True,
             msg=True)
# -a puts the access times back; -v names each file.
side_by_side("-oa -H crc", "find src | cpio -oa -H crc > ../out/x.arc && stat -c '%n %X' src/a.c src/sub/c.c"
             " > ../out/atimes")
side_by_side("-ov -H odc", "find src/sub | cpio -ov -H odc > ../out/x.arc", checks=("rc", "arc", "names"))

# Copy-in from GNU cpio's archives, tar headers included.
for fmt in ("ustar", "tar", "crc", "bin"):
    side_by_side(f"-idm {fmt}", f"cd ../out && cpio -idm < {{ARC}}/{fmt}", checks=("rc", "msg", "tree"))
    side_by_side(f"-it {fmt}", f"cpio -it < {{ARC}}/{fmt}", checks=("rc", "names"))
for label, ours, theirs in [
        ("-idm -E with globs", "printf 'src/*.c\\nsrc/sub/d*\\n' > ../l; cd ../out && cpio -idm -E ../l < {ARC}/odc",
         None),
        ("-idm -f -E", "printf 'src/*.c\\n' > ../l; cd ../out && cpio -idm -f -E ../l < {ARC}/newc", None),
        ("-idm, a class and a ?", "cd ../out && cpio -idm 'src/su?/[c-d].*' < {ARC}/newc", None),
        ("-idm -H crc on crc", "cd ../out && cpio -idm -H crc < {ARC}/crc", None),
        ("-idm -I -C 2048", "cd ../out && cpio -idm -C 2048 -I {ARC}/bin", None),
        ("-idm twice, second kept", "cd ../out && cpio -idm < {ARC}/odc && echo mine > src/a.c && cpio -idm "
                                   "< {ARC}/odc", None),
        # The archived owner goes with -m as root; without, the extractor's.
        ("-idmu", "cd ../out && cpio -idm < {ARC}/odc && echo mine > src/a.c && cpio -idmu 'src/a*' < {ARC}/odc",
         None)]:
    side_by_side(label, ours, theirs, checks=("rc", "tree"))
# Absolute names are made relative here, as GNU cpio does with
# --no-absolute-filenames; it says nothing of it.
side_by_side("-idm, absolute names", "cd ../out && cpio -idm < {ARC}/abs",
             "cd ../out && cpio -idm --no-absolute-filenames < {ARC}/abs", checks=("rc", "tree"))
# A pattern that matches nothing is reported here, with a failed status.
side_by_side("-idm, a pattern matching nothing", "cd ../out && cpio -idm 'src/*.c' nothing < {ARC}/newc",
             checks=("rc", "msg", "tree"), rc=False, msg=True)
side_by_side("-it -E, a line matching nothing", "printf 'src/sub/*\\nnothing\\n' > ../l; cpio -it -E ../l 'src/a*' < {ARC}/crc",
             checks=("rc", "msg", "names"), rc=False, msg=True)
# The header type given must be the archive's.
for label, ours in [("-idm -H odc on newc", "cd ../out && cpio -idm -H odc < {ARC}/newc"),
                    ("-idm -H bin on crc", "cd ../out && cpio -idm -H bin < {ARC}/crc")]:
    side_by_side(label, ours, checks=("rc", "msg", "tree"))
# Input that is no archive, or ends too early: a message and a failed
# status, and the members before the end extracted.
for fmt in ("junk", "cut", "empty"):
    side_by_side(f"-idm {fmt}", f"cd ../out && cpio -idm < {{ARC}}/{fmt}", checks=("rc", "msg"))
    side_by_side(f"-it {fmt}", f"cpio -it < {{ARC}}/{fmt}", checks=("rc", "msg"))
a, da = run_line("cd ../out && cpio -idm < {ARC}/cut", True)
check("-idm cut: the members before the end", os.path.exists(os.path.join(da, "out/src/a.c")), a.stderr[-300:])
# A crc member whose data no longer gives its check: said, and the run
# fails; the others come out whole.
side_by_side("-idm, a crc check that fails", "cd ../out && cpio -idm < {ARC}/badcrc",
             checks=("rc", "msg", "tree"), rc=False)

# Pass mode. Absolute names are made relative below the target, which is
# said here.
side_by_side("-pdm, absolute names", "find {ORIGIN}/src/sub | cpio -pdm ../out", checks=("rc", "msg", "tree"),
             msg=True)
for label, ours, theirs in [
        ("-pdmL", "find src | cpio -pdmL ../out", None),
        ("-pdm, names with ./", "printf './src/a.c\\n./src/sub\\n' | cpio -pdm ../out", None),
        ("-pdm into a directory with files", "mkdir -p ../out/src && echo keep > ../out/src/other && "
                                             "find src | cpio -pdm ../out", None),
        ("-pdm, a name missing", "printf 'src/a.c\\nsrc/gone\\nsrc/sub/c.c\\n' | cpio -pdm ../out", None),
        ("-pdm -B", "find src -type f | cpio -pdmB ../out", None)]:
    side_by_side(label, ours, theirs, checks=("rc", "msg", "tree"))
side_by_side("-pdm, a file unreadable", "find src | cpio -pdm ../out", checks=("rc", "msg", "tree"), unreadable=True,
             msg=True)
# -a puts back the access times of the files read; the copies are new.
side_by_side("-pda", "find src -type f | cpio -pda ../out && stat -c '%n %X' src/a.c src/sub/c.c > ../out/atimes",
             checks=("rc", "msg", "source"))
a, da = run_line("find src -type f | cpio -pda ../out && stat -c '%n %X' src/a.c src/sub/c.c > ../out/atimes", True)
with open(os.path.join(da, "out/atimes")) as f:
    check("-pda: access times put back", f.read() == f"src/a.c {ATIME}\nsrc/sub/c.c {ATIME}\n")
# Without a target directory, or with two, nothing is copied.
for label, ours in [("-pd, no target", "find src | cpio -pd"), ("-pd, two targets", "find src | cpio -pd ../out ../x")]:
    side_by_side(label, ours, checks=("rc", "msg", "tree", "source"))

# Options GNU cpio takes that this command line leaves out are refused
# before anything is read or written.
for ours in ["cd ../out && cpio -id --no-preserve-owner < {ARC}/odc",
             "cd ../out && cpio -i --only-verify-crc < {ARC}/crc", "cd ../out && cpio -id --sparse < {ARC}/odc",
             "cd ../out && cpio -id -R nobody: < {ARC}/odc", "cd ../out && cpio -id -R :nogroup < {ARC}/odc",
             "cd ../out && cpio -id --quiet < {ARC}/odc", "find src | cpio -o -H newc -F ../out/x.arc",
             "cd ../out && cpio -idb < {ARC}/bin", "find src | cpio -pd0 ../out", "find src | cpio -pdV ../out"]:
    a, da = run_line(ours, True)
    b, db = run_line(ours, False)
    err = a.stderr.decode()
    out = os.path.join(da, "out")
    made = sorted(f for f in os.listdir(out) 
            if os.path.isdir(os.path.join(out, f)) or os.path.getsize(os.path.join(out, f)))
    taken = not re.search(r"invalid option|unrecognized option|usage", b.stderr.decode(), re.I)
    check(f"refused: {ours}", taken and a.returncode == 255 and made == [] and
          re.search(r"^cpio: (Bad Option|Unsupported option|Illegal header type)", err, re.M),
          f"peer rc={b.returncode} {b.stderr.decode()[-200:]!r}; ours rc={a.returncode} {made} {err[:300]!r}")

finish()

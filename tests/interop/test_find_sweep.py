"""Find expressions as users write them for GNU find: over a tree of many
sizes, modes, owners, link counts, link kinds, special files, times and
awkward names, each expression selects in creation the same objects, in the
same walk order, as GNU find with that expression; -print, -exec and -ls
write what GNU find writes; listing an archive with an expression selects
the members GNU find selects on the tree. Where our language differs
(-follow keeps no dangling link, -xdev skips the mount point, a symbolic
mode without who honours the umask) the expectation says so. Primaries GNU
find has and we do not are refused, with nothing archived."""
import os
import socket
import stat
import subprocess
import sys
import time
from trovtest import run, check, finish, tempdir, have, TROV

if not have("find"):
    print("GNU find missing")
    sys.exit(1)

tmp = tempdir()
os.chmod(tmp, 0o755)
top = os.path.join(tmp, "T")
NOW = int(time.time())
DAY, HOUR, MIN = 86400, 3600, 60
ENV = dict(os.environ, LC_ALL="C", TZ="UTC")
root = os.geteuid() == 0


def path(rel):
    return os.path.join(top, os.fsdecode(rel))


def put(rel, size=0, mode=0o644, sparse=False):
    p = path(rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        if sparse:
            f.truncate(size)
        else:
            f.write(b"x" * size)
    os.chmod(p, mode)
    return p


def mkdir(rel, mode=0o755):
    os.makedirs(path(rel), exist_ok=True)
    os.chmod(path(rel), mode)


# Sizes around the block boundaries and two sparse ones.
for n in (0, 1, 511, 512, 513, 1023, 1024, 1025, 4096, 10000):
    put(f"files/sz{n}", n)
put("files/sp1m", 1048577, sparse=True)
put("files/sp3m", 3 * 1048576, sparse=True)
# Modes, with set-id and sticky bits on files and directories.
for m in (0o000, 0o444, 0o600, 0o644, 0o755, 0o777, 0o4755, 0o2755, 0o2644, 0o6711, 0o1755, 0o4000):
    put(f"modes/m{m:04o}", 3, m)
mkdir("modes/dsticky", 0o1777)
mkdir("modes/dsgid", 0o2750)
mkdir("modes/d0700", 0o700)
# Owners: named, and ids without a name.
OWNERS = {"u0g0": (0, 0), "u1g1": (1, 1), "u4242g4343": (4242, 4343), "u0g4343": (0, 4343),
          "u4242g0": (4242, 0), "u65534": (65534, 65534)}
for n, (u, g) in OWNERS.items():
    put(f"owners/{n}", 1)
    if root:
        os.chown(path(f"owners/{n}"), u, g)
# Link counts: of files and of directories.
put("links/one", 2)
put("links/h3a", 2)
os.link(path("links/h3a"), path("links/h3b"))
os.link(path("links/h3a"), path("links/h3c"))
put("links/h2a", 2)
os.makedirs(path("links/sub"))
os.link(path("links/h2a"), path("links/sub/h2b"))
for i in range(5):
    mkdir(f"links/many/s{i}")
# Symbolic links of every kind.
mkdir("sym")
for name, target in [("dangling", "nowhere"), ("todir", "../files"), ("tofile", "../files/sz1"),
                     ("loopa", "loopb"), ("loopb", "loopa"), ("self", "self"), ("up", ".."),
                     ("abs", "/nonexistent/x"), ("globlink", "[x]*?"), ("dotlink", ".hidden")]:
    os.symlink(target, path(f"sym/{name}"))
# Special files.
mkdir("special")
os.mkfifo(path("special/fifo"))
if root:
    os.mknod(path("special/cdev"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(path("special/bdev"), 0o640 | stat.S_IFBLK, os.makedev(7, 0))
# Empty things.
mkdir("empty/dir")
put("empty/file")
# Names with blanks, glob characters, dots and bytes that are no UTF-8.
NAMES = ["with space", " lead", "trail ", "st*r", "q?m", "[br]", "back\\slash", ".hidden", "..dots",
         ".dot.", "a.b.c", "UPPER.C", "lower.c", "-dash", "brace{}", "9digit", "\xe9.txt", b"\xff\xfe", "!bang"]
for n in NAMES:
    put(b"names/" + (n if isinstance(n, bytes) else os.fsencode(n)), 1)
mkdir("names/dir.c")
put("names/dir.c/in.c", 1)
mkdir("deep/a/b/c/d/e")
put("deep/a/b/c/d/e/f", 1)
put("deep/a/x", 1)
# Times: whole seconds, each half a unit away from the boundaries, since
# our reference time is a minute ahead.
AGES = {"epoch": NOW - 1000, "y1999": 915148800, "d0_5": DAY // 2, "d1_5": DAY * 3 // 2, "d2_5": DAY * 5 // 2,
        "d10_5": DAY * 21 // 2, "d400": DAY * 400, "f0_5": -DAY // 2, "f2_5": -DAY * 5 // 2, "f400": -DAY * 400,
        "m10": 10 * MIN, "m45": 45 * MIN, "h3": 3 * HOUR + 30 * MIN}
mkdir("times")
for n in AGES:
    put(f"times/{n}", 1)
REF = path("times/d1_5")
# Another file system inside, when one can be mounted.
mnt = path("mnt")
os.mkdir(mnt)
mounted = root and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "none", mnt],
                                  capture_output=True).returncode == 0
if mounted:
    import atexit
    atexit.register(subprocess.run, ["umount", "-l", mnt])
    put("mnt/inner", 1)
    os.mkdir(path("mnt/idir"))


def set_times():
    """Every object 3.5 days old (its access a day older), the time files
    their own age, the directories last, from the bottom."""
    for dirpath, dirs, files in os.walk(os.fsencode(top), topdown=False):
        for p in [os.path.join(dirpath, n) for n in files + dirs] + [dirpath]:
            age = AGES.get(os.fsdecode(os.path.basename(p)), DAY * 7 // 2)
            if not p.startswith(os.fsencode(path("times/"))):
                age = DAY * 7 // 2
            t = NOW - age
            # Reading one name of a linked file would move the access time
            # its other names show before the walk reaches them; one newer
            # than the modification and within a day stays put.
            atime = NOW - HOUR if os.lstat(p).st_nlink > 1 and not os.path.isdir(p) else t - DAY
            os.utime(p, (atime, t), follow_symlinks=False)


set_times()
SNAPSHOT = {}
for dirpath, dirs, files in os.walk(os.fsencode(top)):
    for p in [os.path.join(dirpath, n) for n in files + dirs] + [dirpath]:
        st = os.lstat(p)
        SNAPSHOT[p] = (st.st_atime_ns, st.st_mtime_ns)


def restore_times():
    """Archiving reads the files: their access times go back to the tree's."""
    for p, ns in SNAPSHOT.items():
        st = os.lstat(p)
        if (st.st_atime_ns, st.st_mtime_ns) != ns:
            os.utime(p, ns=ns, follow_symlinks=False)


def sh(argv, stdin=b""):
    return subprocess.run(argv, input=stdin, capture_output=True, cwd=tmp, env=ENV)


def trov(*args, stdin=b""):
    p = subprocess.run(["trov", *args], executable=TROV, input=stdin, capture_output=True, cwd=tmp, env=ENV)
    restore_times()
    return p


def members(tar):
    """The member names in archive order, without link targets."""
    p = trov("-t", f"f={tar}")
    names = []
    for line in p.stdout.split(b"\n")[:-1]:
        for sep in (b" -> ", b" link to "):
            line = line.split(sep)[0]
        names.append(line.rstrip(b"/") or b"/")
    return names


def gnu(start, expr, opts=()):
    p = sh(["find", *opts, start, "(", *expr, ")", "-print"])
    return p.stdout.split(b"\n")[:-1], p


def show(names):
    return [os.fsdecode(n) for n in names]


h3_ino = os.lstat(path("links/h3a")).st_ino
LINK_KINDS = {os.fsencode(os.path.join("T/sym", n)) for n in os.listdir(path("sym"))}
NO_TARGET = {n for n in LINK_KINDS if not os.path.exists(os.path.join(tmp, os.fsdecode(n)))}

# (our expression, GNU find's expression when it is written otherwise)
SAME = [
    # names: classes, escapes, leading dots, '*' against '/'
    ["-name", "*.c"], ["-name", "*.C"], ["-name", "[a-c]*"], ["-name", "[!a-z]*"], ["-name", "[^.]*"],
    ["-name", "[[:upper:]]*"], ["-name", "[[:digit:]]*"], ["-name", "[[:space:]]*"], ["-name", "*[[:space:]]"],
    ["-name", "st\\*r"], ["-name", "*\\?*"], ["-name", "\\[br\\]"], ["-name", "[[]*"], ["-name", "[]]*"],
    ["-name", "*\\\\*"], ["-name", ".*"], ["-name", "*"], ["-name", "?"], ["-name", "??"], ["-name", ".."],
    ["-name", "..*"], ["-name", "*.*.*"], ["-name", "* *"], ["-name", b"\xff*"], ["-name", "\xe9*"],
    ["-name", "-dash"], ["-name", "*{}"], ["-name", "T"], ["-name", "names/*"], ["-name", "!*"],
    ["-path", "T/names/*"], ["-path", "*/names/.*"], ["-path", "T/*/sz1"], ["-path", "*sym*"],
    ["-path", "T/deep/*/e"], ["-path", "T"], ["-path", "T/*/*/*"], ["-path", "*[[:space:]]*"], ["-path", "*c"],
    ["-path", "T/names/dir.c/*"], ["-path", "T/names"], ["-path", b"*\xff*"], ["-name", "[br"], ["-name", "*["],
    ["-name", ""], ["-path", "T/"], ["-name", "*[[:punct:]]*"], ["-name", "[[:alpha:]][[:alnum:]]"],
    ["-lname", "nowhere"], ["-lname", "*files*"], ["-lname", ".."], ["-lname", "*"], ["-lname", "[x]*"],
    ["-lname", "\\[x\\]*"], ["-lname", "/*"], ["-lname", "loop?"], ["-lname", ".*"], ["!", "-lname", "*"],
    # types and their combinations
    ["-type", "f"], ["-type", "d"], ["-type", "l"], ["-type", "p"], ["-type", "c"], ["-type", "b"],
    ["!", "-type", "f", "!", "-type", "d"],
    # permissions: octal exact and at least, symbolic forms
    ["-perm", "644"], ["-perm", "0644"], ["-perm", "-644"], ["-perm", "-4000"], ["-perm", "-2000"],
    ["-perm", "-1000"], ["-perm", "4000"], ["-perm", "0"], ["-perm", "-0"], ["-perm", "-111"], ["-perm", "7777"],
    ["-perm", "-u+s"], ["-perm", "-g+s"], ["-perm", "-o+t"], ["-perm", "u=rwx,g=rx,o=rx"], ["-perm", "-a+r"],
    ["-perm", "-ug=rw"], ["-perm", "-u=r"], ["-perm", "u=rw,go=r"], ["-perm", "u=rwxs,go=x"],
    ["-perm", "-u+x,g+x"], ["-perm", "a=rwx"], ["-perm", "-a=r,u+w"], ["-perm", "-g=u"], ["-perm", "a-x"],
    ["-perm", "u=rw,g=u,o="], ["-perm", "-u=rwx,g=rx,o=rx"], ["-perm", "-o+w"], ["-perm", "2644"],
    # sizes in blocks and bytes
    ["-size", "0"], ["-size", "1"], ["-size", "2"], ["-size", "-2"], ["-size", "+2"], ["-size", "+1"],
    ["-size", "-1"], ["-size", "512c"], ["-size", "+512c"], ["-size", "-512c"], ["-size", "0c"],
    ["-size", "+2048"], ["-size", "2049"], ["-size", "+1048576c"], ["-size", "-1c"], ["-size", "8"],
    ["-size", "-0"], ["-size", "+0"], ["-size", "+0c"], ["-size", "6144"], ["-size", "20"],
    # times in days
    ["-mtime", "0"], ["-mtime", "1"], ["-mtime", "2"], ["-mtime", "-1"], ["-mtime", "-2"], ["-mtime", "+0"],
    ["-mtime", "+1"], ["-mtime", "+2"], ["-mtime", "+10"], ["-mtime", "+399"], ["-mtime", "-400"],
    ["-mtime", "-0"], ["-mtime", "-3"], ["-atime", "+3"], ["-atime", "4"], ["-atime", "-3"], ["-atime", "+0"],
    ["-ctime", "0"], ["-ctime", "+0"], ["-ctime", "-1"],
    ["-newer", "T/times/d1_5"], ["!", "-newer", "T/times/d1_5"], ["-newermm", "T/times/d1_5"],
    ["-neweraa", "T/times/d1_5"], ["-newerma", "T/times/d1_5"], ["-neweram", "T/times/d1_5"],
    ["-newercm", "T/times/d1_5"], ["-newermc", "T/times/d1_5"],
    # owners
    ["-user", "root"], ["-group", "root"], ["-user", "daemon"], ["-user", "4242"], ["-group", "4343"],
    ["-user", "0"], ["-nouser"], ["-nogroup"], ["-nouser", "-o", "-nogroup"], ["!", "-nouser", "-nogroup"],
    # links and inodes
    ["-links", "1"], ["-links", "2"], ["-links", "3"], ["-links", "+2"], ["-links", "-2"], ["-links", "7"],
    ["-inum", str(h3_ino)], ["-inum", f"+{h3_ino}"], ["-inum", f"-{h3_ino}"],
    # depth limits, depth-first, pruning
    ["-maxdepth", "0"], ["-maxdepth", "1"], ["-maxdepth", "2", "-type", "f"], ["-mindepth", "3"],
    ["-mindepth", "1", "-maxdepth", "1"], ["-mindepth", "6"], ["-maxdepth", "3", "-mindepth", "3", "-type", "d"],
    ["-depth"], ["-depth", "-type", "d"], ["-depth", "-maxdepth", "2"], ["-depth", "-mindepth", "2", "-maxdepth", "3"], ["-depth", "-name", "deep", "-prune", "-o", "-name", "[a-f]"],
    ["-name", "deep", "-prune", "-o", "-type", "f"], ["-path", "T/sym", "-prune", "-o", "-name", "*o*"],
    ["-type", "d", "-name", "modes", "-prune"], ["-name", "[a-c]", "-prune"], ["-prune"],
    ["-type", "d", "!", "-name", "T", "-prune", "-o", "-type", "f"],
    # operators and their precedence
    ["!", "-type", "d"], ["!", "(", "-type", "d", "-o", "-type", "l", ")"],
    ["-type", "f", "-name", "*.c", "-o", "-type", "l"], ["-type", "f", "(", "-name", "*.c", "-o", "-name", ".*", ")"],
    ["-name", "[a-m]*", "-o", "-name", "[n-z]*", "-a", "-type", "f"], ["!", "!", "-type", "f"],
    ["-true", "-o", "-false"], ["-false", "-o", "!", "-true"], ["(", "(", "-type", "f", ")", ")"],
    ["-type", "f", "-a", "!", "-perm", "-444"], ["-false", "-a", "-true", "-o", "-true"],
    ["-type", "f", "-o", "-type", "d", "-a", "-true", "-a", "-false"],
    ["!", "-true", "-o", "!", "-false", "-a", "-type", "l"], ["-true"], ["-false"],
    # programs, which only run where the expression gets to
    ["-type", "f", "-exec", "test", "-s", "{}", ";"], ["-name", "*.c", "-o", "-exec", "test", "-d", "{}", ";"],
    ["-exec", "test", "-h", "{}", ";", "-lname", "*o*"],
]
DIFFERENT = [
    (["-mtime", "-30m"], ["-mmin", "-30"]), (["-mtime", "+30m"], ["-mmin", "+30"]),
    (["-mtime", "-4h"], ["-mmin", "-240"]), (["-mtime", "+1d12h"], ["-mmin", "+2160"]),
    (["-mtime", "-1w"], ["-mmin", f"-{7 * 24 * 60}"]), (["-atime", "+1w"], ["-amin", f"+{7 * 24 * 60}"]),
    (["-ctime", "-1h"], ["-cmin", "-60"]), (["-mtime", "+1y"], ["-mmin", f"+{365 * 24 * 60}"]),
    (["-mtime", "-1h30m"], ["-mmin", "-90"]),
    # name=value after the first primary (a word before it is a start path)
    (["-true", "type=f", "name=*.c"], ["-type", "f", "-name", "*.c"]),
    (["-true", "size=+1", "!", "type=d"], ["-size", "+1", "!", "-type", "d"]),
    (["-true", "maxdepth=2", "-perm=-4000"], ["-maxdepth", "2", "-perm", "-4000"]),
    (["-path=T/*/sz1*"], ["-path", "T/*/sz1*"]),
    (["-neweram", "T/times/d1_5"], ["-anewer", "T/times/d1_5"]),
    (["-newercm", "T/times/d1_5"], ["-cnewer", "T/times/d1_5"]),
    (["-user", "+0"], ["-uid", "+0"]), (["-user", "-1000"], ["-uid", "-1000"]), (["-group", "+1"], ["-gid", "+1"]),
    (["-user", "4242"], ["-uid", "4242"]), (["-group", "-4343"], ["-gid", "-4343"]),
    (["-linkedto", "T/links/h3a"], ["-samefile", "T/links/h3a"]),
    (["-type", "f", "-size", "0"], ["-type", "f", "-empty"]),
]
if not mounted:
    print("SKIP the mount point: no second file system")

tar = os.path.join(tmp, "s.tar")


def sweep_create(expr, want, label, order=True):
    if os.path.exists(tar):
        os.unlink(tar)
    # -l: selecting some of a file's links is no problem here
    p = trov("-c", f"f={tar}", "-l", "-find", "T", *expr)
    check(f"{label}: status", p.returncode == 0, p.stderr.decode(errors="replace")[-600:])
    got = members(tar)
    if order:
        check(label, got == want, f"\n got {show(got)}\nwant {show(want)}")
    else:
        check(label, sorted(got) == sorted(want), f"\n got {show(sorted(got))}\nwant {show(sorted(want))}")


for expr in SAME:
    want, g = gnu("T", expr)
    check(f"GNU find takes {expr}", g.returncode == 0, g.stderr)
    sweep_create(expr, want, f"create -find T {show(expr)}")
for ours, theirs in DIFFERENT:
    want, g = gnu("T", theirs)
    check(f"GNU find takes {theirs}", g.returncode == 0, g.stderr)
    sweep_create(ours, want, f"create -find T {ours} as {theirs}")

# Start paths as typed: trailing and doubled slashes, a link named with a
# slash after it, a file, two at once, a leading "./" (which the member
# names lose).
for starts in (["T/"], ["T/names/"], ["T//deep"], ["T/sym/todir/"], ["T/files/sz1"], ["T/links", "T/deep/"],
               ["./T/deep"]):
    for expr in (["-name", "T"], ["-name", "names"], ["-name", "deep"], ["-name", "todir"], ["-name", "sz1"],
                 ["-name", "[dl]*"], ["-path", "T/*"], ["-maxdepth", "1"], ["-mindepth", "1", "-type", "d"]):
        p = sh(["find", *starts, "(", *expr, ")", "-print"])
        want = [n.removeprefix(b"./").rstrip(b"/") for n in p.stdout.split(b"\n")[:-1]]
        if os.path.exists(tar):
            os.unlink(tar)
        trov("-c", f"f={tar}", "-l", "-find", *starts, *expr)
        check(f"-find {starts} {expr}", members(tar) == want, f"\n got {show(members(tar))}\nwant {show(want)}")

# The largest numbers that fit are taken as they are.
for ours, theirs in ((["-maxdepth", "2147483647"], ["-true"]), (["-mindepth", "2147483647"], ["-false"]),
                     (["-inum", "18446744073709551615"], ["-false"]), (["-inum", "-18446744073709551615"], ["-true"]),
                     (["-size", "-9223372036854775807c"], ["-true"])):
    want, _ = gnu("T", theirs)
    sweep_create(ours, want, f"create -find T {ours} as {theirs}")

# -xdev stays on the start's file system: the mount point is not archived.
for prim in ("-xdev", "-mount"):
    want, _ = gnu("T", ["-xdev"])
    want = [n for n in want if n != b"T/mnt"]
    sweep_create([prim], want, f"{prim}: the other file system left out")

# Following links: as GNU find -L, except that links without a target are
# reported instead of kept, and a link to an ancestor is kept as a
# directory instead of reported.
want, g = gnu("T", ["-true"], ["-L"])
want = [n for n in want if n not in NO_TARGET]
want.append(b"T/sym/up")
if os.path.exists(tar):
    os.unlink(tar)
p = trov("-c", f"f={tar}", "-find", "T", "-follow")
got = members(tar)
check("-follow: what GNU find -L walks", sorted(got) == sorted(want), f"\n got {show(sorted(got))}\nwant {show(sorted(want))}")
check("-follow: the links without a target reported",
      p.returncode == 254 and all(b"Cannot follow symlink '" + n + b"'." in p.stderr for n in NO_TARGET),
      p.stderr.decode(errors="replace"))
for expr in (["-type", "d"], ["-type", "l"], ["-type", "f", "-size", "0"], ["-name", "sz1*"]):
    want, _ = gnu("T", expr, ["-L"])
    want = sorted(set(want) - NO_TARGET | ({b"T/sym/up"} if expr == ["-type", "d"] else set()))
    if os.path.exists(tar):
        os.unlink(tar)
    trov("-c", f"f={tar}", "-find", "T", "-follow", *expr)
    check(f"-follow {expr}", sorted(members(tar)) == want, f"\n got {show(sorted(members(tar)))}\nwant {show(want)}")

# A symbolic mode without who sets what the umask leaves.
for mode, octal in [("+w", "-0200"), ("=r", "0444"), ("+x", "-0111"), ("=w", "0200"), ("=rwx", "0755")]:
    want, _ = gnu("T", ["-perm", octal])
    p = subprocess.run(["sh", "-c", f'umask 022; exec "$@"', "sh", "trov", "-c", f"f={tar}", "-find", "T",
                        "-perm", ("-" if octal.startswith("-") else "") + mode], executable="sh", cwd=tmp,
                       env=dict(ENV, PATH=os.path.dirname(TROV) + ":" + ENV["PATH"]), capture_output=True)
    restore_times()
    check(f"-perm {mode} under umask 022 is {octal}", members(tar) == want, f"{show(members(tar))} {p.stderr}")

# What the expression writes: as GNU find writes it, in the same order.
for expr in (["-name", "*.c", "-print"], ["-type", "l", "-print", "-o", "-name", ".*", "-print"],
             ["-path", "T/names/*", "-exec", "echo", "[", "{}", "]", ";"],
             ["-type", "f", "-path", "T/files/*", "-exec", "echo", "{}", "+"],
             ["-path", "T/names/*", "-exec", "printf", "<%s>", "{}", "+"],
             ["-depth", "-path", "T/deep*", "-print"], ["-maxdepth", "1", "-print"],
             ["-type", "d", "-print", "-prune"]):
    if os.path.exists(tar):
        os.unlink(tar)
    p = trov("-c", f"f={tar}", "-find", "T", *expr)
    g = sh(["find", "T", *expr])
    check(f"output of {expr}", p.stdout == g.stdout and p.stdout, f"\n got {p.stdout!r}\nwant {g.stdout!r}")



def locking(fields):
    """Set-group-ID without group execute on a file shows as 'l'."""
    m = fields[2]
    if m[0] != "d" and m[6] == "S":
        fields[2] = m[:6] + "l" + m[7:]
    return fields


# The batching -exec: a path is kept whatever the run of an earlier batch,
# which it was no part of, gave (GNU find: true for every path).
batch = os.path.join(tmp, "batch")
os.mkdir(batch)
long_names = [f"{i:04d}" + "n" * 200 for i in range(1500)]
for n in long_names:
    open(os.path.join(batch, n), "w").close()
for program in (["false"], ["sh", "-c", "exit 3"]):
    p = subprocess.run(["sh", "-c", 'ulimit -s 512; exec "$@"', "sh", "trov", "-c", f"f={tar}", "-find", "batch",
                        "-type", "f", "-exec", *program, "{}", "+"], executable="sh", cwd=tmp, capture_output=True,
                       env=dict(ENV, PATH=os.path.dirname(TROV) + ":" + ENV["PATH"]))
    got = sorted(os.fsdecode(n) for n in members(tar))
    check(f"-exec {program} {{}} + keeps every path", got == sorted("batch/" + n for n in long_names),
          f"{len(got)} of {len(long_names)} {p.stderr[-300:]!r}")
    check(f"-exec {program} {{}} + that failed: the run did not succeed", p.returncode == 254, p.returncode)
# One batch, run at the end, and none failing.
for program, start, rc in ((["false"], "T/files", 254), (["true"], "batch", 0), (["true"], "T/files", 0)):
    p = subprocess.run(["sh", "-c", 'ulimit -s 512; exec "$@"', "sh", "trov", "-c", f"f={tar}", "-find", start,
                        "-type", "f", "-exec", *program, "{}", "+"], executable="sh", cwd=tmp, capture_output=True,
                       env=dict(ENV, PATH=os.path.dirname(TROV) + ":" + ENV["PATH"]))
    check(f"-find {start} -exec {program} {{}} +: status", p.returncode == rc, f"{p.returncode} {p.stderr[-300:]!r}")
subprocess.run(["rm", "-rf", batch])

# -ls: the fields of GNU find's line (our widths differ).
for sub in ("modes", "owners", "special", "links", "times", "files", "sym"):
    p = trov("-c", f"f={tar}", "-find", f"T/{sub}", "-ls")
    g = sh(["find", f"T/{sub}", "-ls"])
    ours = sorted(l.split() for l in p.stdout.decode().splitlines())
    theirs = sorted(locking(l.split()) for l in g.stdout.decode().splitlines())
    check(f"-ls of T/{sub}", ours == theirs and ours, "\n" + "\n".join(
        f"{a}\n{b}" for a, b in zip(ours, theirs) if a != b))

# Reading: the expression picks the members GNU find picks on the tree
# (for what a member carries as the file does: names, types, modes,
# owners, modification times, link targets, sizes of regular files).
src = os.path.join(tmp, "all.tar")
p = trov("-c", f"f={src}", "H=exustar", "-dump", "T")
check("the whole tree archived", p.returncode in (0, 254), p.stderr)
for expr in [e for e in SAME if e[0] in ("-name", "-path", "-lname", "-perm", "-user", "-group", "-nouser",
                                         "-nogroup", "-links", "-inum") and "-prune" not in e
                               or e[:2] == ["!", "-lname"]] + [
        ["-type", "l"], ["-type", "d"], ["-type", "p"], ["-type", "c"], ["-type", "b"],
        ["-mtime", "+1"], ["-mtime", "-1"], ["-mtime", "0"], ["-mtime", "+10"], ["-mtime", "-0"],
        ["-newer", "T/times/d1_5"], ["-type", "f", "-size", "+1"], ["-type", "f", "-size", "-2"],
        ["-type", "f", "-size", "512c"], ["-type", "f", "-size", "+1048576c"],
        ["-name", "[a-m]*", "-o", "-name", "[n-z]*", "-a", "-type", "f"], ["!", "-type", "d"],
        ["-type", "d", "(", "-name", "*s*", "-o", "-path", "*/*/*", ")"]]:
    want, _ = gnu("T", expr)
    p = trov("-t", f"f={src}", "-find", *expr)
    got = []
    for line in p.stdout.split(b"\n")[:-1]:
        for sep in (b" -> ", b" link to "):
            line = line.split(sep)[0]
        got.append(line.rstrip(b"/") or b"/")
    check(f"list -find {show(expr)}", sorted(got) == sorted(want) and p.returncode == 0,
          f"\n got {show(sorted(got))}\nwant {show(sorted(want))}")

# Extracting: what the expression selects, with the directories above it.
out = os.path.join(tmp, "out")
for expr in (["-name", "*.c"], ["-type", "l"], ["-path", "T/names/*"], ["-perm", "-4000"], ["-nouser"],
             ["-type", "d", "-name", "[a-e]*"], ["-mtime", "-0"], ["-type", "p", "-o", "-type", "c"],
             ["-name", "names", "-o", "-path", "T/names/dir.c"]):
    subprocess.run(["rm", "-rf", out])
    os.mkdir(out)
    p = trov("-x", f"f={src}", f"C={out}", "-find", *expr)
    want, _ = gnu("T", expr)
    want = {a for n in want for a in [n] + [n[:i] for i in range(len(n)) if n[i:i + 1] == b"/"]}
    got = {os.path.relpath(os.path.join(d, n), os.fsencode(out))
           for d, dirs, files in os.walk(os.fsencode(out)) for n in dirs + files}
    check(f"extract -find {expr}", got == want and p.returncode == 0,
          f"\n got {show(sorted(got))}\nwant {show(sorted(want))} {p.stderr[-300:]}")
subprocess.run(["rm", "-rf", out])

# Primaries of GNU find that we do not have: refused, nothing archived.
for expr in (["-iname", "x"], ["-ipath", "x"], ["-empty"], ["-uid", "0"], ["-gid", "0"], ["-mmin", "1"],
             ["-amin", "1"], ["-cmin", "1"], ["-anewer", "T"], ["-cnewer", "T"], ["-print0"], ["-not", "-true"],
             ["-samefile", "T"], ["-regex", "x"], ["-delete"], ["-quit"], ["-fprint", "x"], ["-printf", "%p"],
             ["-readable"], ["-executable"], ["-L"], ["-H"], ["-execdir", "true", ";"], ["-okdir", "true", ";"],
             ["-perm", "/222"], ["-perm", "+111"], ["-size", "2k"], ["-size", "1M"], ["-size", "3w"],
             ["-size", "1b"], ["-size", "1G"], ["-type", "f,d"], ["-perm", "-t"], ["-mtime", "1.5"],
             ["-wholename", "T"], ["-true", "-o"], ["(", "-true"], ["-true", ")"], ["-maxdepth", "-1"],
             # numbers beyond what the primary can hold, never cut down to a small one
             ["-maxdepth", "4294967296"], ["-mindepth", "4294967297"], ["-maxdepth", "99999999999999999999"],
             ["-size", "-18446744073709551617c"], ["-size", "+99999999999999999999"],
             ["-inum", "18446744073709551616"], ["-links", "+99999999999999999999"],
             ["-chown", "4294967296"], ["-chgrp", "4294967296"], ["-user", "4294967296"],
             ["-group", "-99999999999999999999"],
             ["(", ")"], ["!", ")"], ["-o", "-true"], ["-true", "-a"], ["-true", "!"], ["-exec", ";"],
             ["-exec", "echo", "{}", "x", "+"], ["-true", "-a", "-o", "-true"], ["!", "-a", "-true"]):
    if os.path.exists(tar):
        os.unlink(tar)
    p = trov("-c", f"f={tar}", "-find", "T", *expr)
    err = p.stderr.decode(errors="replace")
    check(f"refused {expr}", p.returncode == 255 and err.startswith("trov: ") and not os.path.exists(tar),
          f"rc={p.returncode} {err[:300]!r}")
    p = trov("-t", f"f={src}", "-find", *expr)
    check(f"refused when listing {expr}", p.returncode == 255 and p.stdout == b"",
          f"rc={p.returncode} {p.stdout[:200]!r}")

finish()

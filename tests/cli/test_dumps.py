"""Level dumps and the dump dates file: a level 1 dump stores only what
changed since the level 0, both dumps are recorded in the file's exact line
format, the reference dump is chosen by level, partial bit and -cumulative,
malformed lines are reported, and recording is safe against a concurrent
dump and a full file system."""
import os
import re
import resource
import signal
import subprocess
import time
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
ENV = {"TZ": "UTC"}
os.environ["TZ"] = "UTC"
time.tzset()


def ctime(sec):
    return time.ctime(sec)


def line(name, level, sec, usec, partial=False):
    tab_col = (len(name) // 8 + 1) * 8
    spaces = max(41 - tab_col, 1)
    return f"{name}\t{' ' * spaces}{level:2d}{'P' if partial else ''} {sec:10d}.{usec:06d} {ctime(sec)}\n"


def members(archive):
    r = run(["-t", f"f={archive}"], argv0="trov", env=ENV)
    return sorted(n for n in r.out.splitlines())


def dump(level, tree, dumps, archive, *extra):
    return run(["-c", f"level={level}", "-xdev", f"C={tree}", f"tardumps={dumps}", "-wtardumps",
                f"f={archive}", *extra, "."], argv0="trov", env=ENV)


# ------------------------------------------------- level 0, then level 1
tree = os.path.join(tmp, "tree")
os.makedirs(os.path.join(tree, "sub"))
os.makedirs(os.path.join(tree, "still"))
for name in ("old", "sub/old", "still/old"):
    with open(os.path.join(tree, name), "w") as f:
        f.write(name)
    os.utime(os.path.join(tree, name), (1500000000, 1500000000))
for d in ("sub", "still", "."):
    os.utime(os.path.join(tree, d), (1500000000, 1500000000))
dumps = os.path.join(tmp, "dumps")

r0 = dump(0, tree, dumps, os.path.join(tmp, "l0.tar"))
expect("level 0", r0, rc=0, err_has=[
    f"trov: No such file or directory. Warning no {dumps}.\n",
    "trov: Type of this level 0  dump: full\n",
    "trov: Date of last level 0  dump: the epoch\n"])
got0 = members(os.path.join(tmp, "l0.tar"))
check("level 0 stores everything", got0 == sorted(["./", "still/", "still/old", "sub/", "sub/old", "old"]), got0)
text0 = open(dumps).read()
m = re.fullmatch(re.escape(tree) + r"\t +0 +(\d+)\.(\d{6}) .*\n", text0)
check("level 0 record", m is not None, repr(text0))
sec0, usec0 = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
check("level 0 record text", text0 == line(tree, 0, sec0, usec0), repr(text0))
check("level 0 reported", f"trov: Dump record  level 0  dump: {ctime(sec0)} written\n" in r0.err, r0.err)

time.sleep(1.1)  # whole seconds decide
with open(os.path.join(tree, "sub", "new"), "w") as f:
    f.write("new")
with open(os.path.join(tree, "old"), "w") as f:
    f.write("changed")
r1 = dump(1, tree, dumps, os.path.join(tmp, "l1.tar"))
expect("level 1", r1, rc=0, err_has=["trov: Type of this level 1  dump: full\n",
                                     f"trov: Date of last level 0  dump: {ctime(sec0)}\n"])
got = members(os.path.join(tmp, "l1.tar"))
# Rewriting old leaves its directory alone; sub/ got a new entry.
check("level 1 stores only the changes", got == sorted(["old", "sub/", "sub/new"]), got)
text1 = open(dumps).read()
lines = text1.splitlines(keepends=True)
m1 = re.fullmatch(re.escape(tree) + r"\t +1 +(\d+)\.(\d{6}) .*\n", lines[1]) if len(lines) == 2 else None
check("both records", len(lines) == 2 and lines[0] == text0 and m1 is not None, repr(text1))
if m1:
    check("level 1 record text", lines[1] == line(tree, 1, int(m1.group(1)), int(m1.group(2))), repr(lines[1]))

# The volume header of the level 1 archive describes the dump.
r = run(["-tv", f"f={os.path.join(tmp, 'l1.tar')}"], argv0="trov", env=ENV)
expect("dump volume header", r, rc=0, out_has=["Dumptype    full\n", "Dumplevel   1\n", "Reflevel    0\n",
                                               f"File system {tree}\n", f"Working dir {tree}\n",
                                               f"Refdate     {sec0}.{usec0:06d} ({ctime(sec0)})\n"])

# A level 1 without any level 0 stops before anything is archived.
r = dump(1, tree, os.path.join(tmp, "none"), os.path.join(tmp, "x.tar"))
expect("no level 0", r, rc=255, err_has=[f"trov: No level 0 dump entry found in '{os.path.join(tmp, 'none')}'.\n",
                                         "trov: Perform a level 0 dump first.\n"])

# The dump run's checks of its arguments.
os.makedirs(os.path.join(tmp, "c:", "x"))
for label, args, message in (
        ("drive letter is no absolute path", ["C=c:/x", "."], "Need absolute path with '-C dir' in dump mode.\n"),
        ("relative directory", ["C=tree", "."], "Need absolute path with '-C dir' in dump mode.\n"),
        ("no directory", ["."], "Need '-C dir' in dump mode.\n"),
        ("argument other than .", [f"C={tree}", "old"], "File type arg must be '.' in dump mode.\n"),
        ("two arguments", [f"C={tree}", ".", "old"], "Only one file type arg allowed in dump mode.\n")):
    r = run(["-c", "level=0", "-xdev", f"tardumps={os.path.join(tmp, 'args')}", "f=/dev/null", *args],
            argv0="trov", env=ENV, cwd=tmp)
    expect(label, r, rc=255, err_has="trov: " + message)

# ------------------------------------ the reference dump, from a fixture
stamp = os.path.join(tmp, "stamp")
open(stamp, "w").close()
os.utime(stamp, ns=(1000000000 * 10**9 + 5000, 1000000000 * 10**9 + 5000))


def reference(entries, level, *extra, name="/fs"):
    path = os.path.join(tmp, "ref-dumps")
    with open(path, "w") as f:
        f.write("".join(entries))
    r = run(["-c", f"level={level}", "-xdev", f"C={tree}", f"tardumps={path}", f"fs-name={name}",
             "f=/dev/null", *extra, "."], argv0="trov", env=ENV)
    found = re.search(r"Date of last level (\d+)(P| ) dump: (.*)\n", r.err)
    return r, (found.groups() if found else None)


L1 = line("/fs", 1, 1100000000, 0)
L2 = line("/fs", 2, 1200000000, 0)
L0 = line("/fs", 0, 1000000000, 0)
L0P = line("/fs", 0, 1150000000, 0, partial=True)
cases = [
    ("cumulative takes the same level", [L0, L1, L2], 2, ["-cumulative"], ("2", " ", ctime(1200000000))),
    ("without -cumulative a lower level", [L0, L1, L2], 2, [], ("1", " ", ctime(1100000000))),
    ("the newest lower level", [L1, L0], 2, [], ("1", " ", ctime(1100000000))),
    ("a full dump ignores partial entries", [L0, L0P], 1, [], ("0", " ", ctime(1000000000))),
    ("a partial dump takes a partial entry", [L0, L0P], 1, ["-nodump"], ("0", "P", ctime(1150000000))),
    ("a partial dump falls back to a full one", [L0], 1, ["-nodump"], ("0", " ", ctime(1000000000))),
]
for label, entries, level, extra, want in cases:
    r, got = reference(entries, level, *extra)
    check(label, r.rc == 0 and got == want, f"{got} {r!r}")
r, _ = reference([L0P], 1)
expect("a full dump with only partial entries", r, rc=255, err_has="trov: Perform a level 0 dump first.\n")

# --------------------------------------------------- record line layout
for name in ("/abcdefg", "/" + "x" * 39):
    path = os.path.join(tmp, "layout")
    with open(path, "w") as f:
        f.write(line(name, 0, 900000000, 0))
    r = run(["-c", "level=3", "-xdev", f"C={tree}", f"tardumps={path}", "-wtardumps", f"fs-name={name}",
             f"dumpdate={stamp}", "-nodump", "f=/dev/null", "."], argv0="trov", env=ENV)
    want = line(name, 0, 900000000, 0) + line(name, 3, 1000000000, 5, partial=True)
    got = open(path).read()
    check(f"layout of a {len(name)}-byte name", r.rc == 0 and got == want, f"{got!r} {r!r}")
    gap = got.splitlines()[1].split("\t", 1)[1]
    check(f"spaces after a {len(name)}-byte name", gap.startswith(" " * (25 if len(name) == 8 else 1) + " 3P "), gap)
check("level 3 partial fields", " 3P 1000000000.000005 " in open(path).read())

# ----------------------------------------------------- malformed lines
bad = os.path.join(tmp, "bad")
fixture = ("no tab here 0 1000\n"                      # line 1
           "/a\t xx 1000000000.0 text\n"             # 2: level
           "/b\t 0 1000000000x text\n"               # 3: date
           "      \n"                                   # 4: spaces only
           "/c\t  5P 1000000000.5 any text\n"         # 5: fine
           "/d\t 0 1000000000 a\n"                    # 6
           "/d\t 0 1000000000 b\n")                   # 7: same seconds
with open(bad, "w") as f:
    f.write(fixture)
r = run(["-c", "level=0", "-xdev", f"C={tree}", f"tardumps={bad}", "fs-name=/c", "f=/dev/null", "."],
        argv0="trov", env=ENV)
want_err = ("trov: Error parsing mount point\n"
            f"trov: Unknown format in '{bad}' line 1\n"
            "trov: Error parsing dump level\n"
            f"trov: Unknown format in '{bad}' line 2\n"
            "trov: Error parsing dump date\n"
            f"trov: Unknown format in '{bad}' line 3\n"
            "trov: Error parsing mount point\n"
            "trov: Duplicate tardumps entry '/d 0 1000000000'.\n"
            "trov: Type of this level 0  dump: full\n")
check("malformed lines", r.rc == 0 and r.err.startswith(want_err), repr(r.err))
# The good line 5 is the partial level 5 entry with half a second.
r = run(["-c", "level=6", "-xdev", f"C={tree}", f"tardumps={bad}", "fs-name=/c", "-nodump", "f=/dev/null",
         "."], argv0="trov", env=ENV)
check("fraction .5 read", f"Date of last level 5P dump: {ctime(1000000000)}" in r.err, r.err)
with open(bad, "w") as f:
    f.write("/d\t 0 1000000000 a\n/d\t 0 1000000001 b\n")
r = run(["-c", "level=0", "-xdev", f"C={tree}", f"tardumps={bad}", "f=/dev/null", "."], argv0="trov", env=ENV)
expect("different seconds abort", r, rc=255, err="trov: Duplicate tardumps entry '/d 0 1000000000'.\n"
       "trov: Timestamps differs - aborting.\n")

# A dump with problems (a name too long to archive) is not recorded.
deep = os.path.join(tmp, "deep")
os.mkdir(deep)
fd = os.open(deep, os.O_RDONLY)
for _ in range(22):  # beyond the 4096 bytes of a path
    os.mkdir("d" * 200, dir_fd=fd)
    sub = os.open("d" * 200, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = sub
os.close(os.open("file", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
os.close(fd)
kept = os.path.join(tmp, "kept")
with open(kept, "w") as f:
    f.write(L0)
r = run(["-c", "level=0", "-xdev", f"C={deep}", f"tardumps={kept}", "-wtardumps", "fs-name=/fs", "f=/dev/null", "."],
        argv0="trov", env=ENV)
expect("problems: not recorded", r, rc=254, err_has=f"trov: '{kept}' not written due to problems during backup.\n")
check("problems: file as it was", open(kept).read() == L0)

# ------------------------------ concurrent dumps: every one is recorded
conc = os.path.join(tmp, "conc")
with open(conc, "w") as f:
    f.write(line("/seed", 0, 1000000000, 0))
procs = [subprocess.Popen([TROV, "-c", "level=0", "-xdev", f"C={tree}", f"tardumps={conc}", "-wtardumps",
                           f"fs-name=/fs{i}", "f=/dev/null", "."], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=dict(os.environ, **ENV)) for i in range(12)]
codes = [p.wait() for p in procs]
names = sorted(l.split("\t")[0] for l in open(conc).read().splitlines())
want = sorted(["/seed"] + [f"/fs{i}" for i in range(12)])
check("concurrent dumps all recorded", codes == [0] * 12 and names == want, f"{codes} {names}")

# ------- a file system too full for the new copy (its first line changes)
full = os.path.join(tmp, "full")
with open(full, "w") as f:
    for i in range(2000):
        f.write(line(f"/fs{i}", 0, 1000000000 + i, 0))
before = open(full, "rb").read()


def small_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


try:
    p = subprocess.run([TROV, "-c", "level=0", "-xdev", f"C={tree}", f"tardumps={full}", "-wtardumps",
                        "fs-name=/fs0", "f=/dev/null", "."], capture_output=True, env=dict(os.environ, **ENV),
                       preexec_fn=small_files, timeout=60)
    rc, err = p.returncode, p.stderr.decode().replace(TROV + ": ", "trov: ")
except subprocess.TimeoutExpired:
    rc, err = "hung", ""
check("full disk: failure status", rc not in (0, "hung"), f"rc={rc} {err!r}")
check("full disk: message", f"Cannot write '{full}'." in err and "written\n" not in err, err)
check("full disk: old file intact", open(full, "rb").read() == before)
check("full disk: no temporary left", sorted(os.listdir(tmp)).count("full") == 1 and
      not [n for n in os.listdir(tmp) if n.startswith("full.") and n != "full.lock"], os.listdir(tmp))

# ------------- a change later in the second in which the reference started
# The level 0 starts at S.000001 (dumpdate=); the file changes at about S.3,
# after it: the level 1 must hold it, or the change is in neither dump.
late = os.path.join(tmp, "late")
os.makedirs(late)
with open(os.path.join(late, "f"), "w") as f:
    f.write("before")
os.utime(os.path.join(late, "f"), (1500000000, 1500000000))
os.utime(late, (1500000000, 1500000000))
stamp, late_dumps = os.path.join(tmp, "late-stamp"), os.path.join(tmp, "late-dumps")
open(stamp, "w").close()
for attempt in range(5):
    while time.time() % 1 > 0.3:
        time.sleep(0.05)
    second = int(time.time())
    os.utime(stamp, ns=(second * 10**9 + 1000, second * 10**9 + 1000))
    if os.path.exists(late_dumps):
        os.remove(late_dumps)
    r = dump(0, late, late_dumps, os.path.join(tmp, "late0.tar"), f"dumpdate={stamp}")
    with open(os.path.join(late, "f"), "w") as f:
        f.write("after")
    if os.stat(os.path.join(late, "f")).st_ctime_ns // 10**9 == second:
        break
expect("same second: level 0", r, rc=0)
r = dump(1, late, late_dumps, os.path.join(tmp, "late1.tar"))
expect("same second: level 1", r, rc=0)
check("same second: the change is in the level 1", "f" in members(os.path.join(tmp, "late1.tar")),
      members(os.path.join(tmp, "late1.tar")))

finish()

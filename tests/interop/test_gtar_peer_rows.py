"""GNU tar command lines that scripts use, typed to the gtar link and to GNU
tar side by side: compression programs with arguments, -k over files that
are there, --exclude with a trailing slash or a '*' after a directory when
reading, members whose names climb out with '..', -C lines in a -T list,
absolute names, -S without a format, files that change or vanish while
they are read. The status class (0, 1, 2 for trouble) and the result must agree; a
compression program that cannot run, or fails, leaves no archive file
behind."""
import os
import subprocess
import sys
from treesnap import contents
from tarbytes import archive, data, header
from trovtest import TROV, check, finish, tempdir, have

if not have("tar"):
    print("GNU tar missing; install tar")
    sys.exit(1)

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
G = os.path.join(links, "gtar")
os.symlink(TROV, G)
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
T = 1500000000

work = os.path.join(tmp, "work")
for name in ("p/src/a.c", "p/src/a.o", "p/src/sub/b.o", "p/doc/x"):
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(name * 50 + "\n")
for d, ds, fs in os.walk(work, topdown=False):
    for e in fs + ds:
        os.utime(os.path.join(d, e), (T, T))


def sh(argv, cwd, stdin=None):
    p = subprocess.run(argv, cwd=cwd, capture_output=True, env=ENV, input=stdin)
    return p.returncode, p.stdout, p.stderr


def status_class(rc):
    return rc if rc in (0, 1) else 2


n = 0


def fresh(tag):
    global n
    n += 1
    d = os.path.join(tmp, f"{tag}{n}")
    os.mkdir(d)
    return d


def same(label, ours, theirs, rc_ours, rc_theirs, err):
    check(f"{label}: status class {rc_ours} vs GNU {rc_theirs}", status_class(rc_ours) == status_class(rc_theirs),
          err[-400:])
    check(f"{label}: same result", ours == theirs, f"ours {ours!r}\n    GNU  {theirs!r}\n    {err[-300:]!r}")


def listing(path, opts):
    rc, out, _ = sh(["tar", "-t"] + opts + ["-f", path], tmp)
    return sorted(out.decode().splitlines()) if rc == 0 else None


# Compression programs given with their arguments: (option words, the
# program that must be installed, whether GNU tar runs the line).
COMPRESS = [
    (["--use-compress-program=xz -9"], "xz", True),
    (["--use-compress-program", "xz -1 -T1"], "xz", True),
    (["-I", "zstd -19 -T0"], "zstd", True),
    (["-I", "gzip -9 -n"], "gzip", True),
    (["-I", "bzip2\t-9"], "bzip2", True),
    (["-I", "gzip '-9'"], "gzip", True),
    (["-I", 'gzip "-n"'], "gzip", True),
    (["-I", "  gzip   -1  "], "gzip", True),
    (["-I", "lz4 -9"], "lz4", True),
    # GNU tar's letters for the other programs.
    (["-J"], "xz", True),
    (["--xz"], "xz", True),
    (["--zstd"], "zstd", True),
    (["--lzip"], "lzip", True),
    (["--lzop"], "lzop", True),
    # A word that is no program: both fail.
    (["-I", "no-such-program -9"], "gzip", True),
    (["-I", "gzip\\ -9"], "gzip", True),
]
for opts, prog, _ in COMPRESS:
    if not have(prog):
        continue
    d = fresh("z")
    mine, theirs = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-c"] + opts + ["-f", mine, "p"], work)
    rg = sh(["tar", "-c"] + opts + ["-f", theirs, "p"], work)
    label = f"-c {opts}"
    check(f"{label}: status class {ro[0]} vs GNU {rg[0]}", status_class(ro[0]) == status_class(rg[0]),
          ro[2].decode()[-300:])
    if rg[0] != 0:
        check(f"{label}: failed, no archive left", not os.path.exists(mine), ro[2].decode()[-300:])
        continue
    want = listing(theirs, opts)
    check(f"{label}: GNU tar reads ours", listing(mine, opts) == want, ro[2].decode()[-300:])
    rt = sh([G, "-t"] + opts + ["-f", theirs], d)
    check(f"-t {opts}: ours lists GNU tar's", rt[0] == 0 and sorted(rt[1].decode().splitlines()) == want,
          rt[2].decode()[-300:])
    x = fresh("zx")
    rx = sh([G, "-x"] + opts + ["-f", theirs], x)
    check(f"-x {opts}: ours extracts GNU tar's", rx[0] == 0 and contents(os.path.join(x, "p"))
          == contents(os.path.join(work, "p")), rx[2].decode()[-300:])

# The letters bundled as the first word, and two programs at once.
d = fresh("kl")
if have("xz"):
    r = sh([G, "cJf", os.path.join(d, "a.txz"), "p"], work)
    check("cJf: GNU tar reads it as xz", r[0] == 0 and listing(os.path.join(d, "a.txz"), ["-J"]) ==
          listing(os.path.join(d, "a.txz"), ["--use-compress-program=xz"]) is not None, r[2].decode()[-300:])
for opts in (["-z", "-J"], ["--zstd", "-j"], ["-I", "gzip", "--xz"]):
    rg = sh(["tar", "-c"] + opts + ["-f", os.path.join(d, "g.tar"), "p"], work)
    ro = sh([G, "-c"] + opts + ["-f", os.path.join(d, "o.tar"), "p"], work)
    check(f"-c {opts}: refused as GNU tar refuses it", status_class(ro[0]) == status_class(rg[0]) == 2 and
          b"Conflicting compression options" in ro[2] and not os.path.exists(os.path.join(d, "o.tar")),
          repr(ro[2][-300:]))

# GNU tar's format names, to -H and --format: the header layout GNU tar
# writes under the same name (its magic), read back by GNU tar.
for opts in (["-H", "gnu"], ["-H", "oldgnu"], ["--format=posix"], ["--format", "ustar"], ["-H", "v7"],
             ["--format=pax"], ["--format=gnu"]):
    d = fresh("f")
    mine, theirs = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-c"] + opts + ["-f", mine, "p/doc/x"], work)
    rg = sh(["tar", "-c"] + opts + ["-f", theirs, "p/doc/x"], work)
    magic = [open(a, "rb").read(512)[257:265] if os.path.exists(a) else None for a in (mine, theirs)]
    check(f"-c {opts}: the layout GNU tar writes", ro[0] == rg[0] == 0 and magic[0] == magic[1] and
          listing(mine, []) == listing(theirs, []), f"{magic} {ro[2].decode()[-300:]}")
    # Reading, GNU tar finds the format by itself whatever is named.
    for other in (mine, theirs):
        rt = sh([G, "-t"] + opts + ["-f", other], d)
        check(f"-t {opts}: read as it is", rt[0] == 0 and b"WARNING" not in rt[2] and
              sorted(rt[1].decode().splitlines()) == listing(theirs, []), rt[2].decode()[-300:])

# Words are never a shell command: what a shell would run is a program
# name or arguments of gzip, which fails; nothing else runs and no archive
# is left. A quote left open is a usage error.
marker = os.path.join(tmp, "ran-a-shell")
for value in (f"gzip; touch {marker}", f"gzip $(touch {marker})", f"gzip `touch {marker}`",
              f"gzip | touch {marker}", f"gzip && touch {marker}"):
    for mode in ("-c", "-t"):
        d = fresh("m")
        arc = os.path.join(d, "a.tgz")
        if mode == "-t":
            sh(["tar", "-czf", arc, "p"], work)
        r = sh([G, mode, "-I", value, "-f", arc] + (["p"] if mode == "-c" else []), work)
        check(f"{mode} -I {value!r}: fails", r[0] != 0 and b"Compress" in r[2], repr(r[2][-300:]))
        check(f"{mode} -I {value!r}: no archive left", (mode == "-t") == os.path.exists(arc))
check("no value ran through a shell", not os.path.exists(marker))
for value in ("gzip '-9", 'gzip "-9', "gzip \\", "", " "):
    d = fresh("q")
    r = sh([G, "-c", "-I", value, "-f", os.path.join(d, "a.tgz"), "p"], work)
    check(f"-I {value!r}: usage error", r[0] == 255 and not os.path.exists(os.path.join(d, "a.tgz")),
          repr(r[2][-300:]))


# A program that fails after it has written part of the archive: the cut
# archive is removed (compress's own format does not show a cut), with and
# without the FIFO, on the gtar line and on trov's own.
def script(name, body):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


half = script("half.sh", "head -c 3000; exit 4")
for argv in ([G, "-c", "-I", f"{half} -9"], [G, "-c", f"--use-compress-program={half}"],
             [G, "-c", "--no-fifo", "-I", half], [TROV, "-c", f"compress-program={half}"],
             [TROV, "-c", "-no-fifo", f"compress-program={half}"]):
    d = fresh("h")
    arc = os.path.join(d, "a.tar")
    r = sh(argv + (["-f", arc] if argv[0] == G else [f"f={arc}"]) + ["p"], work)
    check(f"{argv[1:]}: fails", r[0] != 0 and b"exited with status 4" in r[2], repr(r[2][-300:]))
    check(f"{argv[1:]}: cut archive removed", not os.path.exists(arc), repr(r[2][-300:]))
# To standard output nothing can be removed; the run still fails.
r = subprocess.run([G, "-c", "-I", half, "-f", "-", "p"], cwd=work, capture_output=True, env=ENV)
check("-I failing to stdout: fails", r.returncode != 0 and len(r.stdout) == 3000, repr(r.stderr[-300:]))

# -k: a file already there is kept and the run fails; a directory already
# there is no problem.
src = os.path.join(tmp, "k.tar")
sh(["tar", "-cf", src, "p"], work)
KEEP = [
    ({"p/src/a.c": "mine\n"}, ["-k"]),
    ({"p/src/a.c": "mine\n"}, ["--keep-old-files"]),
    ({"p/src/a.c": "mine\n"}, ["-k", "p/src/a.c"]),
    ({}, ["-k"]),
    ({"p/doc/": None}, ["-k"]),
    ({"p/doc/": None}, ["-k", "p/doc"]),
    ({"p/doc": "a file where a directory goes\n"}, ["-k"]),
    ({"p/doc": "a file where a directory goes\n"}, ["-k", "p/doc"]),
    ({"p/src/a.c/": None}, ["-k", "p/src/a.c"]),
    ({"p/src/a.c": "mine\n"}, ["-k", "p/doc"]),
]
for existing, opts in KEEP:
    trees, rcs, err = [], [], b""
    for prog in (G, "tar"):
        top = fresh("k")
        for name, text in existing.items():
            path = os.path.join(top, name)
            os.makedirs(path if text is None else os.path.dirname(path), exist_ok=True)
            if text is not None:
                with open(path, "w") as f:
                    f.write(text)
        rc, _, e = sh([prog, "-xf", src] + opts, top)
        rcs.append(rc)
        err = err or e
        trees.append(contents(top))
    same(f"-x {opts} over {sorted(existing)}", trees[0], trees[1], rcs[0], rcs[1], err.decode())

# --exclude when reading: a directory member is matched without its
# trailing slash, so "d/" and "*/" match nothing and "d/*" keeps d.
gnu = os.path.join(tmp, "gnu.tar")
sh(["tar", "-cf", gnu, "p"], work)
for pattern in ("src/", "p/src/", "*/", "p/src/*", "src/*", "p/*", "*/sub", "sub/", "p/src", "src", "p/doc/x/"):
    args = [f"--exclude={pattern}"]
    ro = sh([G, "-tf", gnu] + args, tmp)
    rg = sh(["tar", "-tf", gnu] + args, tmp)
    same(f"-t {args}", sorted(ro[1].decode().splitlines()), sorted(rg[1].decode().splitlines()), ro[0], rg[0],
         ro[2].decode())
    tops = [fresh("e"), fresh("e")]
    ro = sh([G, "-xf", gnu] + args, tops[0])
    rg = sh(["tar", "-xf", gnu] + args, tops[1])
    same(f"-x {args}", contents(tops[0]), contents(tops[1]), ro[0], rg[0], ro[2].decode())

# Members that climb out with '..': skipped by both, the run fails, and
# nothing lands outside the extraction directory.
DOTS = [b"../x", b"a/../../y", b"./../z", b"a/../b", b"../../../w", b"sub/../../q/r", b"..//dd/e", b"ok"]
dots = os.path.join(tmp, "dots.tar")
with open(dots, "wb") as f:
    f.write(archive(*[header(name, size=3) + data(b"hi\n") for name in DOTS]))
for opts in ([], ["ok"], ["../x"]):
    trees, rcs, err = [], [], b""
    for prog in (G, "tar"):
        top = fresh("dd")
        inner = os.path.join(top, "in", "deeper")
        os.makedirs(inner)
        rc, _, e = sh([prog, "-xf", dots] + opts, inner)
        rcs.append(rc)
        err = err or e
        trees.append(contents(top))
    same(f"-x {opts} with '..' members", trees[0], trees[1], rcs[0], rcs[1], err.decode())


def put(name, text):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(text)
    return path


# -T lists: "-C dir" lines are options, nested as on the command line;
# with --null every record is a name.
TLISTS = [
    (["-T", put("t1", b"p/doc/x\n-C p/src\nsub\n-Csub\nb.o\n")], work),
    (["-T", put("t2", b"-C p/src\na.c\n")], work),
    (["-T", put("t3", b"--directory=p/src\na.c\n--directory=../doc\nx\n")], work),
    (["-C", "p", "-T", put("t4", b"doc\n-C src\nsub\n")], work),
    (["-T", put("t5", b"p/doc\n-C\np/src\na.c\n")], work),
    (["--null", "-T", put("t6", b"p/doc\0-C p/src\0p/src/a.c\0")], work),
    (["-T", put("t7", b"p/doc/x\n-C nowhere\nsub\n")], work),
]
for args, cwd in TLISTS:
    d = fresh("t")
    mine, theirs = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-cf", mine] + args, cwd)
    rg = sh(["tar", "-cf", theirs] + args, cwd)
    check(f"-c {args}: status class {ro[0]} vs GNU {rg[0]}", status_class(ro[0]) == status_class(rg[0]),
          ro[2].decode()[-300:])
    if rg[0] == 0:
        check(f"-c {args}: same members", listing(mine, []) == listing(theirs, []), ro[2].decode()[-300:])

# Absolute names: the leading '/' is taken off when creating, kept with -P;
# the names of hard links with them.
os.link(os.path.join(work, "p/doc/x"), os.path.join(work, "p/doc/y"))
for opts in ([], ["-P"], ["--absolute-names"], ["-v"]):
    d = fresh("a")
    mine, theirs = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-cf", mine] + opts + [os.path.join(work, "p/doc")], d)
    rg = sh(["tar", "-cf", theirs] + opts + [os.path.join(work, "p/doc")], d)
    tv = [sh(["tar", "-tvf", a], d)[1].decode().splitlines() for a in (mine, theirs)]
    same(f"-c {opts} /absolute", [l.split(None, 5)[-1] for l in tv[0]], [l.split(None, 5)[-1] for l in tv[1]],
         ro[0], rg[0], ro[2].decode())
    if not opts or opts == ["-v"]:
        check(f"-c {opts} /absolute: said once", ro[2].count(b"Removing leading `/' from member names") == 1,
              repr(ro[2]))
    x = fresh("ax")
    rx = sh(["tar", "-xf", mine], x)
    check(f"-c {opts} /absolute: GNU tar extracts it", rx[0] == 0 and
          os.path.samefile(os.path.join(x, work.lstrip("/"), "p/doc/x"), os.path.join(x, work.lstrip("/"), "p/doc/y"))
          if not opts or opts == ["-v"] else rx[0] == 0, repr(rx[2][-300:]))

# -S without -H: the holes are not stored, and GNU tar restores the file.
holes = os.path.join(tmp, "holes")
os.mkdir(holes)
with open(os.path.join(holes, "big"), "wb") as f:
    f.truncate(16 << 20)
    f.seek(8 << 20)
    f.write(b"middle")
for opts, sparse in ((["-S"], True), (["--sparse"], True), (["-S", "-H", "ustar"], False), ([], False)):
    d = fresh("s")
    mine = os.path.join(d, "a.tar")
    ro = sh([G, "-c"] + opts + ["-f", mine, "holes"], tmp)
    check(f"-c {opts}: holes {'left out' if sparse else 'stored'}", ro[0] == 0 and
          (os.path.getsize(mine) < (1 << 20)) == sparse, f"{os.path.getsize(mine)} {ro[2][-300:]!r}")
    rx = sh(["tar", "-xf", mine], d)
    with open(os.path.join(d, "holes/big"), "rb") as f:
        back = f.read()
    check(f"-c {opts}: GNU tar restores the file", rx[0] == 0 and len(back) == 16 << 20 and
          back[8 << 20:(8 << 20) + 6] == b"middle" and back.count(0) == len(back) - 6, repr(rx[2][-300:]))


# A file that grows or shrinks while it is archived: GNU tar says so and
# ends with 1, which backup scripts take as done. A writer works on the
# file all through the run; a run that did not see it change ends with 0.
def changing(action, prog):
    d = fresh("g")
    path = os.path.join(d, "f")
    with open(path, "wb") as f:
        f.truncate(16 << 20)
    ready = "print(flush=True)\n"
    code = {"grow": f"f = open({path!r}, 'ab')\n{ready}while True:\n    f.write(b'x' * 4096)\n    f.flush()\n",
            "shrink": f"import os\n{ready}while True:\n    os.truncate({path!r}, 4096)\n"
                      f"    os.truncate({path!r}, 16 << 20)\n"}[action]
    # The writer is at work before the run starts.
    w = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    w.stdout.readline()
    try:
        arc = os.path.join(d, "a.tar")
        r = sh([prog, "-cf", arc, "f"] if prog == G else [prog, "-c", f"f={arc}", "f"], d)
    finally:
        w.kill()
        w.wait()
    return r


for action in ("grow", "shrink"):
    seen = False
    for attempt in range(15):
        rc, _, err = changing(action, G)
        told = b"file changed size" in err
        check(f"{action}: status {rc} as the run saw it", rc == (1 if told else 0), repr(err[-300:]))
        if told:
            seen = True
            break
    check(f"{action}: a run saw the file change", seen)

# Files removed while the directory that lists them is archived: GNU tar
# says each was removed before it was read and ends with 1. One writer
# works through the runs, each run taken as it saw the directory.
d = fresh("v")
os.mkdir(os.path.join(d, "churn"))
code = ("import os, sys\nd = sys.argv[1]\nfirst = True\nwhile True:\n"
        "    for i in range(200):\n        open(f'{d}/n{i}', 'w').close()\n"
        "    for i in range(200):\n        os.unlink(f'{d}/n{i}')\n"
        "    if first:\n        print(flush=True)\n    first = False\n")
w = subprocess.Popen([sys.executable, "-c", code, os.path.join(d, "churn")], stdout=subprocess.PIPE)
w.stdout.readline()
try:
    for prog, status in ((G, 1), (TROV, 254)):
        seen = False
        for attempt in range(40):
            arc = os.path.join(d, "a.tar")
            if os.path.exists(arc):
                os.unlink(arc)
            rc, _, err = sh([prog, "-cf", arc, "churn"] if prog == G else [prog, "-c", f"f={arc}", "churn"], d)
            told = b"No such file or directory. Cannot" in err
            check(f"{os.path.basename(prog)}: files removed, status {rc} as the run saw it",
                  rc == (status if told else 0), repr(err[-300:]))
            if told:
                seen = True
                break
        check(f"{os.path.basename(prog)}: a run saw files removed", seen)
finally:
    w.kill()
    w.wait()

rc, _, err = changing("grow", TROV)
check("trov's own line: a file that changed is a problem", rc in (0, 254) and (rc == 254) == (b"changed size" in err),
      repr(err[-300:]))

finish()

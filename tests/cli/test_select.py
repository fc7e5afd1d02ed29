"""Name selection: pat= patterns, file arguments with directory prefixes,
the inversion and one-match options, the report of entries that matched
nothing, C= directories per entry, and selection when creating."""
import os
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()


def put(name, content):
    p = os.path.join(tmp, name)
    with open(p, "wb") as f:
        f.write(content)
    return p


def trov(*args, cwd=None):
    return run(list(args), argv0="trov", cwd=cwd)


STATS = "trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"
NAMES = ["usr/", "usr/lib", "usr/lib/x", "usrlocal", "x.c", "src/x.c", "x.o", "a", "a",
         "*.h", "y.h", "dir/a", "dir/b", "x/y"]
members = put("members", archive(*[header(n.encode(), typeflag=b"5" if n.endswith("/") else b"0")
                                   for n in NAMES]))


def listed(*names):
    return "".join(n + "\n" for n in names)


def others(*left_out):
    return listed(*[n for n in NAMES if n not in left_out])


def unmatched(*texts):
    return "".join(f"trov: '{t}' did not match\n" for t in texts)


# (arguments after f=, listing, messages before the statistics)
for args, out, report in [
    (["usr"], listed("usr/", "usr/lib", "usr/lib/x"), ""),
    (["usr/"], listed("usr/", "usr/lib", "usr/lib/x"), ""),
    (["-D", "usr"], listed("usr/"), ""),
    (["usr/lib"], listed("usr/lib", "usr/lib/x"), ""),
    (["dir"], listed("dir/a", "dir/b"), unmatched("dir")),
    (["-D", "dir"], "", unmatched("dir")),
    (["nothing", "x.c"], listed("x.c"), unmatched("nothing")),
    (["pat=*.c"], listed("x.c", "src/x.c"), ""),
    (["pat=x"], "", ""),
    (["pattern=x!x.o", "pat=#a"], listed("x.o", "a", "a"), ""),
    (["-not", "pat=*.o"], others("x.o"), ""),
    (["-V", "pat=*.o", "pat=usr*"], others("x.o", "usr/", "usr/lib", "usr/lib/x", "usrlocal"), ""),
    (["-pax-n", "a"], listed("a"), ""),
    (["-pax-n", "pat=a"], listed("a"), ""),
    (["*.h"], listed("*.h"), ""),
    (["-pax-match", "*.h"], listed("*.h", "y.h"), ""),
    (["-pax-match", "-D", "u?r"], listed("usr/"), ""),
    (["-pax-match", "u?r", "q*"], listed("usr/", "usr/lib", "usr/lib/x"), unmatched("q*")),
    (["-notarg", "usr", "dir", "a"], others("usr/", "usr/lib", "usr/lib/x", "dir/a", "dir/b", "a"), unmatched("dir")),
    # An argument and a pattern must both match; the arguments' report
    # covers the patterns too.
    (["pat=*.c", "src", "x.o", "usrlocal"], listed("src/x.c"), unmatched("src")),
    (["pat=*.c", "pat=nope", "x.c"], listed("x.c"), unmatched("nope")),
    (["-not", "pat=*.c", "src", "x.c", "usr"], listed("usr/", "usr/lib", "usr/lib/x"), unmatched("src")),
]:
    # A name that matched nothing is a job not done: status 254.
    expect(f"list {args}", trov("-t", f"f={members}", *args), rc=254 if report else 0, out=out,
           err=report + STATS)

expect("no report without statistics, the status still says so",
       trov("-t", f"f={members}", "-no-statistics", "dir", "nothing"), rc=254, out=listed("dir/a", "dir/b"), err="")

# -debug shows the table as it is closed: patterns before any C= go to
# the start directory only when extracting.
r = trov("-t", f"f={members}", "-debug", "pat=x*", "C=sub", "pat=y", "x.c", "-no-statistics")
expect("-debug table (pat=y matches nothing)", r, rc=254, out=listed("x.c"),
       err_has="closepattern(), maxplen 2\nnpat: 2 narg: 3\npat x* dir (NULL POINTER)\npat y dir sub\n"
               "arg x.c dir sub\nnpat: 2 narg: 3\n")

# Patterns that do not compile end the run before anything is read.
missing = os.path.join(tmp, "missing.tar")
empty = os.path.join(tmp, "empty")
os.mkdir(empty)
for args, text in [(["pat={a"], "{a"), (["pat=["], "["), (["pat=a\\"], "a\\"), (["pat={}"], "{}"),
                   (["pat=x", "pat=#"], "#"), (["-pax-match", "[x"], "[x")]:
    expect(f"bad pattern {args}", trov("-t", f"f={members}", *args), rc=255, out="",
           err=f"trov: Bad pattern: '{text}'.\n")
    if "-pax-match" not in args:
        expect(f"bad pattern when creating {args}", trov("-c", f"f={missing}", *args, ".", cwd=empty), rc=255,
               out="", err=f"trov: Bad pattern: '{text}'.\n")
check("no archive written for a bad pattern", not os.path.exists(missing))

# At most 100 patterns and arguments together.
pats = [f"pat=p{i}" for i in range(100)]
expect("100 patterns", trov("-t", f"f={members}", *pats), rc=0, out="", err=STATS)
TOO_MANY = "trov: Too many patterns (max is 100).\n"
expect("101 patterns", trov("-t", f"f={members}", *pats, "pat=one-more"), rc=255, out="", err=TOO_MANY)
expect("60 patterns and 41 arguments", trov("-t", f"f={members}", *pats[:60], *[f"a{i}" for i in range(41)]),
       rc=255, out="", err=TOO_MANY)

# list= names: whole names only, no report of names that matched nothing.
# A CR before the newline belongs to the name, a name ends at a NUL, the
# last line needs no newline, and a line of 4096 bytes or more is refused
# whole: no part of it selects anything.
long_name = "dir/" + "a" * 4092
for label, content, extra, out, report in [
    ("directory name", b"dir\nusr/\nusr/lib\n", [], listed("usr/", "usr/lib"), ""),
    ("directory name with -not", b"dir\nusr/\nusr/lib\n", ["-not"], others("usr/", "usr/lib"), ""),
    ("no final newline", b"x.c\ny.h", [], listed("x.c", "y.h"), ""),
    ("CRLF", b"x.c\r\ny.h\r\n", [], "", ""),
    ("NUL inside a line", b"x.c\0junk\ny.h\n", [], listed("x.c", "y.h"), ""),
    ("empty lines", b"\n\nx.o\n\n", [], listed("x.o"), ""),
    ("-read0", b"x.o\0usr/lib\0", ["-read0"], listed("usr/lib", "x.o"), ""),
    ("line of 4096 bytes", (long_name + "\nx.c\n").encode(), [], listed("x.c"),
     f"trov: {long_name}: Name too long (4096 > 4096).\n"),
    ("line of 5000 bytes", (long_name + "b" * 904 + "\n" + "a" * 4092 + "\n").encode(), [], "",
     f"trov: {long_name}: Name too long (5000 > 4096).\n"),
]:
    names = put("names", content)
    expect(f"list= {label}", trov("-t", f"f={members}", f"list={names}", *extra), rc=0,
           out=out, err=report + STATS)

# Extraction follows the C= directory of the deciding entry; relative ones
# are taken from the start directory, and patterns before the first C= go
# to the start directory.
files = put("files", archive(*[header(n.encode(), size=len(n)) + data(n.encode())
                               for n in ["x.c", "y.o", "z.h", "d/w.c"]]))


def tree(root):
    found = []
    for d, _, fs in os.walk(root):
        found += [os.path.relpath(os.path.join(d, f), root) for f in fs]
    return sorted(found)


start = os.path.join(tmp, "start")
for sub in ("a", "b"):
    os.makedirs(os.path.join(start, sub))
r = trov("-x", f"f={files}", "pat=*.h", "C=a", "pat=*.c", f"C={start}/b", "pat=*.o", cwd=start)
expect("extract with C= per pattern", r, rc=0, out="", err=STATS)
check("each pattern's directory", tree(start) == ["a/d/w.c", "a/x.c", "b/y.o", "z.h"], repr(tree(start)))
start2 = os.path.join(tmp, "start2")
os.makedirs(os.path.join(start2, "in"))
r = trov("-x", f"f={files}", "x.c", "C=in", "z.h", "d", cwd=start2)
expect("extract with C= among the arguments", r, rc=254, out="", err=unmatched("d") + STATS)
check("each argument's directory", tree(start2) == ["in/d/w.c", "in/z.h", "x.c"], repr(tree(start2)))
r = trov("-x", f"f={files}", "x.c", "C=gone", "z.h", cwd=start2)
expect("a directory that cannot be entered ends the run", r, rc=2,
       err_has="trov: No such file or directory. Cannot change directory to 'gone'.\n")

# Creating: only the patterns count, and the walk goes on below a directory
# that is not selected itself.
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "sub"))
for n in ("x.c", "x.o", "sub/y.c", "sub/y.o"):
    with open(os.path.join(src, n), "w") as f:
        f.write(n)
for args, out in [(["pat=*.c"], listed("x.c", "sub/y.c")),
                  (["-not", "pat=*.o"], listed("./", "sub/", "sub/y.c", "x.c")),
                  (["-match-tree", "pat=.!*.o"], listed("./", "x.o")),
                  (["-match-tree", "pat=.!sub!*.o"], listed("./", "sub/", "sub/y.o", "x.o"))]:
    made = os.path.join(tmp, "made.tar")
    expect(f"create {args}", trov("-c", f"f={made}", *args, ".", cwd=src), rc=0)
    r = trov("-t", f"f={made}")
    check(f"created {args}", sorted(r.out.splitlines()) == sorted(out.splitlines()), repr(r))

finish()

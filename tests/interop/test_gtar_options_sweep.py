"""The GNU tar command line option by option, typed to the gtar link and to
GNU tar on the same inputs side by side: the members archived, the names
listed, the trees extracted and the class of the exit status (0, 1 "some
files differ", 2 trouble) must agree. GNU tar options that are not built
are refused by name, and leave the archive alone."""
import os
import shutil
import stat
import subprocess
import sys
from treesnap import contents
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
ROOT = os.geteuid() == 0
T = 1500000000

work = os.path.join(tmp, "work")
FILES = ["proj/src/a.c", "proj/src/a.o", "proj/src/sub/b.c", "proj/src/sub/b.o", "proj/doc/x.txt", "proj/.git/c",
         "proj/top.c", "proj/-dash", "proj/sp ace", "other/o.c",
         # Bytes that mean something to a pattern language but not to the shell.
         "q/#auto#", "q/a!b", "q/x$y", "q/100%", "q/{a,b}", "q/ca", "q/cb", "q/cc", "q/c^", "q/e}", "q/_x"]
for name in FILES:
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(name + "\n")
os.symlink("src/a.c", os.path.join(work, "proj/lnk"))
# A second name of a.c inside the tree, and one outside of it.
os.link(os.path.join(work, "proj/src/a.c"), os.path.join(work, "proj/hard"))
os.link(os.path.join(work, "other/o.c"), os.path.join(tmp, "o-outside"))
for d, ds, fs in os.walk(work, topdown=False):
    for e in fs + ds:
        os.utime(os.path.join(d, e), (T, T), follow_symlinks=False)


def put(name, data):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


LISTS = {
    "@files": put("files", b"proj/src/a.c\nproj/sp ace\n"),
    "@dirs": put("dirs", b"proj/doc\nproj/src/sub/\n"),
    "@blank": put("blank", b"proj/top.c\n\n\nother/o.c\n"),
    "@dash": put("dash", b"proj/-dash\n"),
    "@null": put("null", b"proj/src/a.c\0proj/sp ace\0proj/doc\0"),
    "@missing": put("missing", b"proj/doc\nproj/nothere\n"),
    "@inside": put("inside", b"a.c\nsub\n"),
}


def sh(argv, cwd, stdin=None):
    p = subprocess.run(argv, cwd=cwd, capture_output=True, env=ENV, input=stdin)
    return p.returncode, p.stdout, p.stderr


def status_class(rc):
    """GNU tar's classes: trov's problem and usage statuses count as 2."""
    return rc if rc in (0, 1) else 2


def names(listing):
    """Names of a short listing; trov's shows link targets."""
    out = []
    for line in listing.decode("utf-8", "replace").splitlines():
        for sep in (" -> ", " link to "):
            line = line.split(sep)[0]
        out.append(line)
    return sorted(out)


def members(archive):
    rc, out, err = sh(["tar", "-tf", archive], tmp)
    return names(out) if rc == 0 else f"unreadable: {err[:200]!r}"


def subst(args, arc):
    return [LISTS.get(a, a).replace("@arc", arc) for a in args]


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


# Creation: the same command line, each writing its own archive, which GNU
# tar then lists.
CREATE = [
    ["proj", "other"],
    # --exclude: shell wildcards, unanchored, '*' crossing '/', a directory
    # taking what is below it along, a trailing slash.
    *[["--exclude=" + p, "proj", "q", "other"] for p in (
        "*.o", "src", "proj/src", "src/", "proj/src/", "*/sub", "sub/*", "a.?", "[ab].c", "proj", "./proj",
        "proj/*.c", ".git", "b*", "src/a.c", "\\*.o", "-dash", "sp ace", "doc/",
        "#*#", "#auto#", "a!b", "*!*", "x$y", "*$", "100%", "%", "{a,b}", "c[!a]", "c[^a]", "*^", "^c*",
        "c[ab]", "e}", "{", "[", "c[", "[]a]", "c[!]]", "\\#auto#", "q/*", "*/c?")],
    ["--exclude=*.o", "--exclude=*/doc", "proj"],
    # An empty value (a script's empty variable) does not take the name
    # after it.
    ["--exclude=", "proj/doc", "other"], ["--exclude", "", "proj/doc", "other"],
    # Names on the line are excluded too.
    ["--exclude=*.o", "proj/src/a.o", "proj/src/a.c"], ["--exclude=proj", "proj/top.c"],
    # -C: in force for every name after it, relative ones nested.
    ["-C", "proj", "src", "doc"],
    ["proj/doc", "-C", "proj", "src", "-C", "../other", "o.c"],
    ["-C", "proj", "-C", "src", "a.c", "sub"],
    ["--directory=proj", "top.c", "--directory", "src", "sub"],
    ["-Cproj", "doc", "-C", "@work/other", "o.c"],
    ["-C", "proj", "-T", "@inside"],
    ["-C", "proj", "-C", "src", "-T", "@inside"],
    # -T: directories walked, blank lines skipped, a name with a dash.
    ["-T", "@files"], ["-T", "@dirs"], ["-T", "@blank"], ["-T", "@dash"], ["--null", "-T", "@null"],
    ["--files-from=@dirs"], ["--no-recursion", "-T", "@dirs"], ["--exclude=*.o", "-T", "@dirs"],
    ["--no-recursion", "proj", "proj/src", "proj/src/sub/b.c"],
    ["-h", "proj/lnk"], ["--dereference", "proj/lnk"], ["proj/lnk"],
    ["-P", "@work/proj/doc"], ["--absolute-names", "@work/other"],
    # A file whose other name is not archived.
    ["other/o.c"],
    ["proj/src/a.c", "proj/nothere"],
]
for args in CREATE:
    full = [a.replace("@work", work) for a in args]
    label = f"-c {full}"
    arcs = [os.path.join(fresh("c"), "a.tar") for _ in range(2)]
    ours = sh([G, "-cf", arcs[0]] + subst(full, arcs[0]), work)
    theirs = sh(["tar", "-cf", arcs[1]] + subst(full, arcs[1]), work)
    # GNU tar strips a leading '/' that -P keeps; trov stores names as given.
    want = members(arcs[1])
    got = members(arcs[0])
    if "@work" in "".join(args) and "-P" not in args and "--absolute-names" not in args:
        got = [m.lstrip("/") for m in got]
    same(label, got, want, ours[0], theirs[0], ours[2].decode())

# --one-file-system: what lies on another file system under the tree is
# left out, the mount point itself archived.
mnt = os.path.join(work, "mnt", "inner")
os.makedirs(mnt)
mounted = ROOT and subprocess.run(["mount", "-t", "tmpfs", "none", mnt], capture_output=True).returncode == 0
if mounted:
    import atexit
    atexit.register(subprocess.run, ["umount", mnt])
    with open(os.path.join(mnt, "on-tmpfs"), "w") as f:
        f.write("x\n")
    for opts in (["--one-file-system"], ["-l"], []):
        arcs = [os.path.join(fresh("x"), "a.tar") for _ in range(2)]
        ours = sh([G, "-cf", arcs[0]] + opts + ["mnt"], work)
        # GNU tar's -l is --check-links now; trov's is the older meaning.
        theirs = sh(["tar", "-cf", arcs[1]] + (["--one-file-system"] if opts else []) + ["mnt"], work)
        same(f"-c {opts} mnt", members(arcs[0]), members(arcs[1]), ours[0], theirs[0], ours[2].decode())
        check(f"-c {opts} mnt: the file on tmpfs", ("mnt/inner/on-tmpfs" in members(arcs[0])) == (not opts))
else:
    print("not root or no tmpfs: --one-file-system rows left out")

# Reading: an archive written by GNU tar, listed and extracted by both.
archive = os.path.join(tmp, "gnu.tar")
rc, _, err = sh(["tar", "--format=gnu", "-cf", archive, "proj", "q", "other"], work)
check("GNU tar writes the archive", rc == 0, err)
READ = [
    [], ["proj/src"], ["proj/src/"], ["proj/src/a.c"], ["proj/sr"], ["./proj/src"], ["proj//src"],
    ["proj/src/*.c"], ["proj/*"], ["q/#auto#"], ["q/a!b"], ["q/{a,b}"],
    # Not found in the archive: reported, and the run fails.
    ["proj/nothere"], ["proj/src", "proj/nothere"], ["proj/src", "proj/src/a.c"],
    # A hard link whose target is not extracted.
    ["proj/hard"], ["--exclude=a.c", "proj"], ["--exclude=proj/src", "proj"], ["proj/lnk"],
    ["--no-recursion", "proj/src"], ["--no-recursion", "proj/src", "proj/src/a.c"],
    *[["--exclude=" + p] for p in ("*.o", "src", "proj/src", "*/sub", "a.?", "#*#", "*!*", "c[!a]",
                                   "{a,b}", "x$y", "100%", ".git")],
    ["--exclude=*.o", "proj/src"], ["--exclude=", "proj/doc"],
    # An exclusion that matches nothing is no problem.
    ["--exclude=*.zzz", "proj/doc"], ["proj/doc", "--exclude=nothing/here"],
    # -T names select as member names do.
    ["-T", "@files"], ["-T", "@dirs"], ["-T", "@blank"], ["-T", "@missing"], ["--null", "-T", "@null"],
    ["--no-recursion", "-T", "@dirs"], ["--exclude=*.o", "-T", "@dirs"], ["--files-from", "@dirs"],
]
for args in READ:
    label = f"-t {args}"
    ours = sh([G, "-tf", archive] + subst(args, ""), tmp)
    theirs = sh(["tar", "-tf", archive] + subst(args, ""), tmp)
    same(label, names(ours[1]), names(theirs[1]), ours[0], theirs[0], ours[2].decode())
    a, b = fresh("xo"), fresh("xg")
    ours = sh([G, "-xf", archive] + subst(args, ""), a)
    theirs = sh(["tar", "-xf", archive] + subst(args, ""), b)
    same(f"-x {args}", contents(a), contents(b), ours[0], theirs[0], ours[2].decode())

# -d against the tree the archive was made of: nothing differs, a name not
# in the archive is trouble.
for args in ([], ["proj/src"], ["proj/nothere"], ["--exclude=*.c"], ["-T", "@files"], ["-T", "@missing"]):
    ours = sh([G, "-df", archive] + subst(args, ""), work)
    theirs = sh(["tar", "-df", archive] + subst(args, ""), work)
    same(f"-d {args}", ours[1], theirs[1], ours[0], theirs[0], ours[2].decode())

# GNU tar takes -T names and member names together; trov refuses the line
# rather than leave the member names unused.
for mode in ("-t", "-x", "-d"):
    rc, out, err = sh([G, mode, "-f", archive, "-T", LISTS["@files"], "proj/doc"], fresh("tt"))
    check(f"{mode} -T list and a member name refused", rc == 255 and b"Too many args for list= option" in err
          and out == b"", f"{rc} {out[:200]!r} {err[:200]!r}")

# -C among the member names of an extraction, nested as when creating.
for args in (["-C", "d1", "proj/doc", "-C", "../d2", "other"], ["-C", "d1", "-C", "e", "proj/doc"],
             ["--directory=d1", "proj/src/sub", "--directory=/@abs/d2", "q/ca"],
             ["-C", "d1", "-T", "@files"], ["-C", "d1", "-C", "e", "-T", "@dirs"]):
    roots = []
    results = []
    for prog in (G, "tar"):
        top = fresh("xc")
        for d in ("d1", "d1/e", "d2"):
            os.makedirs(os.path.join(top, d))
        full = subst([a.replace("/@abs", top) for a in args], "")
        results.append(sh([prog, "-xf", archive] + full, top))
        roots.append(contents(top))
    same(f"-x {args}", roots[0], roots[1], results[0][0], results[1][0], results[0][2].decode())

# -i reads past the end blocks of archives laid end to end; -B reads the
# records of a slow pipe whole.
joined = os.path.join(tmp, "joined.tar")
with open(joined, "wb") as f:
    for part in (["proj/doc"], ["other"]):
        f.write(subprocess.run(["tar", "-cf", "-"] + part, cwd=work, capture_output=True).stdout)
for args in (["-tf", joined], ["-tif", joined], ["--ignore-zeros", "-tf", joined], ["-tf", joined, "other"],
             ["-tif", joined, "other"]):
    ours = sh([G] + args, tmp)
    theirs = sh(["tar"] + args, tmp)
    same(f"{args[:-1]}", names(ours[1]), names(theirs[1]), ours[0], theirs[0], ours[2].decode())
whole = names(sh(["tar", "-tf", "-"], work, sh(["tar", "-cf", "-", "proj"], work)[1])[1])
for opts in (["-B"], ["--read-full-records"]):
    p = subprocess.run(f"tar -cf - proj | (head -c 700; sleep 0.2; cat) | {G} -t {opts[0]} -b 20 -f -", shell=True,
                       cwd=work, capture_output=True, env=ENV)
    check(f"-t {opts} from a pipe", p.returncode == 0 and names(p.stdout) == whole, repr(p.stderr[-300:]))

# -O: the data of the members alone on standard output, in archive order.
for args in (["proj/src/a.c", "other/o.c"], ["proj/doc"], ["-v", "proj/doc"], ["--to-stdout", "q/ca"]):
    ours = sh([G, "-xOf", archive] + args, tmp)
    theirs = sh(["tar", "-xOf", archive] + args, tmp)
    same(f"-xO {args}", ours[1], theirs[1], ours[0], theirs[0], ours[2].decode())

# -f -: with -v the names go where the archive is not.
rc, stream, _ = sh(["tar", "-cf", "-", "proj/doc"], work)
for label, argv, stdin, out_is_archive in [
        ("-cvf -", ["-cvf", "-", "proj/doc"], None, True),
        ("-cvvf -", ["-cvvf", "-", "proj/doc"], None, True),
        ("-tf -", ["-tf", "-"], stream, False),
        ("-xvf -", ["-xvf", "-"], stream, False)]:
    runs = []
    for prog in (G, "tar"):
        cwd = work if out_is_archive else fresh("s")
        runs.append(sh([prog] + argv, cwd, stdin))
    (rc_o, out_o, err_o), (rc_g, out_g, _) = runs
    if out_is_archive:
        # The archive alone on standard output; the names on standard error.
        p = subprocess.run(["tar", "-tf", "-"], input=out_o, capture_output=True)
        same(label, names(p.stdout), names(subprocess.run(["tar", "-tf", "-"], input=out_g,
                                                           capture_output=True).stdout), rc_o, rc_g, err_o.decode())
        check(f"{label}: names on stderr", b"proj/doc/x.txt" in err_o, repr(err_o))
    else:
        same(label, names(out_o), names(out_g), rc_o, rc_g, err_o.decode())

# Compression: written by one, read by the other, with GNU tar's letters
# and with --use-compress-program.
PROGRAMS = [(["-z"], ["-z"], "gzip"), (["--gzip"], ["-z"], "gzip"), (["-j"], ["-j"], "bzip2"),
            (["--bzip2"], ["-j"], "bzip2"), (["-Z"], ["-Z"], "compress"),
            (["--use-compress-program=xz"], ["-J"], "xz"), (["--use-compress-program=zstd"], ["--zstd"], "zstd"),
            (["--use-compress-program=lzip"], ["--lzip"], "lzip"), (["--use-compress-program=lzop"], ["--lzop"], "lzop"),
            (["-J"], ["-J"], "xz"), (["--xz"], ["-J"], "xz"), (["--zstd"], ["--zstd"], "zstd"),
            (["--lzip"], ["--lzip"], "lzip"), (["--lzop"], ["--lzop"], "lzop"),
            (["--use-compress-program=gzip"], ["-z"], "gzip")]
for ours_opts, gnu_opts, prog in PROGRAMS:
    if not have(prog if prog != "compress" else "gzip"):
        continue
    d = fresh("z")
    mine, theirs_arc = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-c"] + ours_opts + ["-f", mine, "proj/src"], work)
    rg = sh(["tar", "-c"] + gnu_opts + ["-f", theirs_arc, "proj/src"], work)
    check(f"{ours_opts} writes", ro[0] == 0 == rg[0], ro[2].decode()[-300:])
    want = names(sh(["tar", "-tf", theirs_arc], d)[1])
    check(f"{ours_opts}: GNU tar reads ours", names(sh(["tar", "-tf", mine], d)[1]) == want, prog)
    for reading in (ours_opts, []):
        if reading == [] and prog == "compress":
            continue
        got = sh([G, "-t"] + reading + ["-f", theirs_arc], d)
        check(f"{reading or 'no option'}: ours lists GNU tar's {prog}", got[0] == 0 and names(got[1]) == want,
              got[2].decode()[-300:])
    x = fresh("zx")
    got = sh([G, "-x"] + ours_opts + ["-f", theirs_arc], x)
    check(f"{ours_opts}: ours extracts GNU tar's", got[0] == 0 and contents(os.path.join(x, "proj/src"))
          == contents(os.path.join(work, "proj/src")), got[2].decode()[-300:])

# Formats: the old format of -o and the default one, as GNU tar reads them
# back; header magic as GNU tar writes for the same request.
for ours_opts, gnu_format in [(["-o"], "v7"), (["--old-archive"], "v7"), (["--portability"], "v7"), ([], "ustar")]:
    d = fresh("f")
    mine, theirs_arc = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-c"] + ours_opts + ["-f", mine, "proj/src", "proj/lnk"], work)
    sh(["tar", f"--format={gnu_format}", "-cf", theirs_arc, "proj/src", "proj/lnk"], work)
    with open(mine, "rb") as f:
        magic = f.read(512)[257:263]
    with open(theirs_arc, "rb") as f:
        want_magic = f.read(512)[257:263]
    check(f"{ours_opts}: magic {magic!r} as GNU tar's {gnu_format}", ro[0] == 0 and magic == want_magic, repr(ro))
    rv = sh(["tar", "-tvf", mine], d)
    check(f"{ours_opts}: GNU tar reads it back", rv[0] == 0 and members(mine) == members(theirs_arc), rv[2])

# -H: every tar header that holds long names, links and directories is
# read back by GNU tar, names and data as written.
deep = os.path.join("long", "d" * 90, "f" * 80)
os.makedirs(os.path.join(work, os.path.dirname(deep)))
with open(os.path.join(work, deep), "w") as f:
    f.write("deep\n")
picked = ["long", "proj/lnk", "proj/hard", "proj/src/a.c"]
want = names(sh(["tar", "-tf", "-"], work, sh(["tar", "-cf", "-"] + picked, work)[1])[1])
for header in ("ustar", "gnutar", "pax", "xustar", "exustar", "suntar"):
    d = fresh("h")
    mine = os.path.join(d, "a.tar")
    ro = sh([G, "-c", "-H", header, "-f", mine] + picked, work)
    check(f"-H {header}: GNU tar reads the names back", ro[0] == 0 and members(mine) == want, repr(ro[2][-300:]))
    rx = sh(["tar", "-xf", mine], d)
    check(f"-H {header}: GNU tar extracts the data", rx[0] == 0 and contents(os.path.join(d, "long")) ==
          contents(os.path.join(work, "long")), repr(rx[2][-300:]))
shutil.rmtree(os.path.join(work, "long"))

# Records: -b counts blocks of 512 bytes, --record-size bytes; the archive
# is padded to whole records as GNU tar pads it.
for ours_opts, gnu_opts in [(["-b", "1"], ["-b", "1"]), (["-b", "4"], ["-b", "4"]), (["-b", "7"], ["-b", "7"]),
                            (["--blocking-factor=64"], ["-b", "64"]), (["--record-size=2048"], ["--record-size=2048"]),
                            (["-b", "1", "-z"], ["-b", "1", "-z"])]:
    d = fresh("b")
    mine, theirs_arc = os.path.join(d, "ours.tar"), os.path.join(d, "gnu.tar")
    ro = sh([G, "-c"] + ours_opts + ["-f", mine, "proj/src"], work)
    sh(["tar", "-c"] + gnu_opts + ["-f", theirs_arc, "proj/src"], work)
    if "-z" in ours_opts:
        check(f"{ours_opts}: GNU tar reads it", members(mine) == members(theirs_arc), repr(ro))
        continue
    check(f"{ours_opts}: size {os.path.getsize(mine)} as GNU tar's", ro[0] == 0 and os.path.getsize(mine)
          == os.path.getsize(theirs_arc), repr(ro))
    got = sh([G, "-t"] + ours_opts + ["-f", theirs_arc], d)
    check(f"{ours_opts}: reads GNU tar's", got[0] == 0 and names(got[1]) == members(theirs_arc), repr(got))

# -r, -u: onto copies of one archive, the members after as GNU tar has them.
for steps in ([["-r", "other"]], [["--append", "q/ca", "q/cb"]], [["-u", "proj/doc", "other"]],
              [["-r", "other"], ["-u", "other", "q/ca"]], [["--update", "proj/doc/x.txt"]]):
    arcs = []
    for prog in (G, "tar"):
        arc = os.path.join(fresh("u"), "a.tar")
        sh(["tar", "-cf", arc, "proj/doc", "other"], work)
        os.utime(os.path.join(work, "other/o.c"), (T + 100, T + 100))
        rcs = [sh([prog] + [step[0], "-f", arc] + step[1:], work)[0] for step in steps]
        os.utime(os.path.join(work, "other/o.c"), (T, T))
        arcs.append((arc, rcs))
    rt = sh(["tar", "-tvf", arcs[0][0]], tmp)
    same(f"update {steps}", members(arcs[0][0]), members(arcs[1][0]), max(arcs[0][1]), max(arcs[1][1]),
         rt[2].decode())

# Modes and owners on extraction, as root and as a user, with each umask.
perm = os.path.join(tmp, "perm")
os.makedirs(os.path.join(perm, "pm/d"))
for name, mode in [("pm/d/f", 0o4755), ("pm/g", 0o666), ("pm/h", 0o640)]:
    with open(os.path.join(perm, name), "w") as f:
        f.write("x\n")
    os.chmod(os.path.join(perm, name), mode)
os.chmod(os.path.join(perm, "pm/d"), 0o2775)
if ROOT:
    os.chown(os.path.join(perm, "pm/g"), 1234, 4321)
perm_tar = os.path.join(tmp, "perm.tar")
sh(["tar", "-cf", perm_tar, "pm"], perm)
os.chmod(perm_tar, 0o644)
os.chmod(tmp, 0o755)
os.chmod(links, 0o755)


def modes(top):
    out = {}
    for d, ds, fs in os.walk(top):
        for e in ds + fs:
            st = os.lstat(os.path.join(d, e))
            out[os.path.relpath(os.path.join(d, e), top)] = (oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid)
    return out


users = [[]]
if ROOT and have("setpriv"):
    users.append(["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"])
for who in users:
    for opts in ([], ["-p"], ["--same-permissions"], ["--preserve-permissions"], ["--no-same-permissions"],
                 ["--same-owner"], ["--no-same-owner"], ["--numeric-owner"], ["-o"], ["-m"]):
        for umask in ("022", "077"):
            tops, rcs = [], []
            for prog in (G, "tar"):
                top = fresh("p")
                os.chmod(top, 0o777)
                p = subprocess.run(who + ["sh", "-c", f"umask {umask}; exec \"$@\"", "sh", prog, "-xf", perm_tar]
                                   + opts, cwd=top, capture_output=True, env=ENV)
                tops.append(modes(top))
                rcs.append(p.returncode)
            # A user cannot give files away: GNU tar tries and fails, trov
            # does not try.
            if who and opts == ["--same-owner"]:
                rcs = [0, 0]
            same(f"{'user' if who else 'root'} umask {umask} -x {opts}", tops[0], tops[1], rcs[0], rcs[1], "")

# Owners by name or by number, as root.
if ROOT:
    owned = os.path.join(tmp, "owned.tar")
    sh(["tar", "-cf", owned, "--owner=nobody:1234", "--group=nogroup:4321", "proj/doc"], work)
    for opts in ([], ["--numeric-owner"], ["--no-same-owner"], ["-o"], ["--same-owner"]):
        tops, rcs = [], []
        for prog in (G, "tar"):
            top = fresh("own")
            rcs.append(sh([prog, "-xf", owned] + opts, top)[0])
            tops.append(modes(top))
        same(f"owners -x {opts}", tops[0], tops[1], rcs[0], rcs[1], "")

# Creation metadata: numeric owners leave the names out, as GNU tar does.
for opts in ([], ["--numeric-owner"], ["--numeric"]):
    heads = []
    for prog in (G, "tar"):
        arc = os.path.join(fresh("n"), "a.tar")
        sh([prog, "-cf", arc] + (["--numeric-owner"] if prog == "tar" and opts else opts) + ["proj/top.c"], work)
        with open(arc, "rb") as f:
            h = f.read(512)
        heads.append((h[265:297].rstrip(b"\0"), h[297:329].rstrip(b"\0"), int(h[108:115], 8), int(h[116:123], 8)))
    check(f"-c {opts}: owner fields as GNU tar's", heads[0] == heads[1], repr(heads))

# GNU tar options that are not built: refused by name before the archive
# is touched, never accepted and ignored.
kept = os.path.join(tmp, "kept.tar")
LONG = {"-X": "--exclude-from", "-N": "--newer", "-A": "--concatenate", "-W": "--verify"}
for args in (["--transform=s/a/b/"], ["--xform", "s,^,x/,"], ["--strip-components=1"], ["--occurrence"],
             ["--mtime=2020-01-01"], ["--lzma"], ["-a"], ["--auto-compress"], ["--recursion"], ["--no-null"],
             ["--exclude-vcs"], ["--exclude-caches"], ["--exclude-tag=x"], ["--sort=name"], ["--xattrs"],
             ["--acls"], ["--selinux"], ["--hard-dereference"], ["--check-links"], ["--show-transformed-names"],
             ["--index-file=x"], ["--one-top-level"], ["--warning=none"], ["--wildcards"], ["--no-wildcards"],
             ["--anchored"], ["--no-anchored"], ["--wildcards-match-slash"], ["-X", "x"], ["--exclude-from=x"],
             ["-N", "2020-01-01"], ["--newer-mtime=2020-01-01"], ["--owner=root"], ["--group=root"],
             ["--mode=go-w"], ["-A"], ["--remove-files"], ["-W"], ["--verify"], ["--delete"]):
    with open(kept, "wb") as f:
        f.write(b"\0" * 10240)
    for mode in ("-c", "-x", "-t"):
        rc, out, err = sh([G, mode, "--file", kept] + args + (["proj"] if mode == "-c" else []), work)
        shown = LONG.get(args[0], args[0].split("=")[0])
        check(f"{mode} {args} refused", rc == 255 and shown.encode() in err and out == b"", f"{rc} {err[:200]!r}")
    with open(kept, "rb") as f:
        check(f"{args}: archive untouched", f.read() == b"\0" * 10240)

finish()

"""The pax command line, run through links named tpax and pax: the four
modes chosen by -r and -w, names from standard input, patterns and their
inversion, -x formats, -s, -b, -a, -u, -k, -d, -n, -H, and the exact
refusals, usage and help texts."""
import os
import shutil
import subprocess
import sys
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tpax", "pax", "paxx"):
    os.symlink(TROV, os.path.join(links, name))
P = os.path.join(links, "tpax")

work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "src", "sub"))
for name, body in [("src/a.c", b"int a;\n"), ("src/b.h", b"#define B\n"), ("src/sub/c.h", b"c" * 1500)]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(body)
os.symlink("src", os.path.join(work, "srclink"))
ENV = {"TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
ALL = ["src/", "src/sub/", "src/sub/c.h", "src/a.c", "src/b.h"]


def pax(args, name=P, stdin=b"", **kw):
    kw.setdefault("cwd", work)
    return run(args, argv0=name, binary=TROV, env=ENV, stdin=stdin, **kw)


def fresh(name):
    path = os.path.join(tmp, name)
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)
    return path


def fresh_dir(name):
    d = fresh(name)
    os.mkdir(d)
    return d


def members(arc):
    return [line.split(" -> ")[0].split(" == ")[0] for line in pax(["-f", arc]).out.splitlines()]


def files_under(d):
    return sorted(os.path.relpath(os.path.join(p, n), d) for p, ds, fs in os.walk(d) for n in fs)


# Writing: (arguments with @ for the archive, standard input, magic at 257
# or 0, members).
for args, stdin, magic, want in [
        (["-w", "-f", "@", "src"], b"", (257, b"ustar\x0000"), ALL),
        (["-wf", "@", "src"], b"", (257, b"ustar\x0000"), ALL),
        (["-w", "-x", "ustar", "-f", "@", "src"], b"", (257, b"ustar\x0000"), ALL),
        (["-w", "-x", "exustar", "-f", "@", "src"], b"", (257, b"ustar\x0000"), None),
        (["-w", "-xcpio", "-f", "@", "src/a.c"], b"", (0, b"070707"), ["src/a.c"]),
        (["-w", "artype=crc", "-f", "@", "src/a.c"], b"", (0, b"070702"), ["src/a.c"]),
        # pax's names of the cpio layouts.
        (["-w", "-x", "sv4cpio", "-f", "@", "src/a.c"], b"", (0, b"070701"), ["src/a.c"]),
        (["-w", "-x", "sv4crc", "-f", "@", "src/a.c"], b"", (0, b"070702"), ["src/a.c"]),
        (["-w", "-x", "bcpio", "-f", "@", "src/a.c"], b"", (0, b"\x71\xc7" if sys.byteorder == "little" else b"\xc7\x71"),
         ["src/a.c"]),
        # Names from standard input; listed directories are descended.
        (["-w", "-f", "@"], b"src\n", (257, b"ustar\x0000"), ALL),
        (["-w", "-f", "@"], b"src/a.c\nsrc/b.h\n", (257, b"ustar\x0000"), ["src/a.c", "src/b.h"]),
        (["-w", "-d", "-f", "@", "src"], b"", (257, b"ustar\x0000"), ["src/"]),
        (["-w", "-s", ",^src/,new/,", "-f", "@", "src/a.c", "src/b.h"], b"", (257, b"ustar\x0000"),
         ["new/a.c", "new/b.h"]),
        (["-w", "-f", "@", "srclink"], b"", (257, b"ustar\x0000"), ["srclink"]),
        (["-w", "-H", "-f", "@", "srclink"], b"", (257, b"ustar\x0000"),
         ["srclink/", "srclink/sub/", "srclink/sub/c.h", "srclink/a.c", "srclink/b.h"])]:
    arc = fresh("w.arc")
    args = [arc if a == "@" else a for a in args]
    r = pax(args, stdin=stdin)
    expect(f"write {args}", r, rc=0)
    if not os.path.exists(arc):
        continue
    with open(arc, "rb") as f:
        head = f.read(512)
    offset, m = magic
    check(f"write {args} magic", head[offset:offset + len(m)] == m, repr(head[offset:offset + 8]))
    if want is not None:
        got = members(arc)
        check(f"write {args} members", sorted(got) == sorted(want), repr(got))
    check(f"write {args} 10240-byte records", os.path.getsize(arc) % 10240 == 0, str(os.path.getsize(arc)))

# To standard output when no -f is given.
p = subprocess.run([P, "-w", "-x", "ustar", "src"], executable=TROV, capture_output=True, cwd=work,
                   env=dict(os.environ, LC_ALL="C", **ENV))
check("-w to standard output", p.returncode == 0 and p.stdout[257:263] == b"ustar\0" and len(p.stdout) == 10240,
      p.stderr.decode())
stdout_archive = p.stdout

# -b: record sizes in bytes, with the size suffixes.
for args, size in [([], 10240), (["-b", "5120"], 5120), (["-b", "10k"], 10240), (["-b10b"], 5120)]:
    arc = fresh("b.tar")
    r = pax(["-w", "-f", arc] + args + ["src/a.c"])
    check(f"record size {args}", r.rc == 0 and os.path.getsize(arc) == size, f"{r!r} {os.path.getsize(arc)}")

arc = fresh("all.tar")
pax(["-w", "-f", arc, "src"])
# Listing (neither -r nor -w): arguments with pattern characters are
# patterns, -c inverts, -n lets each pattern match once.
for args, want in [
        ([], ALL),
        (["*.h"], ["src/sub/c.h", "src/b.h"]),
        (["-c", "*.h"], ["src/", "src/sub/", "src/a.c"]),
        (["src/sub"], ["src/sub/", "src/sub/c.h"]),
        (["-n", "src/*"], ["src/"])]:
    r = pax(["-f", arc] + args)
    got = r.out.splitlines()
    check(f"list {args}", r.rc == 0 and sorted(got) == sorted(want), repr(r))
r = pax(["-v", "-f", arc, "src/a.c"])
check("-v lists in the pax style", r.rc == 0 and r.out.startswith("-rw-") and r.out.rstrip().endswith(" src/a.c"),
      repr(r))
r = pax([], stdin=stdout_archive)
check("list from standard input", r.rc == 0 and sorted(r.out.splitlines()) == sorted(ALL), repr(r))

# Reading: (arguments, files extracted).
for args, want in [
        ([], ["src/a.c", "src/b.h", "src/sub/c.h"]),
        (["*.h"], ["src/b.h", "src/sub/c.h"]),
        (["-c", "*.h"], ["src/a.c"]),
        (["-s", ",^src,out,"], ["out/a.c", "out/b.h", "out/sub/c.h"])]:
    dest = fresh_dir("r")
    r = pax(["-r", "-f", arc] + args, cwd=dest)
    check(f"read {args}", r.rc == 0 and files_under(dest) == want, f"{files_under(dest)} {r!r}")
dest = fresh_dir("r")
pax(["-r", "-f", arc], cwd=dest)
with open(os.path.join(dest, "src/sub/c.h"), "rb") as f:
    check("read content", f.read() == b"c" * 1500)

# Existing files: replaced even when newer, kept with -u when newer, kept
# always with -k.
older = archive(header(b"t.txt", size=9, mtime=1600000000), data(b"archived\n"))
for args, replaced in [([], True), (["-u"], False), (["-k"], False)]:
    dest = fresh_dir("existing")
    with open(os.path.join(dest, "t.txt"), "w") as f:
        f.write("newer on disk\n")
    r = pax(["-r"] + args, stdin=older, cwd=dest)
    with open(os.path.join(dest, "t.txt")) as f:
        check(f"-r {args} over a newer file", (f.read() == "archived\n") == replaced, repr(r))
dest = fresh_dir("existing")
with open(os.path.join(dest, "t.txt"), "w") as f:
    f.write("older on disk\n")
os.utime(os.path.join(dest, "t.txt"), (1500000000, 1500000000))
r = pax(["-r", "-u"], stdin=older, cwd=dest)
with open(os.path.join(dest, "t.txt")) as f:
    check("-r -u over an older file", f.read() == "archived\n", repr(r))

# Copy: the last argument is the target; with only the target the names
# come from standard input and listed directories are descended.
for args, stdin in [(["src"], b""), ([], b"src\n")]:
    dest = fresh_dir("copy")
    r = pax(["-rw"] + args + [dest], stdin=stdin)
    check(f"copy {args}", r.rc == 0 and files_under(dest) == ["src/a.c", "src/b.h", "src/sub/c.h"],
          f"{files_under(dest)} {r!r}")
    with open(os.path.join(dest, "src/sub/c.h"), "rb") as f:
        check(f"copy {args} content", f.read() == b"c" * 1500)

# -a appends; with -u only what is newer than the archived member.
arc = fresh("append.tar")
pax(["-w", "-f", arc, "src/a.c"])
expect("-w -a", pax(["-w", "-a", "-f", arc, "src/b.h"]), rc=0)
check("-w -a appended", members(arc) == ["src/a.c", "src/b.h"], repr(members(arc)))
expect("-w -a -u", pax(["-w", "-a", "-u", "-f", arc, "src/a.c"]), rc=0)
check("-w -a -u skips an unchanged file", members(arc) == ["src/a.c", "src/b.h"], repr(members(arc)))
os.utime(os.path.join(work, "src/a.c"), (2000000000, 2000000000))
expect("-w -a -u newer", pax(["-w", "-a", "-u", "-f", arc, "src/a.c"]), rc=0)
check("-w -a -u adds a newer file", members(arc) == ["src/a.c", "src/b.h", "src/a.c"], repr(members(arc)))
# Without file arguments the names to append come from standard input.
expect("-w -a, names read", pax(["-w", "-a", "-f", arc], stdin=b"src/sub/c.h\n"), rc=0)
check("-w -a, names read appended", members(arc)[3:] == ["src/sub/c.h"], repr(members(arc)))

# -X: a file system mounted below the start is not entered. Needs a mount
# point with entries below /dev (devpts or a tmpfs); skipped without one.
mounted = [d for d in ("/dev/pts", "/dev/shm") if os.path.isdir(d) and os.listdir(d)
           and os.stat(d).st_dev != os.stat("/dev").st_dev]
if mounted:
    for args, entered in [([], True), (["-X"], False)]:
        r = pax(["-w", "-v", "-f", "/dev/null"] + args + ["/dev"], cwd="/")
        names = [line.split()[1] for line in r.out.splitlines() if line.startswith("a ")]
        inside = [n for n in names if n.startswith(mounted[0] + "/") and n != mounted[0] + "/"]
        check(f"-w {args} /dev enters {mounted[0]}", bool(inside) == entered and mounted[0] + "/" in names, repr(r))

# Every program name beginning with "p" speaks pax.
for name in ("pax", "paxx"):
    r = pax(["-f", os.path.join(tmp, "all.tar")], name=os.path.join(links, name))
    check(f"name {name}", r.rc == 0 and sorted(r.out.splitlines()) == sorted(ALL), repr(r))


def usage(n=P):
    return (f"Usage:\t{n} cmd [options] file1 ... filen\n\nUse\t{n} -help\nand\t{n} -xhelp\n"
            "to get a list of valid cmds and options.\n"
            f"\nUse\t{n} -x help\nto get a list of valid archive header formats.\n"
            "\nFor a more complete user interface use the tar type command interface.\n"
            f"See 'man trov'. The {n} command is more or less limited to the\n"
            "POSIX standard pax command line interface.\n")


refused = os.path.join(tmp, "refused.tar")
for args, msg in [
        (["-o", "anything"], "SUSv2 / UNIX-98 does not specify any option for -o.\n"),
        (["-oanything"], "SUSv2 / UNIX-98 does not specify any option for -o.\n"),
        (["-l"], "Unsupported option -l.\n"),
        (["-l", "-o", "x"], "Unsupported option -l.\n"),
        (["-Q"], "Bad Option: -Q.\n"),
        (["-B"], "Bad Option: -B.\n"),
        (["-b", "1000"], "Invalid block size 1000.\n"),
        (["-p", "z"], "Bad character 'z' in option '-p z'.\n" + f"{P}: Bad Option: z.\n")]:
    r = pax(["-w", "-f", refused] + args + ["src"])
    expect(f"refused {args}", r, rc=255, err=f"{P}: {msg}" + usage())
check("refusals wrote nothing", not os.path.exists(refused))
# A copy needs its target directory.
expect("copy without a target", pax(["-rw"], stdin=b"src/a.c\n"), rc=255,
       err=f"{P}: Too few arguments; will not create an empty archive.\n" + usage())

r = pax(["-help"])
check("help", r.rc == 0 and r.err.startswith(
    f"Usage:\t{P} cmd [options] file1 ... filen\nCmd:\n\t<none>\t\tlist named files from tape\n"
    "\t-r\t\textract named files from tape\n\t-w\t\twrite archive with named files to tape\n"
    "\t-w -a\t\tupdate/replace named files to tape\n\t-r -w\t\tcopy named files to destination directory\n"
    "Options:\n\t-help\t\t(*) print this help\n\t-xhelp\t\t(*) print extended help\n"
    "\t-version\t(*) print version information and exit\n"
    "\t-b #\t\tset blocking factor to # Bytes (default 10240)\n")
    and "\t-X\t\tdo not descend mounting points\n\t-z\t\t(*) pipe" in r.err
    and r.err.endswith("\nAll options marked with (*) are not defined by POSIX.\n"
                       "\nFor a more complete user interface use the tar type command interface.\n"
                       f"See 'man trov'. The {P} command is more or less limited to the\n"
                       "POSIX standard pax command line interface.\n"), repr(r))
r = pax(["-xhelp"])
check("xhelp", r.rc == 0 and r.err.startswith(
    f"Usage:\t{P} cmd [options] file1 ... filen\nExtended options:\n\t-debug\t\tprint additional debug messages\n")
    and r.err.endswith("\t-numeric\tdon't use user/group name from tape\n"
                       "\nAll options above are not defined by POSIX.\n"), repr(r))
r = pax(["-version"], name=os.path.join(links, "pax"))
check("version names tpax", r.rc == 0 and r.out.startswith("tpax: trov "), repr(r))
r = pax(["-x", "help"])
expect("-x help", r, rc=0, err_has="\tustar\t")

finish()

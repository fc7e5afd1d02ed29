"""The cpio command line, run through links named tcpio and cpio: copy-out
with names from standard input, copy-in with patterns, pass mode, the
record sizes and header types the letters choose, and the exact refusals,
usage and help texts."""
import os
import shutil
import subprocess
import sys
import time
from trovtest import TROV, run, expect, check, finish, tempdir
from cpiobytes import odc, TRAILER

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tcpio", "cpio", "copyin"):
    os.symlink(TROV, os.path.join(links, name))
C = os.path.join(links, "tcpio")

work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "src", "sub"))
for name, data in [("src/a.c", b"int a;\n"), ("src/b.h", b"#define B\n"), ("src/sub/c.c", b"c" * 1500),
                   ("names", b"src/a.c\nsrc/b.h\n")]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
ENV = {"TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
NAMES = b"src\nsrc/a.c\nsrc/b.h\nsrc/sub\nsrc/sub/c.c\n"


def cpio(args, name=C, stdin=b"", **kw):
    kw.setdefault("cwd", work)
    return run(args, argv0=name, binary=TROV, env=ENV, stdin=stdin, **kw)


def fresh_dir(name):
    d = os.path.join(tmp, name)
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    return d


def write_out(args, names=NAMES, name=C):
    """Copy-out through standard output; returns (result, archive bytes)."""
    p = subprocess.run([name] + args, executable=TROV, input=names, capture_output=True, cwd=work,
                       env=dict(os.environ, LC_ALL="C", **ENV))
    return p, p.stdout


def listed(archive_bytes):
    r = cpio(["-it"], stdin=archive_bytes)
    return r.out.splitlines()


# Copy-out: (letters, magic of the first header, record size). The names
# come from standard input; a directory in the list is stored, not descended.
for args, magic, record in [
        (["-o"], b"070707", 512),
        (["-o", "-H", "crc"], b"070702", 512),
        (["-oHcrc"], b"070702", 512),
        (["-o", "-H", "odc"], b"070707", 512),
        (["-oc"], b"070701", 512),
        (["-o", "artype=asc"], b"070701", 512),
        (["-o", "-H", "bin"], b"\x71\xc7" if sys.byteorder == "little" else b"\xc7\x71", 512),
        # GNU cpio's name of the SVR4 layout.
        (["-o", "-H", "newc"], b"070701", 512),
        (["-oB"], b"070707", 5120),
        (["-o", "-C", "10240"], b"070707", 10240),
        (["-o", "-C10k"], b"070707", 10240),
        (["-ov"], b"070707", 512)]:
    p, data = write_out(args)
    check(f"copy-out {args} status", p.returncode == 0, p.stderr.decode())
    check(f"copy-out {args} magic", data[:len(magic)] == magic, repr(data[:8]))
    # About 2.5k of members: one record, or five of 512 bytes.
    check(f"copy-out {args} records of {record}", len(data) == record if record > 512 else
          len(data) % 512 == 0 and len(data) < 5120, str(len(data)))
    check(f"copy-out {args} members", listed(data) == ["src", "src/a.c", "src/b.h", "src/sub", "src/sub/c.c"],
          repr(listed(data)))
p, data = write_out(["-o"], names=b"src\n")
check("a listed directory is not descended", listed(data) == ["src"], repr(listed(data)))
p, data = write_out(["-ov"])
check("copy-out -v names the files on standard error", b"src/sub/c.c" in p.stderr and p.stdout[:6] == b"070707",
      p.stderr.decode())

# -L stores what a symbolic link points to.
os.symlink("src/a.c", os.path.join(work, "link"))
for args, kind in [(["-o"], "l"), (["-oL"], "-")]:
    p, data = write_out(args, names=b"link\n")
    line = cpio(["-itv"], stdin=data).out
    check(f"{args} stores a link as {kind}", line.split()[1:2] and line.split()[1][0] == kind, line)

# -O and -E: archive and names given by name; -I reads it back.
arc = os.path.join(tmp, "named.cpio")
r = cpio(["-o", "-O", arc, "-E", "names"])
expect("copy-out -O -E", r, rc=0)
r = cpio(["-it", "-I", arc])
expect("copy-in -I lists", r, rc=0, out="src/a.c\nsrc/b.h\n")
# Appending needs an archive that ends on a block boundary: a tar one.
r = cpio(["-o", "-H", "ustar", "-O", arc], stdin=b"src/a.c\n")
r = cpio(["-oA", "-O", arc], stdin=b"src/b.h\n")
expect("-A appends", r, rc=0)
expect("appended archive", cpio(["-it", "-I", arc]), rc=0, out="src/a.c\nsrc/b.h\n")
# An archive that has nothing yet is started by -A; read, nothing at all
# is no archive.
fresh_arc = os.path.join(tmp, "fresh.cpio")
open(fresh_arc, "wb").close()
expect("-A on an empty file", cpio(["-oA", "-O", fresh_arc], stdin=b"src/b.h\n"), rc=0)
expect("-A on an empty file: listed", cpio(["-it", "-I", fresh_arc]), rc=0, out="src/b.h\n")
expect("-it of nothing", cpio(["-it"], stdin=b""), rc=254,
       err_has=f"{C}: Hard EOF on input, first EOF block is missing at -1.\n")

p, full = write_out(["-o"])
# Copy-in: (patterns and letters, files extracted).
for args, want in [
        ([], ["src/a.c", "src/b.h", "src/sub/c.c"]),
        (["*.c"], ["src/a.c", "src/sub/c.c"]),              # '*' matches '/' too
        (["src/*.h"], ["src/b.h"]),
        (["a.c"], []),                                       # a full match is needed
        (["-f", "*.c"], ["src/b.h"]),
        (["src/sub"], ["src/sub/c.c"])]:
    dest = fresh_dir("in")
    r = cpio(["-id"] + args, stdin=full, cwd=dest)
    got = sorted(os.path.relpath(os.path.join(d, n), dest) for d, ds, fs in os.walk(dest) for n in fs)
    check(f"copy-in {args}", got == sorted(want) and r.rc in (0, 254), f"{got} {r!r}")

dest = fresh_dir("in")
r = cpio(["-idv"], stdin=full, cwd=dest)
expect("-idv", r, rc=0, out_has=["src/sub/c.c"])
with open(os.path.join(dest, "src/sub/c.c"), "rb") as f:
    check("-idv content", f.read() == b"c" * 1500)
# -v is a flag here: -vv lists no more than -v.
v1, v2, plain = cpio(["-itv"], stdin=full), cpio(["-itvv"], stdin=full), cpio(["-it"], stdin=full)
check("-vv is -v", v1.out == v2.out and v1.out != plain.out and v1.rc == 0, f"{v1!r} {v2!r}")
expect("-it", plain, rc=0, out="src\nsrc/a.c\nsrc/b.h\nsrc/sub\nsrc/sub/c.c\n")

# Times: restored only with -m; -u replaces a newer file on disk.
old = odc(b"t.txt", b"archived\n", mtime=1600000000) + odc(TRAILER, nlink=1, mode=0)
old += b"\0" * ((-len(old)) % 512)
for args, restored in [(["-i"], False), (["-im"], True)]:
    dest = fresh_dir("times")
    r = cpio(args, stdin=old, cwd=dest)
    mtime = os.stat(os.path.join(dest, "t.txt")).st_mtime
    check(f"{args} times", r.rc == 0 and (mtime == 1600000000) == restored and
          (restored or abs(mtime - time.time()) < 600), f"{mtime} {r!r}")
for args, replaced in [(["-i"], False), (["-iu"], True)]:
    dest = fresh_dir("newer")
    with open(os.path.join(dest, "t.txt"), "w") as f:
        f.write("newer on disk\n")
    r = cpio(args, stdin=old, cwd=dest)
    with open(os.path.join(dest, "t.txt")) as f:
        check(f"{args} over a newer file", (f.read() == "archived\n") == replaced, repr(r))

# Pass mode: names from standard input into an existing directory.
dest = fresh_dir("pass")
r = cpio(["-pdm", dest], stdin=NAMES)
expect("-pdm", r, rc=0)
for name in ("src/a.c", "src/b.h", "src/sub/c.c"):
    a, b = os.path.join(work, name), os.path.join(dest, name)
    check(f"-pdm copied {name}", os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read()
          and int(os.stat(a).st_mtime) == int(os.stat(b).st_mtime), name)
dest = fresh_dir("pass1")
r = cpio(["-p", dest], stdin=b"src/sub\n")
check("-p does not descend a listed directory", r.rc == 0 and os.listdir(os.path.join(dest, "src", "sub")) == [],
      repr(r))

# Record sizes: 512 bytes, and 20 blocks in pass mode.
for args, line in [(["-o", "-O", "/dev/null"], "Block size 1 blocks (512 bytes).\n"),
                   (["-p", fresh_dir("pass2")], "Block size 20 blocks (10240 bytes).\n"),
                   (["-pB", fresh_dir("pass3")], "Block size 10 blocks (5120 bytes).\n")]:
    r = cpio(["-debug"] + args, stdin=b"src/a.c\n")
    expect(f"record size {args[0]}", r, rc=0, err_has=f"{C}: {line}")

# Every program name beginning with "c" speaks cpio.
for name in ("cpio", "copyin"):
    r = cpio(["-it"], name=os.path.join(links, name), stdin=full)
    expect(f"name {name}", r, rc=0, out=plain.out)


def usage(n=C):
    return (f"Usage:\t{n} cmd [options] file1 ... filen\n\nUse\t{n} -help\nand\t{n} -xhelp\n"
            "to get a list of valid cmds and options.\n"
            f"\nUse\t{n} -H help\nto get a list of valid archive header formats.\n"
            "\nFor a more complete user interface use the tar type command interface.\n"
            f"See 'man trov'. The {n} command is more or less limited to the\n"
            "SUSv2 standard cpio command line interface.\n")


# Refusals: (arguments, message); each prints the usage and exits 255
# before the archive is touched. Unsupported letters are tested in order.
refused = os.path.join(tmp, "refused.cpio")
for args, msg in [
        (["-i", "-o"], "Too many commands, only one of -i -o or -p is allowed.\n"),
        (["-iop"], "Too many commands, only one of -i -o or -p is allowed.\n"),
        ([], "Missing command, one of -i, -o or -p must be specified.\n"),
        (["-t"], "Missing command, one of -i, -o or -p must be specified.\n"),
        (["-ot"], "Option -t only goes with -i.\n"),
        (["-p", "-t", "somewhere"], "Option -t only goes with -i.\n"),
        (["-p"], "Pass mode needs exactly one target directory.\n"),
        (["-pd", "one", "two"], "Pass mode needs exactly one target directory.\n"),
        (["-ob"], "Unsupported option -b.\n"),
        (["-oB", "-C", "10240"], "Only one of -B -C bs=.\n"),
        (["-oB", "bs=5120"], "Only one of -B -C bs=.\n"),
        (["-o", "-C", "10240", "bs=10240"], "Only one of -B -C bs=.\n"),
        (["-o", "-C", "4294967296"], "Blocksize used with -C too large.\n"),
        (["-o", "-C", "1000"], "Invalid block size 1000.\n"),
        (["-oc", "-H", "crc"], "Only one of -c -H.\n"),
        (["-o", "-Hcrc", "-c"], "Only one of -c -H.\n"),
        (["-ol"], "Unsupported option -l.\n"),
        (["-o", "-M", "next tape"], "Unsupported option -M.\n"),
        (["-oR"], "Unsupported option -R.\n"),
        (["-os"], "Unsupported option -s.\n"),
        (["-oS"], "Unsupported option -S.\n"),
        (["-o6"], "Unsupported option -6.\n"),
        (["-o@"], "Unsupported option -@.\n"),
        (["-oV"], "Unsupported option -V.\n"),
        (["-oVl"], "Unsupported option -l.\n"),
        (["-o", "-Q"], "Bad Option: -Q.\n"),
        (["-o", "-posix"], "Bad Option: -posix.\n")]:
    r = cpio(args + ["-O", refused], stdin=NAMES)
    expect(f"refused {args}", r, rc=255, err=f"{C}: {msg}" + usage())
check("refusals wrote nothing", not os.path.exists(refused))

r = cpio(["-help"])
check("help", r.rc == 0 and r.err.startswith(
    f"Usage:\t{C} cmd [options] file1 ... filen\nCmd:\n\t-o\t\tCopy out (write files to an archive)\n"
    "\t-i\t\tCopy in (extract files from archive)\n\t-it\t\tList (files from archive)\n"
    "\t-p\t\tPass (copy files to different location)\nOptions:\n\t-help\t\t(*) print this help\n")
    and "\t-k\t\t(+) inore errors - skip corrupt data\n\t-l\t\tlink files rather than copying them\n" in r.err
    and r.err.endswith("If you like the archive type from SUSv2 cpio -c, use -Hcpio instead.\n"
                       "\nFor a more complete user interface use the tar type command interface.\n"
                       f"See 'man trov'. The {C} command is more or less limited to the\n"
                       "SUSv2 standard cpio command line interface.\n"), repr(r))
r = cpio(["-xhelp"])
check("xhelp", r.rc == 0 and r.err.startswith(
    f"Usage:\t{C} cmd [options] file1 ... filen\nExtended options:\n\t-debug\t\tprint additional debug messages\n")
    and "\t-secure-links\tdon't extract links" in r.err
    and r.err.endswith("\t-numeric\tdon't use user/group name from tape\n"
                       "\nAll options above are not defined by SUSv2 nor by SVr4.\n"), repr(r))
r = cpio(["-version"], name=os.path.join(links, "cpio"))
check("version names tcpio", r.rc == 0 and r.out.startswith("tcpio: trov "), repr(r))
r = cpio(["-H", "help"])
expect("-H help", r, rc=0, err_has="\tcrc\t")

finish()
